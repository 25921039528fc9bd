// A loader that unloads a plug-in while the game runs frames on a thread of
// its own. The game's routine at the frame site takes 0.2 to 2 ms, as a
// frame's work does, so most unloads come while the game thread is inside
// it: called from the plug-in's hook chain, about to return into the
// plug-in. The unload must wait for it. A crash ends the process and fails
// the test; a frame whose routine did not run exactly once, or whose value
// did not reach the game, is counted.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>

#include "standins/host/host_standins.hpp"
#include "tests/support/game_thread.hpp"
#include "tests/support/plugin_paths.hpp"

namespace {

constexpr int kCycles = 1000;

double now_microseconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(counter.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
}

void spin_microseconds(double microseconds) {
  const double until = now_microseconds() + microseconds;
  while (now_microseconds() < until) {
  }
}

// The game's routine at the site: a frame's work, 0.2 to 2 ms of it.
std::atomic<bool> in_frame_work{false};
std::minstd_rand frame_work_random(7);
void frame_work() {
  in_frame_work = true;
  spin_microseconds(200.0 + static_cast<double>(frame_work_random() % 1800));
  in_frame_work = false;
}

struct UnloadCase {
  const char* name;
  const char* dll;
  std::uintptr_t site;
  bool pause_after_load;  // the loader waits 0 to 100 us after each load
};
void PrintTo(const UnloadCase& c, std::ostream* out) { *out << c.name; }

class UnloadWhileRunning : public testing::TestWithParam<UnloadCase> {};

TEST_P(UnloadWhileRunning, TheGameRunsOnAndGetsItsCodeBack) {
  standin::reset();
  standin::host().on_callee = frame_work;
  const std::string dll = testkit::beside_tests(GetParam().dll);
  const std::uintptr_t site = GetParam().site;
  const auto original = standin::site_bytes(site);
  std::minstd_rand loader_random(11);
  int bound = 0;
  int inside_at_unload = 0;
  {
    testkit::GameThread game(site);
    while (game.frames() == 0) SwitchToThread();
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      HMODULE plugin = LoadLibraryA(dll.c_str());
      ASSERT_NE(plugin, nullptr);
      if (testkit::calls_into(site, plugin)) {
        ++bound;
      }
      if (GetParam().pause_after_load) {
        spin_microseconds(static_cast<double>(loader_random() % 101));
      }
      if (in_frame_work) ++inside_at_unload;
      FreeLibrary(plugin);
    }
    EXPECT_EQ(game.wrong_frames(), 0) << "of " << game.frames() << " frames";
  }
  standin::host().on_callee = nullptr;
  EXPECT_EQ(bound, kCycles) << "every load bound the plug-in";
  EXPECT_GT(inside_at_unload, kCycles / 2)
      << "most unloads came while the game thread was inside a frame's work";
  EXPECT_EQ(standin::site_bytes(site), original);
  const auto& notes = standin::host().debug_notes;
  EXPECT_TRUE(std::none_of(notes.begin(), notes.end(), [](const std::string& note) {
    return note.find("stays loaded") != std::string::npos;
  })) << "no unload had to keep the plug-in loaded";
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, UnloadWhileRunning,
    testing::Values(UnloadCase{"aimcam", "aimcam.dll", game::site::kFrameTick, false},
                    UnloadCase{"aimcam_loader_pauses", "aimcam.dll", game::site::kFrameTick, true},
                    UnloadCase{"viewfix", "viewfix.dll", game::site::kFrameEvent, false},
                    UnloadCase{"viewfix_loader_pauses", "viewfix.dll", game::site::kFrameEvent,
                               true}),
    [](const testing::TestParamInfo<UnloadCase>& info) { return std::string(info.param.name); });

}  // namespace
