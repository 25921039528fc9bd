// A loader that loads a plug-in while the game already runs frames: the game
// thread runs frames in a tight loop on its own while this thread loads the
// real plug-in DLL over and over. Each load must bind the plug-in without
// the game ever reaching a half-made hook; a crash ends the process and
// fails the test. The unloads happen between frames.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "standins/host/host_standins.hpp"
#include "tests/support/event_sites.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"

namespace {

constexpr int kLoads = 1000;
// Frames the game runs with each copy loaded before it is unloaded.
constexpr long kFramesPerLoad = 3;

// Runs the host's caller of an event site once: whether the game's callee
// ran exactly once and its value came back.
bool run_site_once(std::uintptr_t site) {
  const testkit::SiteRun run = testkit::run_event_site(site);
  return run.callee_runs == 1 && run.value == run.expected;
}

// The game thread: runs one site over and over until stopped.
class GameThread {
 public:
  explicit GameThread(std::uintptr_t site) : site_(site), thread_([this] { run(); }) {}
  ~GameThread() {
    stop_ = true;
    thread_.join();
  }
  GameThread(const GameThread&) = delete;
  GameThread& operator=(const GameThread&) = delete;

  long frames() const { return frames_.load(); }
  long wrong_frames() const { return wrong_.load(); }

  // Holds the game between two frames while `during` runs.
  template <class F>
  void between_frames(F during) {
    pause_ = true;
    while (!paused_.load()) std::this_thread::yield();
    during();
    pause_ = false;
    while (paused_.load()) std::this_thread::yield();
  }

 private:
  void run() {
    while (!stop_.load()) {
      if (pause_.load()) {
        paused_ = true;
        while (pause_.load()) std::this_thread::yield();
        paused_ = false;
        continue;
      }
      if (!run_site_once(site_)) ++wrong_;
      ++frames_;
    }
  }

  const std::uintptr_t site_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  std::atomic<bool> paused_{false};
  std::atomic<long> frames_{0};
  std::atomic<long> wrong_{0};
  std::thread thread_;
};

// A plug-in and the one of its sites the game thread runs meanwhile. (Once
// viewfix's init handler runs it waits for the loader, so the init site is a
// case of its own: run together, it would hold the game thread away from
// the frame site while the frame site is being hooked.)
struct LatePlugin {
  const char* name;
  const char* dll;
  std::uintptr_t site;
};
void PrintTo(const LatePlugin& p, std::ostream* out) { *out << p.name; }

class LateLoad : public testing::TestWithParam<LatePlugin> {};

TEST_P(LateLoad, TheGameThreadNeverMeetsAHalfMadeHook) {
  standin::reset();
  const std::string dll = testkit::beside_tests(GetParam().dll);
  const std::uintptr_t site = GetParam().site;
  const auto original = standin::site_bytes(site);
  int bound = 0;
  {
    GameThread game(site);
    for (int load = 0; load < kLoads; ++load) {
      const long frames_before = game.frames();
      HMODULE plugin = LoadLibraryA(dll.c_str());
      ASSERT_NE(plugin, nullptr);
      // The game runs a few frames through the plug-in, then pauses for the
      // unload.
      while (game.frames() < frames_before + kFramesPerLoad + 1) std::this_thread::yield();
      game.between_frames([&] {
        if (testkit::range_of(plugin).contains(testkit::relative_target(standin::at(site)))) {
          ++bound;
        }
        FreeLibrary(plugin);
      });
    }
    EXPECT_EQ(game.wrong_frames(), 0) << "of " << game.frames() << " frames";
  }
  EXPECT_EQ(bound, kLoads) << "every load bound the plug-in";
  EXPECT_EQ(standin::site_bytes(site), original);
}

INSTANTIATE_TEST_SUITE_P(
    Plugins, LateLoad,
    testing::Values(LatePlugin{"aimcam_frame_tick", "aimcam.dll", game::site::kFrameTick},
                    LatePlugin{"viewfix_frame_event", "viewfix.dll", game::site::kFrameEvent},
                    LatePlugin{"viewfix_init_event", "viewfix.dll", game::site::kInitEvent}),
    [](const testing::TestParamInfo<LatePlugin>& info) { return std::string(info.param.name); });

}  // namespace
