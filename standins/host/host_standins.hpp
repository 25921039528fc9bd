// The stand-in host game: a test program linked with it (hostkit::standin)
// is the game's process, with real code and data at the game's fixed
// addresses, and loads plug-ins with LoadLibrary as the game's plug-in loader
// does. The routines behind those addresses record what they receive, so a
// test checks what the game would have seen.
//
// What it models (for image base 0x400000; game_layout.hpp has every number):
// - the game build 1001 by its first code bytes at 0x401000 (the build the
//   kit's GameVersion() and the plug-ins' gates know), and any other build
//   with play_unknown_build();
// - the three event call sites as real 5-byte CALLs in small callers that a
//   test runs as the game does, once per call: run_init_event() (0x5BF3A1),
//   run_frame_event() (0x53C077), run_frame_tick() (0x53E981); each site's
//   callee (a cdecl routine without arguments) counts its runs in Host and
//   returns the value Host says;
// - the aim call site 0x527A95 (run_aim_call), a member call of the camera
//   routine 0x521500;
// - the routines 0x56E210 (find the player), 0x5334F0, 0x521500, 0x5E3960,
//   0x441DB0, 0x43E0C0 and 0x446F90 with the game's conventions (a member
//   routine takes its object in ECX and removes its own arguments);
// - the player's character record (Player: status flags, state code,
//   headings, weapons), the camera object at 0xB6F028, the guarded code at
//   0x52C977 and the host aim data;
// - message boxes (recorded and answered OK, no window) and notes for a
//   debugger (OutputDebugStringA/W, recorded in UTF-8), from every module of
//   the process;
// - the keys the player holds (hold_keys), for GetKeyState and
//   GetAsyncKeyState.
// Everything here follows the game's own layout, never a plug-in's
// declarations. A routine called in a way the game would not survive (a
// member routine run on something that is not the player's record, say,
// because its object was not passed in ECX) ends the process with a message
// saying so, as the game would crash.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "standins/host/game_layout.hpp"

namespace standin {

// The host executable's code and data, for image base 0x400000: `at(a)` is
// where the host address a lies in this process (the stand-in may be linked
// at another base).
std::uintptr_t image_base();
std::uintptr_t at(std::uintptr_t host_address);
template <class T>
T* host_pointer(std::uintptr_t host_address) {
  return reinterpret_cast<T*>(at(host_address));
}
// Writes into the host image, code pages included, as a test fixture does.
void poke(std::uintptr_t host_address, const void* bytes, std::size_t size);
template <class T>
void poke_value(std::uintptr_t host_address, T value) {
  poke(host_address, &value, sizeof value);
}
template <class T>
T peek(std::uintptr_t host_address) {
  T value;
  std::memcpy(&value, host_pointer<const void>(host_address), sizeof value);
  return value;
}
std::array<std::uint8_t, 5> site_bytes(std::uintptr_t host_address);
// Every byte of the host's code and data (0x401000 up to 0xC00000), to see
// that nothing in the game changed.
std::vector<std::uint8_t> image_bytes();

// The game build the stand-in plays. It starts as build 1001, by the first
// code bytes of its image; play_unknown_build() makes those bytes those of no
// build the kit knows, play_supported_build() puts them back. A plug-in asks
// for the build once, when it loads: switch before loading it.
void play_unknown_build();
void play_supported_build();

// The keys (virtual-key codes) the player holds down from now on, as the
// game's thread sees them with GetKeyState, and as any thread sees them with
// GetAsyncKeyState; every other key is up.
void hold_keys(std::initializer_list<std::uint8_t> keys);

// The camera object's heading (radians), as the game keeps it.
void set_camera_heading(float radians);

// Another mod's patches at one of the three event call sites, as such mods
// make them, before any plug-in loads. Each keeps the game working: the
// game's callee still runs once and its value reaches the game.
// A code cave: the site's CALL becomes a JMP (E9) to the mod's own code,
// which counts its runs in Host::cave_runs, calls the site's callee and
// jumps back to the instruction after the site.
void plant_jump_cave(std::uintptr_t event_site);
// An indirect CALL through a pointer cell (FF 15, 6 bytes): the mod rewrites
// the site and the caller's last two instructions after it.
void plant_indirect_call(std::uintptr_t event_site);

// The stand-in's code behind the game routine at `routine` (a host address
// of game::routine), which the image's jump there leads to: for a test that
// puts the routine somewhere else.
std::uintptr_t routine_code(std::uintptr_t routine);

// The host's callers of its call sites, running the real host instructions.
std::uint32_t run_aim_call(void* camera, float* point, float a, float b, float c);
std::uintptr_t run_frame_tick();
std::uintptr_t run_frame_event();
std::uintptr_t run_init_event();

// The player's character record handed out by host_find_player(-1).
struct Player {
  alignas(16) std::array<std::uint8_t, game::character::kSize> record{};
  bool present = true;
  std::array<float, 3> position{100.0f, 200.0f, 300.0f};  // where it stands in the world
  std::uint32_t condition = 1;                            // host_character_condition's result
  float heading_radians = 0.0f;                           // host_character_heading's result

