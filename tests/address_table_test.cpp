// The host address table in the stand-in host, built once at the preferred
// image base and once rebased (STANDIN_BASE tells which). Every test runs in a
// process of its own, so each sees GameVersion's first probing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "shared/address_table.hpp"
#include "shared/game_version.hpp"
#include "shared/kit_context.hpp"
#include "standins/host/host_standins.hpp"
#include "tests/support/os_fake.hpp"

namespace {

// The image base this binary was built for. Each expected address below is a table address given
// for base 0x400000, moved by kBase - 0x400000: at base 0x400000 it is the table's own number, and
// when rebased it shifts by the same amount.
constexpr std::uint32_t kBase = STANDIN_BASE;

// Code bytes that make the probes find one build.
struct BuildCase {
  const char* name;
  std::uintptr_t probe;  // 0: the stand-in host's own first code bytes (1001)
  // The 32-bit word make_build writes at probe; it is unused when probe is 0.
  std::uint32_t value;
  // What GameVersion must report after resolving; 0 means no build was recognised.
  std::int32_t version;
  // True only for the builds whose camera_object slot resolves to 0xB6F028 rebased; the others get
  // address 0 rebased.
  bool has_camera;
};

// The unknown row writes at 0x401000 the same 0xCCCCCCCC that make_build uses to cover that word,
// so no probe matches and the version stays 0.
const BuildCase kBuilds[] = {
    {"v1001", 0, 0, 1001, true},
    {"v1002", 0x401000, 0x16197BE9, 1002, true},
    {"v1011", 0x8245BC, 0x000094BF, 1011, false},
    {"v1101", 0x8252FC, 0x000094BF, 1101, false},
    {"v1111", 0x82533C, 0x000094BF, 1111, false},
    {"v3200", 0x858D51, 0x3539F633, 3200, false},
    {"v3210", 0x858C61, 0x3539F633, 3210, false},
    {"unknown", 0x401000, 0xCCCCCCCC, 0, false},
};

void PrintTo(const BuildCase& build, std::ostream* out) { *out << build.name; }

// With probe 0 the image is left as built, which reads as 1001. Any other probe first covers the
// word at 0x401000, so the built code there no longer answers as 1001 and only the written word
// decides the build.
void make_build(const BuildCase& build) {
  if (build.probe == 0) return;
  if (build.probe != 0x401000) standin::poke_value<std::uint32_t>(0x401000, 0xCCCCCCCC);
  standin::poke_value<std::uint32_t>(build.probe, build.value);
}

class AddressTable : public testing::TestWithParam<BuildCase> {};

TEST_P(AddressTable, TheCameraSlotHoldsTheRebasedAddressOnlyForBuildsThatHaveIt) {
  // A mismatch means the binary runs at a base other than the one it was built for, and every
  // expected address below would be off.
  ASSERT_EQ(standin::image_base(), kBase);
  make_build(GetParam());
  hostkit::resolve_host_address_table();
  ASSERT_EQ(hostkit::GameVersion(), GetParam().version);
  // At base 0x400000, 1001 expects 0xB6F028 and 1011 expects 0, which is the address 0 moved by
  // the rebase.
  const std::uint32_t expected =
      GetParam().has_camera ? kBase + 0xB6F028 - 0x400000 : kBase - 0x400000;
  EXPECT_EQ(hostkit::address_table::camera_object, expected);
}

TEST_P(AddressTable, EachBuildTakesItsOwnAddressOfAnEntry) {
  make_build(GetParam());
  // Preset to a value no case expects, so a resolve_entry that left the slot alone fails even for
  // the builds that expect address 0.
  std::uint32_t slot = 0xDEADBEEF;
  // The entry carries the slot, the address for 1001 and the one for 1002; every other build,
  // unknown included, stores address 0 rebased. With kBase 0x10000000 on 1002: 0x10000000 +
  // 0x6ABCD0 - 0x400000 = 0x102ABCD0.
  hostkit::resolve_entry({&slot, 0x512340, 0x6ABCD0});
  const std::uint32_t address = GetParam().version == 1001   ? 0x512340
                                : GetParam().version == 1002 ? 0x6ABCD0
                                                             : 0;
  EXPECT_EQ(slot, kBase + address - 0x400000);
}

// Names each instance after BuildCase::name, so a failure reads as
// Builds/AddressTable.<test>/v1011.
INSTANTIATE_TEST_SUITE_P(Builds, AddressTable, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<BuildCase>& i) {
                           return std::string(i.param.name);
                         });

// Addresses of the protection changes to 0x40 that os saw, in call order; each probe of host code
// shows up as one of them.
std::vector<std::uintptr_t> lifted(const testkit::OsFake& os) {
  std::vector<std::uintptr_t> addresses;
  for (const auto& call : os.protect_calls) {
    if (call.protection == 0x40) addresses.push_back(call.address);
  }
  return addresses;
}

TEST(AddressTableProbing, OnlyTheFirstResolutionProbesTheHostsCode) {
  standin::poke_value<std::uint32_t>(0x401000, 0xCCCCCCCC);
  standin::poke_value<std::uint32_t>(0x8245BC, 0x000094BF);
  hostkit::resolve_address(0);  // the kit context's own reads are not probes
  testkit::OsFake os;
  hostkit::resolve_host_address_table();
  // 0x401000, rebased to kBase + 0x1000, is lifted twice, and then 0x8245BC matches build 1011. No
  // probe after the match appears, so probing stops at the first build found.
  EXPECT_THAT(lifted(os), testing::ElementsAre(kBase + 0x1000, kBase + 0x1000, kBase + 0x4245BC));

  os.protect_calls.clear();
  std::uint32_t slot = 0;
  // Build 1011 takes neither address of the entry, so the slot gets address 0 rebased.
  hostkit::resolve_entry({&slot, 0x500000, 0x500000});
  // A second resolution reuses the build found first and changes no protection at all.
  hostkit::resolve_host_address_table();
  EXPECT_THAT(os.protect_calls, testing::IsEmpty());
  EXPECT_EQ(slot, kBase - 0x400000);
}

TEST(AddressTableProbing, AnEarlierGameVersionCallLeavesNothingToProbe) {
  // GameVersion does the probing itself before os exists, so the later resolution finds the build
  // already known. The image is unchanged, so the build is 1001 and the camera slot gets its
  // address.
  hostkit::GameVersion();
  testkit::OsFake os;
  hostkit::resolve_host_address_table();
  EXPECT_THAT(os.protect_calls, testing::IsEmpty());
  EXPECT_EQ(hostkit::address_table::camera_object, kBase + 0xB6F028 - 0x400000);
}

}  // namespace
