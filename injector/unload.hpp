// A plug-in that unloads while the game runs. A loader may unload (or
// reload) a plug-in during play; at that moment a game thread may be inside
// the plug-in's code: in a hook chain, in a handler, in the game's routine
// called from the chain (about to return into the plug-in). Unmapping the
// plug-in then crashes the game.
//
// So when the plug-in's DLL unloads (its detach notification, through the
// plug-in runtime, before any of its exit routines):
// 1. every place in code that this copy of the kit changed and still holds
//    its change is put back (never a torn instruction), so no thread enters
//    the plug-in from then on;
// 2. the thread that unloads it may itself be inside it: a reloader run by
//    the game's routine that a hook chain called. Its frames of the plug-in
//    are taken out of its list, and the game's routine, when it returns,
//    returns to a few bytes outside any plug-in (return_stub.hpp) that
//    finish the game's CALL with the routine's value, as if the plug-in had
//    never been there;
// 3. the unload waits, a bounded time, until no other thread is inside the
//    plug-in (threads.hpp): none stands in its code, and none has a live
//    frame of it (frames.hpp), being in it or in what it called; only then
//    do the exit routines free the hook lists and the loader unmap the DLL.
// A place that another mod has taken over meanwhile (it chained onto the
// plug-in: its code calls the plug-in's) is not written. The plug-in then
// must stay mapped, and so must it when the wait cannot end, or when its own
// thread is inside it where it cannot be sent back (a plain entry_mark's
// frame, its own handler's code): the module is pinned until the process
// exits, its changes to the game's code go back in and its objects keep
// their state (see lasting), so that it keeps working. A place found taken
// over while the game runs pins the module at once, outside the loader's
// unload.
//
// The wait runs under the loader lock. A handler that needs the loader lock
// while the plug-in unloads would wait for it forever: it takes it with
// lock_loader_unless_unloading, which gives up once the unload has begun.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

#include "injector/frames.hpp"

namespace injector {

// How long an unload waits for the game's threads to leave the plug-in.
inline constexpr std::uint32_t kUnloadWaitMs = 2000;

// Called by the plug-in runtime's DllMain when the DLL is detached, before
// the module's exit routines run. At process exit (`process_exits`) the
// other threads have ended already: there is nothing to wait for.
void before_unload(bool process_exits);

// Whether this module's unload has begun.
bool unloading();

// A thread of the plug-in's own (a worker it started) must be out of the
// plug-in's code before its exit routines run, and the unload's wait for
// threads inside is the only time it gets. `signal(context)` is what tells
// it: the unload runs it first thing, right after unloading() turns true and
// before any place is put back, so that the thread, woken, leaves while the
// unload goes on (it ends by returning from its routine, which blocks in the
// system's thread exit, outside the image, until the unload is done). It runs
// on the unloading thread, under the loader lock: it must only signal (set
// an event, store a flag), never wait. At process exit, when the other
// threads have ended, it runs too. One per module: registering again
// replaces it, and a null `signal` takes it away.
void set_unload_signal(void (*signal)(void* context), void* context);

// Whether this module stays mapped until the process exits (it was pinned):
// its objects then keep their state at unload (lasting), since threads may
// still run its code.
bool module_stays();

// Keeps this module mapped until the process exits, telling a debugger why
// (`why`: the rest of a sentence); once, and a plain read on later calls.
// From the unload itself it is the last resort; while the game runs it waits
// for the loader lock unless the unload has begun (then the unload sees to
// it).
void stay_loaded(const char* why);

// For a copy that stays loaded (module_stays), when a newer copy of its
// plug-in is to bind in its place (shared/single_copy): puts back every
// place in code it still holds, so that the game no longer runs it. Its
// code stays mapped until the process exits, for threads that may still be
// inside it, and nothing of it is freed. Only once its unload has begun,
// unless `unloaded` says that the caller unloaded it (a loader whose
// FreeLibrary did nothing, as the module was pinned before): a copy still
// loaded is the plug-in's, whatever a newer one wants. False, with
// everything as it was, while another mod's change holds one of its places
// (that mod's code calls into it), while a place cannot be written (a
// thread stands inside it), or when a place it changed can no longer be put
// back (the object that kept it is gone); true again once it has stepped
// aside. Any thread may call it, under the loader lock or not.
bool step_aside(bool unloaded);

// A place in code that the kit changed and will put back (a kept site),
// registered while the change stands: its unload puts back every place
// registered, first of all, however many. The entry lives in the object
// that keeps the place; the unload links it into a list of the module's.
enum class place_back {
  done,        // the kept bytes are back: the entry left the list
  busy,        // not written this time (a thread stood inside it)
  taken_over,  // another mod's change holds it, and stays: so does the
               // module (stay_loaded), and the entry stays in the list,
               // to be put back once that mod has put the kit's change back
};

struct restorer {
  void* object = nullptr;
  // Puts the place back, unless another mod's change holds it now.
  place_back (*restore)(void* object) = nullptr;
  // Puts the kit's change back in after restore(), for a module that stays
  // loaded and keeps working.
  void (*replant)(void* object) = nullptr;
  // Whether the place holds what the kit put there (no other mod's change).
  bool (*holds_own)(void* object) = nullptr;
  // The module's list, the unload's business.
  restorer* previous = nullptr;
  restorer* next = nullptr;
  bool registered = false;
};
void register_restorer(restorer& entry);
void unregister_restorer(restorer& entry);
// Unregisters a place whose change stays, as its object goes while the
// module stays loaded: nothing can put it back any more (step_aside).
void abandon_restorer(restorer& entry);

// Takes the loader lock, waiting for it unless this module's unload has
// begun (the unloading thread holds the lock and waits for this one): then
// it gives up. held() says whether it got it.
class lock_loader_unless_unloading {
 public:
  lock_loader_unless_unloading();
  ~lock_loader_unless_unloading();
  lock_loader_unless_unloading(const lock_loader_unless_unloading&) = delete;
  lock_loader_unless_unloading& operator=(const lock_loader_unless_unloading&) = delete;
  bool held() const { return held_; }

 private:
  std::uintptr_t cookie_ = 0;
  bool held_ = false;
};

// Static storage for a kit object that the game's threads may use until the
// module is gone: destroyed by the module's exit routines, unless the module
// stays mapped (module_stays), when it lives on with the code that uses it.
template <class T>
class lasting {
 public:
  template <class... Args>
  explicit lasting(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  ~lasting() {
    if (!module_stays()) get().~T();
  }
  lasting(const lasting&) = delete;
  lasting& operator=(const lasting&) = delete;

  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace injector
