// The game's thread for the development loader's tests: it plays frame
// after frame at the frame tick site, each with a frame's work of 0.2 to 1
// ms inside the game's routine there (called from the hook chain of
// whatever plug-in build runs), and keeps what the game received and when
// that value first came. A frame counts wrong when the game's routine did
// not run exactly once, or when the game received anything but its
// routine's value plus none or one of the builds' values.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/reload_folder.hpp"

namespace testkit {

class FramePlayer {
 public:
  explicit FramePlayer(std::vector<std::uintptr_t> build_values);
  ~FramePlayer();
  FramePlayer(const FramePlayer&) = delete;
  FramePlayer& operator=(const FramePlayer&) = delete;

  // What the game's routine returns, and what the game receives from a
  // build adding `build_value` to it.
  static std::uintptr_t game_value();
  static std::uintptr_t with_build(std::uintptr_t build_value) {
    return game_value() + build_value;
  }

  std::uintptr_t value() const { return value_.load(); }
  std::int64_t frames() const { return frames_.load(); }
  std::int64_t wrong_frames() const { return wrong_.load(); }

  // How long (microseconds) the game last played frames without any
  // build, from the first such frame to the first frame of a build after
  // them (as during a swap); 0 before any.
  std::uint64_t last_time_without_build() const { return without_.load(); }

  // Waits until the game receives `value` (at most `seconds`): the time
  // (now_microseconds) of the first frame that brought it, 0 when none did.
  std::uint64_t wait_for_value(std::uintptr_t value, double seconds = 10) const;
  // Waits until `count` more frames have been played.
  void wait_frames(std::int64_t count) const;

 private:
  void play();

  const std::vector<std::uintptr_t> allowed_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uintptr_t> value_{0};
  std::atomic<std::uint64_t> value_since_{0};
  std::atomic<std::int64_t> frames_{0};
  std::atomic<std::int64_t> wrong_{0};
  std::atomic<std::uint64_t> without_{0};
  std::thread thread_;
};

// The reloader loaded in `folder` with the build `built` (built beside the
// tests) in its reload folder as `name`, once that build's value reaches
// the game that `game` plays: the reloader, or null when it did not.
HMODULE load_reloader_with(const ReloadFolder& folder, const std::string& built,
                           const std::wstring& name, std::uintptr_t build_value,
                           const FramePlayer& game);

}  // namespace testkit
