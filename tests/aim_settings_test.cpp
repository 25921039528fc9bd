// load_aim_settings against the stand-in host: each test writes its settings
// file into a folder of its own, which the kit takes as the plug-in's folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "aimcam/aim_redirect.hpp"
#include "aimcam/aim_settings.hpp"
#include "aimcam/frame_controls.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/example_settings.hpp"
#include "tests/support/os_fake.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

// A value no settings line holds, so any target still at it was not written.
constexpr float kUntouched = -99.0f;

std::vector<std::string> example_lines() { return testkit::example_settings_lines(); }

// Every line, the last included, ends with end, so passing "\r\n" gives a file of CRLF lines.
std::string join(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const auto& line : lines) text += line + end;
  return text;
}

const std::uintptr_t kHostValues[] = {game::data::kAimValueB4, game::data::kAimValueB8,
                                      game::data::kAimValueB0, game::data::kAimValueAC,
                                      game::data::kAimValueA8, game::data::kAimValueA0};

class AimSettings : public testing::Test {
 protected:
  void SetUp() override {
    // os_ reports the module as folder_/aimcam.dll, so aim_settings_path resolves to
    // aimingSets.dat in this test's own folder.
    os_.report_module_path(folder_ / "aimcam.dll");

    // Every target starts at a value no load would store.
    for (std::uintptr_t a : kHostValues) standin::poke_value<float>(a, kUntouched);
    // The 4 bytes between 0x8CC4A0 and 0x8CC4A8 get their own value, which shows that no load
    // touches them.
    standin::poke_value<float>(0x8CC4A4, 12345.0f);
    standin::poke_value<float>(game::code::kAimConstant, kUntouched);
    for (std::size_t i = 0; i < game::data::kAimTableFloats; ++i) {
      standin::poke_value<float>(game::data::kAimTable + 4 * i, kUntouched);
    }
    for (auto& row : aimcam::camera_rows) row.fill(kUntouched);
    for (auto& slot : aimcam::weapon_offsets) slot.fill(kUntouched);
    aimcam::live_reload = -1;
  }
  void write_file(const std::string& text) { folder_.write("aimingSets.dat", text); }
  // Loads the example with its line `line` (1-based) replaced by `text`.
  void load_with_line(int line, const std::string& text) {
    auto lines = example_lines();
    lines[static_cast<std::size_t>(line - 1)] = text;
    write_file(join(lines));
    aimcam::load_aim_settings();
  }
  float host_float(std::uintptr_t address) { return standin::peek<float>(address); }
  // The host table is 4 rows of 7 floats, stored row after row: table(1, 4) reads float 11, at
  // kAimTable + 44.
  float table(int row, int column) {
    return host_float(game::data::kAimTable + 4 * static_cast<std::uintptr_t>(row * 7 + column));
  }

  testkit::OsFake os_;
  testkit::ScratchFolder folder_{L"aimcam settings"};
};

TEST_F(AimSettings, TheExampleFileReachesEveryTarget) {
  write_file(join(example_lines()));
  aimcam::load_aim_settings();

  EXPECT_EQ(aimcam::live_reload, 0);
  EXPECT_EQ(host_float(0x8CC4B4), 1.5f);
  EXPECT_EQ(host_float(0x8CC4B8), 2.5f);
  EXPECT_EQ(host_float(game::code::kAimConstant), 3.5f);
  EXPECT_EQ(host_float(0x8CC4B0), 4.5f);
  EXPECT_EQ(host_float(0x8CC4AC), 5.5f);
  EXPECT_EQ(host_float(0x8CC4A8), 6.5f);
  EXPECT_EQ(host_float(0x8CC4A0), 7.5f);
  EXPECT_EQ(host_float(0x8CC4A4), 12345.0f) << "the 4 bytes between are never written";
  // The example's rows hold 0 to 27 in order, so float i sits at row i / 7, column i % 7.
  for (int i = 0; i < 28; ++i) EXPECT_EQ(table(i / 7, i % 7), static_cast<float>(i)) << i;
  EXPECT_EQ(aimcam::weapon_offsets[0], (std::array<float, 3>{0, 0, 0}));
  for (int slot = 1; slot < 16; ++slot) {
    EXPECT_EQ(aimcam::weapon_offsets[slot], (std::array<float, 3>{0.5f, 1, 2})) << slot;
  }
  EXPECT_EQ(std::wstring(aimcam::aim_settings_path()), (folder_ / "aimingSets.dat").wstring());
}

