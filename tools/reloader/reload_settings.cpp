/*
 * Parses reloader.ini's text into Settings and writes a key chord back as text. read_settings
 * splits the text into lines, skips blank and comment lines, and hands each other line to
 * read_line. read_line knows ReloadKeys (through parse_chord and key_named) and SettleTime
 * (through whole_number); any line it cannot use goes to add_problem, and its setting keeps the
 * value it had. chord_name writes each key with name_of, the first name kNamedKeys gives it, so
 * its text reads back through parse_chord.
 */
#include "tools/reloader/reload_settings.hpp"

#include <cstring>

namespace reloader {
namespace {

constexpr std::uint8_t kShift = 0x10;    // VK_SHIFT
constexpr std::uint8_t kControl = 0x11;  // VK_CONTROL
constexpr std::uint8_t kAlt = 0x12;      // VK_MENU

struct NamedKey {
  std::string_view name;
  std::uint8_t key;
};
// The keys named by more than a letter or a digit; F1 to F24 are counted
// out below.
constexpr NamedKey kNamedKeys[] = {
    {"Ctrl", kControl},  {"Control", kControl}, {"Alt", kAlt},    {"Shift", kShift},
    {"Pause", 0x13},     {"Space", 0x20},       {"PageUp", 0x21}, {"PageDown", 0x22},
    {"End", 0x23},       {"Home", 0x24},        {"Insert", 0x2D}, {"Delete", 0x2E},
    {"Backspace", 0x08}, {"Tab", 0x09},         {"Enter", 0x0D},  {"Scroll", 0x91},
};
// F1 to F24 are kF1 + 0 to kF1 + 23.
constexpr std::uint8_t kF1 = 0x70;
constexpr int kFunctionKeys = 24;

// A chord must hold at least one key other than these three.
bool modifier(std::uint8_t key) { return key == kShift || key == kControl || key == kAlt; }

// ASCII only: any other byte is compared as it is.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (upper(a[i]) != upper(b[i])) return false;
  }
  return true;
}

// A '\r' is stripped only at the end, so CRLF lines read like LF lines.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Letters and digits are their own upper-case ASCII codes ("r" gives 0x52); longer names are
// looked up in kNamedKeys, then read as F-keys.
std::optional<std::uint8_t> key_named(std::string_view name) {
  if (name.empty()) return std::nullopt;  // "Ctrl+", "Ctrl++R"
  if (name.size() == 1) {
    const char c = upper(name[0]);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return static_cast<std::uint8_t>(c);
    return std::nullopt;
  }
  for (const NamedKey& named : kNamedKeys) {
    if (same_name(name, named.name)) return named.key;
  }
  if (upper(name[0]) == 'F' && name.size() <= 3) {
    int number = 0;
    for (const char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // "F5" gives 0x74; "F0", "F05" and "F25" are rejected, since name[1] may not be '0' and the
    // number must be 1 to 24.
    if (name[1] != '0' && number >= 1 && number <= kFunctionKeys) {
      return static_cast<std::uint8_t>(kF1 + number - 1);
    }
  }
  return std::nullopt;
}

// The name chord_name writes for a key: the first of its names here.
std::string_view name_of(std::uint8_t key, char (&one)[4]) {
  for (const NamedKey& named : kNamedKeys) {
    if (named.key == key) return named.name;
  }
  if (key >= kF1 && key < kF1 + kFunctionKeys) {
    const int number = key - kF1 + 1;
    one[0] = 'F';
    // Two digits for F10 to F24: 12 gives 'F','1','2'.
    one[1] = static_cast<char>(number < 10 ? '0' + number : '0' + number / 10);
    one[2] = static_cast<char>(number < 10 ? '\0' : '0' + number % 10);
    return {one, number < 10 ? 2u : 3u};
  }
  // Any other key is a letter or digit whose code is its own character.
  one[0] = static_cast<char>(key);
  return {one, 1};
}

std::optional<std::uint32_t> whole_number(std::string_view text) {
  // At most nine digits keep the value below 1,000,000,000, so it cannot overflow 32 bits.
  if (text.empty() || text.size() > 9) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return value;
}

void add_problem(SettingsRead& read, int line, const char* why) {
  // Past eight problems only the count grows, so the total can still be told.
  if (read.problem_count < read.problems.size()) read.problems[read.problem_count] = {line, why};
  ++read.problem_count;
}

// One "Name = value" line.
void read_line(SettingsRead& read, int number, std::string_view line) {
  // Only the first '=' splits, so the value may hold '='.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    add_problem(read, number, "not a setting: a setting is written Name = value");
    return;
  }
  const std::string_view name = trimmed(line.substr(0, equals));
  const std::string_view value = trimmed(line.substr(equals + 1));
  if (same_name(name, "ReloadKeys")) {
    if (const auto chord = parse_chord(value)) {
      read.settings.reload_keys = *chord;
    } else {
      add_problem(read, number,
                  "ReloadKeys: not keys the reloader knows (up to four, such as Ctrl+Alt+R or "
                  "Shift+F5, not only Ctrl, Alt and Shift), or off; Ctrl+Alt+R stays");
    }
  } else if (same_name(name, "SettleTime")) {
    const auto ms = whole_number(value);
    // An out-of-range value such as "5" or "20000" is a problem, and settle_ms is left as it was.
    if (ms && *ms >= kLeastSettleMs && *ms <= kMostSettleMs) {
      read.settings.settle_ms = *ms;
    } else {
      add_problem(read, number,
                  "SettleTime: not a whole number of milliseconds from 20 to 10000; 250 stays");
    }
  } else {
    add_problem(read, number, "not a setting the reloader knows (ReloadKeys, SettleTime)");
  }
}

}  // namespace

