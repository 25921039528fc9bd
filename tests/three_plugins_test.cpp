// Three plug-ins in one stand-in game, each with its own copy of the kit:
// aimcam, viewfix, and the plug-in template as a modder builds it, outside
// this tree against the installed kit (bin/outside/myplugin.dll). Their
// call sites overlap: viewfix and the template both take the frame event's
// call, aimcam and the template the frame tick's, so the template, loaded
// last, hooks over the other two.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

#include "standins/host/host_standins.hpp"
#include "tests/support/aimcam_session.hpp"
#include "tests/support/event_sites.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

using standin::host;
using testkit::calls_into;

constexpr std::uintptr_t kSites[] = {game::site::kAimCall, game::site::kFrameTick,
                                     game::site::kInitEvent, game::site::kFrameEvent};

// One frame as the game plays it, with the aim call in it: every game
// routine at a call site runs once.
void play_frame() {
  for (std::uintptr_t site : {game::site::kFrameEvent, game::site::kFrameTick}) {
    const testkit::SiteRun run = testkit::run_event_site(site);
    EXPECT_EQ(run.callee_runs, 1) << std::hex << site;
  }
}

class ThreePlugins : public testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::hold_keys({});
    for (std::size_t i = 0; i < std::size(kSites); ++i)
      original_[i] = standin::site_bytes(kSites[i]);
  }
  void TearDown() override { standin::hold_keys({}); }

  HMODULE load_viewfix() {
    HMODULE module = LoadLibraryA(testkit::beside_tests("viewfix.dll").c_str());
    EXPECT_NE(module, nullptr);
    return module;
  }
  HMODULE load_aimcam() {
    folder_.make_folder(L"aimcam");
    folder_.write(L"aimcam\\aimingSets.dat", testkit::aim_settings_text(0, {0.5f, 1, 2}));
    HMODULE module = testkit::load_library(folder_.copy_built("aimcam.dll", L"aimcam\\aimcam.dll"));
    EXPECT_NE(module, nullptr);
    return module;
  }
  static HMODULE load_template() {
    HMODULE module = LoadLibraryA(testkit::beside_tests("outside\\myplugin.dll").c_str());
    EXPECT_NE(module, nullptr) << "the template as built outside the tree";
    return module;
  }
  static bool noted(const std::string& text) {
    const auto& notes = host().debug_notes;
    return std::find(notes.begin(), notes.end(), text) != notes.end();
  }

  testkit::ScratchFolder folder_{L"three plug-ins"};
  std::array<std::array<std::uint8_t, 5>, std::size(kSites)> original_{};
};

TEST_F(ThreePlugins, EachWorksBesideTheOthers) {
  HMODULE kestrelview = LoadLibraryA(testkit::beside_tests("Kestrelview.sp").c_str());
  ASSERT_NE(kestrelview, nullptr);
  HMODULE viewfix = load_viewfix();
  HMODULE aimcam = load_aimcam();
  HMODULE myplugin = load_template();
  ASSERT_TRUE(viewfix && aimcam && myplugin);
  EXPECT_TRUE(calls_into(game::site::kFrameEvent, myplugin));
  EXPECT_TRUE(calls_into(game::site::kFrameTick, myplugin));
  EXPECT_TRUE(noted("myplugin: counting frames\n"));
  EXPECT_TRUE(noted("myplugin: keeping the frame tick's last good value\n"));

  // viewfix repairs the outside module at the init step.
  standin::run_init_event();
  const auto* module_code = reinterpret_cast<const std::uint8_t*>(kestrelview);
  EXPECT_EQ(module_code[0x47EC], 0xE9) << "Kestrelview.sp repaired";

  // aimcam's frame handler sees X, through the template's chain.
  host().player.set_weapon(0, 22);
  standin::hold_keys({testkit::kKeyX});
  EXPECT_EQ(testkit::frame_then_aim(), (testkit::Offset{-1.5f, 1, 2}));
  standin::hold_keys({});

  // viewfix limits the heading once the module silences the guarded code.
  using Silence = void (*)();
  testkit::export_of<Silence>(kestrelview, "kestrelview_silence_guard")();
  host().player.heading_radians = 2.0f;  // about 115 degrees; the camera at 0
  standin::run_frame_event();
  EXPECT_EQ(host().set_heading_calls.size(), 1u) << "viewfix turned the character";

  // The template counts frames at the frame event, beside viewfix, and keeps
  // the frame tick's last good value, around aimcam.
  for (int frame = 0; frame < 100; ++frame) play_frame();
  EXPECT_TRUE(noted("myplugin: frames seen: 100\n"));
  host().frame_tick_value = 0x4321;
  EXPECT_EQ(standin::run_frame_tick(), 0x4321u);
  host().frame_tick_value = 0;
  EXPECT_EQ(standin::run_frame_tick(), 0x4321u);

  // Unloaded last in, first out. The template puts back the CALLs it found,
  // into viewfix and aimcam. Those two saw their frame sites run through the
  // template's chain: they stay loaded for good (a mod chained onto them
  // might have called them after they had gone), and the game runs on
  // through them.
  FreeLibrary(myplugin);
  EXPECT_TRUE(calls_into(game::site::kFrameEvent, viewfix));
  EXPECT_TRUE(calls_into(game::site::kFrameTick, aimcam));
  FreeLibrary(aimcam);
  EXPECT_TRUE(calls_into(game::site::kFrameTick, aimcam)) << "aimcam stayed";
  standin::hold_keys({testkit::kKeyZ});
  EXPECT_EQ(testkit::frame_then_aim(), (testkit::Offset{0.5f, 1, 2})) << "and still sees Z";
  host().frame_tick_value = 0;
  EXPECT_EQ(standin::run_frame_tick(), 0u) << "the template's chain is gone";
  play_frame();
}