// Exactly one lift to PAGE_EXECUTE_READWRITE, covering the 4 bytes of the code constant; every
// host data value is written without one.
TEST_F(AimSettings, TheCodeConstantIsWrittenWithTheProtectionLifted) {
  write_file(join(example_lines()));
  aimcam::load_aim_settings();
  int lifted = 0;
  for (const auto& call : os_.protect_calls) {
    if (call.protection == PAGE_EXECUTE_READWRITE) {
      EXPECT_EQ(call.address, game::code::kAimConstant);
      EXPECT_EQ(call.size, 4u);
      ++lifted;
    }
  }
  EXPECT_EQ(lifted, 1) << "host data is written without a protection change";
}

// In live-reload mode the file is loaded in every frame: a frame whose file
// holds the value the game's code holds already changes no protection; one
// whose file holds another value opens one window, for the constant.
TEST_F(AimSettings, ALiveReloadFrameThatChangesNothingChangesNoProtection) {
  auto lines = example_lines();
  lines[0] = "LiveReload 1";
  write_file(join(lines));
  aimcam::load_aim_settings();
  ASSERT_EQ(aimcam::live_reload, 1);
  ASSERT_EQ(host_float(game::code::kAimConstant), 3.5f);

  os_.protect_calls.clear();
  for (int frame = 0; frame < 3; ++frame) aimcam::on_frame_tick();
  // The file still holds 3.5, which the code already holds, so nothing is written and no
  // protection changes.
  EXPECT_EQ(os_.protect_count(), 0) << "three frames, nothing changed";

  lines[4] = "CodeConstant 4.25";
  write_file(join(lines));
  aimcam::on_frame_tick();
  EXPECT_EQ(host_float(game::code::kAimConstant), 4.25f);
  EXPECT_EQ(os_.protect_count(), 2) << "one window: lifted and put back";
  aimcam::on_frame_tick();
  EXPECT_EQ(os_.protect_count(), 2) << "and none in the frame after";
}

// The host's aim values and table are one stretch of its data: where any of
// it cannot be written (this is not the game's data), none of it is, and
// aimcam's own tables still load.
TEST_F(AimSettings, HostDataThatCannotBeWrittenIsLeftWholeAndTheRestLoads) {
  // standin::at gives where the data value sits in this image; making those 4 bytes unwritable
  // stops the whole stretch of host values and table.
  os_.inaccessible.emplace_back(standin::at(game::data::kAimValueB0), 4);
  write_file(join(example_lines()));
  aimcam::load_aim_settings();
  for (std::uintptr_t a : kHostValues) EXPECT_EQ(host_float(a), kUntouched) << std::hex << a;
  EXPECT_EQ(table(0, 1), kUntouched);
  EXPECT_EQ(aimcam::weapon_offsets[1], (std::array<float, 3>{0.5f, 1.0f, 2.0f}));
  EXPECT_EQ(host_float(game::code::kAimConstant), 3.5f) << "the code constant is elsewhere";
}

// ---- one line of the example replaced, and what that changes ---------------

TEST_F(AimSettings, ALabelWithASpaceStoresNothing) {
  load_with_line(3, "Camera distance 1.0");
  EXPECT_EQ(host_float(0x8CC4B4), kUntouched);
  EXPECT_EQ(host_float(0x8CC4B8), 2.5f);
}

// The lone number is read as the label, which leaves no value to store.
TEST_F(AimSettings, ALoneNumberIsTheLabelAndStoresNothing) {
  load_with_line(4, "1.5");
  EXPECT_EQ(host_float(0x8CC4B8), kUntouched);
}

TEST_F(AimSettings, ACodeConstantThatIsNoNumberLeavesTheCodeAlone) {
  load_with_line(5, "CodeConstant fast");
  EXPECT_EQ(host_float(game::code::kAimConstant), kUntouched);
}

