// One DLL of reload\, and the build of it that runs: a new build taken in
// its place (the old copy unloaded, the new one loaded), the last good
// build loaded again when the new one does not load, and an old copy that
// the kit kept loaded at its unload told, and asked to step aside for the
// new build (or, while another mod calls into it, left running, with what
// to do).
//
// Whatever happens, a build that loaded and works stays loaded until a
// newer one loads in its place: a build that is no DLL, or cut short, is
// refused before anything is unloaded.
#pragma once

#include <cstdint>

#include "tools/reloader/build_file.hpp"
#include "tools/reloader/copies.hpp"
#include "tools/reloader/reload_paths.hpp"

namespace reloader {

class PluginSlot {
 public:
  // Its file in reload\ ("myplugin.dll"): an empty slot has none.
  wchar_t name[kNameSize] = {};

  // What the watcher has seen of the file.
  bool present = false;          // in reload\ at the last look
  bool removal_told = false;     // its going from reload\ has been told
  FileStamp seen;                // its size and time at the last look
  std::uint64_t seen_since = 0;  // since when (milliseconds) they stay so
  bool taken_any = false;        // a version of it was taken (loaded or refused)
  FileStamp taken;               // the last one
  bool again = false;            // to be loaded again, changed or not (the reload keys)

  // Takes the build in reload\ as the watcher saw it (`seen`) and loads it
  // in place of the one that runs. False when it is not to be had yet (its
  // writer still has it, or it changed since): the watcher looks again
  // later.
  bool take(const Folders& folders, Copies& copies);

  bool loaded() const { return module_ != nullptr; }

 private:
  void swap_in(const wchar_t* copy, std::uint64_t size, const Folders& folders, Copies& copies);
  bool kept_still_loaded();
  // Tells the modder of the old copy the kit kept at its unload, and asks
  // it to step aside for `new_copy`: true when it did (the new build can
  // bind), false when it runs on (another mod's change still calls into it).
  bool kept_steps_aside(const wchar_t* new_copy, const Folders& folders);

  void* module_ = nullptr;        // the build loaded now, from its copy:
  wchar_t live_[kPathSize] = {};  // that copy
  std::uintptr_t kept_ = 0;       // where an old copy the kit kept is mapped
  wchar_t kept_copy_[kNameSize] = {};
};

}  // namespace reloader
