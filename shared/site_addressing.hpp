// How the hookers' two addressing policies turn a call site's host address
// (for image base 0x400000) into an address of this process. Whatever hooks
// a host call site includes this header; without it a hooker does not
// compile.
#pragma once

#include <cstdint>

#include "injector/hooking.hpp"
#include "shared/host_module.hpp"
#include "shared/kit_context.hpp"

namespace injector {

// The site address as it stands, whatever the host build (aimcam's sites).
template <>
struct site_addressing<absolute_call> {
  static std::uintptr_t address(std::uintptr_t site) { return hostkit::resolve_address(site); }
};

// The site address rebased onto the host executable's real base (viewfix's
// sites, chosen per host build).
template <>
struct site_addressing<scoped_call> {
  static std::uintptr_t address(std::uintptr_t site) {
    return hostkit::resolve_address(hostkit::host_address(site));
  }
};

}  // namespace injector
