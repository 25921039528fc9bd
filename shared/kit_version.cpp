// The kit's version, which its build passes in as HOSTKIT_VERSION (the
// package's version).
#include "shared/kit_context.hpp"

namespace hostkit {

const char kit_version[] = HOSTKIT_VERSION;

}  // namespace hostkit
