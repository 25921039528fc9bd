// The real viewfix.dll, with the stand-in "Kestrelview.sp", loaded into the
// stand-in host with LoadLibrary. Built twice: for a host at its preferred
// base and for one mapped at 0x20000000 (STANDIN_BASE).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "standins/host/host_standins.hpp"
#include "tests/support/import_patch.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/other_builds.hpp"
#include "tests/support/plugin_paths.hpp"

namespace {

using standin::host;

// True only in the build whose host is linked away from 0x400000; the #if around the guard and
// camera tests checks the same condition on STANDIN_BASE directly.
constexpr bool kRebased = STANDIN_BASE != 0x400000;
// The dword poked into the guarded code as the outside module would write it; the tests compare
// the guard against it and expect viewfix to write the guarded code back to something else.
constexpr std::uint32_t kSilenced = 0x90909090;

using testkit::export_of;
using testkit::range_of;
using testkit::relative_target;

class Viewfix : public testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    init_site_ = standin::site_bytes(game::site::kInitEvent);
    frame_site_ = standin::site_bytes(game::site::kFrameEvent);
  }
  void TearDown() override {
    if (viewfix_ != nullptr) FreeLibrary(viewfix_);
  }

  void load_outside_module() {
    module_ = LoadLibraryA(testkit::beside_tests("Kestrelview.sp").c_str());
    ASSERT_NE(module_, nullptr);
    std::memcpy(module_code_.data(), reinterpret_cast<const void*>(module_base() + 0x47EC), 10);
  }
  void load_viewfix() {
    viewfix_ = LoadLibraryA(testkit::beside_tests("viewfix.dll").c_str());
    ASSERT_NE(viewfix_, nullptr);
  }
  std::uintptr_t module_base() const { return reinterpret_cast<std::uintptr_t>(module_); }

  // The outside module's clamped path with a record whose linked value is v.
  std::uint32_t module_value(std::uint16_t v) {
    // Runs the module's exported clamped path on a fresh record set to v; after a repair, 1000 and
    // 5000 come back as 611, while 611 and 17 pass through unchanged.
    standin::LinkedRecords records;
    records.set_value(v);
    return export_of<std::uint32_t (*)(const void*)>(module_, "kestrelview_linked_value")(
        records.record.data());
  }
  bool module_repaired() const {
    // Repaired means the byte at offset 0x47EC is 0xE9, the x86 relative jump opcode; one test
    // also checks that the jump's target lies in viewfix's image.
    return reinterpret_cast<const std::uint8_t*>(module_base())[0x47EC] == 0xE9;
  }

  HMODULE module_ = nullptr;
  HMODULE viewfix_ = nullptr;
  std::array<std::uint8_t, 10> module_code_{};
  // Five bytes hold an x86 call with a 32-bit relative target, which is what a hooked site starts
  // with (first byte 0xE8).
  std::array<std::uint8_t, 5> init_site_{}, frame_site_{};
};

// Each site's address comes from standin::at, so the check holds in both the preferred-base and
// the rebased build; running each event must still return the host's value and call the game's
// routine once, so each hook passes through.
TEST_F(Viewfix, HooksBothEventSitesAtTheirRebasedAddresses) {
  load_viewfix();
  const auto image = range_of(viewfix_);
  for (std::uintptr_t site : {game::site::kInitEvent, game::site::kFrameEvent}) {
    EXPECT_EQ(standin::site_bytes(site)[0], 0xE8);
    EXPECT_TRUE(image.contains(relative_target(standin::at(site)))) << std::hex << site;
  }
  EXPECT_EQ(standin::run_init_event(), host().init_event_value);
  EXPECT_EQ(standin::run_frame_event(), host().frame_event_value);
  EXPECT_EQ(host().init_event_callee_calls, 1);
  EXPECT_EQ(host().frame_event_callee_calls, 1);
}

// Order matters: the value is unlimited until the host reaches the init site, because the repair
// happens only there.
TEST_F(Viewfix, TheInitSiteRepairsTheOutsideModuleAndItsValueIsLimited) {
  load_outside_module();
  load_viewfix();
  EXPECT_EQ(module_value(1000), 1000u) << "before the host reaches the init site";
  EXPECT_EQ(standin::run_init_event(), host().init_event_value);
  ASSERT_TRUE(module_repaired());
  EXPECT_TRUE(range_of(viewfix_).contains(relative_target(module_base() + 0x47EC)));
  EXPECT_EQ(module_value(1000), 611u);
  EXPECT_EQ(module_value(611), 611u);
  EXPECT_EQ(module_value(17), 17u);
}

