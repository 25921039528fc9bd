#include "shared/single_copy.hpp"

#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <iterator>

#include "injector/os.hpp"
#include "shared/module_folder.hpp"

namespace hostkit {
namespace {

// What the binding copy leaves in the named block for the others to read.
struct BindingCopy {
  wchar_t folder[kModulePathBufferSize];
};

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
  WideText& operator<<(std::uint32_t number) {
    wchar_t digits[11];
    wchar_t* first = std::end(digits);
    *--first = L'\0';
    do {
      *--first = static_cast<wchar_t>(L'0' + number % 10);
      number /= 10;
    } while (number != 0);
    return *this << first;
  }
  const wchar_t* c_str() const { return text_; }

 private:
  wchar_t text_[size] = {};
  std::size_t length_ = 0;
};

// This module's folder, asked for without a message box: only for a note.
void own_folder(wchar_t (&folder)[kModulePathBufferSize]) {
  void* module = nullptr;
  folder[0] = L'\0';
  if (!injector::os::api().module_from_address(reinterpret_cast<const void*>(&own_folder), false,
                                               &module)) {
    return;
  }
  module_folder_wide(module, folder, static_cast<std::uint32_t>(std::size(folder)));
}

class Claim {
 public:
  explicit Claim(const wchar_t* plugin) {
    WideText<128> name;
    name << L"Local\\hostkit." << plugin << L"." << injector::os::api().process_id();
    injector::os::NamedBlock block;
    if (!injector::os::api().open_named_block(name.c_str(), sizeof(BindingCopy), &block)) return;
    auto* shared = static_cast<BindingCopy*>(block.view);
    if (block.existed) {
      // Another copy holds it; this one lets go at once, so that the block
      // goes with that copy.
      binds_ = false;
      note_other_copy(plugin, *shared);
      injector::os::api().close_named_block(block);
      return;
    }
    own_folder(shared->folder);
    held_ = block;
  }
  ~Claim() {
    if (held_.handle != nullptr) injector::os::api().close_named_block(held_);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  bool binds() const { return binds_; }

 private:
  static void note_other_copy(const wchar_t* plugin, const BindingCopy& other) {
    wchar_t own[kModulePathBufferSize];
    own_folder(own);
    wchar_t other_folder[kModulePathBufferSize];
    std::wmemcpy(other_folder, other.folder, std::size(other_folder));
    other_folder[std::size(other_folder) - 1] = L'\0';  // whatever the other copy left
    WideText<2 * kModulePathBufferSize + 128> note;
    note << L"hostkit: " << plugin << L" is loaded already, from " << other_folder
         << L"; this copy, from " << own << L", binds nothing\n";
    injector::os::api().debug_output_wide(note.c_str());
  }

  injector::os::NamedBlock held_;
  bool binds_ = true;
};

}  // namespace

bool claim_single_copy(const wchar_t* plugin) {
  static const Claim claim(plugin);
  return claim.binds();
}

}  // namespace hostkit
