// What the reloader tells: each note goes to a debugger and to its log,
// reloader.log beside reloader.dll, as one line starting "reloader: ". Built
// in a fixed buffer (no printf), with file names in UTF-16 as Windows gives
// them.
#pragma once

#include <cstdint>

#include "shared/wide_text.hpp"

namespace reloader {

class Note {
 public:
  Note() { text_ << L"reloader: "; }

  template <class T>
  Note& operator<<(const T& part) {
    text_ << part;
    return *this;
  }
  Note& number(std::uint64_t value) {
    text_.number(value);
    return *this;
  }
  // A time span given in microseconds, in milliseconds ("12 ms"; "0.4 ms"
  // under one).
  Note& milliseconds(std::uint64_t microseconds);
  // Windows' reason for the error `code` of something done to `file`: its
  // own text (with the file's name where the text names "%1") and the code,
  // "Windows says: Module not found. (error 126)".
  Note& windows_reason(std::uint32_t code, const wchar_t* file);

  // For a debugger and the log.
  void leave();

 private:
  hostkit::WideText<2048> text_;
};

// Why the kit kept the copy `copy_name` of a plug-in loaded at its unload,
// as the plug-in's log says it ("the code at 0x0053E981 that it changed now
// holds another mod's change, which calls into it"): looked for in the logs
// in `folder` (where a plug-in loaded from there keeps its log). False when
// no log there says so.
bool kept_reason(const wchar_t* folder, const wchar_t* copy_name, char (&reason)[400]);

}  // namespace reloader
