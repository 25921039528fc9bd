// The memory primitives against real pages of this process, with the
// operating-system calls recorded (and failed where a case asks for it).
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "injector/memory.hpp"
#include "tests/support/os_fake.hpp"

namespace {

using injector::branch_destination;
using injector::plant_call;
using injector::plant_jump;
using injector::read_raw;
using injector::write_raw;
using testkit::OsFake;
using testkit::ProtectCall;
using testkit::ProtectFailure;

// The protection each opening window asks for in the recorded calls; the closing call asks for
// whatever protection the page had before.
constexpr std::uint32_t kRwx = PAGE_EXECUTE_READWRITE;

// Two pages of code, read-execute like a game's code section, so that only a
// lifted protection lets a write through.
class CodePage {
 public:
  // Defaults to read-execute, so a write reaches these bytes only through a lifted protection.
  explicit CodePage(DWORD protection = PAGE_EXECUTE_READ) {
    base_ = static_cast<std::uint8_t*>(
        VirtualAlloc(nullptr, kSize, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    // The 0xCC fill is done while the allocation is still writable, and it marks every byte no
    // test wrote: checks such as the byte after a written range expect 0xCC.
    std::memset(base_, 0xCC, kSize);
    DWORD old = 0;
    // The requested protection is set only after the fill, which needs write access.
    VirtualProtect(base_, kSize, protection, &old);
  }
  ~CodePage() { VirtualFree(base_, 0, MEM_RELEASE); }

  std::uintptr_t address(std::size_t offset = 0) const {
    return reinterpret_cast<std::uintptr_t>(base_) + offset;
  }
  std::uint8_t* bytes(std::size_t offset = 0) const { return base_ + offset; }
  // Lifts the whole allocation, copies, then puts back the protection it found. The tests below
  // call set before they make their OsFake, so these calls stay out of the recorded list.
  void set(std::size_t offset, std::initializer_list<std::uint8_t> values) {
    DWORD old = 0;
    VirtualProtect(base_, kSize, PAGE_EXECUTE_READWRITE, &old);
    std::copy(values.begin(), values.end(), base_ + offset);
    VirtualProtect(base_, kSize, old, &old);
  }
  // Little-endian byte order: 0x00C0FFEE goes in as EE FF C0 00, the same layout dword_at and the
  // decoder read back.
  void set_dword(std::size_t offset, std::uint32_t value) {
    set(offset, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)});
  }
  // Asks the system for the protection now in force on the page holding `offset`, which shows
  // whether a window was closed again.
  DWORD protection(std::size_t offset = 0) const {
    MEMORY_BASIC_INFORMATION info{};
    VirtualQuery(base_ + offset, &info, sizeof info);
    return info.Protect;
  }

  // Two 4 KiB pages; the off-the-end test reads across the end of this size.
  static constexpr std::size_t kSize = 0x2000;

 private:
  std::uint8_t* base_;
};

// An address range that is reserved but not committed: any access faults.
class Unmapped {
 public:
  // 64 KiB reserved but never committed, so every address in it faults on any access.
  Unmapped() { base_ = VirtualAlloc(nullptr, 0x10000, MEM_RESERVE, PAGE_NOACCESS); }
  ~Unmapped() { VirtualFree(base_, 0, MEM_RELEASE); }
  std::uintptr_t address(std::size_t offset = 0) const {
    return reinterpret_cast<std::uintptr_t>(base_) + offset;
  }

