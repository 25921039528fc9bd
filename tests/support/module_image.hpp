// Looking at loaded modules and planted branches from a test.
#pragma once

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace testkit {

// The address range a loaded module's image covers.
struct ModuleRange {
  std::uintptr_t begin;
  std::uintptr_t end;
  bool contains(std::uintptr_t address) const { return address >= begin && address < end; }
};

inline ModuleRange range_of(HMODULE module) {
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  return {base, base + nt->OptionalHeader.SizeOfImage};
}

// Whether the image of a module (loaded once at `module`) is still mapped:
// the module has not been unloaded, or it stayed.
inline bool still_mapped(HMODULE module) {
  MEMORY_BASIC_INFORMATION info{};
  return VirtualQuery(module, &info, sizeof info) != 0 && info.State == MEM_COMMIT;
}

// Where the relative CALL or JMP at `address` (of this process) leads.
inline std::uintptr_t relative_target(std::uintptr_t address) {
  std::int32_t displacement;
  std::memcpy(&displacement, reinterpret_cast<const void*>(address + 1), 4);
  return static_cast<std::uint32_t>(address + 5 + displacement);
}

// The `n` bytes at `address` of this process.
template <std::size_t n>
std::array<std::uint8_t, n> bytes_at(std::uintptr_t address) {
  std::array<std::uint8_t, n> bytes{};
  std::memcpy(bytes.data(), reinterpret_cast<const void*>(address), n);
  return bytes;
}

// The 5 bytes of a relative CALL (E8) or JMP (E9) at `at` that leads to
// `target`.
inline std::array<std::uint8_t, 5> branch_bytes(std::uint8_t opcode, std::uintptr_t at,
                                                std::uintptr_t target) {
  std::array<std::uint8_t, 5> bytes{opcode};
  const auto displacement = static_cast<std::uint32_t>(target - (at + 5));
  std::memcpy(bytes.data() + 1, &displacement, 4);
  return bytes;
}

// A function a test module exports, as the pointer type the test calls.
template <class Fn>
Fn export_of(HMODULE module, const char* name) {
  // Through void(*)(), the one function pointer type any other converts to
  // without a warning.
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace testkit
