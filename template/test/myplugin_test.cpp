// myplugin's test: the stand-in game (hostkit::standin) loads the built
// myplugin.dll as the game's plug-in loader does, plays frames, and checks
// what the game sees and what the plug-in's log says; then unloads it again
// and again while a game thread plays frames, as a loader that reloads
// plug-ins does. Run by CTest; under Wine when cross-built. Exits with 0 when
// every check holds.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "standins/host/host_standins.hpp"

namespace {

int failures = 0;

void check(bool holds, const char* what) {
  if (!holds) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// A file beside this program, where the build puts myplugin.dll.
std::wstring beside_this_program(const wchar_t* file) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + file;
}

std::wstring plugin_path() { return beside_this_program(L"myplugin.dll"); }

// The plug-in's log, myplugin.log beside it: one line per note.
bool logged(const std::string& text) {
  std::ifstream log(std::filesystem::path(beside_this_program(L"myplugin.log")), std::ios::binary);
  const std::string lines{std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  return lines.find("  " + text + "\r\n") != std::string::npos;
}

// Whether the game's CALL at `site` leads into `module`'s image.
bool calls_into(std::uintptr_t site, HMODULE module) {
  const auto bytes = standin::site_bytes(site);
  if (bytes[0] != 0xE8) return false;
  std::int32_t displacement = 0;
  std::memcpy(&displacement, &bytes[1], sizeof displacement);
  const std::uintptr_t target = standin::at(site) + 5 + static_cast<std::uint32_t>(displacement);
  const auto base = reinterpret_cast<std::uintptr_t>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  return target >= base && target < base + nt->OptionalHeader.SizeOfImage;
}

bool noted(const std::string& text) {
  for (const std::string& note : standin::host().debug_notes) {
    if (note == text) return true;
  }
  return false;
}

// How often the game's routines at the two call sites have run.
struct RoutineRuns {
  int frame_event;
  int frame_tick;
  bool operator==(const RoutineRuns&) const = default;
};
RoutineRuns routine_runs() {
  return {standin::host().frame_event_callee_calls, standin::host().frame_tick_callee_calls};
}

// One frame as the game plays it: the frame event's call, then the frame
// tick's. Each of the game's routines there runs once.
std::uintptr_t play_frame() {
  const RoutineRuns before = routine_runs();
  standin::run_frame_event();
  const std::uintptr_t tick_value = standin::run_frame_tick();
  check(routine_runs() == RoutineRuns{before.frame_event + 1, before.frame_tick + 1},
        "the game's routines ran once each");
  return tick_value;
}

void binds_counts_frames_and_keeps_the_last_good_value() {
  standin::reset();
  const auto frame_event_site = standin::site_bytes(game::site::kFrameEvent);
  const auto frame_tick_site = standin::site_bytes(game::site::kFrameTick);

  HMODULE plugin = LoadLibraryW(plugin_path().c_str());
  check(plugin != nullptr, "myplugin.dll loads");
  if (plugin == nullptr) return;
  check(calls_into(game::site::kFrameEvent, plugin), "the frame event site calls into myplugin");
  check(calls_into(game::site::kFrameTick, plugin), "the frame tick site calls into myplugin");
  check(noted("myplugin: counting frames\n"), "it says it counts frames");
  check(logged("myplugin: counting frames"), "and its log says so");

  // The frame handler: a note every 100 frames.
  auto& host = standin::host();
  for (int frame = 0; frame < 250; ++frame) play_frame();
  check(noted("myplugin: frames seen: 100\n"), "a note at frame 100");
  check(noted("myplugin: frames seen: 200\n"), "a note at frame 200");
  check(!noted("myplugin: frames seen: 300\n"), "no note for frames not played");
  check(logged("myplugin: frames seen: 200"), "the notes land in its log");

  // The hook chain: the game's value, unless that is null.
  host.frame_tick_value = 0x1234;
  check(play_frame() == 0x1234, "the game gets its routine's value");
  host.frame_tick_value = 0;
  check(play_frame() == 0x1234, "a null value is replaced by the last good one");
  host.frame_tick_value = 0x5678;
  check(play_frame() == 0x5678, "a new value goes through");

  // Unloaded, the game has its own code back.
  FreeLibrary(plugin);
  check(standin::site_bytes(game::site::kFrameEvent) == frame_event_site,
        "the frame event site holds the game's bytes again");
  check(standin::site_bytes(game::site::kFrameTick) == frame_tick_site,
        "the frame tick site holds the game's bytes again");
  host.frame_tick_value = 0;
  check(play_frame() == 0, "the game gets its null again");
}

void stays_off_on_a_build_it_does_not_know() {
  standin::reset();
  standin::play_unknown_build();
  const auto frame_event_site = standin::site_bytes(game::site::kFrameEvent);
  const auto frame_tick_site = standin::site_bytes(game::site::kFrameTick);
  HMODULE plugin = LoadLibraryW(plugin_path().c_str());
  check(plugin != nullptr, "myplugin.dll loads on an unknown build");
  check(standin::site_bytes(game::site::kFrameEvent) == frame_event_site,
        "unknown build: the frame event site is left alone");
  check(standin::site_bytes(game::site::kFrameTick) == frame_tick_site,
        "unknown build: the frame tick site is left alone");
  check(noted("myplugin: not a game build this plug-in knows; it stays off\n"),
        "unknown build: it says it stays off");
  standin::host().frame_tick_value = 0;
  check(play_frame() == 0, "unknown build: the game's value goes through unchanged");
  if (plugin != nullptr) FreeLibrary(plugin);
  standin::play_supported_build();
}

// The game's own thread, beside the loader: it plays frames one after the
// other until it is stopped, and counts the frames in which the game's
// routines did not each run once or the frame tick's value did not reach
// the game. Whatever the plug-in does, loaded or not, those hold.
class GameThread {
 public:
  GameThread() : thread_([this] { play(); }) {}
  ~GameThread() {
    stop_ = true;
    thread_.join();
  }
  GameThread(const GameThread&) = delete;
  GameThread& operator=(const GameThread&) = delete;

  int frames() const { return frames_; }
  int wrong_frames() const { return wrong_; }

 private:
  void play() {
    const auto& host = standin::host();
    while (!stop_) {
      const RoutineRuns before = routine_runs();
      standin::run_frame_event();
      const std::uintptr_t value = standin::run_frame_tick();
      if (!(routine_runs() == RoutineRuns{before.frame_event + 1, before.frame_tick + 1}) ||
          value != host.frame_tick_value) {
        ++wrong_;
      }
      ++frames_;
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> frames_{0};
  std::atomic<int> wrong_{0};
  std::thread thread_;
};

// A frame's work in the game's routine: 0.2 to 1 ms, during which the
// game's thread is inside the routine, called from the plug-in's hook chain
// and about to return into the plug-in.
std::atomic<bool> in_frame_work{false};
void frame_work() {
  static unsigned frame = 0;
  in_frame_work = true;
  LARGE_INTEGER start, now, frequency;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const LONGLONG ticks = frequency.QuadPart * (200 + 100 * (frame++ % 9)) / 1'000'000;
  do {
    QueryPerformanceCounter(&now);
  } while (now.QuadPart - start.QuadPart < ticks);
  in_frame_work = false;
}

void unloads_while_the_game_plays_frames() {
  standin::reset();
  auto& host = standin::host();
  host.frame_tick_value = 0x1234;  // never null: the plug-in hands it on as it is
  host.on_callee = frame_work;
  const auto frame_event_site = standin::site_bytes(game::site::kFrameEvent);
  {
    GameThread game;
    for (int cycle = 0; cycle < 200; ++cycle) {
      HMODULE plugin = LoadLibraryW(plugin_path().c_str());
      check(plugin != nullptr, "myplugin.dll loads while the game plays");
      if (plugin == nullptr) break;
      // A frame through the plug-in's hooks, then the unload, while the
      // game's thread is inside the game's routine that the plug-in's chain
      // called; then the game's thread ends the frame it is in, before the
      // next load can bring the plug-in back where it was.
      const int frames = game.frames();
      while (game.frames() < frames + 1 || !in_frame_work) Sleep(0);
      FreeLibrary(plugin);
      const int unloaded_at = game.frames();
      while (game.frames() < unloaded_at + 1) Sleep(0);
    }
    check(game.wrong_frames() == 0, "every frame ran the game's routines once and kept its value");
  }
  host.on_callee = nullptr;
  check(standin::site_bytes(game::site::kFrameEvent) == frame_event_site,
        "the game has its own code back");
}

}  // namespace

int main() {
  binds_counts_frames_and_keeps_the_last_good_value();
  stays_off_on_a_build_it_does_not_know();
  unloads_while_the_game_plays_frames();
  std::printf("%s\n", failures == 0 ? "myplugin: every check passed" : "myplugin: checks failed");
  return failures == 0 ? 0 : 1;
}
