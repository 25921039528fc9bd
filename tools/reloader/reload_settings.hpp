// The development loader's settings: reloader.ini beside reloader.dll, a
// small text file a modder edits. Each line is "Name = value"; a line that
// starts with ; or # is a comment, and names are read without regard to
// case:
//
//   ReloadKeys = Ctrl+Alt+R   the keys that, held together, load every
//                             plug-in of reload\ again ("off": none)
//   SettleTime = 250          milliseconds a new build's size and time must
//                             stay the same before it is loaded
//
// Portable (no Windows header), so that it is tested natively too.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace reloader {

// Keys held down together, as Windows' virtual-key codes: at most four, one
// of them at least not Ctrl, Alt or Shift.
inline constexpr std::size_t kMostChordKeys = 4;
struct KeyChord {
  std::array<std::uint8_t, kMostChordKeys> keys{};
  std::size_t count = 0;  // 0: no chord
  bool operator==(const KeyChord&) const = default;
};

// Ctrl+Alt+R.
KeyChord default_chord();

// "Ctrl+Alt+R", "shift + F5", "off": the chord, or nothing when the text
// names a key not known here, a key twice, more than four keys, or only
// Ctrl, Alt and Shift.
std::optional<KeyChord> parse_chord(std::string_view text);

// The chord written as parse_chord reads it ("Ctrl+Alt+R", "off").
struct ChordName {
  char text[48] = {};
};
ChordName chord_name(const KeyChord& chord);

inline constexpr std::uint32_t kDefaultSettleMs = 250;
inline constexpr std::uint32_t kLeastSettleMs = 20;
inline constexpr std::uint32_t kMostSettleMs = 10000;

struct Settings {
  KeyChord reload_keys = default_chord();
  std::uint32_t settle_ms = kDefaultSettleMs;
};

// A line that was not used, and why: its setting keeps its default.
struct SettingsProblem {
  int line = 0;
  const char* why = "";
};

struct SettingsRead {
  Settings settings;
  std::array<SettingsProblem, 8> problems{};
  std::size_t problem_count = 0;  // those past the array's room are counted only
};

// Reads the settings file's text (UTF-8, with or without its byte order
// mark; any line ends).
SettingsRead read_settings(std::string_view text);

}  // namespace reloader
