// A plug-in that unloads while the game runs. A loader may unload (or
// reload) a plug-in during play; at that moment a game thread may be inside
// the plug-in's code: in a hook chain, in a handler, in the game's routine
// called from the chain (about to return into the plug-in). Unmapping the
// plug-in then crashes the game.
//
// So when the plug-in's DLL unloads (its detach notification, through the
// plug-in runtime, before any of its exit routines):
// 1. every place in code that this copy of the kit changed and still holds
//    its change is put back (restore_code: never a torn instruction), so no
//    thread enters the plug-in from then on;
// 2. the unload waits, a bounded time, until no other thread is inside the
//    plug-in (threads.hpp): none stands in its code, and none has a live
//    frame of a function the game called into it (an entry_mark) on its
//    stack, being in it or in what it called; only then do the exit routines
//    free the hook lists and the loader unmap the DLL.
// A place that another mod has taken over meanwhile (it chained onto the
// plug-in: its code calls the plug-in's) is not written. The plug-in then
// must stay mapped, and so must it when the wait cannot end: the module is
// pinned until the process exits and its objects keep their state (see
// lasting). A place found taken over while the game runs pins the module at
// once, outside the loader's unload.
//
// The wait runs under the loader lock. A handler that needs the loader lock
// while the plug-in unloads would wait for it forever: it takes it with
// lock_loader_unless_unloading, which gives up once the unload has begun.
#pragma once

#include <cstdint>
#include <new>
#include <utility>

namespace injector {

// How long an unload waits for the game's threads to leave the plug-in.
inline constexpr std::uint32_t kUnloadWaitMs = 2000;

// Called by the plug-in runtime's DllMain when the DLL is detached, before
// the module's exit routines run. At process exit (`process_exits`) the
// other threads have ended already: there is nothing to wait for.
void before_unload(bool process_exits);

// Whether this module's unload has begun.
bool unloading();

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

// A place in code that the kit changed and will put back (a kept site). Its
// unload puts back every place registered, first of all.
struct restorer {
  void* object;
  // Puts the place back, unless another mod's change holds it now: that
  // stays as it stands, and so does the module (stay_loaded).
  void (*restore)(void* object);
};
void register_restorer(restorer entry);
void unregister_restorer(const void* object);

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

// Marks the frame of a function that the game calls into the plug-in: a hook
// chain's entry (call_hooks), a routine planted at a site in place of the
// game's (aimcam's redirect_aim_point). Constructed first thing in it, it
// holds two words in that frame while the function runs, a fixed magic and
// this module's own address, and clears them before it returns: a thread
// whose live stack holds them is inside the plug-in, in the function or in
// something it called (the game's routine, a system call), and will return
// into it. The unload waits for such threads. A function of a plug-in that
// the game calls directly, and that a hook chain does not already mark,
// starts with one.
namespace detail {
// One byte in each module that links the kit, whose address tells the module.
inline const char module_anchor = 0;
}  // namespace detail

class entry_mark {
 public:
  static constexpr std::uint32_t kMagic = 0x4B52414D;  // "MARK"
  entry_mark() : magic_(kMagic), module_(own_module_anchor()) {}
  ~entry_mark() { magic_ = 0; }
  entry_mark(const entry_mark&) = delete;
  entry_mark& operator=(const entry_mark&) = delete;

  // This module's anchor, the second word of its marks: an address of its
  // own, known when the module is linked (nothing to set up first).
  static std::uint32_t own_module_anchor() {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&detail::module_anchor));
  }

 private:
  // In the frame as the unload looks for them: the magic, then the anchor.
  volatile std::uint32_t magic_;
  volatile std::uint32_t module_;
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
