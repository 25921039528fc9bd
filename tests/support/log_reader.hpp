// Reading a plug-in's log as a player opens it: UTF-8 text, CR LF line ends,
// a first line that names the game session, then one line per note, each
// starting with the time since the game started ("h:mm:ss.mmm  text").
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

namespace testkit {

struct PluginLogFile {
  bool found = false;
  std::string session;             // the first line
  std::vector<std::string> times;  // each later line's time
  std::vector<std::string> lines;  // each later line's text, after its time
};

// Reads the log at `path`, failing the test where its form is not the log's.
inline PluginLogFile read_plugin_log(const std::filesystem::path& path) {
  PluginLogFile log;
  std::ifstream in(path, std::ios::binary);
  if (!in) return log;
  log.found = true;
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF") << "UTF-8's mark first, for Notepad";
  EXPECT_TRUE(bytes.size() >= 2 && bytes.substr(bytes.size() - 2) == "\r\n")
      << "the log ends with a whole line";
  const std::regex stamped(R"(([0-9]+:[0-5][0-9]:[0-5][0-9]\.[0-9]{3})  (.*))");
  std::size_t at = 3;
  bool first = true;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    const std::string line = bytes.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? bytes.size() : end + 2;
    EXPECT_EQ(line.find('\n'), std::string::npos) << "a bare line feed in: " << line;
    if (first) {
      log.session = line;
      first = false;
      continue;
    }
    std::smatch parts;
    if (!std::regex_match(line, parts, stamped)) {
      ADD_FAILURE() << "a line without its time: " << line;
      continue;
    }
    log.times.push_back(parts[1]);
    log.lines.push_back(parts[2]);
  }
  return log;
}

}  // namespace testkit
