// The real plug-ins beside other mods and beside themselves, in the stand-in
// host: another mod's patch at a call site a plug-in hooks, planted before
// the plug-in loads, and a second copy of the same plug-in installed in
// another folder.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "standins/host/host_standins.hpp"
#include "tests/support/aimcam_session.hpp"
#include "tests/support/event_sites.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/other_builds.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

using standin::host;
using testkit::aim_settings_text;
using testkit::calls_into;
using testkit::frame_then_aim;
using testkit::Offset;
using testkit::range_of;
using testkit::relative_target;

// The bytes from a call site on, as far as another mod's patch may reach.
using SiteBytes = std::array<std::uint8_t, 8>;
// Copies eight bytes from where standin::at places the site, so comparisons see the code as it
// stands now, including any patch another mod planted there.
SiteBytes bytes_at(std::uintptr_t site) { return testkit::bytes_at<8>(standin::at(site)); }

// The fixture for every test in this file. SetUp resets the host and snapshots each site's bytes
// before any patch or plug-in touches them. TearDown frees whichever modules the test left loaded.
class BesideOtherMods : public testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::hold_keys({});
    // A known weapon and heading give frame_then_aim and the heading limiter a fixed player, so a
    // set_heading call can be counted.
    host().player.set_weapon(5, 22);       // slot 1
    host().player.heading_radians = 2.0f;  // about 115 degrees, the camera at 0
    // The snapshot is taken after reset and before any plant or install, so original() always
    // gives the host's own bytes. Tests compare against it once the last plug-in copy is gone.
    for (std::uintptr_t site : kSites) original_[index(site)] = bytes_at(site);
  }
  void TearDown() override {
    // Modules are freed newest first: the second copy, then the first, then the outside module
    // last. A test that already freed one sets its handle to null, so it is not freed twice.
    for (HMODULE module : {second_, first_, kestrelview_}) {
      if (module != nullptr) FreeLibrary(module);
    }
    // Releases any key a test held, such as kKeyX, so it cannot carry into the next test.
    standin::hold_keys({});
  }

  // Installs `plugin` ("aimcam" or "viewfix") in folder `folder` of the
  // scratch folder as `dll_name`, with `settings` beside it if any, and loads
  // it.
  HMODULE install(const std::string& plugin, const std::wstring& folder,
                  const std::wstring& dll_name, const std::string& settings = "") {
    // The folder is made before the settings file is written into it. With empty settings no
    // aimingSets.dat is written, so the plug-in loads without one.
    folder_.make_folder(folder);
    if (!settings.empty()) folder_.write(folder + L"\\aimingSets.dat", settings);
    // The built DLL is copied under dll_name, so two copies can share a file name in different
    // folders or carry different names. A failed load is only recorded, and null is returned so
    // the test can go on.
    HMODULE module =
        testkit::load_library(folder_.copy_built(plugin + ".dll", folder + L"\\" + dll_name));
    EXPECT_NE(module, nullptr);
    return module;
  }
  void load_outside_module() {
    // ASSERT_NE returns from this helper only, so a caller goes on with kestrelview_ still null if
    // the load failed.
    kestrelview_ = LoadLibraryA(testkit::beside_tests("Kestrelview.sp").c_str());
    ASSERT_NE(kestrelview_, nullptr);
  }
  std::string folder_path(const std::wstring& folder) const {
    // The folder's full path with a trailing backslash, in the form the plug-ins print in their
    // "loaded already" debug note.
    return (folder_ / (folder + L"\\")).string();
  }

  // The four sites whose bytes SetUp snapshots; each one's position here is its slot in original_.
  static constexpr std::uintptr_t kSites[] = {game::site::kAimCall, game::site::kFrameTick,
                                              game::site::kInitEvent, game::site::kFrameEvent};
  static std::size_t index(std::uintptr_t site) {
    // The position of site in kSites, 0 to 3 for the four listed sites, used as the index into
    // original_.
    return static_cast<std::size_t>(std::find(std::begin(kSites), std::end(kSites), site) -
                                    std::begin(kSites));
  }
  const SiteBytes& original(std::uintptr_t site) const { return original_[index(site)]; }

  testkit::ScratchFolder folder_{L"beside other mods"};
  HMODULE first_ = nullptr;
  HMODULE second_ = nullptr;
  HMODULE kestrelview_ = nullptr;
  // One snapshot per kSites entry, filled in SetUp and only read afterwards.
  std::array<SiteBytes, 4> original_{};
};

// Another mod's patch at an event call site, and how it is made.
struct OtherPatch {
  // Printed as the test parameter by PrintTo and used as the case name by the generators below.
  const char* name;
  std::uintptr_t site;
  // Writes the other mod's patch at site; each test calls it before any plug-in loads.
  void (*plant)(std::uintptr_t site);
};
void PrintTo(const OtherPatch& p, std::ostream* out) { *out << p.name; }

