// The frames a thread of the game has inside the plug-in: each function that
// the game calls into the plug-in (a hook chain's entry, a routine planted in
// place of the game's) leaves a record on the thread's stack while it runs.
//
// The record is linked into the thread's list of exception registrations
// (the list that starts at fs:[0]), with a handler that only passes every
// exception on. That list is the thread's own account of its live frames:
// an exception that the game catches above the plug-in, a longjmp and every
// other unwind of the system's kind take the records they pass out of it,
// so a record found in the list belongs to a frame that is still live, and
// a stale copy left in stack memory never counts. The unload reads the list
// of every thread to tell which are inside the plug-in, and that of its own
// thread to send that thread back to the game (unload.hpp).
//
// A hook chain's entry is a few instructions of assembly (below) that keep
// the game's registers right above the game's return address, where the
// record points: enough to finish the game's CALL without the plug-in, with
// the value of the game's routine, should the plug-in be unloaded while the
// thread is inside that routine.
#pragma once

#include <cstddef>
#include <cstdint>

namespace injector {

// The record every frame of the plug-in leaves, first in its frame.
struct frame_record {
  // The thread's list of exception registrations: the next (outer) record,
  // and the handler the system calls for this one, which also tells whose
  // record it is and of which kind (own_frames).
  frame_record* next;
  const void* handler;
  // While the frame calls the game's routine through call_host: where that
  // call's return address lies (1: a call of the game's routine inside
  // another, which cannot be finished without the plug-in); else 0.
  std::uintptr_t host_slot;
  // The handlers of the site as this run of its chain takes them; null in
  // a plain mark.
  const void* chain;
  // A hook chain's entry: the game's EBX, ESI, EDI and EBP at its CALL, in
  // that order, right above the game's return address (entry_registers);
  // null in a plain mark.
  const std::uint32_t* game_registers;
};

// The return stub knows these places.
static_assert(offsetof(frame_record, next) == 0 && offsetof(frame_record, handler) == 4 &&
              offsetof(frame_record, host_slot) == 8 && offsetof(frame_record, chain) == 12 &&
              offsetof(frame_record, game_registers) == 16);

extern "C" {
// The exception handlers of this module's records, which pass every
// exception on: one for hook chains' entries, one for plain marks. Their
// addresses (each module has its own) tell this module's records from other
// modules', and the two kinds apart.
int __attribute__((cdecl))
hostkit_entry_handler(void* exception, void* record, void* context, void* dispatcher);
int __attribute__((cdecl))
hostkit_mark_handler(void* exception, void* record, void* context, void* dispatcher);
}

// A hooked site's entry function (call_hooks), as assembly for an asm
// statement of a naked function, with operand 0 the site's run function: it
// puts the game's EBX, ESI, EDI and EBP under the game's return address, as
// the arguments of the run function (stdcall, entry_registers), which
// removes them as it returns to the game, and jumps to it. No call of its
// own, so that the run returns straight to the game.
#define INJECTOR_ENTRY_ASM \
  "popl %%eax\n\t"         \
  "pushl %%ebp\n\t"        \
  "pushl %%edi\n\t"        \
  "pushl %%esi\n\t"        \
  "pushl %%ebx\n\t"        \
  "pushl %%eax\n\t"        \
  "jmp %P0"

// What a site's run function gets from its entry: the game's registers.
#define INJECTOR_ENTRY_REGISTERS \
  std::uint32_t game_ebx, std::uint32_t /*esi*/, std::uint32_t /*edi*/, std::uint32_t /*ebp*/

// The end of a thread's list of exception registrations.
inline constexpr std::uintptr_t kLastFrame = 0xFFFFFFFF;

// The calling thread's innermost record (fs:[0]), and setting it.
inline frame_record* first_frame() {
  frame_record* first = nullptr;
  asm volatile("movl %%fs:0, %0" : "=r"(first));
  return first;
}
inline void set_first_frame(frame_record* first) {
  asm volatile("movl %0, %%fs:0" : : "r"(first) : "memory");
}

// How this module's records are told from others': their handlers.
struct module_frames {
  const void* entry;
  const void* mark;
  bool owns(const frame_record& record) const {
    return record.handler == entry || record.handler == mark;
  }
  bool is_entry(const frame_record& record) const { return record.handler == entry; }
};
inline module_frames own_frames() {
  return {reinterpret_cast<const void*>(&hostkit_entry_handler),
          reinterpret_cast<const void*>(&hostkit_mark_handler)};
}

// Whether `record` is live on the calling thread: linked in its list. The
// first record, most often (a handler's `next`, called in its run).
bool frame_is_live_further_out(const frame_record* record);
inline bool frame_is_live(const frame_record* record) {
  return first_frame() == record || frame_is_live_further_out(record);
}

// Calls the game's `routine` (cdecl, no arguments) for the frame, keeping in
// the frame where the routine's return address lies while it runs (1 when
// the frame calls it inside another such call: that cannot be finished for
// a plug-in that is gone), and the frame itself just above that address,
// where the return stub (return_stub.hpp) finds it.
inline std::uintptr_t call_host(frame_record* frame, std::uintptr_t routine) {
  const std::uintptr_t outer = frame->host_slot;
  std::uintptr_t value = 0;
  if (outer != 0) {
    frame->host_slot = 1;
    value = reinterpret_cast<std::uintptr_t(__attribute__((cdecl))*)()>(routine)();
  } else {
    asm volatile(
        "pushl %[frame]\n\t"
        "leal -4(%%esp), %%edx\n\t"
        "movl %%edx, 8(%[frame])\n\t"
        "call *%[routine]\n\t"
        "addl $4, %%esp"
        : "=a"(value)
        : [frame] "S"(frame), [routine] "r"(routine)
        : "ecx", "edx", "memory", "cc");
  }
  frame->host_slot = outer;
  return value;
}

// A record of this module linked into the calling thread's list as its
// first while it lives (it must be the first again when it goes, as a
// frame's record is).
class linked_frame {
 public:
  linked_frame(const void* handler, const void* chain, const std::uint32_t* game_registers) {
    record_.next = first_frame();
    record_.handler = handler;
    record_.host_slot = 0;
    record_.chain = chain;
    record_.game_registers = game_registers;
    set_first_frame(&record_);
  }
  ~linked_frame() { set_first_frame(record_.next); }
  linked_frame(const linked_frame&) = delete;
  linked_frame& operator=(const linked_frame&) = delete;

  frame_record* record() { return &record_; }

 private:
  frame_record record_;
};

// Marks the frame of a function that the game calls into the plug-in and
// that no hook chain marks already (aimcam's replacement of the game's aim
// routine, a modder's routine planted at a site): constructed first thing
// in it, it links a record of this module into the thread's list while the
// function runs, so that an unload waits for a thread inside it, in the
// function or in anything it called (the game's routine, a system call).
// The kit also uses it, with a chain, for a chain's `next` called after
// its run.
class entry_mark : public linked_frame {
 public:
  explicit entry_mark(const void* chain = nullptr)
      : linked_frame(reinterpret_cast<const void*>(&hostkit_mark_handler), chain, nullptr) {}
};

}  // namespace injector
