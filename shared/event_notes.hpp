// What an event tells the plug-in's log about its call sites, beside what
// the kit's hooks tell of each site (injector/hooking.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostkit {

// Tells the log that an event is not hooked because the running game build
// `version` is none of those its call-site list names: `refs` holds its
// `count` entries of five integers each (site, build, and three zeros).
void note_event_not_on_build(const std::intptr_t* refs, std::size_t count, std::int32_t version);

}  // namespace hostkit
