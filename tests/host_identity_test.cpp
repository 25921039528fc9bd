// Build detection by entry point, GameVersion by code bytes, and the kit
// context, in the stand-in host. Every test runs in a process of its own, so
// each sees the kit's first use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "shared/game_version.hpp"
#include "shared/host_module.hpp"
#include "shared/kit_context.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/host_image_header.hpp"
#include "tests/support/os_fake.hpp"

namespace {

using hostkit::GameVersion;
using hostkit::HostVersionInfo;
using hostkit::kit_context;

// ---- the entry-point table ---------------------------------------------------

struct BuildCase {
  std::uint32_t key;        // AddressOfEntryPoint + 0x400000
  std::uint8_t patch_byte;  // what the host holds at 0x406A20
  HostVersionInfo expected;
  std::uint32_t packed;  // the first four bytes as one little-endian value
};
void PrintTo(const BuildCase& c, std::ostream* os) { *os << std::hex << c.key; }

// Builds the record in its field order, narrowing major, minor and alt to one byte and revision to
// two, so a revision such as 1792 still fits.
HostVersionInfo info(char game, char region, int major, int minor, int revision, char mark,
                     int alt) {
  return {game,
          region,
          static_cast<std::uint8_t>(major),
          static_cast<std::uint8_t>(minor),
          static_cast<std::uint16_t>(revision),
          mark,
          static_cast<std::uint8_t>(alt)};
}

// The fixed rows cover known entry points; the two last fixed rows are unknown keys and expect an
// all-zero record with packed 0.
std::vector<BuildCase> build_cases() {
  std::vector<BuildCase> cases = {
      {0x5C1E70, 0xE9, info('3', 0, 1, 0, 0, 0, 0), 0x00010033},
      {0x5C2130, 0xE9, info('3', 0, 1, 1, 0, 0, 0), 0x01010033},
      {0x5C6FD0, 0xE9, info('3', 0, 1, 1, 0, 0, 1), 0x01010033},
      {0x9912ED, 0xE9, info('3', 0, 1, 1, 0, 0, 1), 0x01010033},
      {0x667BF0, 0xE9, info('V', 0, 1, 0, 0, 0, 0), 0x00010056},
      {0x667C40, 0xE9, info('V', 0, 1, 1, 0, 0, 0), 0x01010056},
      {0x666BA0, 0xE9, info('V', 0, 1, 1, 0, 0, 1), 0x01010056},
      {0xA402ED, 0xE9, info('V', 0, 1, 1, 0, 0, 1), 0x01010056},
      {0x8252FC, 0xE9, info('S', 'U', 1, 1, 0, 0, 0), 0x01015553},
      {0x82533C, 0xE9, info('S', 'E', 1, 1, 0, 0, 0), 0x01014553},
      {0x85EC4A, 0xE9, info('S', 0, 3, 0, 0, 0, 1), 0x00030053},
      {0xD3C3DB, 0xE9, info('S', 0, 3, 0, 0, 0, 1), 0x00030053},
      {0xC965AD, 0xE9, info('I', 'U', 1, 0, 1024, 0, 0), 0x00015549},
      {0xD0D011, 0xE9, info('I', 'U', 1, 0, 1792, 0, 0), 0x00015549},
      {0xD0AF06, 0xE9, info('E', 'U', 1, 1, 2, 0, 0), 0x01015545},
      {0x123456, 0xE9, info(0, 0, 0, 0, 0, 0, 0), 0},
      {0x400000, 0xE9, info(0, 0, 0, 0, 0, 0, 0), 0},
  };
  // The four keys whose patch mark comes from the byte at 0x406A20.
  for (std::uint8_t byte : {std::uint8_t{0xE9}, std::uint8_t{0xE8}, std::uint8_t{0x00}}) {
    // Only the exact byte 0xE9 gives the mark 'H'; 0xE8 and 0x00 both give no mark, so a near byte
    // is not enough.
    const char mark = byte == 0xE9 ? 'H' : 0;
    // Four keys times three bytes add twelve cases to the table.
    cases.push_back({0x824570, byte, info('S', 'U', 1, 0, 0, mark, 0), 0x00015553});
    cases.push_back({0x82457C, byte, info('S', 'U', 1, 0, 0, mark, 0), 0x00015553});
    cases.push_back({0x8245B0, byte, info('S', 'E', 1, 0, 0, mark, 0), 0x00014553});
    cases.push_back({0x8245BC, byte, info('S', 'E', 1, 0, 0, mark, 0), 0x00014553});
  }
  return cases;
}

class EntryPointTable : public testing::TestWithParam<BuildCase> {};

TEST_P(EntryPointTable, FillsTheBuildRecordOnFirstUse) {
  const BuildCase& c = GetParam();
  // The entry point is set before the first call to kit_context(), because the build record is
  // filled once, on first use, and each test runs in its own process; the table key is that entry
  // point plus 0x400000.
  testkit::set_entry_point(c.key - 0x400000);
  standin::poke_value<std::uint8_t>(game::code::kPatchMarkByte, c.patch_byte);

  const HostVersionInfo& version = kit_context().version;
  EXPECT_EQ(version, c.expected);
  std::uint32_t packed;
  // The first four bytes are game, region, major and minor; for info('3', 0, 1, 0, ...) they are
  // 0x33, 0x00, 0x01, 0x00, read little-endian as 0x00010033.
  std::memcpy(&packed, &version, 4);
  EXPECT_EQ(packed, c.packed);
  std::uint8_t zero[8] = {};
  // An all-zero first eight bytes must go with exactly the cases whose packed value is 0, so an
  // unknown key leaves the record fully cleared.
  EXPECT_EQ(std::memcmp(&version, zero, 8) == 0, c.packed == 0);
}

// The name carries both key and byte, since the same key appears with three patch bytes and names
// must differ, e.g. key_8245BC_byte_E8.
INSTANTIATE_TEST_SUITE_P(AllKeys, EntryPointTable, testing::ValuesIn(build_cases()),
                         [](const testing::TestParamInfo<BuildCase>& i) {
                           char name[32];
                           std::snprintf(name, sizeof name, "key_%06X_byte_%02X", i.param.key,
                                         i.param.patch_byte);
                           return std::string(name);
                         });

// Both resolve_address calls and the plugin name come from one context, so the image header is
// looked up only once across them.
TEST(KitContext, CarriesTheProgramsDefaultNameAndIsCreatedOnce) {
  testkit::OsFake os;
  EXPECT_EQ(hostkit::resolve_address(0x1234), 0x1234u);
  EXPECT_EQ(hostkit::resolve_address(0x5678), 0x5678u);
  EXPECT_STREQ(kit_context().plugin_name, "Kit Test Program");
  // The build is detected once: one look at the process image's header.
  EXPECT_THAT(os.module_handle_names, testing::ElementsAre(""));
}

// ---- GameVersion -------------------------------------------------------------

// Writes the code bytes that the probes look for (or anything else).
void set_probe(std::uintptr_t address, std::uint32_t value) {
  standin::poke_value<std::uint32_t>(address, value);
}

void clear_probes() {
  for (std::uintptr_t a : {game::code::kStart, game::probe::k8245BC, game::probe::k8252FC,
                           game::probe::k82533C, game::probe::k858D51, game::probe::k858C61}) {
    set_probe(a, 0xCCCCCCCC);
  }
}

struct ProbeCase {
  std::uintptr_t address;
  std::uint32_t value;
  std::int32_t version;
};
void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << std::hex << c.address << "=" << c.value;
}

