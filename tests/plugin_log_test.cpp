// The plug-in's log as the kit keeps it, in this test program's own copy of
// the kit, which plays the plug-in "kit test" installed in a scratch folder:
// where the log goes (the plug-in's folder, the per-user folder, nowhere),
// how it keeps the last session's and leaves another game's alone, what it
// does with repeats and text of any script, and where it stops. The
// operating system is faked only where a folder cannot be written or a disk
// is full; every file is real. Each test is a process, a game session, of
// its own.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "injector/note.hpp"
#include "shared/plugin_log.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/host_image_header.hpp"
#include "tests/support/log_reader.hpp"
#include "tests/support/os_fake.hpp"
#include "tests/support/other_builds.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

// Whether `text` is all of what `pattern` (ECMAScript) matches.
bool matches(const std::string& text, const std::string& pattern) {
  // regex_match needs the whole text to match, so a stray prefix or suffix fails the check.
  return std::regex_match(text, std::regex(pattern));
}
// `text` as a pattern that matches it alone.
std::string literally(const std::string& text) {
  // Puts a backslash before every regex metacharacter, "$&" being the whole match; for example
  // "C:\a.dll" becomes "C:\\a\.dll", so a path can sit inside a larger pattern.
  return std::regex_replace(text, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
}

// Reads the whole file as raw bytes; binary mode keeps "\r\n" as written, which the byte-for-byte
// comparisons rely on.
std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file held open as another game holds its log: written to, and shared
// for reading only.
class HeldFile {
 public:
  // CREATE_NEW fails if the file exists, and with sharing limited to FILE_SHARE_READ, any later
  // opener asking for write access is refused while this handle is open, which is what makes the
  // kit pass over this name.
  explicit HeldFile(const fs::path& path)
      : file_(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {
    EXPECT_NE(file_, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    // 20 is the length of "another game's log\r\n", without its terminator.
    WriteFile(file_, "another game's log\r\n", 20, &written, nullptr);
  }
  // Closing the handle is what lets the name be opened for writing again.
  ~HeldFile() { CloseHandle(file_); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  HANDLE file_;
};

class PluginLogTest : public testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    folder_.make_folder(L"plugin");
    os_.report_module_path(plugin_folder() / L"kit test.dll");
    SetEnvironmentVariableW(L"LOCALAPPDATA", (folder_ / L"local").c_str());
    folder_.make_folder(L"local");
  }

  fs::path plugin_folder() const { return folder_ / L"plugin"; }
  // The per-user log goes in a "hostkit" folder under LOCALAPPDATA.
  fs::path user_folder() const { return folder_ / L"local" / L"hostkit"; }
  fs::path log_in(const fs::path& folder) const { return folder / L"kit test.log"; }
  // Reads only the plug-in folder's log; tests that expect the per-user one read it themselves.
  testkit::PluginLogFile log() const { return testkit::read_plugin_log(log_in(plugin_folder())); }

  // The fake records each debugger note as "note " followed by its text, so a note counts as heard
  // only if that exact entry is there.
  bool debugger_heard(const std::string& note) const {
    const auto& calls = os_.key_and_note_calls;
    return std::find(calls.begin(), calls.end(), "note " + note) != calls.end();
  }

  // Declared before os_, so the scratch folder is made first and removed last, after the fake is
  // gone.
  testkit::ScratchFolder folder_{L"plugin log"};
  testkit::OsFake os_;
};

// ---- where it goes --------------------------------------------------------

enum class Where { plugin_folder, user_folder, nowhere };

struct Place {
  const char* name;
  bool plugin_folder_writable;
  bool user_folder_writable;
  bool user_folder_named;  // LOCALAPPDATA is set
  Where expected;
};
void PrintTo(const Place& p, std::ostream* out) { *out << p.name; }

class LogPlace : public PluginLogTest, public testing::WithParamInterface<Place> {};

// Whichever folder the log ends up in, notes still reach a debugger, and any log that is found
// holds the note and ends with the unload line.
TEST_P(LogPlace, GoesWhereItCanAndTheNotesReachADebuggerAsEver) {
  const Place& place = GetParam();
  if (!place.plugin_folder_writable) os_.unwritable_folders.push_back(plugin_folder());
  if (!place.user_folder_writable) os_.unwritable_folders.push_back(folder_ / L"local");
  // Passing null deletes the variable, so there is no per-user folder to name.
  if (!place.user_folder_named) SetEnvironmentVariableW(L"LOCALAPPDATA", nullptr);
  {
    // The log closes at the end of the block and writes its last line before the files are read.
    const hostkit::PluginLog log("kit test", "9.8.7");
    injector::leave_note("kit test: a note\n");
  }
  EXPECT_TRUE(debugger_heard("kit test: a note\n"));

  const testkit::PluginLogFile in_plugin_folder = testkit::read_plugin_log(log_in(plugin_folder()));
  const testkit::PluginLogFile in_user_folder = testkit::read_plugin_log(log_in(user_folder()));
  EXPECT_EQ(in_plugin_folder.found, place.expected == Where::plugin_folder);
  EXPECT_EQ(in_user_folder.found, place.expected == Where::user_folder);
  // Only a log that was found is checked; in the "nowhere" cases both are missing.
  for (const auto* found : {&in_plugin_folder, &in_user_folder}) {
    if (!found->found) continue;
    EXPECT_THAT(found->lines, testing::Contains("kit test: a note"));
    EXPECT_THAT(found->lines.back(), "kit test unloads while the game runs");
  }
}

// The last case shows that a writable user folder is not enough: without LOCALAPPDATA it cannot be
// found, so no log is written.
INSTANTIATE_TEST_SUITE_P(
    Folders, LogPlace,
    testing::Values(
        Place{"plugin_folder", true, true, true, Where::plugin_folder},
        Place{"user_folder_when_the_plugin_folder_cannot_be_written", false, true, true,
              Where::user_folder},
        Place{"nowhere_when_neither_can_be_written", false, false, true, Where::nowhere},
        Place{"nowhere_when_there_is_no_user_folder", false, true, false, Where::nowhere}),
    [](const testing::TestParamInfo<Place>& info) { return std::string(info.param.name); });

// ---- what it starts with ---------------------------------------------------

TEST_F(PluginLogTest, StartsWithTheSessionThenThisLoadsPluginKitAndGame) {
  // Named log_object because the local `log` below hides the fixture's log(), which is why that
  // line calls this->log().
  const hostkit::PluginLog log_object("kit test", "9.8.7");
  const testkit::PluginLogFile log = this->log();
  ASSERT_TRUE(log.found);
  // The session line gives the start time in UTC to the second, then this process's id.
  EXPECT_TRUE(matches(log.session,
                      "kit test log of the game session started "
                      "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} UTC, "
                      "process " +
                          std::to_string(GetCurrentProcessId())))
      << log.session;
  // GetSystemTime gives UTC, the same clock as the session line.
  SYSTEMTIME now{};
  GetSystemTime(&now);
  char today[16];
  std::snprintf(today, sizeof today, "%04u-%02u-%02u", now.wYear, now.wMonth, now.wDay);
  EXPECT_THAT(log.session, HasSubstr(today)) << "the game started today, in UTC";

  const std::string dll = testkit::utf8((plugin_folder() / L"kit test.dll").wstring());
  ASSERT_GE(log.lines.size(), 2u);
  // HOSTKIT_VERSION joins the literals around it at compile time.
  EXPECT_EQ(log.lines[0], "kit test 9.8.7 (\"Kit Test Program\"), hostkit " HOSTKIT_VERSION
                          ": loaded from " +
                              dll);
  // The fake reports the same path for every module, the game's too.
  EXPECT_TRUE(matches(log.lines[1], "game: " + literally(dll) +
                                        ", build 1001, entry point 0x[0-9A-F]{8} \\(not in the "
                                        "kit's table\\), mapped at 0x00400000"))
      << log.lines[1];
  // Both lines of one load carry the same time stamp.
  EXPECT_EQ(log.times[0], log.times[1]) << "one load's first lines, in one go";
}

// The game line names the build by the game's code (what the plug-ins gate
// on) and by its executable's entry point (as the kit's table knows it).
struct GameLine {
  const char* name;
  std::optional<testkit::OtherBuild> build;  // none: the stand-in's own, 1001
  std::uint32_t entry_point;                 // for image base 0x400000; 0: the stand-in's own
  const char* expected;                      // after "game: <path>, "
};
void PrintTo(const GameLine& g, std::ostream* out) { *out << g.name; }

class GameLineOfALoad : public PluginLogTest, public testing::WithParamInterface<GameLine> {};

TEST_P(GameLineOfALoad, NamesTheBuildByItsCodeAndByItsEntryPoint) {
  const GameLine& game = GetParam();
  if (game.build) testkit::make_build(*game.build);
  // The setter takes an offset from the image base: 0x9912ED − 0x400000 = 0x5912ED.
  if (game.entry_point != 0) testkit::set_entry_point(game.entry_point - 0x400000);
  const hostkit::PluginLog log_object("kit test", "9.8.7");
  standin::play_supported_build();
  const testkit::PluginLogFile log = this->log();
  ASSERT_GE(log.lines.size(), 2u);
  const std::string dll = testkit::utf8((plugin_folder() / L"kit test.dll").wstring());
  // The expected part is a pattern, so the case strings escape their parentheses and dots.
  EXPECT_TRUE(matches(log.lines[1],
                      "game: " + literally(dll) + ", " + game.expected + ", mapped at 0x00400000"))
      << log.lines[1];
}

INSTANTIATE_TEST_SUITE_P(
    Builds, GameLineOfALoad,
    testing::Values(
        GameLine{"supported", std::nullopt, 0,
                 "build 1001, entry point 0x[0-9A-F]{8} \\(not in the kit's table\\)"},
        GameLine{"known_build_the_kit_does_not_bind_on", testkit::kOtherBuilds[1], 0x9912ED,
                 "build 1011 \\(the kit binds its call sites on 1001 and 1002 only\\), entry "
                 "point 0x009912ED \\(3 1\\.1 alternate\\)"},
        GameLine{"unknown", testkit::kOtherBuilds[0], 0x5C1E70,
                 "a build the kit does not know \\(its code matches none\\), entry point "
                 "0x005C1E70 \\(3 1\\.0\\)"}),
    [](const testing::TestParamInfo<GameLine>& info) { return std::string(info.param.name); });

// ---- one log per session ---------------------------------------------------

TEST_F(PluginLogTest, KeepsTheLastSessionsLogAsThePreviousOne) {
  // A log from the last session is moved to the ".previous" name and replaces the older one there.
  testkit::write_file(log_in(plugin_folder()), "the last session\r\n");
  testkit::write_file(plugin_folder() / L"kit test.previous.log", "the one before\r\n");
  const hostkit::PluginLog log("kit test", "9.8.7");
  EXPECT_EQ(file_bytes(plugin_folder() / L"kit test.previous.log"), "the last session\r\n");
  // The new log starts over with a session line.
  EXPECT_THAT(this->log().session, StartsWith("kit test log of the game session"));
}

TEST_F(PluginLogTest, ALaterLoadInTheSameSessionWritesOnInTheSameLog) {
  { const hostkit::PluginLog first("kit test", "9.8.7"); }
  injector::leave_note("kit test: between two loads\n");  // no log takes it
  {
    const hostkit::PluginLog again("kit test", "9.8.7");
    injector::leave_note("kit test: loaded again\n");
  }
  const testkit::PluginLogFile log = this->log();
  // It is not a new session, so nothing is moved aside.
  EXPECT_FALSE(fs::exists(plugin_folder() / L"kit test.previous.log"));
  ASSERT_EQ(log.lines.size(), 7u);
  EXPECT_THAT(log.lines[0], StartsWith("kit test 9.8.7 "));
  EXPECT_EQ(log.lines[2], "kit test unloads while the game runs");
  EXPECT_THAT(log.lines[3], StartsWith("kit test 9.8.7 "));
  EXPECT_THAT(log.lines[4], StartsWith("game: "));
  EXPECT_EQ(log.lines[5], "kit test: loaded again");
  EXPECT_EQ(log.lines[6], "kit test unloads while the game runs");
}

// Another game from the same folder holds its log open: this session's log
// takes the next name, or the per-user folder when every name is taken.
struct HeldLogs {
  int held;
  std::optional<const wchar_t*> expected;  // the log's name in the plug-in folder; none: per-user
};
void PrintTo(const HeldLogs& h, std::ostream* out) { *out << h.held << " held"; }

class OtherGames : public PluginLogTest, public testing::WithParamInterface<HeldLogs> {};

// Holds the first n names: with 1 held the log takes "kit test-2.log", with 3 held "kit
// test-4.log", and with all 4 held it goes to the per-user folder.
TEST_P(OtherGames, NeitherWritesIntoTheirLogsNorMovesThem) {
  const wchar_t* names[] = {L"kit test.log", L"kit test-2.log", L"kit test-3.log",
                            L"kit test-4.log"};
  std::vector<std::unique_ptr<HeldFile>> held;
  for (int i = 0; i < GetParam().held; ++i) {
    // Held through unique_ptr because HeldFile can be neither copied nor moved, and a growing
    // vector moves its elements.
    held.push_back(std::make_unique<HeldFile>(plugin_folder() / names[i]));
  }
  {
    const hostkit::PluginLog log("kit test", "9.8.7");
    injector::leave_note("kit test: this game's note\n");
  }
  // The held logs keep only what their own game wrote.
  for (int i = 0; i < GetParam().held; ++i) {
    EXPECT_EQ(file_bytes(plugin_folder() / names[i]), "another game's log\r\n") << i;
  }
  // A held log is not renamed to ".previous.log" either.
  for (const fs::directory_entry& file : fs::directory_iterator(plugin_folder())) {
    EXPECT_EQ(file.path().wstring().find(L".previous.log"), std::wstring::npos)
        << "nothing moved: " << file.path().string();
  }
  const fs::path expected = GetParam().expected ? plugin_folder() / *GetParam().expected
                                                : user_folder() / L"kit test.log";
  EXPECT_THAT(testkit::read_plugin_log(expected).lines,
              testing::Contains("kit test: this game's note"));
}

INSTANTIATE_TEST_SUITE_P(Held, OtherGames,
                         testing::Values(HeldLogs{1, L"kit test-2.log"},
                                         HeldLogs{3, L"kit test-4.log"}, HeldLogs{4, std::nullopt}),
                         [](const testing::TestParamInfo<HeldLogs>& info) {
                           // Names the cases "1_held", "3_held" and "4_held".
                           return std::to_string(info.param.held) + "_held";
                         });

// ---- lines -------------------------------------------------------------------

TEST_F(PluginLogTest, ANoteThatComesAgainIsCountedThenTheNextLineSaysHowOften) {
  {
    const hostkit::PluginLog log("kit test", "9.8.7");
    // Of five equal notes the first is written and the other four are counted.
    for (int i = 0; i < 5; ++i) injector::leave_note("kit test: again\n");
    injector::leave_note("kit test: another\n");
    // Two equal notes in a row give one line and a count of 1; the count line comes when a
    // different note follows or when the log closes, as with "again" before "another".
    injector::leave_note("kit test: twice\n");
    injector::leave_note("kit test: twice\n");
  }
  const testkit::PluginLogFile log = this->log();
  ASSERT_GE(log.lines.size(), 2u);
  // Skips the two load lines at the top.
  EXPECT_THAT(std::vector<std::string>(log.lines.begin() + 2, log.lines.end()),
              ElementsAre("kit test: again",
                          "(the note above came 4 times more, the last at this time)",
                          "kit test: another", "kit test: twice",
                          "(the note above came 1 time more, the last at this time)",
                          "kit test unloads while the game runs"));
  // Folding repeats in the file does not keep them from a debugger.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(debugger_heard("kit test: again\n")) << "as ever";
}

// The wide note carries Cyrillic, an emoji written as a surrogate pair and an unpaired high
// surrogate; the last one is written as U+FFFD, whose UTF-8 is EF BF BD.
TEST_F(PluginLogTest, WritesTextOfAnyScriptAsUtf8OnOneLine) {
  // A narrow note is in the ANSI code page, whatever that is.
  const char narrow[] = "caf\xE9 \xC4";
  wchar_t widened[16] = {};
  // Widening the same bytes through the ANSI code page gives the expected text whatever code page
  // the test runs in; -1 converts the terminator too, within the 16-character buffer.
  MultiByteToWideChar(CP_ACP, 0, narrow, -1, widened, 16);
  {
    const hostkit::PluginLog log("kit test", "9.8.7");
    injector::leave_note(L"\u041c\u043e\u0434\u044b \U0001F3AE, a lone \xD800 half\n");
    injector::leave_note(narrow);
    // Line breaks inside a note become spaces and the trailing one is dropped, so one note stays
    // one line.
    injector::leave_note("two\nlines\r\n");
  }
  const testkit::PluginLogFile log = this->log();
  ASSERT_GE(log.lines.size(), 5u);
  EXPECT_EQ(log.lines[2],
            "\xD0\x9C\xD0\xBE\xD0\xB4\xD1\x8B \xF0\x9F\x8E\xAE, a lone \xEF\xBF\xBD half");
  EXPECT_EQ(log.lines[3], testkit::utf8(widened));
  EXPECT_EQ(log.lines[4], "two lines");
}

// Writes numbered notes until one leaves the file size unchanged, which marks the stop.
TEST_F(PluginLogTest, StopsAtItsLimitWithALastLineThatSaysSo) {
  const hostkit::PluginLog log_object("kit test", "9.8.7");
  int notes = 0;
  std::uintmax_t size = 0;
  for (; notes < 100'000; ++notes) {
    injector::leave_note(("kit test: note " + std::to_string(notes) + "\n").c_str());
    const std::uintmax_t now = fs::file_size(log_in(plugin_folder()));
    if (now == size) break;  // the last note wrote nothing
    size = now;
  }
  // Ten more notes after the stop must not grow the file.
  for (int more = 0; more < 10; ++more) injector::leave_note("kit test: after the limit\n");
  EXPECT_EQ(fs::file_size(log_in(plugin_folder())), size) << "nothing after the last line";
  EXPECT_LE(size, hostkit::kLogSizeLimit);
  // Ending within 400 bytes of the limit shows the log did not stop early.
  EXPECT_GT(size, hostkit::kLogSizeLimit - 400) << "it stops at its limit, not before";
  EXPECT_TRUE(debugger_heard("kit test: after the limit\n")) << "a debugger hears on";

  const testkit::PluginLogFile log = this->log();
  ASSERT_GE(log.lines.size(), 4u);
  EXPECT_EQ(log.lines.back(),
            "the log stops here, at its size limit of 256 KiB: the rest of this session's notes "
            "go to a debugger only");
  for (std::size_t i = 2; i + 1 < log.lines.size(); ++i) {
    ASSERT_EQ(log.lines[i], "kit test: note " + std::to_string(i - 2)) << "every note up to it";
  }
}

// Writes that fail drop only the note written while they fail; the log stays open and the next
// note lands as usual.
TEST_F(PluginLogTest, AFullDiskLosesLinesAndNothingElse) {
  const hostkit::PluginLog log_object("kit test", "9.8.7");
  injector::leave_note("kit test: before\n");
  os_.fail_file_writes = true;
  injector::leave_note("kit test: while the disk is full\n");
  os_.fail_file_writes = false;
  injector::leave_note("kit test: after\n");
  // The note lost from the file still reached a debugger.
  EXPECT_TRUE(debugger_heard("kit test: while the disk is full\n"));
  const testkit::PluginLogFile log = this->log();
  EXPECT_THAT(std::vector<std::string>(log.lines.begin() + 2, log.lines.end()),
              ElementsAre("kit test: before", "kit test: after"));
}

}  // namespace
