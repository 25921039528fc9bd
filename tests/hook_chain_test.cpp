// Call-site hook chains on the stand-in host's real call sites: the planted
// instruction is a CALL that the host's own caller routine executes.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "injector/hooking.hpp"
#include "shared/site_addressing.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/allocation_counter.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/os_fake.hpp"

namespace {

using standin::host;

using TickHooker =
    injector::function_hooker<injector::absolute_call, game::site::kFrameTick, std::uintptr_t()>;
using EventHooker =
    injector::function_hooker<injector::scoped_call, game::site::kFrameEvent, std::uintptr_t()>;
using Next = TickHooker::next_type;

std::vector<std::string> trace;

// A handler that notes its name, runs the rest of the chain and passes its
// value on (or replaces it when asked to).
TickHooker::handler_type noting(std::string name) {
  return [name](Next next) -> std::uintptr_t {
    trace.push_back(name);
    return next();
  };
}

// Makes the frame tick site's CALL lead to the init event's callee instead.
void call_init_callee_at_the_frame_tick_site() {
  const auto call = testkit::branch_bytes(0xE8, standin::at(game::site::kFrameTick),
                                          standin::at(game::site::kInitEventCallee));
  standin::poke(game::site::kFrameTick, call.data(), call.size());
}

class HookChain : public testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    trace.clear();
    host().on_callee = [] { trace.push_back("callee"); };
    original_ = standin::site_bytes(game::site::kFrameTick);
  }
  std::array<std::uint8_t, 5> original_{};
};

TEST_F(HookChain, AttachPlantsACallToTheSitesEntryFunction) {
  TickHooker hooker;
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), original_)
      << "construction changes nothing";
  EXPECT_FALSE(hooker.bound());
  hooker.attach(noting("a"));
  EXPECT_TRUE(hooker.bound());
  EXPECT_EQ(injector::branch_destination(game::site::kFrameTick),
            reinterpret_cast<std::uintptr_t>(&TickHooker::manager_type::call_hooks));
  EXPECT_EQ(hooker.manager()->callee(), standin::at(0x53EA00)) << "the host's own callee";
  EXPECT_EQ(standin::run_frame_tick(), host().frame_tick_value);
  EXPECT_THAT(trace, testing::ElementsAre("a", "callee"));
}

TEST_F(HookChain, EntriesRunLastAttachedFirstAndTheCalleesValueComesBack) {
  TickHooker a, b, c;
  a.attach(noting("A"));
  b.attach(noting("B"));
  c.attach(noting("C"));
  EXPECT_EQ(standin::run_frame_tick(), host().frame_tick_value);
  EXPECT_THAT(trace, testing::ElementsAre("C", "B", "A", "callee"));
  EXPECT_EQ(host().frame_tick_callee_calls, 1);
}

TEST_F(HookChain, AHandlerThatDoesNotCallNextEndsTheChainWithItsValue) {
  TickHooker a, b, c;
  a.attach(noting("A"));
  b.attach([](Next) -> std::uintptr_t {
    trace.push_back("B stops");
    return 0xB0B0;
  });
  c.attach(noting("C"));
  EXPECT_EQ(standin::run_frame_tick(), 0xB0B0u);
  EXPECT_THAT(trace, testing::ElementsAre("C", "B stops"));
  EXPECT_EQ(host().frame_tick_callee_calls, 0);
}

TEST_F(HookChain, ASingleEntryThatDoesNotCallNextKeepsTheCalleeFromRunning) {
  TickHooker only;
  only.attach([](Next) -> std::uintptr_t { return 7; });
  EXPECT_EQ(standin::run_frame_tick(), 7u);
  EXPECT_EQ(host().frame_tick_callee_calls, 0);
}

TEST_F(HookChain, AHandlerMayChangeTheValueOrCallNextMoreThanOnce) {
  TickHooker a, b;
  a.attach([](Next next) -> std::uintptr_t { return next() + 1; });
  b.attach([](Next next) -> std::uintptr_t {
    next();
    return next() * 2;
  });
  EXPECT_EQ(standin::run_frame_tick(), (host().frame_tick_value + 1) * 2);
  EXPECT_EQ(host().frame_tick_callee_calls, 2);
}

