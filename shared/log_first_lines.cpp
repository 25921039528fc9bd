/*
 * Builds the opening lines of one load's part of the log into a LogText. first_lines writes the
 * plug-in, the kit and the module path, then reads the executable's path from the system and adds
 * the build code, the entry-point record and the mapping base through the helpers below. Each
 * helper writes a phrase in place of a value it cannot get, so the lines are always whole text.
 * The second line is left without a line end; the caller's ended() adds it.
 */
#include "shared/log_first_lines.hpp"

#include <cstdint>
#include <iterator>

#include "injector/os.hpp"
#include "shared/game_version.hpp"
#include "shared/host_interface.hpp"
#include "shared/host_module.hpp"
#include "shared/kit_context.hpp"
#include "shared/module_folder.hpp"
#include "shared/pe_image.hpp"

namespace hostkit {
namespace {

// The build by its code: what the plug-ins gate on.
void game_build(LogText& out) {
  const std::int32_t version = GameVersion();
  // An unknown code gets a phrase and no number, since the number would match nothing.
  if (version == kVersionUnknown) {
    out.text("a build the kit does not know (its code matches none)");
    return;
  }
  out.text("build ").decimal(static_cast<std::uint32_t>(version));
  // A code that supported_version rejects is still printed, followed by the two builds the call
  // sites are bound on.
  if (!supported_version(version)) {
    out.text(" (the kit binds its call sites on ")
        .decimal(kVersion1001)
        .text(" and ")
        .decimal(kVersion1002)
        .text(" only)");
  }
}

// The build by the executable's entry point, as the kit's table has it.
void entry_point_record(LogText& out) {
  const auto entry_point = entry_point_offset(host_module_base());
  if (!entry_point) {
    out.text("no entry point to be read");
    return;
  }
  // As an address for the image base 0x400000, as the kit's table has it.
  out.text("entry point 0x")
      .hex(*entry_point + static_cast<std::uint32_t>(host::kImageBase), 8)
      .text(" (");
  const HostVersionInfo& record = kit_context().version;
  // A record equal to a value-initialised one is taken as no entry in the kit's table.
  if (record == HostVersionInfo{}) {
    out.text("not in the kit's table)");
    return;
  }
  // The game and region letters are joined with a terminator so text() receives one short C
  // string.
  const char letters[] = {record.game, record.region, '\0'};
  out.text(letters).text(" ").decimal(record.major).text(".").decimal(record.minor);
  // Revision, patch mark and alternate build are each written only when non-zero, so a plain
  // record reads like "XY 1.2".
  if (record.revision != 0) out.text(".").decimal(record.revision);
  if (record.patch_mark != 0) out.text(" ").text(std::string_view(&record.patch_mark, 1));
  if (record.alt_build != 0) out.text(" alternate");
  out.text(")");
}

// A null or empty path writes a fixed phrase instead, so the line never has a gap where the path
// goes.
void path_or_why(LogText& out, const wchar_t* path) {
  if (path == nullptr || path[0] == L'\0') {
    out.text("(a path Windows cannot tell whole)");
  } else {
    out.wide(path);
  }
}

}  // namespace

void first_lines(LogText& out, std::string_view stamp, const char* name, const char* version,
                 const wchar_t* module_path) {
  out.text(stamp)
      .text(name)
      .text(" ")
      .text(version)
      .text(" (\"")
      .text(kit_context().plugin_name)
      .text("\"), hostkit ")
      .text(kit_version)
      .text(": loaded from ");
  path_or_why(out, module_path);
  out.text("\r\n");

  wchar_t game_path[kModulePathBufferSize] = {};
  const std::uint32_t length = injector::os::api().module_file_name_wide(
      nullptr, game_path, static_cast<std::uint32_t>(std::size(game_path)));
  out.text(stamp).text("game: ");
  // A length that reaches the buffer's size may be cut short, so it is treated like no path at
  // all.
  path_or_why(out, length > 0 && length < std::size(game_path) ? game_path : nullptr);
  out.text(", ");
  game_build(out);
  out.text(", ");
  entry_point_record(out);
  out.text(", mapped at 0x").hex(static_cast<std::uint32_t>(host_module_base()), 8);
}

}  // namespace hostkit
