#include "shared/plugin_folder.hpp"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "injector/os.hpp"

namespace hostkit {
namespace {

// The longest file name a folder holds (NTFS and Linux both stop at 255
// characters). A module path that does not fit in a folder buffer and one
// such name has a folder too long for any file to be named in it.
constexpr std::size_t kLongestFileName = 255;

char folder[kFolderBufferSize];
wchar_t module_path_wide[kFolderBufferSize + kLongestFileName];

// The plug-in's own module, looked up once for both folder forms; null, after
// the user has been told, when it cannot be found: the file-name calls then
// name the host executable.
void* find_own_module() {
  void* module = nullptr;
  // The module holding this very function is the plug-in's own DLL; its
  // reference count stays as it is, so nothing has to be released.
  if (!injector::os::api().module_from_address(reinterpret_cast<const void*>(&find_own_module),
                                               false, &module)) {
    char message[512];
    std::snprintf(message, sizeof message, "%s", "FILESYSTEM\nFailed to retrieve plugin dir path");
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
  constexpr auto size = static_cast<std::uint32_t>(std::size(module_path_wide));
  const std::uint32_t length =
      injector::os::api().module_file_name_wide(own_module(), module_path_wide, size);
  // A path cut short ends inside one of its folders: the last backslash left
  // in it would be that folder's parent's.
  if (length == 0 || length >= size) return nullptr;
  module_path_wide[length] = L'\0';
  if (wchar_t* last = std::wcsrchr(module_path_wide, L'\\')) last[1] = L'\0';
  if (std::wcslen(module_path_wide) >= kFolderBufferSize) return nullptr;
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
