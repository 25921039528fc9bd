#include "tools/reloader/reload_paths.hpp"

#include <cwchar>
#include <iterator>

#include "injector/os.hpp"

namespace reloader {

bool make_folders(Folders& folders) {
  void* const module = hostkit::this_module();
  if (module == nullptr ||
      hostkit::module_folder_wide(module, folders.own,
                                  static_cast<std::uint32_t>(std::size(folders.own))) == 0) {
    return false;
  }
  if (!join(folders.reload, folders.own, L"reload\\") ||
      !join(folders.copies, folders.reload, L".loaded\\")) {
    return false;
  }
  const injector::os::Api& os = injector::os::api();
  return os.create_folder(folders.reload) && os.create_folder(folders.copies);
}

bool join(wchar_t (&path)[kPathSize], const wchar_t* folder, const wchar_t* name) {
  const std::size_t folder_length = std::wcslen(folder);
  const std::size_t name_length = std::wcslen(name);
  // The +1 is the terminating null: a 250-character folder and a 9-character name need 260 places.
  if (folder_length + name_length + 1 > kPathSize) {
    path[0] = L'\0';
    return false;
  }
  // wmemmove, since path and folder may be the same buffer.
  std::wmemmove(path, folder, folder_length);
  std::wmemcpy(path + folder_length, name, name_length + 1);
  return true;
}

const wchar_t* file_name_of(const wchar_t* path) {
  const wchar_t* const last = std::wcsrchr(path, L'\\');
  return last != nullptr ? last + 1 : path;
}

bool names_a_dll(const wchar_t* name) {
  const std::size_t length = std::wcslen(name);
  // At least one character must come before ".dll", so ".dll" alone is rejected.
  if (length < 5) return false;
  const wchar_t* const ending = name + length - 4;
  // OR-ing 0x20 lowers ASCII capitals, so ".DLL" and ".Dll" pass too.
  return ending[0] == L'.' && (ending[1] | 0x20) == L'd' && (ending[2] | 0x20) == L'l' &&
         (ending[3] | 0x20) == L'l';
}

}  // namespace reloader
