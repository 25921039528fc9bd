// libFuzzer target: arbitrary bytes through what the development loader
// reads from files a modder or a linker wrote: a DLL's headers (judge_dll),
// reloader.ini (read_settings) and a key chord (parse_chord). The first
// byte picks which; the rest is the input. Each judgement is checked against
// what the input must give, so a wrong answer fails as a crash would.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "tools/reloader/dll_judgement.hpp"
#include "tools/reloader/reload_settings.hpp"

namespace {

using namespace reloader;

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "reloader_fuzz: broken: %s\n", what);
  std::abort();
}

// The head in a buffer of exactly its size, so that a read past it is seen;
// the file's size from the input's first 4 bytes (the rest of the file is
// what the head does not show).
void fuzz_judgement(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return;
  std::uint32_t extra = 0;
  std::memcpy(&extra, data, sizeof extra);
  data += 4;
  size -= 4;
  // A file longer than the head shows only its head.
  const std::size_t head_size = size < kHeadBytes ? size : kHeadBytes;
  const std::uint64_t file_size = size < kHeadBytes ? size : size + std::uint64_t{extra};
  const auto head = std::make_unique<std::uint8_t[]>(head_size);
  if (head_size != 0) std::memcpy(head.get(), data, head_size);
  const DllJudgement judged = judge_dll(head.get(), head_size, file_size);
  switch (judged.verdict) {
    case DllVerdict::whole:
      check(judged.needed_size <= file_size, "a whole DLL needs more than the file holds");
      check(head_size >= 2 && head[0] == 'M' && head[1] == 'Z', "a whole DLL without MZ");
      break;
    case DllVerdict::cut_short:
      check(judged.needed_size > file_size, "cut short, yet the file holds what it needs");
      break;
    default:
      check(judged.needed_size == 0, "a size for a file that is no DLL");
      break;
  }
  check(verdict_text(judged.verdict)[0] != '\0', "a verdict without words");
  // The same head of a file as long as its headers say is whole (with the
  // whole head read, which a longer file would give).
  if (judged.verdict == DllVerdict::cut_short && head_size == kHeadBytes) {
    const DllJudgement longer = judge_dll(head.get(), head_size, judged.needed_size);
    check(longer.verdict == DllVerdict::whole && longer.needed_size == judged.needed_size,
          "as long as its headers say, and still not whole");
  }
}

void fuzz_settings(std::string_view text) {
  const SettingsRead read = read_settings(text);
  const Settings& settings = read.settings;
  check(settings.settle_ms >= kLeastSettleMs && settings.settle_ms <= kMostSettleMs,
        "a settle time out of its range");
  check(settings.reload_keys.count <= kMostChordKeys, "more keys than a chord holds");
  const std::size_t kept =
      read.problem_count < read.problems.size() ? read.problem_count : read.problems.size();
  for (std::size_t i = 0; i < kept; ++i) {
    check(read.problems[i].line >= 1, "a problem without its line");
    check(read.problems[i].why != nullptr && read.problems[i].why[0] != '\0',
          "a problem without its reason");
  }
}

void fuzz_chord(std::string_view text) {
  const std::optional<KeyChord> chord = parse_chord(text);
  if (!chord) return;
  check(chord->count <= kMostChordKeys, "more keys than a chord holds");
  // Written back, it reads as the same chord.
  const ChordName name = chord_name(*chord);
  check(std::memchr(name.text, '\0', sizeof name.text) != nullptr, "a name without its end");
  const std::optional<KeyChord> again = parse_chord(name.text);
  check(again && *again == *chord, "a chord's name reads as another chord");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t which = data[0] % 3;
  ++data;
  --size;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (which == 0) fuzz_judgement(data, size);
  if (which == 1) fuzz_settings(text);
  if (which == 2) fuzz_chord(text);
  return 0;
}
