#include "injector/frames.hpp"

namespace injector {

bool frame_is_live_further_out(const frame_record* record) {
  // Inner records lie lower on the stack: past `record`'s place, it is not
  // in the list.
  const auto wanted = reinterpret_cast<std::uintptr_t>(record);
  for (const frame_record* at = first_frame(); at != nullptr; at = at->next) {
    const auto place = reinterpret_cast<std::uintptr_t>(at);
    if (place == wanted) return true;
    if (place > wanted) return false;
  }
  return false;
}

}  // namespace injector

// The handlers of the records, and the code that finishes a game's CALL for
// a plug-in that is gone (copied out of the image by return_stub.cpp). The
// offsets are frame_record's (frames.hpp): next 0, handler 4, host slot 8,
// chain 12, the game's registers 16; those lie right above the game's
// return address.
// clang-format off
asm(R"(
    .text
    .p2align 4
    .globl _hostkit_entry_handler
_hostkit_entry_handler:
    movl $1, %eax                 # ExceptionContinueSearch
    ret

    .p2align 4
    .globl _hostkit_mark_handler
_hostkit_mark_handler:
    movl $1, %eax
    ret

    .p2align 4
    .globl _hostkit_return_to_game
    .globl _hostkit_return_to_game_end
_hostkit_return_to_game:          # the game's routine returned: EAX its value
    movl (%esp), %ecx             # the record, which call_host pushed
    pushl %eax
    movl (%ecx), %eax             # the thread's records as at the game's CALL
    movl %eax, %fs:0
    popl %eax
    movl 16(%ecx), %ecx           # the game's registers
    movl 0(%ecx), %ebx
    movl 4(%ecx), %esi
    movl 8(%ecx), %edi
    movl 12(%ecx), %ebp
    movl -4(%ecx), %edx           # the game's return address, right below them
    leal 16(%ecx), %esp           # past both, as the entry's return leaves it
    jmp *%edx
_hostkit_return_to_game_end:
)");
// clang-format on
