// The real plug-ins' logs, as a player finds them: aimcam.dll, viewfix.dll
// and the template's myplugin.dll installed in folders of their own and
// loaded into the stand-in game. What each load's first lines say (on a
// build the kit supports, on one it does not know, beside another mod's
// patch, as a second copy), that the notes of a session land in order,
// where the log goes when the plug-in's folder has no room for it, and, with
// this program started again as a second game, that two games at once each
// keep a log of their own and that a session keeps the last one's.
//
// Built for the game's own base and for one mapped at 0x20000000
// (STANDIN_BASE), where the first lines of viewfix and the template (whose
// sites are rebased; aimcam's are not) say where the game and each site are.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "shared/log_file.hpp"
#include "shared/plugin_log.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/aimcam_session.hpp"
#include "tests/support/log_reader.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/scratch_folder.hpp"

namespace {

namespace fs = std::filesystem;
using standin::host;
using testing::ElementsAre;
using testing::StartsWith;

constexpr char kVersion[] = PLUGIN_VERSION;  // every plug-in here carries the project's
constexpr bool kRebased = STANDIN_BASE != 0x400000;

// `text` as a pattern that matches it alone.
std::string literally(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([\\^$.|?*+()\[\]{}])"), R"(\$&)");
}

std::string hex(std::uintptr_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, static_cast<unsigned>(value));
  return text;
}

std::string game_path() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return testkit::utf8(path);
}

// The lines, from `from` on, each matching its pattern (ECMAScript), in
// order.
void expect_lines(const std::vector<std::string>& lines, std::size_t from,
                  const std::vector<std::string>& patterns) {
  ASSERT_GE(lines.size(), from + patterns.size()) << "too few lines";
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[from + i], std::regex(patterns[i])))
        << "line " << from + i << ": " << lines[from + i] << "\n  expected: " << patterns[i];
  }
}

// Times that never go back, and stay below a minute: this game started
// moments ago.
void expect_times_of_this_session(const testkit::PluginLogFile& log) {
  for (std::size_t i = 0; i < log.times.size(); ++i) {
    EXPECT_THAT(log.times[i], StartsWith("0:00:")) << i;
    if (i > 0) {
      EXPECT_LE(log.times[i - 1], log.times[i]) << i;
    }
  }
}

// The plug-ins as their DLLs were built: the build name (the log's name),
// the name the kit carries, and the name the plug-in claims its one copy
// per process under.
struct Plugin {
  const char* build_name;
  const char* kit_name;
};
constexpr Plugin kAimcam{"aimcam", "Unknown Plugin Name"};
constexpr Plugin kViewfix{"viewfix", "Hostkit Plugin"};
constexpr Plugin kTemplate{"myplugin", "myplugin"};

class SessionLog : public testing::Test {
 protected:
  void SetUp() override {
    standin::reset();
    standin::hold_keys({});
    host().player.set_weapon(5, 22);  // slot 1
    folder_.make_folder(L"local");
    SetEnvironmentVariableW(L"LOCALAPPDATA", (folder_ / L"local").c_str());
  }
  void TearDown() override {
    for (auto it = loaded_.rbegin(); it != loaded_.rend(); ++it) FreeLibrary(*it);
    standin::play_supported_build();
  }

  // Installs the plug-in in `folder` of the scratch folder (aimcam with
  // `settings` beside it) and loads it.
  HMODULE install(const Plugin& plugin, const std::wstring& folder,
                  const std::string& settings = testkit::aim_settings_text(0, {0.5f, 1, 2})) {
    folder_.make_folder(folder);
    if (std::string(plugin.build_name) == "aimcam") {
      folder_.write(folder + L"\\aimingSets.dat", settings);
    }
    const std::string dll = std::string(plugin.build_name) + ".dll";
    HMODULE module =
        testkit::load_library(folder_.copy_built(dll, folder + L"\\" + testkit::utf16(dll)));
    EXPECT_NE(module, nullptr);
    if (module != nullptr) loaded_.push_back(module);
    return module;
  }
  void unload(HMODULE module) {
    loaded_.erase(std::find(loaded_.begin(), loaded_.end(), module));
    FreeLibrary(module);
  }

