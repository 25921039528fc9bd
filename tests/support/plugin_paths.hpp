// Where the built plug-ins are: next to the test executables.
#pragma once

#include <string>
#include <string_view>

namespace testkit {

// The folder of this test executable, ending in a backslash.
std::string binary_dir();
// binary_dir() followed by the file name.
std::string beside_tests(const std::string& file);
// UTF-8 text as UTF-16, the form in which Windows names files.
std::wstring utf16(std::string_view utf8);
// UTF-16 text as UTF-8, the form in which tests compare and print text.
std::string utf8(std::wstring_view utf16);

}  // namespace testkit
