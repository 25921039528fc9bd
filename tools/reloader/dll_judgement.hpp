// Whether a file holds a whole 32-bit x86 DLL, judged from its headers and
// its size, before anything loads it. A build still being written, or cut
// short, ends before the parts its headers describe (its sections, its
// symbols, its signature); a file of another kind (an EXE, a 64-bit or ARM
// DLL, not a program at all) is not one the game can load. Portable (no
// Windows header), so that it is tested natively too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace reloader {

// The start of the file that judge_dll reads: the headers of any DLL a
// linker makes lie within it (a file whose headers go on past it is taken
// for no program).
inline constexpr std::size_t kHeadBytes = 8192;

enum class DllVerdict {
  whole,          // a 32-bit x86 DLL, as long as its headers say
  not_a_program,  // no program's headers at its start
  not_x86,        // a program for another processor, or a 64-bit one
  not_a_dll,      // a program, but not a DLL (an EXE)
  cut_short,      // it ends before what its headers describe
};

struct DllJudgement {
  DllVerdict verdict = DllVerdict::not_a_program;
  // The size its headers describe (cut_short and whole; 0 otherwise).
  std::uint64_t needed_size = 0;
};

// `head`: the file's first bytes, min(file_size, kHeadBytes) of them.
DllJudgement judge_dll(const std::uint8_t* head, std::size_t head_size, std::uint64_t file_size);

// The verdict in words, for a note: "is not a program (no PE headers)"...
const char* verdict_text(DllVerdict verdict);

}  // namespace reloader
