// The plug-in folder: the folder of the module that holds the kit's code.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "shared/plugin_folder.hpp"
#include "tests/support/import_patch.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/os_fake.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

using hostkit::plugin_folder;

// Loads a copy of the probe from a scratch folder whose name holds a space, so the answer must
// come from where Windows mapped that copy and not from where the test program runs.
TEST(PluginFolder, APluginGetsTheFolderItWasLoadedFrom) {
  // A folder of our own choosing, with a space in its name.
  const testkit::ScratchFolder scratch(L"hostkit plugin folder");
  const auto folder = scratch.make_folder("mods");
  const auto dll = scratch.copy_built("folder_probe.dll", "mods\\probe.dll");
  HMODULE probe = testkit::load_library(dll);
  ASSERT_NE(probe, nullptr);
  const auto ask = testkit::export_of<const char* (*)()>(probe, "probe_plugin_folder");
  ASSERT_NE(ask, nullptr);
  const std::string seen = ask();
  // The kit's answer ends in a backslash, so the folder "...\mods" is expected as "...\mods\".
  const std::string expected = folder.string() + "\\";
  // Windows paths compare without regard to case, and the name Windows reports may differ in case
  // from the path built here, so each pair of characters is compared through std::tolower.
  EXPECT_TRUE(std::equal(seen.begin(), seen.end(), expected.begin(), expected.end(),
                         [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      << seen << " vs " << expected;
  // EXPECT_EQ on two const char* compares the pointers and not the text, so both calls must hand
  // back one stored buffer.
  EXPECT_EQ(ask(), ask()) << "the same buffer every time";
  FreeLibrary(probe);
}

// What the probe DLL passed to Windows, seen through its import table.
struct LookupCalls {
  // Counts and arguments of the probe's GetModuleHandleExA calls; being global, each field keeps
  // what the last call set.
  int module_lookups = 0;
  DWORD flags = 0;
  const void* address = nullptr;
  bool handle_was_null = false;
  // The same record for the probe's GetModuleFileNameA calls.
  int file_name_calls = 0;
  HMODULE file_name_module = nullptr;
  DWORD file_name_size = 0;
  // The handle the real lookup wrote back, checked against the loaded probe.
  HMODULE found = nullptr;
} lookup;

// Stands in for GetModuleHandleExA in the probe's import table: it records what the probe asked
// for, then forwards to the real function so the probe still gets its handle and goes on as
// normal.
BOOL WINAPI noting_module_lookup(DWORD flags, LPCSTR address, HMODULE* module) {
  ++lookup.module_lookups;
  lookup.flags = flags;
  lookup.address = address;
  // Read before the real call overwrites it, which shows that the probe passed a handle variable
  // already set to null.
  lookup.handle_was_null = *module == nullptr;
  const BOOL found = GetModuleHandleExA(flags, address, module);
  lookup.found = *module;
  return found;
}

// Stands in for GetModuleFileNameA the same way, recording the module and the buffer size the
// probe offers.
DWORD WINAPI noting_file_name(HMODULE module, LPSTR buffer, DWORD size) {
  ++lookup.file_name_calls;
  lookup.file_name_module = module;
  lookup.file_name_size = size;
  return GetModuleFileNameA(module, buffer, size);
}

// Loads the probe afresh, so its copy of the kit has not yet found its folder and the first call
// must make both lookups counted here.
TEST(PluginFolder, AsksWindowsForItsOwnModuleByAnAddressInItWithoutTakingAReference) {
  HMODULE probe = LoadLibraryA(testkit::beside_tests("folder_probe.dll").c_str());
  ASSERT_NE(probe, nullptr);
  {
    // Each patch swaps one KERNEL32 entry of the probe's imports for a recorder above; the braces
    // bound how long the patches live, so they end before the module is freed.
    testkit::ImportPatch lookup_patch(probe, "KERNEL32.dll", "GetModuleHandleExA",
                                      reinterpret_cast<const void*>(&noting_module_lookup));
    testkit::ImportPatch name_patch(probe, "KERNEL32.dll", "GetModuleFileNameA",
                                    reinterpret_cast<const void*>(&noting_file_name));
    ASSERT_TRUE(lookup_patch.active());
    ASSERT_TRUE(name_patch.active());
    auto* ask = testkit::export_of<const char* (*)()>(probe, "probe_plugin_folder");
    ASSERT_NE(ask, nullptr);
    // Only the first call looks the folder up; its text is not checked here.
    ask();
  }
  EXPECT_EQ(lookup.module_lookups, 1);
  // GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT
  EXPECT_EQ(lookup.flags, 6u);
  EXPECT_TRUE(testkit::range_of(probe).contains(reinterpret_cast<std::uintptr_t>(lookup.address)))
      << "an address inside the plug-in itself";
  EXPECT_TRUE(lookup.handle_was_null);
  EXPECT_EQ(lookup.found, probe);
  EXPECT_EQ(lookup.file_name_calls, 1);
  EXPECT_EQ(lookup.file_name_module, probe);
  // MAX_PATH, 260, is the buffer size the probe offers for the module's file name.
  EXPECT_EQ(lookup.file_name_size, 260u);
  // Flags 6 leave the reference count alone: one FreeLibrary unloads it.
  ASSERT_TRUE(FreeLibrary(probe));
  // Had the lookup taken a reference, the module would still be loaded after one FreeLibrary and
  // this would find it.
  EXPECT_EQ(GetModuleHandleA("folder_probe.dll"), nullptr);
}

// Here the kit is linked into the test executable itself, so the module that holds the kit's code
// is the program and its folder is the binary folder.
TEST(PluginFolder, InAProgramThatLinksTheKitItIsTheProgramsFolder) {
  testkit::OsFake os;
  EXPECT_EQ(std::string(plugin_folder()), testkit::binary_dir());
  // One lookup was made, and the fake saw it leave the module unpinned.
  EXPECT_THAT(os.module_from_address_pins, testing::ElementsAre(false));
  EXPECT_TRUE(os.message_boxes.empty());
}

// The reported path has no folder part; rather than cut it down to nothing, the kit returns the
// text as it stands.
TEST(PluginFolder, APathWithoutABackslashIsReturnedWhole) {
  testkit::OsFake os;
  os.module_file_name_result = "plugin.dll";
  EXPECT_STREQ(plugin_folder(), "plugin.dll");
}

// With the lookup failing, the kit falls back on the host executable's folder and shows one
// message box with no owner window and type 0.
TEST(PluginFolder, AFailedModuleLookupTellsTheUserOnceAndUsesTheHostsFolder) {
  testkit::OsFake os;
  os.fail_module_from_address = true;
  const std::string first = plugin_folder();
  EXPECT_EQ(first, testkit::binary_dir()) << "the host executable's folder";
  ASSERT_EQ(os.message_boxes.size(), 1u);
  EXPECT_EQ(os.message_boxes[0].text, "FILESYSTEM\nFailed to retrieve plugin dir path");
  EXPECT_EQ(os.message_boxes[0].caption, "hostkit");
  EXPECT_EQ(os.message_boxes[0].type, 0u);
  EXPECT_EQ(os.message_boxes[0].owner, nullptr);

  // The second call reuses the stored result: the same text, no new box and no new lookup.
  EXPECT_EQ(std::string(plugin_folder()), first);
  EXPECT_EQ(os.message_boxes.size(), 1u) << "no second box";
  EXPECT_EQ(os.module_from_address_pins.size(), 1u) << "the folder is determined once";
}

// ---- the folder as the system names it ---------------------------------------

TEST(PluginFolderWide, IsTheFolderOfTheModulesPathWithoutTheANSICodePage) {
  testkit::OsFake os;
  // "Моды" has no form in code page 1252, in which these tests run.
  os.module_file_name_result = "C:\\Games\\\xD0\x9C\xD0\xBE\xD0\xB4\xD1\x8B\\aimcam.dll";
  // The fake's path is given as UTF-8 bytes; the wide form must keep the Cyrillic folder name
  // intact in UTF-16.
  ASSERT_NE(hostkit::plugin_folder_wide(), nullptr);
  EXPECT_EQ(std::wstring(hostkit::plugin_folder_wide()), L"C:\\Games\\\u041c\u043e\u0434\u044b\\");
  // Each of the four letters that has no code-page form stands as one '?' in the narrow copy.
  EXPECT_STREQ(plugin_folder(), "C:\\Games\\????\\") << "what the narrow form has of it";
  EXPECT_EQ(hostkit::plugin_folder_wide(), hostkit::plugin_folder_wide()) << "the same buffer";
  // The wide and narrow forms, over all the calls above, share one module lookup.
  EXPECT_THAT(os.module_from_address_pins, testing::ElementsAre(false)) << "one module lookup";
}

// What the wide folder is for a module path the system reports.
struct ReportedPath {
  const char* name;
  std::string path;       // as reported (cut short to the caller's buffer)
  const wchar_t* folder;  // null: cannot be determined
};
// Lets gtest print a parameter by its name instead of dumping its bytes.
void PrintTo(const ReportedPath& p, std::ostream* out) { *out << p.name; }

class PluginFolderWidePaths : public testing::TestWithParam<ReportedPath> {};

TEST_P(PluginFolderWidePaths, GiveTheFolderOrNone) {
  testkit::OsFake os;
  // GetParam() refers to the suite's stored parameter, so the c_str pointer lasts for the whole
  // test.
  os.module_file_name_result = GetParam().path.c_str();
  const wchar_t* folder = hostkit::plugin_folder_wide();
  // A null expected folder means the kit must give no folder at all, not an empty or partial one.
  if (GetParam().folder == nullptr) {
    EXPECT_EQ(folder, nullptr);
  } else {
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(std::wstring(folder), GetParam().folder);
  }
}

// A folder of `length` characters, its last one a backslash, then a file name.
std::string folder_of(std::size_t length, const std::string& file) {
  // The three characters of "C:\", length − 4 letters and one backslash make the folder exactly
  // `length` long: 259 gives 255 'd's, the same folder as kLongestFolder.
  return "C:\\" + std::string(length - 4, 'd') + "\\" + file;
}
// The longest folder the kit accepts, 259 characters counting its final backslash; one more, in
// folder_of_260, gives null.
const std::wstring kLongestFolder = L"C:\\" + std::wstring(255, L'd') + L"\\";

// The lambda at the end turns each case's name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Paths, PluginFolderWidePaths,
    testing::Values(
        ReportedPath{"ordinary", "D:\\a\\b\\p.dll", L"D:\\a\\b\\"},
        ReportedPath{"no_path_at_all", "", nullptr},
        ReportedPath{"no_backslash_returned_whole", "plugin.dll", L"plugin.dll"},
        ReportedPath{"folder_of_259", folder_of(259, "aimcam.dll"), kLongestFolder.c_str()},
        ReportedPath{"folder_of_260", folder_of(260, "aimcam.dll"), nullptr},
        // More than the 515 characters the kit asks for: the report is cut
        // short inside the 600-character folder, and the folder above it
        // (short enough to use) must not stand in for it.
        ReportedPath{"cut_short", folder_of(100, std::string(600, 'c') + "\\aimcam.dll"), nullptr}),
    [](const testing::TestParamInfo<ReportedPath>& info) { return std::string(info.param.name); });

// On a failed lookup the wide form is the host folder widened, and the narrow form called
// afterwards raises no second box.
TEST(PluginFolderWide, AFailedModuleLookupSharesTheOneMessageAndUsesTheHostsFolder) {
  testkit::OsFake os;
  os.fail_module_from_address = true;
  ASSERT_NE(hostkit::plugin_folder_wide(), nullptr);
  EXPECT_EQ(std::wstring(hostkit::plugin_folder_wide()), testkit::utf16(testkit::binary_dir()));
  EXPECT_EQ(std::string(plugin_folder()), testkit::binary_dir());
  EXPECT_EQ(os.message_boxes.size(), 1u) << "one box for both forms";
}

// Eight threads make the first call at once while the lookup fails; one message box and one shared
// buffer show that the folder was worked out only once.
TEST(PluginFolder, ConcurrentFirstCallsDetermineItOnce) {
  testkit::OsFake os;
  os.fail_module_from_address = true;
  std::vector<const char*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = plugin_folder(); });
  for (auto& t : threads) t.join();
  // testing::Each(seen[0]) compares pointers, so every thread must get the very same buffer.
  EXPECT_THAT(seen, testing::Each(seen[0]));
  EXPECT_EQ(os.message_boxes.size(), 1u);
  EXPECT_EQ(std::string(seen[0]), testkit::binary_dir());
}

}  // namespace
