// A page at a fixed absolute address inside a stand-in host linked away from
// 0x400000 (where the rebased host keeps its data), made to hold code: what
// the game would have at an absolute host address that the plug-ins use
// without rebasing. Writable until sealed, then read-execute.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "tests/support/module_image.hpp"

namespace testkit {

class FixedPage {
 public:
  explicit FixedPage(std::uintptr_t page) : page_(reinterpret_cast<void*>(page)) {
    const auto image = range_of(GetModuleHandleA(nullptr));
    inside_image_ = image.contains(page) && image.contains(page + 0xFFF);
    if (!inside_image_) return;
    DWORD old = 0;
    VirtualProtect(page_, 0x1000, PAGE_EXECUTE_READWRITE, &old);
    std::memset(page_, 0xCC, 0x1000);
  }
  FixedPage(const FixedPage&) = delete;
  FixedPage& operator=(const FixedPage&) = delete;
  bool mapped() const { return inside_image_; }
  void seal() {
    DWORD old = 0;
    VirtualProtect(page_, 0x1000, PAGE_EXECUTE_READ, &old);
    FlushInstructionCache(GetCurrentProcess(), page_, 0x1000);
  }

 private:
  void* page_;
  bool inside_image_ = false;
};

// Writes at an absolute address of a FixedPage (not yet sealed).
inline void put_bytes(std::uintptr_t address, std::initializer_list<std::uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<std::uint8_t*>(address));
}
inline void put_dword(std::uintptr_t address, std::uint32_t value) {
  std::memcpy(reinterpret_cast<void*>(address), &value, 4);
}
// A 5-byte relative CALL (E8) or JMP (E9) at `at` to `target`.
inline void put_branch(std::uint8_t opcode, std::uintptr_t at, std::uintptr_t target) {
  const auto branch = branch_bytes(opcode, at, target);
  std::copy(branch.begin(), branch.end(), reinterpret_cast<std::uint8_t*>(at));
}

}  // namespace testkit