class Probes : public testing::TestWithParam<ProbeCase> {};

// All other probes are cleared, so only the one place set here can produce a code.
TEST_P(Probes, EachProbeValueGivesItsCode) {
  clear_probes();
  set_probe(GetParam().address, GetParam().value);
  EXPECT_EQ(GameVersion(), GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Codes, Probes,
    testing::Values(ProbeCase{0x401000, 0x53EC8B55, 1001}, ProbeCase{0x401000, 0x16197BE9, 1002},
                    ProbeCase{0x8245BC, 0x000094BF, 1011}, ProbeCase{0x8252FC, 0x000094BF, 1101},
                    ProbeCase{0x82533C, 0x000094BF, 1111}, ProbeCase{0x858D51, 0x3539F633, 3200},
                    ProbeCase{0x858C61, 0x3539F633, 3210},
                    // Near misses: one byte off, or a value at another probe's place.
                    ProbeCase{0x401000, 0x53EC8B56, 0}, ProbeCase{0x401000, 0x000094BF, 0},
                    ProbeCase{0x8245BC, 0x3539F633, 0}, ProbeCase{0x858C61, 0x000094BF, 0}));

// Three places match; 0x8245BC comes before 0x8252FC and 0x858C61 in the probing order, so its
// code 1011 wins.
TEST(GameVersionProbes, TheFirstMatchWins) {
  clear_probes();
  set_probe(0x8252FC, 0x000094BF);
  set_probe(0x8245BC, 0x000094BF);
  set_probe(0x858C61, 0x3539F633);
  EXPECT_EQ(GameVersion(), 1011);
}

// Each lift to PAGE_EXECUTE_READWRITE marks one probe read of four bytes, so the addresses form a
// log of the probes in the order they were read.
std::vector<std::uintptr_t> lifted(const testkit::OsFake& os) {
  std::vector<std::uintptr_t> addresses;
  for (const auto& call : os.protect_calls) {
    if (call.protection == PAGE_EXECUTE_READWRITE) {
      EXPECT_EQ(call.size, 4u);
      addresses.push_back(call.address);
    }
  }
  return addresses;
}

// 0x401000 is read twice because two values are compared there; the second GameVersion() call adds
// no reads, so the result is kept after the first run.
TEST(GameVersionProbes, NoMatchReadsEveryProbeInOrderTheFirstTwiceAndOnlyOnce) {
  clear_probes();
  // Creating the context here keeps its own header reads out of the OsFake log that starts on the
  // next line.
  hostkit::resolve_address(0);  // the context's own reads are not probes
  testkit::OsFake os;
  EXPECT_EQ(GameVersion(), 0);
  EXPECT_EQ(GameVersion(), 0);
  EXPECT_THAT(lifted(os), testing::ElementsAre(0x401000, 0x401000, 0x8245BC, 0x8252FC, 0x82533C,
                                               0x858D51, 0x858C61));
}

// The match at 0x401000 is found on its second read, so none of the five later places is read.
TEST(GameVersionProbes, AMatchStopsTheProbing) {
  clear_probes();
  set_probe(0x401000, 0x16197BE9);
  hostkit::resolve_address(0);
  testkit::OsFake os;
  EXPECT_EQ(GameVersion(), 1002);
  EXPECT_THAT(lifted(os), testing::ElementsAre(0x401000, 0x401000));
}

// 0x42533C plus 0x400000 is the key 0x82533C, whose table row gives 'S', 'E', 1.1, while every
// code probe stays cleared.
TEST(GameVersionProbes, IsIndependentOfTheEntryPointTable) {
  testkit::set_entry_point(0x42533C);
  clear_probes();
  EXPECT_EQ(kit_context().version, info('S', 'E', 1, 1, 0, 0, 0));
  EXPECT_EQ(GameVersion(), 0) << "a known entry point does not make a known code";
}

// The key 0x401234 is not in the table, so the record stays empty while the probe still yields
// 1001.
TEST(GameVersionProbes, AnUnknownEntryPointStillGetsItsCode) {
  testkit::set_entry_point(0x00001234);
  clear_probes();
  set_probe(0x401000, 0x53EC8B55);
  EXPECT_EQ(GameVersion(), 1001);
  EXPECT_EQ(kit_context().version, HostVersionInfo{});
}

TEST(GameVersionProbes, ConcurrentFirstCallsProbeOnceAndAgree) {
  clear_probes();
  set_probe(0x858C61, 0x3539F633);
  hostkit::resolve_address(0);
  testkit::OsFake os;
  std::vector<std::int32_t> seen(8, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = GameVersion(); });
  for (auto& t : threads) t.join();
  EXPECT_THAT(seen, testing::Each(3210));
  // Seven lifts are one probing run; eight threads each probing would give fifty-six.
  EXPECT_EQ(lifted(os).size(), 7u) << "one probing run: 0x401000 twice, then five more";
}

