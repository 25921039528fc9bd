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
#include <type_traits>
#include <utility>

#include "injector/chain.hpp"
#include "injector/frames.hpp"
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

// Tells a debugger that the call site `site`, at `address`, held a relative
// CALL but no moment came at which the kit could write its own there whole
// (a thread of the game stood inside it): left as it stands, not hooked.
void note_site_not_planted(std::uintptr_t site, std::uintptr_t address);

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
// undo() or when it is destroyed (replace_code: a thread running the place
// meanwhile never meets a torn instruction).
//
// Once its owner has put its own bytes at the place and said so
// (note_placed), the bytes go back only over the owner's bytes: where
// another mod has changed the place since (it took the owner's CALL as its
// callee and put its own CALL there), that mod's bytes stay, and the module
// stays loaded, since that mod's code calls into it (stay_loaded). While it
// keeps bytes it is registered with the unload (unload.hpp), which puts them
// back before anything else when the module unloads, and puts the owner's
// bytes back in should the module stay loaded after all; the module's exit
// routines then leave them there.
template <std::size_t bufsize>
class scoped_basic : public scoped_base {
 public:
  scoped_basic() {
    restorer_.object = this;
    restorer_.restore = &restore_of;
    restorer_.replant = &replant_of;
    restorer_.holds_own = &holds_own_of;
  }
  scoped_basic(const scoped_basic&) = delete;
  scoped_basic& operator=(const scoped_basic&) = delete;
  ~scoped_basic() override {
    if (unloading() && module_stays()) {
      abandon_restorer(restorer_);  // the module stays and keeps working
      return;
    }
    put_back();
    abandon_restorer(restorer_);  // another mod's change held it: it stays
  }

  void undo() override { put_back(); }

  // The parameter is named as the assertion reports it: "size <= bufsize".
  virtual void keep_bytes(std::uintptr_t at, std::size_t size, bool lift_protection) {
    INJECTOR_CHECK(size <= bufsize);
    undo();  // bytes kept earlier go back first
    unprotect = lift_protection;
    kept = true;
    placed_known = false;
    watch(false);
    address = at;
    this->size = static_cast<std::uint32_t>(size);
    read_raw(bytes, size, at, lift_protection);
    register_restorer(restorer_);
  }

  // Records the bytes the owner has just put at the kept place.
  void note_placed() {
    read_raw(placed, size, address, false);
    placed_word = size >= 4 ? load_word(placed + (size - 4)) : 0;
    placed_known = true;
    watch(true);
  }

