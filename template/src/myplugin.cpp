// myplugin: a small plug-in for the game, built on hostkit, to copy and
// rename. Each part is a pattern a plug-in needs:
// - it binds once per process, and only on the game builds it knows;
// - a handler on the frame event counts the game's frames and every 100th
//   leaves a note for a debugger, which lands in the plug-in's log too;
// - a hook chain takes over the game's CALL at the frame tick site and
//   changes the value the game receives there: when the game's routine
//   returns null, the game gets the last value it returned that was not.
//   (It stands for your own change: what that value means is the game's
//   business.)
// - it says in a note what it bound, and what it left alone.
// Loading the DLL runs the start-up object at the end of this file;
// unloading it takes the hooks down.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "injector/hooking.hpp"
#include "injector/note.hpp"
#include "shared/game_version.hpp"
#include "shared/host_events.hpp"
#include "shared/host_interface.hpp"
#include "shared/kit_context.hpp"
#include "shared/single_copy.hpp"
#include "shared/site_addressing.hpp"

namespace myplugin {
namespace {

constexpr std::uint32_t kNoteEvery = 100;  // frames between two notes

std::uint32_t frames_seen = 0;
std::uintptr_t last_good_value = 0;

// Leaves "<plug-in name>: <text>", and the number if there is one, for a
// debugger (DebugView shows it) and as a line of the plug-in's log,
// myplugin.log beside the DLL; the player sees nothing. No printf: its
// formatting code would be most of a small plug-in.
void note(std::string_view text, std::optional<std::uint32_t> number = std::nullopt) {
  char line[160];
  char* at = line;
  char* const end = line + sizeof line - 2;  // room for the line feed and the terminator
  const auto append = [&](std::string_view part) {
    const std::size_t count = std::min(part.size(), static_cast<std::size_t>(end - at));
    std::memcpy(at, part.data(), count);
    at += count;
  };
  append(hostkit::kit_context().plugin_name);
  append(": ");
  append(text);
  if (number) {
    append(" ");
    if (const auto written = std::to_chars(at, end, *number); written.ec == std::errc{}) {
      at = written.ptr;
    }
  }
  *at++ = '\n';
  *at = '\0';
  injector::leave_note(line);
}

// Runs once per frame, before the game's own routine at the frame event's
// call site.
void on_frame() {
  ++frames_seen;
  if (frames_seen % kNoteEvery == 0) note("frames seen:", frames_seen);
}

// The game's CALL at the frame tick site, taken over by a hook chain. The
// site's address is one in the game's executable, written for its base
// 0x400000 (scoped_call): the kit finds it wherever the executable is
// mapped. The build gate below makes sure it holds that CALL.
using FrameTickHooker =
    injector::function_hooker<injector::scoped_call, host::kFrameTickSite, std::uintptr_t()>;

// Holds this plug-in's place in the site's chain for as long as the DLL is
// loaded; when the DLL unloads it goes, and the site gets its bytes back.
FrameTickHooker frame_tick;

// The chain's handler: next() runs the rest of the chain and, at its end,
// the game's routine; what the handler returns is what the game receives.
std::uintptr_t keep_last_good_value(const FrameTickHooker::next_type& next) {
  const std::uintptr_t value = next();
  if (value == 0) return last_good_value;
  last_good_value = value;
  return value;
}

class MyPlugin {
 public:
  MyPlugin() {
    // A second copy of the plug-in in the process binds nothing.
    if (!hostkit::claim_single_copy(L"myplugin")) return;
    // The addresses below belong to the game builds the kit supports; on any
    // other build they may hold other code.
    if (!hostkit::supported_version(hostkit::GameVersion())) {
      note("not a game build this plug-in knows; it stays off");
      return;
    }
    auto& frame = plugin::frameEvent();
    frame.add_handler(frame.pre_handlers, on_frame);
    frame_tick.attach(keep_last_good_value);

    // The kit leaves a call site alone when it holds no plain CALL (another
    // mod's patch): say what this plug-in got.
    note(frame.bound() ? "counting frames" : "frame event site left alone: no frame count");
    note(frame_tick.bound() ? "keeping the frame tick's last good value"
                            : "frame tick site left alone: its value goes to the game unchanged");
  }
};

// Constructed when the DLL loads, under the loader lock: the start-up.
MyPlugin plugin;

}  // namespace
}  // namespace myplugin
