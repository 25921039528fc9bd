#include "shared/block_entry.hpp"

#include <iterator>

namespace hostkit {

// cppcheck-suppress constParameter ; the entry found is written through
BlockEntry* find_entry(injector::ProcessBlock& block, const wchar_t* key) {
  for (BlockEntry& entry : block.entries) {
    if (std::wcsncmp(entry.key, key, std::size(entry.key) - 1) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace hostkit
