// The kit's call-site hooking: objects that keep a few bytes of code and put
// them back, and (below) the chains of handlers that take over a host CALL.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <utility>

#include "injector/memory.hpp"
#include "injector/unload.hpp"

namespace injector {

// Reports a broken kit invariant through the C runtime's assertion report and
// ends the process; stays active in release builds, because a hook that keeps
// the wrong number of bytes would corrupt the host's code.
[[noreturn]] void assertion_failed(const char* expression, const char* file, unsigned line);
#define INJECTOR_CHECK(expression) \
  ((expression) ? (void)0 : ::injector::assertion_failed(#expression, "injector/hooking", __LINE__))

// Tells a debugger (the player sees nothing) that the call site `site`, at
// `address` in this process, holds no relative CALL and is left as it stands.
void note_site_left_alone(std::uintptr_t site, std::uintptr_t address);

// Tells the plug-in's log (not a debugger: it is what a site should do) that
// the call site `site`, at `address` in this process, whose CALL led to
// `callee`, is hooked.
void note_site_bound(std::uintptr_t site, std::uintptr_t address, std::uintptr_t callee);

// The kit's changed place at `address` holds another mod's change over its
// own: the bytes stay, and so does the module (stay_loaded), with a note.
void note_site_taken_over(std::uintptr_t address);

// Something that can undo a change it made.
class scoped_base {
 public:
  virtual ~scoped_base() = default;
  virtual void undo() = 0;
};

// Keeps a copy of up to `bufsize` bytes of code and writes them back on
// undo() or when it is destroyed (restore_code: a thread running the place
// meanwhile never meets a torn instruction).
//
// Once its owner has put its own bytes at the place and said so
// (note_placed), the bytes go back only over the owner's bytes: where
// another mod has changed the place since (it took the owner's CALL as its
// callee and put its own CALL there), that mod's bytes stay, and the module
// stays loaded, since that mod's code calls into it (stay_loaded). While it
// keeps bytes it is registered with the unload (unload.hpp), which puts them
// back before anything else when the module unloads.
template <std::size_t bufsize>
class scoped_basic : public scoped_base {
 public:
  scoped_basic() = default;
  scoped_basic(const scoped_basic&) = delete;
  scoped_basic& operator=(const scoped_basic&) = delete;
  ~scoped_basic() override { put_back(); }

  void undo() override { put_back(); }

  // The parameter is named as the assertion reports it: "size <= bufsize".
  virtual void keep_bytes(std::uintptr_t at, std::size_t size, bool lift_protection) {
    INJECTOR_CHECK(size <= bufsize);
    undo();  // bytes kept earlier go back first
    unprotect = lift_protection;
    kept = true;
    placed_known = false;
    restoring = false;
    address = at;
    this->size = static_cast<std::uint32_t>(size);
    read_raw(bytes, size, at, lift_protection);
    register_restorer({this, &put_back_of});
  }

  // Records the bytes the owner has just put at the kept place.
  void note_placed() {
    read_raw(placed, size, address, false);
    placed_word = size >= 4 ? load_word(placed + (size - 4)) : 0;
    placed_known = true;
  }

  // Whether the place holds other bytes than those the owner put there: one
  // compare of its last 4 bytes (a CALL's displacement), cheap enough for
  // every run of a hooked site. False before note_placed and once the kept
  // bytes are on their way back.
  bool displaced() const {
    return placed_known && size >= 4 &&
           *reinterpret_cast<const volatile std::uint32_t*>(address + (size - 4)) != placed_word &&
           !restoring;
  }

  // For every run of the owner's code at the place: another mod that changed
  // the place after the owner (it calls the owner's code from its own) keeps
  // the module loaded from now on.
  void check_placed() const {
    if (displaced() && !module_stays()) [[unlikely]]
      note_site_taken_over(address);
  }

 protected:
  // Puts the kept bytes back, if any are kept and the place still holds the
  // owner's bytes; another mod's bytes there stay (note_site_taken_over).
  void put_back() {
    if (!kept) return;
    restoring = true;  // before the bytes change: displaced() stops looking
    if (!placed_known || holds_placed()) {
      restore_code(address, bytes, size, unprotect);
    } else {
      note_site_taken_over(address);
    }
    kept = false;
    unregister_restorer(this);
  }

  std::uint8_t bytes[bufsize] = {};
  std::uintptr_t address = 0;
  std::uint32_t size = 0;
  bool kept = false;
  bool unprotect = false;

 private:
  static void put_back_of(void* self) { static_cast<scoped_basic*>(self)->put_back(); }
  static std::uint32_t load_word(const std::uint8_t* at) {
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
  }
  bool holds_placed() const {
    std::uint8_t now[bufsize] = {};
    read_raw(now, size, address, false);
    return std::memcmp(now, placed, size) == 0;
  }

  std::uint8_t placed[bufsize] = {};
  std::uint32_t placed_word = 0;
  bool placed_known = false;
  volatile bool restoring = false;
};

// Keeps the 5 bytes of a call site and where the CALL that stood there led.
class scoped_call : public scoped_basic<5> {
 public:
  std::uintptr_t host_callee = 0;
};

// ---- call-site hook chains -------------------------------------------------
//
// Changing a site's chain (attach, undo, copying or destroying a hooker)
// while a game thread may run the chain is not safe: the list changes under
// the thread. Hook at start-up; a plug-in's unload takes its sites down
// safely (unload.hpp), before its hookers go.
//
// A site is one 5-byte relative CALL in the host's code, named by its host
// address as a compile-time constant, so each site has its own manager and
// its own entry function `call_hooks`, and the CALL planted there needs no
// run-time context.
//
// The first parameter, the addressing policy, says how the site's host
// address becomes an address of this process: `absolute_call` (used as it
// stands) or `scoped_call` (rebased onto the host executable's real base).
// Each policy is a specialisation of `site_addressing` with a static
// `address(site)`, made where the host's base is known; a hooker used where
// none is visible does not compile.
struct absolute_call {};

template <class Addressing>
struct site_addressing;

template <class Addressing, std::uintptr_t site, class Signature>
class function_hooker;
template <class Addressing, std::uintptr_t site, class Signature>
class function_hooker_base;
template <class Addressing, std::uintptr_t site, class Signature>
class function_hooker_manager;

// The handlers of one site, shared by every hooker of the site.
template <class Addressing, std::uintptr_t site, class Ret>
class function_hooker_manager<Addressing, site, Ret()> : public scoped_call {
 public:
  using next_type = std::function<Ret()>;
  using handler_type = std::function<Ret(next_type)>;
  using owner_type = const function_hooker_base<Addressing, site, Ret()>*;

  struct entry {
    owner_type owner;
    handler_type handler;
  };

  function_hooker_manager() = default;
  ~function_hooker_manager() override {
    handlers.clear();
    scoped_basic<5>::undo();
  }

  // Takes the site down: every entry goes and the kept bytes are written back.
  void undo() override {
    if (!planted) return;
    planted = false;
    handlers.clear();
    scoped_basic<5>::undo();
  }

  // The site's manager, created on first use (a concurrent first caller waits
  // for it); a static owner holds it until the module's exit routines run.
  static std::shared_ptr<function_hooker_manager> site_manager() { return static_owner(); }

  // The target of the CALL planted at the site. While the site is planted
  // the static owner keeps the manager alive, so the host's every execution
  // of the site reads it without touching the reference count.
  static Ret __attribute__((cdecl)) call_hooks() {
    const entry_mark inside;  // the game's thread is in the plug-in from here on
    function_hooker_manager* const m = static_owner().get();
    m->check_placed();
    if (m->handlers.empty()) return m->call_host_callee();
    const auto host_routine = [m]() -> Ret { return m->call_host_callee(); };
    if (m->handlers.size() == 1) {
      // Handed over by moving: the callable is small enough to live inside
      // `next` itself, so this allocates and copies nothing.
      next_type next = host_routine;
      return m->handlers.front().handler(std::move(next));
    }
    // The entry added last runs first; each one's `next` runs the one before.
    next_type chain{host_routine};
    for (const entry& e : m->handlers) {
      chain = [handler = e.handler, inner = chain]() -> Ret {
        next_type next = inner;
        return handler(next);
      };
    }
    return chain();
  }

  // Registers a handler under its owner (replacing the owner's earlier one in
  // place) and plants the site if it is not planted yet.
  void register_handler(owner_type owner, handler_type handler) {
    if (!handler) return;  // an empty handler would fail when the host runs it
    if (entry* existing = find(owner)) {
      existing->handler = std::move(handler);
    } else {
      handlers.push_back({owner, std::move(handler)});
    }
    if (!planted) plant();
  }

  // Removes the owner's entry; the last one to go restores the site.
  bool unregister(owner_type owner) {
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
      if (it->owner != owner) continue;
      handlers.erase(it);
      if (handlers.empty()) undo();
      return true;
    }
    return false;
  }

  // Moves an owner's entry to the end of the list under a new owner, without
  // restoring the site in between.
  void transfer(owner_type from, owner_type to) {
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
      if (it->owner != from) continue;
      handler_type handler = std::move(it->handler);
      handlers.erase(it);
      handlers.push_back({to, std::move(handler)});
      return;
    }
  }

  bool is_planted() const { return planted; }
  std::size_t entry_count() const { return handlers.size(); }
  bool has_entry(owner_type owner) const {
    for (const entry& e : handlers) {
      if (e.owner == owner) return true;
    }
    return false;
  }
  std::uintptr_t callee() const { return host_callee; }

 private:
  // Lasting: a module that stays loaded keeps its manager, which other
  // mods' chains may still run.
  static const std::shared_ptr<function_hooker_manager>& static_owner() {
    static lasting<std::shared_ptr<function_hooker_manager>> owner(
        std::make_shared<function_hooker_manager>());
    return owner.get();
  }

  entry* find(owner_type owner) {
    for (entry& e : handlers) {
      if (e.owner == owner) return &e;
    }
    return nullptr;
  }

  void plant() {
    const std::uintptr_t address = site_addressing<Addressing>::address(site);
    // Only a relative CALL is taken over. Anything else stays exactly as it
    // stands: another mod's JMP to its code cave (which returns to the game
    // by a jump, not a RET: called, it would wreck the game's stack), a
    // 6-byte indirect CALL or JMP (which a 5-byte CALL would cut in two), or
    // no branch at all (no callee to hand on to). The site's handlers then
    // never run.
    if (!is_relative_call(address)) {
      note_site_left_alone(site, address);
      return;
    }
    keep_bytes(address, 5, true);
    // The callee is in place before the first byte of the new CALL is
    // written: a frame on another thread (the game runs on while a loader
    // loads plug-ins late) may reach the CALL the moment it is complete.
    host_callee = branch_destination(address);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    plant_call(address, reinterpret_cast<std::uintptr_t>(&call_hooks));
    note_placed();
    planted = true;
    note_site_bound(site, address, host_callee);
  }

  Ret call_host_callee() const {
    return reinterpret_cast<Ret(__attribute__((cdecl))*)()>(host_callee)();
  }

  std::list<entry> handlers;
  bool planted = false;
};

// A party's hold on a site: at most one handler while it lives.
template <class Addressing, std::uintptr_t site, class Ret>
class function_hooker_base<Addressing, site, Ret()> : public scoped_base {
 public:
  using manager_type = function_hooker_manager<Addressing, site, Ret()>;
  using next_type = typename manager_type::next_type;
  using handler_type = typename manager_type::handler_type;

