#include "shared/single_copy.hpp"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iterator>

#include "injector/note.hpp"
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

// The copy that binds records its plug-in's name and its folder in the
// process block, under the kit's process-wide lock, and takes the record
// away when it unloads, unless it stays loaded.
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
      if (const BlockEntry* other = find_entry(*block, plugin)) {
        binds_ = false;
        copy_text(other_folder, other->text);
      } else if (BlockEntry* free = find_entry(*block, L"")) {
        copy_text(free->key, plugin);
        copy_text(free->text, folder);
        held_ = free;
      }
      // A full table: this copy binds as if alone.
    }
    if (!binds_) note_other_copy(plugin, other_folder, folder);
  }
  ~Claim() {
    // A copy that stays loaded at its unload keeps working, bound to the
    // game: it is still the one copy, and a copy loaded after it must bind
    // nothing.
    if (held_ == nullptr || injector::module_stays()) return;
    const injector::process_lock hold;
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

  BlockEntry* held_ = nullptr;
  bool binds_ = true;
};

}  // namespace

bool claim_single_copy(const wchar_t* plugin) {
  static const Claim claim(plugin);
  return claim.binds();
}

}  // namespace hostkit
