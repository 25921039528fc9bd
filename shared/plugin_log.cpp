#include "shared/plugin_log.hpp"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string_view>

#include "injector/note.hpp"
#include "injector/os.hpp"
#include "injector/process_block.hpp"
#include "injector/unload.hpp"
#include "shared/block_entry.hpp"
#include "shared/log_file.hpp"
#include "shared/log_first_lines.hpp"
#include "shared/log_text.hpp"
#include "shared/module_folder.hpp"
#include "shared/wide_text.hpp"

namespace hostkit {
namespace {

// What the kit's copies of one plug-in share of the session's log: kept, as
// bytes, in the text of the process block's entry "log:<name>". Read and
// written under the process lock only.
struct LogSession {
  std::uint32_t magic;        // kSessionMagic
  std::uint32_t file;         // the open log (a handle); 0: this session has none
  std::uint64_t started;      // when the game's process was made (FILETIME)
  std::uint32_t size;         // bytes in the log
  std::uint32_t stopped;      // 1 once the log has reached its size limit
  std::uint32_t last_line;    // the last note's hash; 0: none that may come again
  std::uint32_t repeats;      // how often it came again right after, not written yet
  std::uint64_t last_repeat;  // when it last came again
};
static_assert(sizeof(LogSession) <= sizeof(BlockEntry::text));
constexpr std::uint32_t kSessionMagic = 0x314C4B48;  // "HKL1"

// A line of the log at its longest: a note's two folder paths and its text
// fit, written in any script.
constexpr std::size_t kLineSize = 4096;
// Kept free at the end of the log for its last line.
constexpr std::uint32_t kLastLineRoom = 200;

// This copy's way to its session: the record in the process block, or,
// where there is no block or no room in it, a record of this copy's own
// (whose log it then closes at its unload).
BlockEntry* session_entry = nullptr;
LogSession own_session = {};

LogSession load_session() {
  if (session_entry == nullptr) return own_session;
  LogSession session;
  std::memcpy(&session, session_entry->text, sizeof session);
  return session;
}

void store_session(const LogSession& session) {
  if (session_entry == nullptr) {
    own_session = session;
  } else {
    std::memcpy(session_entry->text, &session, sizeof session);
  }
}

void* file_of(const LogSession& session) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(session.file));
}

// "h:mm:ss.mmm  ", the time since the game started.
LogText& stamp(LogText& line, const LogSession& session, std::uint64_t time) {
  return line.elapsed(time > session.started ? time - session.started : 0).text("  ");
}

void write(LogSession& session, std::string_view bytes) {
  // A write that fails (a full disk) is not counted; nothing else comes of it.
  if (injector::os::api().write_file(file_of(session), bytes.data(),
                                     static_cast<std::uint32_t>(bytes.size()))) {
    session.size += static_cast<std::uint32_t>(bytes.size());
  }
}

// Appends whole lines, unless the log is at its limit: then its last line.
void append(LogSession& session, std::string_view lines) {
  if (session.stopped != 0) return;
  if (session.size + lines.size() + kLastLineRoom > kLogSizeLimit) {
    LogLine<kLastLineRoom> last;
    stamp(last, session, injector::os::api().system_time())
        .text("the log stops here, at its size limit of ")
        .decimal(kLogSizeLimit / 1024)
        .text(" KiB: the rest of this session's notes go to a debugger only");
    write(session, last.ended());
    session.stopped = 1;
    return;
  }
  write(session, lines);
}

// A note that came again right after itself, how often, said once another
// line comes.
void write_repeats(LogSession& session) {
  if (session.repeats == 0) return;
  LogLine<kLastLineRoom> line;
  stamp(line, session, session.last_repeat)
      .text("(the note above came ")
      .decimal(session.repeats)
      .text(session.repeats == 1 ? " time more" : " times more")
      .text(", the last at this time)");
  session.repeats = 0;
  append(session, line.ended());
}

std::uint32_t hash_of(std::string_view text) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash | 1u;  // never 0, which stands for no line
}

// Whether a line may be counted instead of written when it comes again
// right after itself: a note may, the log's own lines (a copy's unload) may
// not, since they tell copies apart by where they stand.
enum class Repeats { counted, written };

// Puts a note's text into a line, from what `text` points to.
using Fill = void (*)(LogText& line, const void* text);

