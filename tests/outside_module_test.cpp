// The repair of the outside module, with the stand-in "Kestrelview.sp"
// loaded from beside the test into the stand-in host.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "shared/address_table.hpp"
#include "shared/kit_context.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/os_fake.hpp"
#include "tests/support/plugin_paths.hpp"
#include "viewfix/heading_limiter.hpp"
#include "viewfix/outside_module.hpp"

namespace {

using standin::host;

// The module's linked-value load as the stand-in (like the real module) has
// it at +0x47EC: mov ecx,[edx+0x58C]; movzx ecx,word ptr [ecx+0x22].
constexpr std::array<std::uint8_t, 10> kOriginalLoad = {0x8B, 0x8A, 0x8C, 0x05, 0x00,
                                                        0x00, 0x0F, 0xB7, 0x49, 0x22};
constexpr std::uint32_t kHostGuard = 0x51104E8B;  // the stand-in host's bytes 8B 4E 10 51

// The pointer as the 32-bit value written into the module's code, for comparison with dword_at.
std::uint32_t address_of(const void* p) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

using testkit::bytes_at;
// memcpy reads four bytes at any alignment without reinterpreting the address as a typed pointer.
std::uint32_t dword_at(std::uintptr_t address) {
  std::uint32_t value;
  std::memcpy(&value, reinterpret_cast<const void*>(address), 4);
  return value;
}

using testkit::export_of;

class Repair : public testing::Test {
 protected:
  // Each test loads the outside module afresh from beside the tests and resolves its four exports.
  // The test stops at once if the module or any export is missing.
  void SetUp() override {
    standin::reset();
    module_ = LoadLibraryA(testkit::beside_tests("Kestrelview.sp").c_str());
    ASSERT_NE(module_, nullptr);
    base_ = reinterpret_cast<std::uintptr_t>(module_);
    linked_value_ = export_of<LinkedValueFn>(module_, "kestrelview_linked_value");
    count_ = export_of<VoidFn>(module_, "kestrelview_count");
    own_count_ = export_of<CountFn>(module_, "kestrelview_own_count");
    silence_guard_ = export_of<VoidFn>(module_, "kestrelview_silence_guard");
    ASSERT_TRUE(linked_value_ && count_ && own_count_ && silence_guard_);
  }

  // Builds a record holding value and runs the module's linked-value load on it. Before the repair
  // the value comes back as given; after it, clamped.
  std::uint32_t module_path(std::uint16_t value) {
    standin::LinkedRecords records;
    records.set_value(value);
    return linked_value_(records.record.data());
  }
  // Where the 5-byte jump at +0x47EC leads, computed from its relative displacement.
  std::uintptr_t jump_destination() const { return testkit::relative_target(base_ + 0x47EC); }
  void repair() {
    // Calling through a volatile pointer forces a real call that the compiler cannot inline or
    // fold.
    auto* volatile run = &viewfix::repair_outside_module;
    run();
  }

  using LinkedValueFn = std::uint32_t (*)(const void*);
  using VoidFn = void (*)();
  using CountFn = std::uint32_t (*)();
  HMODULE module_ = nullptr;
  std::uintptr_t base_ = 0;
  LinkedValueFn linked_value_ = nullptr;
  VoidFn count_ = nullptr;
  CountFn own_count_ = nullptr;
  VoidFn silence_guard_ = nullptr;
};

TEST_F(Repair, BeforeTheRepairTheModulesOwnCodeRuns) {
  // The module is still as loaded: the original load bytes, the cell at +0x1FFA not yet pointing
  // at redirect_cell, values passed through unchanged, and count_ raising the module's own
  // counter.
  EXPECT_EQ(bytes_at<10>(base_ + 0x47EC), kOriginalLoad);
  EXPECT_NE(dword_at(base_ + 0x1FFA), address_of(&viewfix::redirect_cell));
  EXPECT_EQ(module_path(1000), 1000u);
  EXPECT_EQ(module_path(65535), 65535u);
  count_();
  EXPECT_EQ(own_count_(), 1u);
}

// The module's code may run on another thread while the repair runs: the
// jump must find where to go on the moment it exists.
TEST_F(Repair, WhereTheThunkGoesOnIsStoredBeforeTheJumpIsWritten) {
  // Zeroed first, so an address left by an earlier repair cannot satisfy the check.
  viewfix::viewfix_resume_address = 0;
  testkit::OsFake os;
  std::vector<std::uintptr_t> seen;
  // Records the resume address at each one-byte read-write-execute lift at +0x47EC, the lift made
  // to write the jump opcode. +0x47F6 is ten bytes past +0x47EC, the length of kOriginalLoad.
  os.on_protect = [&](const testkit::ProtectCall& call) {
    if (call.address == base_ + 0x47EC && call.size == 1 &&
        call.protection == PAGE_EXECUTE_READWRITE) {
      seen.push_back(viewfix::viewfix_resume_address);
    }
  };
  repair();
  // Cleared so the hook, which refers to seen, is not called again during the rest of the test.
  os.on_protect = nullptr;
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), base_ + 0x47F6) << "when the jump's opcode is written";
}