 private:
  void* base_;
};

// Copies the four bytes out rather than casting the pointer, so offsets that are not 4-aligned
// read correctly.
std::uint32_t dword_at(const std::uint8_t* p) {
  std::uint32_t value;
  std::memcpy(&value, p, 4);
  return value;
}

// The window covers 4 bytes at 0x10, but protection is per page, so a query at offset 0 of the
// same page sees it lifted.
TEST(UnprotectScope, LiftsTheProtectionAndPutsThePreviousOneBack) {
  CodePage page;
  OsFake os;
  {
    injector::unprotect_scope window(page.address(0x10), 4, true);
    EXPECT_EQ(page.protection(), static_cast<DWORD>(PAGE_EXECUTE_READWRITE));
  }
  EXPECT_EQ(page.protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_THAT(os.protect_calls,
              testing::ElementsAre(ProtectCall{page.address(0x10), 4, kRwx},
                                   ProtectCall{page.address(0x10), 4, PAGE_EXECUTE_READ}));
}

// The page is already writable, so any recorded call here could only come from the unprotect flag
// being ignored or a zero size opening a window.
TEST(UnprotectScope, CallsNothingWithoutUnprotectOrForAnEmptyRange) {
  CodePage page(PAGE_EXECUTE_READWRITE);
  OsFake os;
  std::uint8_t buffer[4] = {};
  read_raw(buffer, 4, page.address(), false);
  write_raw(page.address(), buffer, 4, false);
  read_raw(buffer, 0, page.address(), true);
  write_raw(page.address(), buffer, 0, true);
  { injector::unprotect_scope window(page.address(), 0, true); }
  EXPECT_EQ(os.protect_count(), 0);
}

// A failed opening leaves nothing to restore, so the list holds the one failed attempt and no
// second call.
TEST(UnprotectScope, MakesNoRestoringCallWhenTheOpeningFails) {
  CodePage page;
  OsFake os;
  os.protect_failure = ProtectFailure::all;
  { injector::unprotect_scope window(page.address(), 4, true); }
  EXPECT_THAT(os.protect_calls, testing::ElementsAre(ProtectCall{page.address(), 4, kRwx}));
}

// Three bytes are written; the four-byte read back then shows the untouched fourth byte still at
// 0xCC.
TEST(RawAccess, WritesThroughReadOnlyCodeAndRestoresItsProtection) {
  CodePage page;
  const std::array<std::uint8_t, 3> data{1, 2, 3};
  write_raw(page.address(0x20), data.data(), data.size(), true);
  EXPECT_EQ(std::memcmp(page.bytes(0x20), data.data(), 3), 0);
  EXPECT_EQ(page.bytes(0x23)[0], 0xCC) << "nothing past the range is written";
  EXPECT_EQ(page.protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));

  std::array<std::uint8_t, 4> back{};
  read_raw(back.data(), 4, page.address(0x20), true);
  EXPECT_EQ(back, (std::array<std::uint8_t, 4>{1, 2, 3, 0xCC}));
}

// Only the opening call is recorded: the write is dropped and no restoring call follows it.
TEST(RawAccess, AWriteThatCannotLiftTheProtectionIsSkippedWithoutAFault) {
  CodePage page;
  OsFake os;
  os.protect_failure = ProtectFailure::opening;
  const std::uint32_t value = 0x11223344;
  write_raw(page.address(0x40), &value, 4, true);
  EXPECT_EQ(dword_at(page.bytes(0x40)), 0xCCCCCCCCu);
  EXPECT_EQ(os.protect_count(), 1);

  // Reading needs no lifted protection: the copy is attempted and succeeds.
  std::uint32_t read = 0;
  read_raw(&read, 4, page.address(0x40), true);
  EXPECT_EQ(read, 0xCCCCCCCCu);
}

// Each primitive meets a fault here; the results show the failure is absorbed: no bytes copied,
// and zero from each branch helper, including plant_jump at address 0.
TEST(RawAccess, UnmappedMemoryNeverFaults) {
  Unmapped nowhere;
  std::uint32_t buffer = 0xDEADBEEF;
  read_raw(&buffer, 4, nowhere.address(0x100), true);
  EXPECT_EQ(buffer, 0xDEADBEEFu) << "the destination keeps its contents";
  write_raw(nowhere.address(0x100), &buffer, 4, true);
  EXPECT_EQ(branch_destination(nowhere.address(0x100)), 0u);
  EXPECT_EQ(plant_call(nowhere.address(0x100), 0x401000), 0u);
  EXPECT_EQ(plant_jump(0, 0x401000), 0u);
}

// Two of the four bytes are readable, yet none are copied: the read is all or nothing.
TEST(RawAccess, ARangeRunningOffTheEndOfAMappingIsNotTouched) {
  CodePage page(PAGE_EXECUTE_READWRITE);
  // The last 2 bytes of the allocation plus 2 beyond it.
  std::uint32_t buffer = 0x55555555;
  read_raw(&buffer, 4, page.address(CodePage::kSize - 2), true);
  EXPECT_EQ(buffer, 0x55555555u);
}

// Each case carries a function rather than a fixed address, because the page's address is only
// known once it is allocated.
struct BranchCase {
  const char* name;
  std::vector<std::uint8_t> bytes;
  // Expected destination as a function of the instruction's address and of
  // the address of a pointer cell holding 0x00C0FFEE.
  std::uintptr_t (*expected)(std::uintptr_t at, std::uintptr_t cell);
};
void PrintTo(const BranchCase& c, std::ostream* os) { *os << c.name; }

class BranchDestination : public testing::TestWithParam<BranchCase> {};

TEST_P(BranchDestination, DecodesTheInstructionAtTheAddress) {
  CodePage page;
  const std::size_t site = 0x100;
  const std::size_t cell = 0x800;
  page.set_dword(cell, 0x00C0FFEE);
  std::vector<std::uint8_t> bytes = GetParam().bytes;
  // The indirect forms hold an absolute cell address in bytes 2 to 5, patched here to the real
  // cell; shorter or non-FF forms are copied as given.
  if (bytes.size() >= 6 && bytes[0] == 0xFF) {  // point the indirect form at the cell
    const auto address = static_cast<std::uint32_t>(page.address(cell));
    std::memcpy(bytes.data() + 2, &address, 4);
  }
  DWORD old = 0;
  VirtualProtect(page.bytes(), CodePage::kSize, PAGE_EXECUTE_READWRITE, &old);
  std::copy(bytes.begin(), bytes.end(), page.bytes(site));
  VirtualProtect(page.bytes(), CodePage::kSize, old, &old);

  // Both the instruction and the cell sit in one two-page allocation, at 0x100 and 0x800.
  EXPECT_EQ(branch_destination(page.address(site)),
            GetParam().expected(page.address(site), page.address(cell)));
  EXPECT_EQ(dword_at(page.bytes(cell)), 0x00C0FFEEu) << "the pointer cell is left alone";
  // Decoding must not write: the cell and the instruction bytes are compared with what was put
  // there.
  EXPECT_EQ(std::memcmp(page.bytes(site), bytes.data(), bytes.size()), 0) << "memory unchanged";
}

// The relative cases add the displacement to the address after the five-byte instruction: E8 10 00
// 00 00 gives at+5+0x10 = at+0x15, and F0 FF FF FF is -0x10. FF 10 is neither form 15 nor 25, a
// leading 90 is no branch even with E8 after it, and the two-byte EB jump is not decoded; all
// three give 0.
INSTANTIATE_TEST_SUITE_P(
    Forms, BranchDestination,
    testing::Values(
        BranchCase{"call_rel",
                   {0xE8, 0x10, 0x00, 0x00, 0x00},
                   [](std::uintptr_t at, std::uintptr_t) { return at + 0x15; }},
        BranchCase{"jump_rel",
                   {0xE9, 0x00, 0x01, 0x00, 0x00},
                   [](std::uintptr_t at, std::uintptr_t) { return at + 5 + 0x100; }},
        BranchCase{"call_backwards",
                   {0xE8, 0xF0, 0xFF, 0xFF, 0xFF},
                   [](std::uintptr_t at, std::uintptr_t) { return at + 5 - 0x10; }},
        BranchCase{"wraps_past_4g",
                   {0xE8, 0x00, 0x00, 0x00, 0xFF},
                   [](std::uintptr_t at, std::uintptr_t) -> std::uintptr_t {
                     // 0xFF000000 added to at+5 overflows 32 bits; the cast keeps the wrapped low
                     // 32 bits the decoder is expected to give.
                     return static_cast<std::uint32_t>(at + 5 + 0xFF000000u);
                   }},
        BranchCase{"call_through_pointer",
                   {0xFF, 0x15, 0, 0, 0, 0},
                   [](std::uintptr_t, std::uintptr_t) -> std::uintptr_t { return 0x00C0FFEE; }},
        BranchCase{"jump_through_pointer",
                   {0xFF, 0x25, 0, 0, 0, 0},
                   [](std::uintptr_t, std::uintptr_t) -> std::uintptr_t { return 0x00C0FFEE; }},
        BranchCase{"other_ff_form",
                   {0xFF, 0x10, 0, 0, 0, 0},
                   [](std::uintptr_t, std::uintptr_t) -> std::uintptr_t { return 0; }},
        BranchCase{"nop",
                   {0x90, 0xE8, 0, 0, 0},
                   [](std::uintptr_t, std::uintptr_t) -> std::uintptr_t { return 0; }},
        BranchCase{"short_jump",
                   {0xEB, 0x10},
                   [](std::uintptr_t, std::uintptr_t) -> std::uintptr_t { return 0; }}),
    [](const testing::TestParamInfo<BranchCase>& info) { return info.param.name; });

class RelativeBranch : public testing::TestWithParam<std::uint8_t> {};

// The opcode is read in a one-byte window and the displacement in a four-byte window at a+1, each
// opened and closed in turn; displacement 0x10 gives a+0x15.
TEST_P(RelativeBranch, ReadsTheOpcodeAndTheDisplacementInWindowsOfTheirOwn) {
  CodePage code;
  code.set(0x40, {GetParam(), 0x10, 0x00, 0x00, 0x00});
  const std::uintptr_t a = code.address(0x40);
  OsFake os;
  EXPECT_EQ(branch_destination(a), a + 0x15);
  EXPECT_THAT(os.protect_calls,
              testing::ElementsAre(ProtectCall{a, 1, kRwx}, ProtectCall{a, 1, PAGE_EXECUTE_READ},
                                   ProtectCall{a + 1, 4, kRwx},
                                   ProtectCall{a + 1, 4, PAGE_EXECUTE_READ}));
}

INSTANTIATE_TEST_SUITE_P(CallAndJump, RelativeBranch, testing::Values(0xE8, 0xE9));

class BranchThroughPointer : public testing::TestWithParam<std::uint8_t> {};

// The indirect form takes three windows, for the FF byte, the 15 or 25 byte at a+1 and the
// four-byte cell address at a+2. The cell itself sits in a read-only page that is read as it
// stands.
TEST_P(BranchThroughPointer, ReadsThePointerCellAsItStandsWithoutAProtectionChange) {
  CodePage code;
  CodePage cells(PAGE_READONLY);
  cells.set_dword(0x10, 0x00C0FFEE);
  code.set(0x40, {0xFF, GetParam()});
  code.set_dword(0x42, static_cast<std::uint32_t>(cells.address(0x10)));
  const std::uintptr_t a = code.address(0x40);
  OsFake os;
  EXPECT_EQ(branch_destination(a), 0x00C0FFEEu);
  // The instruction's three reads each lift the protection; the cell's does not.
  EXPECT_THAT(
      os.protect_calls,
      testing::ElementsAre(ProtectCall{a, 1, kRwx}, ProtectCall{a, 1, PAGE_EXECUTE_READ},
                           ProtectCall{a + 1, 1, kRwx}, ProtectCall{a + 1, 1, PAGE_EXECUTE_READ},
                           ProtectCall{a + 2, 4, kRwx}, ProtectCall{a + 2, 4, PAGE_EXECUTE_READ}));
  EXPECT_EQ(cells.protection(), static_cast<DWORD>(PAGE_READONLY));
}

INSTANTIATE_TEST_SUITE_P(CallAndJump, BranchThroughPointer, testing::Values(0x15, 0x25));

// The instruction decodes, but its cell lies in uncommitted memory, so the result falls back to 0.
TEST(BranchDestinationPointer, AnUnreadablePointerCellGivesZero) {
  CodePage page;
  Unmapped nowhere;
  const auto cell = static_cast<std::uint32_t>(nowhere.address(0x40));
  page.set(0, {0xFF, 0x15});
  page.set_dword(2, cell);
  EXPECT_EQ(branch_destination(page.address()), 0u);
}

// The old E8 pointed at a+0x15; that is returned, the opcode stays E8, and the displacement now
// leads to the target.
TEST(PlantCall, ReturnsThePreviousDestinationAndLeadsToTheNewTarget) {
  CodePage page;
  page.set(0x10, {0xE8, 0x10, 0x00, 0x00, 0x00});
  const std::uintptr_t target = page.address(0x1000);
  EXPECT_EQ(plant_call(page.address(0x10), target), page.address(0x10) + 0x15);
  EXPECT_EQ(page.bytes(0x10)[0], 0xE8);
  EXPECT_EQ(branch_destination(page.address(0x10)), target);
  EXPECT_EQ(page.protection(), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

// The displacement is target minus the end of the call: 0x100 - (0x400 + 5) = -0x305.
TEST(PlantCall, ATargetBelowTheSiteGetsANegativeDisplacement) {
  CodePage page;
  plant_call(page.address(0x400), page.address(0x100));
  EXPECT_EQ(static_cast<std::int32_t>(dword_at(page.bytes(0x401))), 0x100 - 0x405);
}

// FF 15 plus its cell address is six bytes and the new call only five, so the last byte of the old
// address at 0x25 stays. The value returned is the cell's contents, the old call's destination.
TEST(PlantCall, OverACallThroughAPointerWritesFiveBytesAndKeepsTheSixth) {
  CodePage page;
  page.set_dword(0x800, 0x00C0FFEE);
  page.set(0x20, {0xFF, 0x15});
  page.set_dword(0x22, static_cast<std::uint32_t>(page.address(0x800)));
  const std::uint8_t sixth = page.bytes(0x25)[0];
  EXPECT_EQ(plant_call(page.address(0x20), page.address(0x30)), 0x00C0FFEEu);
  EXPECT_EQ(page.bytes(0x25)[0], sixth);
  EXPECT_EQ(page.bytes(0x26)[0], 0xCC);
  EXPECT_EQ(branch_destination(page.address(0x20)), page.address(0x30));
}

// Over 0xCC bytes there is no old destination, so zero comes back while the E9 jump still goes in.
TEST(PlantJump, WritesAJumpOverAnUnknownInstructionAndReturnsZero) {
  CodePage page;
  EXPECT_EQ(plant_jump(page.address(0x50), page.address(0x60)), 0u);
  EXPECT_EQ(page.bytes(0x50)[0], 0xE9);
  EXPECT_EQ(branch_destination(page.address(0x50)), page.address(0x60));
}

// Over bytes that are no branch (which may be several instructions, a thread
// standing at any of them) the five bytes go in at once, in one window, with
// every other thread held.
TEST(PlantCall, WritesTheWholeInstructionInOneWindow) {
  // 0x90 at the first byte means the decoder stops after the one-byte opcode read, before any
  // displacement window.
  CodePage page;
  page.set(0x10, {0x90});
  OsFake os;
  plant_call(page.address(0x10), page.address(0x100));
  const std::uintptr_t a = page.address(0x10);
  // Reading the old opcode (not a branch: nothing more is read), then the
  // write.
  EXPECT_THAT(os.protect_calls,
              testing::ElementsAre(ProtectCall{a, 1, kRwx}, ProtectCall{a, 1, PAGE_EXECUTE_READ},
                                   ProtectCall{a, 5, kRwx}, ProtectCall{a, 5, PAGE_EXECUTE_READ}));
  EXPECT_EQ(branch_destination(a), page.address(0x100));
}

}  // namespace
