// Where a plug-in's log goes in one game session, and making it there.
//
// The log is <name>.log in the plug-in's folder, <name> being the name its
// DLL was built under (aimcam, viewfix, myplugin). Making it keeps the
// log found there as <name>.previous.log, replacing that one. A log held
// open by another game running from the same folder is neither written nor
// moved: this session takes the next of a few names, <name>-2.log (with
// <name>-2.previous.log) and on. Where the folder cannot be written (or
// every name is held), the log goes to the same names in the per-user
// folder %LOCALAPPDATA%\hostkit\; where that cannot be written either, there
// is none.
//
// A file made here is only ever appended to, and while it is open nothing
// else may write, rename or delete it (reading it is fine): that is how a
// second game process sees that it is taken.
#pragma once

namespace hostkit {

// How many games at once may each have a log of their own in one folder.
inline constexpr int kLogSlots = 4;
// The per-user folder's name under %LOCALAPPDATA%.
inline constexpr wchar_t kUserLogFolder[] = L"hostkit";

// Makes this session's log for the plug-in `name` (its build name: letters,
// digits and _ . + -), trying `plugin_folder` (ending in a backslash; null
// when not known) and then the per-user folder. The open file, or null when
// neither folder could take it.
void* make_session_log(const char* name, const wchar_t* plugin_folder);

}  // namespace hostkit