// With no frame run through the template's chain, nothing told aimcam and
// viewfix that another mod had hooked over them: unloaded last in, first
// out, each puts back what it found, and the game has its own code again.
TEST_F(ThreePlugins, EachPutsBackWhatItFound) {
  HMODULE viewfix = load_viewfix();
  HMODULE aimcam = load_aimcam();
  for (int frame = 0; frame < 3; ++frame) play_frame();
  standin::run_init_event();
  HMODULE myplugin = load_template();
  ASSERT_TRUE(viewfix && aimcam && myplugin);

  FreeLibrary(myplugin);
  EXPECT_TRUE(calls_into(game::site::kFrameEvent, viewfix));
  EXPECT_TRUE(calls_into(game::site::kFrameTick, aimcam));
  play_frame();
  FreeLibrary(aimcam);
  play_frame();
  FreeLibrary(viewfix);
  for (std::size_t i = 0; i < std::size(kSites); ++i) {
    EXPECT_EQ(standin::site_bytes(kSites[i]), original_[i]) << std::hex << kSites[i];
  }
  play_frame();
}

// Frames run through the template's chain over aimcam's and viewfix's
// sites: whichever goes first, the game's routines run once in every frame,
// and at the end each site holds the game's CALL or a CALL into a plug-in
// that stayed and still works.
class ThreePluginsUnloaded : public ThreePlugins, public testing::WithParamInterface<bool> {};

TEST_P(ThreePluginsUnloaded, InEitherOrderTheGameRunsOn) {
  HMODULE viewfix = load_viewfix();
  HMODULE aimcam = load_aimcam();
  HMODULE myplugin = load_template();
  ASSERT_TRUE(viewfix && aimcam && myplugin);
  for (int frame = 0; frame < 3; ++frame) play_frame();
  if (GetParam()) {
    FreeLibrary(myplugin);
    play_frame();
    FreeLibrary(aimcam);
    play_frame();
    FreeLibrary(viewfix);
  } else {
    FreeLibrary(viewfix);
    play_frame();
    FreeLibrary(aimcam);
    play_frame();
    FreeLibrary(myplugin);
  }
  play_frame();
  const HMODULE stayed[] = {viewfix, aimcam};
  for (std::uintptr_t site : {game::site::kFrameEvent, game::site::kFrameTick}) {
    const std::size_t i = static_cast<std::size_t>(
        std::find(std::begin(kSites), std::end(kSites), site) - std::begin(kSites));
    const bool games_own = standin::site_bytes(site) == original_[i];
    const bool into_a_plugin_that_stayed = std::any_of(
        std::begin(stayed), std::end(stayed), [&](HMODULE m) { return calls_into(site, m); });
    EXPECT_TRUE(games_own || into_a_plugin_that_stayed) << std::hex << site;
  }
  const auto& notes = host().debug_notes;
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const std::string& note) {
    return note.find("stays loaded until the game exits") != std::string::npos;
  }));
}

INSTANTIATE_TEST_SUITE_P(Orders, ThreePluginsUnloaded, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "last_in_first_out"
                                                         : "first_in_first_out");
                         });

}  // namespace
