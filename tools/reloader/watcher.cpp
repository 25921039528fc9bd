#include "tools/reloader/watcher.hpp"

#include <atomic>
#include <cstddef>
#include <cwchar>

#include "injector/frames.hpp"
#include "injector/os.hpp"
#include "injector/unload.hpp"
#include "tools/reloader/copies.hpp"
#include "tools/reloader/plugin_slot.hpp"
#include "tools/reloader/reload_notes.hpp"

namespace reloader {
namespace {

// How often the watcher looks at the folder and the keys.
constexpr std::uint32_t kTickMs = 50;
// How often copies that could not be deleted are tried again.
constexpr std::uint64_t kRetryMs = 1000;
// The most DLLs of reload\ it watches.
constexpr std::size_t kMostPlugins = 16;

// The watcher's state: plain data that no exit routine destroys, for a
// watcher that may still run in a reloader the kit has kept loaded.
struct Watch {
  Folders folders;
  Settings settings;
  Copies copies;
  PluginSlot slots[kMostPlugins];
  bool chord_down = false;
  bool too_many_told = false;
};
Watch watch;

// Set by the reloader's unload; the event wakes the watcher's waits.
void* stop_event = nullptr;
std::atomic<bool> stopping{false};
// Whether the thread has entered its routine (inside the reloader, marked).
std::atomic<bool> entered{false};

const injector::os::Api& os() { return injector::os::api(); }

// ---- the folder ----

PluginSlot* slot_named(const wchar_t* name) {
  PluginSlot* free = nullptr;
  for (PluginSlot& slot : watch.slots) {
    if (slot.name[0] == L'\0') {
      if (free == nullptr) free = &slot;
    } else if (std::wcscmp(slot.name, name) == 0) {
      return &slot;
    }
  }
  if (free != nullptr) copy_name(free->name, name);
  return free;
}

void seen_in_folder(void* now_ms, const injector::os::FolderEntry& entry) {
  if (entry.folder || !names_a_dll(entry.name)) return;
  // The file's own size and time, which the build is judged by when taken.
  wchar_t path[kPathSize];
  FileStamp stamp;
  if (!join(path, watch.folders.reload, entry.name) ||
      !os().path_facts(path, &stamp.size, &stamp.written)) {
    return;
  }
  PluginSlot* const slot = slot_named(entry.name);
  if (slot == nullptr) {
    if (!watch.too_many_told) {
      Note note;
      note << L"more DLLs in " << watch.folders.reload << L" than the reloader watches (";
      note.number(kMostPlugins) << L"): " << entry.name << L" and those after it are not loaded";
      note.leave();
      watch.too_many_told = true;
    }
    return;
  }
  slot->present = true;
  slot->removal_told = false;
  if (!(stamp == slot->seen)) {
    slot->seen = stamp;
    slot->seen_since = *static_cast<std::uint64_t*>(now_ms);
  }
}

void look_at_folder(std::uint64_t now_ms) {
  for (PluginSlot& slot : watch.slots) slot.present = false;
  wchar_t pattern[kPathSize];
  if (!join(pattern, watch.folders.reload, L"*.dll")) return;
  os().list_folder(pattern, seen_in_folder, &now_ms);
  for (PluginSlot& slot : watch.slots) {
    if (slot.name[0] == L'\0' || slot.present || slot.removal_told || !slot.loaded()) continue;
    (Note() << slot.name << L" was removed from " << watch.folders.reload
            << L": the build loaded from it stays loaded")
        .leave();
    slot.removal_told = true;
  }
}

// A build is taken once it has stayed the same for the settle time; one
// asked for again (the reload keys) at once.
bool due(const PluginSlot& slot, std::uint64_t now_ms) {
  if (slot.name[0] == L'\0' || !slot.present) return false;
  if (slot.again) return true;
  if (slot.taken_any && slot.taken == slot.seen) return false;
  return now_ms - slot.seen_since >= watch.settings.settle_ms;
}

// ---- the reload keys ----

bool chord_held() {
  const KeyChord& chord = watch.settings.reload_keys;
  if (chord.count == 0) return false;
  for (std::size_t i = 0; i < chord.count; ++i) {
    if ((static_cast<std::uint16_t>(os().async_key_state(chord.keys[i])) & 0x8000) == 0) {
      return false;
    }
  }
  return true;
}

// Once per press of the keys: every DLL of the folder is loaded again.
void look_at_keys() {
  const bool held = chord_held();
  const bool pressed = held && !watch.chord_down;
  watch.chord_down = held;
  if (!pressed) return;
  std::uint64_t count = 0;
  for (PluginSlot& slot : watch.slots) {
    if (slot.name[0] == L'\0' || !slot.present) continue;
    slot.again = true;
    ++count;
  }
  Note note;
  note << chord_name(watch.settings.reload_keys).text << L" pressed: every plug-in of "
       << watch.folders.reload << L" loads again (";
  note.number(count) << L")";
  note.leave();
}

// ---- the thread ----

void tell_start(const Copies::Cleanup& cleanup) {
  if (cleanup.unloaded != 0) {
    Note note;
    note.number(static_cast<std::uint64_t>(cleanup.unloaded))
        << L" copies that an earlier load of the reloader left loaded in this game unloaded";
    note.leave();
  }
  if (cleanup.deleted != 0 || cleanup.later != 0) {
    Note note;
    note.number(static_cast<std::uint64_t>(cleanup.deleted))
        << L" copies left in " << watch.folders.copies << L" deleted";
    if (cleanup.later != 0) {
      note << L"; ";
      note.number(static_cast<std::uint64_t>(cleanup.later))
          << L" still in use (another game of this folder?) go at the next start";
    }
    note.leave();
  }
  Note note;
  note << L"watching " << watch.folders.reload << L": each DLL there is loaded from a copy in "
       << watch.folders.copies
       << L", and again whenever it is written anew and has stayed so "
          L"for ";
  note.number(watch.settings.settle_ms) << L" ms; " << chord_name(watch.settings.reload_keys).text;
  note << (watch.settings.reload_keys.count != 0 ? L" loads them all again"
                                                 : L": no keys load them all again");
  note.leave();
}

void run() {
  // Stopped before it started (kept loaded for it): nothing to do.
  if (stopping.load(std::memory_order_acquire)) return;
  watch.copies.set_folder(watch.folders.copies);
  tell_start(watch.copies.clean_up());
  std::uint64_t last_retry = os().milliseconds();
  while (!stopping.load(std::memory_order_acquire)) {
    const std::uint64_t now = os().milliseconds();
    look_at_folder(now);
    look_at_keys();
    for (PluginSlot& slot : watch.slots) {
      if (stopping.load(std::memory_order_acquire)) break;
      if (due(slot, now)) slot.take(watch.folders, watch.copies);
    }
    if (now - last_retry >= kRetryMs && watch.copies.waiting_to_go() != 0) {
      watch.copies.retry_discarded();
      last_retry = now;
    }
    if (os().wait_for(stop_event, kTickMs)) break;
  }
  (Note() << L"stops watching " << watch.folders.reload
          << L": the reloader unloads; the plug-ins it loaded stay loaded")
      .leave();
}

// The thread's routine: its frame is marked for as long as it runs the
// reloader's code, so that an unload waits for it; it ends by returning,
// into the system's thread exit, outside the image.
unsigned long __attribute__((stdcall)) watcher_thread(void*) {
  {
    const injector::entry_mark inside;
    entered.store(true, std::memory_order_release);
    run();
    // The unload's signal has set it already: nothing uses it from now on.
    os().close_event(stop_event);
  }
  return 0;
}

// Runs first thing at the reloader's unload, under the loader lock.
void stop_watcher(void*) {
  stopping.store(true, std::memory_order_release);
  os().set_event(stop_event);
  // A thread not in its routine yet waits for the loader lock to start,
  // and would start in an image that is gone: the reloader stays instead.
  if (!entered.load(std::memory_order_acquire) && !os().process_exiting()) {
    injector::stay_loaded("its watcher thread had not started yet, and starts in its code");
  }
}

}  // namespace

bool start_watcher(const Folders& folders, const Settings& settings) {
  watch.folders = folders;
  watch.settings = settings;
  stop_event = os().create_event();
  if (stop_event == nullptr) return false;
  injector::set_unload_signal(stop_watcher, nullptr);
  if (os().start_thread(watcher_thread, nullptr)) return true;
  injector::set_unload_signal(nullptr, nullptr);
  os().close_event(stop_event);
  return false;
}

}  // namespace reloader
