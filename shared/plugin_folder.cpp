#include "shared/plugin_folder.hpp"

#include <cstdio>
#include <cstring>
#include <iterator>

#include "injector/os.hpp"
#include "shared/module_folder.hpp"

namespace hostkit {
namespace {

char folder[kFolderBufferSize];
wchar_t module_path_wide[kModulePathBufferSize];

// The plug-in's own module, looked up once for both folder forms; null, after
// the user has been told, when it cannot be found: the file-name calls then
// name the host executable.
void* find_own_module() {
  void* module = nullptr;
  // The module holding this very function is the plug-in's own DLL; its
  // reference count stays as it is, so nothing has to be released.
  if (!injector::os::api().module_from_address(reinterpret_cast<const void*>(&find_own_module),
                                               false, &module)) {
    // Formatted by the C runtime's own _snprintf: the standard snprintf would
    // bring mingw's C99 formatter (some 18 KiB) into every plug-in for this
    // one text, which holds no conversion.
    char message[512] = {};
    _snprintf(message, sizeof message - 1, "FILESYSTEM\nFailed to retrieve plugin dir path");
    injector::os::api().message_box(nullptr, message, "hostkit", injector::os::kMessageBoxOk);
    module = nullptr;  // the host executable's path instead
  }
  return module;
}

void* own_module() {
  static void* const module = find_own_module();
  return module;
}

void determine_folder() {
  folder[0] = '\0';
  injector::os::api().module_file_name(own_module(), folder, kFolderBufferSize);
  folder[kFolderBufferSize - 1] = '\0';
  if (char* last = std::strrchr(folder, '\\')) last[1] = '\0';
}

const wchar_t* determine_folder_wide() {
  const std::size_t length = module_folder_wide(
      own_module(), module_path_wide, static_cast<std::uint32_t>(std::size(module_path_wide)));
  if (length == 0 || length >= kFolderBufferSize) return nullptr;
  return module_path_wide;
}

}  // namespace

const char* plugin_folder() {
  static const bool determined = (determine_folder(), true);
  (void)determined;
  return folder;
}

const wchar_t* plugin_folder_wide() {
  static const wchar_t* const determined = determine_folder_wide();
  return determined;
}

}  // namespace hostkit
