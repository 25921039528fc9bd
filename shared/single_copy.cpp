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

using StepAside = bool (*)(bool unloaded);

// The slot beside `entry` that holds its copy's step_aside; null when the
// block has no tail.
std::uint32_t* step_aside_slot(const injector::ProcessBlock& block, const BlockEntry& entry) {
  injector::ProcessBlockTail* tail = injector::process_block_tail();
  if (tail == nullptr) return nullptr;
  return &tail->step_aside[&entry - block.entries];
}

// Asks the copy that holds `entry` to step aside; when it does, the entry
// is free for a newer copy. Under the process lock.
bool ask_to_step_aside(const injector::ProcessBlock& block, BlockEntry& entry, bool unloaded) {
  std::uint32_t* slot = step_aside_slot(block, entry);
  if (slot == nullptr || *slot == 0) return false;  // a kit that cannot step aside
  if (!reinterpret_cast<StepAside>(*slot)(unloaded)) return false;
  *slot = 0;
  entry.key[0] = L'\0';
  entry.text[0] = L'\0';
  return true;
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
        if (ask_to_step_aside(*block, *other, false)) {
          other = nullptr;
          stepped_aside_ = true;
        }
      }
      if (other != nullptr) {
        binds_ = false;
      } else if (BlockEntry* free = find_entry(*block, L"")) {
        copy_text(free->key, plugin);
        copy_text(free->text, folder);
        held_ = free;
        if (std::uint32_t* slot = step_aside_slot(*block, *free)) {
          *slot = reinterpret_cast<std::uint32_t>(&injector::step_aside);
        }
      }
      // A full table: this copy binds as if alone.
    }
    if (!binds_) note_other_copy(plugin, other_folder, folder);
    if (stepped_aside_) note_stepped_aside(plugin, other_folder);
  }
  ~Claim() {
    // A copy that stays loaded at its unload keeps working, bound to the
    // game: it is still the one copy, and a copy loaded after it binds
    // nothing unless this one steps aside for it.
    if (held_ == nullptr || injector::module_stays()) return;
    const injector::process_lock hold;
    if (std::uint32_t* slot = step_aside_slot(*injector::process_block(), *held_)) *slot = 0;
    held_->key[0] = L'\0';
    held_->text[0] = L'\0';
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
  static void note_stepped_aside(const wchar_t* plugin, const wchar_t* other_folder) {
    WideText<kModulePathBufferSize + 128> note;
    note << L"hostkit: " << plugin << L", loaded before from " << other_folder
         << L" and kept loaded at its unload, stepped aside: this copy binds\n";
    injector::leave_note(note.c_str());
  }

  BlockEntry* held_ = nullptr;
  bool binds_ = true;
  bool stepped_aside_ = false;
};

}  // namespace

bool claim_single_copy(const wchar_t* plugin) {
  static const Claim claim(plugin);
  return claim.binds();
}

bool release_kept_claim(const void* module) {
  injector::ProcessBlock* block = injector::process_block();
  injector::ProcessBlockTail* tail = injector::process_block_tail();
  if (block == nullptr || tail == nullptr || module == nullptr) return false;
  const injector::os::Api& os = injector::os::api();
  const injector::process_lock hold;
  bool stepped_aside = false;
  for (BlockEntry& entry : block->entries) {
    const std::uint32_t step_aside = *step_aside_slot(*block, entry);
    void* owner = nullptr;
    if (step_aside == 0 ||
        !os.module_from_address(reinterpret_cast<const void*>(step_aside), false, &owner) ||
        owner != module) {
      continue;
    }
    if (!ask_to_step_aside(*block, entry, true)) return false;
    stepped_aside = true;
  }
  return stepped_aside;
}

}  // namespace hostkit