  // Whether the place holds other bytes than those the owner put there: one
  // compare of its last 4 bytes (a CALL's displacement) with what the owner
  // put there, cheap enough for every run of a hooked site. False before
  // note_placed and once the kept bytes are on their way back: the word
  // compared is then that record itself. (Looked at again when they
  // differ: the place may have stopped being watched just before its bytes
  // went back.)
  bool displaced() const {
    const volatile std::uint32_t* const at = watched.load(std::memory_order_acquire);
    if (*at == placed_word) [[likely]]
      return false;
    return at != &placed_word && watched.load(std::memory_order_acquire) == at;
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
  // owner's bytes. Another mod's bytes there stay (note_site_taken_over),
  // and the bytes stay kept, to go back once that mod has put the owner's
  // back; so do they when the place could not be written this time.
  place_back put_back() {
    if (!kept) return place_back::done;
    watch(false);  // before the bytes change: displaced() stops looking
    if (!holds_own()) {
      note_site_taken_over(address);
      watch(true);
      return place_back::taken_over;
    }
    if (!replace_code(address, bytes, size, unprotect)) {
      watch(placed_known);
      return place_back::busy;
    }
    forget();
    return place_back::done;
  }

  // Whether the place holds no other mod's change: the owner's bytes, or
  // (before note_placed) whatever the owner put there.
  bool holds_own() const { return !placed_known || holds(placed); }

  // Whether the place holds `expected` (`size` bytes of it).
  bool holds(const std::uint8_t* expected) const {
    std::uint8_t now[bufsize] = {};
    read_raw(now, size, address, false);
    return std::memcmp(now, expected, size) == 0;
  }

  // Keeps nothing any more: nothing goes back.
  void forget() {
    kept = false;
    unregister_restorer(restorer_);
  }

  std::uint8_t bytes[bufsize] = {};
  std::uintptr_t address = 0;
  std::uint32_t size = 0;
  bool kept = false;
  bool unprotect = false;

 private:
  static place_back restore_of(void* self) { return static_cast<scoped_basic*>(self)->put_back(); }
  static void replant_of(void* self) { static_cast<scoped_basic*>(self)->replant(); }
  static bool holds_own_of(void* self) { return static_cast<scoped_basic*>(self)->holds_own(); }
  static std::uint32_t load_word(const std::uint8_t* at) {
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
  }

  // The owner's bytes back in over the kept ones, after put_back: the module
  // stays loaded and keeps working. A place that holds anything else by now
  // stays as it stands.
  void replant() {
    if (kept || !placed_known || !holds(bytes)) return;
    if (!replace_code(address, placed, size, unprotect)) return;
    kept = true;
    watch(true);
    register_restorer(restorer_);
  }

  // Which word displaced() compares with placed_word: the place's last 4
  // bytes while the owner's bytes should stand there, else placed_word
  // itself.
  void watch(bool place) {
    watched.store(place && size >= 4
                      ? reinterpret_cast<const volatile std::uint32_t*>(address + (size - 4))
                      : &placed_word,
                  std::memory_order_seq_cst);
  }

  std::uint8_t placed[bufsize] = {};
  std::uint32_t placed_word = 0;
  bool placed_known = false;
  std::atomic<const volatile std::uint32_t*> watched{&placed_word};
  restorer restorer_;
};

// Keeps the 5 bytes of a call site and where the CALL that stood there led.
class scoped_call : public scoped_basic<5> {
 public:
  std::uintptr_t host_callee = 0;
};

// ---- call-site hook chains -------------------------------------------------
//
// A site is one 5-byte relative CALL in the host's code, named by its host
// address as a compile-time constant, so each site has its own manager and
// its own entry function `call_hooks`, and the CALL planted there needs no
// run-time context.
//
// A run of a site costs a few calls whatever its handlers: nothing is
// allocated and no handler is copied (chain.hpp). The handlers may change
// while the site runs, even from its own handlers, or from another thread
// while a game thread runs it: a change takes effect from the next run on.
// The CALL is planted and put back so that a running thread never meets
// half of it.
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
  static_assert(sizeof(Ret) == sizeof(std::uintptr_t) &&
                    (std::is_integral_v<Ret> || std::is_pointer_v<Ret>),
                "a hooked call returns one 32-bit value, in EAX");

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
    chains_.publish(handlers, site_tag());
    scoped_basic<5>::undo();
  }

  // Takes the site down: every entry goes and the kept bytes are written back.
  void undo() override {
    if (!planted) return;
    planted = false;
    handlers.clear();
    chains_.publish(handlers, site_tag());
    scoped_basic<5>::undo();
  }

  // The site's manager, created on first use (a concurrent first caller waits
  // for it); a static owner holds it until the module's exit routines run.
  static std::shared_ptr<function_hooker_manager> site_manager() { return static_owner(); }

  // The target of the CALL planted at the site: the kit's entry
  // (frames.hpp), which hands the game's registers to `run` as it goes on
  // to it. While the site is planted the static owner keeps the manager
  // alive, so every run reads it without touching the reference count.
  static Ret __attribute__((naked, cdecl)) call_hooks() {
    asm volatile(INJECTOR_ENTRY_ASM : : "i"(&run));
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
    // The chain first: a frame that reaches the site the moment its CALL is
    // planted finds it complete.
    chains_.publish(handlers, site_tag());
    if (!planted) plant();
  }

  // Removes the owner's entry; the last one to go restores the site.
  bool unregister(owner_type owner) {
    for (auto it = handlers.begin(); it != handlers.end(); ++it) {
      if (it->owner != owner) continue;
      handlers.erase(it);
      chains_.publish(handlers, site_tag());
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
      chains_.publish(handlers, site_tag());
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
  using chain_list = chains<handler_type>;
  using chain = typename chain_list::chain;

  // `next` as a handler gets it: the run's frame, and where the rest of the
  // chain starts. Two words, which std::function holds in place.
  struct link {
    frame_record* frame;
    std::uint32_t position;
    Ret operator()() const {
      // A `next` kept and called after its run (or on another thread) runs
      // the rest of the site's current chain, in a frame of its own.
      if (frame_is_live(frame) && frame->chain != nullptr &&
          static_cast<const chain*>(frame->chain)->site == site_tag()) {
        return run_from(frame, position);
      }
      return run_detached(position);
    }
  };

  // What tells this site's chains from other sites'.
  static const void* site_tag() { return reinterpret_cast<const void*>(&run); }

  // A run of the site, in a frame of its own linked into the thread's list
  // with the game's registers: the handlers of the chain current at its
  // start, the one attached last first, each one's `next` running the
  // rest, and at the end the game's routine.
  static Ret __attribute__((stdcall)) run(INJECTOR_ENTRY_REGISTERS) {
    function_hooker_manager* const m = static_owner().get();
    m->check_placed();
    linked_frame frame(reinterpret_cast<const void*>(&hostkit_entry_handler), m->chains_.current(),
                       &game_ebx);
    return run_from(frame.record(), 0);
  }

  static Ret run_from(frame_record* frame, std::uint32_t position) {
    const auto* const taken = static_cast<const chain*>(frame->chain);
    if (taken == nullptr || position >= taken->handlers.size()) return call_host(frame);
    return taken->handlers[position](next_type(link{frame, position + 1}));
  }

  static Ret run_detached(std::uint32_t position) {
    entry_mark mark(static_owner()->chains_.current());
    return run_from(mark.record(), position);
  }

  // The game's routine, called so that the frame knows where its return
  // address lies while it runs.
  static Ret call_host(frame_record* frame) {
    const std::uintptr_t value = injector::call_host(frame, static_owner()->host_callee);
    if constexpr (std::is_pointer_v<Ret>) {
      return reinterpret_cast<Ret>(value);
    } else {
      return static_cast<Ret>(value);
    }
  }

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
    const auto entry_function = reinterpret_cast<std::uintptr_t>(&call_hooks);
    plant_call(address, entry_function);
    note_placed();
    if (!holds(relative_call(address, entry_function).data())) {
      forget();  // the game's CALL stands as it stood
      note_site_not_planted(site, address);
      return;
    }
    planted = true;
    note_site_bound(site, address, host_callee);
  }

  std::list<entry> handlers;
  chain_list chains_;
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
