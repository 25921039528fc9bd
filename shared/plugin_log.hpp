// The plug-in's log: a text file a player can open, or send to whoever helps
// them, where a debugger is no use to them. Every note the kit or the
// plug-in leaves for a debugger (injector/note.hpp) lands in it as one line,
// with the time since the game started, and so do the lines the kit writes
// for the log alone: what each load of the plug-in found (its version, the
// kit's, the game's build and where it is mapped, the plug-in's folder) and
// what it bound and left alone.
//
// One log per plug-in and game session (the game's process): made where
// log_file.hpp says when the plug-in is first loaded in the process, and
// kept open until the game exits, so that no other game running meanwhile
// takes it. A copy loaded later in the same process (a loader that reloads
// the plug-in, a second copy installed by mistake) writes into the same
// log, after first lines of its own. The kit's copies find the session's log
// in the block they share in the process (injector/process_block.hpp).
//
// Writing is cheap enough for a plug-in's start-up under the loader lock:
// no thread, no module loaded, one write for a load's first lines and one
// for each note after. A note that comes again right after itself is not
// written again: the next other line first says how often it came. The log
// stops at kLogSizeLimit with a last line that says so. Nothing that fails
// here (no folder to write, a full disk) changes what the plug-in does.
#pragma once

#include <cstdint>

namespace hostkit {

inline constexpr std::uint32_t kLogSizeLimit = 256 * 1024;

// This copy of the plug-in's part in the session's log, from its start-up
// to its unload. hostkit_add_plugin() makes one in every plug-in, before any
// other object of the plug-in, so that every note of its start-up lands in
// the log: `name` is the name the DLL was built under (the log's file name),
// `version` its version.
class PluginLog {
 public:
  PluginLog(const char* name, const char* version);
  // Writes that the plug-in unloads (while the game runs, or because the
  // game exits) and stops taking notes; a module that stays loaded while
  // the game runs is not unloading, and its notes still go to the log.
  ~PluginLog();
  PluginLog(const PluginLog&) = delete;
  PluginLog& operator=(const PluginLog&) = delete;
};

}  // namespace hostkit
