// One copy of a plug-in per process: the test program's kit is one copy,
// probe DLLs that link the kit are others. Each test runs in a process of
// its own, so every claim is the process's first for its name.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "shared/single_copy.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/os_fake.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

using ClaimFn = bool (*)(const wchar_t*);

// What the kit's copies share in this process, found as any copy of any
// version finds it: the variable HOSTKIT_PROCESS_BLOCK_1 holds
// "<process id>:<address>" in hex. Its texts start after the 16-byte head;
// each entry is a key of 32 characters and a text of 520.
constexpr int kEntries = 32;
constexpr int kKeySize = 32;
constexpr int kTextSize = 520;

// The first entry of the block, or null when there is no block.
wchar_t* block_entries() {
  wchar_t value[64] = {};
  if (GetEnvironmentVariableW(L"HOSTKIT_PROCESS_BLOCK_1", value, 64) == 0) return nullptr;
  unsigned process = 0;
  unsigned address = 0;
  if (std::swscanf(value, L"%8X:%8X", &process, &address) != 2) return nullptr;
  EXPECT_EQ(process, GetCurrentProcessId());
  auto* head = reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(address));
  EXPECT_EQ(head[0], 0x31534B48u) << "HKS1";
  return reinterpret_cast<wchar_t*>(head + 4);
}

struct Recorded {
  std::wstring key;
  std::wstring text;
};
std::vector<Recorded> recorded() {
  const wchar_t* entries = block_entries();
  if (entries == nullptr) return {};
  std::vector<Recorded> found;
  for (int entry = 0; entry < kEntries; ++entry) {
    const wchar_t* key = entries + entry * (kKeySize + kTextSize);
    if (key[0] != L'\0') found.push_back({key, key + kKeySize});
  }
  return found;
}
// The folder recorded for `plugin`, if one is.
std::optional<std::string> recorded_folder(const std::wstring& plugin) {
  for (const Recorded& entry : recorded()) {
    if (entry.key == plugin) return testkit::utf8(entry.text);
  }
  return std::nullopt;
}

class SingleCopy : public testing::Test {
 protected:
  void SetUp() override { standin::reset(); }
  void TearDown() override {
    for (HMODULE& copy : copies_) {
      if (copy != nullptr) FreeLibrary(copy);
    }
  }

  // Loads copy `index` (0 or 1) of the probe, from a folder of its own.
  ClaimFn load_copy(int index) {
    const std::wstring folder = L"copy " + std::to_wstring(index);
    folder_.make_folder(folder);
    copies_[index] = testkit::load_library(folder_.copy_built(
        "folder_probe.dll", folder + L"\\probe " + std::to_wstring(index) + L".dll"));
    EXPECT_NE(copies_[index], nullptr);
    return testkit::export_of<ClaimFn>(copies_[index], "probe_claim_single_copy");
  }
  void unload_copy(int index) {
    ASSERT_TRUE(FreeLibrary(copies_[index]));
    copies_[index] = nullptr;
  }

  testkit::ScratchFolder folder_{L"single copy"};
  HMODULE copies_[2] = {};
};

TEST_F(SingleCopy, TheFirstCopyBindsRecordsItsFolderAndKeepsItsAnswer) {
  EXPECT_EQ(recorded_folder(L"kit test"), std::nullopt);
  EXPECT_TRUE(hostkit::claim_single_copy(L"kit test"));
  EXPECT_EQ(recorded_folder(L"kit test"), testkit::binary_dir());
  EXPECT_TRUE(hostkit::claim_single_copy(L"kit test"));
  EXPECT_TRUE(standin::host().debug_notes.empty());
}

TEST_F(SingleCopy, ASecondCopyBindsNothingAndTellsADebuggerBothFolders) {
  ASSERT_TRUE(hostkit::claim_single_copy(L"probe"));
  const ClaimFn claim = load_copy(1);
  ASSERT_NE(claim, nullptr);
  EXPECT_FALSE(claim(L"probe"));
  EXPECT_FALSE(claim(L"probe")) << "the same answer later";
  ASSERT_EQ(standin::host().debug_notes.size(), 1u);
  const std::string note = standin::host().debug_notes[0];
  EXPECT_THAT(note, testing::StartsWith("hostkit: probe is loaded already, from "));
  EXPECT_THAT(note, testing::HasSubstr(testkit::binary_dir()));
  EXPECT_THAT(note, testing::HasSubstr((folder_ / L"copy 1\\").string()));
  unload_copy(1);
  EXPECT_EQ(recorded_folder(L"probe"), testkit::binary_dir())
      << "the second copy took away nothing of the first's";
}

TEST_F(SingleCopy, ACopyLoadedAfterTheFirstHasGoneBinds) {
  ClaimFn first = load_copy(0);
  ASSERT_TRUE(first(L"probe"));
  ClaimFn second = load_copy(1);
  EXPECT_FALSE(second(L"probe"));
  unload_copy(1);
  unload_copy(0);
  EXPECT_EQ(recorded_folder(L"probe"), std::nullopt) << "gone with the copy that bound";
  second = load_copy(1);
  EXPECT_TRUE(second(L"probe"));
}

TEST_F(SingleCopy, CopiesOfDifferentPlugInsEachBind) {
  ASSERT_TRUE(hostkit::claim_single_copy(L"aimcam"));
  const ClaimFn claim = load_copy(0);
  EXPECT_TRUE(claim(L"viewfix"));
}

