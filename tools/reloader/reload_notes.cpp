#include "tools/reloader/reload_notes.hpp"

#include <cstring>
#include <cwchar>
#include <iterator>
#include <string_view>

#include "injector/note.hpp"
#include "injector/os.hpp"
#include "shared/plugin_log.hpp"
#include "tools/reloader/reload_paths.hpp"

namespace reloader {
namespace {

// How the kit says, in a plug-in's log, that it kept the plug-in loaded
// (injector/unload.cpp): "hostkit: <the DLL's path> stays loaded until the
// game exits: <why>".
constexpr std::string_view kKeptSaying = " stays loaded until the game exits: ";

// One log read whole: a log stops at the kit's size limit.
char log_bytes[hostkit::kLogSizeLimit + 1];

std::size_t read_whole(const wchar_t* path) {
  const injector::os::Api& os = injector::os::api();
  std::uint32_t error = 0;
  void* const file = os.open_file(path, false, &error);
  if (file == nullptr) return 0;
  std::size_t size = 0;
  std::uint32_t read = 0;
  while (size < sizeof log_bytes - 1 &&
         os.read_file(file, log_bytes + size,
                      static_cast<std::uint32_t>(sizeof log_bytes - 1 - size), &read) &&
         read != 0) {
    size += read;
  }
  os.close_file(file);
  log_bytes[size] = '\0';
  return size;
}

// The copy's name as the kit writes it in the log: the ANSI form of an
// ASCII name is the name itself; a name with other letters is not looked
// for.
bool ascii_name(const wchar_t* name, char (&out)[kNameSize]) {
  std::size_t at = 0;
  for (; name[at] != L'\0'; ++at) {
    if (name[at] > 0x7E || name[at] < 0x20 || at + 1 >= sizeof out) return false;
    out[at] = static_cast<char>(name[at]);
  }
  out[at] = '\0';
  return true;
}

struct KeptSearch {
  const wchar_t* folder;
  char name[kNameSize];
  char* reason;
  std::size_t reason_size;
  bool found = false;
};

// The last line of the log read that says the copy was kept: its reason.
void search_log(KeptSearch& search, std::string_view log) {
  for (std::size_t at = log.rfind(kKeptSaying); at != std::string_view::npos;
       at = at == 0 ? std::string_view::npos : log.rfind(kKeptSaying, at - 1)) {
    const std::size_t line_start = log.rfind('\n', at);
    const std::string_view before =
        log.substr(line_start == std::string_view::npos ? 0 : line_start + 1,
                   at - (line_start == std::string_view::npos ? 0 : line_start + 1));
    const std::string_view name = search.name;
    if (before.size() <= name.size() || before.substr(before.size() - name.size()) != name ||
        before[before.size() - name.size() - 1] != '\\') {
      continue;
    }
    const std::size_t from = at + kKeptSaying.size();
    const std::size_t end = log.find_first_of("\r\n", from);
    const std::string_view why = log.substr(from, end == std::string_view::npos ? end : end - from);
    const std::size_t count =
        why.size() < search.reason_size - 1 ? why.size() : search.reason_size - 1;
    std::memcpy(search.reason, why.data(), count);
    search.reason[count] = '\0';
    search.found = true;
    return;
  }
}

void look_in_log(void* context, const injector::os::FolderEntry& entry) {
  auto& search = *static_cast<KeptSearch*>(context);
  // (The last session's logs may name a copy of the same name.)
  if (search.found || entry.folder || std::wcsstr(entry.name, L".previous.") != nullptr) return;
  wchar_t path[kPathSize];
  if (!join(path, search.folder, entry.name)) return;
  search_log(search, {log_bytes, read_whole(path)});
}

}  // namespace

Note& Note::milliseconds(std::uint64_t microseconds) {
  if (microseconds < 1000) {
    text_ << "0.";
    text_.number(microseconds / 100);
  } else {
    text_.number((microseconds + 500) / 1000);
  }
  text_ << " ms";
  return *this;
}

Note& Note::windows_reason(std::uint32_t code, const wchar_t* file) {
  wchar_t said[512] = {};
  const std::uint32_t length =
      injector::os::api().error_text(code, said, static_cast<std::uint32_t>(std::size(said)));
  text_ << "Windows says: ";
  if (length != 0) {
    // The text may name the file as "%1", which is not filled in here.
    for (const wchar_t* at = said; *at != L'\0'; ++at) {
      if (at[0] == L'%' && at[1] == L'1') {
        text_ << file;
        ++at;
      } else {
        const wchar_t one[2] = {*at, L'\0'};
        text_ << one;
      }
    }
    text_ << " ";
  }
  text_ << "(error ";
  text_.number(code);
  text_ << ")";
  return *this;
}

void Note::leave() {
  text_ << "\n";
  injector::leave_note(text_.c_str());
}

bool kept_reason(const wchar_t* folder, const wchar_t* copy_name, char (&reason)[400]) {
  KeptSearch search{folder, {}, reason, sizeof reason};
  if (!ascii_name(copy_name, search.name)) return false;
  wchar_t pattern[kPathSize];
  if (!join(pattern, folder, L"*.log")) return false;
  injector::os::api().list_folder(pattern, look_in_log, &search);
  return search.found;
}

}  // namespace reloader
