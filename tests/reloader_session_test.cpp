// The development loader over a game session: what it loads at start and
// from where, the reload keys, an old copy the kit kept loaded, a file
// taken out of its folder, its settings file, and its own unload, before
// and after its thread has started.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "standins/host/host_standins.hpp"
#include "tests/support/frame_player.hpp"
#include "tests/support/loader_lock.hpp"
#include "tests/support/module_image.hpp"
#include "tests/support/plugin_paths.hpp"
#include "tests/support/reload_folder.hpp"

namespace {

using testkit::FramePlayer;
using testkit::ReloadFolder;

constexpr std::uintptr_t kBuildA = 0x100;
constexpr std::uintptr_t kBuildB = 0x200;
const std::wstring kProbe = L"reload_probe.dll";

bool loaded_from(const std::filesystem::path& file) {
  return GetModuleHandleW(file.c_str()) != nullptr;
}

TEST(ReloaderSession, LoadsEachDllOfItsFolderFromACopyAndSaysSo) {
  standin::reset();
  const ReloadFolder folder(L"reloader start");
  folder.write_build("reload_probe_a.dll", kProbe);
  folder.write_build("folder_probe.dll", L"folder_probe.dll");
  // A copy an earlier game session left behind.
  std::filesystem::create_directories(folder.copies());
  testkit::write_file(folder.copies() / L"reload_probe.7.dll",
                      testkit::built_bytes("reload_probe_a.dll"));
  FramePlayer game({kBuildA});
  HMODULE reloader = folder.load_reloader();
  ASSERT_NE(reloader, nullptr);
  EXPECT_NE(game.wait_for_value(FramePlayer::with_build(kBuildA)), 0u);
  ASSERT_TRUE(folder.wait_for_lines({"folder_probe.dll loaded", "from its copy folder_probe."}));

  EXPECT_EQ(folder.count_lines({"1 copies left in", "deleted"}), 1);
  EXPECT_EQ(folder.count_lines({"watching ", "reload\\: each DLL there is loaded from a copy in"}),
            1);
  EXPECT_EQ(
      folder.count_lines({"reload_probe.dll loaded (", " bytes, from its copy reload_probe."}), 1);
  EXPECT_THAT(folder.copies_now(),
              testing::UnorderedElementsAre(testing::StartsWith(L"reload_probe."),
                                            testing::StartsWith(L"folder_probe.")));
  for (const std::wstring& copy : folder.copies_now()) {
    EXPECT_TRUE(loaded_from(folder.copies() / copy)) << testkit::utf8(copy) << " is loaded";
  }
  EXPECT_FALSE(loaded_from(folder.reload() / kProbe)) << "the build's own file is not loaded";
  // So the next build can go over it at once.
  HANDLE file = CreateFileW((folder.reload() / kProbe).c_str(), GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << "the build's file can be written";
  CloseHandle(file);
  // A plug-in loaded from its copy finds its folder there, and keeps its log
  // there.
  HMODULE folder_probe = nullptr;
  for (const std::wstring& copy : folder.copies_now()) {
    if (copy.starts_with(L"folder_probe."))
      folder_probe = GetModuleHandleW((folder.copies() / copy).c_str());
  }
  ASSERT_NE(folder_probe, nullptr);
  const std::string seen_folder =
      testkit::export_of<const char* (*)()>(folder_probe, "probe_plugin_folder")();
  EXPECT_EQ(seen_folder, (folder.copies() / "").string());
  EXPECT_TRUE(std::filesystem::exists(folder.copies() / L"reload_probe_a.log"));
  FreeLibrary(reloader);
  EXPECT_EQ(game.wrong_frames(), 0);
}

// ---- the reload keys -------------------------------------------------------------

constexpr std::uint8_t kCtrl = 0x11, kAlt = 0x12, kShift = 0x10, kF5 = 0x74;

struct KeysCase {
  const char* name;
  const char* settings;
  std::uint8_t chord[3];  // the keys held for a reload, 0 past the last; none: all 0
  const char* told;       // how the start note names the keys
};
void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.name; }

class ReloadKeys : public testing::TestWithParam<KeysCase> {};

// Held, the keys load every plug-in of reload\ again, changed or not: once
// per press, however long they are held. Other keys do nothing.
TEST_P(ReloadKeys, LoadEveryPluginAgainOncePerPress) {
  const KeysCase& c = GetParam();
  standin::reset();
  standin::hold_keys({});
  const ReloadFolder folder(L"reloader keys", c.settings);
  folder.write_build("reload_probe_a.dll", kProbe);
  folder.write_build("folder_probe.dll", L"folder_probe.dll");
  FramePlayer game({kBuildA});
  HMODULE reloader = folder.load_reloader();
  ASSERT_NE(reloader, nullptr);
  ASSERT_TRUE(folder.wait_for_lines({"folder_probe.dll loaded"}));
  ASSERT_TRUE(folder.wait_for_lines({"reload_probe.dll loaded"}));
  EXPECT_EQ(folder.count_lines({"watching ", c.told}), 1) << c.told;

  const auto reloads = [&] {
    return folder.count_lines({"reload_probe.dll swapped for its new build"}) +
           folder.count_lines({"folder_probe.dll swapped for its new build"});
  };
  // Keys that are not the chord: nothing.
  standin::hold_keys({kCtrl, kAlt, 'T'});
  Sleep(300);
  standin::hold_keys({});
  Sleep(100);
  EXPECT_EQ(reloads(), 0);

  const bool has_keys = c.chord[0] != 0;
  for (int press = 1; press <= 2; ++press) {
    if (!has_keys) {
      standin::hold_keys({kCtrl, kAlt, 'R'});
    } else if (c.chord[2] == 0) {
      standin::hold_keys({c.chord[0], c.chord[1]});
    } else {
      standin::hold_keys({c.chord[0], c.chord[1], c.chord[2]});
    }
    Sleep(500);  // ten looks at the keys
    standin::hold_keys({});
    Sleep(100);
    if (!has_keys) {
      EXPECT_EQ(reloads(), 0) << "no keys reload anything";
      continue;
    }
    EXPECT_TRUE(folder.wait_for_lines({"pressed: every plug-in of", "loads again (2)"}, press));
    EXPECT_TRUE(folder.wait_for_lines({"swapped for its new build"}, 2 * press));
    Sleep(200);
    EXPECT_EQ(reloads(), 2 * press) << "each plug-in once per press";
  }
  EXPECT_NE(game.wait_for_value(FramePlayer::with_build(kBuildA)), 0u);
  FreeLibrary(reloader);
  EXPECT_EQ(game.wrong_frames(), 0);
  EXPECT_EQ(folder.copies_now().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ReloadKeys,
    testing::Values(
        KeysCase{"no_settings_file", "", {kCtrl, kAlt, 'R'}, "; Ctrl+Alt+R loads them all again"},
        KeysCase{"shift_f5",
                 "ReloadKeys = Shift+F5\n",
                 {kShift, kF5},
                 "; Shift+F5 loads them all again"},
        KeysCase{"off", "ReloadKeys = off\n", {0, 0, 0}, "; off: no keys load them all again"}),
    [](const testing::TestParamInfo<KeysCase>& info) { return std::string(info.param.name); });

// ---- an old copy the kit kept ------------------------------------------------------

// Build A loaded through the reloader, and another mod on the kit hooked
// over it while the game plays frames through it: the kit keeps build A
// loaded at its unload.
struct HookedOver {
  HMODULE reloader = nullptr;
  HMODULE mod = nullptr;
};
void hook_over_build_a(const ReloadFolder& folder, FramePlayer& game, HookedOver& kept) {
  kept.reloader = testkit::load_reloader_with(folder, "reload_probe_a.dll", kProbe, kBuildA, game);
  ASSERT_NE(kept.reloader, nullptr) << "build A loaded";
  kept.mod = LoadLibraryA(testkit::beside_tests("hook_probe.dll").c_str());
  ASSERT_NE(kept.mod, nullptr);
  game.wait_frames(5);
}

// Another mod on the kit hooked over the running build, and the game ran a
// frame through it: the kit keeps that build loaded (pinned, so FreeLibrary
// does nothing to it). The reloader says so, with the kit's reason, and
// while that mod calls into the old build it loads no new build beside it:
// the game plays on with the old build. Once that mod has gone, the next
// build has the old one step aside and runs in its place, alone.
TEST(ReloaderSession, AnOldCopyTheKitKeptIsToldAndStepsAsideOnceTheOtherModHasGone) {
  standin::reset();
  const ReloadFolder folder(L"reloader kept copy");
  FramePlayer game({kBuildA, kBuildB});
  HookedOver kept;
  hook_over_build_a(folder, game, kept);
  if (testing::Test::HasFatalFailure()) return;
  const auto [reloader, mod] = kept;

  folder.write_build("reload_probe_b.dll", kProbe);
  ASSERT_TRUE(
      folder.wait_for_lines({"reload_probe.dll: its old copy reload_probe.1.dll stayed loaded"}));
  EXPECT_EQ(folder.count_lines(
                {"stayed loaded at its unload (the kit kept it: the code at 0x0053E981 "
                 "that it changed now holds another mod's change, which calls into "
                 "it)",
                 "reload_probe.2.dll is not loaded. Once no other mod's change holds its places"}),
            1);
  game.wait_frames(20);
  EXPECT_EQ(game.value(), FramePlayer::with_build(kBuildA)) << "the old build still runs";

  // While the mod is there, every new build is refused so.
  folder.write_build("reload_probe_b.dll", kProbe);
  ASSERT_TRUE(folder.wait_for_lines({"reload_probe.3.dll is not loaded"}));
  game.wait_frames(20);
  EXPECT_EQ(game.value(), FramePlayer::with_build(kBuildA));

  // Once the mod has gone, the next build loads in the old copy's place.
  FreeLibrary(mod);
  game.wait_frames(20);
  EXPECT_EQ(game.value(), FramePlayer::with_build(kBuildA)) << "also once the mod has gone";
  folder.write_build("reload_probe_b.dll", kProbe);
  ASSERT_TRUE(folder.wait_for_lines(
      {"reload_probe.dll: its old copy reload_probe.1.dll stayed loaded",
       "and now stepped aside: it runs no more, though it stays mapped until the game exits, "
       "and reload_probe.4.dll loads in its place"}));
  ASSERT_TRUE(folder.wait_for_lines({"reload_probe.dll loaded (", "reload_probe.4.dll"}))
      << testing::PrintToString(folder.log_lines());
  game.wait_frames(20);
  EXPECT_EQ(game.value(), FramePlayer::with_build(kBuildB)) << "the new build runs, alone";
  EXPECT_THAT(folder.copies_now(),
              testing::UnorderedElementsAre(L"reload_probe.1.dll", L"reload_probe.4.dll"))
      << "the kept copy, mapped still, and the live one";

  // And on from there, as ever.
  folder.write_build("reload_probe_a.dll", kProbe);
  ASSERT_TRUE(folder.wait_for_lines({"swapped for its new build", "reload_probe.5.dll"}));
  game.wait_frames(20);
  EXPECT_EQ(game.value(), FramePlayer::with_build(kBuildA));
  FreeLibrary(reloader);
  EXPECT_EQ(game.wrong_frames(), 0);
}

// A build the kit kept loaded (another mod hooked over it while the game
// ran) when the reloader unloaded: loaded again once that mod has gone, the
// reloader has the kept build step aside, and the build in reload\ now
// runs, alone.
TEST(ReloaderSession, LoadedAgainItHasABuildKeptBeforeStepAside) {
  standin::reset();
  const ReloadFolder folder(L"reloader kept then again");
  FramePlayer game({kBuildA, kBuildB});
  HookedOver kept;
  hook_over_build_a(folder, game, kept);
  if (testing::Test::HasFatalFailure()) return;
  const auto [reloader, mod] = kept;
  FreeLibrary(reloader);
  FreeLibrary(mod);
  folder.write_build("reload_probe_b.dll", kProbe);

  HMODULE again = folder.load_reloader();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(game.wait_for_value(FramePlayer::with_build(kBuildB)), 0u)
      << testing::PrintToString(folder.log_lines());
  game.wait_frames(20);
  EXPECT_EQ(game.value(), FramePlayer::with_build(kBuildB)) << "build B alone";
  EXPECT_THAT(standin::host().debug_notes,
              testing::Contains(testing::HasSubstr(
                  "reload_probe.1.dll stepped aside for a newer copy of its plug-in")));
  FreeLibrary(again);
  EXPECT_EQ(game.wrong_frames(), 0);
}

// ---- the folder and the settings file ----------------------------------------------

TEST(ReloaderSession, ABuildTakenOutOfItsFolderStaysLoaded) {
  standin::reset();
  const ReloadFolder folder(L"reloader removed");
  FramePlayer game({kBuildA});
  HMODULE reloader =
      testkit::load_reloader_with(folder, "reload_probe_a.dll", kProbe, kBuildA, game);
  ASSERT_NE(reloader, nullptr) << "build A loaded";
  std::filesystem::remove(folder.reload() / kProbe);
  EXPECT_TRUE(folder.wait_for_lines({"reload_probe.dll was removed from", "stays loaded"}));
  game.wait_frames(20);
  EXPECT_EQ(game.value(), FramePlayer::with_build(kBuildA));
  FreeLibrary(reloader);
  EXPECT_EQ(folder.count_lines({"was removed from"}), 1) << "said once";
}

TEST(ReloaderSession, SaysWhichSettingsLinesItCouldNotUse) {
  standin::reset();
  const ReloadFolder folder(L"reloader settings",
                            "; mine\nReloadKeys = Ctrl+Alt\nSettleTime = 5\nSettleTime = 60\n");
  HMODULE reloader = folder.load_reloader();
  ASSERT_NE(reloader, nullptr);
  ASSERT_TRUE(folder.wait_for_lines({"watching "}));
  FreeLibrary(reloader);
  EXPECT_EQ(folder.count_lines({"reloader.ini line 2: ReloadKeys:"}), 1);
  EXPECT_EQ(folder.count_lines({"reloader.ini line 3: SettleTime:"}), 1);
  EXPECT_EQ(folder.count_lines({"reloader.ini line"}), 2);
  EXPECT_EQ(folder.count_lines({"stayed so for 60 ms; Ctrl+Alt+R loads them all again"}), 1);
}

TEST(ReloaderSession, WithoutASettingsFileTakesTheDefaults) {
  standin::reset();
  const ReloadFolder folder(L"reloader no settings", "");
  HMODULE reloader = folder.load_reloader();
  ASSERT_NE(reloader, nullptr);
  ASSERT_TRUE(folder.wait_for_lines({"watching "}));
  FreeLibrary(reloader);
  EXPECT_EQ(
      folder.count_lines({"no reloader.ini beside reloader.dll: its settings are the defaults"}),
      1);
  EXPECT_EQ(folder.count_lines({"stayed so for 250 ms; Ctrl+Alt+R loads them all again"}), 1);
}

// ---- its own unload ----------------------------------------------------------------

// Its thread stops and leaves its code in time: it goes, without being
// kept, and the plug-ins it loaded stay and work. Loaded again, it takes
// over what the first load left: it unloads that copy and loads the build
// in reload\ now.
TEST(ReloaderSession, ItsThreadStopsAtItsUnloadAndWhatItLoadedStays) {
  standin::reset();
  const ReloadFolder folder(L"reloader unload");
  FramePlayer game({kBuildA, kBuildB});
  HMODULE reloader =
      testkit::load_reloader_with(folder, "reload_probe_a.dll", kProbe, kBuildA, game);
  ASSERT_NE(reloader, nullptr) << "build A loaded";

  FreeLibrary(reloader);
  EXPECT_FALSE(testkit::still_mapped(reloader)) << "its thread left in time: it went";
  EXPECT_EQ(folder.count_lines({"stops watching"}), 1);
  folder.write_build("reload_probe_b.dll", kProbe);
  Sleep(300);
  EXPECT_EQ(game.value(), FramePlayer::with_build(kBuildA)) << "build A stays, nobody watches";

  HMODULE again = folder.load_reloader();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(game.wait_for_value(FramePlayer::with_build(kBuildB)), 0u);
  EXPECT_TRUE(folder.wait_for_lines({"1 copies that an earlier load of the reloader left loaded"}));
  FreeLibrary(again);
  EXPECT_EQ(game.wrong_frames(), 0);
  EXPECT_THAT(standin::host().debug_notes,
              testing::Not(testing::Contains(testing::HasSubstr("stays loaded until"))));
}

// Unloaded while its thread has not started yet (the thread waits for the
// loader's lock, which the loader holds): the thread would start in an
// image that is gone, so the reloader stays loaded instead; the thread then
// starts, finds it must stop, and loads nothing.
TEST(ReloaderSession, UnloadedBeforeItsThreadStartsItStays) {
  standin::reset();
  const ReloadFolder folder(L"reloader early unload");
  folder.write_build("reload_probe_a.dll", kProbe);
  void* const lock = testkit::take_loader_lock();
  HMODULE reloader = folder.load_reloader();
  FreeLibrary(reloader);
  testkit::release_loader_lock(lock);
  ASSERT_NE(reloader, nullptr);
  EXPECT_TRUE(testkit::still_mapped(reloader));
  EXPECT_THAT(standin::host().debug_notes,
              testing::Contains(testing::HasSubstr(
                  "stays loaded until the game exits: its watcher thread had not started yet")));
  Sleep(300);
  EXPECT_TRUE(folder.copies_now().empty()) << "nothing was loaded";
  EXPECT_EQ(folder.count_lines({"watching "}), 0);
}

TEST(ReloaderSession, ASecondReloaderInTheGameLoadsNothing) {
  standin::reset();
  const ReloadFolder first(L"reloader first");
  const ReloadFolder second(L"reloader second");
  second.write_build("reload_probe_a.dll", kProbe);
  HMODULE one = first.load_reloader();
  HMODULE two = second.load_reloader();
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  ASSERT_TRUE(first.wait_for_lines({"watching "}));
  Sleep(300);
  EXPECT_TRUE(first.wait_for_lines({"reloader is loaded already", "binds nothing"}));
  EXPECT_FALSE(std::filesystem::exists(second.copies())) << "the second made not even its folders";
  FreeLibrary(two);
  FreeLibrary(one);
}

}  // namespace
