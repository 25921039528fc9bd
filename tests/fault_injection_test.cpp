// Faults at the operating-system boundary: the kit and both plug-ins' logic
// in the stand-in host with OsFake failing chosen calls (or the host's memory
// made unreachable) from the moment a test injects its fault. In every test
// nothing faults, the host's code keeps the bytes nothing could write, and
// the host's own routines still run.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "aimcam/aim_redirect.hpp"
#include "aimcam/aim_settings.hpp"
#include "injector/memory.hpp"
#include "shared/address_table.hpp"
#include "shared/host_events.hpp"
#include "shared/kit_context.hpp"
#include "shared/plugin_folder.hpp"
#include "shared/site_addressing.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/os_fake.hpp"
#include "tests/support/plugin_paths.hpp"
#include "viewfix/heading_limiter.hpp"
#include "viewfix/outside_module.hpp"

namespace {

using standin::host;
using testkit::ProtectFailure;

constexpr std::uint32_t kHostGuard = 0x51104E8B;  // the stand-in host's bytes 8B 4E 10 51
// Four 0x90 bytes, x86 NOPs: the guarded code once the outside module's silencing export has run,
// as the guard tests check it.
constexpr std::uint32_t kSilenced = 0x90909090;

// The fault a test injects, all at once.
struct Fault {
  // Which protection changes OsFake fails: all fails every one, while opening fails only the
  // lifts, as the restoring-call checks rely on.
  ProtectFailure protect = ProtectFailure::none;
  bool module_lookup_fails = false;      // GetModuleHandleExA(FROM_ADDRESS) fails
  bool outside_module_unloaded = false;  // Kestrelview.sp is freed for real
  std::uintptr_t unreachable_host = 0;   // 4 host bytes `accessible` reports unreachable
  std::uintptr_t no_access_page = 0;     // the host page holding it made PAGE_NOACCESS
};

class FaultInjection : public testing::Test {
 protected:
  // Resets the host, sets up the player's weapon and heading, resolves the address table, then
  // keeps each site's five bytes as the baseline for expect_sites_untouched.
  void SetUp() override {
    standin::reset();
    host().player.set_weapon(0, 22);
    host().player.heading_radians = 2.0f;  // about 115 degrees, the camera at 0
    hostkit::resolve_host_address_table();
    for (std::size_t i = 0; i < sites_.size(); ++i) original_[i] = standin::site_bytes(sites_[i]);
  }
  // Undoes what inject did to the real process: the no-access page gets its old protection back,
  // and the outside module is freed unless inject already freed it and set the handle to null.
  void TearDown() override {
    if (no_access_restore_ != 0) {
      DWORD old = 0;
      VirtualProtect(reinterpret_cast<void*>(no_access_restore_), 1, no_access_old_, &old);
    }
    if (kestrelview_ != nullptr) FreeLibrary(kestrelview_);
  }

