// The folder of a loaded module as the system names it, in UTF-16: never
// passed through the ANSI code page, which cannot write every folder name.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared/plugin_folder.hpp"

namespace hostkit {

// Room for a module's whole path: a folder that fits kFolderBufferSize and
// the longest file name a folder holds (NTFS and Linux both stop at 255
// characters). A path that does not fit has a folder too long to use.
inline constexpr std::size_t kModulePathBufferSize = kFolderBufferSize + 255;

// The folder of `module` (null: the host executable), ending in its
// backslash, written to `buffer` with its terminator; its length. 0, with an
// empty buffer, when the system reports no path, or one it had to cut short
// (whose last backslash would be a parent folder's). A path without any
// backslash is kept whole.
std::size_t module_folder_wide(void* module, wchar_t* buffer, std::uint32_t size);

// The module that holds this copy of the kit, the plug-in's own DLL, found
// without telling the player anything; null when it cannot be found.
void* this_module();

}  // namespace hostkit
