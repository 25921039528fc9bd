// The development loader, reloader.dll: a plug-in a modder puts where the
// game's plug-in loader loads plug-ins, with a folder reload\ beside it
// that holds the plug-in DLLs they work on. It loads each of those from a
// copy, and whenever a build is written anew loads it in place of the
// running one, while the game runs (watcher.hpp). Its settings are in
// reloader.ini beside it (reload_settings.hpp); what it does is told in its
// log, reloader.log beside it.
//
// Its start-up, under the loader lock, only reads its settings, makes its
// folders and starts its watcher thread; every load and unload of a
// plug-in happens on that thread, once the lock is let go.
#include <cstdint>
#include <iterator>

#include "injector/os.hpp"
#include "shared/single_copy.hpp"
#include "tools/reloader/reload_notes.hpp"
#include "tools/reloader/reload_paths.hpp"
#include "tools/reloader/reload_settings.hpp"
#include "tools/reloader/watcher.hpp"

namespace reloader {
namespace {

constexpr wchar_t kSettingsFile[] = L"reloader.ini";
// A settings file is a few lines; anything past this is not read.
constexpr std::uint32_t kMostSettingsBytes = 16 * 1024;

// reloader.ini beside reloader.dll, if there is one: whether it was there.
bool read_settings_file(const wchar_t* own_folder, SettingsRead& read) {
  const injector::os::Api& os = injector::os::api();
  wchar_t path[kPathSize];
  std::uint32_t error = 0;
  void* const file =
      join(path, own_folder, kSettingsFile) ? os.open_file(path, false, &error) : nullptr;
  if (file == nullptr) return false;
  static char text[kMostSettingsBytes];
  std::uint32_t size = 0;
  std::uint32_t count = 0;
  while (size < sizeof text && os.read_file(file, text + size, sizeof text - size, &count) &&
         count != 0) {
    size += count;
  }
  os.close_file(file);
  read = read_settings({text, size});
  return true;
}

void tell_settings(bool found, const SettingsRead& read) {
  if (!found) {
    (Note() << L"no " << kSettingsFile << L" beside reloader.dll: its settings are the defaults")
        .leave();
    return;
  }
  const std::size_t kept =
      read.problem_count < read.problems.size() ? read.problem_count : read.problems.size();
  for (std::size_t i = 0; i < kept; ++i) {
    Note note;
    note << kSettingsFile << L" line ";
    note.number(static_cast<std::uint64_t>(read.problems[i].line)) << L": " << read.problems[i].why;
    note.leave();
  }
  if (read.problem_count > kept) {
    Note note;
    note << kSettingsFile << L": ";
    note.number(read.problem_count - kept) << L" more lines not used";
    note.leave();
  }
}

class Reloader {
 public:
  Reloader() {
    // A second reloader in the game would take the same builds.
    if (!hostkit::claim_single_copy(L"reloader")) return;
    Folders folders;
    if (!make_folders(folders)) {
      (Note() << L"reload\\ and reload\\.loaded\\ cannot be made beside reloader.dll: it loads "
                 L"nothing")
          .leave();
      return;
    }
    SettingsRead read;
    const bool found = read_settings_file(folders.own, read);
    tell_settings(found, read);
    if (!start_watcher(folders, read.settings)) {
      (Note() << L"its watcher thread cannot be started: it loads nothing").leave();
    }
  }
};

// Constructed when the DLL loads, under the loader lock: the start-up.
Reloader reloader;

}  // namespace
}  // namespace reloader
