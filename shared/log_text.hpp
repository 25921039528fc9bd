// A line of the plug-in's log, built up as UTF-8 in a fixed buffer and cut
// short at its end (never in the middle of a character). No printf: the
// formatting code it brings would be most of a small plug-in's kit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace hostkit {

class LogText {
 public:
  LogText(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
  LogText(const LogText&) = delete;
  LogText& operator=(const LogText&) = delete;

  // UTF-8 (or ASCII) text as it stands.
  LogText& text(std::string_view utf8);
  // UTF-16 text, as Windows names files; a lone surrogate becomes U+FFFD.
  LogText& wide(const wchar_t* utf16);
  // Text in the process's ANSI code page, as OutputDebugStringA takes it.
  LogText& ansi(const char* text);
  LogText& decimal(std::uint64_t value);
  // Upper-case hex, at least `digits` digits.
  LogText& hex(std::uint32_t value, int digits);
  // A span of FILETIME units (100 ns) as h:mm:ss.mmm.
  LogText& elapsed(std::uint64_t span);
  // A FILETIME (100 ns since 1601, UTC) as YYYY-MM-DD hh:mm:ss.
  LogText& date_time(std::uint64_t time);

  // Makes the text from `from` on one line: its line breaks at the end go,
  // those inside become spaces.
  void one_line(std::size_t from);

  std::string_view view() const { return {buffer_, length_}; }

 private:
  void code_point(std::uint32_t value);
  void digits(std::uint64_t value, int count);

  char* buffer_;
  std::size_t size_;
  std::size_t length_ = 0;
};

// A LogText with a buffer of its own, which always keeps room for a line
// end.
template <std::size_t size>
class LogLine : public LogText {
 public:
  LogLine() : LogText(storage_, size - 2) {}

  // The text so far with a line end (CR LF, as Notepad wants it) after it.
  std::string_view ended() {
    const std::size_t length = view().size();
    storage_[length] = '\r';
    storage_[length + 1] = '\n';
    return {storage_, length + 2};
  }
  // The text so far, terminated (for a note).
  const char* c_str() {
    storage_[view().size()] = '\0';
    return storage_;
  }

 private:
  char storage_[size] = {};
};

}  // namespace hostkit
