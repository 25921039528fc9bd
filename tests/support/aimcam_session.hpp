// Playing the real aimcam.dll in the stand-in host: a settings file that
// tells which file was read, and a frame followed by an aim call. (The keys
// the player holds are the stand-in's: standin::hold_keys.)
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <string>

#include "standins/host/host_standins.hpp"

namespace testkit {

using Offset = std::array<float, 3>;

constexpr BYTE kKeyX = 0x58;
constexpr BYTE kKeyZ = 0x5A;

// A whole settings file whose weapon slot 1 (weapon type 22) holds `slot1`
// and whose line 5 (the code constant) holds `code_constant`; line 3 gives
// the host value at 0x8CC4B4 1.5.
inline std::string aim_settings_text(int live_reload, Offset slot1, float code_constant = 3.5f) {
  std::ostringstream text;
  text << "LiveReload " << live_reload << "\nHostValues\n"
       << "A 1.5\nB 2.5\nCode " << code_constant << "\nC 4.5\nD 5.5\nE 6.5\nF 7.5\n"
       << "AimTable\nR0 0 1 2 3 4 5 6\nR1 7 8 9 10 11 12 13\nR2 14 15 16 17 18 19 20\n"
       << "R3 21 22 23 24 25 26 27\nWeaponOffsets\nSlot0 0 0 0\n"
       << "Slot1 " << slot1[0] << ' ' << slot1[1] << ' ' << slot1[2] << '\n';
  for (int slot = 2; slot < 16; ++slot) text << "Slot" << slot << " 9 9 9\n";
  return text.str();
}

// One frame, then one aim call with the player's active weapon: the offset
// that reached the host's transform routine (zeros, and a failure, when the
// call was not redirected).
inline Offset frame_then_aim() {
  standin::run_frame_tick();
  standin::host().offset_point_calls.clear();
  float point[3] = {};
  standin::run_aim_call(nullptr, point, 0, 0, 0);
  const auto& calls = standin::host().offset_point_calls;
  EXPECT_EQ(calls.size(), 1u);
  return calls.empty() ? Offset{} : calls[0].offset;
}

}  // namespace testkit
