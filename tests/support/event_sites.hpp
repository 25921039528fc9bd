// Running one of the stand-in host's three event call sites the way the game
// does, and what came of it for the game's own function there; and where a
// site's CALL leads.
#pragma once

#include <cstdint>

#include "standins/host/host_standins.hpp"
#include "tests/support/module_image.hpp"

namespace testkit {

struct SiteRun {
  int callee_runs;          // how often the game's callee at the site ran
  std::uintptr_t value;     // what the game's caller received
  std::uintptr_t expected;  // what the callee returns
};

// Runs the host's caller of `site` (the frame tick, frame event or init
// event site) once.
inline SiteRun run_event_site(std::uintptr_t site) {
  auto& host = standin::host();
  int* runs = &host.init_event_callee_calls;
  std::uintptr_t expected = host.init_event_value;
  std::uintptr_t (*run)() = standin::run_init_event;
  if (site == game::site::kFrameTick) {
    runs = &host.frame_tick_callee_calls;
    expected = host.frame_tick_value;
    run = standin::run_frame_tick;
  } else if (site == game::site::kFrameEvent) {
    runs = &host.frame_event_callee_calls;
    expected = host.frame_event_value;
    run = standin::run_frame_event;
  }
  const int before = *runs;
  const std::uintptr_t value = run();
  return {*runs - before, value, expected};
}

// Whether the game's CALL at `site` (a host address) leads into `module`'s
// image: the module hooked the site.
inline bool calls_into(std::uintptr_t site, HMODULE module) {
  return standin::site_bytes(site)[0] == 0xE8 &&
         range_of(module).contains(relative_target(standin::at(site)));
}

}  // namespace testkit
