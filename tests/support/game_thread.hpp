// The game's thread, as a test plays it beside a loader: a thread of its own
// that runs one of the stand-in host's event sites over and over, as the
// game runs its frames, and counts the frames in which the game's routine at
// the site did not run exactly once or its value did not come back.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "tests/support/event_sites.hpp"

namespace testkit {

class GameThread {
 public:
  explicit GameThread(std::uintptr_t site) : site_(site), thread_([this] { run(); }) {}
  ~GameThread() {
    stop_ = true;
    thread_.join();
  }
  GameThread(const GameThread&) = delete;
  GameThread& operator=(const GameThread&) = delete;

  std::int64_t frames() const { return frames_.load(); }
  std::int64_t wrong_frames() const { return wrong_.load(); }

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
      const SiteRun run = run_event_site(site_);
      if (run.callee_runs != 1 || run.value != run.expected) ++wrong_;
      ++frames_;
    }
  }

  const std::uintptr_t site_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> pause_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::int64_t> frames_{0};
  std::atomic<std::int64_t> wrong_{0};
  std::thread thread_;
};

}  // namespace testkit
