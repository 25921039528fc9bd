// The plug-in's name when it gives none: the name its DLL was built under
// (hostkit_add_plugin writes kit_plugin_target_name into every plug-in).
// The linker takes this definition from the kit's library only where the
// plug-in does not define kit_default_plugin_name itself.
#include "shared/kit_context.hpp"

namespace hostkit {

const char* const kit_default_plugin_name = kit_plugin_target_name;

}  // namespace hostkit
