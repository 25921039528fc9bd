// A plug-in that has taken over many places in code, unloaded while game
// threads run all of them: every place goes back before the unload waits
// for the threads inside the plug-in, however many places there are.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"

namespace {

constexpr int kPlaces = 100;
constexpr int kStride = 16;
constexpr std::uintptr_t kGameValue = 0x6A3E0000;

// The game's routine behind every place but the first, with some work in
// it: the thread that runs them is inside it most of the time, called from
// the plug-in's routine.
extern "C" std::uintptr_t __attribute__((cdecl)) game_routine() {
  LARGE_INTEGER start, now, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  do {
    QueryPerformanceCounter(&now);
  } while ((now.QuadPart - start.QuadPart) * 1'000'000 < 20 * frequency.QuadPart);
  return kGameValue;
}

// The first place's routine holds its thread until the test lets it go: the
// unload waits for it meanwhile.
std::atomic<bool> holding{false};
std::atomic<bool> held{false};
extern "C" std::uintptr_t __attribute__((cdecl)) holding_routine() {
  held = true;
  while (holding) Sleep(1);
  return kGameValue;
}

// The game's code: at every place a CALL of the game's routine, then a RET,
// so that each place can be run as a function of its own.
class GameCode {
 public:
  GameCode()
      : code_(static_cast<std::uint8_t*>(VirtualAlloc(
            nullptr, kPlaces * kStride, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE))) {
    std::memset(code_, 0xCC, kPlaces * kStride);
    for (int i = 0; i < kPlaces; ++i) {
      const auto routine =
          reinterpret_cast<std::uintptr_t>(i == 0 ? &holding_routine : &game_routine);
      const auto call = testkit::branch_bytes(0xE8, place(i), routine);
      std::memcpy(code_ + i * kStride, call.data(), call.size());
      code_[i * kStride + 5] = 0xC3;
    }
    DWORD old = 0;
    VirtualProtect(code_, kPlaces * kStride, PAGE_EXECUTE_READ, &old);
    original_.assign(code_, code_ + kPlaces * kStride);
  }
  ~GameCode() { VirtualFree(code_, 0, MEM_RELEASE); }
  GameCode(const GameCode&) = delete;
  GameCode& operator=(const GameCode&) = delete;

  std::uintptr_t place(int i) const {
    return reinterpret_cast<std::uintptr_t>(code_ + i * kStride);
  }
  std::uintptr_t run(int i) const {
    auto* const volatile routine = reinterpret_cast<std::uintptr_t (*)()>(place(i));
    return routine();
  }
  bool as_it_was() const { return std::memcmp(code_, original_.data(), original_.size()) == 0; }

 private:
  std::uint8_t* code_;
  std::vector<std::uint8_t> original_;
};

TEST(ManyPlaces, AHundredPlacesGoBackBeforeTheUnloadWaitsForTheThreadsInside) {
  GameCode game;
  HMODULE probe = LoadLibraryA(testkit::beside_tests("places_probe.dll").c_str());
  ASSERT_NE(probe, nullptr);
  const auto take_over =
      testkit::export_of<void (*)(std::uintptr_t, int, int)>(probe, "probe_take_over");
  ASSERT_NE(take_over, nullptr);
  take_over(game.place(0), kPlaces, kStride);
  for (int i = 1; i < kPlaces; ++i) ASSERT_EQ(game.run(i), kGameValue + 1) << "place " << i;

  // One thread stays inside the plug-in, through the first place, until let
  // go; another runs every other place, in an order of its own.
  holding = true;
  std::thread stuck([&] { game.run(0); });
  while (!held) Sleep(1);
  std::atomic<bool> stop{false};
  std::atomic<bool> counting{false};
  std::atomic<long> wrong{0};
  std::atomic<long> into_the_plugin{0};
  std::atomic<long> runs{0};
  std::thread player([&] {
    std::uint32_t order = 1;
    while (!stop) {
      order = order * 1103515245u + 12345u;
      const int i = 1 + static_cast<int>((order >> 16) % (kPlaces - 1));
      const bool counted = counting;
      const std::uintptr_t value = game.run(i);
      if (value != kGameValue && value != kGameValue + 1) ++wrong;
      if (counted && value != kGameValue) ++into_the_plugin;
      ++runs;
    }
  });
  while (runs < 10 * kPlaces) SwitchToThread();

  // The unload puts every place back, then waits for the thread inside.
  std::thread loader([&] { FreeLibrary(probe); });
  Sleep(200);
  counting = true;
  Sleep(200);
  const long counted_runs = runs;
  holding = false;
  loader.join();
  stuck.join();
  stop = true;
  player.join();

  EXPECT_GT(counted_runs, 0);
  EXPECT_EQ(into_the_plugin.load(), 0) << "runs that entered the plug-in while its unload waited";
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_FALSE(testkit::still_mapped(probe)) << "the probe went";
  EXPECT_TRUE(game.as_it_was()) << "every place holds the game's bytes again";
}

}  // namespace
