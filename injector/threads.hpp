// The other threads of the process: holding them stopped while the kit
// changes code they may run in a way no single store can make, and telling
// whether any of them is inside a module's code, for a module that unloads
// while the game runs.
//
// While a thread is stopped the kit allocates nothing and takes no lock but
// its process lock, which it takes before stopping any: a stopped thread may
// hold the heap's lock, or any other.
#pragma once

#include <cstddef>
#include <cstdint>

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
  // Whether a held thread stands strictly inside [begin, end): past the
  // first byte of an instruction there, so that it would run on with bytes
  // changed under it.
  bool any_strictly_inside(std::uintptr_t begin, std::uintptr_t end) const;

 private:
  process_lock lock_;
  void* threads_[kMaxHeldThreads];
  os::ThreadPlace places_[kMaxHeldThreads];  // where each stands while held
  std::size_t count_ = 0;
};

// Runs `change` (which writes [begin, end)) with every other thread held and
// none of them standing strictly inside the range: a thread that does is let
// run a moment and the threads are held again, a bounded number of times.
template <class Change>
void with_other_threads_held(std::uintptr_t begin, std::uintptr_t end, Change change);

// What a function that the game calls into a module leaves in its own frame
// while it runs (unload.hpp's entry_mark): two words, found on a thread's
// live stack only while such a frame is live.
struct frame_mark {
  std::uint32_t first;
  std::uint32_t second;
};

// Whether another thread of the process is inside a module: stopped in the
// module's code [begin, end), or with `mark` on its live stack (inside a
// function the game called into the module, or in what that function
// called, about to return into it). Every other thread is looked at once;
// those found inside are looked at again, every millisecond or so, until
// none is or `timeout_ms` has passed. True when none is inside.
bool wait_until_no_thread_inside(std::uintptr_t begin, std::uintptr_t end, frame_mark mark,
                                 std::uint32_t timeout_ms);

// ---- implementation ---------------------------------------------------------

namespace detail {
void let_threads_run();
}

template <class Change>
void with_other_threads_held(std::uintptr_t begin, std::uintptr_t end, Change change) {
  constexpr int kAttempts = 100;
  for (int attempt = 1;; ++attempt) {
    {
      const other_threads_held held;
      if (!held.any_strictly_inside(begin, end) || attempt == kAttempts) {
        change();
        return;
      }
    }
    detail::let_threads_run();
  }
}

}  // namespace injector
