/*
 * Creates this module's one context on first use: the plug-in's name, then the detected host
 * build.
 */
#include "shared/kit_context.hpp"

namespace hostkit {
namespace {

KitContext create_context() {
  KitContext context{kit_default_plugin_name, {}};
  // On an unknown build the result is ignored and the version stays all zero.
  detect_host_build(context.version);
  return context;
}

}  // namespace

const KitContext& kit_context() {
  static const KitContext context = create_context();
  return context;
}

}  // namespace hostkit
