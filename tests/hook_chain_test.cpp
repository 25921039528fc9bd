// Call-site hook chains on the stand-in host's real call sites: the planted
// instruction is a CALL that the host's own caller routine executes.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
// the whole site is lifted: the writing of the new CALL.
std::vector<std::uintptr_t> callee_when_the_call_is_written(testkit::OsFake& os,
                                                            TickHooker& hooker) {
  std::vector<std::uintptr_t> seen;
  os.on_protect = [&](const testkit::ProtectCall& call) {
    if (call.address == standin::at(game::site::kFrameTick) && call.size == 5 &&
        call.protection == PAGE_EXECUTE_READWRITE) {
      seen.push_back(hooker.manager()->callee());
    }
  };
  hooker.attach(noting("A"));
  os.on_protect = nullptr;
  return seen;
}

TEST_F(HookChain, TheCalleeIsInPlaceBeforeTheNewCallIsWritten) {
  // A frame on another thread may reach the CALL the moment it is written.
  testkit::OsFake os;
  TickHooker hooker;
  auto seen = callee_when_the_call_is_written(os, hooker);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), standin::at(game::site::kFrameTickCallee)) << "at the first plant";
  ASSERT_TRUE(hooker.manager()->is_planted());

  // Restored, the site's CALL now leads elsewhere, and is planted again.
  hooker.undo();
  call_init_callee_at_the_frame_tick_site();
  seen = callee_when_the_call_is_written(os, hooker);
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

// ---- what a run costs, and what a change during a run affects ---------------

// A chain of hookers, in the order they attach: each handler calls next()
// as often as its number says, and returns its own mark (0x100 + its index)
// when it calls none, else the last value next() gave times 3 plus its mark.
struct ChainCase {
  const char* name;
  std::vector<int> calls;
};
void PrintTo(const ChainCase& c, std::ostream* out) { *out << c.name; }

// What each handler saw from next(), in order, recorded without the heap.
struct Seen {
  int handler;
  std::uintptr_t value;
  bool operator==(const Seen&) const = default;
};
std::array<Seen, 4096> seen_values;
std::size_t seen_count = 0;

std::uintptr_t mark_of(int handler) { return 0x100 + static_cast<std::uintptr_t>(handler); }

// The chain as the game should see it: the handler attached last runs first,
// each next() runs the ones attached before it and then the game's routine.
std::uintptr_t expected_run(const std::vector<int>& calls, int handler, std::uintptr_t callee_value,
                            int& callee_runs, std::vector<Seen>& seen) {
  if (handler < 0) {
    ++callee_runs;
    return callee_value;
  }
  const int times = calls[static_cast<std::size_t>(handler)];
  if (times == 0) return mark_of(handler);
  std::uintptr_t last = 0;
  for (int i = 0; i < times; ++i) {
    last = expected_run(calls, handler - 1, callee_value, callee_runs, seen);
    seen.push_back({handler, last});
  }
  return last * 3 + mark_of(handler);
}

class HookChainRuns : public HookChain, public testing::WithParamInterface<ChainCase> {};

TEST_P(HookChainRuns, AllocateNothingAndRunInTheChainsOrder) {
  host().on_callee = nullptr;
  const std::vector<int>& calls = GetParam().calls;
  std::vector<std::unique_ptr<TickHooker>> hookers;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    hookers.push_back(std::make_unique<TickHooker>());
    const int index = static_cast<int>(i);
    const int times = calls[i];
    hookers.back()->attach([index, times](Next next) -> std::uintptr_t {
      if (times == 0) return mark_of(index);
      std::uintptr_t last = 0;
      for (int call = 0; call < times; ++call) {
        last = next();
        if (seen_count < seen_values.size()) seen_values[seen_count++] = {index, last};
      }
      return last * 3 + mark_of(index);
    });
  }
  int callee_runs = 0;
  std::vector<Seen> expected_seen;
  const std::uintptr_t expected = expected_run(calls, static_cast<int>(calls.size()) - 1,
                                               host().frame_tick_value, callee_runs, expected_seen);

  constexpr int kRuns = 100;
  standin::run_frame_tick();  // a first run, outside the count
  seen_count = 0;
  const int callee_before = host().frame_tick_callee_calls;
  const auto allocated_before = testkit::allocations();
  bool every_value_right = true;
  for (int run = 0; run < kRuns; ++run) {
    every_value_right = every_value_right && standin::run_frame_tick() == expected;
  }
  EXPECT_EQ(testkit::allocations() - allocated_before, 0u)
      << "heap allocations in " << kRuns << " runs";
  EXPECT_TRUE(every_value_right) << "every run gives the game " << expected;
  EXPECT_EQ(host().frame_tick_callee_calls - callee_before, kRuns * callee_runs);
  ASSERT_EQ(seen_count, expected_seen.size() * kRuns);
  const std::vector<Seen> first_run(
      seen_values.begin(), seen_values.begin() + static_cast<std::ptrdiff_t>(expected_seen.size()));
  EXPECT_EQ(first_run, expected_seen) << "what each handler's next() gave it";
}

