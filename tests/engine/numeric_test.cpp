// Saturating conversions and arithmetic: NaN and negatives give 0, overflow gives the largest.
#include "engine/numeric.h"

#include <gtest/gtest.h>

#include <limits>

namespace tervix::engine {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// One input with the result expected for an unsigned 64 bit and a signed 32 bit target, so each
// row shows both limits.
struct CastCase {
    double in;
    std::uint64_t u64;
    std::int32_t i32;
};

TEST(SaturatingCast, Table) {
    // Fractions are cut toward zero, as -1.5 to -1 shows. 2^64 is one past the largest 64 bit
    // value, and that value itself rounds to 2^64 as a double, so the exact boundary needs its own
    // row. 9007199254740993 is 2^53 + 1, which a double cannot hold: the literal is already 2^53
    // before the cast.
    const CastCase cases[] = {
        {kNaN, 0, 0},
        {-1.5, 0, -1},
        {-kInf, 0, std::numeric_limits<std::int32_t>::min()},
        {0.99, 0, 0},
        {42.7, 42, 42},
        {1e30, kMax, std::numeric_limits<std::int32_t>::max()},
        {kInf, kMax, std::numeric_limits<std::int32_t>::max()},
        {18446744073709551616.0, kMax, std::numeric_limits<std::int32_t>::max()},  // 2^64
        {9007199254740993.0, 9007199254740992ull, std::numeric_limits<std::int32_t>::max()},
        {-2147483649.0, 0, std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(saturating_cast<std::uint64_t>(c.in), c.u64) << c.in;
        EXPECT_EQ(saturating_cast<std::int32_t>(c.in), c.i32) << c.in;
    }
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0f), 255);
    EXPECT_EQ(saturating_cast<std::uint8_t>(std::numeric_limits<float>::quiet_NaN()), 0);
    // Rounding takes the half up, where the plain cast would give 2.
    EXPECT_EQ(saturating_round<std::uint64_t>(2.5), 3u);
    EXPECT_EQ(saturating_round<std::uint64_t>(-0.4), 0u);
}

TEST(SaturatingArithmetic, AddMulSubtract) {
    EXPECT_EQ(sat_add(kMax - 1, 5), kMax);
    EXPECT_EQ(sat_add(2, 3), 5u);
    // The product is 2^70, so it stops at the largest value. The checked form below reports
    // overflow at 2^64 and still returns 2^63, which fits.
    EXPECT_EQ(sat_mul(1ull << 40, 1ull << 30), kMax);
    EXPECT_EQ(sat_mul(4, 5), 20u);
    EXPECT_EQ(sub_floor0(3, 5), 0u);
    EXPECT_EQ(sub_floor0(5, 3), 2u);
    EXPECT_FALSE(checked_mul(1ull << 32, 1ull << 32));
    EXPECT_EQ(checked_mul(1ull << 31, 1ull << 32), 1ull << 63);
    EXPECT_FALSE(checked_add(kMax, 1));
    // NaN has to become 0 here, although it compares false with both limits.
    EXPECT_EQ(clamp01(static_cast<float>(kNaN)), 0.0f);
    EXPECT_EQ(clamp01(2.0f), 1.0f);
    EXPECT_EQ(clamp01(-2.0f), 0.0f);
    EXPECT_EQ(max0(static_cast<float>(kNaN)), 0.0f);
    EXPECT_EQ(max0(0.25f), 0.25f);
}

}  // namespace
}  // namespace tervix::engine
