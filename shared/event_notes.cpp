/*
 * Builds one log line naming the running build and every call site the event lists with its build,
 * then hands the line to the plug-in's log.
 */
#include "shared/event_notes.hpp"

#include "injector/note.hpp"
#include "shared/log_text.hpp"

namespace hostkit {

void note_event_not_on_build(const std::intptr_t* refs, std::size_t count, std::int32_t version) {
  LogLine<256> line;
  line.text("hostkit: an event is not hooked: game build ")
      .decimal(static_cast<std::uint32_t>(version))
      .text(" is none of those it has a call site for (");
  for (std::size_t entry = 0; entry < count; ++entry) {
    // Entries are five integers apart and only the first two, site and build, are printed; entry
    // 1, say, starts at refs[5].
    const std::intptr_t* fields = refs + 5 * entry;
    line.text(entry == 0 ? "0x" : ", 0x")
        .hex(static_cast<std::uint32_t>(fields[0]), 1)
        .text(" on ")
        .decimal(static_cast<std::uint32_t>(fields[1]));
  }
  line.text(")\n");
  injector::note_for_log(line.c_str());
}

}  // namespace hostkit
