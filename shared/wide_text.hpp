// Wide text built up in a fixed buffer, cut short at its end (no wide
// printf: the formatting code it brings would be most of a plug-in's kit).
// Text goes in with <<, numbers with number().
#pragma once

#include <cstddef>

namespace hostkit {

template <std::size_t size>
class WideText {
 public:
  WideText& operator<<(const wchar_t* text) {
    while (*text != L'\0') put(*text++);
    return *this;
  }
  // ASCII text, widened.
  WideText& operator<<(const char* ascii) {
    while (*ascii != '\0') put(static_cast<wchar_t>(*ascii++));
    return *this;
  }
  // A number in decimal digits.
  WideText& number(unsigned long long value) {
    wchar_t digits[20];
    int count = 0;
    do {
      digits[count++] = static_cast<wchar_t>(L'0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (count > 0) put(digits[--count]);
    return *this;
  }
  // Whether everything put in fitted, with the terminator.
  bool fits() const { return fits_; }
  const wchar_t* c_str() const { return text_; }

 private:
  void put(wchar_t c) {
    if (length_ + 1 < size) {
      text_[length_++] = c;
      text_[length_] = L'\0';
    } else {
      fits_ = false;
    }
  }

  wchar_t text_[size] = {};
  std::size_t length_ = 0;
  bool fits_ = true;
};

}  // namespace hostkit
