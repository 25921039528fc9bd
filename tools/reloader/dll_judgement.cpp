/*
 * Judges from a file's first bytes and its size whether it is a whole 32-bit x86 DLL. It checks
 * the MZ mark, follows the offset at 0x3C to the PE signature, then checks the machine, the DLL
 * flag and the optional header's magic. Finally it takes the furthest byte that any header
 * describes and compares that with the file's size. Every check is ordered so that each read lies
 * inside `head_size`, and all headers must fit within `kHeadBytes`. A head too short for the next
 * check yields `cut_short` or `whole`, depending on whether the file itself is big enough.
 */
#include "tools/reloader/dll_judgement.hpp"

#include <cstring>

namespace reloader {
namespace {

// The places of the PE format this judgement reads.
constexpr std::size_t kNewHeaderOffset = 0x3C;  // of the DOS header: where "PE\0\0" is
constexpr std::size_t kFileHeaderSize = 20;     // after the 4-byte signature
constexpr std::uint16_t kMachineI386 = 0x14C;   // IMAGE_FILE_MACHINE_I386
constexpr std::uint16_t kDllFlag = 0x2000;      // IMAGE_FILE_DLL
constexpr std::uint16_t kOptionalPe32 = 0x10B;  // IMAGE_NT_OPTIONAL_HDR32_MAGIC
constexpr std::size_t kOptionalSizeOfHeaders = 60;
constexpr std::size_t kOptionalDirectoryCount = 92;
constexpr std::size_t kOptionalDirectories = 96;  // each 8 bytes: place, size
constexpr std::size_t kSecurityDirectory = 4;     // a file offset, unlike the others
constexpr std::size_t kSectionSize = 40;          // raw size at +16, raw offset at +20
constexpr std::size_t kSymbolSize = 18;           // COFF symbols; 4 bytes of string table follow
constexpr std::uint16_t kMostSections = 96;

// `memcpy` reads a field at any offset, with no alignment needed.
std::uint32_t u32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}
std::uint16_t u16(const std::uint8_t* at) {
  std::uint16_t value = 0;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// `needed` is how many bytes the file must hold: with `needed` 0x40 and a 0x30-byte file, the
// result is `cut_short`, 0x40.
DllJudgement sized(std::uint64_t needed, std::uint64_t file_size) {
  return {file_size < needed ? DllVerdict::cut_short : DllVerdict::whole, needed};
}

}  // namespace

DllJudgement judge_dll(const std::uint8_t* head, std::size_t head_size, std::uint64_t file_size) {
  if (head_size < 2 || head[0] != 'M' || head[1] != 'Z') return {DllVerdict::not_a_program, 0};
  // A 50-byte file that starts with "MZ" gets here and is judged `cut_short`, needing 64 bytes.
  if (head_size < kNewHeaderOffset + 4) return sized(kNewHeaderOffset + 4, file_size);
  const std::uint64_t pe = u32(head + kNewHeaderOffset);
  // With the PE signature at 0x80, the optional header starts at 0x80 + 4 + 20 = 0x98.
  const std::uint64_t optional = pe + 4 + kFileHeaderSize;
  // Headers past the head: no linker writes them. Past what was read of a
  // shorter file: it is cut short.
  if (optional > kHeadBytes) return {DllVerdict::not_a_program, 0};
  if (optional > head_size) return sized(optional, file_size);
  // The signature is read only once `pe + 24` is known to lie inside the head.
  if (u32(head + pe) != 0x00004550) return {DllVerdict::not_a_program, 0};  // "PE\0\0"
  const std::uint8_t* const file_header = head + pe + 4;
  if (u16(file_header) != kMachineI386) return {DllVerdict::not_x86, 0};
  const std::uint16_t sections = u16(file_header + 2);
  const std::uint32_t symbols_at = u32(file_header + 8);
  const std::uint32_t symbols = u32(file_header + 12);
  const std::uint16_t optional_size = u16(file_header + 16);
  if ((u16(file_header + 18) & kDllFlag) == 0) return {DllVerdict::not_a_dll, 0};

  // With the optional header at 0x98, `optional_size` 0xE0 and 4 sections, the section table
  // starts at 0x178 and the headers end at 0x178 + 4 × 40 = 0x218.
  const std::uint64_t section_table = optional + optional_size;
  const std::uint64_t headers_end =
      section_table + static_cast<std::uint64_t>(sections) * kSectionSize;
  // The optional header must at least reach its data directories, so that the reads below stay
  // inside it.
  if (optional_size < kOptionalDirectories || sections > kMostSections) {
    return {DllVerdict::not_a_program, 0};
  }
  if (headers_end > kHeadBytes) return {DllVerdict::not_a_program, 0};
  if (headers_end > head_size) return sized(headers_end, file_size);
  const std::uint8_t* const optional_header = head + optional;
  if (u16(optional_header) != kOptionalPe32) return {DllVerdict::not_x86, 0};  // PE32+: 64-bit

  // The end of the furthest part the headers describe.
  std::uint64_t needed = headers_end;
  // Works in 64 bits, so a 32-bit start plus size cannot wrap; parts of size zero are skipped, and
  // `needed` only ever grows.
  const auto reaches = [&needed](std::uint64_t start, std::uint64_t size) {
    if (size != 0 && start + size > needed) needed = start + size;
  };
  reaches(0, u32(optional_header + kOptionalSizeOfHeaders));
  for (std::size_t at = section_table; at < headers_end; at += kSectionSize) {
    // Each section's raw data runs from its file offset (+20) for its raw size (+16).
    reaches(u32(head + at + 20), u32(head + at + 16));
  }
  // Each symbol is 18 bytes, and the string table's 4-byte length follows: 10 symbols reach 184
  // bytes past `symbols_at`.
  if (symbols_at != 0) reaches(symbols_at, static_cast<std::uint64_t>(symbols) * kSymbolSize + 4);
  const std::uint32_t directories = u32(optional_header + kOptionalDirectoryCount);
  const std::size_t security = kOptionalDirectories + kSecurityDirectory * 8;
  // The security entry sits at 96 + 4 × 8 = 128 in the optional header. It is read only when the
  // header declares more than 4 directories and is long enough to hold the entry's 8 bytes, 136.
  if (directories > kSecurityDirectory && optional_size >= security + 8) {
    const std::uint32_t signature_at = u32(optional_header + security);
    if (signature_at != 0) reaches(signature_at, u32(optional_header + security + 4));
  }
  return sized(needed, file_size);
}

// Gives "" for any value outside the enumerators.
const char* verdict_text(DllVerdict verdict) {
  switch (verdict) {
    case DllVerdict::whole:
      return "is a whole 32-bit x86 DLL";
    case DllVerdict::not_a_program:
      return "is not a program: it has no PE headers";
    case DllVerdict::not_x86:
      return "is a program for another processor (or a 64-bit one), not a 32-bit x86 DLL";
    case DllVerdict::not_a_dll:
      return "is a program (an EXE), not a DLL";
    case DllVerdict::cut_short:
      return "ends before the end its headers give: a build cut short";
  }
  return "";
}

}  // namespace reloader
