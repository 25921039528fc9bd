#include "injector/threads.hpp"

#include <cstring>

#include "injector/os.hpp"

namespace injector {
namespace {

bool outside(std::uintptr_t value, std::uintptr_t begin, std::uintptr_t end) {
  return value < begin || value >= end;
}

// The byte `back` bytes before `at`.
std::uint8_t byte_before(std::uintptr_t at, std::uintptr_t back) {
  return *reinterpret_cast<const std::uint8_t*>(at - back);
}

// Whether the instruction that ends at `at` is a CALL: relative (E8 rel32)
// or indirect (FF /2, through a register or memory, with whatever
// addressing form the compiler uses).
bool follows_a_call(std::uintptr_t at) {
  if (byte_before(at, 5) == 0xE8) return true;  // CALL rel32
  const std::uint8_t modrm2 = byte_before(at, 1);
  if (byte_before(at, 2) == 0xFF) {
    if ((modrm2 & 0xF8) == 0xD0) return true;                                      // CALL reg
    if ((modrm2 & 0xF8) == 0x10 && modrm2 != 0x14 && modrm2 != 0x15) return true;  // CALL [reg]
  }
  const std::uint8_t modrm3 = byte_before(at, 2);
  if (byte_before(at, 3) == 0xFF &&
      (((modrm3 & 0xF8) == 0x50 && modrm3 != 0x54) || modrm3 == 0x14)) {
    return true;  // CALL [reg + disp8], CALL [sib]
  }
  if (byte_before(at, 4) == 0xFF && byte_before(at, 3) == 0x54) return true;  // [sib + disp8]
  const std::uint8_t modrm6 = byte_before(at, 5);
  if (byte_before(at, 6) == 0xFF &&
      (modrm6 == 0x15 || ((modrm6 & 0xF8) == 0x90 && modrm6 != 0x94))) {
    return true;  // CALL [disp32], CALL [reg + disp32]
  }
  return byte_before(at, 7) == 0xFF && byte_before(at, 6) == 0x94;  // [sib + disp32]
}

// Whether the stopped thread at `place` will run code of [begin, end) again.
bool runs_code_in(const os::ThreadPlace& place, std::uintptr_t begin, std::uintptr_t end) {
  if (!outside(place.instruction, begin, end)) return true;
  const std::uintptr_t top = place.stack_pointer & ~std::uintptr_t{3};
  if (top >= place.stack_base) return false;
  // A stack that cannot be read whole cannot be cleared.
  if (!os::api().accessible(top, place.stack_base - top, os::Access::read)) return true;
  for (std::uintptr_t slot = top; slot < place.stack_base; slot += 4) {
    std::uint32_t value = 0;
    std::memcpy(&value, reinterpret_cast<const void*>(slot), sizeof value);
    if (is_return_address_into(value, begin, end)) return true;
  }
  return false;
}

// Stops `thread`, looks where it stands, lets it run on. A thread that
// cannot be stopped or read counts as inside, unless it has ended.
bool thread_inside(void* thread, std::uintptr_t begin, std::uintptr_t end) {
  const os::Api& os = os::api();
  if (!os.stop_thread(thread)) return os.thread_exists(os.thread_id_of(thread));
  os::ThreadPlace place;
  const bool inside = !os.thread_place(thread, &place) || runs_code_in(place, begin, end);
  os.resume_thread(thread);
  return inside;
}

}  // namespace

bool is_return_address_into(std::uint32_t value, std::uintptr_t begin, std::uintptr_t end) {
  // The longest CALL is 7 bytes: the bytes before a return address are
  // looked at only where they are the module's own.
  return value >= begin + 7 && value < end && follows_a_call(value);
}

namespace detail {
void let_threads_run() { os::api().sleep_ms(0); }
}  // namespace detail

other_threads_held::other_threads_held() {
  const os::Api& os = os::api();
  const std::uint32_t self = os.thread_id();
  void* thread = os.next_thread(nullptr);
  while (thread != nullptr) {
    void* const next = os.next_thread(thread);
    if (os.thread_id_of(thread) != self && count_ < kMaxHeldThreads && os.stop_thread(thread)) {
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
    os::ThreadPlace place;
    if (!os::api().thread_place(threads_[i], &place)) continue;
    if (place.instruction > begin && place.instruction < end) return true;
  }
  return false;
}

bool wait_until_no_thread_inside(std::uintptr_t begin, std::uintptr_t end,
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
    if (os.thread_id_of(thread) != self && thread_inside(thread, begin, end)) {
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
      if (thread_inside(inside[i], begin, end)) {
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
