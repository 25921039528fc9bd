/*
 * Manages the per-load copies in one folder. `make` picks the next numbered name, creates that
 * file and writes the already-read head, then the rest of the source in 64 KiB chunks. `discard`
 * deletes a copy, or queues up to 16 paths whose deletion failed, and `retry_discarded` works
 * through that queue. `clean_up` walks the folder at start. `next_number_` only counts up, so no
 * name is handed out twice by one `Copies`.
 */
#include "tools/reloader/copies.hpp"

#include <cwchar>

#include "injector/os.hpp"
#include "shared/single_copy.hpp"
#include "shared/wide_text.hpp"

namespace reloader {
namespace {

// The part of a copy in flight between the build's file and the copy's.
std::uint8_t chunk[64 * 1024];

// "<stem>.<n>.dll" in `folder` for the build "<stem>.dll".
bool copy_path(wchar_t (&path)[kPathSize], const wchar_t* folder, const wchar_t* build_name,
               std::uint32_t number) {
  wchar_t stem[kNameSize];
  copy_name(stem, build_name);
  // Cuts at the last dot: "myplugin.dll" with number 3 becomes "myplugin.3.dll"; a name with no
  // dot is kept whole.
  if (wchar_t* dot = std::wcsrchr(stem, L'.')) *dot = L'\0';
  hostkit::WideText<kNameSize + 16> name;
  name << stem << L".";
  name.number(number);
  name << L".dll";
  // False when the name overflows its buffer or the joined path does not fit; `make` then gives
  // up.
  return name.fits() && join(path, folder, name.c_str());
}

bool write_all(void* copy, void* source, const std::uint8_t* head, std::size_t head_size,
               std::uint64_t size) {
  const injector::os::Api& os = injector::os::api();
  // The head goes first because it was already read out of `source`, whose position now lies past
  // it.
  if (!os.write_file(copy, head, static_cast<std::uint32_t>(head_size))) return false;
  std::uint64_t written = head_size;
  std::uint32_t read = 0;
  // `written` must come out exactly equal to `size`, so a source that ended early, failed to read,
  // or held more than `size` yields false.
  while (written < size && os.read_file(source, chunk, sizeof chunk, &read) && read != 0) {
    if (!os.write_file(copy, chunk, read)) return false;
    written += read;
  }
  return written == size;
}

struct CleanupWalk {
  const wchar_t* folder;
  Copies::Cleanup counts;
};

}  // namespace

bool Copies::make(void* source, const std::uint8_t* head, std::size_t head_size, std::uint64_t size,
                  const wchar_t* build_name, wchar_t (&path)[kPathSize]) {
  const injector::os::Api& os = injector::os::api();
  // A name taken (a copy not deleted yet) is passed over.
  constexpr int kNamesTried = 64;
  void* copy = nullptr;
  bool taken = true;
  // Moves to the next number only while creation failed because the name is taken; any other
  // failure ends the loop at once. With .1 and .2 left over, the third try takes .3.
  for (int tried = 0; copy == nullptr && taken && tried < kNamesTried; ++tried) {
    if (!copy_path(path, folder_, build_name, next_number_++)) return false;
    copy = os.create_log_file(path, &taken);
  }
  if (copy == nullptr) return false;
  const bool whole = write_all(copy, source, head, head_size, size);
  // Closed before any delete, so that the delete can succeed.
  os.close_file(copy);
  if (!whole) {
    discard(path);
    return false;
  }
  return true;
}

void Copies::discard(const wchar_t* path) {
  // A failed delete is remembered once: a path already queued is not added again.
  if (injector::os::api().delete_file(path)) return;
  for (std::size_t i = 0; i < waiting_; ++i) {
    if (std::wcscmp(waiting_paths_[i], path) == 0) return;
  }
  // More than the list holds go at the next start.
  if (waiting_ < kMostWaiting) copy_name(waiting_paths_[waiting_++], path);
}

void Copies::retry_discarded() {
  std::size_t kept = 0;
  // Compacts in place, keeping order: with [a, b, c] queued and only b deleted, the queue becomes
  // [a, c] and `waiting_` is 2.
  for (std::size_t i = 0; i < waiting_; ++i) {
    if (injector::os::api().delete_file(waiting_paths_[i])) continue;
    if (kept != i) copy_name(waiting_paths_[kept], waiting_paths_[i]);
    ++kept;
  }
  waiting_ = kept;
}

Copies::Cleanup Copies::clean_up() {
  CleanupWalk walk{folder_, {}};
  wchar_t pattern[kPathSize];
  // A folder path too long for the "*" pattern gives all-zero counts.
  if (!join(pattern, folder_, L"*")) return {};
  injector::os::api().list_folder(
      pattern,
      [](void* context, const injector::os::FolderEntry& entry) {
        auto& walk = *static_cast<CleanupWalk*>(context);
        wchar_t path[kPathSize];
        if (entry.folder || !names_a_dll(entry.name) || !join(path, walk.folder, entry.name)) {
          return;
        }
        const injector::os::Api& os = injector::os::api();
        // Counted as unloaded even when the kit keeps the module mapped after `free_library`.
        if (void* const module = os.loaded_module(path)) {
          os.free_library(module);
          // Kept loaded by the kit at that unload: it steps aside, if it
          // can, for the build loaded next.
          if (os.loaded_module(path) != nullptr) hostkit::release_kept_claim(module);
          ++walk.counts.unloaded;
        }
        // A copy that cannot be deleted is only counted in `later`; it is not added to the
        // `waiting_paths_` queue.
        if (os.delete_file(path)) {
          ++walk.counts.deleted;
        } else {
          ++walk.counts.later;
        }
      },
      &walk);
  return walk.counts;
}

}  // namespace reloader
