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
// until it unloads, so a copy loaded after it has gone binds again; a copy
// that stays loaded at its unload (injector/unload.hpp) keeps working, and
// keeps the record. A copy
// that finds the name recorded tells a debugger both copies' folders. When
// there is no block, or no room left in it, the copy binds, as if it were
// alone.
bool claim_single_copy(const wchar_t* plugin);

}  // namespace hostkit