INSTANTIATE_TEST_SUITE_P(
    Chains, HookChainRuns,
    testing::Values(ChainCase{"one_calling_next", {1}}, ChainCase{"one_not_calling", {0}},
                    ChainCase{"one_calling_twice", {2}}, ChainCase{"two", {1, 1}},
                    ChainCase{"two_the_last_twice_the_first_never", {0, 2}},
                    ChainCase{"three", {1, 1, 1}}, ChainCase{"three_mixed", {2, 0, 1}},
                    ChainCase{"three_each_twice", {2, 2, 2}},
                    ChainCase{"sixteen", std::vector<int>(16, 1)},
                    ChainCase{"sixteen_mixed", {1, 2, 1, 1, 0, 1, 1, 2, 1, 1, 1, 1, 2, 1, 1, 1}}),
    [](const testing::TestParamInfo<ChainCase>& info) { return std::string(info.param.name); });

TEST_F(HookChain, AHandlerAttachedOrUndoneDuringARunTakesEffectFromTheNextRun) {
  std::optional<TickHooker> late;
  TickHooker first, toggler;
  first.attach(noting("first"));
  toggler.attach([&](Next next) -> std::uintptr_t {
    trace.push_back("toggler");
    if (late) {
      late.reset();  // its handler is running: this run goes on through it
    } else {
      late.emplace();
      late->attach(noting("late"));
    }
    return next();
  });
  standin::run_frame_tick();
  EXPECT_THAT(trace, testing::ElementsAre("toggler", "first", "callee")) << "attached meanwhile";
  trace.clear();
  standin::run_frame_tick();
  EXPECT_THAT(trace, testing::ElementsAre("late", "toggler", "first", "callee"))
      << "undone meanwhile, after it ran";
  trace.clear();
  standin::run_frame_tick();
  EXPECT_THAT(trace, testing::ElementsAre("toggler", "first", "callee")) << "gone";
}

TEST_F(HookChain, AHandlerThatUndoesItselfFinishesItsRun) {
  std::optional<TickHooker> once(std::in_place);
  TickHooker other;
  other.attach(noting("other"));
  once->attach([&](Next next) -> std::uintptr_t {
    once.reset();
    trace.push_back("once, undone");
    return next() + 1;
  });
  EXPECT_EQ(standin::run_frame_tick(), host().frame_tick_value + 1);
  EXPECT_THAT(trace, testing::ElementsAre("once, undone", "other", "callee"));
  trace.clear();
  EXPECT_EQ(standin::run_frame_tick(), host().frame_tick_value);
  EXPECT_THAT(trace, testing::ElementsAre("other", "callee"));
}

// A `next` kept past its run runs the rest of the site's chain as it stands
// when it is called, and at its end the game's routine: on the thread that
// ran the site, and on another.
TEST_F(HookChain, ANextKeptPastItsRunRunsTheRestOfTheChainAndTheGamesRoutine) {
  TickHooker below, keeper;
  Next kept;
  below.attach(noting("below"));
  keeper.attach([&](Next next) -> std::uintptr_t {
    kept = next;
    return next();
  });
  standin::run_frame_tick();
  trace.clear();
  host().frame_tick_value = 0x4B45;
  EXPECT_EQ(kept(), 0x4B45u);
  EXPECT_THAT(trace, testing::ElementsAre("below", "callee"));
  trace.clear();
  std::uintptr_t on_another_thread = 0;
  std::thread([&] { on_another_thread = kept(); }).join();
  EXPECT_EQ(on_another_thread, 0x4B45u);
  EXPECT_THAT(trace, testing::ElementsAre("below", "callee"));
}

// A plug-in that switches a feature on and off from its own handler in every
// frame changes the chain each time: the chains it leaves behind are freed
// (once no run holds them), so its memory does not grow with the frames.
TEST_F(HookChain, AChainChangedInEveryRunKeepsItsMemoryBounded) {
  host().on_callee = nullptr;
  std::optional<TickHooker> feature;
  TickHooker toggler;
  toggler.attach([&](Next next) -> std::uintptr_t {
    if (feature) {
      feature.reset();
    } else {
      feature.emplace();
      feature->attach([](Next inner) -> std::uintptr_t { return inner() + 1; });
    }
    return next();
  });
  const auto live = [] { return testkit::allocations() - testkit::deallocations(); };
  for (int run = 0; run < 100; ++run) standin::run_frame_tick();
  const auto live_before = live();
  for (int run = 0; run < 2000; ++run) standin::run_frame_tick();
  EXPECT_LT(live() - live_before, 64u) << "live heap blocks after 2000 more changes";
}

}  // namespace