TEST_F(Repair, RedirectsTheCellPlantsTheJumpAndPinsViewfix) {
  hostkit::resolve_address(0);  // the kit context's own look at the host image
  testkit::OsFake os;
  repair();
  EXPECT_EQ(viewfix::outside_module, module_);
  // The repair looks the module up by name exactly once.
  EXPECT_THAT(os.module_handle_names, testing::ElementsAre("Kestrelview.sp"));
  EXPECT_EQ(dword_at(base_ + 0x1FFA), address_of(&viewfix::redirect_cell));
  EXPECT_EQ(bytes_at<1>(base_ + 0x47EC)[0], 0xE9);
  EXPECT_EQ(jump_destination(), reinterpret_cast<std::uintptr_t>(&viewfix::viewfix_clamp_thunk));
  // The jump fills +0x47EC to +0x47F0. The five bytes from +0x47F1 to +0x47F5 must match
  // kOriginalLoad from index 5, and the thunk resumes at +0x47F6 just after them.
  const auto tail = bytes_at<5>(base_ + 0x47F1);
  EXPECT_TRUE(std::equal(tail.begin(), tail.end(), kOriginalLoad.begin() + 5))
      << "the 5 bytes up to +0x47F6 stay as they were";
  EXPECT_EQ(viewfix::viewfix_resume_address, base_ + 0x47F6);
  // The guard captured is the host's own bytes, read with the protection lifted as the next check
  // shows.
  EXPECT_EQ(viewfix::saved_guard_bytes, kHostGuard);
  EXPECT_THAT(os.protect_calls, testing::Contains(testkit::ProtectCall{game::code::kGuarded, 4,
                                                                       PAGE_EXECUTE_READWRITE}))
      << "the guarded code is read at its absolute address with the protection lifted";
  // The repair makes exactly one module-from-address lookup, and that lookup pins the module.
  EXPECT_THAT(os.module_from_address_pins, testing::ElementsAre(true));
}

TEST_F(Repair, AfterTheRepairTheModulesValueIsLimitedAndItCountsInViewfixsCell) {
  repair();
  // Values up to 611 pass unchanged; 612 and everything above it, up to 65535, arrive as 611.
  const std::pair<std::uint16_t, std::uint32_t> cases[] = {{0, 0},     {5, 5},      {611, 611},
                                                           {612, 611}, {1000, 611}, {65535, 611}};
  for (const auto& [value, arrived] : cases) {
    EXPECT_EQ(module_path(value), arrived) << "value " << value;
  }
  count_();
  count_();
  // Both count_ calls land in viewfix's redirect_cell, and the module's own counter stays at 0.
  EXPECT_EQ(viewfix::redirect_cell, 2u);
  EXPECT_EQ(own_count_(), 0u);
}

