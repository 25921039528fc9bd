#include "aimcam/startup.hpp"

#include "aimcam/aim_redirect.hpp"
#include "aimcam/aim_settings.hpp"
#include "aimcam/frame_controls.hpp"
#include "injector/note.hpp"
#include "injector/os.hpp"
#include "shared/game_version.hpp"
#include "shared/host_events.hpp"
#include "shared/host_interface.hpp"
#include "shared/log_text.hpp"
#include "shared/plugin_folder.hpp"
#include "shared/single_copy.hpp"
#include "shared/wide_text.hpp"

namespace aimcam {
namespace {

// For the plug-in's log: what aimcam took over at start-up, what it read,
// and what a site the kit left alone (the kit's own line says why) costs
// the player.
void note_what_bound(bool settings_read, bool frame_tick_bound) {
  hostkit::LogLine<160> aim;
  aim.text("aimcam: aim call site 0x")
      .hex(host::kAimCallSite, 1)
      .text(" taken over: the camera aims from the spots of aimingSets.dat\n");
  injector::note_for_log(aim.c_str());

  // Wide: the path is the folder as Windows names it.
  hostkit::WideText<hostkit::kFolderBufferSize + 96> settings;
  settings << (settings_read ? "aimcam: settings read from " : "aimcam: no settings read from ")
           << aim_settings_path()
           << (settings_read && live_reload != 0 ? ", read again in every frame (LiveReload)\n"
                                                 : "\n");
  injector::note_for_log(settings.c_str());

  injector::note_for_log(frame_tick_bound
                             ? "aimcam: X and Z (and LiveReload) are seen in every frame\n"
                             : "aimcam: the frame tick is not hooked: X and Z do nothing, and "
                               "LiveReload never reads the file again\n");
}

}  // namespace

bool start_aimcam() {
  // A second copy installed beside the first binds nothing, says nothing to
  // the player (the first copy does all the telling) and reads no settings.
  if (!hostkit::claim_single_copy(L"aimcam")) return false;
  // Every address aimcam patches belongs to these two builds; on any other
  // build they may hold other code or data, and writing there would crash
  // the game at some later moment with nothing to point at aimcam.
  if (!hostkit::supported_version(hostkit::GameVersion())) {
    injector::note_for_log(
        "aimcam: not a game build aimcam knows: it stays off, changes nothing in the game "
        "and shows its warning box\n");
    injector::os::api().message_box(nullptr, kUnsupportedBuildText, kUnsupportedBuildCaption,
                                    injector::os::kMessageBoxOk |
                                        injector::os::kMessageBoxIconWarning);
    return false;
  }
  install_aim_redirect();
  const bool settings_read = load_aim_settings();
  auto& frame_tick = plugin::frameTickHook();
  frame_tick.add_post_handler(on_frame_tick);
  note_what_bound(settings_read, frame_tick.bound());
  return true;
}

}  // namespace aimcam
