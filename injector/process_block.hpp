// What every copy of the kit in one process shares, whichever plug-in carries
// it and whichever version of the kit it is, as long as that version knows
// this block: its name and layout are fixed (a new layout would get a new
// name). The first copy that needs it makes it, and it stays for the life of
// the process: the copy that made it may unload while others still use it.
//
// A copy finds it through the process's environment variable
// HOSTKIT_PROCESS_BLOCK_1, "<process id>:<address>" in hex: a lookup inside
// the process, where a named kernel object would cost each plug-in load
// hundreds of microseconds under Wine. A child process inherits the variable
// with its parent's id in it, and makes a block of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace injector {

struct ProcessBlock {
  static constexpr std::uint32_t kMagic = 0x31534B48;  // "HKS1"
  static constexpr std::size_t kKeySize = 32;
  static constexpr std::size_t kTextSize = 520;
  static constexpr std::size_t kEntries = 32;

  std::uint32_t magic;
  std::uint32_t size;  // sizeof(ProcessBlock) as its maker knew it
  // The lock around the kit's protection windows (process_lock): the id of
  // the thread that holds it (0: free; read and written atomically only),
  // and how many times more that thread has taken it.
  std::uint32_t lock_owner;
  std::uint32_t lock_depth;
  // Named texts the copies leave for each other (which plug-ins bind, and
  // from where: shared/single_copy). A key that is empty marks a free entry.
  // Read and written only under the lock.
  struct Entry {
    wchar_t key[kKeySize];
    wchar_t text[kTextSize];
  };
  Entry entries[kEntries];
};

// What copies of the kit newer than the block's layout keep beside it, in the
// rest of the block's last page: a block made by an older copy has that room
// too, zeroed, and the first newer copy to find it fills in the magic.
struct ProcessBlockTail {
  static constexpr std::uint32_t kMagic = 0x31544B48;  // "HKT1"
  static constexpr std::size_t kOffset = (sizeof(ProcessBlock) + 15) & ~std::size_t{15};

  std::uint32_t magic;
  // The thread that last took the lock, and the low 32 bits of its start
  // time, written by the holder (newer copies only): a waiter tells a holder
  // that ended from a new thread that got its id.
  std::uint32_t holder;
  std::uint32_t holder_started;
  // Where the code lies that sends a thread back to the game for a plug-in
  // that is gone (return_stub.hpp), once a copy has made it; 0 before.
  std::uint32_t return_stub;
  // Beside each entry that a copy's one-copy claim holds (shared/
  // single_copy), that copy's module and its step_aside (unload.hpp): a
  // copy that stays loaded at its unload keeps its claim until a newer copy
  // of its plug-in calls it, to bind in its place. Zeros for an entry
  // without one. Read and written only under the lock.
  struct ClaimHolder {
    std::uint32_t module;
    std::uint32_t step_aside;
  };
  ClaimHolder claim_holders[ProcessBlock::kEntries];
};

// This process's block, found or made on the first call (under the loader
// lock, so that two copies never make two); the same block afterwards. Null
// when none can be made: the kit then works as if it were the process's only
// copy.
ProcessBlock* process_block();
// Its tail; null without a block, or when the room holds something else.
ProcessBlockTail* process_block_tail();

// Holds the process-wide lock of the kit's copies while it lives (no lock
// when there is no block). A thread may take it again while it holds it. A
// thread that waits for it while its holder has ended takes it over.
class process_lock {
 public:
  // With `take` false it holds nothing (for a scope that needs the lock
  // only sometimes).
  explicit process_lock(bool take = true);
  ~process_lock();
  process_lock(const process_lock&) = delete;
  process_lock& operator=(const process_lock&) = delete;

 private:
  ProcessBlock* block_;
};

}  // namespace injector
