// The lines a load of a plug-in starts its part of the log with: which
// plug-in and kit, from which folder, in which game build mapped where. What
// a person helping a player asks first.
#pragma once

#include <string_view>

#include "shared/log_text.hpp"

namespace hostkit {

// Appends, each line starting with `stamp` and ending in CR LF:
//   <name> <version> ("<plug-in name>"), hostkit <kit version>: loaded from <module path>
//   game: <executable's path>, <build>, entry point 0x<...> (<kit's record>), mapped at 0x<base>
// `module_path` is null when the plug-in's path cannot be told.
void first_lines(LogText& out, std::string_view stamp, const char* name, const char* version,
                 const wchar_t* module_path);

}  // namespace hostkit
