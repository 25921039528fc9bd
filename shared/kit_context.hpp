// The kit's context of one plug-in module: its name and the host build it
// runs in. Created on first use; every kit memory operation and hook
// installation takes its address through resolve_address, which creates it.
#pragma once

#include <cstdint>

#include "shared/build_table.hpp"

namespace hostkit {

struct KitContext {
  const char* plugin_name;
  HostVersionInfo version;
};

// The plug-in's name, the text KitContext carries. A plug-in may define it:
//   const char* const hostkit::kit_default_plugin_name = "My Plugin";
// One that does not carries the name its DLL was built under, which
// hostkit_add_plugin() writes into it as kit_plugin_target_name. (A program
// that links the kit without hostkit_add_plugin, a test host say, defines
// kit_default_plugin_name itself.)
extern const char* const kit_default_plugin_name;
extern const char kit_plugin_target_name[];
// The version hostkit_add_plugin() gave the plug-in (its VERSION, by default
// the project's), written into it beside kit_plugin_target_name.
extern const char kit_plugin_version[];

// The kit's own version, as its package has it.
extern const char kit_version[];

// The one context of this module, created on the first call (thread-safe: a
// concurrent first caller waits for it).
const KitContext& kit_context();

// Makes sure the context exists, then returns the address unchanged.
inline std::uintptr_t resolve_address(std::uintptr_t address) {
  kit_context();
  return address;
}

}  // namespace hostkit