TEST_F(HookChain, AttachingTwiceReplacesTheHandlerInItsPlace) {
  TickHooker a, b, c;
  a.attach(noting("A"));
  b.attach(noting("B"));
  c.attach(noting("C"));
  b.attach(noting("B2"));
  EXPECT_EQ(b.manager()->entry_count(), 3u);
  standin::run_frame_tick();
  EXPECT_THAT(trace, testing::ElementsAre("C", "B2", "A", "callee"));
}

TEST_F(HookChain, ACopyTakesOverTheEntryAtTheEndOfTheList) {
  std::optional<TickHooker> a(std::in_place);
  TickHooker b, c;
  a->attach(noting("A"));
  b.attach(noting("B"));
  c.attach(noting("C"));
  TickHooker copy(*a);
  a.reset();  // the original holds no entry any more: the hook stays
  EXPECT_EQ(copy.manager()->entry_count(), 3u);
  standin::run_frame_tick();
  EXPECT_THAT(trace, testing::ElementsAre("A", "C", "B", "callee"));
}

TEST_F(HookChain, TheLastEntryToGoRestoresTheSiteAndANewAttachPlantsAfresh) {
  {
    TickHooker a, b;
    a.attach(noting("A"));
    b.attach(noting("B"));
    a.undo();
    EXPECT_NE(standin::site_bytes(game::site::kFrameTick), original_) << "B still holds the site";
    EXPECT_FALSE(a.bound());
    EXPECT_TRUE(b.bound());
    b.undo();
    EXPECT_FALSE(b.bound()) << "the site is restored";
  }
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), original_);
  standin::run_frame_tick();
  EXPECT_THAT(trace, testing::ElementsAre("callee"));

  // The host's call now leads elsewhere; the next plant picks that up.
  call_init_callee_at_the_frame_tick_site();
  TickHooker again;
  again.attach(noting("again"));
  EXPECT_EQ(again.manager()->callee(), standin::at(0x5BF400));
  EXPECT_EQ(standin::run_frame_tick(), host().init_event_value);
  EXPECT_EQ(host().init_event_callee_calls, 1);
  again.undo();
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick)[0], 0xE8);
  EXPECT_EQ(injector::branch_destination(game::site::kFrameTick), standin::at(0x5BF400));
}

TEST_F(HookChain, UndoOnAHookerWithoutAnEntryChangesNothing) {
  TickHooker a, idle;
  a.attach(noting("A"));
  const auto planted = standin::site_bytes(game::site::kFrameTick);
  idle.undo();
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), planted);
  EXPECT_EQ(a.manager()->entry_count(), 1u);
  standin::run_frame_tick();
  EXPECT_THAT(trace, testing::ElementsAre("A", "callee"));
}

TEST_F(HookChain, AManagerDestroyedWhilePlantedWritesTheSiteBack) {
  auto manager = std::make_unique<TickHooker::manager_type>();
  const int owner = 0;
  manager->register_handler(reinterpret_cast<TickHooker::manager_type::owner_type>(&owner),
                            noting("x"));
  ASSERT_TRUE(manager->is_planted());
  EXPECT_NE(standin::site_bytes(game::site::kFrameTick), original_);
  manager.reset();
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), original_);
}

TEST_F(HookChain, AnEmptyHandlerIsNotAttached) {
  TickHooker a;
  a.attach(TickHooker::handler_type{});
  EXPECT_EQ(a.manager()->entry_count(), 0u);
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), original_);
}

// What stands at a site instead of the game's relative CALL.
struct OtherCode {
  const char* name;
  std::array<std::uint8_t, 6> bytes;
};
void PrintTo(const OtherCode& c, std::ostream* out) { *out << c.name; }

class HookChainOverOtherCode : public HookChain, public testing::WithParamInterface<OtherCode> {};