TEST_F(SingleCopy, WhenNoBlockCanBeMadeTheCopyBindsAsIfAlone) {
  testkit::OsFake os;
  os.fail_lasting_allocations = true;
  EXPECT_TRUE(hostkit::claim_single_copy(L"kit test"));
  EXPECT_EQ(GetEnvironmentVariableW(L"HOSTKIT_PROCESS_BLOCK_1", nullptr, 0), 0u);
}

// The variable as a parent process, or something else, left it.
class InheritedVariable : public SingleCopy, public testing::WithParamInterface<const wchar_t*> {};

TEST_P(InheritedVariable, IsReplacedByABlockOfThisProcess) {
  std::wstring value = GetParam();
  if (value == L"other process") {
    wchar_t text[32];
    std::swprintf(text, 32, L"%08X:%08X", GetCurrentProcessId() + 4,
                  static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&value)));
    value = text;
  }
  SetEnvironmentVariableW(L"HOSTKIT_PROCESS_BLOCK_1", value.c_str());
  EXPECT_TRUE(hostkit::claim_single_copy(L"kit test"));
  EXPECT_EQ(recorded_folder(L"kit test"), testkit::binary_dir());
  const ClaimFn claim = load_copy(1);
  EXPECT_FALSE(claim(L"kit test")) << "another copy finds the new block";
}

INSTANTIATE_TEST_SUITE_P(Values, InheritedVariable,
                         testing::Values(L"other process", L"garbage", L"00000000:00000000"),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                           return info.index == 0   ? std::string("other_process")
                                  : info.index == 1 ? std::string("garbage")
                                                    : std::string("null_block");
                         });

// A claim whose copy's module is no longer loaded where it was (a system
// that did not keep a copy mapped that pinned itself at its unload) is
// left behind: the next copy takes it over and binds, without calling into
// what is mapped there now. The record of the copy that holds an entry
// lies in the block's tail, 16-byte aligned after the entries: 16 bytes of
// the tail's own, then per entry the holder's module and its step-aside
// routine.
struct LeftClaim {
  const char* name;
  std::uint32_t module;      // where the holder was loaded
  std::uint32_t step_aside;  // 0: inside the test program, at another base
};
void PrintTo(const LeftClaim& c, std::ostream* out) { *out << c.name; }

class LeftBehind : public SingleCopy, public testing::WithParamInterface<LeftClaim> {};

TEST_P(LeftBehind, AClaimWhoseCopyIsGoneIsTakenOver) {
  ASSERT_TRUE(hostkit::claim_single_copy(L"kit test")) << "the block is made";
  wchar_t* entries = block_entries();
  ASSERT_NE(entries, nullptr);
  auto* const tail = reinterpret_cast<std::uint32_t*>(
      (reinterpret_cast<std::uintptr_t>(entries) + kEntries * (kKeySize + kTextSize) * 2 + 15) &
      ~std::uintptr_t{15});
  ASSERT_EQ(tail[0], 0x31544B48u) << "HKT1";
  const int entry = 5;
  wchar_t* key = entries + entry * (kKeySize + kTextSize);
  std::swprintf(key, kKeySize, L"probe");
  std::swprintf(key + kKeySize, kTextSize, L"C:\\gone\\");
  const std::uint32_t step_aside =
      GetParam().step_aside != 0
          ? GetParam().step_aside
          : static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&block_entries));
  tail[4 + entry * 2] = GetParam().module;
  tail[4 + entry * 2 + 1] = step_aside;

  const ClaimFn claim = load_copy(1);
  ASSERT_NE(claim, nullptr);
  EXPECT_TRUE(claim(L"probe"));
  EXPECT_EQ(recorded_folder(L"probe"), (folder_ / L"copy 1\\").string());
  EXPECT_THAT(standin::host().debug_notes,
              testing::ElementsAre(
                  "hostkit: probe, loaded before from C:\\gone\\, is no longer loaded but left "
                  "its claim: this copy binds\n"));
  unload_copy(1);
  EXPECT_EQ(recorded_folder(L"probe"), std::nullopt) << "given up as any claim";
}

INSTANTIATE_TEST_SUITE_P(Holders, LeftBehind,
                         testing::Values(LeftClaim{"nothing_mapped_there", 0x10000000, 0x10001000},
                                         LeftClaim{"another_module_mapped_there", 0x10000000, 0}),
                         [](const testing::TestParamInfo<LeftClaim>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SingleCopy, WhenTheBlockIsFullACopyBindsAsIfAlone) {
  ASSERT_TRUE(hostkit::claim_single_copy(L"plugin 0"));
  // Other copies of other plug-ins fill the rest.
  wchar_t* entries = block_entries();
  ASSERT_NE(entries, nullptr);
  for (int entry = 0, plugin = 1; entry < kEntries; ++entry) {
    wchar_t* key = entries + entry * (kKeySize + kTextSize);
    if (key[0] == L'\0') std::swprintf(key, kKeySize, L"plugin %d", plugin++);
  }
  ASSERT_EQ(recorded().size(), static_cast<std::size_t>(kEntries));
  const ClaimFn late = load_copy(1);
  EXPECT_TRUE(late(L"one more")) << "no room to record it";
  EXPECT_EQ(recorded_folder(L"one more"), std::nullopt);
}

}  // namespace
