// The example settings file, line by line, as the README shows it: every
// line holds what its place in the file asks for, so a test that replaces
// one line sees what that line alone changes. Portable: no Windows header.
#pragma once

#include <string>
#include <vector>

namespace testkit {

// The 31 lines, without their line ends.
inline std::vector<std::string> example_settings_lines() {
  std::vector<std::string> lines = {"LiveReload 0",
                                    "HostValues",
                                    "ValueAt8CC4B4 1.5",
                                    "ValueAt8CC4B8 2.5",
                                    "CodeConstant 3.5",
                                    "ValueAt8CC4B0 4.5",
                                    "ValueAt8CC4AC 5.5",
                                    "ValueAt8CC4A8 6.5",
                                    "ValueAt8CC4A0 7.5",
                                    "AimTable",
                                    "Row0 0 1 2 3 4 5 6",
                                    "Row1 7 8 9 10 11 12 13",
                                    "Row2 14 15 16 17 18 19 20",
                                    "Row3 21 22 23 24 25 26 27",
                                    "WeaponOffsets",
                                    "Slot0 0 0 0"};
  for (int slot = 1; slot <= 15; ++slot)
    lines.push_back("Slot" + std::to_string(slot) + " 0.5 1 2");
  return lines;
}

}  // namespace testkit