  // The fault begins; the calls recorded so far are forgotten.
  void inject(const Fault& f) {
    os.protect_calls.clear();
    os.module_handle_names.clear();
    os.module_from_address_pins.clear();
    os.message_boxes.clear();
    os.protect_failure = f.protect;
    os.fail_module_from_address = f.module_lookup_fails;
    if (f.outside_module_unloaded) {
      // A fatal failure in this helper returns from inject only, not from the test.
      ASSERT_NE(kestrelview_, nullptr);
      ASSERT_TRUE(FreeLibrary(kestrelview_));
      kestrelview_ = nullptr;
      // Confirms the free was real: no module of that name is mapped any more.
      ASSERT_EQ(GetModuleHandleA("Kestrelview.sp"), nullptr);
    }
    // The fake reports these 4 bytes unreachable; the memory itself is untouched.
    if (f.unreachable_host != 0) os.inaccessible.emplace_back(standin::at(f.unreachable_host), 4);
    if (f.no_access_page != 0) {
      // Recorded before the real protection change so that TearDown restores this page.
      no_access_restore_ = standin::at(f.no_access_page);
      ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(no_access_restore_), 1, PAGE_NOACCESS,
                                 &no_access_old_));
    }
  }

  void load_outside_module() {
    kestrelview_ = LoadLibraryA(testkit::beside_tests("Kestrelview.sp").c_str());
    ASSERT_NE(kestrelview_, nullptr);
    // Taken right after loading, so tests can tell whether anything changed the module's code.
    module_code_before_ = module_code();
  }
  void silence_guard() {
    testkit::export_of<void (*)()>(kestrelview_, "kestrelview_silence_guard")();
  }
  // The outside module's cell reference and linked-value load.
  std::array<std::uint8_t, 14> module_code() const {
    std::array<std::uint8_t, 14> bytes{};
    const auto base = reinterpret_cast<const std::uint8_t*>(kestrelview_);
    std::memcpy(bytes.data(), base + 0x1FFA, 4);
    std::memcpy(bytes.data() + 4, base + 0x47EC, 10);
    return bytes;
  }

  void expect_sites_untouched() const {
    for (std::size_t i = 0; i < sites_.size(); ++i) {
      // The hex address names the site whose bytes differ.
      EXPECT_EQ(standin::site_bytes(sites_[i]), original_[i]) << std::hex << sites_[i];
    }
  }
  // Every protection change asked for was a lift that failed: none was
  // followed by a call putting a protection back.
  void expect_no_restoring_call() const {
    for (const auto& call : os.protect_calls) {
      // A protection other than the lift could only put an old protection back.
      EXPECT_EQ(call.protection, static_cast<std::uint32_t>(PAGE_EXECUTE_READWRITE))
          << "a restoring call at " << std::hex << call.address;
    }
  }
  // The host's aim call reaches the host's routine with the game's own point.
  void expect_host_aims_unredirected() {
    // Cleared so that only this call's arrival is counted.
    host().aim_camera_calls.clear();
    float point[3] = {1, 2, 3};
    EXPECT_EQ(standin::run_aim_call(nullptr, point, 0, 0, 0), host().aim_camera_result);
    ASSERT_EQ(host().aim_camera_calls.size(), 1u);
    // Compares pointers: the host routine must get the caller's own array, and offset_point must
    // never run.
    EXPECT_EQ(host().aim_camera_calls[0].point, point);
    EXPECT_TRUE(host().offset_point_calls.empty());
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      // Each frame's site run returns the callee's value.
      EXPECT_EQ(standin::run_frame_event(), host().frame_event_value);
    }
  }
  void hook_viewfix_events() {
    // repair_outside_module runs before the init callee, and limit_heading before each frame's
    // callee.
    plugin::initEvent().add_handler(plugin::initEvent().pre_handlers,
                                    viewfix::repair_outside_module);
    plugin::frameEvent().add_handler(plugin::frameEvent().pre_handlers, viewfix::limit_heading);
  }

  testkit::OsFake os;
  HMODULE kestrelview_ = nullptr;
  std::array<std::uint8_t, 14> module_code_before_{};
  // The sites whose bytes SetUp keeps in original_, at the same index.
  const std::array<std::uintptr_t, 4> sites_ = {game::site::kAimCall, game::site::kFrameTick,
                                                game::site::kInitEvent, game::site::kFrameEvent};
  std::array<std::array<std::uint8_t, 5>, 4> original_{};
  std::uintptr_t no_access_restore_ = 0;
  DWORD no_access_old_ = 0;
};

// Counts tick handler runs; tests expect 0 where no CALL could be planted.
int tick_handler_runs = 0;
void tick_handler() { ++tick_handler_runs; }

TEST_F(FaultInjection, EveryProtectFailsPlantCallWritesNothing) {
  inject({.protect = ProtectFailure::all});
  const std::uintptr_t site = standin::at(game::site::kAimCall);
  // plant_call still reads the existing CALL and returns its target, the host's aim routine,
  // though it writes nothing.
  const std::uintptr_t previous = injector::plant_call(site, site + 0x1000);
  EXPECT_EQ(previous, standin::at(game::routine::kAimCameraUpdate)) << "the call is still read";
  expect_sites_untouched();
  // Shows that a write was tried and refused, not skipped.
  EXPECT_GT(os.protect_count(), 0);
  expect_no_restoring_call();
  expect_host_aims_unredirected();
}