// Without the module, three frames run the game's routine three times, the limiter never looks the
// player up or sets a heading, and the guarded dword keeps the value read before the init event.
TEST_F(Viewfix, WithoutTheOutsideModuleEveryFrameReturnsAtOnce) {
  load_viewfix();
  const auto guard = standin::peek<std::uint32_t>(game::code::kGuarded);
  standin::run_init_event();
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(standin::run_frame_event(), host().frame_event_value);
  }
  EXPECT_TRUE(host().find_player_args.empty());
  EXPECT_TRUE(host().set_heading_calls.empty());
  EXPECT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), guard);
  EXPECT_EQ(host().frame_event_callee_calls, 3);
}

TEST_F(Viewfix, UnloadingWithoutARepairWritesBothSitesBack) {
  load_viewfix();
  standin::run_init_event();  // no outside module: nothing repaired, nothing pinned
  // With nothing repaired FreeLibrary may unmap viewfix, so both sites must be byte for byte as
  // SetUp saw them; viewfix_ is nulled so TearDown does not free it again.
  ASSERT_TRUE(FreeLibrary(viewfix_));
  viewfix_ = nullptr;
  EXPECT_EQ(standin::site_bytes(game::site::kInitEvent), init_site_);
  EXPECT_EQ(standin::site_bytes(game::site::kFrameEvent), frame_site_);
  EXPECT_EQ(GetModuleHandleA("viewfix.dll"), nullptr);
}

// Where viewfix lifted the protection, in order, through its own imports.
std::vector<std::uintptr_t> lifted;
// Replaces VirtualProtect in viewfix's import table: it records each address for which
// execute-read-write is asked, in call order, then forwards the call so the writes still happen.
BOOL WINAPI noting_protect(void* address, SIZE_T size, DWORD protection, DWORD* previous) {
  if (protection == PAGE_EXECUTE_READWRITE)
    lifted.push_back(reinterpret_cast<std::uintptr_t>(address));
  return VirtualProtect(address, size, protection, previous);
}

TEST_F(Viewfix, UnloadingWritesTheFrameEventSiteBackBeforeTheInitSite) {
  lifted.clear();
  load_viewfix();
  // Patched after the load, so only the unload's calls are noted: the frame event site must be
  // lifted first, then the init site, and nothing else.
  testkit::ImportPatch patch(viewfix_, "KERNEL32.dll", "VirtualProtect",
                             reinterpret_cast<const void*>(&noting_protect));
  ASSERT_TRUE(patch.active());
  ASSERT_TRUE(FreeLibrary(viewfix_));
  viewfix_ = nullptr;
  EXPECT_THAT(lifted, testing::ElementsAre(standin::at(game::site::kFrameEvent),
                                           standin::at(game::site::kInitEvent)));
  EXPECT_EQ(standin::site_bytes(game::site::kInitEvent), init_site_);
  EXPECT_EQ(standin::site_bytes(game::site::kFrameEvent), frame_site_);
}

TEST_F(Viewfix, AModuleOfThatNameTooSmallForTheRepairCountsAsAbsent) {
  HMODULE small = LoadLibraryA(testkit::beside_tests("short\\Kestrelview.sp").c_str());
  ASSERT_NE(small, nullptr);
  const auto image = range_of(small);
  ASSERT_LT(image.end - image.begin, 0x47ECu) << "the stand-in must end before the jump's place";
  const auto* first = reinterpret_cast<const std::uint8_t*>(image.begin);
  const std::vector<std::uint8_t> module_before(first, first + (image.end - image.begin));
  standin::poke_value<std::uint32_t>(game::code::kGuarded, kSilenced);  // as the module would
  host().player.heading_radians = 2.0f;  // about 115 degrees, the camera at 0
  load_viewfix();
  // Cleared here because the list is a global that the unload-order test also fills.
  lifted.clear();
  const auto host_before = standin::image_bytes();
  testkit::ImportPatch patch(viewfix_, "KERNEL32.dll", "VirtualProtect",
                             reinterpret_cast<const void*>(&noting_protect));
  ASSERT_TRUE(patch.active());

  EXPECT_EQ(standin::run_init_event(), host().init_event_value);
  for (int frame = 0; frame < 3; ++frame) standin::run_frame_event();
  // Three frames and the init event must change no byte of the module or the host and ask for no
  // execute-read-write lift.
  EXPECT_TRUE(std::vector<std::uint8_t>(first, first + (image.end - image.begin)) == module_before)
      << "the module's bytes are untouched";
  EXPECT_TRUE(standin::image_bytes() == host_before) << "the host is untouched";
  EXPECT_THAT(lifted, testing::IsEmpty()) << "nothing read or written with a lift";
  EXPECT_TRUE(host().find_player_args.empty()) << "the limiter never runs";
  EXPECT_TRUE(host().set_heading_calls.empty());
  EXPECT_EQ(host().frame_event_callee_calls, 3);
  // Nothing was repaired, so nothing keeps viewfix loaded.
  ASSERT_TRUE(FreeLibrary(viewfix_));
  viewfix_ = nullptr;
  EXPECT_EQ(GetModuleHandleA("viewfix.dll"), nullptr);
  FreeLibrary(small);
}

