// Notes: what the kit and a plug-in tell about themselves, the player seeing
// nothing of it. A note for a debugger goes to OutputDebugString, which a
// debugger such as DebugView shows, and to the plug-in's log once a higher
// layer has registered it as this module's sink (shared/plugin_log.hpp). A
// line for the log alone goes only there: what went as expected (a site
// bound), which a debugger need not hear at every load.
//
// Narrow text is in the ANSI code page, as OutputDebugStringA takes it; a
// note ends in a line feed, as a debugger shows it.
#pragma once

namespace injector {

void leave_note(const char* text);
void leave_note(const wchar_t* text);
void note_for_log(const char* text);
void note_for_log(const wchar_t* text);

// Where this module's notes go besides a debugger. Either function may be
// called from any thread, at any time the module runs.
struct note_sink {
  void (*narrow)(const char* text);
  void (*wide)(const wchar_t* text);
};

// Registers `sink` for every note from now on; a sink of null functions
// takes the registered one away.
void set_note_sink(note_sink sink);

}  // namespace injector
