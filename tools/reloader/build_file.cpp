/*
 * Decides whether a build file can be taken and, if so, copies it. It opens the file for this
 * process alone, compares its size and write time with the stamp the watcher saw, reads its first
 * bytes into the file-scope `head` buffer, and lets `judge_dll` check them. The same open handle,
 * already positioned just past the head, is then passed to `Copies::make`, and the stamp is read
 * again afterwards. `OpenFile` closes the handle on every return path.
 */
#include "tools/reloader/build_file.hpp"

#include <cstddef>

#include "injector/os.hpp"

namespace reloader {
namespace {

constexpr std::uint32_t kSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr std::uint32_t kLockViolation = 33;     // ERROR_LOCK_VIOLATION

// Shared by every call: `read_head` fills it, and `judge_dll` and `Copies::make` read it in the
// same call, so it only ever holds the latest build's head.
std::uint8_t head[kHeadBytes];

// Reads the file's first `count` bytes; false when it holds fewer.
bool read_head(void* file, std::size_t count) {
  std::size_t got = 0;
  std::uint32_t read = 0;
  // Loops because a read may return fewer bytes than asked. It stops on failure or on a zero-byte
  // read (end of file), and leaves the file position at `got`, where `Copies::make` goes on
  // reading.
  while (got < count &&
         injector::os::api().read_file(file, head + got, static_cast<std::uint32_t>(count - got),
                                       &read) &&
         read != 0) {
    got += read;
  }
  return got == count;
}

// Closes the build's file when it goes.
class OpenFile {
 public:
  explicit OpenFile(void* file) : file_(file) {}
  ~OpenFile() { injector::os::api().close_file(file_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  void* get() const { return file_; }

 private:
  void* file_;
};

}  // namespace

BuildCopy copy_whole_build(const wchar_t* path, const FileStamp& expected, Copies& copies,
                           wchar_t (&copy)[kPathSize]) {
  const injector::os::Api& os = injector::os::api();
  BuildCopy result;
  std::uint32_t error = 0;
  void* const handle = os.open_file(path, true, &error);
  if (handle == nullptr) {
    // Errors 32 and 33 mean another handle still holds the file, most likely its writer's; any
    // other failure counts as the file being gone.
    result.look = error == kSharingViolation || error == kLockViolation ? BuildLook::still_open
                                                                        : BuildLook::gone;
    return result;
  }
  const OpenFile file(handle);
  // When the facts cannot be read, `look` keeps its default, `gone`.
  if (!os.file_facts(file.get(), &result.stamp.size, &result.stamp.written)) return result;
  if (!(result.stamp == expected)) {
    result.look = BuildLook::changed;
    return result;
  }
  // A file smaller than `kHeadBytes` is read whole.
  const std::size_t head_size =
      result.stamp.size < kHeadBytes ? static_cast<std::size_t>(result.stamp.size) : kHeadBytes;
  // Fewer bytes than the stamp's size means the file shrank after its facts were read.
  if (!read_head(file.get(), head_size)) {
    result.look = BuildLook::changed;
    return result;
  }
  result.judgement = judge_dll(head, head_size, result.stamp.size);
  if (result.judgement.verdict != DllVerdict::whole) {
    result.look = BuildLook::refused;
    return result;
  }
  if (!copies.make(file.get(), head, head_size, result.stamp.size, file_name_of(path), copy)) {
    result.look = BuildLook::copy_failed;
    return result;
  }
  // A writer that Windows' sharing does not stop may have written meanwhile.
  FileStamp after;
  if (!os.file_facts(file.get(), &after.size, &after.written) || !(after == result.stamp)) {
    copies.discard(copy);
    result.look = BuildLook::changed;
    return result;
  }
  result.look = BuildLook::copied;
  return result;
}

}  // namespace reloader
