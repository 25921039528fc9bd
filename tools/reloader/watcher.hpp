// The reloader's watcher: a thread of its own, never the game's, that looks
// at reload\ and at the reload keys twenty times a second, and takes each
// build written anew once it has settled (plugin_slot.hpp). Looking, not
// Windows' change notifications, which differ between Windows, Wine and
// network folders, and which the keys would not spare anyway.
//
// Its start and stop: started by the reloader's start-up, under the loader
// lock, it runs once that lock is let go. It stops when the reloader
// unloads: the unload's signal (injector/unload.hpp) wakes it, it leaves the
// reloader's code while the unload waits for threads inside, and it ends
// outside the image. It waits for nothing while the loader lock is held,
// and holds no state that the reloader's exit routines destroy.
#pragma once

#include "tools/reloader/reload_paths.hpp"
#include "tools/reloader/reload_settings.hpp"

namespace reloader {

// Starts the watcher of `folders` with `settings` (kept, from the
// reloader's start-up), and arranges its stop at the reloader's unload.
// False when it cannot be started.
bool start_watcher(const Folders& folders, const Settings& settings);

}  // namespace reloader
