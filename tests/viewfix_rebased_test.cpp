// viewfix's limiter and repair in a stand-in host mapped at 0x200000: the
// guarded code (0x52C977) and the host routines the limiter calls are
// absolute addresses, used as they stand whatever the host's base, while the
// camera object comes through the rebased address table. At the absolute
// addresses the test puts code of its own (jumps to the stand-in's routines,
// and the guarded bytes); the rebased host's own copies are made to stop the
// process if the limiter ever reaches them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "shared/address_table.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/fixed_page.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"
#include "viewfix/heading_limiter.hpp"
#include "viewfix/outside_module.hpp"

namespace {

using standin::host;

constexpr std::uint32_t kHostGuard = 0x51104E8B;  // the stand-in host's bytes 8B 4E 10 51
constexpr std::uint32_t kSilenced = 0x90909090;

// The routines the limiter calls.
constexpr std::uintptr_t kRoutines[] = {game::routine::kFindPlayer,
                                        game::routine::kCharacterCondition,
                                        game::routine::kCharacterHeading,
                                        game::routine::kCharacterSetHeading,
                                        game::routine::kCharacterRefresh};

[[noreturn]] void reached_a_rebased_routine() {
  std::fputs("a host routine was called at its rebased address: the game would crash\n", stderr);
  std::fflush(stderr);
  std::abort();
}

class ViewfixInARebasedHost : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(standin::image_base(), game::kImageBase) << "this host must be linked elsewhere";
    standin::reset();
    for (auto& page : pages_) ASSERT_TRUE(page.mapped()) << "a page outside the rebased image";
    for (std::uintptr_t routine : kRoutines) {
      testkit::put_branch(0xE9, routine, standin::routine_code(routine));
      const auto jump = testkit::branch_bytes(
          0xE9, standin::at(routine), reinterpret_cast<std::uintptr_t>(&reached_a_rebased_routine));
      standin::poke(routine, jump.data(), jump.size());
    }
    testkit::put_dword(game::code::kGuarded, kSilenced);
    for (auto& page : pages_) page.seal();
    ASSERT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), kHostGuard)
        << "the rebased host's own copy of the guarded code";

    hostkit::resolve_host_address_table();
    standin::set_camera_heading(0.0f);
    host().player.heading_radians = 2.0f;  // about 115 degrees, the camera at 0
  }

  testkit::FixedPage pages_[6] = {testkit::FixedPage{0x43E000}, testkit::FixedPage{0x441000},
                                  testkit::FixedPage{0x446000}, testkit::FixedPage{0x52C000},
                                  testkit::FixedPage{0x56E000}, testkit::FixedPage{0x5E3000}};
};

TEST_F(ViewfixInARebasedHost, TheLimiterWatchesTheAbsoluteGuardAndCallsTheAbsoluteRoutines) {
  viewfix::outside_module = reinterpret_cast<void*>(standin::image_base());
  viewfix::saved_guard_bytes = kHostGuard;
  viewfix::limiter_active = false;
  auto* volatile frame = &viewfix::limit_heading;
  frame();
  EXPECT_TRUE(viewfix::limiter_active) << "the absolute guarded code holds the four NOPs";
  EXPECT_EQ(host().routine_calls,
            (std::vector<std::string_view>{"find_player", "condition", "heading", "set_heading",
                                           "refresh"}));
  ASSERT_EQ(host().set_heading_calls.size(), 1u);
  EXPECT_NEAR(host().set_heading_calls[0].radians, 60.0f * 0.017453292f, 1e-6f);
  EXPECT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), kHostGuard);
}

TEST_F(ViewfixInARebasedHost, TheRepairCapturesTheAbsoluteGuard) {
  HMODULE module = LoadLibraryA(testkit::beside_tests("Kestrelview.sp").c_str());
  ASSERT_NE(module, nullptr);
  auto* volatile repair = &viewfix::repair_outside_module;
  repair();
  EXPECT_EQ(viewfix::outside_module, module);
  EXPECT_EQ(viewfix::saved_guard_bytes, kSilenced);
}

}  // namespace
