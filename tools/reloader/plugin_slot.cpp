#include "tools/reloader/plugin_slot.hpp"

#include "injector/os.hpp"
#include "shared/single_copy.hpp"
#include "tools/reloader/reload_notes.hpp"

namespace reloader {
namespace {

// The os api's microsecond clock; each time in a note is the difference of two of these readings.
std::uint64_t now_us() { return injector::os::api().microseconds(); }

// Whether a module's image is mapped at `base` (a module unloaded is not).
bool mapped_at(std::uintptr_t base) {
  // Asks which module, if any, holds that address: false once the image is gone from memory.
  void* module = nullptr;
  return injector::os::api().module_from_address(reinterpret_cast<const void*>(base), false,
                                                 &module);
}

}  // namespace

// Returns false only for still_open, changed and gone, where nothing is recorded and the watcher
// tries the same file again. Every other outcome records seen as taken and clears again, so a
// refused or failed build is not tried again until its size or time changes or the reload keys
// ask.
bool PluginSlot::take(const Folders& folders, Copies& copies) {
  wchar_t path[kPathSize];
  wchar_t copy[kPathSize];
  // (A name too long for a path is never seen in the folder: the watcher
  // joins the same two.)
  if (!join(path, folders.reload, name)) return true;
  // copy is used only when the look is copied; it then names the file that swap_in loads.
  const BuildCopy build = copy_whole_build(path, seen, copies, copy);
  switch (build.look) {
    case BuildLook::still_open:
    case BuildLook::changed:
    case BuildLook::gone:
      return false;
    case BuildLook::refused: {
      Note note;
      note << name << L" is not loaded: the file " << verdict_text(build.judgement.verdict)
           << L" (";
      note.number(build.stamp.size) << L" bytes";
      // Only a cut-short build adds the size its headers need, such as "1024 bytes, its headers
      // give 4096".
      if (build.judgement.verdict == DllVerdict::cut_short) {
        note << L", its headers give ";
        note.number(build.judgement.needed_size);
      }
      // A refusal comes before anything is unloaded, so module_ still tells whether an earlier
      // build runs.
      note << (module_ != nullptr ? L"); the build loaded before runs on"
                                  : L"); no build of it runs");
      note.leave();
      break;
    }
    case BuildLook::copy_failed:
      (Note() << name << L" is not loaded: no copy of it could be written into " << folders.copies)
          .leave();
      break;
    case BuildLook::copied:
      swap_in(copy, build.stamp.size, folders, copies);
      break;
  }
  taken = seen;
  taken_any = true;
  again = false;
  return true;
}

// kept_ is cleared once nothing is mapped at its base any more, so an old copy that has since gone
// blocks no new build.
bool PluginSlot::kept_still_loaded() {
  if (kept_ != 0 && !mapped_at(kept_)) kept_ = 0;
  return kept_ != 0;
}

bool PluginSlot::kept_steps_aside(const wchar_t* new_copy, const Folders& folders) {
  // The kit's reasons are plain ASCII.
  char reason[400] = {};
  // reason starts zeroed and kept_reason writes it only when a log line is found, so an unknown
  // reason leaves just "(the kit kept it)".
  const bool known = kept_reason(folders.copies, kept_copy_, reason);
  Note note;
  note << name << L": its old copy " << kept_copy_
       << L" stayed loaded at its unload (the kit kept it" << (known ? ": " : "") << reason << L")";
  // On success kept_ and kept_copy_ are cleared, so later swaps no longer stop at this step.
  if (hostkit::release_kept_claim(reinterpret_cast<const void*>(kept_))) {
    note << L", and now stepped aside: it runs no more, though it stays mapped until the game "
            L"exits, and "
         << file_name_of(new_copy) << L" loads in its place";
    note.leave();
    kept_ = 0;
    kept_copy_[0] = L'\0';
    return true;
  }
  note << L". It runs on, and a new build would bind nothing beside it (one copy of a plug-in "
          L"per game), so "
       << file_name_of(new_copy)
       << L" is not loaded. Once no other mod's change holds its places (that mod unloaded), "
          L"the next build written, or the reload keys, loads in its place; a plug-in that "
          L"makes no one-copy claim needs the game restarted.";
  note.leave();
  return false;
}

void PluginSlot::swap_in(const wchar_t* copy, std::uint64_t size, const Folders& folders,
                         Copies& copies) {
  const injector::os::Api& os = injector::os::api();
  // A kept old copy that refuses to step aside blocks the new build: its copy is discarded and
  // whatever module_ holds runs on.
  if (kept_still_loaded() && !kept_steps_aside(copy, folders)) {
    copies.discard(copy);
    return;
  }
  const std::uint64_t start = now_us();
  std::uint64_t unloaded_at = start;
  const bool had_one = module_ != nullptr;
  if (had_one) {
    const auto base = reinterpret_cast<std::uintptr_t>(module_);
    os.free_library(module_);
    module_ = nullptr;
    unloaded_at = now_us();
    // Still mapped after free_library means the kit kept the image; it becomes kept_, its copy's
    // name kept_copy_, and it is no longer the slot's module.
    if (mapped_at(base)) {
      kept_ = base;
      copy_name(kept_copy_, file_name_of(live_));
      // Its file cannot go while it is mapped: at the next start, then.
      copies.discard(live_);
      live_[0] = L'\0';
      if (!kept_steps_aside(copy, folders)) {
        copies.discard(copy);
        return;
      }
    }
  }
  std::uint32_t error = 0;
  void* const module = os.load_library(copy, &error);
  const std::uint64_t done = now_us();
  if (module != nullptr) {
    // The old copy is discarded only after the new one has loaded, so it is still there for the
    // fallback below.
    if (had_one) copies.discard(live_);
    module_ = module;
    copy_name(live_, copy);
    Note note;
    note << name << (had_one ? L" swapped for its new build (" : L" loaded (");
    note.number(size) << L" bytes, from its copy " << file_name_of(copy) << L") in ";
    // Example: start 0, unloaded_at 3000, done 15000 gives "in 15 ms: the old build unloaded in 3
    // ms, the new one loaded in 12 ms".
    note.milliseconds(done - start);
    if (had_one) {
      note << L": the old build unloaded in ";
      note.milliseconds(unloaded_at - start) << L", the new one loaded in ";
      note.milliseconds(done - unloaded_at);
    }
    note.leave();
    return;
  }
  (Note() << name << L": the new build did not load: ")
      .windows_reason(error, file_name_of(copy))
      .leave();
  copies.discard(copy);
  if (!had_one) return;
  // The last good build, from its copy, so that the game keeps the plug-in.
  const std::uint64_t again_start = now_us();
  // live_ still names the last good copy, since it is discarded only after a successful load.
  void* const back = os.load_library(live_, &error);
  if (back != nullptr) {
    module_ = back;
    (Note() << name << L": the last good build (" << file_name_of(live_)
            << L") is loaded again, in ")
        .milliseconds(now_us() - again_start)
        .leave();
    return;
  }
  (Note() << name << L": the last good build did not load again either: ")
      .windows_reason(error, file_name_of(live_))
      .leave();
  // With both loads failed the slot holds no module and no copy, so the next build loads as a
  // first one (had_one false).
  copies.discard(live_);
  live_[0] = L'\0';
}

}  // namespace reloader
