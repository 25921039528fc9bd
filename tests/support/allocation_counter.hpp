// Counts the program's heap allocations: the global allocation functions are
// replaced in allocation_counter.cpp.
#pragma once

#include <cstddef>

namespace testkit {
std::size_t allocations();
// How many of them have been freed.
std::size_t deallocations();
}  // namespace testkit
