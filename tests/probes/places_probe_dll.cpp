// A test plug-in that takes over many places in code the way the guide shows
// for a call the kit's hook chains do not cover: it keeps each place's
// bytes (scoped_basic), plants a CALL to a routine of its own, says it did
// (note_placed), and its routine marks its frame (entry_mark) and calls on
// to what the place called. The test gives it the places.
#include <cstdint>
#include <memory>
#include <vector>

#include "injector/frames.hpp"
#include "injector/hooking.hpp"
#include "shared/kit_context.hpp"

const char* const hostkit::kit_default_plugin_name = "Places Probe";

namespace {

struct Place {
  std::uintptr_t site;
  std::uintptr_t callee;
  injector::scoped_basic<5> kept;
};
std::vector<std::unique_ptr<Place>> places;

// Every place's CALL leads here: what the game's routine there returns, plus
// one, so that the game sees the probe ran.
std::uintptr_t __attribute__((cdecl)) probe_routine() {
  const injector::entry_mark inside;
  const auto back = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  for (const auto& place : places) {
    if (place->site + 5 != back) continue;
    return reinterpret_cast<std::uintptr_t(__attribute__((cdecl))*)()>(place->callee)() + 1;
  }
  return 0;
}

}  // namespace

// Takes over `count` CALLs, the first at `first`, one every `stride` bytes.
extern "C" __declspec(dllexport) void probe_take_over(std::uintptr_t first, int count, int stride) {
  for (int i = 0; i < count; ++i) {
    auto place = std::make_unique<Place>();
    place->site = first + static_cast<std::uintptr_t>(i * stride);
    place->callee = injector::branch_destination(place->site);
    place->kept.keep_bytes(place->site, 5, true);
    injector::plant_call(place->site, injector::code_address(&probe_routine));
    place->kept.note_placed();
    places.push_back(std::move(place));
  }
}