TEST(KitContext, ConcurrentFirstUsesCreateOneContext) {
  // The key becomes 0x8252FC, which the table maps to 'S', 'U', 1.1.
  testkit::set_entry_point(0x8252FC - 0x400000);
  testkit::OsFake os;
  std::vector<const hostkit::KitContext*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&seen, i] { seen[i] = &kit_context(); });
  for (auto& t : threads) t.join();
  EXPECT_THAT(seen, testing::Each(seen[0]));
  EXPECT_EQ(seen[0]->version, info('S', 'U', 1, 1, 0, 0, 0));
  EXPECT_EQ(os.module_handle_names.size(), 1u);
}

// At the preferred base 0x400000, an address maps to itself, including 0.
TEST(HostAddress, IsTheIdentityForAnExecutableAtItsPreferredBase) {
  EXPECT_EQ(hostkit::host_module_base(), 0x400000u);
  EXPECT_EQ(hostkit::host_address(0x400000), 0x400000u);
  EXPECT_EQ(hostkit::host_address(0xB6F028), 0xB6F028u);
  EXPECT_EQ(hostkit::host_address(0), 0u);
}

// Unmapped addresses read as 0, which equals no probe value, so such a probe never matches.
TEST(ReadHostDword, AnUnmappedProbeAddressReadsAsNoMatch) {
  EXPECT_EQ(hostkit::read_host_dword(0x7FFF0000), 0u);
  EXPECT_EQ(hostkit::read_host_dword(0x10), 0u);
}

}  // namespace