  std::string folder_text(const std::wstring& folder) const {
    return testkit::utf8((folder_ / folder).wstring()) + "\\";
  }
  testkit::PluginLogFile log_of(const Plugin& plugin, const std::wstring& folder) const {
    return testkit::read_plugin_log(folder_ / folder /
                                    (testkit::utf16(plugin.build_name) + L".log"));
  }

  // A load's first two lines, of `plugin` loaded from `folder`.
  std::vector<std::string> first_lines(const Plugin& plugin, const std::wstring& folder,
                                       bool supported_build = true) const {
    return {literally(std::string(plugin.build_name) + " " + kVersion + " (\"" + plugin.kit_name +
                      "\"), hostkit " + kVersion + ": loaded from " + folder_text(folder) +
                      plugin.build_name + ".dll"),
            literally("game: " + game_path() + ", ") +
                (supported_build ? "build 1001"
                                 : literally("a build the kit does not know (its code matches "
                                             "none)")) +
                ", entry point 0x[0-9A-F]{8} \\(not in the kit's table\\), mapped at 0x" +
                hex(standin::image_base(), 8)};
  }

  testkit::ScratchFolder folder_{L"session log"};
  std::vector<HMODULE> loaded_;
};

// The kit's line for a call site it hooked (where it lies in this process,
// when that is not its address in the game's image), and for one it left
// alone.
std::string hooked(std::uintptr_t site, std::uintptr_t callee) {
  const std::string at =
      standin::at(site) == site ? "" : " (at 0x" + hex(standin::at(site), 8) + ")";
  return literally("hostkit: call site 0x" + hex(site, 1) + at + ", a relative CALL to 0x" +
                   hex(standin::at(callee), 8) + ": hooked, its chain runs there");
}
std::string left_alone(std::uintptr_t site) {
  return literally("hostkit: call site 0x" + hex(site, 1) + " holds E9 ") +
         "([0-9A-F]{2} ){4}[0-9A-F]{2}" +
         literally(", no relative CALL (another mod's patch?): left as it stands, not hooked");
}
std::string not_on_this_build(std::uintptr_t site) {
  return literally(
      "hostkit: an event is not hooked: game build 0 is none of those it has a call "
      "site for (0x" +
      hex(site, 1) + " on 1001, 0x" + hex(site, 1) + " on 1002)");
}

// ---- the first lines ------------------------------------------------------------

enum class Game { supported_build, unknown_build, cave_at_a_site };

// The plug-ins' lines that more than one row expects.
const std::string kAimTakenOver = literally(
    "aimcam: aim call site 0x527A95 taken over: the camera aims from the spots of aimingSets.dat");
const std::string kViewfixNoRepair = literally(
    "viewfix: the init step is not hooked: Kestrelview.sp is never repaired, and the heading "
    "limit stays off");
const std::string kViewfixGuards = literally(
    "viewfix: in every frame it guards the code Kestrelview.sp silences and, while it is "
    "silenced, limits the heading");

struct FirstLines {
  const char* name;
  Plugin plugin;
  Game game;
  std::uintptr_t cave_site;  // where another mod's jump stands, for cave_at_a_site
  std::vector<std::string> (*after_first_lines)(const std::string& folder);
};
void PrintTo(const FirstLines& f, std::ostream* out) { *out << f.name; }