KeyChord default_chord() { return {{kControl, kAlt, 'R'}, 3}; }

std::optional<KeyChord> parse_chord(std::string_view text) {
  text = trimmed(text);
  // "off" and "none" give a chord with count 0, a valid result, unlike nullopt.
  if (same_name(text, "off") || same_name(text, "none")) return KeyChord{};
  KeyChord chord;
  bool only_modifiers = true;
  for (;;) {
    const std::size_t plus = text.find('+');
    // Each part between plus signs is trimmed, so "shift + F5" reads; "Ctrl++R" gives an empty
    // part and fails.
    const std::string_view part = trimmed(text.substr(0, plus));
    const auto key = key_named(part);
    // A fifth key fails, as does a key named twice.
    if (!key || chord.count == kMostChordKeys) return std::nullopt;
    for (std::size_t i = 0; i < chord.count; ++i) {
      if (chord.keys[i] == *key) return std::nullopt;
    }
    chord.keys[chord.count++] = *key;
    only_modifiers = only_modifiers && modifier(*key);
    if (plus == std::string_view::npos) break;
    text = text.substr(plus + 1);
  }
  // "Ctrl+Alt" alone is rejected.
  if (only_modifiers) return std::nullopt;
  return chord;
}

ChordName chord_name(const KeyChord& chord) {
  ChordName name;
  std::size_t at = 0;
  const auto append = [&](std::string_view part) {
    // Text past 47 characters is cut off, leaving room for the null.
    const std::size_t room = sizeof name.text - 1 - at;
    const std::size_t count = part.size() < room ? part.size() : room;
    std::memcpy(name.text + at, part.data(), count);
    at += count;
  };
  if (chord.count == 0) append("off");
  for (std::size_t i = 0; i < chord.count; ++i) {
    char one[4] = {};
    if (i > 0) append("+");
    append(name_of(chord.keys[i], one));
  }
  name.text[at] = '\0';
  return name;
}

SettingsRead read_settings(std::string_view text) {
  SettingsRead read;
  // Skips a UTF-8 byte order mark.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  int number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // A last line with no newline is still read.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Every line counts, blank and comment lines too, so the numbers in problems match the file's
    // own lines.
    ++number;
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    read_line(read, number, line);
  }
  return read;
}

}  // namespace reloader
