#include "injector/unload.hpp"

#include <atomic>
#include <cstddef>

#include "injector/frames.hpp"
#include "injector/note.hpp"
#include "injector/os.hpp"
#include "injector/process_block.hpp"
#include "injector/return_stub.hpp"
#include "injector/threads.hpp"

namespace injector {
namespace {

std::atomic<bool> unload_begun{false};
std::atomic<bool> stays{false};
// Changed under the process lock: places left changed by objects that went
// (abandon_restorer), and whether this copy has stepped aside.
std::size_t abandoned_places = 0;
bool stepped_aside = false;

// What the unload runs first (set_unload_signal): set by the module's own
// code, read by the unloading thread.
std::atomic<void (*)(void*)> unload_signal{nullptr};
std::atomic<void*> unload_signal_context{nullptr};

// The places kept, in the order they were kept (a doubly linked list of the
// entries the keeping objects hold); and, during the unload, those put back
// (for a module that stays: they go back in). Changed under the process
// lock: at start-up, by a handler that hooks, by the unload.
struct restorer_list {
  restorer* first = nullptr;
  restorer* last = nullptr;

  void push_back(restorer& entry) {
    entry.previous = last;
    entry.next = nullptr;
    (last != nullptr ? last->next : first) = &entry;
    last = &entry;
  }
  void remove(restorer& entry) {
    (entry.previous != nullptr ? entry.previous->next : first) = entry.next;
    (entry.next != nullptr ? entry.next->previous : last) = entry.previous;
    entry.previous = entry.next = nullptr;
  }
};
restorer_list kept_places;

constexpr std::size_t kNoteSize = 400;

// This module: the one that holds this very code.
const void* own_code() { return reinterpret_cast<const void*>(&own_code); }

// "hostkit: <module path> <text><more>", for a debugger. Built by hand:
// printf's formatting code would be most of a plug-in's kit.
void note_module(const char* text, const char* more = "", std::uint32_t number = 0) {
  const os::Api& os = os::api();
  char note[kNoteSize] = "hostkit: ";
  std::size_t at = 9;
  void* module = nullptr;
  if (os.module_from_address(own_code(), false, &module)) {
    at += os.module_file_name(module, note + at, static_cast<std::uint32_t>(sizeof note / 2));
  }
  const auto append = [&](const char* part) {
    while (*part != '\0' && at + 2 < sizeof note) note[at++] = *part++;
  };
  append(text);
  append(more);
  if (number != 0) {
    char digits[11];
    int count = 0;
    for (std::uint32_t rest = number; rest != 0; rest /= 10)
      digits[count++] = static_cast<char>('0' + rest % 10);
    if (at + 2 < sizeof note) note[at++] = ' ';
    while (count > 0 && at + 2 < sizeof note) note[at++] = digits[--count];
  }
  note[at++] = '\n';
  note[at] = '\0';
  injector::leave_note(note);
}

void pin() {
  void* module = nullptr;
  os::api().module_from_address(own_code(), true, &module);
}

// Puts back every kept place, the last kept first, so that no thread enters
// the plug-in from now on; each goes to `restored`. A place another mod's
// change holds is left as it stands, and stays kept (the module stays:
// stay_loaded). False when one could not be written this time (it stays
// kept, and the module with it).
bool restore_all(restorer_list& restored) {
  restorer_list taken_over;
  bool all_back = true;
  for (;;) {
    restorer* entry = nullptr;
    {
      const process_lock hold;
      entry = kept_places.last;
      if (entry == nullptr) break;
      kept_places.remove(*entry);
      entry->registered = false;
    }
    const place_back result = entry->restore(entry->object);
    if (result == place_back::done) {
      restored.push_back(*entry);
    } else if (result == place_back::taken_over) {
      taken_over.push_back(*entry);
    } else {
      all_back = false;
      register_restorer(*entry);
      break;  // the rest stay too, since the module does
    }
  }
  while (restorer* entry = taken_over.first) {
    taken_over.remove(*entry);
    register_restorer(*entry);
  }
  return all_back;
}

// The places put back, put back in: the module stays and keeps working.
void replant_all(restorer_list& restored) {
  while (restorer* entry = restored.first) {
    restored.remove(*entry);
    entry->replant(entry->object);
  }
}

enum class own_thread { outside, sent_back, cannot_leave };

// The thread that unloads the plug-in, when it is inside it: a reloader
// that the game's routine runs, called from a hook chain. Each of its
// frames of the plug-in that is calling the game's routine gets that
// routine's return sent to the return stub, and every one of them leaves
// the thread's list (its handler goes with the image). Any other frame of
// the plug-in (the thread in a handler's own call, in a plain entry_mark's
// function) cannot be left without the plug-in: nothing changes then.
own_thread send_own_thread_back() {
  constexpr std::size_t kMostFrames = 64;
  frame_record* ours[kMostFrames];
  std::size_t count = 0;
  const module_frames frames = own_frames();
  for (frame_record* at = first_frame();
       at != nullptr && reinterpret_cast<std::uintptr_t>(at) != kLastFrame; at = at->next) {
    if (!frames.owns(*at)) continue;
    if (count == kMostFrames || !frames.is_entry(*at) || at->host_slot <= 1) {
      return own_thread::cannot_leave;
    }
    ours[count++] = at;
  }
  if (count == 0) return own_thread::outside;
  const std::uintptr_t stub = return_stub();
  if (stub == 0) return own_thread::cannot_leave;
  for (std::size_t i = 0; i < count; ++i) {
    *reinterpret_cast<std::uintptr_t*>(ours[i]->host_slot) = stub;
  }
  // Out of the list, each of ours pointing past the others too: the stub
  // puts back, as the thread's first record, the `next` of its frame.
  frame_record* previous = nullptr;
  for (frame_record* at = first_frame();
       at != nullptr && reinterpret_cast<std::uintptr_t>(at) != kLastFrame;) {
    frame_record* const next = at->next;
    if (frames.owns(*at)) {
      if (previous == nullptr) {
        set_first_frame(next);
      } else {
        previous->next = next;
      }
      for (std::size_t i = 0; i < count; ++i) {
        if (ours[i]->next == at) ours[i]->next = next;
      }
    } else {
      previous = at;
    }
    at = next;
  }
  return own_thread::sent_back;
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
  note_module(" stays loaded until the game exits: ", why);
}

void set_unload_signal(void (*signal)(void* context), void* context) {
  unload_signal_context.store(context, std::memory_order_relaxed);
  unload_signal.store(signal, std::memory_order_release);
}

void register_restorer(restorer& entry) {
  const process_lock hold;
  if (entry.registered) return;
  kept_places.push_back(entry);
  entry.registered = true;
}

void unregister_restorer(restorer& entry) {
  const process_lock hold;
  if (!entry.registered) return;
  kept_places.remove(entry);
  entry.registered = false;
}

void abandon_restorer(restorer& entry) {
  const process_lock hold;
  if (!entry.registered) return;
  kept_places.remove(entry);
  entry.registered = false;
  ++abandoned_places;
}

bool step_aside(bool unloaded) {
  if (!module_stays() || !(unloaded || unloading())) return false;
  const process_lock hold;
  if (stepped_aside) return true;
  if (abandoned_places != 0) {
    note_module(
        " does not step aside for a newer copy: a place it changed was kept by an object "
        "that is gone (not in lasting storage), and nothing can put it back");
    return false;
  }
  for (const restorer* entry = kept_places.first; entry != nullptr; entry = entry->next) {
    if (!entry->holds_own(entry->object)) {
      note_module(
          " does not step aside for a newer copy: another mod's change, which calls "
          "into it, still holds a place it changed");
      return false;
    }
  }
  restorer_list restored;
  if (!restore_all(restored)) {
    replant_all(restored);
    note_module(
        " does not step aside for a newer copy this time: a thread of the game stood "
        "inside a place it changed");
    return false;
  }
  stepped_aside = true;
  note_module(
      " stepped aside for a newer copy of its plug-in: its changes to the game's code are put "
      "back, and its code stays mapped until the game exits for any thread still in it");
  return true;
}

void before_unload(bool process_exits) {
  unload_begun.store(true, std::memory_order_release);
  // A thread of the plug-in's own starts leaving now, while the places go
  // back, so that the wait below sees it gone.
  if (const auto signal = unload_signal.load(std::memory_order_acquire)) {
    signal(unload_signal_context.load(std::memory_order_relaxed));
  }
  // At process exit the other threads have ended; the exit routines put the
  // places back as they go, as ever.
  if (process_exits) return;

  restorer_list restored;
  if (!restore_all(restored)) {
    stay_loaded(
        "a thread of the game stood inside a place it changed, which it could not put back");
  } else if (send_own_thread_back() == own_thread::cannot_leave) {
    stay_loaded("it was unloaded by a thread inside its own code, which that thread returns into");
  } else {
    // Then the other threads that were inside leave.
    std::uintptr_t base = 0;
    std::uintptr_t size = 0;
    threads_seen seen;
    if (os::api().module_range(own_code(), &base, &size)) {
      seen = wait_until_no_thread_inside(base, base + size, own_frames(), kUnloadWaitMs);
    }
    if (seen.unreadable != 0) {
      note_module(": a thread of the game could not be looked at as it unloaded; thread", "",
                  seen.unreadable_id);
    }
    if (seen.unfinished) {
      stay_loaded("the system could not list every thread of the game to see none was inside it");
    } else if (!seen.none_inside) {
      stay_loaded("a thread of the game was still inside it when it was unloaded");
    }
  }
  // Decided by a game thread meanwhile, which left the pin to the unload.
  if (module_stays()) {
    pin();
    replant_all(restored);
    note_module(" keeps working: its changes to the game's code are back in place");
  }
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
