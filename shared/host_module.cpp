#include "shared/host_module.hpp"

#include "injector/memory.hpp"
#include "injector/os.hpp"
#include "shared/kit_context.hpp"

namespace hostkit {

std::uintptr_t host_module_base() {
  static const auto base =
      reinterpret_cast<std::uintptr_t>(injector::os::api().module_handle(nullptr));
  return base;
}

std::uint32_t read_host_dword(std::uintptr_t address) {
  // An unmapped probe address reads as 0, which matches no probe.
  return injector::read_value<std::uint32_t>(resolve_address(host_address(address)), 0);
}

}  // namespace hostkit
