// One copy of a plug-in per process. Players install a plug-in twice by
// mistake (a loader that scans two folders, a renamed copy), and two copies
// bound to the game fight over the same code: each would plant its own
// calls and read its own settings. The first copy loaded binds; any other
// copy of the same plug-in, whatever its file name or folder, binds nothing
// while the first is loaded.
#pragma once

namespace hostkit {

// Whether this copy of `plugin` (its name, such as L"aimcam"; the first 31
// characters count) is the one that binds to the game. Asked at start-up,
// before anything is patched; the answer is the same for every later call in
// this module. The copy that binds records the name and its folder in the
// block the kit's copies share in the process (injector/process_block.hpp)
// until it unloads, so a copy loaded after it has gone binds again. A copy
// that stays loaded at its unload (injector/unload.hpp) keeps working, and
// keeps the record, until a newer copy of its plug-in loads: that one asks
// it to step aside (injector::step_aside) and, once it has, binds in its
// place; while another mod's change still holds one of the kept copy's
// places (that mod's code calls into it), the newer copy binds nothing. A
// copy that finds the name recorded and binds nothing tells a debugger both
// copies' folders. When there is no block, or no room left in it, the copy
// binds, as if it were alone.
bool claim_single_copy(const wchar_t* plugin);

// For a loader that reloads plug-ins (a development loader): asks a copy
// of a plug-in loaded as `module`, which stayed loaded at its unload and
// still holds its plug-in's claim, to step aside now, from the loader's own
// thread, so that the next copy it loads binds. True when it stepped aside;
// false when it runs on (another mod's change still calls into it), and
// when `module` holds no such claim (a plug-in that claims nothing, or one
// built with a kit that cannot step aside): a new copy would bind beside it,
// or nothing.
bool release_kept_claim(const void* module);

}  // namespace hostkit
