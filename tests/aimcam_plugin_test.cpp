// The real aimcam.dll, copied with its settings file into a folder of the
// test's own and loaded into the stand-in host with LoadLibrary.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "standins/host/host_standins.hpp"
#include "tests/support/aimcam_session.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/other_builds.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

using standin::hold_keys;
using standin::host;
using testkit::aim_settings_text;
using testkit::frame_then_aim;
using testkit::kKeyX;
using testkit::kKeyZ;
using testkit::Offset;

class AimcamPlugin : public testing::Test {
 protected:
  // The built plug-in is copied into the scratch folder, so the settings file it looks for beside
  // itself is the one each test writes. Both sites' bytes are saved before any load.
  void SetUp() override {
    standin::reset();
    hold_keys({});
    dll_ = folder_.copy_built("aimcam.dll", "aimcam.dll");
    aim_site_ = standin::site_bytes(game::site::kAimCall);
    tick_site_ = standin::site_bytes(game::site::kFrameTick);
    // Not the first entry: the active index and the entries' size must be
    // the game's for the plug-in to find the weapon.
    host().player.set_weapon(5, 22);
  }
  void TearDown() override {
    // FreeLibrary runs the plug-in's unload, which puts both sites back before the keys are
    // released.
    unload();
    hold_keys({});
  }

  void write_settings(const std::string& text) { folder_.write("aimingSets.dat", text); }
  void load() {
    module_ = testkit::load_library(dll_);
    // A null module fails the test before any site is checked.
    ASSERT_NE(module_, nullptr);
  }
  void unload() {
    if (module_ != nullptr) FreeLibrary(module_);
    // Cleared so that TearDown does not free a module a test has already unloaded.
    module_ = nullptr;
  }

  testkit::ScratchFolder folder_{L"aimcam plugin"};
  std::filesystem::path dll_;
  HMODULE module_ = nullptr;
  std::array<std::uint8_t, 5> aim_site_{}, tick_site_{};
};

TEST_F(AimcamPlugin, LoadingPlantsBothCallsAndLoadsTheSettingsFromItsOwnFolder) {
  write_settings(aim_settings_text(0, {0.5f, 1, 2}));
  load();
  const auto image = testkit::range_of(module_);
  for (std::uintptr_t site : {game::site::kAimCall, game::site::kFrameTick}) {
    EXPECT_EQ(standin::site_bytes(site)[0], 0xE8);
    // Each site must hold a CALL whose target lies inside the loaded plug-in's image.
    EXPECT_TRUE(image.contains(testkit::relative_target(standin::at(site)))) << std::hex << site;
  }
  EXPECT_EQ(standin::peek<float>(0x8CC4B4), 1.5f);
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 3.5f);
  EXPECT_EQ(standin::peek<float>(game::data::kAimTable + 27 * 4), 27.0f);
  // frame_then_aim returns the offset handed to the host's offset routine; weapon type 22 from
  // SetUp selects slot 1.
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
}

TEST_F(AimcamPlugin, OnASupportedBuildItShowsNoMessage) {
  write_settings(aim_settings_text(0, {0.5f, 1, 2}));
  load();
  EXPECT_TRUE(host().message_boxes.empty());
}

TEST_F(AimcamPlugin, Build1002BindsLike1001) {
  // The word that the address table tests use for build 1002, written at the code's start.
  standin::poke_value<std::uint32_t>(game::code::kStart, 0x16197BE9);
  write_settings(aim_settings_text(0, {0.5f, 1, 2}));
  load();
  EXPECT_EQ(standin::site_bytes(game::site::kAimCall)[0], 0xE8);
  // The site bytes differ from what they were before the load, so both calls were planted on this
  // build.
  EXPECT_NE(standin::site_bytes(game::site::kAimCall), aim_site_);
  EXPECT_NE(standin::site_bytes(game::site::kFrameTick), tick_site_);
  EXPECT_EQ(standin::peek<float>(game::data::kAimValueB4), 1.5f);
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
  EXPECT_TRUE(host().message_boxes.empty());
}

