#include "shared/single_copy.hpp"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iterator>

#include "injector/note.hpp"
#include "injector/os.hpp"
#include "injector/process_block.hpp"
#include "shared/module_folder.hpp"

namespace hostkit {
namespace {

using Entry = injector::ProcessBlock::Entry;

// The entry whose key is `key` (cut to the key's size), if any; an empty key
// finds a free entry.
// cppcheck-suppress constParameter ; the entry found is written through
Entry* find_entry(injector::ProcessBlock& block, const wchar_t* key) {
  for (Entry& entry : block.entries) {
    if (std::wcsncmp(entry.key, key, std::size(entry.key) - 1) == 0) return &entry;
  }
  return nullptr;
}

template <std::size_t size>
void copy_text(wchar_t (&to)[size], const wchar_t* from) {
  std::wcsncpy(to, from, size - 1);
  to[size - 1] = L'\0';
}

// Wide text built up in a fixed buffer, cut short at its end. (No wide
// printf: the formatting code it brings would be most of viewfix's kit.)
template <std::size_t size>
class WideText {
 public:
  WideText& operator<<(const wchar_t* text) {
    while (*text != L'\0' && length_ + 1 < size) text_[length_++] = *text++;
    text_[length_] = L'\0';
    return *this;
  }
  const wchar_t* c_str() const { return text_; }

 private:
  wchar_t text_[size] = {};
  std::size_t length_ = 0;
};

// This module's folder, asked for without a message box.
void own_folder(wchar_t (&folder)[kModulePathBufferSize]) {
  void* module = nullptr;
  folder[0] = L'\0';
  if (!injector::os::api().module_from_address(reinterpret_cast<const void*>(&own_folder), false,
                                               &module)) {
    return;
  }
  module_folder_wide(module, folder, static_cast<std::uint32_t>(std::size(folder)));
}

// The copy that binds records its plug-in's name and its folder in the
// process block, under the kit's process-wide lock, and takes the record
// away when it unloads.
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
      if (const Entry* other = find_entry(*block, plugin)) {
        binds_ = false;
        copy_text(other_folder, other->text);
      } else if (Entry* free = find_entry(*block, L"")) {
        copy_text(free->key, plugin);
        copy_text(free->text, folder);
        held_ = free;
      }
      // A full table: this copy binds as if alone.
    }
    if (!binds_) note_other_copy(plugin, other_folder, folder);
  }
  ~Claim() {
    if (held_ == nullptr) return;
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
    injector::note(note.c_str());
  }

  Entry* held_ = nullptr;
  bool binds_ = true;
};

}  // namespace

bool claim_single_copy(const wchar_t* plugin) {
  static const Claim claim(plugin);
  return claim.binds();
}

}  // namespace hostkit
