// Host events on the stand-in host's real call sites. Each test runs in a
// process of its own, so GameVersion is probed afresh from the code bytes
// the test sets first.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/host_events.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/os_fake.hpp"

namespace {

using standin::host;

// Records what ran, in order; the handlers are plain functions, so it is a global, cleared in
// SetUp.
std::vector<std::string> trace;
void first() { trace.push_back("first"); }
void second() { trace.push_back("second"); }

// Pokes the two host words that the version probe reads; the gate cases map these words to build
// 1001, 1002, 1011 or 0.
void set_version_bytes(std::uint32_t at_401000, std::uint32_t at_8245BC = 0) {
  standin::poke_value<std::uint32_t>(0x401000, at_401000);
  standin::poke_value<std::uint32_t>(0x8245BC, at_8245BC);
}
constexpr std::uint32_t kBytes1001 = 0x53EC8B55;
constexpr std::uint32_t kBytes1002 = 0x16197BE9;

class Events : public testing::Test {
 protected:
  // Resets the host, makes its callee append "callee" so that its place among the handlers shows
  // in trace, and keeps each site's five bytes, a CALL rel32's length, from before anything hooks
  // them.
  void SetUp() override {
    standin::reset();
    trace.clear();
    host().on_callee = [] { trace.push_back("callee"); };
    init_site_ = standin::site_bytes(game::site::kInitEvent);
    tick_site_ = standin::site_bytes(game::site::kFrameTick);
  }
  std::array<std::uint8_t, 5> init_site_{}, tick_site_{};
};

// hooks tells whether adding a handler must rewrite the site and bind the event on this build.
struct GateCase {
  const char* name;
  std::uint32_t at_401000;
  std::uint32_t at_8245BC;
  std::int32_t version;
  bool hooks;
};
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class VersionGate : public Events, public testing::WithParamInterface<GateCase> {};

TEST_P(VersionGate, OnlyBuilds1001And1002HookTheSite) {
  set_version_bytes(GetParam().at_401000, GetParam().at_8245BC);
  // An ASSERT, so a wrong probe ends the case before the hook checks can mislead.
  ASSERT_EQ(hostkit::GameVersion(), GetParam().version);
  auto& event = plugin::initEvent();
  EXPECT_FALSE(event.bound());
  event.add_handler(event.pre_handlers, first);
  // patched marks that hooking was tried, and is set on every build; bound follows hooks.
  EXPECT_TRUE(event.patched);
  EXPECT_EQ(event.bound(), GetParam().hooks);
  EXPECT_EQ(event.pre_handlers.size(), 1u) << "the handler is stored either way";
  event.add_handler(event.pre_handlers, second);

  // The site differs from its snapshot exactly when this build is hooked.
  EXPECT_EQ(standin::site_bytes(game::site::kInitEvent) != init_site_, GetParam().hooks);
  // The site returns the callee's value whether or not handlers ran.
  EXPECT_EQ(standin::run_init_event(), host().init_event_value);
  if (GetParam().hooks) {
    EXPECT_THAT(trace, testing::ElementsAre("first", "second", "callee"));
  } else {
    EXPECT_THAT(trace, testing::ElementsAre("callee"));
  }
}

// The name generator makes each case's name the test's suffix, so gtest requires it to hold only
// letters, digits and underscores. 1011 is recognised but left unhooked, like an unknown build
// (0).
INSTANTIATE_TEST_SUITE_P(Builds, VersionGate,
                         testing::Values(GateCase{"v1001", kBytes1001, 0, 1001, true},
                                         GateCase{"v1002", kBytes1002, 0, 1002, true},
                                         GateCase{"v1011", 0xCCCCCCCC, 0x000094BF, 1011, false},
                                         GateCase{"unknown", 0xCCCCCCCC, 0, 0, false}),
                         [](const testing::TestParamInfo<GateCase>& i) {
                           return std::string(i.param.name);
                         });

// A function pointer already in a list is refused, even when wrapped in plugin::Handler; each list
// is checked on its own, so first runs both before and after the callee.
TEST_F(Events, APlainFunctionIsAddedOncePerList) {
  auto& event = plugin::initEvent();
  event.add_handler(event.pre_handlers, first);
  event.add_handler(event.pre_handlers, first);
  event.add_handler(event.pre_handlers, plugin::Handler(first));
  event.add_handler(event.post_handlers, first);
  EXPECT_EQ(event.pre_handlers.size(), 1u);
  EXPECT_EQ(event.post_handlers.size(), 1u);
  standin::run_init_event();
  EXPECT_THAT(trace, testing::ElementsAre("first", "callee", "first"));
}

// Closures are never compared, so two with the same body are both stored and both run.
TEST_F(Events, ClosuresAreNeverTakenForDuplicates) {
  auto& event = plugin::frameEvent();
  event.add_handler(event.pre_handlers, [] { trace.push_back("closure"); });
  event.add_handler(event.pre_handlers, [] { trace.push_back("closure"); });
  standin::run_frame_event();
  EXPECT_THAT(trace, testing::ElementsAre("closure", "closure", "callee"));
}

// Each list keeps its own insertion order, however adds to the two lists interleave.
TEST_F(Events, PreHandlersRunInOrderBeforeTheCalleeAndPostHandlersAfterIt) {
  auto& event = plugin::frameEvent();
  event.add_handler(event.post_handlers, second);
  event.add_handler(event.pre_handlers, first);
  event.add_handler(event.pre_handlers, [] { trace.push_back("pre 2"); });
  event.add_handler(event.post_handlers, [] { trace.push_back("post 2"); });
  // The callee's value must pass through the hook unchanged on each frame.
  host().frame_event_value = 0xABCD1234;
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(standin::run_frame_event(), 0xABCD1234u) << "the callee's value, unchanged";
  }
  EXPECT_EQ(host().frame_event_callee_calls, 3) << "once per execution of the site";
  EXPECT_THAT(trace, testing::ElementsAre("first", "pre 2", "callee", "second", "post 2",  //
                                          "first", "pre 2", "callee", "second", "post 2",  //
                                          "first", "pre 2", "callee", "second", "post 2"));
}

