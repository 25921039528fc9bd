// The development loader's judgement of a DLL's file before it loads it:
// a whole 32-bit x86 DLL, or a file of another kind, or one that ends
// before what its headers describe (still being written, or cut short).
// Portable: built for Windows and natively, under the address and
// undefined-behaviour sanitizers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "tools/reloader/dll_judgement.hpp"

namespace {

using reloader::DllVerdict;

// A PE file's headers as a linker writes them, with what a case changes.
struct Shape {
  std::uint32_t new_header = 0x80;  // where "PE\0\0" is
  // 0x14C is the PE machine value for i386; for_x64 and for_arm64 put 0x8664 and 0xAA64 here, and
  // both must be judged not_x86.
  std::uint16_t machine = 0x14C;
  std::uint16_t characteristics = 0x2102;  // DLL, 32-bit, executable
  // 0x10B is the PE32 magic, and 0xE0 is the PE32 optional header's size with 16 data directories;
  // 0x20B (PE32+) must be judged not_x86, and a size of 0x40 not_a_program.
  std::uint16_t optional_magic = 0x10B;
  std::uint16_t optional_size = 0xE0;
  // Each COFF symbol record is 18 bytes, and a 4-byte string-table length follows the records, so
  // 10 symbols at 0x1600 end at 0x1600 + 180 + 4 = 0x1600 + 184.
  std::uint32_t symbols_at = 0;
  std::uint32_t symbols = 0;
  // The certificate table's file offset and size; a signature of 0x100 bytes at 0x1600 makes the
  // file end at 0x1700.
  std::uint32_t signature_at = 0;
  std::uint32_t signature_size = 0;
  // Sections: (raw offset, raw size); the headers end at 0x400.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sections = {
      {0x400, 0x1000}, {0x1400, 0x200}, {0, 0}};  // .bss: no data
};

// Grows the vector when the field lies past its end, so a new_header past 0x400 (0x1000, 0x3000)
// yields a head that reaches that far.
void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  if (bytes.size() < at + 4) bytes.resize(at + 4);
  std::memcpy(bytes.data() + at, &value, 4);
}
void put16(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint16_t value) {
  if (bytes.size() < at + 2) bytes.resize(at + 2);
  std::memcpy(bytes.data() + at, &value, 2);
}

