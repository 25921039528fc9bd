#include "tests/support/reload_folder.hpp"

#include <fstream>
#include <iterator>

#include "tests/support/plugin_paths.hpp"

namespace testkit {
namespace {

bool holds_all(const std::string& line, std::initializer_list<std::string_view> parts) {
  for (const std::string_view part : parts) {
    if (line.find(part) == std::string::npos) return false;
  }
  return true;
}

}  // namespace

std::uint64_t now_microseconds() {
  LARGE_INTEGER counter, frequency;
  QueryPerformanceCounter(&counter);
  QueryPerformanceFrequency(&frequency);
  // Splits the counter into whole ticks of the frequency and a remainder before scaling, so
  // counter × 1,000,000 is never formed whole. Example: counter 25 at frequency 10 gives 2 ×
  // 1,000,000 + 5 × 1,000,000 / 10 = 2,500,000.
  return static_cast<std::uint64_t>(counter.QuadPart) /
             static_cast<std::uint64_t>(frequency.QuadPart) * 1'000'000 +
         static_cast<std::uint64_t>(counter.QuadPart) %
             static_cast<std::uint64_t>(frequency.QuadPart) * 1'000'000 /
             static_cast<std::uint64_t>(frequency.QuadPart);
}

ReloadFolder::ReloadFolder(std::wstring_view name, std::string_view settings) : folder_(name) {
  folder_.copy_built("reloader.dll", L"reloader.dll");
  folder_.make_folder(L"reload");
  // An empty settings string leaves no reloader.ini at all, so the reloader runs on its defaults.
  if (!settings.empty()) folder_.write(L"reloader.ini", settings);
}

HMODULE ReloadFolder::load_reloader() const { return load_library(folder_ / L"reloader.dll"); }

std::string built_bytes(const std::string& built) {
  std::ifstream in(beside_tests(built), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint64_t ReloadFolder::write_build(const std::string& built, const std::wstring& name) const {
  write_file(reload() / name, built_bytes(built));
  // write_file's stream is a temporary that closes within its statement, so this time is taken
  // after the file has been closed.
  return now_microseconds();
}

std::vector<std::string> ReloadFolder::log_lines() const {
  // Read as a player opens it, while the reloader keeps it open.
  std::ifstream in(folder_ / L"reloader.log", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t end = bytes.find("\r\n", at);
    // A tail without CR LF is left out until a later read finds it finished.
    if (end == std::string::npos) break;  // a line being written
    const std::string line = bytes.substr(at, end - at);
    // The text begins after the first double space; a line that has none is kept whole.
    const std::size_t text = line.find("  ");
    lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
    at = end + 2;
  }
  return lines;
}

int ReloadFolder::count_lines(std::initializer_list<std::string_view> parts) const {
  int count = 0;
  for (const std::string& line : log_lines()) count += holds_all(line, parts) ? 1 : 0;
  return count;
}

bool ReloadFolder::wait_for_lines(std::initializer_list<std::string_view> parts, int count,
                                  double seconds) const {
  // The deadline is fixed once, and the log is polled every 5 ms until enough lines match.
  const std::uint64_t until = now_microseconds() + static_cast<std::uint64_t>(seconds * 1e6);
  while (count_lines(parts) < count) {
    if (now_microseconds() > until) return false;
    Sleep(5);
  }
  return true;
}

std::vector<std::wstring> ReloadFolder::copies_now() const {
  std::vector<std::wstring> names;
  std::error_code error;
  // The error_code overload means a missing .loaded folder yields an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(copies(), error)) {
    if (entry.path().extension() == L".dll") names.push_back(entry.path().filename().wstring());
  }
  return names;
}

}  // namespace testkit
