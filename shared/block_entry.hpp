// The named entries of the block the kit's copies share in a process
// (injector/process_block.hpp): what one copy leaves there for the others.
// Read and written only under the process lock.
#pragma once

#include <cstddef>
#include <cwchar>

#include "injector/process_block.hpp"

namespace hostkit {

using BlockEntry = injector::ProcessBlock::Entry;

// The entry whose key is `key` (cut to the key's size), if any; an empty key
// finds a free entry.
BlockEntry* find_entry(injector::ProcessBlock& block, const wchar_t* key);

// Copies `from` into `to`, cut to its size.
template <std::size_t size>
void copy_text(wchar_t (&to)[size], const wchar_t* from) {
  std::wcsncpy(to, from, size - 1);
  to[size - 1] = L'\0';
}

}  // namespace hostkit
