// A plug-in unloaded by a thread that is inside it: a reloader that the
// game's own routine runs (a mod in the game's input handling, the game's
// "reload plug-ins" command), reached through the plug-in's hook chain at
// that site. FreeLibrary returns at once, the frame that unloaded it ends
// with the game's value, the game plays on, and a load after it binds.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "standins/host/host_standins.hpp"
#include "tests/support/event_sites.hpp"
#include "tests/support/game_thread.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kCycles = 1000;

// The reloader inside the game's routine: when asked, it frees the plug-in
// (and, for a reload, loads the file again) from inside the frame.
std::atomic<HMODULE> to_free{nullptr};
std::string reload_path;  // empty: only free
std::atomic<HMODULE> reloaded{nullptr};
std::atomic<int> unloads{0};
std::atomic<double> longest_free_ms{0.0};

void reloader() {
  HMODULE plugin = to_free.exchange(nullptr);
  if (plugin == nullptr) return;
  const auto start = Clock::now();
  FreeLibrary(plugin);
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (took > longest_free_ms) longest_free_ms = took;
  if (!reload_path.empty()) reloaded = LoadLibraryA(reload_path.c_str());
  ++unloads;
}

bool wait_for_unloads(int count) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (unloads.load() < count) {
    if (Clock::now() > deadline) return false;
    SwitchToThread();
  }
  return true;
}

struct InsideCase {
  const char* name;
  const char* dll;
  std::uintptr_t site;  // the site whose game routine runs the reloader
};
void PrintTo(const InsideCase& c, std::ostream* out) { *out << c.name; }

class UnloadFromInside : public testing::TestWithParam<InsideCase> {
 protected:
  void SetUp() override {
    standin::reset();
    standin::host().on_callee = reloader;
    dll_ = testkit::beside_tests(GetParam().dll);
  }
  void TearDown() override { standin::host().on_callee = nullptr; }

  void expect_no_note_of_staying() const {
    const auto& notes = standin::host().debug_notes;
    EXPECT_TRUE(std::none_of(notes.begin(), notes.end(),
                             [](const std::string& note) {
                               return note.find("stays loaded") != std::string::npos;
                             }))
        << "no unload had to keep the plug-in loaded: " << testing::PrintToString(notes);
  }

  std::string dll_;
};

TEST_P(UnloadFromInside, FreeLibraryReturnsAtOnceAndTheFrameEndsWithTheGamesValue) {
  const std::uintptr_t site = GetParam().site;
  const auto original = standin::site_bytes(site);
  int bound = 0;
  int unmapped = 0;
  {
    testkit::GameThread game(site);
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      HMODULE plugin = LoadLibraryA(dll_.c_str());
      ASSERT_NE(plugin, nullptr);
      if (testkit::calls_into(site, plugin)) ++bound;
      to_free = plugin;
      ASSERT_TRUE(wait_for_unloads(cycle + 1)) << "cycle " << cycle << ": no frame unloaded it";
      if (!testkit::still_mapped(plugin)) ++unmapped;
    }
    EXPECT_EQ(game.wrong_frames(), 0) << "of " << game.frames() << " frames";
  }
  EXPECT_EQ(bound, kCycles) << "every load bound the plug-in";
  EXPECT_EQ(unmapped, kCycles) << "every unload unmapped it";
  EXPECT_LT(longest_free_ms.load(), 500.0) << "no unload waited for its own thread";
  EXPECT_EQ(standin::site_bytes(site), original);
  expect_no_note_of_staying();
}

// Freed and loaded again from inside the same frame: the frame ends with the
// game's value, and the frames after it run the new copy.
TEST_P(UnloadFromInside, AReloadFromInsideAFrameRunsTheNewCopyFromTheNextFrameOn) {
  const std::uintptr_t site = GetParam().site;
  reload_path = dll_;
  HMODULE plugin = LoadLibraryA(dll_.c_str());
  ASSERT_NE(plugin, nullptr);
  {
    testkit::GameThread game(site);
    for (int cycle = 0; cycle < kCycles / 4; ++cycle) {
      to_free = plugin;
      ASSERT_TRUE(wait_for_unloads(cycle + 1)) << "cycle " << cycle;
      plugin = reloaded.exchange(nullptr);
      ASSERT_NE(plugin, nullptr) << "cycle " << cycle << ": the reload loaded it";
      ASSERT_TRUE(testkit::calls_into(site, plugin)) << "cycle " << cycle << ": the new copy bound";
    }
    EXPECT_EQ(game.wrong_frames(), 0) << "of " << game.frames() << " frames";
  }
  FreeLibrary(plugin);
  reload_path.clear();
  expect_no_note_of_staying();
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, UnloadFromInside,
    testing::Values(InsideCase{"aimcam", "aimcam.dll", game::site::kFrameTick},
                    InsideCase{"viewfix", "viewfix.dll", game::site::kFrameEvent},
                    InsideCase{"template_frame_tick", "myplugin.dll", game::site::kFrameTick},
                    InsideCase{"template_frame_event", "myplugin.dll", game::site::kFrameEvent}),
    [](const testing::TestParamInfo<InsideCase>& info) { return std::string(info.param.name); });

// A handler of the plug-in's own that unloads it (a mod's hook it called,
// say): the thread is in the plug-in's own code, which it returns into,
// and cannot be sent back without it. The plug-in stays loaded instead, and
// keeps working; FreeLibrary does not wait on its own thread.
HMODULE own_handler_frees = nullptr;
double own_free_ms = 0.0;
void free_from_the_handler() {
  const auto start = Clock::now();
  FreeLibrary(own_handler_frees);
  own_free_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

TEST(UnloadFromInsideItsOwnHandler, KeepsThePluginLoadedAndWorking) {
  standin::reset();
  HMODULE probe = LoadLibraryA(testkit::beside_tests("hook_probe.dll").c_str());
  ASSERT_NE(probe, nullptr);
  const auto count = testkit::export_of<int (*)(int)>(probe, "probe_count");
  const auto on_next_tick = testkit::export_of<void (*)(void (*)())>(probe, "probe_on_next_tick");
  ASSERT_TRUE(count && on_next_tick);
  own_handler_frees = probe;
  on_next_tick(free_from_the_handler);
  const testkit::SiteRun frame = testkit::run_event_site(game::site::kFrameTick);
  EXPECT_EQ(frame.callee_runs, 1);
  EXPECT_EQ(frame.value, frame.expected);
  EXPECT_LT(own_free_ms, 500.0) << "no wait on its own thread";
  EXPECT_TRUE(testkit::still_mapped(probe));
  EXPECT_THAT(standin::host().debug_notes,
              testing::Contains(testing::HasSubstr("unloaded by a thread inside its own code")));
  const int ticks = count(2);
  const testkit::SiteRun next = testkit::run_event_site(game::site::kFrameTick);
  EXPECT_EQ(next.value, next.expected);
  EXPECT_EQ(count(2), ticks + 1) << "its handler runs on";
}

}  // namespace
