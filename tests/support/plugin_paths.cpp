/*
 * Finds files next to the running test executable and converts text between UTF-8 and UTF-16 using
 * the Windows conversion calls.
 */
#include "tests/support/plugin_paths.hpp"

#include <windows.h>

namespace testkit {

std::string binary_dir() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path);
  // With no backslash, find_last_of gives npos, npos + 1 wraps to 0, and the result is empty.
  return dir.substr(0, dir.find_last_of('\\') + 1);
}

std::string beside_tests(const std::string& file) { return binary_dir() + file; }

std::wstring utf16(std::string_view utf8) {
  // UTF-8 never needs more UTF-16 units than it has bytes, so a buffer of one unit per byte is big
  // enough.
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          static_cast<int>(wide.size()))));
  return wide;
}

std::string utf8(std::wstring_view utf16) {
  // Reserves four bytes per UTF-16 unit, at least as many as any UTF-8 encoding needs, and then
  // shrinks to the converted length.
  std::string narrow(utf16.size() * 4, '\0');
  narrow.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), narrow.data(),
                          static_cast<int>(narrow.size()), nullptr, nullptr)));
  return narrow;
}

}  // namespace testkit