TEST_F(AimcamPlugin, OneFrameEndToEnd) {
  // X held, weapon type 22, slot 1 mirrored, transformed, handed to the
  // camera routine in place of the game's own point.
  write_settings(aim_settings_text(0, {0.5f, 1, 2}));
  load();
  hold_keys({kKeyX});
  host().frame_tick_value = 0x7777;
  // The frame hook returns the host callee's value unchanged.
  EXPECT_EQ(standin::run_frame_tick(), 0x7777u);
  float game_point[3] = {11, 12, 13};
  standin::run_aim_call(reinterpret_cast<void*>(0xCA3E), game_point, 0.5f, 0.25f, 0.125f);
  ASSERT_EQ(host().offset_point_calls.size(), 1u);
  // X latched the mirror in that frame, so slot 1's 0.5 becomes 0.5 × -3 = -1.5.
  EXPECT_EQ(host().offset_point_calls[0].offset, (Offset{-1.5f, 1, 2}));
  ASSERT_EQ(host().aim_camera_calls.size(), 1u);
  const auto& call = host().aim_camera_calls[0];
  EXPECT_EQ(call.camera, reinterpret_cast<void*>(0xCA3E));
  EXPECT_NE(call.point, game_point);
  // The host's offset routine adds the offset to the player's position {100, 200, 300}: 100 - 1.5,
  // 200 + 1, 300 + 2.
  EXPECT_EQ(call.point_value, (Offset{100 - 1.5f, 201, 302}));
  EXPECT_EQ(call.floats, (Offset{0.5f, 0.25f, 0.125f}));
}

TEST_F(AimcamPlugin, XLatchesTheMirrorUntilZ) {
  write_settings(aim_settings_text(0, {0.5f, 1, 2}));
  load();
  hold_keys({kKeyX});
  EXPECT_EQ(frame_then_aim(), (Offset{-1.5f, 1, 2}));
  hold_keys({});
  // Releasing X keeps the mirror; only Z clears it.
  EXPECT_EQ(frame_then_aim(), (Offset{-1.5f, 1, 2}));
  EXPECT_EQ(frame_then_aim(), (Offset{-1.5f, 1, 2}));
  hold_keys({kKeyZ});
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
  hold_keys({});
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
}

TEST_F(AimcamPlugin, ZWinsWhenBothAreHeldAndZAloneOnAClearMirrorChangesNothing) {
  write_settings(aim_settings_text(0, {0.5f, 1, 2}));
  load();
  hold_keys({kKeyZ});
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
  hold_keys({kKeyX});
  EXPECT_EQ(frame_then_aim(), (Offset{-1.5f, 1, 2}));
  hold_keys({kKeyX, kKeyZ});
  // With both keys held, the result is the clear mirror.
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
}

TEST_F(AimcamPlugin, TheFrameCalleeRunsOncePerFrameAndItsValueReachesTheHost) {
  write_settings(aim_settings_text(1, {0.5f, 1, 2}));  // live reload: the handler does real work
  load();
  for (int frame = 1; frame <= 5; ++frame) {
    host().frame_tick_value = 0x1000u + static_cast<std::uintptr_t>(frame);
    EXPECT_EQ(standin::run_frame_tick(), 0x1000u + static_cast<std::uintptr_t>(frame));
    // The callee runs exactly once per frame, so its count follows the frame number from 1 to 5.
    EXPECT_EQ(host().frame_tick_callee_calls, frame);
  }
}

TEST_F(AimcamPlugin, LiveReloadPicksUpAnEditOnTheNextFrame) {
  write_settings(aim_settings_text(1, {0.5f, 1, 2}));
  load();
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
  write_settings(aim_settings_text(1, {4, 5, 6}, 8.25f));
  hold_keys({kKeyX});  // handled in the same frame as the reload
  // The reload and the key are handled in the same frame: 4 × -3 = -12, and the code constant
  // takes 8.25.
  EXPECT_EQ(frame_then_aim(), (Offset{-12, 5, 6}));
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 8.25f);
}

TEST_F(AimcamPlugin, SettingLineOneToZeroGivesExactlyOneMoreLoad) {
  write_settings(aim_settings_text(1, {0.5f, 1, 2}));
  load();
  frame_then_aim();
  write_settings(aim_settings_text(0, {4, 5, 6}));
  EXPECT_EQ(frame_then_aim(), (Offset{4, 5, 6})) << "the load that reads the 0";
  write_settings(aim_settings_text(0, {7, 8, 9}));
  EXPECT_EQ(frame_then_aim(), (Offset{4, 5, 6}));
  EXPECT_EQ(frame_then_aim(), (Offset{4, 5, 6}));
}

TEST_F(AimcamPlugin, WithLineOneAtZeroTheFileIsReadOnce) {
  write_settings(aim_settings_text(0, {0.5f, 1, 2}));
  load();
  write_settings(aim_settings_text(1, {4, 5, 6}));
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
  EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
}

