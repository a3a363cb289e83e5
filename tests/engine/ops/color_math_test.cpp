// The evaluations by segments of the colour operations (the sRGB pair, powers of one exponent,
// log2): within their stated bounds of double-precision references over dense grids and at the
// edges of their ranges (zeros, negatives, the ends of each table, subnormals, infinities, NaN),
// the same bits for one value, four lanes and eight lanes, and vmath's powers where the segments
// do not reach.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "../non_finite.h"
#include "engine/ops/color_math.h"

namespace tervix::engine::test {
namespace {

using vmath::F4;
using vmath::F8;

enum class Fn { Encode, Decode, Power, Log2 };

template <class F>
[[gnu::always_inline]] inline F apply(Fn fn, const color::UniformPower& p, F x) {
    switch (fn) {
        case Fn::Encode:
            return color::encode(x);
        case Fn::Decode:
            return color::decode(x);
        case Fn::Power:
            return color::power(p, x);
        default:
            return color::log2(x);
    }
}

__attribute__((flatten)) void lanes_portable(Fn fn, const color::UniformPower& p, const float* in,
                                             float* out) {
    for (int h = 0; h < 8; h += 4) {
        F4 v;
        std::memcpy(&v, in + h, sizeof v);
        const F4 r = apply(fn, p, v);
        std::memcpy(out + h, &r, sizeof r);
    }
}
__attribute__((target("avx2"), flatten)) void lanes_avx2(Fn fn, const color::UniformPower& p,
                                                         const float* in, float* out) {
    F8 v;
    std::memcpy(&v, in, sizeof v);
    const F8 r = apply(fn, p, v);
    std::memcpy(out, &r, sizeof r);
}

double ulp_of(double want) {
    const float f = std::fabs(static_cast<float>(want));
    return static_cast<double>(std::nextafter(f, kInf) - f);
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

double encode_ref(float x) {
    return x <= 0.0031308f ? 12.92 * x
                           : 1.055 * std::pow(static_cast<double>(x), 1.0 / 2.4) - 0.055;
}
double decode_ref(float v) {
    return v <= 0.04045f ? v / 12.92 : std::pow((static_cast<double>(v) + 0.055) / 1.055, 2.4);
}

// Values on a geometric grid over [lo, hi) and their negatives, plus the edges every evaluation
// branches on.
std::vector<float> grid(double lo, double hi, double step) {
    std::vector<float> v;
    for (double x = lo; x < hi; x *= step) {
        v.push_back(static_cast<float>(x));
        v.push_back(-static_cast<float>(x));
    }
    for (float e : {0.0f, -0.0f, 1.0f, 0.0031308f, 0.04045f, 0x1p-9f, 0x1p-5f, 0x1p-13f, 0x1p3f,
                    0x1p4f, 0x1p7f, 0x1p11f, 0x1p-126f, 0x1p-140f, 1e30f, kInf, -kInf, kNaN}) {
        for (float f : {e, std::nextafter(e, kInf), std::nextafter(e, -kInf)}) v.push_back(f);
    }
    while (v.size() % 8 != 0) v.push_back(0.5f);
    return v;
}

// Every value through one float, the portable lanes and (where the processor has it) AVX2: the
// same bits.
void expect_same_bits_on_every_lane_set(Fn fn, const color::UniformPower& p,
                                        const std::vector<float>& values) {
    const bool avx2 = vmath::lane_set_available(vmath::LaneSet::Avx2);
    for (std::size_t i = 0; i < values.size(); i += 8) {
        float four[8], eight[8];
        lanes_portable(fn, p, values.data() + i, four);
        if (avx2) lanes_avx2(fn, p, values.data() + i, eight);
        for (int k = 0; k < 8; ++k) {
            const float one = apply(fn, p, values[i + k]);
            ASSERT_TRUE(same_bits(four[k], one)) << "four lanes at " << values[i + k];
            if (avx2) {
                ASSERT_TRUE(same_bits(eight[k], one)) << "eight lanes at " << values[i + k];
            }
        }
    }
}

// Beyond the segments (and for NaN) the pair is vmath's formula, bit for bit.
float encode_vmath(float x) {
    return x <= 0.0031308f ? 12.92f * x : 1.055f * vmath::pow_nonnegative(x, 0.41666666f) - 0.055f;
}
float decode_vmath(float v) {
    return v <= 0.04045f ? v / 12.92f : vmath::pow_nonnegative((v + 0.055f) / 1.055f, 2.4f);
}

TEST(TransferBySegments, EncodingWithinFiveUlpOfDoublePrecision) {
    const std::vector<float> values = grid(1e-7, 300.0, 1.00001);
    for (float x : values) {
        const float got = color::encode(x);
        if (!(x < 0x1p7f)) {
            EXPECT_TRUE(same_bits(got, encode_vmath(x))) << x;
            continue;
        }
        const double want = encode_ref(x);
        if (std::fabs(want) > std::numeric_limits<float>::max()) {  // overflows float
            EXPECT_EQ(got, static_cast<float>(want));
            continue;
        }
        ASSERT_LE(std::fabs(got - want), 5.0 * ulp_of(want)) << "at " << x;
    }
    EXPECT_EQ(color::encode(0.0f), 0.0f);
    EXPECT_EQ(color::encode(-1.0f), -12.92f);
    expect_same_bits_on_every_lane_set(Fn::Encode, {}, values);
}

TEST(TransferBySegments, DecodingWithinEightUlpOfDoublePrecision) {
    const std::vector<float> values = grid(1e-7, 5000.0, 1.00001);
    for (float v : values) {
        const float got = color::decode(v);
        if (!(v + 0.055f < 0x1p11f)) {
            EXPECT_TRUE(same_bits(got, decode_vmath(v))) << v;
            continue;
        }
        const double want = decode_ref(v);
        if (std::fabs(want) > std::numeric_limits<float>::max()) {  // overflows float
            EXPECT_EQ(got, static_cast<float>(want));
            continue;
        }
        ASSERT_LE(std::fabs(got - want), 8.0 * ulp_of(want)) << "at " << v;
    }
    EXPECT_EQ(color::decode(0.0f), 0.0f);
    EXPECT_EQ(color::decode(-0.1f), -0.1f / 12.92f);
    expect_same_bits_on_every_lane_set(Fn::Decode, {}, values);
}

// Several values encoded or decoded at once (one test for the lanes beyond the tables of all of
// them) get each the bits it gets alone, also where only one of them leaves the tables, lies on
// the linear part or is not a number.
template <class F>
[[gnu::always_inline]] inline void each_by(bool encode, const float* in, float* out) {
    constexpr int kLanes = sizeof(F) / sizeof(float);
    F v[3];
    std::memcpy(v, in, sizeof v);
    if (encode)
        color::encode_each_by(color::transfer_tables(), v);
    else
        color::decode_each_by(color::transfer_tables(), v);
    std::memcpy(out, v, sizeof v);
    static_assert(sizeof v == 3 * kLanes * sizeof(float));
}
__attribute__((flatten)) void each_by_portable(bool encode, const float* in, float* out) {
    each_by<F4>(encode, in, out);
}
__attribute__((target("avx2"), flatten)) void each_by_avx2(bool encode, const float* in,
                                                           float* out) {
    each_by<F8>(encode, in, out);
}

TEST(TransferBySegments, SeveralAtOnceGiveTheBitsOfEachAlone) {
    std::vector<float> values = grid(1e-4, 4.0, 1.37);
    // Among in-table values, one beyond both tables, one on the linear parts, one NaN, one
    // infinite, placed so that each lands in a different one of the three vectors.
    const float odd[] = {5000.0f, 0.001f, kNaN, kInf, -3.0f, 300.0f};
    for (std::size_t k = 0; k < std::size(odd); ++k) {
        std::vector<float> group(24, 0.5f);
        group[(5 * k + 3) % 24] = odd[k];
        values.insert(values.end(), group.begin(), group.end());
    }
    while (values.size() % 24 != 0) values.push_back(0.25f);
    const bool avx2 = vmath::lane_set_available(vmath::LaneSet::Avx2);
    for (bool encode : {true, false}) {
        for (std::size_t i = 0; i < values.size(); i += 24) {
            float four[24], eight[24];
            for (int h = 0; h < 24; h += 12)
                each_by_portable(encode, values.data() + i + h, four + h);
            if (avx2) each_by_avx2(encode, values.data() + i, eight);
            float scalar[3] = {values[i], values[i + 1], values[i + 2]};
            if (encode)
                color::encode_each_by(color::transfer_tables(), scalar);
            else
                color::decode_each_by(color::transfer_tables(), scalar);
            for (int k = 0; k < 24; ++k) {
                const float x = values[i + k];
                const float one = encode ? color::encode(x) : color::decode(x);
                ASSERT_TRUE(same_bits(four[k], one)) << encode << " four lanes at " << x;
                if (avx2) {
                    ASSERT_TRUE(same_bits(eight[k], one)) << encode << " eight lanes at " << x;
                }
                if (k < 3) {
                    ASSERT_TRUE(same_bits(scalar[k], one)) << encode << " floats at " << x;
                }
            }
        }
    }
}

// Encoding and decoding invert each other to within a few ulp over the working range.
TEST(TransferBySegments, PairRoundTrips) {
    for (double x = 1e-5; x < 64.0; x *= 1.001) {
        const float f = static_cast<float>(x);
        EXPECT_NEAR(color::decode(color::encode(f)), f, 8.0 * ulp_of(f)) << f;
    }
}

TEST(PowerBySegments, WithinThreeUlpOfDoublePrecisionForExponentsUpToFour) {
    const std::vector<float> values = grid(1e-7, 50.0, 1.00003);
    for (float p : {0.25f, 0.5545f, 0.8333333f, 1.25f, 1.802501f, 2.4f, 3.5f, 4.0f}) {
        const color::UniformPower power = color::uniform_power(p);
        ASSERT_TRUE(power.segments) << p;
        for (float x : values) {
            const float got = color::power(power, x);
            if (std::isnan(x)) {
                EXPECT_TRUE(std::isnan(got)) << p;
                continue;
            }
            if (x < 0.0f) continue;  // outside the contract
            const double want = std::pow(static_cast<double>(x), static_cast<double>(p));
            if (want > 3e38 || want < 1e-37) {
                // vmath's powers beyond the segments' range: the same value as the uniform power.
                EXPECT_TRUE(same_bits(got, vmath::pow_nonnegative_uniform(x, p))) << p << " " << x;
                continue;
            }
            ASSERT_LE(std::fabs(got - want), 3.0 * ulp_of(want)) << p << " at " << x;
        }
        EXPECT_EQ(color::power(power, 0.0f), 0.0f);
        EXPECT_EQ(color::power(power, kInf), kInf);
        EXPECT_EQ(color::power(power, 1.0f), 1.0f) << p;
        expect_same_bits_on_every_lane_set(Fn::Power, power, values);
    }
}

TEST(PowerBySegments, LargerExponentsAndNoneAreVmathsUniformPower) {
    for (float p : {4.5f, 10.0f}) {
        const color::UniformPower power = color::uniform_power(p);
        EXPECT_FALSE(power.segments);
        for (float x : {0.0f, 1e-6f, 0.3f, 1.0f, 2.5f})
            EXPECT_TRUE(same_bits(color::power(power, x), vmath::pow_nonnegative_uniform(x, p)));
    }
    EXPECT_FALSE(color::uniform_power(0.0f).segments);
    EXPECT_FALSE(color::uniform_power(-1.0f).segments);
    EXPECT_FALSE(color::uniform_power(kNaN).segments);
}

TEST(Log2BySegments, WithinTenToTheMinus7AndItsRounding) {
    const std::vector<float> values = grid(1e-44, 1e38, 1.0003);
    for (float x : values) {
        const float got = color::log2(x);
        if (std::isnan(x) || x < 0.0f) {
            EXPECT_TRUE(std::isnan(got)) << x;
            continue;
        }
        if (x == 0.0f || std::isinf(x)) {
            EXPECT_EQ(got, x == 0.0f ? -kInf : kInf);
            continue;
        }
        const double want = std::log2(static_cast<double>(x));
        if (x < 0x1p-126f) {
            EXPECT_TRUE(same_bits(got, vmath::log2(x))) << x;  // subnormals: vmath's
            continue;
        }
        ASSERT_LE(std::fabs(got - want), 1e-7 + 0.5 * ulp_of(want)) << "at " << x;
    }
    expect_same_bits_on_every_lane_set(Fn::Log2, {}, values);
}

// A smooth function by octave segments: within a few parts in 10^7 of the function across the
// range, segment by segment (both ends and the middle of several), with the range's bounds.
TEST(OctaveSegments, FollowTheFunctionOverTheirRange) {
    const auto f = [](double x) { return std::sqrt(x) / (1.0 + x); };
    constexpr int kLow = -10, kOctaves = 16;
    const std::vector<double> xs = color::octave_segment_points(kLow, kOctaves);
    ASSERT_EQ(xs.size(), std::size_t{kOctaves} * 16 * 4);
    std::vector<double> values;
    for (double x : xs) values.push_back(f(x));
    const color::OctaveSegments s = color::octave_segments(kLow, kOctaves, values);
    EXPECT_EQ(s.count, kOctaves * 16);
    EXPECT_EQ(s.bottom, 0x1p-10f);
    EXPECT_EQ(s.top, 0x1p6f);
    double worst = 0.0;
    for (double x = 0x1p-10; x < 0x1p6; x *= 1.0007) {
        for (float v : {static_cast<float>(x), std::nextafter(static_cast<float>(x), kInf)}) {
            const double want = f(v);
            worst = std::fmax(worst, std::fabs(color::octave_segments_value(s, v) - want) / want);
        }
    }
    EXPECT_LT(worst, 3e-7);
    // The last float below the top reads the last segment.
    const float last = std::nextafter(0x1p6f, 0.0f);
    EXPECT_NEAR(color::octave_segments_value(s, last), f(last), 3e-7 * f(last));
}

// The cube root is the correctly rounded one on a sweep through every binade of positive floats
// (subnormals included), and std::cbrt's for zero, negatives, infinity and NaN.
TEST(CubeRoot, CorrectlyRoundedAndTheLibrarysSpecialValues) {
    for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 4099) {
        const float x = std::bit_cast<float>(bits);
        const float want = static_cast<float>(std::cbrt(static_cast<long double>(x)));
        ASSERT_EQ(color::cube_root(x), want) << x;
    }
    for (float x : {0.0f, -0.0f, -8.0f, kInf, -kInf, kNaN})
        EXPECT_TRUE(same_bits(color::cube_root(x), std::cbrt(x))) << x;
    EXPECT_EQ(color::cube_root(27.0f), 3.0f);
    EXPECT_EQ(color::cube_root(0.125f), 0.5f);
}

}  // namespace
}  // namespace tervix::engine::test
