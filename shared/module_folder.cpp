#include "shared/module_folder.hpp"

#include <cwchar>

#include "injector/os.hpp"

namespace hostkit {

std::size_t module_folder_wide(void* module, wchar_t* buffer, std::uint32_t size) {
  if (size == 0) return 0;
  const std::uint32_t length = injector::os::api().module_file_name_wide(module, buffer, size);
  if (length == 0 || length >= size) {
    buffer[0] = L'\0';
    return 0;
  }
  buffer[length] = L'\0';
  if (wchar_t* last = std::wcsrchr(buffer, L'\\')) last[1] = L'\0';
  return std::wcslen(buffer);
}

void* this_module() {
  void* module = nullptr;
  // The module holding this very function; its reference count stays as it
  // is, so nothing has to be released.
  if (!injector::os::api().module_from_address(reinterpret_cast<const void*>(&this_module), false,
                                               &module)) {
    return nullptr;
  }
  return module;
}

}  // namespace hostkit