TEST_P(HookChainOverOtherCode, IsLeftAsItStandsAndADebuggerIsTold) {
  const auto& bytes = GetParam().bytes;
  standin::poke(game::site::kFrameTick, bytes.data(), bytes.size());
  testkit::OsFake os;
  TickHooker a;
  a.attach(noting("A"));
  EXPECT_FALSE(a.manager()->is_planted());
  EXPECT_FALSE(a.bound()) << "its handler never runs";
  const auto site_now = [] { return testkit::bytes_at<6>(standin::at(game::site::kFrameTick)); };
  EXPECT_EQ(site_now(), bytes);
  EXPECT_EQ(a.manager()->callee(), 0u);
  ASSERT_EQ(os.key_and_note_calls.size(), 1u);
  EXPECT_THAT(os.key_and_note_calls[0],
              testing::StartsWith("note hostkit: call site 0x53E981 holds "));
  a.undo();
  EXPECT_EQ(site_now(), bytes) << "nothing to write back";
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HookChainOverOtherCode,
    testing::Values(
        // Another mod's jump to its code cave, which jumps back to site + 5.
        OtherCode{"jump", {0xE9, 0x10, 0x20, 0x30, 0x00, 0x5D}},
        // CALL and JMP through a pointer: 6 bytes, which a CALL would cut in two.
        OtherCode{"indirect_call", {0xFF, 0x15, 0x00, 0x10, 0x40, 0x00}},
        OtherCode{"indirect_jump", {0xFF, 0x25, 0x00, 0x10, 0x40, 0x00}},
        OtherCode{"no_branch", {0x90, 0x90, 0x90, 0x90, 0x90, 0x5D}}),
    [](const testing::TestParamInfo<OtherCode>& info) { return std::string(info.param.name); });

// The site's callee as the manager holds it at each moment the protection of
// the site's first byte is lifted; the last such moment is the writing of
// the new CALL's opcode.
std::vector<std::uintptr_t> callee_at_each_first_byte_window(testkit::OsFake& os,
                                                             TickHooker& hooker) {
  std::vector<std::uintptr_t> seen;
  os.on_protect = [&](const testkit::ProtectCall& call) {
    if (call.address == standin::at(game::site::kFrameTick) && call.size == 1 &&
        call.protection == PAGE_EXECUTE_READWRITE) {
      seen.push_back(hooker.manager()->callee());
    }
  };
  hooker.attach(noting("A"));
  os.on_protect = nullptr;
  return seen;
}

TEST_F(HookChain, TheCalleeIsInPlaceBeforeTheNewCallsFirstByteIsWritten) {
  // A frame on another thread may reach the CALL the moment it is written.
  testkit::OsFake os;
  TickHooker hooker;
  auto seen = callee_at_each_first_byte_window(os, hooker);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), standin::at(game::site::kFrameTickCallee)) << "at the first plant";
  ASSERT_TRUE(hooker.manager()->is_planted());

  // Restored, the site's CALL now leads elsewhere, and is planted again.
  hooker.undo();
  call_init_callee_at_the_frame_tick_site();
  seen = callee_at_each_first_byte_window(os, hooker);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), standin::at(game::site::kInitEventCallee)) << "at a plant after a restore";
}

TEST_F(HookChain, ARebasingHookerPlantsAtTheRebasedSite) {
  const auto before = standin::site_bytes(game::site::kFrameEvent);
  {
    EventHooker hooker;
    hooker.attach([](EventHooker::next_type next) -> std::uintptr_t { return next() ^ 1; });
    EXPECT_EQ(standin::run_frame_event(), host().frame_event_value ^ 1);
  }
  EXPECT_EQ(standin::site_bytes(game::site::kFrameEvent), before);
}

TEST(KeptBytes, AskingToKeepMoreThanTheBufferHoldsIsReportedAndEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::uintptr_t site = standin::at(game::site::kFrameTick);
  const auto before = standin::site_bytes(game::site::kFrameTick);
  EXPECT_DEATH(
      {
        injector::scoped_basic<5> keeper;
        keeper.keep_bytes(site, 6, true);
      },
      "Assertion failed: size <= bufsize, file injector/hooking");
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), before);
}

TEST_F(HookChain, OneEntryAllocatesNothingPerCall) {
  host().on_callee = nullptr;  // the trace itself would allocate
  TickHooker a;
  a.attach([](Next next) -> std::uintptr_t { return next(); });
  standin::run_frame_tick();
  const auto before = testkit::allocations();
  for (int i = 0; i < 100; ++i) standin::run_frame_tick();
  EXPECT_EQ(testkit::allocations() - before, 0u);
}

}  // namespace
