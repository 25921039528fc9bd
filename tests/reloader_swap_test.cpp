// The development loader swapping builds of a plug-in while the game plays
// frames: two builds of the reload probe (one source, each adding its own
// value at the frame tick site's hook chain) written over each other in
// reload\, builds written slowly, and broken builds. The game's thread does
// a frame's work inside the game's routine, called from the running
// build's chain, so that unloads come while it is inside.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "standins/host/host_standins.hpp"
#include "tests/support/frame_player.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/reload_folder.hpp"

namespace {

using testkit::FramePlayer;
using testkit::ReloadFolder;

constexpr std::uintptr_t kBuildA = 0x100;  // reload_probe_a.dll
constexpr std::uintptr_t kBuildB = 0x200;  // reload_probe_b.dll
const std::wstring kProbe = L"reload_probe.dll";
constexpr char kSwapped[] = "reload_probe.dll swapped for its new build";

// The reloader loaded in `folder` with build A in reload\ (A's value
// reaching the game).
HMODULE start_with_build_a(const ReloadFolder& folder, const FramePlayer& game) {
  return testkit::load_reloader_with(folder, "reload_probe_a.dll", kProbe, kBuildA, game);
}

TEST(ReloaderSwap, TwoHundredBuildsEachSeenByTheGameWithNoFrameLost) {
  constexpr int kSwaps = 200;
  standin::reset();
  const ReloadFolder folder(L"reloader swaps");
  FramePlayer game({kBuildA, kBuildB});
  HMODULE reloader = start_with_build_a(folder, game);
  ASSERT_NE(reloader, nullptr) << "the first build loaded";

  std::vector<double> latencies_ms;
  std::size_t most_copies = 0;
  for (int swap = 0; swap < kSwaps; ++swap) {
    const bool b = swap % 2 == 0;
    const std::uint64_t written =
        folder.write_build(b ? "reload_probe_b.dll" : "reload_probe_a.dll", kProbe);
    const std::uint64_t seen = game.wait_for_value(FramePlayer::with_build(b ? kBuildB : kBuildA));
    ASSERT_NE(seen, 0u) << "swap " << swap << ": the new build never reached the game";
    latencies_ms.push_back(static_cast<double>(seen - written) / 1000);
    most_copies = std::max(most_copies, folder.copies_now().size());
  }
  const std::int64_t frames = game.frames();
  game.wait_frames(10);
  FreeLibrary(reloader);

  EXPECT_EQ(game.wrong_frames(), 0) << "of " << frames << " frames";
  EXPECT_EQ(folder.count_lines({kSwapped}), kSwaps);
  EXPECT_LE(most_copies, 2u) << "at most the live copy and the one loaded next";
  EXPECT_EQ(folder.copies_now().size(), 1u) << "the live copy only";
  std::sort(latencies_ms.begin(), latencies_ms.end());
  std::printf("file written to first frame of the new build: median %.0f ms, worst %.0f ms\n",
              latencies_ms[latencies_ms.size() / 2], latencies_ms.back());
}

// ---- builds written slowly -----------------------------------------------------

// How a writer writes build B, with 64 KiB of data after its sections (as
// an unstripped DLL has its symbols there), into reload\.
enum class Writer {
  // Holds the file open across a pause longer than the settle time, with
  // its sections written whole: only its open handle tells it is not done.
  held_open,
  // Closes the file after half of its sections, pauses longer than the
  // settle time and appends the rest: only the headers tell it is short.
  closed_between_halves,
  // Appends a few KiB at a time, closing the file between them, quicker
  // than the settle time, its sections whole from the first: only its
  // size, still changing, tells it is not done (a writer Windows' sharing
  // does not see, a Linux program under Wine).
  trickle,
};

struct SlowCase {
  const char* name;
  Writer writer;
};
void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

constexpr int kSlowSettleMs = 300;

HANDLE open_for_writing(const std::filesystem::path& path, DWORD disposition) {
  // Shared as a C runtime's fopen shares it.
  return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void append(HANDLE file, const std::string& bytes, std::size_t from, std::size_t to) {
  DWORD written = 0;
  WriteFile(file, bytes.data() + from, static_cast<DWORD>(to - from), &written, nullptr);
}

void append_file(const std::filesystem::path& path, const std::string& bytes, std::size_t from,
                 std::size_t to, DWORD disposition) {
  HANDLE file = open_for_writing(path, disposition);
  append(file, bytes, from, to);
  CloseHandle(file);
}

class SlowlyWritten : public testing::TestWithParam<SlowCase> {};

TEST_P(SlowlyWritten, IsLoadedOnceWholeAndNeverBefore) {
  standin::reset();
  const ReloadFolder folder(L"reloader slow writer",
                            "SettleTime = " + std::to_string(kSlowSettleMs) + "\n");
  FramePlayer game({kBuildA, kBuildB});
  HMODULE reloader = start_with_build_a(folder, game);
  ASSERT_NE(reloader, nullptr) << "the first build loaded";

  const std::string dll = testkit::built_bytes("reload_probe_b.dll");
  const std::string build = dll + std::string(64 * 1024, '\0');
  const std::filesystem::path path = folder.reload() / kProbe;
  switch (GetParam().writer) {
    case Writer::held_open: {
      HANDLE file = open_for_writing(path, CREATE_ALWAYS);
      append(file, build, 0, dll.size() + 1000);
      Sleep(2 * kSlowSettleMs);
      append(file, build, dll.size() + 1000, build.size());
      CloseHandle(file);
      break;
    }
    case Writer::closed_between_halves:
      append_file(path, build, 0, dll.size() / 2, CREATE_ALWAYS);
      Sleep(2 * kSlowSettleMs);
      append_file(path, build, dll.size() / 2, build.size(), OPEN_EXISTING);
      break;
    case Writer::trickle: {
      constexpr std::size_t kPiece = 4096;
      append_file(path, build, 0, dll.size(), CREATE_ALWAYS);
      for (std::size_t at = dll.size(); at < build.size(); at += kPiece) {
        Sleep(kSlowSettleMs / 15);
        append_file(path, build, at, std::min(at + kPiece, build.size()), OPEN_EXISTING);
      }
      break;
    }
  }
  const std::uint64_t written = testkit::now_microseconds();
  EXPECT_NE(game.wait_for_value(FramePlayer::with_build(kBuildB)), 0u) << "build B loaded";
  // Longer than the reloader could take to load a half-written build too.
  Sleep(3 * kSlowSettleMs);
  FreeLibrary(reloader);

  EXPECT_EQ(folder.count_lines({kSwapped}), 1) << "one swap, of the whole build";
  char whole_size[32];
  std::snprintf(whole_size, sizeof whole_size, "(%zu bytes", build.size());
  EXPECT_EQ(folder.count_lines({kSwapped, whole_size}), 1)
      << "the build loaded has every byte written";
  EXPECT_EQ(folder.count_lines({"did not load"}), 0) << "Windows never saw a half-written file";
  EXPECT_EQ(game.wrong_frames(), 0);
  (void)written;
}

INSTANTIATE_TEST_SUITE_P(
    Writers, SlowlyWritten,
    testing::Values(SlowCase{"held_open", Writer::held_open},
                    SlowCase{"closed_between_halves", Writer::closed_between_halves},
                    SlowCase{"trickle", Writer::trickle}),
    [](const testing::TestParamInfo<SlowCase>& info) { return std::string(info.param.name); });

// ---- broken builds ---------------------------------------------------------------

struct BrokenCase {
  const char* name;
  std::string (*bytes)();  // what is written over the probe's file
  const char* reason;      // what the reloader's log says of it
  bool windows_tried_it;   // Windows was asked to load it (so A loads again)
};
void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

class BrokenBuild : public testing::TestWithParam<BrokenCase> {};

// A broken build is refused with its reason in the log; the last good build
// runs (or runs again) and the game keeps it; the next good build swaps in.
TEST_P(BrokenBuild, IsRefusedWithItsReasonAndTheLastGoodBuildWorks) {
  const BrokenCase& c = GetParam();
  standin::reset();
  const ReloadFolder folder(L"reloader broken build");
  FramePlayer game({kBuildA, kBuildB, 0x300});
  HMODULE reloader = start_with_build_a(folder, game);
  ASSERT_NE(reloader, nullptr) << "the first build loaded";

  testkit::write_file(folder.reload() / kProbe, c.bytes());
  ASSERT_TRUE(folder.wait_for_lines({"reload_probe.dll", c.reason})) << c.reason;
  if (c.windows_tried_it) {
    EXPECT_TRUE(folder.wait_for_lines({"reload_probe.dll: the last good build", "loaded again"}));
  }
  EXPECT_NE(game.wait_for_value(FramePlayer::with_build(kBuildA)), 0u)
      << "the last good build works";
  game.wait_frames(20);
  EXPECT_EQ(game.value(), FramePlayer::with_build(kBuildA));

  folder.write_build("reload_probe_b.dll", kProbe);
  EXPECT_NE(game.wait_for_value(FramePlayer::with_build(kBuildB)), 0u)
      << "the next good build swaps in";
  FreeLibrary(reloader);
  EXPECT_EQ(game.wrong_frames(), 0);
  // The live copy stays; a copy of the broken build only while the system
  // keeps it (Wine keeps the image of a DLL whose imports it could not
  // find): one the reloader could have deleted is not left.
  int live = 0;
  for (const std::wstring& copy : folder.copies_now()) {
    const std::filesystem::path path = folder.copies() / copy;
    if (GetModuleHandleW(path.c_str()) != nullptr) {
      ++live;
    } else {
      EXPECT_FALSE(DeleteFileW(path.c_str())) << testkit::utf8(copy) << " was left behind";
    }
  }
  EXPECT_EQ(live, 1);
}

std::string truncated() {
  const std::string dll = testkit::built_bytes("reload_probe_b.dll");
  return dll.substr(0, dll.size() * 3 / 5);
}

INSTANTIATE_TEST_SUITE_P(
    Builds, BrokenBuild,
    testing::Values(
        BrokenCase{"truncated", truncated, "ends before the end its headers give", false},
        BrokenCase{"text", [] { return std::string("not a DLL at all\r\n"); }, "is not a program",
                   false},
        BrokenCase{"an_exe", [] { return testkit::built_bytes("aimsets.exe"); },
                   "is a program (an EXE), not a DLL", false},
        BrokenCase{"needs_a_missing_dll",
                   [] { return testkit::built_bytes("reload_probe_needs_missing.dll"); },
                   "did not load: Windows says: Module not found. (error 126)", true},
        BrokenCase{"start_up_crashes",
                   [] { return testkit::built_bytes("reload_probe_crashes.dll"); },
                   "did not load: Windows says:", true}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return std::string(info.param.name); });

}  // namespace
