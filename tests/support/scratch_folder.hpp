// A folder of a test's own, as a player's install folder: made under the
// system's temporary folder when the object is made, removed with all it
// holds when the object goes. Its name ends in the process id, so tests that
// run at the same time never share one. Paths are wide, as Windows names
// files, so a folder may have a name the ANSI code page cannot write.
//
// A plug-in loaded from it keeps its log open until the process ends, so
// the folder cannot go with the object then: such a folder, left by a
// process that has ended since, goes when the next one of its name is made.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace testkit {

class ScratchFolder {
 public:
  // `name`, with " <process id>" appended, under the temporary folder.
  explicit ScratchFolder(std::wstring_view name);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& relative) const {
    return path_ / relative;
  }

  // Makes a folder (and those above it) inside this one; its path.
  std::filesystem::path make_folder(const std::filesystem::path& relative) const;
  // Copies a file built beside the test programs (a plug-in DLL, say) to
  // `relative`; its path.
  std::filesystem::path copy_built(const std::string& built_file,
                                   const std::filesystem::path& relative) const;
  // Writes `bytes` as the whole of the file at `relative`.
  void write(const std::filesystem::path& relative, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

// Writes `bytes` as the whole of the file at `path`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

// Loads a DLL by its wide path, as a plug-in loader does; null on failure.
HMODULE load_library(const std::filesystem::path& dll);

}  // namespace testkit