const FirstLines kFirstLines[] = {
    {"aimcam_supported", kAimcam, Game::supported_build, 0,
     [](const std::string& folder) -> std::vector<std::string> {
       return {hooked(game::site::kFrameTick, game::site::kFrameTickCallee), kAimTakenOver,
               literally("aimcam: settings read from " + folder + "aimingSets.dat"),
               literally("aimcam: X and Z (and LiveReload) are seen in every frame")};
     }},
    {"aimcam_unknown_build", kAimcam, Game::unknown_build, 0,
     [](const std::string&) -> std::vector<std::string> {
       return {
           literally("aimcam: not a game build aimcam knows: it stays off, changes nothing "
                     "in the game and shows its warning box")};
     }},
    {"aimcam_cave_at_the_frame_tick", kAimcam, Game::cave_at_a_site, game::site::kFrameTick,
     [](const std::string& folder) -> std::vector<std::string> {
       return {left_alone(game::site::kFrameTick), kAimTakenOver,
               literally("aimcam: settings read from " + folder + "aimingSets.dat"),
               literally("aimcam: the frame tick is not hooked: X and Z do nothing, and "
                         "LiveReload never reads the file again")};
     }},
    {"viewfix_supported", kViewfix, Game::supported_build, 0,
     [](const std::string&) -> std::vector<std::string> {
       return {hooked(game::site::kInitEvent, game::site::kInitEventCallee),
               hooked(game::site::kFrameEvent, game::site::kFrameEventCallee),
               literally("viewfix: Kestrelview.sp is repaired each time the game reaches its "
                         "init step"),
               kViewfixGuards};
     }},
    {"viewfix_unknown_build", kViewfix, Game::unknown_build, 0,
     [](const std::string&) -> std::vector<std::string> {
       return {not_on_this_build(game::site::kInitEvent),
               not_on_this_build(game::site::kFrameEvent), kViewfixNoRepair,
               literally("viewfix: the frame is not hooked: no guard, no heading limit")};
     }},
    {"viewfix_cave_at_the_init_step", kViewfix, Game::cave_at_a_site, game::site::kInitEvent,
     [](const std::string&) -> std::vector<std::string> {
       return {left_alone(game::site::kInitEvent),
               hooked(game::site::kFrameEvent, game::site::kFrameEventCallee), kViewfixNoRepair,
               kViewfixGuards};
     }},
    {"template_supported", kTemplate, Game::supported_build, 0,
     [](const std::string&) -> std::vector<std::string> {
       return {hooked(game::site::kFrameEvent, game::site::kFrameEventCallee),
               hooked(game::site::kFrameTick, game::site::kFrameTickCallee),
               literally("myplugin: counting frames"),
               literally("myplugin: keeping the frame tick's last good value")};
     }},
    {"template_unknown_build", kTemplate, Game::unknown_build, 0,
     [](const std::string&) -> std::vector<std::string> {
       return {literally("myplugin: not a game build this plug-in knows; it stays off")};
     }},
    {"template_cave_at_the_frame_tick", kTemplate, Game::cave_at_a_site, game::site::kFrameTick,
     [](const std::string&) -> std::vector<std::string> {
       return {hooked(game::site::kFrameEvent, game::site::kFrameEventCallee),
               left_alone(game::site::kFrameTick), literally("myplugin: counting frames"),
               literally("myplugin: frame tick site left alone: its value goes to the game "
                         "unchanged")};
     }},
};

// The table's rows this build plays: aimcam patches absolute addresses,
// which a game mapped elsewhere does not hold.
std::vector<FirstLines> first_lines_here() {
  std::vector<FirstLines> rows;
  for (const FirstLines& row : kFirstLines) {
    if (!kRebased || std::string(row.plugin.build_name) != "aimcam") rows.push_back(row);
  }
  return rows;
}

class FirstLinesOfALoad : public SessionLog, public testing::WithParamInterface<FirstLines> {};

TEST_P(FirstLinesOfALoad, SayWhatItIsWhereAndWhatItBound) {
  const FirstLines& expected = GetParam();
  if (expected.game == Game::unknown_build) standin::play_unknown_build();
  if (expected.game == Game::cave_at_a_site) standin::plant_jump_cave(expected.cave_site);
  unload(install(expected.plugin, L"game"));

  const testkit::PluginLogFile log = log_of(expected.plugin, L"game");
  ASSERT_TRUE(log.found);
  EXPECT_EQ(log.session, std::string(expected.plugin.build_name) +
                             " log of the game session started " +
                             log.session.substr(log.session.find("started ") + 8, 19) +
                             " UTC, process " + std::to_string(GetCurrentProcessId()));
  expect_lines(log.lines, 0,
               first_lines(expected.plugin, L"game", expected.game != Game::unknown_build));
  const std::vector<std::string> after = expected.after_first_lines(folder_text(L"game"));
  expect_lines(log.lines, 2, after);
  expect_lines(
      log.lines, 2 + after.size(),
      {literally(std::string(expected.plugin.build_name) + " unloads while the game runs")});
  EXPECT_EQ(log.lines.size(), 3 + after.size());
  expect_times_of_this_session(log);
}

