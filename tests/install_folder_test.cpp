// The real aimcam.dll installed where players install it: in folders whose
// names the process's ANSI code page cannot write, loaded into the stand-in
// host with LoadLibraryW. Built once per code page (CODE_PAGE); CTest runs
// each build under the Unix locale from which Wine takes that code page.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standins/host/host_standins.hpp"
#include "tests/support/aimcam_session.hpp"
#include "tests/support/log_reader.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

using testkit::aim_settings_text;
using testkit::frame_then_aim;
using testkit::Offset;

constexpr UINT kCodePage = CODE_PAGE;

// `name` through the ANSI code page and back, as a narrow path would carry it.
std::wstring through_code_page(const std::wstring& name) {
  std::string narrow(name.size() * 4, '\0');
  narrow.resize(static_cast<std::size_t>(
      WideCharToMultiByte(CP_ACP, 0, name.data(), static_cast<int>(name.size()), narrow.data(),
                          static_cast<int>(narrow.size()), nullptr, nullptr)));
  std::wstring back(narrow.size(), L'\0');
  back.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()), back.data(),
                          static_cast<int>(back.size()))));
  return back;
}

// A name this process's code page cannot carry, and which sort of loss it
// shows: letters lost to '?', or changed to look-alikes.
struct ForeignName {
  UINT code_page;
  const char* label;
  const wchar_t* name;
};
void PrintTo(const ForeignName& n, std::ostream* out) { *out << n.label; }

const ForeignName kForeignNames[] = {
    {1252, "cyrillic", L"\u041c\u043e\u0434\u044b \u0438\u0433\u0440\u044b"},  // Моды игры
    {1252, "cjk", L"\u6e38\u620f\u6a21\u7ec4"},                                // 游戏模组
    {1252, "emoji", L"mods \U0001F3AE"},
    {1251, "cjk", L"\u6e38\u620f\u6a21\u7ec4"},
    {1251, "polish", L"Mody \u0141\u00f3d\u017a"},  // Mody Łódź
    {932, "korean", L"\ubaa8\ub4dc"},               // 모드
    {932, "polish", L"Mody \u0141\u00f3d\u017a"},
};

std::vector<ForeignName> names_for_this_code_page() {
  std::vector<ForeignName> names;
  for (const ForeignName& n : kForeignNames) {
    if (n.code_page == kCodePage) names.push_back(n);
  }
  return names;
}

class InstallFolder : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(GetACP(), kCodePage) << "the Unix locale did not give the code page under test";
    standin::reset();
    standin::hold_keys({});
    standin::host().player.set_weapon(5, 22);  // slot 1
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // Copies aimcam.dll into `folder` of the scratch folder under `dll_name`,
  // with its own settings, and loads it from there.
  void install_and_load(const std::wstring& folder, const std::wstring& dll_name,
                        const std::string& settings) {
    folder_.make_folder(folder);
    const auto dll = folder_.copy_built("aimcam.dll", std::filesystem::path(folder) / dll_name);
    folder_.write(std::filesystem::path(folder) / L"aimingSets.dat", settings);
    module_ = testkit::load_library(dll);
    ASSERT_NE(module_, nullptr);
  }

  testkit::ScratchFolder folder_{L"aimcam install"};
  HMODULE module_ = nullptr;
};

class ForeignFolder : public InstallFolder, public testing::WithParamInterface<ForeignName> {};

TEST_P(ForeignFolder, ReadsItsOwnFileAtStartUpAndLiveReloadPicksUpAnEdit) {
  const std::wstring folder = GetParam().name;
  ASSERT_NE(through_code_page(folder), folder) << "the code page writes this name";

  install_and_load(folder, L"aimcam.dll", aim_settings_text(1, {0.5f, 1, 2}, 6.5f));
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 6.5f);
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));

  folder_.write(std::filesystem::path(folder) / L"aimingSets.dat",
                aim_settings_text(1, {4, 5, 6}, 8.25f));
  EXPECT_EQ(frame_then_aim(), (Offset{4, 5, 6}));
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 8.25f);
}

TEST_P(ForeignFolder, KeepsItsLogThereAndNamesTheFolderAsItIs) {
  const std::wstring folder = GetParam().name;
  install_and_load(folder, L"aimcam.dll", aim_settings_text(1, {0.5f, 1, 2}, 6.5f));
  const testkit::PluginLogFile log = testkit::read_plugin_log(folder_ / folder / L"aimcam.log");
  ASSERT_TRUE(log.found);
  ASSERT_FALSE(log.lines.empty());
  const std::string installed = testkit::utf8((folder_ / folder).wstring()) + "\\";
  EXPECT_EQ(log.lines[0], "aimcam " PLUGIN_VERSION
                          " (\"Unknown Plugin Name\"), hostkit " PLUGIN_VERSION ": loaded from " +
                              installed + "aimcam.dll");
  EXPECT_THAT(log.lines, testing::Contains("aimcam: settings read from " + installed +
                                           "aimingSets.dat, read again in every frame "
                                           "(LiveReload)"));
}

INSTANTIATE_TEST_SUITE_P(Names, ForeignFolder, testing::ValuesIn(names_for_this_code_page()),
                         [](const testing::TestParamInfo<ForeignName>& info) {
                           return std::string(info.param.label);
                         });

#if CODE_PAGE == 1252 || CODE_PAGE == 1251
// The code page writes "Łódź" with look-alike letters ("Lódz" in 1252, "Lodz"
// in 1251): the name of another folder, which may well exist.
TEST_F(InstallFolder, AFolderWhoseNameLooksLikeASiblingsReadsItsOwnFileNeverTheSiblings) {
  const std::wstring folder = L"Mods \u0141\u00f3d\u017a";
  const std::wstring sibling = through_code_page(folder);
  ASSERT_NE(sibling, folder);
  ASSERT_EQ(sibling.find(L'?'), std::wstring::npos) << "look-alike letters, not lost ones";
  folder_.make_folder(sibling);
  folder_.write(std::filesystem::path(sibling) / L"aimingSets.dat",
                aim_settings_text(1, {7, 7, 7}, 9.75f));

  install_and_load(folder, L"aimcam.dll", aim_settings_text(1, {0.5f, 1, 2}, 6.5f));
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 6.5f);
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2})) << "and again on a reload";
}
#endif

#if CODE_PAGE == 932
// In code page 932 the second byte of "ソ" (83 5C) is a backslash: in the
// narrow path of aimcamソ.dll the last 5C byte is inside the file name.
TEST_F(InstallFolder, AFileNameWithABackslashTrailByteReadsTheFileBesideIt) {
  const std::wstring dll_name = L"aimcam\u30bd.dll";
  char narrow[32] = {};
  WideCharToMultiByte(CP_ACP, 0, dll_name.c_str(), -1, narrow, sizeof narrow, nullptr, nullptr);
  ASSERT_EQ(narrow[7], '\\') << "the character's second byte is 5C";

  install_and_load(L"mods", dll_name, aim_settings_text(1, {0.5f, 1, 2}, 6.5f));
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 6.5f);
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
}
#endif

}  // namespace