// Row 1's first five floats are stored and the table copy still runs: columns 5 and 6 of row 1
// carry the untouched values from camera_rows, while row 3 keeps 27.
TEST_F(AimSettings, AShortRowStoresItsNumbersAndTheWholeTableStillGoesToTheHost) {
  load_with_line(12, "Row1 70 80 90 100 110");
  EXPECT_EQ(aimcam::camera_rows[1],
            (std::array<float, 7>{70, 80, 90, 100, 110, kUntouched, kUntouched}));
  EXPECT_EQ(table(1, 4), 110.0f);
  EXPECT_EQ(table(1, 5), kUntouched);
  EXPECT_EQ(table(3, 6), 27.0f);
}

TEST_F(AimSettings, NumbersInAHeaderAreNeverRead) {
  load_with_line(2, "9.5 8.5");
  EXPECT_EQ(host_float(0x8CC4B4), 1.5f);
  EXPECT_EQ(host_float(0x8CC4A0), 7.5f);
}

TEST_F(AimSettings, TheHeaderBeforeTheSlotsIsNeverReadEvenAsASlot) {
  load_with_line(15, "Slot0 9 9 9");
  EXPECT_EQ(aimcam::weapon_offsets[0], (std::array<float, 3>{0, 0, 0}));
}

TEST_F(AimSettings, ASlotStoresItsNumbersUpToTheFirstThatIsNone) {
  // Parsing stops at "oops": 4 is stored, and the last two stay untouched, the 6 included.
  load_with_line(17, "Slot1 4 oops 6");
  EXPECT_EQ(aimcam::weapon_offsets[1], (std::array<float, 3>{4, kUntouched, kUntouched}));
}

TEST_F(AimSettings, TextAfterTheNumbersIsIgnored) {
  load_with_line(18, "Slot2 1 2 3 # a note");
  EXPECT_EQ(aimcam::weapon_offsets[2], (std::array<float, 3>{1, 2, 3}));
}

TEST_F(AimSettings, ALabelOf128CharactersStoresNothingAndOf127Does) {
  // 127 characters is the longest label still read; at 128 none of the three numbers is stored.
  // The second load runs in the same test over the first one's result.
  load_with_line(16, std::string(128, 'L') + " 1 2 3");
  EXPECT_EQ(aimcam::weapon_offsets[0], (std::array<float, 3>{kUntouched, kUntouched, kUntouched}));
  load_with_line(16, std::string(127, 'L') + " 1 2 3");
  EXPECT_EQ(aimcam::weapon_offsets[0], (std::array<float, 3>{1, 2, 3}));
}

TEST_F(AimSettings, LiveReloadOutOfRangeSaturates) {
  // The number is too large for an int, so the value is capped at INT_MAX rather than wrapping.
  load_with_line(1, "LiveReload 99999999999");
  EXPECT_EQ(aimcam::live_reload, INT_MAX);
}

TEST_F(AimSettings, LiveReloadThatIsNoNumberKeepsItsValue) {
  // A value that is not a number leaves live_reload at the -1 set in SetUp.
  load_with_line(1, "LiveReload yes");
  EXPECT_EQ(aimcam::live_reload, -1);
}

TEST_F(AimSettings, AnOverLongLineIsReadInPiecesAndEveryLaterLineOnePlaceLate) {
  // 600 characters on line 3: its second piece becomes line 4.
  load_with_line(3, "ValueAt8CC4B4 1.25 " + std::string(581, 'x'));
  EXPECT_EQ(host_float(0x8CC4B4), 1.25f);
  EXPECT_EQ(host_float(0x8CC4B8), kUntouched) << "the piece \"xxx...\" has no number";
  EXPECT_EQ(host_float(game::code::kAimConstant), 2.5f);
  EXPECT_EQ(host_float(0x8CC4A0), 6.5f);
}

TEST_F(AimSettings, CrLfLinesReadLikeLfLines) {
  // With CR LF ending every line, the values, the last table float and the last slot still load.
  write_file(join(example_lines(), "\r\n"));
  aimcam::load_aim_settings();
  EXPECT_EQ(host_float(0x8CC4A0), 7.5f);
  EXPECT_EQ(table(3, 6), 27.0f);
  EXPECT_EQ(aimcam::weapon_offsets[15], (std::array<float, 3>{0.5f, 1, 2}));
}