INSTANTIATE_TEST_SUITE_P(Plugins, FirstLinesOfALoad, testing::ValuesIn(first_lines_here()),
                         [](const testing::TestParamInfo<FirstLines>& info) {
                           return std::string(info.param.name);
                         });

#if STANDIN_BASE == 0x400000
// The rest plays aimcam, or no more than the game's own base needs.

// A second copy installed in another folder writes into the first copy's
// log that it binds nothing, and makes no log of its own.
class SecondCopy : public SessionLog, public testing::WithParamInterface<Plugin> {};

TEST_P(SecondCopy, SaysInTheFirstCopysLogThatItBindsNothing) {
  const Plugin& plugin = GetParam();
  HMODULE first = install(plugin, L"first");
  HMODULE second = install(plugin, L"second");
  unload(second);
  unload(first);

  const testkit::PluginLogFile log = log_of(plugin, L"first");
  ASSERT_TRUE(log.found);
  EXPECT_FALSE(log_of(plugin, L"second").found);
  const std::string name = plugin.build_name;
  const auto second_at = static_cast<std::size_t>(
      std::find_if(log.lines.begin(), log.lines.end(),
                   [&](const std::string& line) {
                     return line.find("loaded from " + folder_text(L"second")) != std::string::npos;
                   }) -
      log.lines.begin());
  ASSERT_LT(second_at, log.lines.size()) << "the second copy's first lines";
  std::vector<std::string> expected = first_lines(plugin, L"second");
  expected.push_back(literally("hostkit: " + name + " is loaded already, from " +
                               folder_text(L"first") + "; this copy, from " +
                               folder_text(L"second") + ", binds nothing"));
  expected.push_back(literally(name + " unloads while the game runs"));
  expect_lines(log.lines, second_at, expected);
  EXPECT_EQ(log.lines.back(), name + " unloads while the game runs");
  EXPECT_EQ(log.lines.size(), second_at + expected.size() + 1) << "then the first unloads";
}

INSTANTIATE_TEST_SUITE_P(Plugins, SecondCopy, testing::Values(kAimcam, kViewfix, kTemplate),
                         [](const testing::TestParamInfo<Plugin>& info) {
                           return std::string(info.param.build_name);
                         });

// ---- a session's notes -------------------------------------------------------------

TEST_F(SessionLog, TheTemplatesNotesLandInOrderAndAReloadWritesOn) {
  HMODULE plugin = install(kTemplate, L"game");
  for (int frame = 0; frame < 300; ++frame) {
    standin::run_frame_event();
    standin::run_frame_tick();
  }
  unload(plugin);
  plugin = install(kTemplate, L"game");
  unload(plugin);

  const testkit::PluginLogFile log = log_of(kTemplate, L"game");
  const std::vector<std::string> first = first_lines(kTemplate, L"game");
  expect_lines(log.lines, 6,
               {"myplugin: frames seen: 100", "myplugin: frames seen: 200",
                "myplugin: frames seen: 300", "myplugin unloads while the game runs", first[0],
                first[1]});
  EXPECT_EQ(log.lines.back(), "myplugin unloads while the game runs");
  EXPECT_FALSE(fs::exists(folder_ / L"game" / L"myplugin.previous.log")) << "one session";
  expect_times_of_this_session(log);
}

TEST_F(SessionLog, AimcamsMissingSettingsFileIsOneLineWithItsCount) {
  HMODULE plugin = install(kAimcam, L"game", testkit::aim_settings_text(1, {0.5f, 1, 2}));
  standin::run_frame_tick();  // LiveReload reads the file
  fs::remove(folder_ / L"game" / L"aimingSets.dat");
  for (int frame = 0; frame < 5; ++frame) standin::run_frame_tick();
  unload(plugin);

  const testkit::PluginLogFile log = log_of(kAimcam, L"game");
  ASSERT_GE(log.lines.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(log.lines.end() - 3, log.lines.end()),
              ElementsAre("aimcam: cannot open the settings file aimingSets.dat",
                          "(the note above came 4 times more, the last at this time)",
                          "aimcam unloads while the game runs"));
  EXPECT_EQ(std::count(host().debug_notes.begin(), host().debug_notes.end(),
                       "aimcam: cannot open the settings file aimingSets.dat\n"),
            5)
      << "a debugger hears each, as ever";
}