// Runs the game function through its call site, whatever jump or call now sits there. It checks
// that the function body ran exactly once and returned the value the host expects. The site is
// printed in hex on failure.
void expect_game_function_runs_once(std::uintptr_t site) {
  const testkit::SiteRun run = testkit::run_event_site(site);
  EXPECT_EQ(run.callee_runs, 1) << std::hex << site;
  EXPECT_EQ(run.value, run.expected) << std::hex << site;
}

// The note a plug-in leaves for a debugger about a site it left alone.
void expect_site_note(std::uintptr_t site) {
  // 48 bytes hold the fixed text, up to eight hex digits and the terminator; snprintf truncates
  // rather than overruns.
  char start[48];
  std::snprintf(start, sizeof start, "hostkit: call site 0x%X holds ", static_cast<unsigned>(site));
  // Only the note's opening is matched, because the rest of it depends on what the plug-in found
  // at the site.
  EXPECT_THAT(host().debug_notes, testing::Contains(testing::StartsWith(start)));
}

// ---- another mod's patch at a site aimcam hooks ------------------------------

class AimcamBesidePatch : public BesideOtherMods, public testing::WithParamInterface<OtherPatch> {};

// Plants the other mod's patch before aimcam loads. It checks that aimcam left that site and its
// game function working, still hooked its own aim site, and on unload restored only the site it
// changed.
TEST_P(AimcamBesidePatch, LeavesItAsItStandsAndStillAims) {
  const std::uintptr_t site = GetParam().site;
  GetParam().plant(site);
  // Taken after planting, so later checks compare against the other mod's bytes, not the host's.
  const SiteBytes patched = bytes_at(site);
  first_ = install("aimcam", L"mods", L"aimcam.dll", aim_settings_text(0, {0.5f, 1, 2}));

  EXPECT_EQ(bytes_at(site), patched) << "the other mod's bytes";
  expect_site_note(site);
  expect_game_function_runs_once(site);

  // The aim call site is aimcam's own: it is redirected.
  EXPECT_TRUE(calls_into(game::site::kAimCall, first_));
  standin::hold_keys({testkit::kKeyX});  // no frame handler runs to see it
  // The aim result is exactly the offset in the settings written at install.
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));

  FreeLibrary(first_);
  first_ = nullptr;
  // After unload the other mod's patch is still in place and the aim site holds the host's
  // original bytes again.
  EXPECT_EQ(bytes_at(site), patched) << "still the other mod's bytes";
  EXPECT_EQ(bytes_at(game::site::kAimCall), original(game::site::kAimCall));
  expect_game_function_runs_once(site);
}

// Runs the test once per OtherPatch, each case named by its name field. Both patches sit at the
// frame-tick site, which aimcam hooks when it is free.
INSTANTIATE_TEST_SUITE_P(
    Patches, AimcamBesidePatch,
    testing::Values(OtherPatch{"jump_cave", game::site::kFrameTick, standin::plant_jump_cave},
                    OtherPatch{"indirect_call", game::site::kFrameTick,
                               standin::plant_indirect_call}),
    [](const testing::TestParamInfo<OtherPatch>& info) { return std::string(info.param.name); });

// A jump cave at the frame-tick site must stay in place. One tick must pass through the cave once,
// reach the game's callee once, and return the callee's value.
TEST_F(BesideOtherMods, AJumpCaveRunsOncePerFrameAndReturnsTheGamesValue) {
  standin::plant_jump_cave(game::site::kFrameTick);
  // A distinctive return value lets the test tell the game's result from anything the cave or
  // plug-in might return.
  host().frame_tick_value = 0x600D;
  first_ = install("aimcam", L"mods", L"aimcam.dll");
  EXPECT_EQ(standin::run_frame_tick(), 0x600Du);
  EXPECT_EQ(host().cave_runs, 1);
  EXPECT_EQ(host().frame_tick_callee_calls, 1);
}

// ---- another mod's patch at a site viewfix hooks -----------------------------

class ViewfixBesidePatch : public BesideOtherMods,
                           public testing::WithParamInterface<OtherPatch> {};

