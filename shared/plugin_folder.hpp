// The folder the plug-in's own DLL was loaded from, where it keeps its data
// files.
#pragma once

#include <cstddef>

namespace hostkit {

inline constexpr std::size_t kFolderBufferSize = 260;

// The folder, ending in a backslash, determined on the first call (which a
// concurrent first caller waits for) and the same buffer afterwards. When the
// plug-in's module cannot be found the user is told once in a message box
// and the host executable's folder is used.
//
// A narrow string in the ANSI code page: a folder whose name that code page
// cannot represent comes back with '?' or look-alike letters in it, so a
// file is opened through plugin_folder_wide() instead.
const char* plugin_folder();

// The same folder as the system names it, in UTF-16, never passed through
// the ANSI code page; it shares the module lookup (and its one message box)
// with plugin_folder(). Null when the folder cannot be determined: the system
// reports no path, or a path it had to cut short (whose last backslash would
// be a parent folder's), or a folder that with its terminator does not fit
// in kFolderBufferSize characters.
const wchar_t* plugin_folder_wide();

}  // namespace hostkit