TEST_F(SessionLog, ViewfixSaysWhatEachInitStepFoundWhenItDiffers) {
  HMODULE plugin = install(kViewfix, L"game");
  standin::run_init_event();
  standin::run_init_event();
  HMODULE kestrelview = LoadLibraryA(testkit::beside_tests("Kestrelview.sp").c_str());
  ASSERT_NE(kestrelview, nullptr);
  standin::run_init_event();
  standin::run_init_event();

  const testkit::PluginLogFile log = log_of(kViewfix, L"game");
  ASSERT_GE(log.lines.size(), 2u);
  EXPECT_THAT(std::vector<std::string>(log.lines.end() - 2, log.lines.end()),
              ElementsAre("viewfix: at the game's init step Kestrelview.sp is not loaded: "
                          "nothing repaired, the heading limit stays off",
                          "viewfix: at the game's init step Kestrelview.sp at 0x" +
                              hex(reinterpret_cast<std::uintptr_t>(kestrelview), 8) +
                              " is repaired"));
  unload(plugin);  // it stays loaded for good: Kestrelview.sp jumps into it
  FreeLibrary(kestrelview);
}

// ---- where it goes ---------------------------------------------------------------------

// Logs that other games hold open: every name the kit gives a log in one
// folder.
class OtherGamesLogs {
 public:
  explicit OtherGamesLogs(const fs::path& folder, const char* name) {
    for (int slot = 1; slot <= hostkit::kLogSlots; ++slot) {
      char file[64];
      if (slot == 1) {
        std::snprintf(file, sizeof file, "%s.log", name);
      } else {
        std::snprintf(file, sizeof file, "%s-%d.log", name, slot);
      }
      held_.push_back(CreateFileW((folder / file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                  nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      EXPECT_NE(held_.back(), INVALID_HANDLE_VALUE) << file;
    }
  }
  ~OtherGamesLogs() {
    for (HANDLE file : held_) CloseHandle(file);
  }
  OtherGamesLogs(const OtherGamesLogs&) = delete;
  OtherGamesLogs& operator=(const OtherGamesLogs&) = delete;

 private:
  std::vector<HANDLE> held_;
};

TEST_F(SessionLog, WithNoRoomInItsFolderTheLogGoesToThePerUserFolder) {
  const OtherGamesLogs taken(folder_.make_folder(L"game"), "aimcam");
  install(kAimcam, L"game");
  EXPECT_EQ(testkit::frame_then_aim(), (testkit::Offset{0.5f, 1, 2}));
  const testkit::PluginLogFile log =
      testkit::read_plugin_log(folder_ / L"local" / L"hostkit" / L"aimcam.log");
  ASSERT_TRUE(log.found);
  expect_lines(log.lines, 0, first_lines(kAimcam, L"game"));
}

TEST_F(SessionLog, WithNowhereToWriteItThePluginWorksAsEver) {
  const OtherGamesLogs taken(folder_.make_folder(L"game"), "aimcam");
  // A per-user folder under a file cannot be made.
  folder_.write(L"local\\a file", "");
  SetEnvironmentVariableW(L"LOCALAPPDATA", (folder_ / L"local" / L"a file").c_str());
  install(kAimcam, L"game");
  EXPECT_EQ(testkit::frame_then_aim(), (testkit::Offset{0.5f, 1, 2}));
  standin::hold_keys({testkit::kKeyX});
  EXPECT_EQ(testkit::frame_then_aim(), (testkit::Offset{-1.5f, 1, 2}));
  // The logs other games hold, as they were, and no other.
  int logs = 0;
  for (const fs::directory_entry& file : fs::recursive_directory_iterator(folder_.path())) {
    if (file.path().extension() != ".log") continue;
    ++logs;
    EXPECT_EQ(file.path().parent_path(), folder_ / L"game") << file.path().string();
    EXPECT_EQ(fs::file_size(file.path()), 0u) << file.path().string();
  }
  EXPECT_EQ(logs, hostkit::kLogSlots);
}

// ---- sessions, one after another and two at once --------------------------------
//
// This program started again as another game: it loads the DLL it is given,
// plays frames, unloads it (or leaves that to the game's exit) and exits.
// With two event names it first says it has loaded, then waits for the word
// to play.

enum class Unload { before_exit, at_exit };

int play_game(const std::wstring& dll, int frames, Unload unload, const std::wstring& loaded,
              const std::wstring& go) {
  standin::reset();
  HMODULE plugin = LoadLibraryW(dll.c_str());
  if (plugin == nullptr) return 2;
  if (!loaded.empty()) {
    HANDLE said = OpenEventW(EVENT_MODIFY_STATE, FALSE, loaded.c_str());
    HANDLE word = OpenEventW(SYNCHRONIZE, FALSE, go.c_str());
    if (said == nullptr || word == nullptr) return 3;
    SetEvent(said);
    if (WaitForSingleObject(word, 60'000) != WAIT_OBJECT_0) return 4;
    CloseHandle(said);
    CloseHandle(word);
  }
  for (int frame = 0; frame < frames; ++frame) {
    standin::run_frame_event();
    standin::run_frame_tick();
  }
  if (unload == Unload::before_exit) FreeLibrary(plugin);
  return 0;
}

class OtherGame {
 public:
  OtherGame(const fs::path& dll, int frames, Unload unload = Unload::before_exit,
            const std::wstring& loaded = L"", const std::wstring& go = L"") {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(self) + L"\" --play-game \"" + dll.wstring() +
                           L"\" " + std::to_wstring(frames) +
                           (unload == Unload::before_exit ? L" unload" : L" exit");
    if (!loaded.empty()) command += L" " + loaded + L" " + go;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &process_) != FALSE;
    EXPECT_TRUE(started_);
  }
  ~OtherGame() {
    if (!started_) return;
    CloseHandle(process_.hProcess);
    CloseHandle(process_.hThread);
  }
  OtherGame(const OtherGame&) = delete;
  OtherGame& operator=(const OtherGame&) = delete;

  // Waits for it to end; its exit code.
  DWORD end() {
    if (!started_ || WaitForSingleObject(process_.hProcess, 120'000) != WAIT_OBJECT_0) return 99;
    DWORD code = 99;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  DWORD id() const { return process_.dwProcessId; }

 private:
  PROCESS_INFORMATION process_{};
  bool started_ = false;
};

std::string session_of(DWORD process) { return ", process " + std::to_string(process); }

// Every "frames seen" note of a template session of `frames` frames, in
// order, once each.
void expect_every_frame_note(const testkit::PluginLogFile& log, int frames) {
  std::vector<std::string> seen;
  for (const std::string& line : log.lines) {
    if (line.rfind("myplugin: frames seen: ", 0) == 0) seen.push_back(line);
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(frames / 100));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i], "myplugin: frames seen: " + std::to_string((i + 1) * 100));
  }
}

TEST_F(SessionLog, TwoGamesAtOnceFromOneFolderEachKeepAWholeLogOfTheirOwn) {
  constexpr int kFrames = 200'000;
  folder_.make_folder(L"game");
  const fs::path dll = folder_.copy_built("myplugin.dll", L"game\\myplugin.dll");
  const std::wstring prefix = L"session_log_" + std::to_wstring(GetCurrentProcessId());
  HANDLE first_loaded = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"_first").c_str());
  HANDLE second_loaded = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"_second").c_str());
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, (prefix + L"_go").c_str());

  OtherGame first(dll, kFrames, Unload::before_exit, prefix + L"_first", prefix + L"_go");
  ASSERT_EQ(WaitForSingleObject(first_loaded, 60'000), WAIT_OBJECT_0);
  OtherGame second(dll, kFrames, Unload::before_exit, prefix + L"_second", prefix + L"_go");
  ASSERT_EQ(WaitForSingleObject(second_loaded, 60'000), WAIT_OBJECT_0);
  SetEvent(go);  // both play at once
  EXPECT_EQ(first.end(), 0u);
  EXPECT_EQ(second.end(), 0u);
  for (HANDLE event : {first_loaded, second_loaded, go}) CloseHandle(event);

  const testkit::PluginLogFile first_log = log_of(kTemplate, L"game");
  const testkit::PluginLogFile second_log =
      testkit::read_plugin_log(folder_ / L"game" / L"myplugin-2.log");
  EXPECT_FALSE(fs::exists(folder_ / L"game" / L"myplugin.previous.log"))
      << "neither moved the other's";
  for (const auto& [log, game] : {std::pair{&first_log, &first}, std::pair{&second_log, &second}}) {
    ASSERT_TRUE(log->found);
    EXPECT_THAT(log->session, testing::EndsWith(session_of(game->id())));
    expect_lines(log->lines, 0, first_lines(kTemplate, L"game"));
    expect_every_frame_note(*log, kFrames);
    EXPECT_EQ(log->lines.back(), "myplugin unloads while the game runs");
  }
}

TEST_F(SessionLog, ASessionStartsAfreshKeepingTheLastOneAFullLogToo) {
  folder_.make_folder(L"game");
  const fs::path dll = folder_.copy_built("myplugin.dll", L"game\\myplugin.dll");
  const fs::path current = folder_ / L"game" / L"myplugin.log";
  const fs::path previous = folder_ / L"game" / L"myplugin.previous.log";
  const auto bytes = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  };

  // A session long enough to fill its log: a note every 100 frames.
  OtherGame long_game(dll, 1'000'000);
  ASSERT_EQ(long_game.end(), 0u);
  const std::string full = bytes(current);
  EXPECT_LE(full.size(), hostkit::kLogSizeLimit);
  const testkit::PluginLogFile full_log = testkit::read_plugin_log(current);
  ASSERT_FALSE(full_log.lines.empty());
  EXPECT_THAT(full_log.lines.back(),
              StartsWith("the log stops here, at its size limit of 256 KiB"));
  std::size_t frame_notes = 0;
  for (const std::string& line : full_log.lines) {
    if (line.rfind("myplugin: frames seen: ", 0) != 0) continue;
    ++frame_notes;
    ASSERT_EQ(line, "myplugin: frames seen: " + std::to_string(frame_notes * 100))
        << "every note up to the last line";
  }
  EXPECT_EQ(full_log.lines.size(), frame_notes + 7) << "first lines, notes, the last line";

  OtherGame next_game(dll, 300);
  ASSERT_EQ(next_game.end(), 0u);
  EXPECT_EQ(bytes(previous), full) << "the last session's log, kept as it was";
  const testkit::PluginLogFile next_log = testkit::read_plugin_log(current);
  EXPECT_THAT(next_log.session, testing::EndsWith(session_of(next_game.id())));
  expect_every_frame_note(next_log, 300);
  EXPECT_EQ(next_log.lines.back(), "myplugin unloads while the game runs");

  OtherGame third_game(dll, 0, Unload::at_exit);
  ASSERT_EQ(third_game.end(), 0u);
  EXPECT_THAT(testkit::read_plugin_log(previous).session,
              testing::EndsWith(session_of(next_game.id())))
      << "only the last session's is kept";
  EXPECT_EQ(testkit::read_plugin_log(current).lines.back(), "myplugin unloads: the game exits");
}

#endif

}  // namespace

// The tests, or, started with --play-game DLL FRAMES unload|exit [LOADED GO],
// another game.
int main(int argc, char** argv) {
#if STANDIN_BASE == 0x400000
  if (argc >= 5 && std::string(argv[1]) == "--play-game") {
    return play_game(testkit::utf16(argv[2]), std::stoi(argv[3]),
                     std::string(argv[4]) == "unload" ? Unload::before_exit : Unload::at_exit,
                     argc >= 7 ? testkit::utf16(argv[5]) : L"",
                     argc >= 7 ? testkit::utf16(argv[6]) : L"");
  }
#endif
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
