// A build in reload\ as the reloader takes it: only once its writer has
// closed it and it holds a whole 32-bit x86 DLL, and then as a copy of
// its own to load (copies.hpp).
//
// The writer is told by opening the file for the reloader alone, which
// Windows refuses while any other handle to it is open. A writer Windows
// does not know of (a program of the Linux system under Wine) is told by
// the file's size and time only: the watcher takes a build once they have
// stayed the same for the settle time, and the copy is made only while they
// still are what the watcher saw.
#pragma once

#include <cstdint>

#include "tools/reloader/copies.hpp"
#include "tools/reloader/dll_judgement.hpp"
#include "tools/reloader/reload_paths.hpp"

namespace reloader {

// A file's size and last write time (a FILETIME), which change whenever it
// is written.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t written = 0;
  bool operator==(const FileStamp&) const = default;
};

enum class BuildLook {
  copied,       // a whole DLL, copied: the copy is ready to load
  still_open,   // another program has it open, its writer most likely
  changed,      // it is not as it was seen: written to since
  gone,         // it cannot be opened (removed, renamed, not readable)
  refused,      // not a whole 32-bit x86 DLL (the judgement says why)
  copy_failed,  // no copy could be written into reload\.loaded\ .
};

struct BuildCopy {
  BuildLook look = BuildLook::gone;
  DllJudgement judgement;
  FileStamp stamp;  // as found when opened
};

// Takes the build at `path` if it is still as `expected` (seen by the
// watcher), closed by its writer, and a whole DLL: copies it, the copy's
// path in `copy`.
BuildCopy copy_whole_build(const wchar_t* path, const FileStamp& expected, Copies& copies,
                           wchar_t (&copy)[kPathSize]);

}  // namespace reloader
