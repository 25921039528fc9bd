// A plug-in's unload when a game thread cannot leave the plug-in at once:
// the wait is bounded, and a handler that needs the loader lock (which the
// unloading thread holds) gives up instead of waiting for it.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "standins/host/host_standins.hpp"
#include "tests/support/event_sites.hpp"
#include "tests/support/loader_lock.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using testkit::still_mapped;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The game's routine at a site, blocked until the test lets it go on: a
// frame that takes longer than any unload may wait.
std::atomic<bool> routine_entered{false};
std::atomic<bool> routine_may_return{false};
void blocked_routine() {
  routine_entered = true;
  while (!routine_may_return) Sleep(1);
}

// A plug-in pinned inside its unload stays loaded and keeps working: its
// places go back in, and a load of the same file (which gets the same
// module back, and runs no start-up) finds it hooked as before.
TEST(UnloadGuard, AThreadThatStaysInsideKeepsThePluginLoadedAndWorking) {
  standin::reset();
  const auto original = standin::site_bytes(game::site::kFrameTick);
  HMODULE probe = LoadLibraryA(testkit::beside_tests("hook_probe.dll").c_str());
  ASSERT_NE(probe, nullptr);
  const auto count = testkit::export_of<int (*)(int)>(probe, "probe_count");
  const auto hooked = standin::site_bytes(game::site::kFrameTick);
  standin::host().on_callee = blocked_routine;
  testkit::SiteRun stuck_frame{};
  std::thread game([&] { stuck_frame = testkit::run_event_site(game::site::kFrameTick); });
  while (!routine_entered) Sleep(1);

  const auto start = Clock::now();
  FreeLibrary(probe);
  const double waited = seconds_since(start);
  EXPECT_GE(waited, 1.9) << "the unload waited for the thread";
  EXPECT_LT(waited, 10.0) << "but not for ever";
  EXPECT_TRUE(still_mapped(probe)) << "the probe stays: the thread is to return into it";
  EXPECT_THAT(standin::host().debug_notes,
              testing::Contains(testing::HasSubstr("stays loaded until the game exits")));
  EXPECT_THAT(standin::host().debug_notes, testing::Contains(testing::HasSubstr("keeps working")));
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), hooked) << "its place is back in";

  routine_may_return = true;
  game.join();
  EXPECT_EQ(stuck_frame.callee_runs, 1);
  EXPECT_EQ(stuck_frame.value, stuck_frame.expected) << "the frame ended through the probe";
  standin::host().on_callee = nullptr;

  // Loaded again: the same module, hooked as before, its handlers running.
  HMODULE again = LoadLibraryA(testkit::beside_tests("hook_probe.dll").c_str());
  EXPECT_EQ(again, probe);
  const int ticks = count(2);
  const testkit::SiteRun next = testkit::run_event_site(game::site::kFrameTick);
  EXPECT_EQ(next.callee_runs, 1);
  EXPECT_EQ(next.value, next.expected);
  EXPECT_EQ(count(2), ticks + 1) << "the probe's frame tick handler ran";
  EXPECT_NE(standin::site_bytes(game::site::kFrameTick), original);
}

// viewfix's repair looks modules up, which takes the loader lock. A loader
// holds that lock while it unloads viewfix (and, here, from before the init
// step is reached): the repair must give up, so that the game thread leaves
// viewfix and the unload goes on, instead of both waiting for each other.
// The game thread then goes on with its game, or ends (its end waits for
// the loader lock too, with viewfix's old frames in its stack's memory).
class LoaderLockHeld : public testing::TestWithParam<bool> {};

TEST_P(LoaderLockHeld, AHandlerThatNeedsTheLoaderLockGivesWayToTheUnload) {
  const bool game_goes_on = GetParam();
  standin::reset();
  HMODULE viewfix = LoadLibraryA(testkit::beside_tests("viewfix.dll").c_str());
  ASSERT_NE(viewfix, nullptr);
  // The game thread starts before the lock is taken (a thread's start takes
  // the loader lock too), then reaches the init step.
  testkit::SiteRun init{};
  std::atomic<bool> go{false};
  std::atomic<bool> init_done{false};
  std::atomic<bool> game_over{false};
  std::thread game([&] {
    while (!go) Sleep(1);
    init = testkit::run_event_site(game::site::kInitEvent);
    init_done = true;
    while (game_goes_on && !game_over) Sleep(1);
  });
  Sleep(50);
  void* cookie = testkit::take_loader_lock();
  go = true;
  Sleep(200);
  EXPECT_FALSE(init_done.load()) << "the repair waits for the loader lock";

  const auto start = Clock::now();
  FreeLibrary(viewfix);
  const double waited = seconds_since(start);
  testkit::release_loader_lock(cookie);
  game_over = true;
  game.join();

  EXPECT_LT(waited, 1.0) << "the unload did not have to wait out its bound";
  EXPECT_FALSE(still_mapped(viewfix)) << "viewfix went";
  EXPECT_EQ(init.callee_runs, 1) << "the game's init routine ran";
  EXPECT_EQ(init.value, init.expected);
}

INSTANTIATE_TEST_SUITE_P(GameThread, LoaderLockHeld, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "goes_on" : "ends");
                         });

}  // namespace