// Writes a note as one line: `fill` puts its text in. Its line end goes,
// and so does any other line break in it, so that it stays one line.
void write_note(Fill fill, const void* text, Repeats repeats = Repeats::counted) {
  const injector::process_lock hold;
  LogSession session = load_session();
  if (session.file == 0 || session.stopped != 0) return;
  const std::uint64_t now = injector::os::api().system_time();
  LogLine<kLineSize> line;
  stamp(line, session, now);
  const std::size_t body_at = line.view().size();
  fill(line, text);
  line.one_line(body_at);
  const std::uint32_t hash = repeats == Repeats::counted ? hash_of(line.view().substr(body_at)) : 0;
  if (hash != 0 && hash == session.last_line) {
    ++session.repeats;
    session.last_repeat = now;
    store_session(session);
    return;
  }
  write_repeats(session);
  append(session, line.ended());
  session.last_line = hash;
  store_session(session);
}

void narrow_note(const char* text) {
  write_note([](LogText& line, const void* ansi) { line.ansi(static_cast<const char*>(ansi)); },
             text);
}

void wide_note(const wchar_t* text) {
  write_note([](LogText& line, const void* wide) { line.wide(static_cast<const wchar_t*>(wide)); },
             text);
}

// This session's log, made now: its first line names the session.
LogSession start_session(const char* name, const wchar_t* folder) {
  const injector::os::Api& os = injector::os::api();
  // Times count from the game's start; where that cannot be told, from the
  // log's.
  const std::uint64_t created = os.process_created();
  LogSession session{kSessionMagic, 0, created != 0 ? created : os.system_time(), 0, 0, 0, 0, 0};
  void* file = make_session_log(name, folder);
  if (file == nullptr) return session;
  session.file = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(file));
  LogLine<kLastLineRoom> first;
  first
      .text("\xEF\xBB\xBF")  // UTF-8's byte order mark: Notepad then reads it as UTF-8
      .text(name)
      .text(" log of the game session started ")
      .date_time(session.started)
      .text(" UTC, process ")
      .decimal(os.process_id());
  append(session, first.ended());
  return session;
}

// Finds the session's log in the process block, or starts it there; where
// there is no block or no room in it, this copy's own. Under the process
// lock, so that two copies never start two.
void join_session(const char* name, const wchar_t* folder) {
  const injector::process_lock hold;
  injector::ProcessBlock* block = injector::process_block();
  WideText<std::size(BlockEntry{}.key)> key;
  key << L"log:" << name;
  if (block != nullptr) {
    if (BlockEntry* found = find_entry(*block, key.c_str())) {
      LogSession session;
      std::memcpy(&session, found->text, sizeof session);
      if (session.magic == kSessionMagic) {
        session_entry = found;
        return;
      }
    }
  }
  const LogSession session = start_session(name, folder);
  BlockEntry* free = block != nullptr ? find_entry(*block, L"") : nullptr;
  if (free != nullptr) {
    copy_text(free->key, key.c_str());
    session_entry = free;
  }
  store_session(session);
}

// The first lines of this copy's load, in one write.
void write_first_lines(const char* name, const char* version, const wchar_t* module_path) {
  const injector::process_lock hold;
  LogSession session = load_session();
  if (session.file == 0 || session.stopped != 0) return;
  write_repeats(session);
  LogLine<32> time;
  stamp(time, session, injector::os::api().system_time());
  LogLine<kLineSize> lines;
  first_lines(lines, time.view(), name, version, module_path);
  append(session, lines.ended());
  session.last_line = 0;
  store_session(session);
}

const char* log_name = "";

}  // namespace

PluginLog::PluginLog(const char* name, const char* version) {
  log_name = name;
  wchar_t folder[kModulePathBufferSize] = {};
  wchar_t module_path[kModulePathBufferSize] = {};
  void* const module = this_module();
  const auto size = static_cast<std::uint32_t>(std::size(folder));
  const bool located = module != nullptr && module_folder_wide(module, folder, size) != 0;
  // Whole, since the folder was.
  if (located) injector::os::api().module_file_name_wide(module, module_path, size);
  join_session(name, located ? folder : nullptr);
  write_first_lines(name, version, located ? module_path : nullptr);
  injector::set_note_sink({narrow_note, wide_note});
}

PluginLog::~PluginLog() {
  const bool exits = injector::os::api().process_exiting();
  // A module that stays loaded while the game runs is not unloading: its
  // code may still run, and its notes still go to the log.
  const bool stays = injector::module_stays();
  if (stays && !exits) return;
  write_note([](LogText& line,
                const void* why) { line.text(log_name).text(static_cast<const char*>(why)); },
             exits ? " unloads: the game exits" : " unloads while the game runs", Repeats::written);
  if (stays) return;
  injector::set_note_sink({nullptr, nullptr});
  if (session_entry == nullptr && own_session.file != 0) {
    injector::os::api().close_file(file_of(own_session));
    own_session.file = 0;
  }
}

}  // namespace hostkit
