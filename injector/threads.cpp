#include "injector/threads.hpp"

#include <cstring>

#include "injector/os.hpp"

namespace injector {
namespace {

bool outside(std::uintptr_t value, std::uintptr_t begin, std::uintptr_t end) {
  return value < begin || value >= end;
}

// Whether the stopped thread at `place` is inside the module: its
// instruction in the module's code, or the mark of a live frame of the
// module's on its stack.
bool inside_module(const os::ThreadPlace& place, std::uintptr_t begin, std::uintptr_t end,
                   frame_mark mark) {
  if (!outside(place.instruction, begin, end)) return true;
  const std::uintptr_t top = place.stack_pointer & ~std::uintptr_t{3};
  if (top >= place.stack_base) return false;
  // A stack that cannot be read whole cannot be cleared.
  if (!os::api().accessible(top, place.stack_base - top, os::Access::read)) return true;
  for (std::uintptr_t slot = top; slot + 8 <= place.stack_base; slot += 4) {
    std::uint32_t words[2];
    std::memcpy(words, reinterpret_cast<const void*>(slot), sizeof words);
    if (words[0] == mark.first && words[1] == mark.second) return true;
  }
  return false;
}

// Stops `thread`, looks where it stands, lets it run on. A thread that
// cannot be stopped or read counts as inside, unless it has ended.
bool thread_inside(void* thread, std::uintptr_t begin, std::uintptr_t end, frame_mark mark) {
  const os::Api& os = os::api();
  os::ThreadPlace place;
  if (!os.stop_thread(thread, &place)) return os.thread_exists(os.thread_id_of(thread));
  const bool inside = inside_module(place, begin, end, mark);
  os.resume_thread(thread);
  return inside;
}

}  // namespace

namespace detail {
void let_threads_run() { os::api().sleep_ms(0); }
}  // namespace detail

other_threads_held::other_threads_held() {
  const os::Api& os = os::api();
  const std::uint32_t self = os.thread_id();
  void* thread = os.next_thread(nullptr);
  while (thread != nullptr) {
    void* const next = os.next_thread(thread);
    if (os.thread_id_of(thread) != self && count_ < kMaxHeldThreads &&
        os.stop_thread(thread, &places_[count_])) {
      threads_[count_++] = thread;
    } else {
      os.close_thread(thread);
    }
    thread = next;
  }
}

other_threads_held::~other_threads_held() {
  const os::Api& os = os::api();
  for (std::size_t i = 0; i < count_; ++i) {
    os.resume_thread(threads_[i]);
    os.close_thread(threads_[i]);
  }
}

bool other_threads_held::any_strictly_inside(std::uintptr_t begin, std::uintptr_t end) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (places_[i].instruction > begin && places_[i].instruction < end) return true;
  }
  return false;
}

bool wait_until_no_thread_inside(std::uintptr_t begin, std::uintptr_t end, frame_mark mark,
                                 std::uint32_t timeout_ms) {
  const os::Api& os = os::api();
  const std::uint32_t self = os.thread_id();
  const std::uint64_t deadline = os.milliseconds() + timeout_ms;
  // Every thread once; those inside stay open to be looked at again.
  void* inside[kMaxHeldThreads];
  std::size_t count = 0;
  bool overflow = false;
  void* thread = os.next_thread(nullptr);
  while (thread != nullptr) {
    void* const next = os.next_thread(thread);
    if (os.thread_id_of(thread) != self && thread_inside(thread, begin, end, mark)) {
      if (count < kMaxHeldThreads) {
        inside[count++] = thread;
        thread = next;
        continue;
      }
      overflow = true;
    }
    os.close_thread(thread);
    thread = next;
  }
  while (count != 0 && !overflow && os.milliseconds() < deadline) {
    os.sleep_ms(1);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (thread_inside(inside[i], begin, end, mark)) {
        inside[kept++] = inside[i];
      } else {
        os.close_thread(inside[i]);
      }
    }
    count = kept;
  }
  for (std::size_t i = 0; i < count; ++i) os.close_thread(inside[i]);
  return count == 0 && !overflow;
}

}  // namespace injector
