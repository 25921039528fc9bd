/*
 * Formats text and numbers as UTF-8 into LogText's fixed buffer. Every writer ends in text(),
 * which copies whole characters only and, at the first one that does not fit, lowers size_ to
 * length_ so that every later append adds nothing. wide() and ansi() reach text() one code point
 * at a time through code_point(), and the number writers build their characters on the stack
 * through digits(). date_time turns a FILETIME into a civil date through civil_from_days.
 */
#include "shared/log_text.hpp"

#include "injector/os.hpp"

namespace hostkit {
namespace {

constexpr std::uint64_t kUnitsPerSecond = 10'000'000;  // FILETIME counts 100 ns
constexpr std::uint64_t kSecondsPerDay = 86'400;
// From 1601-01-01, where FILETIME starts, to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134'774;

// The civil date of a day counted from 1970-01-01 (H. Hinnant's algorithm).
struct Date {
  std::int64_t year;
  unsigned month;
  unsigned day;
};
Date civil_from_days(std::int64_t days) {
  // Counts from 0000-03-01 instead of 1970-01-01, so a leap day falls at the end of its year.
  // Traced for day 0: era 4, day_of_era 135080, year_of_era 369, day_of_year 306, shifted_month
  // 10, giving 1970-01-01.
  days += 719'468;
  // Floor division, so negative days still land in the 400-year era before them.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146'097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months count from March as 0; 153 days cover five months of 31, 30, 31, 30 and 31 days.
  const unsigned shifted_month = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  // Shifted months 10 and 11 are January and February, which belong to the next calendar year;
  // that is why the year gains 1 when month <= 2.
  const unsigned month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  return {static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

LogText& LogText::text(std::string_view utf8) {
  std::size_t at = 0;
  while (at < utf8.size()) {
    // A character goes in whole or not at all; once one does not fit,
    // nothing after it goes in either, so the text is always a beginning.
    const auto lead = static_cast<unsigned char>(utf8[at]);
    // The sequence length comes from the lead byte alone; a stray continuation byte (0x80 to 0xBF)
    // counts as 1.
    const std::size_t count = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut short by the end of the input is dropped, not copied partly.
    if (at + count > utf8.size()) break;
    if (length_ + count > size_) {
      // Shrinking size_ to what is already written makes every later call stop at once, so nothing
      // shorter slips in after the cut.
      size_ = length_;
      break;
    }
    for (std::size_t k = 0; k < count; ++k) buffer_[length_++] = utf8[at++];
  }
  return *this;
}

// Trailing CR and LF are removed first and inner ones are replaced after, so a note ending in
// "\r\n" leaves no space behind.
void LogText::one_line(std::size_t from) {
  const auto is_break = [](char c) { return c == '\n' || c == '\r'; };
  while (length_ > from && is_break(buffer_[length_ - 1])) --length_;
  for (std::size_t at = from; at < length_; ++at) {
    if (is_break(buffer_[at])) buffer_[at] = ' ';
  }
}

void LogText::code_point(std::uint32_t value) {
  char bytes[4];
  std::size_t count = 0;
  // For example, U+00E9 becomes the two bytes C3 A9: 0xC0 | 3 and 0x80 | 0x29.
  if (value < 0x80) {
    bytes[count++] = static_cast<char>(value);
  } else if (value < 0x800) {
    bytes[count++] = static_cast<char>(0xC0 | value >> 6);
    bytes[count++] = static_cast<char>(0x80 | (value & 0x3F));
  } else if (value < 0x10000) {
    bytes[count++] = static_cast<char>(0xE0 | value >> 12);
    bytes[count++] = static_cast<char>(0x80 | (value >> 6 & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | (value & 0x3F));
  } else {
    bytes[count++] = static_cast<char>(0xF0 | value >> 18);
    bytes[count++] = static_cast<char>(0x80 | (value >> 12 & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | (value >> 6 & 0x3F));
    bytes[count++] = static_cast<char>(0x80 | (value & 0x3F));
  }
  text(std::string_view(bytes, count));
}

LogText& LogText::wide(const wchar_t* utf16) {
  constexpr std::uint32_t kReplacement = 0xFFFD;
  for (const wchar_t* at = utf16; *at != L'\0'; ++at) {
    const auto unit = static_cast<std::uint32_t>(static_cast<std::uint16_t>(*at));
    // A high surrogate followed by a low one forms one code point; D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = 0x1F600. If the high surrogate is the last unit, at[1] is the terminator,
    // which fails the check and gives U+FFFD.
    if (unit >= 0xD800 && unit < 0xDC00) {
      const auto low = static_cast<std::uint32_t>(static_cast<std::uint16_t>(at[1]));
      if (low >= 0xDC00 && low < 0xE000) {
        code_point(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++at;
      } else {
        code_point(kReplacement);
      }
    } else if (unit >= 0xDC00 && unit < 0xE000) {
      code_point(kReplacement);
    } else {
      code_point(unit);
    }
  }
  return *this;
}

LogText& LogText::ansi(const char* text_in_code_page) {
  bool ascii = true;
  for (const char* at = text_in_code_page; *at != '\0'; ++at) {
    if (static_cast<unsigned char>(*at) >= 0x80) ascii = false;
  }
  if (ascii) return text(text_in_code_page);
  // Every ANSI code page writes ASCII as ASCII; anything else goes through
  // the code page to UTF-16, then to UTF-8.
  wchar_t converted[1024];
  // Text that cannot be converted is replaced by a fixed phrase, not left out.
  if (injector::os::api().ansi_to_wide(text_in_code_page, converted, 1024) == 0) {
    return text("(text the ANSI code page cannot convert)");
  }
  return wide(converted);
}

// Writes at least `count` digits, padded on the left with zeros, and never more than 20, the
// longest a 64-bit value needs: 7 with count 3 gives "007".
void LogText::digits(std::uint64_t value, int count) {
  char reversed[20];
  int used = 0;
  do {
    reversed[used++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && used < 20);
  while (used < count && used < 20) reversed[used++] = '0';
  char ordered[20];
  for (int i = 0; i < used; ++i) ordered[i] = reversed[used - 1 - i];
  text(std::string_view(ordered, static_cast<std::size_t>(used)));
}

LogText& LogText::decimal(std::uint64_t value) {
  digits(value, 1);
  return *this;
}

// The count starts at the digits requested and grows while higher nibbles remain: 0x1234 with 2
// gives "1234", and 0x5 with 8 gives "00000005".
LogText& LogText::hex(std::uint32_t value, int digits_wanted) {
  char out[8];
  int count = digits_wanted;
  while (count < 8 && (value >> (4 * count)) != 0) ++count;
  for (int i = 0; i < count; ++i) {
    out[i] = "0123456789ABCDEF"[(value >> (4 * (count - 1 - i))) & 0xF];
  }
  return text(std::string_view(out, static_cast<std::size_t>(count)));
}

LogText& LogText::elapsed(std::uint64_t span) {
  // Dividing by 10,000 turns 100 ns units into milliseconds. Hours do not wrap at 24:
  // 36,610,000,000 units give "1:01:01.000".
  const std::uint64_t milliseconds = span / (kUnitsPerSecond / 1000);
  const std::uint64_t seconds = milliseconds / 1000;
  digits(seconds / 3600, 1);
  text(":");
  digits(seconds / 60 % 60, 2);
  text(":");
  digits(seconds % 60, 2);
  text(".");
  digits(milliseconds % 1000, 3);
  return *this;
}

LogText& LogText::date_time(std::uint64_t time) {
  const std::uint64_t seconds = time / kUnitsPerSecond;
  // Whole days since 1601 minus the 134,774 days before 1970 give the day count that
  // civil_from_days expects.
  const auto days = static_cast<std::int64_t>(seconds / kSecondsPerDay) - kDaysFrom1601To1970;
  const std::uint64_t of_day = seconds % kSecondsPerDay;
  const Date date = civil_from_days(days);
  digits(static_cast<std::uint64_t>(date.year), 4);
  text("-");
  digits(date.month, 2);
  text("-");
  digits(date.day, 2);
  text(" ");
  digits(of_day / 3600, 2);
  text(":");
  digits(of_day / 60 % 60, 2);
  text(":");
  digits(of_day % 60, 2);
  return *this;
}

}  // namespace hostkit