  void* character() { return record.data(); }
  void set_weapon(std::uint8_t active_index, std::int32_t type);
  void set_status_flags(std::uint32_t flags);
  void set_state_code(std::int32_t code);
  // The record's two heading fields (radians), as the game reads them.
  std::array<float, 2> heading_fields() const;
};

// A record that links (at the game's offset) to a second record holding a
// 16-bit value: what the camera module's clamped path reads.
struct LinkedRecords {
  alignas(4) std::array<std::uint8_t, game::character::kSize> record{};
  alignas(4) std::array<std::uint8_t, 0x40> linked{};
  LinkedRecords();
  LinkedRecords(const LinkedRecords&) = delete;
  LinkedRecords& operator=(const LinkedRecords&) = delete;
  void set_value(std::uint16_t value);
};

// What the host's routines received.
struct AimCameraCall {
  void* camera;
  float* point;
  std::array<float, 3> point_value;  // the point as the routine saw it
  std::array<float, 3> floats;
};
struct OffsetPointCall {
  void* character;
  std::array<float, 3> offset;
  std::array<float, 3> result;
};
// A message box shown in the game's process; the stand-in answers OK at once.
struct MessageBoxShown {
  void* owner;
  std::string text;
  std::string caption;
  unsigned type;
};
struct SetHeadingCall {
  void* character;
  float radians;
  std::array<float, 2> fields_at_call;  // the record's two heading fields at that moment
};

struct Host {
  Player player;
  std::vector<int> find_player_args;
  std::vector<AimCameraCall> aim_camera_calls;
  std::uint32_t aim_camera_result = 0x5EEDC0DE;
  std::vector<OffsetPointCall> offset_point_calls;
  int condition_calls = 0;
  int heading_calls = 0;
  std::vector<SetHeadingCall> set_heading_calls;
  std::vector<void*> refresh_calls;
  std::vector<MessageBoxShown> message_boxes;
  // Every note for a debugger (OutputDebugStringA or W) of the process, in
  // UTF-8; the stand-in takes them as a debugger would.
  std::vector<std::string> debug_notes;
  int cave_runs = 0;  // runs of every code cave planted
  // Every host routine called, in order: "find_player", "condition",
  // "heading", "set_heading", "refresh", "offset_point", "aim_camera".
  std::vector<std::string_view> routine_calls;

  // The callees of the three event call sites: calls counted, value returned.
  int frame_tick_callee_calls = 0;
  std::uintptr_t frame_tick_value = 0xF7A3E001;
  int frame_event_callee_calls = 0;
  std::uintptr_t frame_event_value = 0xF7A3E002;
  int init_event_callee_calls = 0;
  std::uintptr_t init_event_value = 0x1A17E003;
  // Runs inside a callee, to see what had happened by then.
  void (*on_callee)() = nullptr;
};

// The one host of this process; reset() gives a fresh record and logs (also
// while another thread leaves a note for a debugger).
Host& host();
void reset();

}  // namespace standin
