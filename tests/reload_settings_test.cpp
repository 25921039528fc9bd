// The development loader's settings file, reloader.ini, and its key names.
// Portable: built for Windows and natively, under the address and
// undefined-behaviour sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "tools/reloader/reload_settings.hpp"

namespace {

using reloader::KeyChord;

// Appends the keys in the order given, raising count with each, so expected chords list the
// modifiers in their written order and the main key last.
KeyChord chord(std::initializer_list<std::uint8_t> keys) {
  KeyChord made;
  for (const std::uint8_t key : keys) made.keys[made.count++] = key;
  return made;
}

// Windows virtual-key codes for Shift, Ctrl and Alt; the other numbers below are virtual-key codes
// too, such as 0x74 for F5 and 0x24 for Home.
constexpr std::uint8_t kShift = 0x10, kCtrl = 0x11, kAlt = 0x12;

// One parse case: an empty optional means parse_chord must refuse the text, while an empty
// KeyChord{} is an accepted "off".
struct ChordCase {
  std::string_view text;
  std::optional<KeyChord> chord;  // none: refused
};
// Lets gtest name a failing case by its quoted text rather than by its bytes.
void PrintTo(const ChordCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseChord : public testing::TestWithParam<ChordCase> {};

// A chord read, and written as it reads it back (for the reloader's notes).
TEST_P(ParseChord, ReadsWhatAModderWritesAndWritesItBack) {
  // From a buffer of exactly the text's size, so that the sanitizers see a
  // read past its end.
  const std::string_view text = GetParam().text;
  const auto exact = std::make_unique<char[]>(text.size());
  std::copy(text.begin(), text.end(), exact.get());
  // The view passed has only pointer and length, with no terminating zero after the text.
  const auto parsed = reloader::parse_chord({exact.get(), text.size()});
  // Refusal and acceptance must agree before any chord is compared.
  ASSERT_EQ(parsed.has_value(), GetParam().chord.has_value());
  if (!parsed) return;
  EXPECT_EQ(*parsed, *GetParam().chord);
  // Round trip: for " shift + f5 " the parse gives {kShift, 0x74}, and the name written for it
  // must parse back to that same chord.
  const std::string name = reloader::chord_name(*parsed).text;
  EXPECT_EQ(reloader::parse_chord(name), parsed) << name;
}

// Accepted: any letter case, spaces around '+', F1 to F24, up to four keys, and "off" or "NONE"
// for no keys. Refused: only modifiers, a repeated modifier, five keys, an empty part, an unknown
// name, F0, F25, a leading zero, a non-ASCII key and keys without '+'.
INSTANTIATE_TEST_SUITE_P(
    Keys, ParseChord,
    testing::Values(ChordCase{"Ctrl+Alt+R", chord({kCtrl, kAlt, 'R'})},
                    ChordCase{" shift + f5 ", chord({kShift, 0x74})},
                    ChordCase{"Control+Home", chord({kCtrl, 0x24})}, ChordCase{"r", chord({'R'})},
                    ChordCase{"Alt+7", chord({kAlt, '7'})}, ChordCase{"F1", chord({0x70})},
                    ChordCase{"F24", chord({0x87})},
                    ChordCase{"Ctrl+Alt+Shift+PageDown", chord({kCtrl, kAlt, kShift, 0x22})},
                    ChordCase{"Pause", chord({0x13})}, ChordCase{"off", KeyChord{}},
                    ChordCase{"NONE", KeyChord{}},
                    // refused
                    ChordCase{"", std::nullopt}, ChordCase{"Ctrl+Alt", std::nullopt},
                    ChordCase{"Shift", std::nullopt}, ChordCase{"Ctrl+Ctrl+R", std::nullopt},
                    ChordCase{"Ctrl+Alt+Shift+R+T", std::nullopt},
                    ChordCase{"Ctrl++R", std::nullopt}, ChordCase{"Ctrl+", std::nullopt},
                    ChordCase{"Ctrl+Foo", std::nullopt}, ChordCase{"F25", std::nullopt},
                    ChordCase{"F0", std::nullopt}, ChordCase{"F01", std::nullopt},
                    ChordCase{"Ctrl+\xC3\x89", std::nullopt},
                    ChordCase{"Ctrl Alt R", std::nullopt}));

// Where a key has several names, as Ctrl and Control, the text uses the first; an empty chord is
// written "off".
TEST(ChordName, WritesEachKeyByItsFirstName) {
  EXPECT_STREQ(reloader::chord_name(reloader::default_chord()).text, "Ctrl+Alt+R");
  EXPECT_STREQ(reloader::chord_name(chord({kShift, 0x7B})).text, "Shift+F12");
  EXPECT_STREQ(reloader::chord_name(chord({kCtrl, 0x2E, '0'})).text, "Ctrl+Delete+0");
  EXPECT_STREQ(reloader::chord_name(KeyChord{}).text, "off");
}

struct SettingsCase {
  const char* name;
  std::string_view text;
  KeyChord keys;
  std::uint32_t settle_ms;
  // The 1-based numbers of the lines read_settings must report, in the order it reports them.
  std::vector<int> problem_lines;
};
void PrintTo(const SettingsCase& c, std::ostream* out) { *out << c.name; }

class ReadSettings : public testing::TestWithParam<SettingsCase> {};

// Each reported problem must carry its line and a non-empty reason.
TEST_P(ReadSettings, TakesTheLinesItCanAndNamesTheOthers) {
  const SettingsCase& c = GetParam();
  const reloader::SettingsRead read = reloader::read_settings(c.text);
  EXPECT_EQ(read.settings.reload_keys, c.keys);
  EXPECT_EQ(read.settings.settle_ms, c.settle_ms);
  ASSERT_EQ(read.problem_count, c.problem_lines.size());
  std::size_t i = 0;
  for (const int line : c.problem_lines) {
    EXPECT_EQ(read.problems[i].line, line);
    EXPECT_NE(std::string_view(read.problems[i].why), "");
    ++i;
  }
}

// What a file without a usable ReloadKeys line expects.
const KeyChord kDefault = reloader::default_chord();

// Defaults are Ctrl+Alt+R and 250 ms; SettleTime takes 20 to 10000, so 19 and 10001 are refused. A
// byte-order mark, CRLF endings, tabs, and ';' or '#' comment lines are taken, and a refused line
// leaves the default.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadSettings,
    testing::Values(
        SettingsCase{"empty", "", kDefault, 250, {}},
        SettingsCase{
            "both", "ReloadKeys = Shift+F5\nSettleTime = 400\n", chord({kShift, 0x74}), 400, {}},
        SettingsCase{"as_notepad_saves_it",
                     "\xEF\xBB\xBF; comment\r\n# another\r\n\r\n  reloadkeys=ctrl+home \r\n"
                     "SETTLETIME\t=\t20\r\n",
                     chord({kCtrl, 0x24}),
                     20,
                     {}},
        SettingsCase{"off", "ReloadKeys = off", KeyChord{}, 250, {}},
        SettingsCase{
            "the_last_line_counts", "SettleTime = 300\nSettleTime = 10000\n", kDefault, 10000, {}},
        SettingsCase{"settle_below_its_least", "SettleTime = 19\n", kDefault, 250, {1}},
        SettingsCase{"settle_above_its_most", "\nSettleTime = 10001\n", kDefault, 250, {2}},
        SettingsCase{
            "settle_not_a_number", "SettleTime = 0.5\nSettleTime = \n", kDefault, 250, {1, 2}},
        SettingsCase{"settle_too_long", "SettleTime = 99999999999\n", kDefault, 250, {1}},
        SettingsCase{"keys_only_modifiers", "ReloadKeys = Ctrl+Alt\n", kDefault, 250, {1}},
        SettingsCase{
            "unknown_and_shapeless", "Frobnicate = 1\njust words\n", kDefault, 250, {1, 2}}));

TEST(ReadSettings, CountsProblemsPastThoseItKeeps) {
  const reloader::SettingsRead read =
      reloader::read_settings("a\nb\nc\nd\ne\nf\ng\nh\ni\nReloadKeys = F5\nj\n");
  EXPECT_EQ(read.problem_count, 10u);
  EXPECT_EQ(read.problems.front().line, 1);
  EXPECT_EQ(read.problems.back().line, 8);
  EXPECT_EQ(read.settings.reload_keys, chord({0x74})) << "a line after them still counts";
}

}  // namespace