TEST_F(Repair, ASecondRepairWritesTheSameCodeAndCapturesTheGuardAfresh) {
  repair();
  const auto cell = bytes_at<4>(base_ + 0x1FFA);
  const auto load = bytes_at<10>(base_ + 0x47EC);
  silence_guard_();  // the module switches the host's guarded code off
  ASSERT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), 0x90909090u);
  testkit::OsFake os;
  // The second repair writes the same cell and jump bytes, but captures the guard again, this time
  // in its silenced state.
  repair();
  EXPECT_EQ(bytes_at<4>(base_ + 0x1FFA), cell);
  EXPECT_EQ(bytes_at<10>(base_ + 0x47EC), load);
  EXPECT_EQ(viewfix::viewfix_resume_address, base_ + 0x47F6);
  EXPECT_EQ(viewfix::saved_guard_bytes, 0x90909090u);
  EXPECT_THAT(os.module_from_address_pins, testing::ElementsAre(true));
  // The clamp still holds after the second repair: 900 arrives as 611.
  EXPECT_EQ(module_path(900), 611u);
}

TEST_F(Repair, AModuleGoneByTheNextRepairIsForgottenAndNothingIsTouched) {
  repair();
  // A new guard value that a repair going on would capture; saved_guard_bytes keeping kHostGuard
  // shows it stopped.
  standin::poke_value<std::uint32_t>(game::code::kGuarded, 0x12345678);
  testkit::OsFake os;
  os.hide_module_handles = true;
  repair();
  // A module no longer found clears outside_module. No protection is lifted and nothing is pinned.
  EXPECT_EQ(viewfix::outside_module, nullptr);
  EXPECT_THAT(os.protect_calls, testing::IsEmpty());
  EXPECT_THAT(os.module_from_address_pins, testing::IsEmpty());
  EXPECT_EQ(viewfix::saved_guard_bytes, kHostGuard) << "not recaptured";
}

TEST_F(Repair, TheLimiterRunsOnceTheModuleSwitchesTheGuardOff) {
  hostkit::resolve_host_address_table();
  repair();
  host().player.heading_radians = 2.0f;  // about 115 degrees, the camera at 0
  // With the guard as captured, a limiter call neither turns the limiter on nor sets the heading.
  viewfix::limit_heading();
  EXPECT_FALSE(viewfix::limiter_active) << "the guard as captured leaves the limiter off";
  EXPECT_TRUE(host().set_heading_calls.empty());

  silence_guard_();
  viewfix::limit_heading();
  EXPECT_TRUE(viewfix::limiter_active);
  ASSERT_EQ(host().set_heading_calls.size(), 1u);

  // Anything else written there is undone, and the limiter stops.
  standin::poke_value<std::uint32_t>(game::code::kGuarded, 0x0BADC0DE);
  // The unknown value is replaced by the captured bytes, and the limiter turns off without another
  // heading call.
  viewfix::limit_heading();
  EXPECT_FALSE(viewfix::limiter_active);
  EXPECT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), kHostGuard);
  EXPECT_EQ(host().set_heading_calls.size(), 1u);
}

TEST(RepairWithoutTheModule, LooksItUpOnlyAndTouchesNothing) {
  testkit::OsFake os;
  // With no module loaded the repair only looks the module up by name. The GetModuleHandleA check
  // afterwards shows the lookup did not load it.
  viewfix::repair_outside_module();
  EXPECT_EQ(viewfix::outside_module, nullptr);
  EXPECT_THAT(os.module_handle_names, testing::ElementsAre("Kestrelview.sp"));
  EXPECT_THAT(os.protect_calls, testing::IsEmpty());
  EXPECT_THAT(os.module_from_address_pins, testing::IsEmpty());
  EXPECT_EQ(viewfix::saved_guard_bytes, 0u);
  EXPECT_EQ(viewfix::viewfix_resume_address, 0u);
  EXPECT_EQ(GetModuleHandleA("Kestrelview.sp"), nullptr) << "looked up, never loaded";
}

// A module image made by hand: its PE header says how large it is, and it is
// mapped read-write-execute far enough to hold every place the repair touches.
class HandMadeModule {
 public:
  // 0x5000 bytes cover every place the repair touches, from the cell at +0x1FFA to the resume
  // place at +0x47F6. The SizeOfImage written into the header may claim more or less than this.
  static constexpr std::size_t kMapped = 0x5000;
  static constexpr std::uintptr_t kNtHeaders = 0x80;

