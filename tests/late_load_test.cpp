// A loader that loads a plug-in while the game already runs frames: the game
// thread runs frames in a tight loop on its own while this thread loads the
// real plug-in DLL over and over. Each load must bind the plug-in without
// the game ever reaching a half-made hook; a crash ends the process and
// fails the test. The unloads happen between frames.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "standins/host/host_standins.hpp"
#include "tests/support/game_thread.hpp"
#include "tests/support/plugin_paths.hpp"

namespace {

constexpr int kLoads = 1000;
// Frames the game runs with each copy loaded before it is unloaded.
constexpr long kFramesPerLoad = 3;

// A plug-in and the one of its sites the game thread runs meanwhile. (Once
// viewfix's init handler runs it waits for the loader, so the init site is a
// case of its own: run together, it would hold the game thread away from
// the frame site while the frame site is being hooked.)
struct LatePlugin {
  const char* name;
  const char* dll;
  std::uintptr_t site;
};
void PrintTo(const LatePlugin& p, std::ostream* out) { *out << p.name; }

class LateLoad : public testing::TestWithParam<LatePlugin> {};

TEST_P(LateLoad, TheGameThreadNeverMeetsAHalfMadeHook) {
  standin::reset();
  const std::string dll = testkit::beside_tests(GetParam().dll);
  const std::uintptr_t site = GetParam().site;
  const auto original = standin::site_bytes(site);
  int bound = 0;
  {
    testkit::GameThread game(site);
    for (int load = 0; load < kLoads; ++load) {
      const auto frames_before = game.frames();
      HMODULE plugin = LoadLibraryA(dll.c_str());
      ASSERT_NE(plugin, nullptr);
      // The game runs a few frames through the plug-in, then pauses for the
      // unload.
      while (game.frames() < frames_before + kFramesPerLoad + 1) std::this_thread::yield();
      game.between_frames([&] {
        if (testkit::calls_into(site, plugin)) {
          ++bound;
        }
        FreeLibrary(plugin);
      });
    }
    EXPECT_EQ(game.wrong_frames(), 0) << "of " << game.frames() << " frames";
  }
  EXPECT_EQ(bound, kLoads) << "every load bound the plug-in";
  EXPECT_EQ(standin::site_bytes(site), original);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, LateLoad,
    testing::Values(LatePlugin{"aimcam_frame_tick", "aimcam.dll", game::site::kFrameTick},
                    LatePlugin{"viewfix_frame_event", "viewfix.dll", game::site::kFrameEvent},
                    LatePlugin{"viewfix_init_event", "viewfix.dll", game::site::kInitEvent}),
    [](const testing::TestParamInfo<LatePlugin>& info) { return std::string(info.param.name); });

}  // namespace
