// A game's plug-in folder for the development loader, as a modder sets it
// up: a scratch folder with reloader.dll, its settings file and the folder
// reload\ beside it, into which a test writes builds as a modder's build
// does. The reloader's log, reloader.log, read back as it grows.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/scratch_folder.hpp"

namespace testkit {

// A steady clock, in microseconds.
std::uint64_t now_microseconds();

class ReloadFolder {
 public:
  // `settings`: the text of reloader.ini (none when empty). A short settle
  // time keeps the tests quick.
  explicit ReloadFolder(std::wstring_view name, std::string_view settings = "SettleTime = 50\n");

  const std::filesystem::path& game() const { return folder_.path(); }
  std::filesystem::path reload() const { return folder_ / L"reload"; }
  std::filesystem::path copies() const { return folder_ / L"reload" / L".loaded"; }

  // Loads reloader.dll from the folder, as the game's plug-in loader does.
  HMODULE load_reloader() const;

  // Writes the file `built` (built beside the tests) into reload\ as
  // `name`, whole, and closes it, as a build's copy step does: the time
  // just after it was closed.
  std::uint64_t write_build(const std::string& built, const std::wstring& name) const;

  // The text of each line of reloader.log so far, after its time.
  std::vector<std::string> log_lines() const;
  // How many lines hold every one of `parts`.
  int count_lines(std::initializer_list<std::string_view> parts) const;
  // Waits until `count` lines hold every one of `parts`, at most `seconds`.
  bool wait_for_lines(std::initializer_list<std::string_view> parts, int count = 1,
                      double seconds = 20) const;

  // The DLLs in reload\.loaded\ now.
  std::vector<std::wstring> copies_now() const;

 private:
  ScratchFolder folder_;
};

// The bytes of a file built beside the tests.
std::string built_bytes(const std::string& built);

}  // namespace testkit