  explicit HandMadeModule(std::uint32_t size_of_image) {
    base_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, kMapped, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    // Filled with one byte value throughout, so bytes() can show that nothing changed.
    std::memset(base_, 0xCC, kMapped);
    put<std::uint16_t>(0, 0x5A4D);               // "MZ"
    put<std::uint32_t>(0x3C, kNtHeaders);        // e_lfanew
    put<std::uint32_t>(kNtHeaders, 0x00004550);  // "PE\0\0"
    // SizeOfImage lies 0x50 bytes into the NT headers: a 4-byte signature, a 20-byte file header,
    // then 0x38 into the optional header.
    put<std::uint32_t>(kNtHeaders + 0x50, size_of_image);
  }
  ~HandMadeModule() { VirtualFree(base_, 0, MEM_RELEASE); }
  HandMadeModule(const HandMadeModule&) = delete;
  HandMadeModule& operator=(const HandMadeModule&) = delete;

  template <class T>
  void put(std::size_t offset, T value) {
    std::memcpy(base_ + offset, &value, sizeof value);
  }
  void* handle() const { return base_; }
  // A copy of every mapped byte, for comparing before and after.
  std::vector<std::uint8_t> bytes() const { return {base_, base_ + kMapped}; }

 private:
  std::uint8_t* base_;
};

struct SizeCase {
  const char* name;
  std::uint32_t size_of_image;
  // Whether this SizeOfImage must lead to a repair.
  bool repaired;
};
void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

class RepairBySize : public testing::TestWithParam<SizeCase> {};

TEST_P(RepairBySize, OnlyAModuleReachingPastItsResumePlaceIsRepaired) {
  standin::reset();
  HandMadeModule module(GetParam().size_of_image);
  const auto before = module.bytes();
  const auto guard = standin::peek<std::uint32_t>(game::code::kGuarded);
  // A marker value that any capture of the guard would overwrite.
  viewfix::saved_guard_bytes = 0x5EED;
  testkit::OsFake os;
  os.named_module = module.handle();
  viewfix::repair_outside_module();
  const auto base = reinterpret_cast<std::uintptr_t>(module.handle());
  if (GetParam().repaired) {
    EXPECT_EQ(viewfix::outside_module, module.handle());
    EXPECT_EQ(dword_at(base + 0x1FFA), address_of(&viewfix::redirect_cell));
    EXPECT_EQ(bytes_at<1>(base + 0x47EC)[0], 0xE9);
    EXPECT_EQ(viewfix::saved_guard_bytes, guard);
  } else {
    EXPECT_EQ(viewfix::outside_module, nullptr);
    EXPECT_TRUE(module.bytes() == before) << "the module's bytes are untouched";
    EXPECT_THAT(os.protect_calls, testing::IsEmpty()) << "nothing read or written with a lift";
    EXPECT_EQ(viewfix::saved_guard_bytes, 0x5EEDu) << "the guarded code is not captured";
    EXPECT_THAT(os.module_from_address_pins, testing::IsEmpty());
  }
  EXPECT_EQ(standin::peek<std::uint32_t>(game::code::kGuarded), guard);
}

// A repair needs SizeOfImage above 0x47F6. At 0x47F6 the image ends just before the resume byte,
// so only 0x47F7 and larger are repaired.
INSTANTIATE_TEST_SUITE_P(Sizes, RepairBySize,
                         testing::Values(SizeCase{"ending_before_the_jump", 0x47EC, false},
                                         SizeCase{"ending_at_its_resume_place", 0x47F6, false},
                                         SizeCase{"holding_its_resume_place", 0x47F7, true},
                                         SizeCase{"of_a_whole_page_more", 0x5000, true}),
                         [](const testing::TestParamInfo<SizeCase>& i) {
                           return std::string(i.param.name);
                         });