TEST_F(FaultInjection, EveryProtectFailsAimRedirectInstallsAndRemovesNothing) {
  inject({.protect = ProtectFailure::all});
  // Install and remove both run under the fault; neither may change a byte or make a restoring
  // call.
  aimcam::install_aim_redirect();
  expect_host_aims_unredirected();
  aimcam::remove_aim_redirect();
  expect_sites_untouched();
  expect_no_restoring_call();
}

TEST_F(FaultInjection, EveryProtectFailsAnEventHooksNothingAndTheCalleeStillRuns) {
  inject({.protect = ProtectFailure::all});
  plugin::frameTickHook().add_post_handler(tick_handler);
  expect_sites_untouched();
  EXPECT_EQ(standin::run_frame_tick(), host().frame_tick_value);
  // The callee runs once, with nothing planted in front of it.
  EXPECT_EQ(host().frame_tick_callee_calls, 1);
  EXPECT_EQ(tick_handler_runs, 0) << "no CALL was planted to run the handler";
}

TEST_F(FaultInjection, OnlyTheOpeningFailsNoRestoringCallIsMade) {
  // Read before the fault, as the value the failed write is measured against.
  const float constant = standin::peek<float>(game::code::kAimConstant);
  inject({.protect = ProtectFailure::opening});
  aimcam::install_aim_redirect();
  // The write of constant + 1 is refused, so the float keeps its old value.
  injector::write_value<float>(standin::at(game::code::kAimConstant), constant + 1);
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), constant);
  EXPECT_GE(os.protect_count(), 4) << "kept bytes, branch read, opcode and displacement";
  expect_no_restoring_call();
  expect_sites_untouched();
  expect_host_aims_unredirected();
  // Removing an install that wrote nothing must write nothing either.
  aimcam::remove_aim_redirect();
  expect_sites_untouched();
}

TEST_F(FaultInjection, ThePluginsModuleLookupFailsOneMessageAndTheHostFolder) {
  inject({.module_lookup_fails = true});
  // With the plug-in's folder unknown, the path falls back to aimingSets.dat beside the test
  // binary.
  const std::wstring expected = testkit::utf16(testkit::binary_dir() + "aimingSets.dat");
  EXPECT_EQ(aimcam::aim_settings_path(), expected);
  // The second call gives the same path with no second lookup or message box.
  EXPECT_EQ(aimcam::aim_settings_path(), expected);
  aimcam::load_aim_settings();  // no file there: nothing stored, nothing faults
  ASSERT_EQ(os.message_boxes.size(), 1u);
  EXPECT_THAT(os.message_boxes[0].text, testing::HasSubstr("plugin dir path"));
  // Exactly one lookup by address, its pin flag recorded as false.
  EXPECT_THAT(os.module_from_address_pins, testing::ElementsAre(false));
}

TEST_F(FaultInjection, TheOutsideModuleVanishesBetweenTwoInitRuns) {
  load_outside_module();
  hook_viewfix_events();
  standin::run_init_event();
  ASSERT_NE(viewfix::outside_module, nullptr);
  const auto guard = standin::peek<std::uint32_t>(game::code::kGuarded);
  // Freed for real after the first init run recorded the module.
  inject({.outside_module_unloaded = true});
  EXPECT_EQ(standin::run_init_event(), host().init_event_value);
  EXPECT_EQ(viewfix::outside_module, nullptr);
  // The second init run looks the module up by name once, finds nothing, clears outside_module and
  // changes no protection.
  EXPECT_THAT(os.module_handle_names, testing::ElementsAre("Kestrelview.sp"));
  EXPECT_TRUE(os.protect_calls.empty()) << "nothing touched";
  EXPECT_TRUE(os.module_from_address_pins.empty());
  host().find_player_args.clear();
  frames(3);
  // With outside_module null, limit_heading returns before asking the host for the player.
  EXPECT_TRUE(host().find_player_args.empty()) << "later frames return at once";
  EXPECT_TRUE(host().set_heading_calls.empty());
  // The guarded bytes stay as the first run left them.
  EXPECT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), guard);
}

