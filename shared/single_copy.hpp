// One copy of a plug-in per process. Players install a plug-in twice by
// mistake (a loader that scans two folders, a renamed copy), and two copies
// bound to the game fight over the same code: each would plant its own
// calls and read its own settings. The first copy loaded binds; any other
// copy of the same plug-in, whatever its file name or folder, binds nothing
// while the first is loaded.
#pragma once

namespace hostkit {

// Whether this copy of `plugin` (its name, such as L"aimcam") is the one that
// binds to the game. Asked at start-up, before anything is patched; the
// answer is the same for every later call in this module. The first copy
// holds a named kernel object, whose name carries the plug-in's name and the
// process id, until it unloads, so a copy loaded after it has gone binds
// again. A copy that finds one held tells a debugger both copies' folders.
// When the object cannot be made at all the copy binds, as if it were alone.
bool claim_single_copy(const wchar_t* plugin);

}  // namespace hostkit