// Headers that say nothing of a size, or are not there to read: the module
// counts as absent and nothing faults.
TEST(RepairOfAModuleWithoutAHeader, CountsItAsAbsent) {
  // A case counts as absent when no module is recorded and no protection was lifted.
  const auto repaired_none = [](void* handle) {
    testkit::OsFake os;
    os.named_module = handle;
    viewfix::repair_outside_module();
    return viewfix::outside_module == nullptr && os.protect_calls.empty();
  };
  {
    HandMadeModule no_mz(0x6000);
    no_mz.put<std::uint16_t>(0, 0x0000);
    EXPECT_TRUE(repaired_none(no_mz.handle())) << "no MZ";
  }
  {
    HandMadeModule no_pe(0x6000);
    no_pe.put<std::uint32_t>(HandMadeModule::kNtHeaders, 0x00004551);
    EXPECT_TRUE(repaired_none(no_pe.handle())) << "no PE signature";
  }
  {
    HandMadeModule far_header(0x6000);
    // e_lfanew points far beyond the mapped header.
    far_header.put<std::uint32_t>(0x3C, 0x7FFFFF00);
    EXPECT_TRUE(repaired_none(far_header.handle())) << "a header offset far outside";
  }
  {
    // Reserved but never committed, so any read of its header would fault; this case passing shows
    // the repair does not read it.
    void* reserved = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS);
    EXPECT_TRUE(repaired_none(reserved)) << "nothing mapped";
    VirtualFree(reserved, 0, MEM_RELEASE);
  }
}

TEST(ViewfixState, IsZeroAtLoad) {
  // viewfix's globals must be zero or null before any repair sets them.
  EXPECT_EQ(viewfix::outside_module, nullptr);
  EXPECT_EQ(viewfix::saved_guard_bytes, 0u);
  EXPECT_EQ(viewfix::viewfix_resume_address, 0u);
  EXPECT_EQ(viewfix::redirect_cell, 0u);
  EXPECT_FALSE(viewfix::limiter_active);
}

}  // namespace

namespace {

// The outside module's own thread runs its clamped path in a tight loop
// while the module is repaired for the first time, 200 times, each in a
// freshly loaded module. The jump is written in two steps; a thread that
// ran the path between them would jump with the old displacement. It sees
// the value unclamped until the repair has returned, and clamped after.
TEST(FirstRepair, AModuleThreadNeverMeetsAHalfWrittenJump) {
  // Each of the 200 rounds loads the module afresh, so every round is a first repair.
  constexpr int kRepairs = 200;
  standin::reset();
  for (int repair = 0; repair < kRepairs; ++repair) {
    HMODULE module = LoadLibraryA(testkit::beside_tests("Kestrelview.sp").c_str());
    ASSERT_NE(module, nullptr);
    using LinkedValueFn = std::uint32_t (*)(const void*);
    const auto path = export_of<LinkedValueFn>(module, "kestrelview_linked_value");
    ASSERT_EQ(testkit::bytes_at<1>(reinterpret_cast<std::uintptr_t>(module) + 0x47EC)[0], 0x8B)
        << "a module as it loads, not repaired";
    // The flag is set only after the repair returns. A run that reads false may still see either
    // value, since the repair can finish during that run.
    std::atomic<bool> repaired{false};
    std::atomic<bool> stop{false};
    std::atomic<int> runs_after{0};
    std::atomic<int> wrong{0};
    std::thread module_thread([&] {
      standin::LinkedRecords records;
      records.set_value(1000);
      while (!stop) {
        const bool after = repaired.load();
        const std::uint32_t value = path(records.record.data());
        // Before the flag, 1000 or 611 is accepted; after it, only 611. Any other value counts as
        // wrong.
        if (after ? value != 611 : value != 1000 && value != 611) ++wrong;
        if (after) ++runs_after;
      }
    });
    // Gives the thread a moment to start looping before the repair begins.
    Sleep(1);
    auto* volatile run = &viewfix::repair_outside_module;
    run();
    repaired = true;
    while (runs_after < 10) SwitchToThread();
    // Stops only after at least ten runs have begun after the flag was set, so the clamped path
    // really ran.
    stop = true;
    module_thread.join();
    EXPECT_EQ(wrong, 0) << "repair " << repair;
    FreeLibrary(module);
  }
}

}  // namespace
