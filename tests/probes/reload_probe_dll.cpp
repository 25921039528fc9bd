// A plug-in a modder works on, as the reloader tests swap it: its hook
// chain at the frame tick site adds RELOAD_PROBE_VALUE to what the game's
// routine returns, so that each build shows in every frame which build it
// is, and it counts the frames at the frame event, so that it takes the
// sites of aimcam and viewfix both. Built several times from this one
// source:
// - RELOAD_PROBE_VALUE alone: a build that works (two such builds, with
//   different values, stand for two builds of one plug-in; the demo's
//   reload session rebuilds it so too);
// - RELOAD_PROBE_CRASHES: a start-up that crashes once it has hooked;
// - RELOAD_PROBE_NEEDS_MISSING: a DLL that imports from a DLL the game
//   does not have.
#include <cstdint>

#include "injector/hooking.hpp"
#include "shared/host_events.hpp"
#include "shared/host_interface.hpp"
#include "shared/single_copy.hpp"
#include "shared/site_addressing.hpp"

#ifdef RELOAD_PROBE_NEEDS_MISSING
extern "C" __declspec(dllimport) int missing_dependency_value();
#endif

namespace {

using FrameTickHooker =
    injector::function_hooker<injector::scoped_call, host::kFrameTickSite, std::uintptr_t()>;
FrameTickHooker frame_tick;

std::uintptr_t add_build_value(const FrameTickHooker::next_type& next) {
  return next() + RELOAD_PROBE_VALUE;
}

unsigned frames = 0;
void count_frame() { ++frames; }

struct ReloadProbe {
  ReloadProbe() {
    // Every build is the same plug-in: one copy of it binds.
    if (!hostkit::claim_single_copy(L"reload probe")) return;
    frame_tick.attach(add_build_value);
    plugin::frameEvent().add_handler(plugin::frameEvent().pre_handlers, count_frame);
#ifdef RELOAD_PROBE_CRASHES
    *static_cast<volatile int*>(nullptr) = 1;
#endif
#ifdef RELOAD_PROBE_NEEDS_MISSING
    if (missing_dependency_value() != 0) frame_tick.undo();
#endif
  }
} probe;

}  // namespace
