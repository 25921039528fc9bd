#include "shared/log_file.hpp"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iterator>

#include "injector/os.hpp"
#include "shared/wide_text.hpp"

namespace hostkit {
namespace {

// A path Windows opens without its long form: at most 259 characters.
constexpr std::size_t kPathSize = 260;

using PathText = WideText<kPathSize>;

// "<folder><name>[-<slot>][.previous].log"
PathText log_path(const wchar_t* folder, const char* name, int slot, bool previous) {
  PathText path;
  path << folder << name;
  if (slot > 1) {
    const wchar_t digit[] = {L'-', static_cast<wchar_t>(L'0' + slot), L'\0'};
    path << digit;
  }
  path << (previous ? L".previous.log" : L".log");
  return path;
}

// The log in `folder`: the first slot whose log is not held by another game
// (this one's previous log kept), or null when the folder cannot be written
// or every slot is held.
void* make_in(const wchar_t* folder, const char* name) {
  const injector::os::Api& os = injector::os::api();
  for (int slot = 1; slot <= kLogSlots; ++slot) {
    const PathText current = log_path(folder, name, slot, false);
    const PathText previous = log_path(folder, name, slot, true);
    if (!current.fits() || !previous.fits()) return nullptr;
    // Fails, leaving all as it is, when there is no log yet and when
    // another game holds this one open.
    os.replace_file(current.c_str(), previous.c_str());
    bool exists = false;
    if (void* file = os.create_log_file(current.c_str(), &exists)) return file;
    if (!exists) return nullptr;  // the folder cannot be written
  }
  return nullptr;
}

// %LOCALAPPDATA%\hostkit\, made if need be; false when there is none.
bool user_log_folder(wchar_t (&folder)[kPathSize]) {
  const injector::os::Api& os = injector::os::api();
  wchar_t base[kPathSize] = {};
  if (!os.get_environment(L"LOCALAPPDATA", base, kPathSize)) return false;
  PathText path;
  path << base << L"\\" << kUserLogFolder;
  if (!path.fits() || !os.create_folder(path.c_str())) return false;
  path << L"\\";
  if (!path.fits()) return false;
  std::wcsncpy(folder, path.c_str(), std::size(folder));
  return true;
}

}  // namespace

void* make_session_log(const char* name, const wchar_t* plugin_folder) {
  if (plugin_folder != nullptr) {
    if (void* file = make_in(plugin_folder, name)) return file;
  }
  wchar_t user_folder[kPathSize] = {};
  if (user_log_folder(user_folder)) return make_in(user_folder, name);
  return nullptr;
}

}  // namespace hostkit