// The same check for viewfix, which hooks both event sites. With one site taken by another mod,
// viewfix hooks the other one and restores only that one when freed.
TEST_P(ViewfixBesidePatch, LeavesItAsItStandsAndItsOtherSiteWorks) {
  const std::uintptr_t site = GetParam().site;
  // The site left for viewfix is whichever of the two event sites was not planted.
  const std::uintptr_t other =
      site == game::site::kFrameEvent ? game::site::kInitEvent : game::site::kFrameEvent;
  GetParam().plant(site);
  const SiteBytes patched = bytes_at(site);
  first_ = install("viewfix", L"mods", L"viewfix.dll");

  EXPECT_EQ(bytes_at(site), patched);
  expect_site_note(site);
  expect_game_function_runs_once(site);
  EXPECT_TRUE(calls_into(other, first_));
  expect_game_function_runs_once(other);

  FreeLibrary(first_);
  first_ = nullptr;
  EXPECT_EQ(bytes_at(site), patched) << "the other mod's bytes stay";
  EXPECT_EQ(bytes_at(other), original(other));
  expect_game_function_runs_once(site);
}

INSTANTIATE_TEST_SUITE_P(
    Patches, ViewfixBesidePatch,
    testing::Values(
        OtherPatch{"jump_cave_at_frame_event", game::site::kFrameEvent, standin::plant_jump_cave},
        OtherPatch{"jump_cave_at_init_event", game::site::kInitEvent, standin::plant_jump_cave},
        OtherPatch{"indirect_call_at_init_event", game::site::kInitEvent,
                   standin::plant_indirect_call}),
    [](const testing::TestParamInfo<OtherPatch>& info) { return std::string(info.param.name); });

TEST_F(BesideOtherMods, WithTheFrameEventSiteTakenViewfixStillRepairsTheOutsideModule) {
  // Only the frame-event site is taken. Once the init event has run, viewfix must still have
  // turned the outside module's load at +0x47EC into a jump into viewfix.
  standin::plant_jump_cave(game::site::kFrameEvent);
  load_outside_module();
  first_ = install("viewfix", L"mods", L"viewfix.dll");
  expect_game_function_runs_once(game::site::kInitEvent);
  const auto module = reinterpret_cast<std::uintptr_t>(kestrelview_);
  // The opcode is checked first, because relative_target reads a displacement that only means
  // something after a jump opcode.
  ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(module)[0x47EC], 0xE9);
  EXPECT_TRUE(range_of(first_).contains(relative_target(module + 0x47EC)));
}

// ---- two copies of aimcam -----------------------------------------------------

TEST_F(BesideOtherMods, OfTwoCopiesOfAimcamOnlyTheFirstBindsAndReadsSettings) {
  // The first copy loads from "first" with offset {0.5,1,2} and aim constant 6.5. The second copy,
  // under another file name, carries values that must never take effect.
  first_ = install("aimcam", L"first", L"aimcam.dll", aim_settings_text(1, {0.5f, 1, 2}, 6.5f));
  second_ = install("aimcam", L"second", L"aimcam (2).dll", aim_settings_text(1, {7, 7, 7}, 9.75f));

  EXPECT_TRUE(calls_into(game::site::kAimCall, first_));
  EXPECT_TRUE(calls_into(game::site::kFrameTick, first_));
  // The game's aim constant holds the first copy's value, so the second copy wrote nothing there.
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 6.5f);
  // On each frame the frame-tick callee runs once more, so its count equals the frame number; no
  // second hook makes it run twice.
  for (int frame = 1; frame <= 3; ++frame) {
    EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
    EXPECT_EQ(host().frame_tick_callee_calls, frame);
  }
  // Live reload reads the first copy's file only.
  folder_.write(L"second\\aimingSets.dat", aim_settings_text(1, {8, 8, 8}, 1.25f));
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
  folder_.write(L"first\\aimingSets.dat", aim_settings_text(1, {4, 5, 6}, 8.25f));
  EXPECT_EQ(frame_then_aim(), (Offset{4, 5, 6}));
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 8.25f);

  // A second copy is reported only through the debug note below, never with a message box.
  EXPECT_TRUE(host().message_boxes.empty());
  EXPECT_THAT(host().debug_notes, testing::Contains("hostkit: aimcam is loaded already, from " +
                                                    folder_path(L"first") + "; this copy, from " +
                                                    folder_path(L"second") + ", binds nothing\n"));
}

TEST_F(BesideOtherMods, UnloadingTheSecondAimcamChangesNothingAndTheFirstRestoresItsSites) {
  first_ = install("aimcam", L"first", L"aimcam.dll", aim_settings_text(0, {0.5f, 1, 2}));
  second_ = install("aimcam", L"second", L"aimcam.dll", aim_settings_text(0, {7, 7, 7}));
  // The sites as the first copy set them; freeing the second copy must leave them byte for byte.
  const SiteBytes aim = bytes_at(game::site::kAimCall), tick = bytes_at(game::site::kFrameTick);

  ASSERT_TRUE(FreeLibrary(second_));
  second_ = nullptr;
  EXPECT_EQ(bytes_at(game::site::kAimCall), aim);
  EXPECT_EQ(bytes_at(game::site::kFrameTick), tick);
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));

  ASSERT_TRUE(FreeLibrary(first_));
  first_ = nullptr;
  EXPECT_EQ(bytes_at(game::site::kAimCall), original(game::site::kAimCall));
  EXPECT_EQ(bytes_at(game::site::kFrameTick), original(game::site::kFrameTick));

  // A copy loaded after the first has gone binds.
  second_ = install("aimcam", L"second", L"aimcam.dll");
  EXPECT_TRUE(calls_into(game::site::kAimCall, second_));
  EXPECT_TRUE(calls_into(game::site::kFrameTick, second_));
  EXPECT_EQ(frame_then_aim(), (Offset{7, 7, 7}));
}

