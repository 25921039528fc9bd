// Where the host executable is mapped in this process. Host addresses are
// given for the executable's image base 0x400000 and rebased onto the base
// where it really is.
#pragma once

#include <cstdint>

namespace hostkit {

// The base address of the process image, looked up once (a concurrent first
// caller waits for it).
std::uintptr_t host_module_base();

// A host address for image base 0x400000, rebased onto the real base (32-bit
// arithmetic: host_address(0) is base - 0x400000).
inline std::uintptr_t host_address(std::uintptr_t address) {
  return static_cast<std::uint32_t>(host_module_base() + address - 0x400000u);
}

// The 32-bit value at a rebased host address, read with the protection
// lifted; 0 where nothing is mapped.
std::uint32_t read_host_dword(std::uintptr_t address);

}  // namespace hostkit