TEST_F(Events, EachRunCallsAFreshCopyOfTheHandler) {
  auto& event = plugin::frameEvent();
  static std::vector<int> seen;
  // Each run sees n as 1, so each run calls a copy and the stored closure's n stays 0; seen is
  // static, so the closure reaches it without a capture.
  event.add_handler(event.pre_handlers, [n = 0]() mutable { seen.push_back(++n); });
  standin::run_frame_event();
  standin::run_frame_event();
  EXPECT_THAT(seen, testing::ElementsAre(1, 1));
}

// An empty Handler is refused before any hooking: nothing is stored, patched stays false and the
// site keeps its snapshot.
TEST_F(Events, AnEmptyHandlerIsNotAddedAndHooksNothing) {
  auto& event = plugin::initEvent();
  event.add_handler(event.pre_handlers, plugin::Handler{});
  EXPECT_TRUE(event.pre_handlers.empty());
  EXPECT_FALSE(event.patched);
  EXPECT_EQ(standin::site_bytes(game::site::kInitEvent), init_site_);
}

// With version 0 the tick site is hooked anyway; its handlers are post handlers, so the callee
// runs first, and the duplicate is stored, so first runs twice.
TEST_F(Events, TheFrameTickHookHooksItsAbsoluteSiteOnAnyBuild) {
  set_version_bytes(0xCCCCCCCC);
  ASSERT_EQ(hostkit::GameVersion(), 0);
  auto& tick = plugin::frameTickHook();
  tick.add_post_handler(first);
  tick.add_post_handler(first);  // no duplicate check here
  EXPECT_NE(standin::site_bytes(game::site::kFrameTick), tick_site_);
  EXPECT_EQ(standin::run_frame_tick(), host().frame_tick_value);
  EXPECT_THAT(trace, testing::ElementsAre("callee", "first", "first"));
  EXPECT_TRUE(tick.pre_handlers.empty());
  EXPECT_TRUE(tick.bound());
}

// After another patch is planted at the tick site, the hook tries (patched), leaves the bytes as
// it found them and stays unbound.
TEST_F(Events, AnEventWhoseSiteHoldsAnotherModsPatchIsNotBound) {
  standin::plant_jump_cave(game::site::kFrameTick);
  const auto patched = standin::site_bytes(game::site::kFrameTick);
  auto& tick = plugin::frameTickHook();
  tick.add_post_handler(first);
  EXPECT_TRUE(tick.patched);
  EXPECT_FALSE(tick.bound());
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), patched);
  EXPECT_EQ(standin::run_frame_tick(), host().frame_tick_value);
  EXPECT_THAT(trace, testing::ElementsAre("callee")) << "the handler never runs";
}

// How many handlers `list` held each time the protection of the first byte of
// `site` was lifted while `add` ran; the last time, the new CALL's opcode
// was being written.
std::vector<std::size_t> handlers_at_first_byte_windows(
    std::uintptr_t site, const std::vector<plugin::StoredHandler>& list, void (*add)()) {
  // The fake lives only inside this function, and add() runs while it does.
  testkit::OsFake os;
  std::vector<std::size_t> seen;
  os.on_protect = [&](const testkit::ProtectCall& call) {
    // Only lifts of exactly the site's first byte to PAGE_EXECUTE_READWRITE count; lifts of wider
    // ranges and restores do not.
    if (call.address == standin::at(site) && call.size == 1 &&
        call.protection == PAGE_EXECUTE_READWRITE) {
      // list is held by reference, so this is its size at the moment of the lift.
      seen.push_back(list.size());
    }
  };
  add();
  return seen;
}

// A frame on another thread may reach the site the moment its CALL is
// written: the handler it is to run must be in its list by then.
TEST_F(Events, TheFirstHandlerIsInItsListBeforeTheSiteIsHooked) {
  const auto seen =
      handlers_at_first_byte_windows(game::site::kInitEvent, plugin::initEvent().pre_handlers, [] {
        plugin::initEvent().add_handler(plugin::initEvent().pre_handlers, first);
      });
  // Guards seen.back(), which is undefined on an empty vector.
  ASSERT_FALSE(seen.empty());
  // The list held 1 handler when the opcode was written, so the handler was stored before the site
  // went live.
  EXPECT_EQ(seen.back(), 1u);
}

// The same check for the tick hook, whose handlers go to post_handlers.
TEST_F(Events, TheFrameTickHooksFirstHandlerIsInItsListBeforeTheSiteIsHooked) {
  const auto seen =
      handlers_at_first_byte_windows(game::site::kFrameTick, plugin::frameTickHook().post_handlers,
                                     [] { plugin::frameTickHook().add_post_handler(first); });
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1u);
}

}  // namespace
