#include "injector/unload.hpp"

#include <atomic>
#include <cstddef>

#include "injector/note.hpp"
#include "injector/os.hpp"
#include "injector/process_block.hpp"
#include "injector/threads.hpp"

namespace injector {
namespace {

std::atomic<bool> unload_begun{false};
std::atomic<bool> stays{false};

// The kept places, in the order they were kept. Changed under the process
// lock (start-up, a handler that hooks, the unload).
constexpr std::size_t kMaxRestorers = 32;
restorer restorers[kMaxRestorers];
std::size_t restorer_count = 0;

constexpr std::size_t kNoteSize = 400;

// This module: the one that holds this very code.
const void* own_code() { return reinterpret_cast<const void*>(&own_code); }

// "hostkit: <module path> stays loaded until the game exits: <why>", for a
// debugger. Built by hand: printf's formatting code would be most of a
// plug-in's kit.
void note_staying(const char* why) {
  const os::Api& os = os::api();
  char note[kNoteSize] = "hostkit: ";
  std::size_t at = 9;
  void* module = nullptr;
  if (os.module_from_address(own_code(), false, &module)) {
    at += os.module_file_name(module, note + at, static_cast<std::uint32_t>(sizeof note / 2));
  }
  const auto append = [&](const char* text) {
    while (*text != '\0' && at + 2 < sizeof note) note[at++] = *text++;
  };
  append(" stays loaded until the game exits: ");
  append(why);
  note[at++] = '\n';
  note[at] = '\0';
  injector::leave_note(note);
}

void pin() {
  void* module = nullptr;
  os::api().module_from_address(own_code(), true, &module);
}

}  // namespace

bool unloading() { return unload_begun.load(std::memory_order_acquire); }

bool module_stays() { return stays.load(std::memory_order_acquire); }

void stay_loaded(const char* why) {
  // Once: a place found taken over asks again in every run of it.
  if (module_stays() || stays.exchange(true, std::memory_order_acq_rel)) return;
  // While the module unloads, its unload pins it (it holds the loader lock
  // and sees `stays`); a thread of the game would wait for that lock in vain.
  const lock_loader_unless_unloading loader;
  if (loader.held()) pin();
  note_staying(why);
}

void register_restorer(restorer entry) {
  const process_lock hold;
  if (restorer_count < kMaxRestorers) restorers[restorer_count++] = entry;
}

void unregister_restorer(const void* object) {
  const process_lock hold;
  for (std::size_t i = 0; i < restorer_count; ++i) {
    if (restorers[i].object != object) continue;
    for (std::size_t j = i + 1; j < restorer_count; ++j) restorers[j - 1] = restorers[j];
    --restorer_count;
    return;
  }
}

void before_unload(bool process_exits) {
  unload_begun.store(true, std::memory_order_release);
  // At process exit the other threads have ended; the exit routines put the
  // places back as they go, as ever.
  if (process_exits) return;

  // Every place this copy changed goes back first, the last kept first, so
  // that no thread enters the plug-in from now on. (Each restorer takes
  // itself out of the list: the list is copied.)
  restorer kept[kMaxRestorers];
  std::size_t count = 0;
  {
    const process_lock hold;
    count = restorer_count;
    for (std::size_t i = 0; i < count; ++i) kept[i] = restorers[i];
  }
  // (A place another mod has taken over meanwhile is left as it stands, and
  // the module stays: stay_loaded.)
  for (std::size_t i = count; i-- > 0;) kept[i].restore(kept[i].object);

  // Then the threads that were inside leave.
  std::uintptr_t base = 0;
  std::uintptr_t size = 0;
  const frame_mark mark{entry_mark::kMagic, entry_mark::own_module_anchor()};
  const bool left = !os::api().module_range(own_code(), &base, &size) ||
                    wait_until_no_thread_inside(base, base + size, mark, kUnloadWaitMs);
  if (!left) stay_loaded("a thread of the game was still inside it when it was unloaded");
  // Decided by a game thread meanwhile, which left the pin to the unload.
  if (module_stays()) pin();
}

lock_loader_unless_unloading::lock_loader_unless_unloading() {
  const os::Api& os = os::api();
  for (unsigned attempt = 0;; ++attempt) {
    if (os.try_lock_loader(&cookie_)) {
      held_ = true;
      return;
    }
    if (unloading()) return;
    if (attempt < 64) {
      os.yield_thread();
    } else {
      os.sleep_ms(1);
    }
  }
}

lock_loader_unless_unloading::~lock_loader_unless_unloading() {
  if (held_) os::api().unlock_loader(cookie_);
}

}  // namespace injector
