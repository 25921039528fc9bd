// What a hooked call site costs the game in every run: the site unhooked and
// a direct call of the game's routine against the site with 1 to 16
// hookers, an event with 1 to 16 handlers, and the share of the unload's
// safety (the run's frame and the check of the site's bytes).
#include <cstdint>
#include <memory>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/benches.hpp"
#include "injector/frames.hpp"
#include "injector/hooking.hpp"
#include "shared/host_events.hpp"
#include "shared/site_addressing.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/allocation_counter.hpp"

namespace {

constexpr int kRounds = 21;
constexpr int kRunsPerRound = 100'000;

using TickHooker =
    injector::function_hooker<injector::absolute_call, game::site::kFrameTick, std::uintptr_t()>;
// The frame event site's manager, as its chain sees it on every run.
using FrameSiteManager = injector::function_hooker_manager<injector::scoped_call,
                                                           host::kFrameEventSite, std::uintptr_t()>;

void empty_handler() {}
void another_empty_handler() {}

// What a hooked site's run does on every run for the unload's sake (its
// frame linked into the thread's list and out again, and the check of the
// site's bytes) in a run that only looks its manager up and calls on (as a
// run calls its handlers), entered as the game enters a site, against the
// same run without them. Each is called through a pointer the compiler
// cannot see through.
const FrameSiteManager& frame_site_manager() {
  static const auto manager = FrameSiteManager::site_manager();
  return *manager;
}
__attribute__((noinline)) std::uintptr_t call_on(const FrameSiteManager& manager) {
  asm volatile("");
  return manager.callee();
}
std::uintptr_t __attribute__((stdcall)) guarded_run(INJECTOR_ENTRY_REGISTERS) {
  const FrameSiteManager& manager = frame_site_manager();
  manager.check_placed();
  const injector::linked_frame frame(
      reinterpret_cast<const void*>(&injector::hostkit_entry_handler), nullptr, &game_ebx);
  return call_on(manager);
}
std::uintptr_t __attribute__((stdcall)) bare_run(INJECTOR_ENTRY_REGISTERS) {
  (void)game_ebx;
  return call_on(frame_site_manager());
}
std::uintptr_t __attribute__((naked, cdecl)) guarded_entry() {
  asm volatile(INJECTOR_ENTRY_ASM : : "i"(&guarded_run));
}
std::uintptr_t __attribute__((naked, cdecl)) bare_entry() {
  asm volatile(INJECTOR_ENTRY_ASM : : "i"(&bare_run));
}

// The median, over rounds in which every case takes its turn, of each
// case's nanoseconds per run.
struct Case {
  const char* name;
  std::function<void()> set_up;  // before the case's turn in every round
  std::function<void()> run;
  std::vector<double> times{};
  double median = 0.0;
  double allocations = 0.0;
};

void measure(std::vector<Case>& cases) {
  for (int round = 0; round < kRounds; ++round) {
    for (Case& c : cases) {
      if (c.set_up) c.set_up();
      c.times.push_back(bench::nanoseconds_per_call_once(c.run, kRunsPerRound));
    }
  }
  for (Case& c : cases) {
    if (c.set_up) c.set_up();
    const auto before = testkit::allocations();
    for (int i = 0; i < 10'000; ++i) c.run();
    c.allocations = static_cast<double>(testkit::allocations() - before) / 10'000;
    c.median = bench::median(c.times);
  }
}

// `count` hookers on the frame tick site, each handler `return next() + 1;`.
std::vector<std::unique_ptr<TickHooker>> hookers;
void hook_frame_tick(std::size_t count) {
  while (hookers.size() > count) hookers.pop_back();
  while (hookers.size() < count) {
    hookers.push_back(std::make_unique<TickHooker>());
    hookers.back()->attach([](TickHooker::next_type next) -> std::uintptr_t { return next() + 1; });
  }
}

}  // namespace

void hooked_sites() {
  auto* const volatile callee =
      reinterpret_cast<std::uintptr_t(GAME_CDECL*)()>(standin::at(game::site::kFrameTickCallee));
  auto* const volatile guarded = &guarded_entry;
  auto* const volatile bare = &bare_entry;

  // The frame event: one empty pre handler first, as the plug-ins have it;
  // 4 and 16 handlers are that one and further ones.
  auto& event = plugin::frameEvent();
  event.add_handler(event.pre_handlers, empty_handler);
  const auto event_handlers = [&event](std::size_t count) {
    return [&event, count] {
      while (event.pre_handlers.size() > count) event.pre_handlers.pop_back();
      while (event.pre_handlers.size() < count) {
        event.pre_handlers.emplace_back(event.pre_handlers.size() % 2 == 0 ? empty_handler
                                                                           : another_empty_handler);
      }
    };
  };

  std::vector<Case> cases;
  cases.push_back({"direct callee call", nullptr, [&] { callee(); }});
  cases.push_back(
      {"site, not hooked", [] { hook_frame_tick(0); }, [] { standin::run_frame_tick(); }});
  const std::size_t hooker_counts[] = {1, 2, 4, 8, 16};
  for (std::size_t count : hooker_counts) {
    cases.push_back(
        {nullptr, [count] { hook_frame_tick(count); }, [] { standin::run_frame_tick(); }});
  }
  const std::size_t handler_counts[] = {1, 4, 16};
  for (std::size_t count : handler_counts) {
    cases.push_back({nullptr, event_handlers(count), [] { standin::run_frame_event(); }});
  }
  measure(cases);
  hook_frame_tick(0);
  event_handlers(1)();

  const Case& direct = cases[0];
  const Case& unhooked = cases[1];
  const double first = cases[2].median - unhooked.median;  // what the first hooker adds
  const char* what = "frame tick site, N hookers";
  for (std::size_t i = 0; i < std::size(hooker_counts); ++i) {
    const Case& c = cases[2 + i];
    char name[48];
    std::snprintf(name, sizeof name, "%zu hooker%s: run", hooker_counts[i],
                  hooker_counts[i] == 1 ? "" : "s");
    bench::row(what, name, c.median, "ns/run", "site, not hooked", c.median / unhooked.median);
    std::snprintf(name, sizeof name, "%zu hooker%s: heap allocations", hooker_counts[i],
                  hooker_counts[i] == 1 ? "" : "s");
    bench::goal_row("", name, c.allocations, "/run", "", 0.0, c.allocations, 0.0, "");
    what = "";
  }
  // Linear in the hookers: each further one adds no more than the first.
  // Each hooker nests two calls in the run (its handler's and its next's),
  // so past 8 hookers the nesting outgrows the return-address stack of
  // most processors (16 to 32 entries) and every return beyond it is
  // mispredicted: what those hookers add is shown on its own.
  const auto per_hooker = [&](std::size_t from, std::size_t to) {
    return (cases[2 + to].median - cases[2 + from].median) /
           static_cast<double>(hooker_counts[to] - hooker_counts[from]);
  };
  const double up_to_8 = per_hooker(0, 3);
  bench::goal_row("", "hookers 2 to 8, each adds", up_to_8, "ns/run", "", 0.0, up_to_8 / first, 1.0,
                  "x the first's");
  bench::row("", "hookers 9 to 16, each adds", per_hooker(3, 4), "ns/run", "the first hooker",
             per_hooker(3, 4) / first);
  bench::row("", "the first hooker adds", first, "ns/run");
  bench::row("", "site, not hooked", unhooked.median, "ns/run");
  bench::row("", "direct callee call", direct.median, "ns/run");

  what = "frame event site, N pre handlers";
  const std::size_t first_event = 2 + std::size(hooker_counts);
  for (std::size_t i = 0; i < std::size(handler_counts); ++i) {
    const Case& c = cases[first_event + i];
    char name[48];
    std::snprintf(name, sizeof name, "%zu handler%s: run", handler_counts[i],
                  handler_counts[i] == 1 ? "" : "s");
    if (handler_counts[i] == 1) {
      // The plug-ins' own case: one empty handler, against a direct call.
      bench::goal_row(what, name, c.median, "ns/run", "direct callee call",
                      c.median / direct.median, c.median / direct.median, 4.0, "x");
    } else {
      bench::row(what, name, c.median, "ns/run", "1 handler", c.median / cases[first_event].median);
    }
    std::snprintf(name, sizeof name, "%zu handler%s: heap allocations", handler_counts[i],
                  handler_counts[i] == 1 ? "" : "s");
    bench::goal_row("", name, c.allocations, "/run", "", 0.0, c.allocations, 0.0, "");
    what = "";
  }

  // What the unload's safety adds to every run of a hooked site: the run's
  // frame and the compare of the site's bytes. The best of a few rounds of
  // each: the difference of two small figures, which a busy moment would
  // swamp.
  constexpr int kCalls = 2'000'000;
  const double without = bench::nanoseconds_per_call([&] { bare(); }, kCalls);
  const double with_guard = bench::nanoseconds_per_call([&] { guarded(); }, kCalls);
  const double share = with_guard > without ? with_guard - without : 0.0;
  bench::goal_row("unload's share of a hooked run", "the run's frame and the check", share,
                  "ns/run", "", 0.0, share, 2.0, " ns");
}
