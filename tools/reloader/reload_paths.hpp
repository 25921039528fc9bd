// The reloader's two folders, beside reloader.dll: reload\, into which the
// modder's builds are written, and reload\.loaded\, from which each build is
// loaded as a copy under a name of its own (Windows locks a loaded DLL's
// file, and the next build must be able to go over the one in reload\). And
// the few path operations the reloader needs, on fixed buffers.
#pragma once

#include <cstddef>

#include "shared/module_folder.hpp"

namespace reloader {

inline constexpr std::size_t kPathSize = hostkit::kModulePathBufferSize;
// A DLL's file name, without its folder.
inline constexpr std::size_t kNameSize = 256;

struct Folders {
  wchar_t own[kPathSize];     // reloader.dll's, ending in a backslash
  wchar_t reload[kPathSize];  // reload\ beside it, ending in a backslash
  wchar_t copies[kPathSize];  // reload\.loaded\, ending in a backslash
};

// The folders beside reloader.dll, made where they are not there yet. False
// when reloader.dll's own folder cannot be told, or a path does not fit.
bool make_folders(Folders& folders);

// `folder` (ending in a backslash) followed by `name`, in `path`; false
// when it does not fit.
bool join(wchar_t (&path)[kPathSize], const wchar_t* folder, const wchar_t* name);

// The file name at the end of `path`.
const wchar_t* file_name_of(const wchar_t* path);

// Whether `name` ends in ".dll", in any case.
bool names_a_dll(const wchar_t* name);

// Copies `from` into `to`, cut short at its end.
template <std::size_t size>
void copy_name(wchar_t (&to)[size], const wchar_t* from) {
  std::size_t at = 0;
  while (from[at] != L'\0' && at + 1 < size) {
    to[at] = from[at];
    ++at;
  }
  to[at] = L'\0';
}

}  // namespace reloader
