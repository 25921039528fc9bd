/*
 * Runs the game's frames on a thread of its own: each frame calls the frame tick site, whose game
 * routine is made to busy-wait, checks the returned value against the game's value and each
 * build's, and records value changes with their time. Waiters poll those atomics from the test
 * thread.
 */
#include "tests/support/frame_player.hpp"

#include <windows.h>

#include <algorithm>

#include "standins/host/host_standins.hpp"

namespace testkit {
namespace {

// A frame's work in the game's routine: 0.2 to 1 ms.
void frame_work() {
  static unsigned frame = 0;
  // Frame 0 waits 200 µs, frame 8 waits 1000 µs, and frame 9 starts over at 200.
  const std::uint64_t until = now_microseconds() + 200 + 100 * (frame++ % 9);
  while (now_microseconds() < until) {
  }
}

}  // namespace

FramePlayer::FramePlayer(std::vector<std::uintptr_t> build_values)
    : allowed_(std::move(build_values)) {
  standin::host().on_callee = frame_work;
  thread_ = std::thread([this] { play(); });
  // Returns only after a first frame, so value() already holds what the game received.
  wait_frames(1);
}

FramePlayer::~FramePlayer() {
  stop_ = true;
  thread_.join();
  standin::host().on_callee = nullptr;
}

std::uintptr_t FramePlayer::game_value() { return standin::host().frame_tick_value; }

void FramePlayer::play() {
  const auto& host = standin::host();
  std::uint64_t without_since = 0;  // the first frame of a stretch without a build
  while (!stop_) {
    const int before = host.frame_tick_callee_calls;
    const std::uintptr_t value = standin::run_frame_tick();
    const bool allowed = value == game_value() ||
                         std::any_of(allowed_.begin(), allowed_.end(),
                                     [&](auto build) { return value == with_build(build); });
    if (host.frame_tick_callee_calls != before + 1 || !allowed) ++wrong_;
    if (value != value_.load()) {
      const std::uint64_t now = now_microseconds();
      if (value == game_value()) {
        without_since = now;
      } else if (without_since != 0) {
        without_ = now - without_since;
        without_since = 0;
      }
      // Stored before value_, so a waiter that sees the new value reads this frame's time.
      value_since_ = now;
      value_ = value;
    }
    ++frames_;
  }
}

std::uint64_t FramePlayer::wait_for_value(std::uintptr_t value, double seconds) const {
  const std::uint64_t until = now_microseconds() + static_cast<std::uint64_t>(seconds * 1e6);
  while (value_.load() != value) {
    // Zero on timeout, which load_reloader_with reads as failure.
    if (now_microseconds() > until) return 0;
    Sleep(1);
  }
  return value_since_.load();
}

void FramePlayer::wait_frames(std::int64_t count) const {
  const std::int64_t until = frames_.load() + count;
  while (frames_.load() < until) Sleep(0);
}

HMODULE load_reloader_with(const ReloadFolder& folder, const std::string& built,
                           const std::wstring& name, std::uintptr_t build_value,
                           const FramePlayer& game) {
  folder.write_build(built, name);
  HMODULE reloader = folder.load_reloader();
  if (reloader == nullptr) return nullptr;
  return game.wait_for_value(FramePlayer::with_build(build_value)) != 0 ? reloader : nullptr;
}

}  // namespace testkit
