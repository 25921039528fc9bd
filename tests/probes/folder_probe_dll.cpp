// A test plug-in that links the kit: where it thinks its folder is, whether
// it is the copy that binds, and a write into code through its own copy of
// the kit.
#include <cstdint>

#include "injector/memory.hpp"
#include "shared/kit_context.hpp"
#include "shared/plugin_folder.hpp"
#include "shared/single_copy.hpp"

const char* const hostkit::kit_default_plugin_name = "Folder Probe";

extern "C" __declspec(dllexport) const char* probe_plugin_folder() {
  return hostkit::plugin_folder();
}

extern "C" __declspec(dllexport) bool probe_claim_single_copy(const wchar_t* plugin) {
  return hostkit::claim_single_copy(plugin);
}

extern "C" __declspec(dllexport) void probe_write_code(std::uintptr_t address,
                                                       std::uint32_t value) {
  injector::write_value<std::uint32_t>(address, value);
}
