// The heading limiter's angle arithmetic on its own, in 32-bit floats: the
// normalising of a heading, the difference to the camera and the limited
// heading. Portable: built for Windows and natively, under the address and
// undefined-behaviour sanitizers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "viewfix/heading_math.hpp"

namespace {

using viewfix::heading_difference;
using viewfix::limited_heading;
using viewfix::normalize_heading;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();

struct NormalizeCase {
  float degrees;
  float normalized;
};
void PrintTo(const NormalizeCase& c, std::ostream* out) { *out << c.degrees; }

class NormalizeHeading : public testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeHeading, TakesOneTurnOffAboveAndAddsTurnsBelow) {
  EXPECT_EQ(normalize_heading(GetParam().degrees), GetParam().normalized);
}

INSTANTIATE_TEST_SUITE_P(Degrees, NormalizeHeading,
                         testing::Values(NormalizeCase{0, 0}, NormalizeCase{359.5f, 359.5f},
                                         // Exactly 360 stays: only values above it are reduced.
                                         NormalizeCase{360, 360}, NormalizeCase{361, 1},
                                         // Reduced once, not into the range.
                                         NormalizeCase{800, 440}, NormalizeCase{-10, 350},
                                         NormalizeCase{-360, 0}, NormalizeCase{-370, 350},
                                         NormalizeCase{-1000, 80}, NormalizeCase{kNaN, 0},
                                         NormalizeCase{kInfinity, 0},
                                         NormalizeCase{-kInfinity, 0}));

TEST(NormalizeHeading, AHugeHeadingEndsInOneTurnInsteadOfSteppingForEver) {
  for (const float huge : {3.0e30f, -3.0e30f, kLargest, -kLargest, 1.0e7f, -1.0e7f}) {
    const float normalized = normalize_heading(huge);
    EXPECT_GE(normalized, 0.0f) << huge;
    EXPECT_LE(normalized, 360.0f) << huge;
    double expected = std::fmod(static_cast<double>(huge), 360.0);
    if (expected < 0) expected += 360.0;
    EXPECT_NEAR(normalized, expected, 1e-3) << huge;
  }
}

struct DifferenceCase {
  float character;
  float camera;
  std::optional<float> difference;
};
void PrintTo(const DifferenceCase& c, std::ostream* out) {
  *out << c.character << " from " << c.camera;
}

class HeadingDifference : public testing::TestWithParam<DifferenceCase> {};

TEST_P(HeadingDifference, IsTurnedIntoOneHalfTurnEitherWay) {
  EXPECT_EQ(heading_difference(GetParam().character, GetParam().camera), GetParam().difference);
}

INSTANTIATE_TEST_SUITE_P(
    Angles, HeadingDifference,
    testing::Values(DifferenceCase{10, 0, 10.0f}, DifferenceCase{350, 0, -10.0f},
                    DifferenceCase{180, 0, 180.0f}, DifferenceCase{181, 0, -179.0f},
                    DifferenceCase{200, 0, -160.0f}, DifferenceCase{10, 300, 70.0f},
                    DifferenceCase{0, 180, 180.0f}, DifferenceCase{0, 181, 179.0f},
                    DifferenceCase{kInfinity, 0, std::nullopt},
                    DifferenceCase{0, kNaN, std::nullopt}));

struct LimitCase {
  const char* name;
  float character;
  float camera;
  std::optional<float> limited;
};
void PrintTo(const LimitCase& c, std::ostream* out) { *out << c.name; }

class LimitedHeading : public testing::TestWithParam<LimitCase> {};

TEST_P(LimitedHeading, TurnsToTheNearerLimitComputedFromTheCharactersHeading) {
  EXPECT_EQ(limited_heading(GetParam().character, GetParam().camera), GetParam().limited);
}

INSTANTIATE_TEST_SUITE_P(
    Angles, LimitedHeading,
    testing::Values(LimitCase{"within", 10, 0, std::nullopt},
                    LimitCase{"exactly_at_the_left_limit", 60, 0, std::nullopt},
                    LimitCase{"exactly_at_the_right_limit", 300, 0, std::nullopt},
                    LimitCase{"past_the_left_limit", 100, 0, 60.0f},
                    LimitCase{"wrapped_past_the_right_limit", 200, 0, 300.0f},
                    // D = -290 is 70 the shorter way round: the nearer limit is 0.
                    LimitCase{"the_nearer_limit_across_zero", 10, 300, 0.0f},
                    // H - (D - 60) and H - (D + 60) in 32-bit floats differ in their last
                    // bits from (H - D) + 60 and (H - D) - 60 (after each case) and from
                    // the camera's heading plus or minus 60.
                    LimitCase{"order_past_the_left_limit", 4.1222024f, -58.769928f,
                              0x1.3ae5e8p+0f},  // 0x1.3ae6p+0
                    LimitCase{"order_past_the_right_limit", 7.34123707f, 173.954559f,
                              0x1.c7d17ap+6f},  // 0x1.c7d178p+6
                    LimitCase{"order_wrapped_past_the_right_limit", 164.418976f, -61.8396454f,
                              0x1.dc521ap+7f},  // 0x1.dc5218p+7
                    LimitCase{"order_below_zero", 0.993000031f, -123.492897f,
                              -0x1.fbf176p+5f},  // -0x1.fbf178p+5
                    LimitCase{"order_wrapped", 0.0830000043f, -179.992905f,
                              0x1.e00746p+6f}),  // 0x1.e00744p+6
    [](const testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.name); });

}  // namespace