// Once the module's code jumps into viewfix, FreeLibrary leaves viewfix mapped, so
// GetModuleHandleA still finds it, the module's path still limits 5000 to 611, and frames still
// return the host's value.
TEST_F(Viewfix, AfterARepairItStaysLoadedSoTheModulesJumpNeverLeadsIntoNothing) {
  load_outside_module();
  load_viewfix();
  standin::run_init_event();
  ASSERT_TRUE(module_repaired());
  FreeLibrary(viewfix_);
  viewfix_ = nullptr;
  EXPECT_NE(GetModuleHandleA("viewfix.dll"), nullptr);
  EXPECT_EQ(module_value(5000), 611u);
  EXPECT_EQ(standin::run_frame_event(), host().frame_event_value);
}

#if STANDIN_BASE == 0x400000
TEST_F(Viewfix, TheCodeGuardSwitchesTheLimiterOnAndOffFrameByFrame) {
  load_outside_module();
  load_viewfix();
  standin::run_init_event();
  host().player.heading_radians = 2.0f;  // about 115 degrees, the camera at 0
  standin::run_frame_event();
  EXPECT_TRUE(host().set_heading_calls.empty()) << "the guarded code is as captured";

  export_of<void (*)()>(module_, "kestrelview_silence_guard")();
  standin::run_frame_event();
  ASSERT_EQ(host().set_heading_calls.size(), 1u);
  // The character is turned to the nearer limit, 60 degrees.
  EXPECT_NEAR(host().set_heading_calls[0].radians, 60.0 * std::numbers::pi / 180.0, 1e-5);
  EXPECT_EQ(host().refresh_calls.size(), 1u);

  // Any other value makes viewfix write the guarded code back, neither this value nor the silenced
  // one, and skip limiting for that frame.
  standin::poke_value<std::uint32_t>(game::code::kGuarded, 0x0BADC0DE);
  standin::run_frame_event();
  EXPECT_NE(standin::peek<std::uint32_t>(game::code::kGuarded), 0x0BADC0DEu) << "put back";
  EXPECT_NE(standin::peek<std::uint32_t>(game::code::kGuarded), kSilenced);
  EXPECT_EQ(host().set_heading_calls.size(), 1u);
  EXPECT_EQ(host().frame_event_callee_calls, 3);
}

TEST_F(Viewfix, TheCameraHeadingIsReadThroughTheAddressTable) {
  load_outside_module();
  load_viewfix();
  standin::run_init_event();
  export_of<void (*)()>(module_, "kestrelview_silence_guard")();
  // Camera at 90 degrees (its heading is stored negated), character at 0:
  // turned to 30 degrees.
  standin::set_camera_heading(static_cast<float>(-std::numbers::pi / 2));
  host().player.heading_radians = 0.0f;
  standin::run_frame_event();
  ASSERT_EQ(host().set_heading_calls.size(), 1u);
  EXPECT_NEAR(host().set_heading_calls[0].radians, 30.0 * std::numbers::pi / 180.0, 1e-5);
}
#endif

// Reuses the fixture's saved sites; make_build turns the host into one build from
// testkit::kOtherBuilds before anything loads.
class ViewfixOnOtherBuilds : public Viewfix,
                             public testing::WithParamInterface<testkit::OtherBuild> {};

// On each listed build viewfix must leave both sites as SetUp saw them, and neither event may
// repair the module or run the limiter, so 1000 stays unlimited.
TEST_P(ViewfixOnOtherBuilds, HooksNothingAndNeverTouchesTheModule) {
  testkit::make_build(GetParam());
  load_outside_module();
  load_viewfix();
  EXPECT_EQ(standin::site_bytes(game::site::kInitEvent), init_site_);
  EXPECT_EQ(standin::site_bytes(game::site::kFrameEvent), frame_site_);
  standin::run_init_event();
  standin::run_frame_event();
  EXPECT_FALSE(module_repaired());
  EXPECT_EQ(module_value(1000), 1000u);
  EXPECT_TRUE(host().find_player_args.empty());
}

INSTANTIATE_TEST_SUITE_P(Builds, ViewfixOnOtherBuilds, testing::ValuesIn(testkit::kOtherBuilds),
                         testkit::build_name);

TEST_F(Viewfix, Build1002IsHookedLike1001) {
  // With this dword at kStart, viewfix must still hook both sites, as it does on the unchanged
  // host.
  standin::poke_value<std::uint32_t>(game::code::kStart, 0x16197BE9);
  load_viewfix();
  EXPECT_NE(standin::site_bytes(game::site::kInitEvent), init_site_);
  EXPECT_NE(standin::site_bytes(game::site::kFrameEvent), frame_site_);
  static_assert(kRebased == (STANDIN_BASE != 0x400000));
}

}  // namespace