TEST_F(FaultInjection, TheGuardedCodeUnreachableAtTheRepairReadsNothing) {
  load_outside_module();
  hook_viewfix_events();
  // The guarded bytes read as unreachable before the init run, so the repair cannot save them.
  inject({.unreachable_host = game::code::kGuarded});
  standin::run_init_event();
  EXPECT_EQ(viewfix::saved_guard_bytes, 0u) << "nothing read into it";
  // The module silences the guard itself; with no saved bytes, the limiter must neither start nor
  // mend the guard.
  silence_guard();
  frames(2);
  EXPECT_FALSE(viewfix::limiter_active);
  EXPECT_TRUE(host().set_heading_calls.empty());
  EXPECT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), kSilenced);
}

TEST_F(FaultInjection, TheGuardedCodeUnreachableAfterARepairStopsTheLimiterAndWritesNothing) {
  load_outside_module();
  hook_viewfix_events();
  standin::run_init_event();
  // The repair saved the host's four guard bytes.
  ASSERT_EQ(viewfix::saved_guard_bytes, kHostGuard);
  silence_guard();
  frames(1);
  // After one frame the limiter is active and one heading was set.
  ASSERT_TRUE(viewfix::limiter_active);
  ASSERT_EQ(host().set_heading_calls.size(), 1u);
  inject({.unreachable_host = game::code::kGuarded});
  // Once the bytes are unreachable, each frame stops the limiter instead of setting a heading.
  frames(2);
  EXPECT_FALSE(viewfix::limiter_active);
  EXPECT_EQ(host().set_heading_calls.size(), 1u);
  EXPECT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), kSilenced)
      << "the mend is skipped, not written blind";
}

TEST_F(FaultInjection, TheGuardedCodePageNoAccessWithEveryProtectFailing) {
  load_outside_module();
  hook_viewfix_events();
  // The page really is no-access and every protection change fails, so the kit must find it
  // unreadable and give up.
  inject({.protect = ProtectFailure::all, .no_access_page = game::code::kGuarded});
  standin::run_init_event();
  // The module is still recorded, though nothing was saved from the host.
  EXPECT_EQ(viewfix::outside_module, kestrelview_);
  EXPECT_EQ(viewfix::saved_guard_bytes, 0u);
  EXPECT_EQ(module_code(), module_code_before_) << "its code is read-only: unchanged";
  frames(2);
  EXPECT_FALSE(viewfix::limiter_active);
  EXPECT_TRUE(host().set_heading_calls.empty());
  MEMORY_BASIC_INFORMATION info{};
  // The kit's attempts left the real protection as inject set it; TearDown restores it.
  VirtualQuery(reinterpret_cast<void*>(standin::at(game::code::kGuarded)), &info, sizeof info);
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_NOACCESS));
}

TEST_F(FaultInjection, AnEventSiteUnreachableIsNotPlanted) {
  // The tick site reads as unreachable, so hooking it for the first handler must not write there.
  inject({.unreachable_host = game::site::kFrameTick});
  plugin::frameTickHook().add_post_handler(tick_handler);
  expect_sites_untouched();
  using TickHooker =
      injector::function_hooker<injector::absolute_call, game::site::kFrameTick, std::uintptr_t()>;
  // Reaches the site manager for this site type and address to show the site was never planted.
  EXPECT_FALSE(TickHooker::manager_type::site_manager()->is_planted());
  EXPECT_EQ(standin::run_frame_tick(), host().frame_tick_value);
  EXPECT_EQ(tick_handler_runs, 0);
}

}  // namespace