TEST_F(AimcamPlugin, WithoutASettingsFileItStillLoadsAndAimsWithZeroOffsets) {
  load();
  // Without a file every slot is zero, and the camera gets the player's own position.
  EXPECT_EQ(frame_then_aim(), (Offset{0, 0, 0}));
  EXPECT_EQ(host().aim_camera_calls.back().point_value, host().player.position);
}

// ---- how long a folder may be ------------------------------------------------

// The folder of a loaded module as the system reports it, backslash included.
std::wstring reported_folder(HMODULE module) {
  std::wstring path(1024, L'\0');
  // GetModuleFileNameW returns the count of characters copied, which becomes the string's length;
  // the substring keeps everything up to and including the last backslash.
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  return path.substr(0, path.rfind(L'\\') + 1);
}

// Folder plus "aimingSets.dat": 259 characters leave room for the terminator
// in 260, one more does not.
struct PathLength {
  std::size_t folder_and_file;
  // Whether the plug-in is expected to load the settings file at this length.
  bool read;
};
void PrintTo(const PathLength& length, std::ostream* out) { *out << length.folder_and_file; }
class AimcamFolderLength : public AimcamPlugin, public testing::WithParamInterface<PathLength> {};

TEST_P(AimcamFolderLength, TheSettingsFileIsReadOnlyWhenItsPathFitsIn260Characters) {
  // For 259: 259 - 14 = 245 characters of folder, including its trailing backslash.
  const std::size_t folder_length =
      GetParam().folder_and_file - std::wstring_view(L"aimingSets.dat").size();
  // The scratch folder, a backslash, a padding folder and its backslash.
  const std::size_t padding = folder_length - folder_.path().wstring().size() - 2;
  const auto folder = folder_.make_folder(std::wstring(padding, L'f'));
  // No settings file here holds 10, so the constant stays 10 only if the file is not read.
  standin::poke_value<float>(game::code::kAimConstant, 10.0f);  // the game's own value
  const auto dll = folder_.copy_built("aimcam.dll", folder / L"aimcam.dll");
  // Its code constant, 6.5, shows whether the file was read.
  folder_.write(folder / L"aimingSets.dat", aim_settings_text(0, {0.5f, 1, 2}, 6.5f));

  module_ = testkit::load_library(dll);
  ASSERT_NE(module_, nullptr);
  // The boundary is tested at the folder length the system itself reports to the plug-in.
  ASSERT_EQ(reported_folder(module_).size(), folder_length) << "the folder the system reports";
  if (GetParam().read) {
    EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 6.5f);
    EXPECT_EQ(frame_then_aim(), (Offset{0.5f, 1, 2}));
  } else {
    EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 10.0f);
    EXPECT_EQ(frame_then_aim(), (Offset{0, 0, 0}));
  }
}

// 259 characters fit in 260 with the terminator and are read; 260 do not, and the game's values
// stay.
INSTANTIATE_TEST_SUITE_P(Lengths, AimcamFolderLength,
                         testing::Values(PathLength{259, true}, PathLength{260, false}),
                         [](const testing::TestParamInfo<PathLength>& info) {
                           return std::to_string(info.param.folder_and_file);
                         });

TEST_F(AimcamPlugin, APathTooLongForTheSystemToReportWholeNeverReadsTheParentFoldersFile) {
  // parent\child\aimcam.dll, 300-odd characters: a report cut at 260 would
  // end inside child, and its last backslash would be parent's.
  const std::wstring long_prefix = L"\\\\?\\";
  const std::wstring parent = long_prefix + (folder_ / std::wstring(200, L'p')).wstring();
  const std::wstring child = parent + L"\\" + std::wstring(100, L'c');
  ASSERT_TRUE(CreateDirectoryW(parent.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(child.c_str(), nullptr));
  const std::wstring dll = child + L"\\aimcam.dll";
  ASSERT_TRUE(
      CopyFileW(testkit::utf16(testkit::beside_tests("aimcam.dll")).c_str(), dll.c_str(), FALSE));
  testkit::write_file(parent + L"\\aimingSets.dat", aim_settings_text(0, {7, 7, 7}, 9.75f));
  testkit::write_file(child + L"\\aimingSets.dat", aim_settings_text(0, {1, 2, 3}, 6.5f));

  module_ = LoadLibraryW(dll.c_str());
  ASSERT_NE(module_, nullptr);
  char narrow[MAX_PATH];
  // GetModuleFileNameA returns the buffer size when the path had to be cut, so the narrow report
  // ends inside child.
  ASSERT_EQ(GetModuleFileNameA(module_, narrow, MAX_PATH), static_cast<DWORD>(MAX_PATH))
      << "the narrow report is cut short";

  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 10.0f) << "the game's own value";
  // Neither the parent's 9.75 nor the child's 6.5 reaches the constant.
  EXPECT_EQ(frame_then_aim(), (Offset{0, 0, 0})) << "neither file was read";
}

