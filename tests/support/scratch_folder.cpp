#include "tests/support/scratch_folder.hpp"

#include <fstream>

#include "tests/support/plugin_paths.hpp"

namespace testkit {
namespace {

// Removes a folder and all it holds, through the long-path form of its name,
// so that paths longer than 260 characters that a test made go too.
void remove_tree(const std::wstring& long_path) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((long_path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      // The . and .. entries refer to this folder and its parent, so recursing into them would
      // walk out of the tree.
      if (name == L"." || name == L"..") continue;
      const std::wstring inner = long_path + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(inner);
      } else {
        // Clears the read-only attribute first, because DeleteFileW refuses read-only files.
        SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(inner.c_str());
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // Runs after the contents are gone, since RemoveDirectoryW only removes an empty folder.
  RemoveDirectoryW(long_path.c_str());
}

// Removes the folders "<name> <process id>" in `parent` whose process has
// ended.
void remove_left_behind(const std::filesystem::path& parent, std::wstring_view name) {
  WIN32_FIND_DATAW entry;
  const std::wstring prefix = std::wstring(name) + L" ";
  HANDLE search = FindFirstFileW((parent / (prefix + L"*")).c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring folder = entry.cFileName;
    const std::wstring id = folder.substr(prefix.size());
    // Skips matches whose suffix is not all digits, such as "name 12a", which the wildcard would
    // otherwise pass on.
    if (id.empty() || id.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(id)));
    // A process that cannot be opened counts as ended; an open one counts as running only while a
    // zero-time wait still times out.
    const bool running = process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    if (process != nullptr) CloseHandle(process);
    // This process is still running, so its own folder is never swept here.
    if (!running) remove_tree(L"\\\\?\\" + (parent / folder).wstring());
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

}  // namespace

ScratchFolder::ScratchFolder(std::wstring_view name)
    : path_(std::filesystem::temp_directory_path() /
            (std::wstring(name) + L" " + std::to_wstring(GetCurrentProcessId()))) {
  // Sweeps the other processes' leftovers first, then anything already under this exact name from
  // an earlier process with the same id, so create_directories starts from an empty folder.
  remove_left_behind(path_.parent_path(), name);
  remove_tree(L"\\\\?\\" + path_.wstring());
  std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() { remove_tree(L"\\\\?\\" + path_.wstring()); }

std::filesystem::path ScratchFolder::make_folder(const std::filesystem::path& relative) const {
  const auto folder = path_ / relative;
  std::filesystem::create_directories(folder);
  return folder;
}

std::filesystem::path ScratchFolder::copy_built(const std::string& built_file,
                                                const std::filesystem::path& relative) const {
  const auto target = path_ / relative;
  std::filesystem::copy_file(testkit::beside_tests(built_file), target,
                             std::filesystem::copy_options::overwrite_existing);
  return target;
}

void ScratchFolder::write(const std::filesystem::path& relative, std::string_view bytes) const {
  write_file(path_ / relative, bytes);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary stream is truncated, written and closed within this statement; errors are not
  // reported.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

HMODULE load_library(const std::filesystem::path& dll) { return LoadLibraryW(dll.c_str()); }

}  // namespace testkit