TEST_F(AimSettings, AMissingFileChangesNothing) {
  // No file was written, so nothing is stored and live_reload keeps -1.
  aimcam::load_aim_settings();
  EXPECT_EQ(aimcam::live_reload, -1);
  EXPECT_EQ(host_float(0x8CC4B4), kUntouched);
  EXPECT_EQ(host_float(game::code::kAimConstant), kUntouched);
  EXPECT_EQ(table(0, 0), kUntouched);
  EXPECT_EQ(aimcam::weapon_offsets[1][0], kUntouched);
}

TEST_F(AimSettings, AFileEndingEarlyStoresItsLinesAndCopiesNoTableWithoutLine14) {
  auto lines = example_lines();
  lines.resize(12);
  write_file(join(lines));
  aimcam::load_aim_settings();
  EXPECT_EQ(host_float(0x8CC4A0), 7.5f);
  EXPECT_EQ(aimcam::camera_rows[1][6], 13.0f);
  EXPECT_EQ(aimcam::camera_rows[2][0], kUntouched);
  EXPECT_EQ(table(0, 0), kUntouched) << "the table is copied only once line 14 was read";
  EXPECT_EQ(aimcam::weapon_offsets[1][0], kUntouched);
}

TEST_F(AimSettings, AFileEndingAfterLine14CopiesTheTable) {
  auto lines = example_lines();
  lines.resize(14);
  write_file(join(lines));
  aimcam::load_aim_settings();
  EXPECT_EQ(table(3, 6), 27.0f);
  EXPECT_EQ(aimcam::weapon_offsets[1][0], kUntouched);
}

TEST_F(AimSettings, NumbersUseTheDecimalPointWhateverTheLocale) {
  // This locale's decimal separator is a comma, yet the loader must still read "1.5" as 1.5. The
  // locale is set back to "C" at the end so that later tests in this process are unaffected.
  ASSERT_NE(std::setlocale(LC_ALL, "German_Germany.1252"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  ASSERT_STREQ(probe, "1,5") << "the locale really uses a decimal comma";
  write_file(join(example_lines()));
  aimcam::load_aim_settings();
  EXPECT_EQ(host_float(0x8CC4B4), 1.5f);
  EXPECT_EQ(aimcam::weapon_offsets[3], (std::array<float, 3>{0.5f, 1, 2}));
  std::setlocale(LC_ALL, "C");
}

TEST_F(AimSettings, AFolderAndFileNameOf259CharactersAreOpened) {
  // 245 characters of folder and the 14 of "aimingSets.dat": with the
  // terminator, exactly the 260 there is room for.
  const std::size_t padding = 245 - folder_.path().wstring().size() - 2;
  const auto folder = folder_.make_folder(std::wstring(padding, L'f'));
  ASSERT_EQ(folder.wstring().size() + 1, 245u);
  os_.report_module_path(folder / L"aimcam.dll");
  folder_.write(folder / L"aimingSets.dat", join(example_lines()));
  // 245 + 14 = 259 characters, the longest path that leaves room for the terminator.
  ASSERT_EQ(std::wstring(aimcam::aim_settings_path()).size(), 259u);
  aimcam::load_aim_settings();
  EXPECT_EQ(aimcam::live_reload, 0);
  EXPECT_EQ(host_float(0x8CC4A0), 7.5f);
}

TEST_F(AimSettings, AFolderTooLongForThePathIsNotOpenedAtAll) {
  // 246 characters of folder plus "aimingSets.dat" do not fit in 260.
  const std::string long_folder = "C:\\" + std::string(242, 'd') + "\\";
  const std::string module = long_folder + "aimcam.dll";
  os_.module_file_name_result = module.c_str();
  EXPECT_STREQ(aimcam::aim_settings_path(), L"");
  aimcam::load_aim_settings();
  EXPECT_EQ(aimcam::live_reload, -1);
}

}  // namespace
