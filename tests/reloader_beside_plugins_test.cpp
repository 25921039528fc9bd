// The development loader in a game that has aimcam and viewfix loaded as
// players load them (with the outside module viewfix repairs): a third
// plug-in, the reload probe, is swapped again and again at their own call
// sites (the frame tick's and the frame event's), over their chains. Their
// hooks and what they do stay as they were, whichever build runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "standins/host/host_standins.hpp"
#include "tests/support/aimcam_session.hpp"
#include "tests/support/event_sites.hpp"
#include "tests/support/frame_player.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/reload_folder.hpp"

namespace {

using standin::host;
using testkit::calls_into;
using testkit::FramePlayer;

constexpr std::uintptr_t kBuildA = 0x100;
constexpr std::uintptr_t kBuildB = 0x200;
constexpr int kSwaps = 20;

// One frame as the game plays it: the frame event's call, the frame tick's,
// each of the game's routines there once; the frame tick's value.
std::uintptr_t play_frame() {
  const testkit::SiteRun event = testkit::run_event_site(game::site::kFrameEvent);
  EXPECT_EQ(event.callee_runs, 1);
  EXPECT_EQ(event.value, event.expected);
  const int ticks = host().frame_tick_callee_calls;
  const std::uintptr_t value = standin::run_frame_tick();
  EXPECT_EQ(host().frame_tick_callee_calls, ticks + 1);
  return value;
}

TEST(ReloaderBesidePlugins, AimcamAndViewfixWorkAsEverWhileAThirdPluginIsSwapped) {
  standin::reset();
  standin::hold_keys({});
  const testkit::ReloadFolder folder(L"reloader beside plug-ins");
  // The players' install: aimcam with its settings, viewfix, and the
  // outside module that viewfix repairs.
  std::filesystem::copy_file(testkit::beside_tests("aimcam.dll"), folder.game() / L"aimcam.dll");
  std::filesystem::copy_file(testkit::beside_tests("viewfix.dll"), folder.game() / L"viewfix.dll");
  testkit::write_file(folder.game() / L"aimingSets.dat",
                      testkit::aim_settings_text(0, {0.5f, 1, 2}));
  HMODULE kestrelview = LoadLibraryA(testkit::beside_tests("Kestrelview.sp").c_str());
  HMODULE aimcam = testkit::load_library(folder.game() / L"aimcam.dll");
  HMODULE viewfix = testkit::load_library(folder.game() / L"viewfix.dll");
  ASSERT_TRUE(kestrelview && aimcam && viewfix);
  standin::run_init_event();
  const auto* module_code = reinterpret_cast<const std::uint8_t*>(kestrelview);
  ASSERT_EQ(module_code[0x47EC], 0xE9) << "viewfix repaired Kestrelview.sp";
  testkit::export_of<void (*)()>(kestrelview, "kestrelview_silence_guard")();
  host().player.set_weapon(0, 22);

  folder.write_build("reload_probe_a.dll", L"reload_probe.dll");
  HMODULE reloader = folder.load_reloader();
  ASSERT_NE(reloader, nullptr);
  for (int swap = 0; swap <= kSwaps; ++swap) {
    const std::uintptr_t build = swap % 2 == 0 ? kBuildA : kBuildB;
    if (swap > 0) {
      folder.write_build(build == kBuildA ? "reload_probe_a.dll" : "reload_probe_b.dll",
                         L"reload_probe.dll");
    }
    // Frames until the build reaches the game; the game's routines run
    // once in each, whatever runs meanwhile.
    const std::uint64_t until = testkit::now_microseconds() + 20'000'000;
    while (play_frame() != FramePlayer::with_build(build) && testkit::now_microseconds() < until) {
      Sleep(1);
    }
    ASSERT_EQ(standin::run_frame_tick(), FramePlayer::with_build(build)) << "swap " << swap;
    EXPECT_FALSE(calls_into(game::site::kFrameTick, aimcam)) << "the probe hooked over aimcam";
    EXPECT_FALSE(calls_into(game::site::kFrameEvent, viewfix)) << "and over viewfix";

    // aimcam: its aim call is its own, and it sees X and Z through the
    // probe's chain.
    EXPECT_TRUE(calls_into(game::site::kAimCall, aimcam)) << "swap " << swap;
    const bool mirror = swap % 2 == 0;
    const testkit::Offset expected =
        mirror ? testkit::Offset{-1.5f, 1, 2} : testkit::Offset{0.5f, 1, 2};
    standin::hold_keys({mirror ? testkit::kKeyX : testkit::kKeyZ});
    EXPECT_EQ(testkit::frame_then_aim(), expected) << "swap " << swap;
    standin::hold_keys({});
    // viewfix: the outside module stays repaired, and the heading is
    // limited at the frame event, under the probe's handler.
    EXPECT_EQ(module_code[0x47EC], 0xE9);
    host().player.heading_radians = 2.0f;  // about 115 degrees; the camera at 0
    host().set_heading_calls.clear();
    play_frame();
    EXPECT_EQ(host().set_heading_calls.size(), 1u) << "swap " << swap;
  }
  FreeLibrary(reloader);
  EXPECT_TRUE(testkit::still_mapped(aimcam));
  EXPECT_TRUE(testkit::still_mapped(viewfix));
  EXPECT_EQ(folder.count_lines({"reload_probe.dll swapped for its new build"}), kSwaps);
}

}  // namespace
