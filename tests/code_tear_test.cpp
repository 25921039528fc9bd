// A CALL or JMP planted, or put back, while another thread runs it, at every
// place of its last bytes in a cache line: where the 5 bytes lie in two
// lines, another processor may fetch one line before a change and the other
// after it. A thread must only ever run the old instruction or the new one.
//
// The instruction switches between two targets whose displacements differ
// in every byte; every byte around them is a RET, so a branch made of part
// of each displacement lands on a RET and comes back with EAX as the caller
// left it (0), where either target returns its own number.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "injector/hooking.hpp"
#include "injector/memory.hpp"

namespace {

// How many runs of the place each case makes, while the other thread
// switches it. (HOSTKIT_TEAR_RUNS changes it for a longer trial.)
std::uint64_t runs_per_case() {
  char text[32] = {};
  if (GetEnvironmentVariableA("HOSTKIT_TEAR_RUNS", text, sizeof text) > 0) {
    return std::strtoull(text, nullptr, 10);
  }
  return 200'000'000;
}

constexpr std::uint32_t kDisplacementA = 0x00011234;  // 34 12 01 00
constexpr std::uint32_t kDisplacementB = 0x01234567;  // 67 45 23 01
constexpr std::uintptr_t kLine = 0x40000;             // where the place's cache line starts
constexpr std::size_t kSpan = 0x2000000;              // 32 MiB of RETs, past every mix

// The code: the place at `offset` into a 64-byte line, a RET after it (a
// CALL there comes back to it), the two targets, RETs everywhere else; and
// apart from it the runner, which clears EAX and goes to the place.
class TearingGround {
 public:
  explicit TearingGround(std::size_t offset) {
    base_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, kSpan, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    runner_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    if (base_ == nullptr || runner_ == nullptr) return;
    std::memset(base_, 0xC3, kSpan);
    place_ = reinterpret_cast<std::uintptr_t>(base_) + kLine + offset;
    target_a_ = place_ + 5 + kDisplacementA;
    target_b_ = place_ + 5 + kDisplacementB;
    put_return_of(target_a_, 0xA);
    put_return_of(target_b_, 0xB);
    // xor eax, eax; jmp place
    runner_[0] = 0x31;
    runner_[1] = 0xC0;
    runner_[2] = 0xE9;
    const auto to_place =
        static_cast<std::uint32_t>(place_ - (reinterpret_cast<std::uintptr_t>(runner_) + 7));
    std::memcpy(runner_ + 3, &to_place, 4);
  }
  ~TearingGround() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
    if (runner_ != nullptr) VirtualFree(runner_, 0, MEM_RELEASE);
  }
  TearingGround(const TearingGround&) = delete;
  TearingGround& operator=(const TearingGround&) = delete;

  bool made() const { return base_ != nullptr && runner_ != nullptr; }
  std::uintptr_t place() const { return place_; }
  std::uintptr_t a() const { return target_a_; }
  std::uintptr_t b() const { return target_b_; }
  // Puts a branch there directly, as a fixture does, before the thread runs.
  void put(const std::array<std::uint8_t, 5>& branch) {
    std::memcpy(reinterpret_cast<void*>(place_), branch.data(), branch.size());
    FlushInstructionCache(GetCurrentProcess(), reinterpret_cast<void*>(place_), branch.size());
  }
  std::uintptr_t run() const {
    auto* const volatile go = reinterpret_cast<std::uintptr_t (*)()>(runner_);
    return go();
  }

 private:
  // mov eax, value; ret
  static void put_return_of(std::uintptr_t at, std::uint8_t value) {
    const std::uint8_t code[6] = {0xB8, value, 0, 0, 0, 0xC3};
    std::memcpy(reinterpret_cast<void*>(at), code, sizeof code);
  }

  std::uint8_t* base_ = nullptr;
  std::uint8_t* runner_ = nullptr;
  std::uintptr_t place_ = 0;
  std::uintptr_t target_a_ = 0;
  std::uintptr_t target_b_ = 0;
};

enum class Change { plant_call, plant_jump, put_back };

struct TearCase {
  Change change;
  std::size_t offset;
};

std::string name_of(const TearCase& c) {
  const char* change = c.change == Change::plant_call   ? "plant_call"
                       : c.change == Change::plant_jump ? "plant_jump"
                                                        : "put_back";
  return std::string(change) + "_at_" + std::to_string(c.offset);
}
void PrintTo(const TearCase& c, std::ostream* out) { *out << name_of(c); }

class CodeTear : public testing::TestWithParam<TearCase> {};

TEST_P(CodeTear, AThreadRunningThePlaceNeverRunsAMixOfTwoBranches) {
  const TearCase& c = GetParam();
  TearingGround ground(c.offset);
  ASSERT_TRUE(ground.made());
  const std::uintptr_t place = ground.place();
  const bool jumps = c.change == Change::plant_jump;
  ground.put(jumps ? injector::relative_jump(place, ground.a())
                   : injector::relative_call(place, ground.a()));

  const std::uint64_t wanted = runs_per_case();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> runs{0};
  std::uint64_t seen_a = 0, seen_b = 0, torn = 0;
  std::thread runner([&] {
    std::uint64_t made = 0;
    while (made < wanted) {
      const std::uintptr_t value = ground.run();
      if (value == 0xA) {
        ++seen_a;
      } else if (value == 0xB) {
        ++seen_b;
      } else {
        ++torn;
      }
      if ((++made & 0xFFFF) == 0) runs = made;
    }
    done = true;
  });

  // Switch between the two targets until the runner is done.
  injector::scoped_basic<5> kept;
  std::uint64_t switches = 0;
  for (bool to_b = true; !done; to_b = !to_b, ++switches) {
    const std::uintptr_t target = to_b ? ground.b() : ground.a();
    switch (c.change) {
      case Change::plant_call:
        injector::plant_call(place, target);
        break;
      case Change::plant_jump:
        injector::plant_jump(place, target);
        break;
      case Change::put_back:
        // Kept with its CALL to A, then a CALL to B, put back to A: the put
        // back is the change under test (the plant happens too, the other
        // way round, which the first case covers).
        if (to_b) {
          kept.keep_bytes(place, 5, true);
          injector::plant_call(place, ground.b());
          kept.note_placed();
        } else {
          kept.undo();
        }
        break;
    }
  }
  runner.join();

  EXPECT_EQ(torn, 0u) << "runs that went neither to A nor to B, of " << wanted;
  EXPECT_GT(switches, 20u);
  EXPECT_GT(seen_a, 0u);
  EXPECT_GT(seen_b, 0u);
}

std::vector<TearCase> every_case() {
  std::vector<TearCase> cases;
  for (Change change : {Change::plant_call, Change::plant_jump, Change::put_back}) {
    for (std::size_t offset = 56; offset <= 63; ++offset) cases.push_back({change, offset});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(OffsetsInALine, CodeTear, testing::ValuesIn(every_case()),
                         [](const testing::TestParamInfo<TearCase>& info) {
                           return name_of(info.param);
                         });

}  // namespace
