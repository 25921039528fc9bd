#include "shared/single_copy.hpp"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iterator>

#include "injector/note.hpp"
#include "injector/os.hpp"
#include "injector/process_block.hpp"
#include "injector/unload.hpp"
#include "shared/block_entry.hpp"
#include "shared/module_folder.hpp"
#include "shared/wide_text.hpp"

namespace hostkit {
namespace {

// This module's folder, asked for without a message box.
void own_folder(wchar_t (&folder)[kModulePathBufferSize]) {
  folder[0] = L'\0';
  if (void* module = this_module()) {
    module_folder_wide(module, folder, static_cast<std::uint32_t>(std::size(folder)));
  }
}

using ClaimHolder = injector::ProcessBlockTail::ClaimHolder;
using StepAside = bool (*)(bool unloaded);

// The record beside `entry` of the copy that holds it; null when the block
// has no tail.
ClaimHolder* holder_of(const injector::ProcessBlock& block, const BlockEntry& entry) {
  injector::ProcessBlockTail* tail = injector::process_block_tail();
  if (tail == nullptr) return nullptr;
  return &tail->claim_holders[&entry - block.entries];
}

void clear(ClaimHolder* holder, BlockEntry& entry) {
  if (holder != nullptr) *holder = {};
  entry.key[0] = L'\0';
  entry.text[0] = L'\0';
}

// What became of the copy that holds a claim, asked to step aside.
enum class Asked {
  stays,          // it runs on (or no kit of it can step aside)
  stepped_aside,  // it put its places back: the claim is free
  gone,           // its module is no longer loaded: the claim was left behind
};

// Asks the copy that holds `entry` to step aside, if its module is still
// the one loaded where it was; when it does, or is gone, the entry is free
// for a newer copy. Under the process lock.
Asked ask_to_step_aside(const injector::ProcessBlock& block, BlockEntry& entry, bool unloaded) {
  ClaimHolder* holder = holder_of(block, entry);
  if (holder == nullptr || holder->step_aside == 0) return Asked::stays;  // an older kit's
  void* module = nullptr;
  if (!injector::os::api().module_from_address(reinterpret_cast<const void*>(holder->step_aside),
                                               false, &module) ||
      reinterpret_cast<std::uintptr_t>(module) != holder->module) {
    clear(holder, entry);
    return Asked::gone;
  }
  if (!reinterpret_cast<StepAside>(holder->step_aside)(unloaded)) return Asked::stays;
  clear(holder, entry);
  return Asked::stepped_aside;
}

// The copy that binds records its plug-in's name and its folder in the
// process block, under the kit's process-wide lock, with its step_aside
// beside them, and takes the record away when it unloads; a copy that stays
// loaded keeps it until a newer copy asks it to step aside.
class Claim {
 public:
  explicit Claim(const wchar_t* plugin) {
    injector::ProcessBlock* block = injector::process_block();
    if (block == nullptr || plugin[0] == L'\0') return;  // binds as if alone
    wchar_t folder[kModulePathBufferSize];
    own_folder(folder);
    wchar_t other_folder[injector::ProcessBlock::kTextSize] = {};
    {
      const injector::process_lock hold;
      BlockEntry* other = find_entry(*block, plugin);
      if (other != nullptr) {
        copy_text(other_folder, other->text);
        // A copy that stayed loaded at its unload lets this one bind, once
        // no other mod calls into it.
        asked_ = ask_to_step_aside(*block, *other, false);
        if (asked_ != Asked::stays) other = nullptr;
      }
      if (other != nullptr) {
        binds_ = false;
      } else if (BlockEntry* free = find_entry(*block, L"")) {
        copy_text(free->key, plugin);
        copy_text(free->text, folder);
        held_ = free;
        if (ClaimHolder* holder = holder_of(*block, *free)) {
          holder->module = reinterpret_cast<std::uint32_t>(this_module());
          holder->step_aside = reinterpret_cast<std::uint32_t>(&injector::step_aside);
        }
      }
      // A full table: this copy binds as if alone.
    }
    if (!binds_) note_other_copy(plugin, other_folder, folder);
    if (asked_ != Asked::stays) note_took_over(plugin, other_folder, asked_);
  }
  ~Claim() {
    // A copy that stays loaded at its unload keeps working, bound to the
    // game: it is still the one copy, and a copy loaded after it binds
    // nothing unless this one steps aside for it.
    if (held_ == nullptr || injector::module_stays()) return;
    const injector::process_lock hold;
    clear(holder_of(*injector::process_block(), *held_), *held_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  bool binds() const { return binds_; }

 private:
  static void note_other_copy(const wchar_t* plugin, const wchar_t* other_folder,
                              const wchar_t* own) {
    WideText<2 * kModulePathBufferSize + 128> note;
    note << L"hostkit: " << plugin << L" is loaded already, from " << other_folder
         << L"; this copy, from " << own << L", binds nothing\n";
    injector::leave_note(note.c_str());
  }
  static void note_took_over(const wchar_t* plugin, const wchar_t* other_folder, Asked asked) {
    WideText<kModulePathBufferSize + 160> note;
    note << L"hostkit: " << plugin << L", loaded before from " << other_folder
         << (asked == Asked::stepped_aside
                 ? L" and kept loaded at its unload, stepped aside: this copy binds\n"
                 : L", is no longer loaded but left its claim: this copy binds\n");
    injector::leave_note(note.c_str());
  }

  BlockEntry* held_ = nullptr;
  bool binds_ = true;
  Asked asked_ = Asked::stays;
};

}  // namespace

bool claim_single_copy(const wchar_t* plugin) {
  static const Claim claim(plugin);
  return claim.binds();
}

bool release_kept_claim(const void* module) {
  injector::ProcessBlock* block = injector::process_block();
  if (block == nullptr || injector::process_block_tail() == nullptr || module == nullptr) {
    return false;  // no claim records a holder
  }
  const injector::process_lock hold;
  bool stepped_aside = false;
  for (BlockEntry& entry : block->entries) {
    const ClaimHolder* holder = holder_of(*block, entry);
    if (holder->step_aside == 0 || holder->module != reinterpret_cast<std::uintptr_t>(module)) {
      continue;
    }
    if (ask_to_step_aside(*block, entry, true) != Asked::stepped_aside) return false;
    stepped_aside = true;
  }
  return stepped_aside;
}

}  // namespace hostkit