TEST_F(AimcamPlugin, UnloadingWritesBothSitesBackAndLeavesTheHostValues) {
  write_settings(aim_settings_text(0, {0.5f, 1, 2}, 6.75f));
  load();
  unload();
  EXPECT_EQ(standin::site_bytes(game::site::kAimCall), aim_site_);
  EXPECT_EQ(standin::site_bytes(game::site::kFrameTick), tick_site_);
  // Values written from the settings stay in the host after unload; only the sites go back.
  EXPECT_EQ(standin::peek<float>(game::code::kAimConstant), 6.75f);
  EXPECT_EQ(standin::peek<float>(0x8CC4A0), 7.5f);

  // The host's next aim call and frame reach the host's own routines.
  standin::reset();
  float point[3] = {};
  // The next aim call must carry the caller's pointer to the host routine, the frame must return
  // the host's value, and no player lookup may happen.
  standin::run_aim_call(nullptr, point, 1, 2, 3);
  ASSERT_EQ(host().aim_camera_calls.size(), 1u);
  EXPECT_EQ(host().aim_camera_calls[0].point, point);
  EXPECT_EQ(standin::run_frame_tick(), host().frame_tick_value);
  EXPECT_TRUE(host().find_player_args.empty());
}

// ---- game builds aimcam does not know ------------------------------------

class AimcamOnOtherBuilds : public AimcamPlugin,
                            public testing::WithParamInterface<testkit::OtherBuild> {};

TEST_P(AimcamOnOtherBuilds, ChangesNothingInTheGameAndSaysSoOnce) {
  // Writes the words of a build that the plug-in does not support.
  testkit::make_build(GetParam());
  write_settings(aim_settings_text(1, {0.5f, 1, 2}));  // asks for a reload in every frame
  // A copy of every host image byte, compared after load, after the frames and after unload.
  const auto before = standin::image_bytes();

  load();
  EXPECT_TRUE(standin::image_bytes() == before) << "a host byte changed at load";
  ASSERT_EQ(host().message_boxes.size(), 1u);
  const auto& box = host().message_boxes[0];
  EXPECT_EQ(box.owner, nullptr);
  EXPECT_EQ(box.text, "GAMEVERSION\nUnsupported game build: aimcam stays off");
  EXPECT_EQ(box.caption, "aimcam");
  EXPECT_EQ(box.type, 0x30u);  // MB_OK | MB_ICONWARNING

  // Holding X and asking for a reload in every frame still changes nothing: each frame only calls
  // the host's callee and returns its value.
  hold_keys({kKeyX});
  for (int frame = 1; frame <= 3; ++frame) {
    host().frame_tick_value = 0x2000u + static_cast<std::uintptr_t>(frame);
    EXPECT_EQ(standin::run_frame_tick(), 0x2000u + static_cast<std::uintptr_t>(frame));
    EXPECT_EQ(host().frame_tick_callee_calls, frame);
  }
  float point[3] = {11, 12, 13};
  standin::run_aim_call(reinterpret_cast<void*>(0xCA3E), point, 1, 2, 3);
  ASSERT_EQ(host().aim_camera_calls.size(), 1u);
  EXPECT_EQ(host().aim_camera_calls[0].point, point);
  EXPECT_EQ(host().aim_camera_calls[0].point_value, (Offset{11, 12, 13}));
  EXPECT_TRUE(host().find_player_args.empty());
  EXPECT_TRUE(standin::image_bytes() == before) << "a host byte changed in a frame";

  unload();
  EXPECT_TRUE(standin::image_bytes() == before) << "a host byte changed at unload";
  // Unloading shows no second message.
  EXPECT_EQ(host().message_boxes.size(), 1u);
}

// build_name names each instance after its build.
INSTANTIATE_TEST_SUITE_P(Builds, AimcamOnOtherBuilds, testing::ValuesIn(testkit::kOtherBuilds),
                         testkit::build_name);

}  // namespace
