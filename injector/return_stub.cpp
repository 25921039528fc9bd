#include "injector/return_stub.hpp"

#include <cstring>

#include "injector/os.hpp"
#include "injector/process_block.hpp"

extern "C" {
// The code, in this image (frames.cpp): copied out, since it must outlive it.
extern const std::uint8_t hostkit_return_to_game[];
extern const std::uint8_t hostkit_return_to_game_end[];
}

namespace injector {
namespace {

// The code, copied into lasting memory that is then made execute-read.
std::uintptr_t make_stub() {
  const os::Api& os = os::api();
  const auto size = static_cast<std::size_t>(hostkit_return_to_game_end - hostkit_return_to_game);
  void* code = os.allocate_lasting(size);
  if (code == nullptr) return 0;
  std::memcpy(code, hostkit_return_to_game, size);
  std::uint32_t previous = 0;
  if (!os.protect(reinterpret_cast<std::uintptr_t>(code), size, os::kExecuteRead, &previous)) {
    return 0;
  }
  return reinterpret_cast<std::uintptr_t>(code);
}

std::uintptr_t own_stub = 0;

}  // namespace

std::uintptr_t return_stub() {
  ProcessBlockTail* tail = process_block_tail();
  if (tail == nullptr) {
    if (own_stub == 0) own_stub = make_stub();
    return own_stub;
  }
  const process_lock hold;
  if (tail->return_stub == 0) tail->return_stub = static_cast<std::uint32_t>(make_stub());
  return tail->return_stub;
}

}  // namespace injector
