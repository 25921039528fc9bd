// A few bytes of code outside any plug-in's image that finish a game's CALL
// for a plug-in that is gone: the game's routine, called from a hook chain
// through call_host (frames.hpp), returns there instead of into the chain, and
// they put back the game's registers and its list of exception
// registrations as they were at its CALL, remove the entry's arguments, and
// return the routine's value to the game (frames.hpp has the frame they read).
//
// Made once per process, in memory that is never given back, and shared by
// every copy of the kit that knows the same frame through the process
// block's tail; without a process block, once per module.
#pragma once

#include <cstdint>

namespace injector {

// Where the code lies; 0 when it could not be made.
std::uintptr_t return_stub();

}  // namespace injector