  function_hooker_base() : manager_(manager_type::site_manager()) {}
  // The copy takes over the entry of the hooker it copies, which moves to the
  // end of the site's list; the original keeps none.
  function_hooker_base(const function_hooker_base& other) : manager_(other.manager_) {
    manager_->transfer(&other, this);
  }
  function_hooker_base& operator=(const function_hooker_base&) = delete;
  // A module that stays loaded keeps the entry: a thread may still run it.
  ~function_hooker_base() override {
    if (!module_stays()) function_hooker_base::undo();
  }

  // Removes this hooker's entry; the site's last entry restores the site.
  void undo() override { manager_->unregister(this); }
  virtual void attach(handler_type handler) = 0;

  // Whether this hooker's handler runs when the game executes the site: it
  // has an entry, and the site holds the CALL to the chain. False before
  // attach, after undo, and when the kit left the site alone (it held no
  // relative CALL: another mod's patch, or code of another game build).
  bool bound() const { return manager_->is_planted() && manager_->has_entry(this); }

  const std::shared_ptr<manager_type>& manager() const { return manager_; }

 protected:
  std::shared_ptr<manager_type> manager_;
};

template <class Addressing, std::uintptr_t site, class Ret>
class function_hooker<Addressing, site, Ret()>
    : public function_hooker_base<Addressing, site, Ret()> {
 public:
  using base = function_hooker_base<Addressing, site, Ret()>;
  using typename base::handler_type;
  using typename base::next_type;

  function_hooker() = default;
  function_hooker(const function_hooker&) = default;

  // Registers the handler for this hooker and makes sure the site is planted.
  void attach(handler_type handler) override {
    this->manager_->register_handler(this, std::move(handler));
  }
};

}  // namespace injector
