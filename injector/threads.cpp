#include "injector/threads.hpp"

#include "injector/os.hpp"

namespace injector {
namespace {

bool outside(std::uintptr_t value, std::uintptr_t begin, std::uintptr_t end) {
  return value < begin || value >= end;
}

// Whether the stopped thread at `place` is inside the module: its
// instruction in the module's code, or a live record of the module's frames
// in its list. A list that cannot be read to its end cannot be cleared.
bool inside_module(const os::ThreadPlace& place, std::uintptr_t begin, std::uintptr_t end,
                   module_frames frames) {
  if (!outside(place.instruction, begin, end)) return true;
  bool found = false;
  const bool whole =
      visit_frames(place.first_frame, frames, [&](const frame_record&) { found = true; });
  return found || !whole;
}

enum class look { outside, inside, unreadable };

// Stops `thread`, looks where it stands, lets it run on.
look look_at(void* thread, std::uintptr_t begin, std::uintptr_t end, module_frames frames) {
  const os::Api& os = os::api();
  os::ThreadPlace place;
  if (!os.stop_thread(thread, &place)) {
    return os.thread_exists(os.thread_id_of(thread)) ? look::unreadable : look::outside;
  }
  const bool inside = inside_module(place, begin, end, frames);
  os.resume_thread(thread);
  return inside ? look::inside : look::outside;
}

// The threads found inside, kept open to be looked at again.
class threads_inside {
 public:
  threads_inside() = default;
  ~threads_inside() { forget(); }
  threads_inside(const threads_inside&) = delete;
  threads_inside& operator=(const threads_inside&) = delete;

  // Every other thread once. False when the list could not be finished
  // (or was too long to keep): then it is to be looked at again.
  bool look_at_all(std::uintptr_t begin, std::uintptr_t end, module_frames frames,
                   threads_seen& seen) {
    const os::Api& os = os::api();
    const std::uint32_t self = os.thread_id();
    void* thread = nullptr;
    bool finished = os.next_thread(nullptr, &thread);
    while (thread != nullptr) {
      void* next = nullptr;
      const bool listed = os.next_thread(thread, &next);
      if (os.thread_id_of(thread) != self) {
        switch (look_at(thread, begin, end, frames)) {
          case look::inside:
            if (count_ < kMaxHeldThreads) {
              threads_[count_++] = thread;
              thread = nullptr;
            } else {
              finished = false;
            }
            break;
          case look::unreadable:
            ++seen.unreadable;
            seen.unreadable_id = os.thread_id_of(thread);
            break;
          case look::outside:
            break;
        }
      }
      if (thread != nullptr) os.close_thread(thread);
      if (!listed) finished = false;
      thread = next;
    }
    return finished;
  }

  // Those found inside, again; keeps those still inside.
  void look_again(std::uintptr_t begin, std::uintptr_t end, module_frames frames) {
    const os::Api& os = os::api();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
      if (look_at(threads_[i], begin, end, frames) == look::inside) {
        threads_[kept++] = threads_[i];
      } else {
        os.close_thread(threads_[i]);
      }
    }
    count_ = kept;
  }

  void forget() {
    for (std::size_t i = 0; i < count_; ++i) os::api().close_thread(threads_[i]);
    count_ = 0;
  }

  std::size_t count() const { return count_; }

 private:
  void* threads_[kMaxHeldThreads] = {};
  std::size_t count_ = 0;
};

}  // namespace

namespace detail {
void let_threads_run() { os::api().sleep_ms(0); }
}  // namespace detail

other_threads_held::other_threads_held() {
  const os::Api& os = os::api();
  const std::uint32_t self = os.thread_id();
  void* thread = nullptr;
  if (!os.next_thread(nullptr, &thread)) all_ = false;
  while (thread != nullptr) {
    void* next = nullptr;
    if (!os.next_thread(thread, &next)) all_ = false;
    if (os.thread_id_of(thread) == self) {
      os.close_thread(thread);
    } else if (count_ < kMaxHeldThreads && os.stop_thread(thread, &places_[count_])) {
      threads_[count_++] = thread;
    } else {
      // Not held: one that has ended meanwhile runs nothing.
      if (os.thread_exists(os.thread_id_of(thread))) all_ = false;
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

threads_seen wait_until_no_thread_inside(std::uintptr_t begin, std::uintptr_t end,
                                         module_frames frames, std::uint32_t timeout_ms) {
  const os::Api& os = os::api();
  const std::uint64_t deadline = os.milliseconds() + timeout_ms;
  threads_seen seen;
  threads_inside inside;
  bool finished = inside.look_at_all(begin, end, frames, seen);
  while ((inside.count() != 0 || !finished) && os.milliseconds() < deadline) {
    os.sleep_ms(1);
    if (finished) {
      inside.look_again(begin, end, frames);
    } else {
      // The list again, whole: a thread not looked at may be anywhere.
      inside.forget();
      seen = {};
      finished = inside.look_at_all(begin, end, frames, seen);
    }
  }
  seen.unfinished = !finished;
  seen.none_inside = finished && inside.count() == 0;
  return seen;
}

bool chains_in_use(module_frames frames, std::uintptr_t begin, std::uintptr_t end,
                   const void** found, std::size_t capacity, std::size_t* count) {
  *count = 0;
  bool sure = true;
  const auto note = [&](const frame_record& record) {
    if (record.chain == nullptr) return;
    if (*count < capacity) {
      found[(*count)++] = record.chain;
    } else {
      sure = false;
    }
  };
  const other_threads_held held;
  if (!held.all()) return false;
  for (std::size_t i = 0; i < held.count(); ++i) {
    const os::ThreadPlace& place = held.place(i);
    if (!outside(place.instruction, begin, end)) return false;
    if (!visit_frames(place.first_frame, frames, note)) return false;
  }
  if (!visit_frames(reinterpret_cast<std::uintptr_t>(first_frame()), frames, note)) return false;
  return sure;
}

}  // namespace injector
