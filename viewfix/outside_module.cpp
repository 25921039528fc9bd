#include "viewfix/outside_module.hpp"

#include <cstring>

#include "injector/memory.hpp"
#include "injector/note.hpp"
#include "injector/os.hpp"
#include "injector/unload.hpp"
#include "shared/host_interface.hpp"
#include "shared/kit_context.hpp"
#include "shared/log_text.hpp"
#include "shared/pe_image.hpp"

namespace viewfix {

void* outside_module = nullptr;
std::uint32_t saved_guard_bytes = 0;
alignas(4) std::uint32_t redirect_cell = 0;

extern "C" {
std::uintptr_t viewfix_resume_address = 0;
}

namespace {

// Whether the module's image, as mapped, holds every place the repair
// touches, up to where the clamped path goes on. A module of the same name
// that ends sooner is another build (or another file altogether): the repair
// would write past its end.
bool holds_the_repaired_code(void* module) {
  const auto size = hostkit::mapped_image_size(reinterpret_cast<std::uintptr_t>(module));
  return size && *size > host::kestrelview::kLinkedValueUse;
}

// What the last repair found, for the plug-in's log, which hears of it only
// when it differs from what the repair before found: the game reaches its
// init step again and again.
enum class Found { nothing_yet, no_module, too_small, repaired };
Found last_found = Found::nothing_yet;
void* last_module = nullptr;

void note_found(Found found, void* module) {
  if (found == last_found && module == last_module) return;
  last_found = found;
  last_module = module;
  hostkit::LogLine<200> line;
  line.text("viewfix: at the game's init step ");
  if (found == Found::no_module) {
    line.text(host::kestrelview::kModuleName)
        .text(" is not loaded: nothing repaired, the heading limit stays off\n");
  } else {
    line.text(host::kestrelview::kModuleName)
        .text(" at 0x")
        .hex(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(module)), 8)
        .text(found == Found::repaired ? " is repaired\n"
                                       : " is too small to be the module viewfix repairs: left "
                                         "alone, the heading limit stays off\n");
  }
  injector::note_for_log(line.c_str());
}

// Whether the 5 bytes at `at` are the jump to `target`.
bool holds_the_jump(std::uintptr_t at, std::uintptr_t target) {
  std::uint8_t now[5] = {};
  injector::read_raw(now, sizeof now, at, false);
  return std::memcmp(now, injector::relative_jump(at, target).data(), sizeof now) == 0;
}

}  // namespace

void repair_outside_module() {
  // The module lookups and the pin below take the loader lock, and holding
  // it keeps the outside module from unloading while it is repaired. While
  // viewfix itself unloads, the unloading thread holds that lock and waits
  // for this thread to leave viewfix: the repair then does nothing.
  const injector::lock_loader_unless_unloading loader;
  if (!loader.held()) return;
  void* const module = injector::os::api().module_handle(host::kestrelview::kModuleName);
  const bool repairable = module != nullptr && holds_the_repaired_code(module);
  outside_module = repairable ? module : nullptr;
  if (!repairable) {
    note_found(module == nullptr ? Found::no_module : Found::too_small, module);
    return;
  }
  const auto base = reinterpret_cast<std::uintptr_t>(outside_module);

  // The guarded code is read at its absolute address: the outside module
  // writes it there, whatever the host's base.
  saved_guard_bytes =
      injector::read_value<std::uint32_t>(hostkit::resolve_address(host::kGuardedCode));

  injector::write_value<std::uint32_t>(
      hostkit::resolve_address(base + host::kestrelview::kCellReference),
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&redirect_cell)));

  // Where the thunk goes on is known before the jump to it exists, so a
  // thread already running the module's code never finds it unset. The
  // store is to a global and is followed by calls the compiler cannot see
  // through, so it is not moved after the patch; x86 keeps stores in order.
  viewfix_resume_address = base + host::kestrelview::kLinkedValueUse;
  const std::uintptr_t jump_at =
      hostkit::resolve_address(base + host::kestrelview::kLinkedValueLoad);
  const std::uintptr_t thunk = injector::code_address(&viewfix_clamp_thunk);
  // The module's own threads may run this code: plant_jump writes the jump
  // so that none of them meets half of it (over the module's own
  // instructions, with every other thread held). When no moment comes for
  // it, the path stays the module's own until the next repair.
  injector::plant_jump(jump_at, thunk);
  if (!holds_the_jump(jump_at, thunk)) return;

  // The module now jumps into viewfix's code: viewfix must never be unloaded
  // before the process ends, so its own module is pinned.
  void* self = nullptr;
  injector::os::api().module_from_address(reinterpret_cast<const void*>(&viewfix_clamp_thunk), true,
                                          &self);
  note_found(Found::repaired, module);
}

}  // namespace viewfix