TEST_F(BesideOtherMods, TwoCopiesOfAimcamOnAnUnknownBuildShowOneBox) {
  // The host is made into a build from kOtherBuilds before either copy loads; both copies load,
  // yet only one message box appears.
  testkit::make_build(testkit::kOtherBuilds[0]);
  first_ = install("aimcam", L"first", L"aimcam.dll");
  second_ = install("aimcam", L"second", L"aimcam.dll");
  EXPECT_EQ(host().message_boxes.size(), 1u);
}

// ---- two copies of viewfix ----------------------------------------------------

TEST_F(BesideOtherMods, OfTwoCopiesOfViewfixOnlyTheFirstBindsAndTheGuardHoldsAsWithOne) {
  // The outside module is loaded first, so the first viewfix copy can repair it while the second
  // copy binds nothing.
  load_outside_module();
  first_ = install("viewfix", L"first", L"viewfix.dll");
  second_ = install("viewfix", L"second", L"viewfix (2).dll");
  EXPECT_TRUE(calls_into(game::site::kInitEvent, first_));
  EXPECT_TRUE(calls_into(game::site::kFrameEvent, first_));
  expect_game_function_runs_once(game::site::kInitEvent);
  const auto module = reinterpret_cast<std::uintptr_t>(kestrelview_);
  EXPECT_TRUE(range_of(first_).contains(relative_target(module + 0x47EC)));

  // The outside module switches the guarded code off: the limiter turns on.
  const auto guarded = standin::peek<std::uint32_t>(game::code::kGuarded);
  // Writing kSilenced into the guarded code makes the next frame event run the heading limiter,
  // which calls set_heading once.
  standin::poke_value<std::uint32_t>(game::code::kGuarded, game::code::kSilenced);
  expect_game_function_runs_once(game::site::kFrameEvent);
  EXPECT_EQ(host().set_heading_calls.size(), 1u);

  // Something else there: put back, the limiter off, and it stays off.
  standin::poke_value<std::uint32_t>(game::code::kGuarded, 0xCCCCCCCC);
  // Any other value at the guarded code is replaced by the bytes captured earlier and turns the
  // limiter off. The three frames that follow add no heading call.
  expect_game_function_runs_once(game::site::kFrameEvent);
  EXPECT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), guarded);
  for (int frame = 0; frame < 3; ++frame) expect_game_function_runs_once(game::site::kFrameEvent);
  EXPECT_EQ(host().set_heading_calls.size(), 1u) << "no copy goes on limiting the heading";

  EXPECT_THAT(host().debug_notes, testing::Contains("hostkit: viewfix is loaded already, from " +
                                                    folder_path(L"first") + "; this copy, from " +
                                                    folder_path(L"second") + ", binds nothing\n"));
}

TEST_F(BesideOtherMods, UnloadingTheSecondViewfixChangesNothingAndTheFirstRestoresItsSites) {
  first_ = install("viewfix", L"first", L"viewfix.dll");
  second_ = install("viewfix", L"second", L"viewfix.dll");
  // The event sites as the first copy set them; freeing the second copy must leave them unchanged
  // and both events still running.
  const SiteBytes init = bytes_at(game::site::kInitEvent);
  const SiteBytes frame = bytes_at(game::site::kFrameEvent);

  ASSERT_TRUE(FreeLibrary(second_));
  second_ = nullptr;
  EXPECT_EQ(bytes_at(game::site::kInitEvent), init);
  EXPECT_EQ(bytes_at(game::site::kFrameEvent), frame);
  expect_game_function_runs_once(game::site::kInitEvent);
  expect_game_function_runs_once(game::site::kFrameEvent);

  ASSERT_TRUE(FreeLibrary(first_));
  first_ = nullptr;
  // Only after the first copy is freed do both event sites return to the host's original bytes.
  EXPECT_EQ(bytes_at(game::site::kInitEvent), original(game::site::kInitEvent));
  EXPECT_EQ(bytes_at(game::site::kFrameEvent), original(game::site::kFrameEvent));
}

}  // namespace