// The file's headers: what judge_dll reads of it.
std::vector<std::uint8_t> headers(const Shape& shape) {
  // Zero-filled up to SizeOfHeaders, so the only non-zero bytes are the ones a case sets.
  std::vector<std::uint8_t> bytes(0x400, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  put32(bytes, 0x3C, shape.new_header);
  const std::size_t pe = shape.new_header;
  put32(bytes, pe, 0x00004550);
  put16(bytes, pe + 4, shape.machine);
  // NumberOfSections is the table's length, so the .bss entry counts as the third section.
  put16(bytes, pe + 6, static_cast<std::uint16_t>(shape.sections.size()));
  put32(bytes, pe + 12, shape.symbols_at);
  put32(bytes, pe + 16, shape.symbols);
  put16(bytes, pe + 20, shape.optional_size);
  put16(bytes, pe + 22, shape.characteristics);
  // The COFF file header is 20 bytes after the 4-byte signature, so the optional header starts 24
  // bytes past new_header, at 0x98 by default.
  const std::size_t optional = pe + 24;
  put16(bytes, optional, shape.optional_magic);
  put32(bytes, optional + 60, 0x400);  // SizeOfHeaders
  put32(bytes, optional + 92, 16);     // NumberOfRvaAndSizes
  // Data directory 4, the certificate table, sits at 96 + 4 * 8; the signed cases show that its
  // offset and size count toward the needed size.
  put32(bytes, optional + 96 + 32, shape.signature_at);
  put32(bytes, optional + 96 + 36, shape.signature_size);
  // The section table follows the optional header by its declared size, not by 0xE0, so by default
  // it starts at 0x98 + 0xE0 = 0x178.
  std::size_t section = optional + shape.optional_size;
  for (const auto& [offset, size] : shape.sections) {
    // SizeOfRawData and PointerToRawData lie at +16 and +20 of each 40-byte entry; the default
    // sections end at 0x1400 and 0x1600, so a whole file needs 0x1600.
    put32(bytes, section + 16, size);
    put32(bytes, section + 20, offset);
    section += 40;
  }
  return bytes;
}

// Passes judge_dll no more bytes than the file has or kHeadBytes allows, together with the full
// file size; a 0x90-byte file therefore gives a 0x90-byte head.
reloader::DllJudgement judge(const std::vector<std::uint8_t>& head, std::uint64_t file_size) {
  const std::size_t size = static_cast<std::size_t>(
      std::min<std::uint64_t>({head.size(), file_size, reloader::kHeadBytes}));
  return reloader::judge_dll(head.data(), size, file_size);
}

struct Case {
  const char* name;
  Shape shape;
  std::uint64_t file_size;
  DllVerdict verdict;
  std::uint64_t needed;  // for whole and cut_short
};
// gtest prints a parameter through this, so a failure names its case instead of dumping the
// struct's bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Takes a captureless lambda, which converts to this function pointer, and applies it to the
// default shape.
Shape with(void (*change)(Shape&)) {
  Shape shape;
  change(shape);
  return shape;
}

class JudgeDll : public testing::TestWithParam<Case> {};

TEST_P(JudgeDll, TellsAWholeDllFromOtherFiles) {
  const Case& c = GetParam();
  const reloader::DllJudgement judged = judge(headers(c.shape), c.file_size);
  EXPECT_EQ(judged.verdict, c.verdict);
  // needed_size is checked only for these two verdicts; the other cases carry 0 unchecked.
  if (c.verdict == DllVerdict::whole || c.verdict == DllVerdict::cut_short) {
    EXPECT_EQ(judged.needed_size, c.needed);
  }
  // Every verdict, including each refusal, must have text to report.
  EXPECT_NE(std::string(reloader::verdict_text(judged.verdict)), "");
}

// Needed sizes follow the headers: a file cut to 0x30 needs 0x40 to read the offset at 0x3C, a
// file cut to 0x90 needs 0x98 to cover the COFF header after "PE\0\0" at 0x80, and a file holding
// only its headers still needs 0x1600. The {0,0} .bss entry adds nothing.
INSTANTIATE_TEST_SUITE_P(
    Files, JudgeDll,
    testing::Values(
        Case{"whole", Shape{}, 0x1600, DllVerdict::whole, 0x1600},
        Case{"with_data_after_its_sections", Shape{}, 0x9000, DllVerdict::whole, 0x1600},
        Case{"one_byte_short", Shape{}, 0x15FF, DllVerdict::cut_short, 0x1600},
        Case{"its_headers_only", Shape{}, 0x400, DllVerdict::cut_short, 0x1600},
        Case{"cut_inside_its_headers", Shape{}, 0x90, DllVerdict::cut_short, 0x98},
        Case{"cut_before_its_new_header", Shape{}, 0x30, DllVerdict::cut_short, 0x40},
        Case{"symbols_after_its_sections",
             with([](Shape& s) { s.symbols_at = 0x1600, s.symbols = 10; }), 0x1600 + 184,
             DllVerdict::whole, 0x1600 + 184},
        Case{"its_symbols_cut_short", with([](Shape& s) { s.symbols_at = 0x1600, s.symbols = 10; }),
             0x1600 + 183, DllVerdict::cut_short, 0x1600 + 184},
        Case{"signed", with([](Shape& s) { s.signature_at = 0x1600, s.signature_size = 0x100; }),
             0x1700, DllVerdict::whole, 0x1700},
        Case{"its_signature_cut_short",
             with([](Shape& s) { s.signature_at = 0x1600, s.signature_size = 0x100; }), 0x16FF,
             DllVerdict::cut_short, 0x1700},
        Case{"an_exe", with([](Shape& s) { s.characteristics = 0x0102; }), 0x1600,
             DllVerdict::not_a_dll, 0},
        Case{"for_x64", with([](Shape& s) { s.machine = 0x8664; }), 0x1600, DllVerdict::not_x86, 0},
        Case{"for_arm64", with([](Shape& s) { s.machine = 0xAA64; }), 0x1600, DllVerdict::not_x86,
             0},
        Case{"a_64_bit_optional_header", with([](Shape& s) { s.optional_magic = 0x20B; }), 0x1600,
             DllVerdict::not_x86, 0},
        Case{"an_optional_header_too_small", with([](Shape& s) { s.optional_size = 0x40; }), 0x1600,
             DllVerdict::not_a_program, 0},
        Case{"headers_past_the_head", with([](Shape& s) { s.new_header = 0x3000; }), 0x4000,
             DllVerdict::not_a_program, 0},
        Case{"headers_past_a_short_file", with([](Shape& s) { s.new_header = 0x1000; }), 0x1010,
             DllVerdict::cut_short, 0x1018}));

// A real DLL cut to 0x30 bytes is cut_short, but a file that fails the MZ or PE check is
// not_a_program however short it is, and a null head of size 0 too.
TEST(JudgeDll, TakesAFileWithoutProgramHeadersForNoProgram) {
  const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
  EXPECT_EQ(judge(text, text.size()).verdict, DllVerdict::not_a_program);
  EXPECT_EQ(reloader::judge_dll(nullptr, 0, 0).verdict, DllVerdict::not_a_program);
  const std::vector<std::uint8_t> just_m = {'M'};
  EXPECT_EQ(judge(just_m, 1).verdict, DllVerdict::not_a_program);
  std::vector<std::uint8_t> no_pe = headers(Shape{});
  no_pe[0x80] = 'N';
  EXPECT_EQ(judge(no_pe, 0x1600).verdict, DllVerdict::not_a_program);
}

TEST(JudgeDll, ReadsNoFurtherThanItsHeadWhateverTheHeadersSay) {
  // A section table that would run past the head, in a file as long.
  Shape shape;
  // With 96 entries the table runs from 0x178 to 0x178 + 96 * 40 = 0x1078.
  shape.sections.assign(96, {0x400, 0x10});
  std::vector<std::uint8_t> bytes = headers(shape);
  // The head is cut to what the loader reads; the verdict stays whole, since the file's 0x10000
  // bytes exceed the 0x410 each section needs.
  bytes.resize(reloader::kHeadBytes);
  EXPECT_EQ(judge(bytes, 0x10000).verdict, DllVerdict::whole);
  shape.sections.assign(97, {0x400, 0x10});
  EXPECT_EQ(judge(headers(shape), 0x10000).verdict, DllVerdict::not_a_program)
      << "more sections than a program may have";

  std::vector<std::uint8_t> far = headers(Shape{});
  // An e_lfanew just below 2^32: adding the 24 header bytes passes 2^32, and the verdict must
  // still be not_a_program.
  put32(far, 0x3C, 0xFFFFFFF0);
  EXPECT_EQ(judge(far, 0x10000).verdict, DllVerdict::not_a_program) << "headers past the head";
}

}  // namespace
