// myplugin's test: the stand-in game (hostkit::standin) loads the built
// myplugin.dll as the game's plug-in loader does, plays frames, and checks
// what the game sees. Run by CTest; under Wine when cross-built. Exits with 0
// when every check holds.
#include <windows.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "standins/host/host_standins.hpp"

namespace {

int failures = 0;

void check(bool holds, const char* what) {
  if (!holds) {
    std::printf("FAILED: %s\n", what);
    ++failures;
  }
}

// myplugin.dll, beside this program.
std::wstring plugin_path() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L'\\') + 1) + L"myplugin.dll";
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

// One frame as the game plays it: the frame event's call, then the frame
// tick's. Each of the game's routines there runs once.
std::uintptr_t play_frame() {
  const auto& host = standin::host();
  const int event_runs = host.frame_event_callee_calls;
  const int tick_runs = host.frame_tick_callee_calls;
  standin::run_frame_event();
  const std::uintptr_t tick_value = standin::run_frame_tick();
  check(host.frame_event_callee_calls == event_runs + 1, "the game's frame event routine ran once");
  check(host.frame_tick_callee_calls == tick_runs + 1, "the game's frame tick routine ran once");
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

  // The frame handler: a note every 100 frames.
  auto& host = standin::host();
  for (int frame = 0; frame < 250; ++frame) play_frame();
  check(noted("myplugin: frames seen: 100\n"), "a note at frame 100");
  check(noted("myplugin: frames seen: 200\n"), "a note at frame 200");
  check(!noted("myplugin: frames seen: 300\n"), "no note for frames not played");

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

}  // namespace

int main() {
  binds_counts_frames_and_keeps_the_last_good_value();
  stays_off_on_a_build_it_does_not_know();
  std::printf("%s\n", failures == 0 ? "myplugin: every check passed" : "myplugin: checks failed");
  return failures == 0 ? 0 : 1;
}
