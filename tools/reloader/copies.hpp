// The copies in reload\.loaded\. Each load of a build gets a copy of its
// own, "<name>.<n>.dll" (n counting up, past any name taken), written from
// the build's open file. A copy no longer loaded is deleted at once; one
// that cannot be deleted yet (still mapped: the kit kept it, or another
// game of the same folder has it) is tried again every second, and at the
// next start, when every copy left there goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/reloader/reload_paths.hpp"

namespace reloader {

class Copies {
 public:
  void set_folder(const wchar_t* folder) { copy_name(folder_, folder); }

  // Writes the rest of `source` (an open file, read from where it stands)
  // after `head` (its first `head_size` bytes, read already) into a new
  // copy of the build `build_name` ("myplugin.dll"); its path in `path`.
  // False, with nothing left behind, when it cannot be written whole,
  // `size` bytes.
  bool make(void* source, const std::uint8_t* head, std::size_t head_size, std::uint64_t size,
            const wchar_t* build_name, wchar_t (&path)[kPathSize]);

  // The copy at `path` is no longer used: deleted, now or later.
  void discard(const wchar_t* path);
  // Tries again to delete those that could not be deleted before.
  void retry_discarded();
  std::size_t waiting_to_go() const { return waiting_; }

  // At start: every copy left in the folder goes. A copy still loaded in
  // this game (an earlier load of the reloader loaded it and left it
  // there) is unloaded first, as that reloader would have; one the kit
  // keeps loaded is asked to step aside for the build loaded next. The
  // counts of copies unloaded, deleted, and left for later.
  struct Cleanup {
    int unloaded = 0;
    int deleted = 0;
    int later = 0;
  };
  Cleanup clean_up();

 private:
  static constexpr std::size_t kMostWaiting = 16;

  wchar_t folder_[kPathSize] = {};
  std::uint32_t next_number_ = 1;
  wchar_t waiting_paths_[kMostWaiting][kPathSize] = {};
  std::size_t waiting_ = 0;
};

}  // namespace reloader
