// One copy of a plug-in per process: the test program's kit is one copy,
// probe DLLs that link the kit are others. Each test runs in a process of
// its own, so every claim is the process's first for its name.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "shared/single_copy.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/os_fake.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

using ClaimFn = bool (*)(const wchar_t*);

// The name of the kernel object a copy of `plugin` holds in this process.
std::wstring object_name(const std::wstring& plugin) {
  return L"Local\\hostkit." + plugin + L"." + std::to_wstring(GetCurrentProcessId());
}
bool object_exists(const std::wstring& plugin) {
  HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, object_name(plugin).c_str());
  if (mapping == nullptr) return false;
  CloseHandle(mapping);
  return true;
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

TEST_F(SingleCopy, TheFirstCopyBindsHoldsItsObjectAndKeepsItsAnswer) {
  EXPECT_FALSE(object_exists(L"kit test"));
  EXPECT_TRUE(hostkit::claim_single_copy(L"kit test"));
  EXPECT_TRUE(object_exists(L"kit test")) << "named after the plug-in and the process";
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
  EXPECT_TRUE(object_exists(L"probe")) << "the second copy let go of nothing it held";
}

TEST_F(SingleCopy, ACopyLoadedAfterTheFirstHasGoneBinds) {
  ClaimFn first = load_copy(0);
  ASSERT_TRUE(first(L"probe"));
  ClaimFn second = load_copy(1);
  EXPECT_FALSE(second(L"probe"));
  unload_copy(1);
  unload_copy(0);
  EXPECT_FALSE(object_exists(L"probe")) << "gone with the copy that held it";
  second = load_copy(1);
  EXPECT_TRUE(second(L"probe"));
}

TEST_F(SingleCopy, CopiesOfDifferentPlugInsEachBind) {
  ASSERT_TRUE(hostkit::claim_single_copy(L"aimcam"));
  const ClaimFn claim = load_copy(0);
  EXPECT_TRUE(claim(L"viewfix"));
}

TEST_F(SingleCopy, WhenNoNamedObjectCanBeMadeTheCopyBindsAsIfAlone) {
  testkit::OsFake os;
  os.fail_named_blocks = true;
  EXPECT_TRUE(hostkit::claim_single_copy(L"kit test"));
  EXPECT_FALSE(object_exists(L"kit test"));
}

}  // namespace
