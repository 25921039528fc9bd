// The other threads of the process: holding them stopped while the kit
// changes code they may run in a way no single store can make, and telling
// whether any of them is inside a module's code, for a module that unloads
// while the game runs.
//
// While a thread is stopped the kit allocates nothing and takes no lock but
// its process lock, which it takes before stopping any, and calls nothing
// that may wait for a lock (every system function it needs is looked up
// before): a stopped thread may hold the heap's lock, the loader's, or any
// other.
#pragma once

#include <cstddef>
#include <cstdint>

#include "injector/frames.hpp"
#include "injector/os.hpp"
#include "injector/process_block.hpp"

namespace injector {

// More threads than this are not held (a game has some tens).
inline constexpr std::size_t kMaxHeldThreads = 1024;

// Holds every other thread of the process stopped while it lives, the kit's
// process lock taken first; resumes them when it goes.
class other_threads_held {
 public:
  other_threads_held();
  ~other_threads_held();
  other_threads_held(const other_threads_held&) = delete;
  other_threads_held& operator=(const other_threads_held&) = delete;

  std::size_t count() const { return count_; }
  // Whether every other thread is held: false when the system could not
  // list them all, or one could not be stopped, or there were too many.
  bool all() const { return all_; }
  // Whether a held thread stands strictly inside [begin, end): past the
  // first byte of an instruction there, so that it would run on with bytes
  // changed under it.
  bool any_strictly_inside(std::uintptr_t begin, std::uintptr_t end) const;
  const os::ThreadPlace& place(std::size_t index) const { return places_[index]; }

 private:
  process_lock lock_;
  void* threads_[kMaxHeldThreads];
  os::ThreadPlace places_[kMaxHeldThreads];  // where each stands while held
  std::size_t count_ = 0;
  bool all_ = true;
};

// Runs `change` (which writes [begin, end)) with every other thread held and
// none of them standing strictly inside the range: a thread that does is let
// run a moment and the threads are held again, a bounded number of times.
// When no such moment comes (or not every thread can be held), `change`
// does not run: false.
template <class Change>
bool with_other_threads_held(std::uintptr_t begin, std::uintptr_t end, Change change);

// The records of one module in a thread's list of exception registrations
// (frames.hpp), from the first (`first`, the thread's fs:[0]) outwards, each
// read only where the memory can be read. `visit` gets each record that
// `frames` owns; false when the list could not be read to its end.
template <class Visit>
bool visit_frames(std::uintptr_t first, module_frames frames, Visit visit);

// What a look at the other threads found.
struct threads_seen {
  bool none_inside = true;          // no thread is (or may be) inside
  bool unfinished = false;          // the system could not list every thread
  std::size_t unreadable = 0;       // threads that could be listed but not looked at
  std::uint32_t unreadable_id = 0;  // one of them
};

// Whether another thread of the process is inside a module: stopped in the
// module's code [begin, end), or with a live record of the module (one that
// `frames` owns) in its list (inside a function the game called into the
// module, or in what that function called, about to return into it). Every
// other thread is looked at once; those found inside are looked at again,
// every millisecond or so, until none is or `timeout_ms` has passed. A list
// of threads the system could not finish counts as a thread inside, looked
// at again the same way. A thread that can be listed but not looked at
// (stopped, or its stack read) cannot be inside the module by any means the
// kit knows of and is not waited for; the answer counts it.
threads_seen wait_until_no_thread_inside(std::uintptr_t begin, std::uintptr_t end,
                                         module_frames frames, std::uint32_t timeout_ms);

// The chains (frame_record::chain) that live records of a module (`frames`)
// hold on any thread, the other threads held meanwhile: up to `capacity` of
// them in `found`, their count in `count`. False when that cannot be told
// for sure: a thread in the module's code [begin, end) (it may be about to
// take a chain), a thread that could not be held or read, too many.
bool chains_in_use(module_frames frames, std::uintptr_t begin, std::uintptr_t end,
                   const void** found, std::size_t capacity, std::size_t* count);

// ---- implementation ---------------------------------------------------------

namespace detail {
void let_threads_run();
}

template <class Change>
bool with_other_threads_held(std::uintptr_t begin, std::uintptr_t end, Change change) {
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    {
      const other_threads_held held;
      if (held.all() && !held.any_strictly_inside(begin, end)) {
        change();
        return true;
      }
    }
    detail::let_threads_run();
  }
  return false;
}

template <class Visit>
bool visit_frames(std::uintptr_t first, module_frames frames, Visit visit) {
  // A loop in the list (memory that is no list) ends the walk after this many.
  constexpr int kMostRecords = 4096;
  const os::Api& os = os::api();
  std::uintptr_t at = first;
  for (int step = 0; step < kMostRecords; ++step) {
    if (at == kLastFrame) return true;
    if (at == 0 || (at & 3) != 0 ||
        !os.accessible(at, 2 * sizeof(std::uint32_t), os::Access::read)) {
      return false;
    }
    const auto* record = reinterpret_cast<const frame_record*>(at);
    if (frames.owns(*record) && os.accessible(at, sizeof(frame_record), os::Access::read)) {
      visit(*record);
    }
    at = reinterpret_cast<std::uintptr_t>(record->next);
  }
  return false;
}

}  // namespace injector
