// The demo's plug-in for "reload while you work": a plug-in a modder works
// on, built twice from this source as two builds of it. Build 1
// (DEMO_BUILD=1) adds 1 to the value the game's frame tick routine returns,
// build 2 adds 2: the demo writes build 1 into the reloader's folder, then
// build 2 over it while the game plays, and the game sees the change.
#include <cstdint>

#include "injector/hooking.hpp"
#include "shared/host_interface.hpp"
#include "shared/single_copy.hpp"
#include "shared/site_addressing.hpp"

namespace {

using FrameTickHooker =
    injector::function_hooker<injector::scoped_call, host::kFrameTickSite, std::uintptr_t()>;
FrameTickHooker frame_tick;

std::uintptr_t add_build_number(const FrameTickHooker::next_type& next) {
  return next() + DEMO_BUILD;
}

struct ReloadDemo {
  ReloadDemo() {
    if (hostkit::claim_single_copy(L"reload demo")) frame_tick.attach(add_build_number);
  }
} demo;

}  // namespace
