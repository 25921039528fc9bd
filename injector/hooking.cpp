/*
 * The kit's out-of-line helpers: the assertion report that stays in release builds, the notes that
 * tell a debugger or the plug-in's log what became of a call site, the note that keeps the module
 * loaded once another mod's change sits over the kit's, and the search for chains that running
 * frames still hold. Each note is built in a fixed stack buffer by append and append_hex, which
 * return the new end so calls chain, and is closed with a NUL.
 */
#include "injector/hooking.hpp"

#include <cassert>
#include <cstdlib>

#include "injector/chain.hpp"
#include "injector/frames.hpp"
#include "injector/note.hpp"
#include "injector/os.hpp"
#include "injector/threads.hpp"
#include "injector/unload.hpp"

namespace injector {

void assertion_failed(const char* expression, const char* file, unsigned line) {
  // abort follows so the function never returns, as its [[noreturn]] declaration promises.
  _assert(expression, file, line);
  std::abort();
}

namespace {

// Appends `value` in upper-case hex, at least `digits` digits of it. (No
// printf: the formatting code it brings would be most of a plug-in's kit.)
char* append_hex(char* at, std::uint32_t value, int digits) {
  while (digits < 8 && (value >> (4 * digits)) != 0) ++digits;
  // digits grows while set bits lie above it, up to 8: 0x1A5 with digits 1 becomes 3 and prints
  // "1A5"; zero with digits 1 prints "0".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    *at++ = "0123456789ABCDEF"[(value >> shift) & 0xF];
  }
  return at;
}

char* append(char* at, const char* text) {
  while (*text != '\0') *at++ = *text++;
  return at;
}

}  // namespace

void note_site_left_alone(std::uintptr_t site, std::uintptr_t address) {
  // Read plainly, for the note only: no protection change for it.
  std::uint8_t bytes[6] = {};
  read_raw(bytes, sizeof bytes, address, false);
  char note[160];
  char* at = append(note, "hostkit: call site 0x");
  at = append_hex(at, static_cast<std::uint32_t>(site), 1);
  at = append(at, " holds");
  // Two digits per byte, so each byte shows in full, leading zero included.
  for (std::uint8_t byte : bytes) {
    *at++ = ' ';
    at = append_hex(at, byte, 2);
  }
  at = append(at, ", no relative CALL (another mod's patch?): left as it stands, not hooked\n");
  *at = '\0';
  injector::leave_note(note);
}

void note_site_bound(std::uintptr_t site, std::uintptr_t address, std::uintptr_t callee) {
  char line[160];
  char* at = append(line, "hostkit: call site 0x");
  at = append_hex(at, static_cast<std::uint32_t>(site), 1);
  // The address in this process appears only when it differs from the site's own number.
  if (address != site) {
    at = append(at, " (at 0x");
    at = append_hex(at, static_cast<std::uint32_t>(address), 8);
    at = append(at, ")");
  }
  at = append(at, ", a relative CALL to 0x");
  at = append_hex(at, static_cast<std::uint32_t>(callee), 8);
  at = append(at, ": hooked, its chain runs there\n");
  *at = '\0';
  note_for_log(line);
}

void note_site_not_planted(std::uintptr_t site, std::uintptr_t address) {
  char note[160];
  char* at = append(note, "hostkit: call site 0x");
  at = append_hex(at, static_cast<std::uint32_t>(site), 1);
  at = append(at, " at 0x");
  at = append_hex(at, static_cast<std::uint32_t>(address), 8);
  at = append(at,
              ": a thread of the game stood inside it each time: left as it stands, not hooked\n");
  *at = '\0';
  injector::leave_note(note);
}

void note_site_taken_over(std::uintptr_t address) {
  char why[128];
  char* at = append(why, "the code at 0x");
  at = append_hex(at, static_cast<std::uint32_t>(address), 8);
  at = append(at, " that it changed now holds another mod's change, which calls into it");
  *at = '\0';
  stay_loaded(why);
}

bool chains_held_by_runs(const void** found, std::size_t capacity, std::size_t* count) {
  *count = 0;
  std::uintptr_t base = 0;
  std::uintptr_t size = 0;
  // The range is that of the module holding this very function.
  if (!os::api().module_range(reinterpret_cast<const void*>(&chains_held_by_runs), &base, &size)) {
    return false;
  }
  return chains_in_use(own_frames(), base, base + size, found, capacity, count);
}

}  // namespace injector
