// The development loader as a modder meets it: how soon a new build, written
// into reload\ while the game plays, reaches the game, and how long the game
// plays without the plug-in meanwhile (the swap itself). The reloader runs
// with its default settings, as installed, so the settle time it waits for a
// build to stay the same is in the first figure. A game thread plays frames
// with a frame's work inside the game's routine, as in the tests.
#include <windows.h>

#include <cstdint>
#include <vector>

#include "bench/bench_support.hpp"
#include "bench/benches.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/frame_player.hpp"
#include "tests/support/reload_folder.hpp"

void reload_swaps() {
  constexpr int kSwaps = 21;
  constexpr std::uintptr_t kValues[2] = {0x100, 0x200};
  constexpr const char* kBuilds[2] = {"reload_probe_a.dll", "reload_probe_b.dll"};
  standin::reset();
  // No settings file: the defaults.
  const testkit::ReloadFolder folder(L"kit_bench reloader", "");
  testkit::FramePlayer game({kValues[0], kValues[1]});
  HMODULE reloader =
      testkit::load_reloader_with(folder, kBuilds[0], L"reload_probe.dll", kValues[0], game);
  if (reloader == nullptr) {
    bench::row("reloader: the first build did not load", "", 0, "");
    return;
  }
  std::vector<double> latencies, without;
  for (int swap = 1; swap <= kSwaps; ++swap) {
    const std::uint64_t written = folder.write_build(kBuilds[swap % 2], L"reload_probe.dll");
    const std::uint64_t seen =
        game.wait_for_value(testkit::FramePlayer::with_build(kValues[swap % 2]));
    if (seen == 0) {
      bench::row("reloader: a build never reached the game", "", swap, "");
      break;
    }
    latencies.push_back(static_cast<double>(seen - written) / 1000);
    without.push_back(static_cast<double>(game.last_time_without_build()) / 1000);
  }
  FreeLibrary(reloader);
  if (latencies.empty()) return;
  const auto worst = [](const std::vector<double>& values) {
    double most = 0;
    for (const double value : values) most = value > most ? value : most;
    return most;
  };
  bench::row("reloader swap, default settings", "written to first frame, median",
             bench::median(latencies), "ms");
  bench::row("", "written to first frame, worst", worst(latencies), "ms");
  bench::row("", "game without the plug-in, median", bench::median(without), "ms");
  bench::row("", "game without the plug-in, worst", worst(without), "ms");
  bench::row("", "wrong frames", static_cast<double>(game.wrong_frames()), "");
}
