// Pixel rules of grain, noise, vignette, compare and measure.
#include "engine/pixel_rules.h"
#include "four_pool_threads.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace tervix::engine {
namespace {

// FNV-1a written out byte by byte, as the reference for the engine's folded form.
std::uint64_t fnv_reference(std::uint64_t x, std::uint64_t y, std::uint64_t seed) {
    // The hash starts from the standard 64-bit FNV offset basis and relies on unsigned arithmetic
    // wrapping modulo 2^64. The words go in as x, y, seed, so swapping two of them changes the
    // result.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (std::uint64_t v : {x, y, seed}) {
        for (int i = 0; i < 8; ++i) {
            // Bytes go in lowest first whatever the byte order of the machine. The xor must come
            // before the multiply: the other order is FNV-1, a different hash.
            h ^= (v >> (8 * i)) & 0xff;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

double uniform_reference(std::uint64_t x, std::uint64_t y, std::uint64_t seed) {
    return (static_cast<double>(fnv_reference(x, y, seed)) + 0.5) * std::ldexp(1.0, -64);
}

// Box-Muller transform: two uniforms of the same position become one normal value. The second
// uniform flips bits of the seed rather than moving the position, so a pixel needs no neighbour.
// The clamp to three sigma comes last, after narrowing to float.
float noise_reference(std::uint64_t x, std::uint64_t y, std::uint64_t seed) {
    const double u1 = uniform_reference(x, y, seed);
    const double u2 = uniform_reference(x, y, seed ^ 0x9e3779b97f4a7c15ull);
    const double n = std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
    return std::clamp(static_cast<float>(n), -3.0f, 3.0f);
}

// Compares representations, not values: +0 and -0 differ, while two NaNs with the same bits are
// equal, which == would deny. The size check comes first so that memcmp never reads past the
// shorter span. The 4 is the byte size of a float.
bool same_bits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

TEST(HashUniform, MatchesTheByteByByteHash) {
    // The values sit on both sides of byte boundaries (255 and 256, 65535 and 65536) and include
    // words with long runs of zero bytes, where a folded hash can go wrong without ordinary inputs
    // showing it.
    const std::uint64_t values[] = {
        0, 1, 255, 256, 65535, 65536, 1ull << 40, 0xffffffffffffffffull, 0x0123456789abcdefull};
    for (auto x : values)
        for (auto y : values)
            for (auto seed : {0ull, 42ull, 0xffffffffffffffffull}) {
                EXPECT_EQ(hash_uniform(x, y, seed), uniform_reference(x, y, seed));
            }
    // Strictly above 0 even for a zero hash.
    EXPECT_GT(uniform_from_hash(0), 0.0);
    // 2^63 is the middle of the hash range and maps to 0.5. It also has the top bit set, so a
    // conversion that went through a signed integer would turn it negative.
    EXPECT_LT(uniform_from_hash(1ull << 63), 1.0);
}

TEST(HashUniform, BranchFreeConversionRoundsLikeACast) {
    std::uint64_t v = 0x9e3779b97f4a7c15ull;
    // A double holds 53 significant bits, so these sit at rounding decisions. 2^53 + 1 is a tie
    // and goes to the even neighbour 2^53; 2^54 + 3 goes up to 2^54 + 4. Above 2^63 the spacing is
    // 2048: 2^63 + 1025 is just past half and rounds up, 2^64 - 1024 is a tie that goes to 2^64,
    // and 2^64 - 1025 goes down to 2^64 - 2048.
    const std::uint64_t edges[] = {0,
                                   1,
                                   (1ull << 53) + 1,
                                   (1ull << 54) + 3,
                                   (1ull << 63) - 1,
                                   1ull << 63,
                                   (1ull << 63) + 1025,
                                   0xffffffffffffffffull,
                                   0xfffffffffffffc00ull,
                                   0xfffffffffffffbffull};
    for (auto e : edges) EXPECT_EQ(u64_to_double(e), static_cast<double>(e)) << e;
    for (int i = 0; i < 100000; ++i) {
        // A linear congruential step, wrapping modulo 2^64. The sequence is the same on each run,
        // so a failing value can be reproduced.
        v = v * 6364136223846793005ull + 1442695040888963407ull;
        ASSERT_EQ(u64_to_double(v), static_cast<double>(v)) << v;
        // The shift runs from 0 to 63 and so tries operands of all bit lengths. A shift by 64
        // would be undefined, hence the remainder.
        ASSERT_EQ(u64_to_double(v >> (i % 64)), static_cast<double>(v >> (i % 64)));
    }
}

// The engine's cos(2 pi u) against the library cosine of the rounded angle: they differ by the
// rounding of 2 pi u at most.
TEST(NoisePlane, CosineOfTurnsMatchesTheLibraryCosine) {
    std::uint64_t v = 12345;
    int float_mismatches = 0;
    for (int i = 0; i < 200000; ++i) {
        v = v * 6364136223846793005ull + 1442695040888963407ull;
        const double u = uniform_from_hash(v);
        const double ours = cos_2pi(u), theirs = std::cos(2.0 * M_PI * u);
        // An angle close to 2 pi is rounded by up to about 4.4e-16, and a cosine changes no faster
        // than its angle, so 2e-15 leaves a few such errors of room.
        ASSERT_NEAR(ours, theirs, 2e-15) << u;
        float_mismatches += static_cast<float>(ours) != static_cast<float>(theirs);
    }
    // Two doubles this close still narrow to different floats when a float rounding boundary falls
    // between them. That is rare, so a couple of cases in 200000 are accepted rather than none.
    EXPECT_LE(float_mismatches, 2);
    const double turns[] = {0.0, 0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
    const double expected[] = {1, M_SQRT1_2, 0, -M_SQRT1_2, -1, -M_SQRT1_2, 0, M_SQRT1_2, 1};
    // Doubles just below 1 are about 1.1e-16 apart, so a tolerance of 1e-16 demands the exact
    // double for the nonzero expectations. Around zero it leaves room for a residue such as 6e-17.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(cos_2pi(turns[i]), expected[i], 1e-16) << turns[i];
}

TEST(NoisePlane, LogarithmWithinOneUlpOfTheLibrary) {
    std::uint64_t v = 99;
    for (int i = 0; i < 200000; ++i) {
        v = v * 6364136223846793005ull + 1442695040888963407ull;
        // Shifting by up to 59 bits leaves small hashes, which spreads u over many powers of two
        // instead of crowding it near 1. A hash shifted down to 0 still gives 2^-65, a valid
        // argument.
        const double u = uniform_from_hash(v >> (i % 60));  // down to about 2^-65
        const double ours = log_positive(u), theirs = std::log(u);
        // The ulp is the gap from the library's result to the next double of larger magnitude. It
        // shrinks with the logarithm, so the test stays strict for u close to 1, where the
        // logarithm nears 0.
        const double ulp = std::nextafter(std::fabs(theirs), 1e300) - std::fabs(theirs);
        ASSERT_LE(std::fabs(ours - theirs), ulp) << u;
    }
    EXPECT_EQ(log_positive(1.0), 0.0);
    EXPECT_EQ(log_positive(0.5), std::log(0.5));
    EXPECT_EQ(log_positive(0x1p-65), std::log(0x1p-65));
}

TEST(NoisePlane, PureFunctionOfFramePosition) {
    const auto full = noise_plane(37, 20, 5, 100, 7, false);
    // The fourth argument is the first frame row: 110 here against 100 above, so row y of the band
    // is row y + 10 of the full plane. The seed and the first column must stay equal for the bits
    // to match.
    const auto band = noise_plane(37, 8, 5, 110, 7, false);  // rows 10..17 of the same frame
    for (std::uint64_t y = 0; y < 8; ++y)
        EXPECT_TRUE(same_bits({band.row(y), 37 * 4}, {full.row(y + 10), 37 * 4}));
    for (std::uint64_t y = 0; y < 20; ++y)
        for (std::uint64_t x = 0; x < 37; ++x) {
            const auto p = full.pixel(x, y);
            // The comparison allows 4 float ulps because the engine uses its own logarithm and
            // cosine. The copies in the other two channels are then compared exactly.
            EXPECT_FLOAT_EQ(p[0], noise_reference(5 + x, 100 + y, 7));
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[1], p[2]);
            EXPECT_EQ(p[3], 1.0f);
        }
}

TEST(NoisePlane, ColorChannelsUseThreeSeeds) {
    const std::uint64_t seed = 0xfffffffffffffffeull;  // seed + 2 wraps
    const auto plane = noise_plane(16, 4, 0, 0, seed, true);
    int differing = 0;
    for (std::uint64_t y = 0; y < 4; ++y)
        for (std::uint64_t x = 0; x < 16; ++x) {
            const auto p = plane.pixel(x, y);
            EXPECT_FLOAT_EQ(p[0], noise_reference(x, y, seed));
            EXPECT_FLOAT_EQ(p[1], noise_reference(x, y, seed + 1));
            // The third seed is 0xfffffffffffffffe + 2, which wraps to 0. Seeds are added modulo
            // 2^64, so a seed near the top is still valid.
            EXPECT_FLOAT_EQ(p[2], noise_reference(x, y, 0));
            EXPECT_EQ(p[3], 1.0f);
            differing += p[0] != p[1];
        }
    // Independent values may coincide, for instance when both are clamped to 3, so the test asks
    // for more than 50 of the 64 pixels to differ, not for all of them.
    EXPECT_GT(differing, 50);
}

TEST(NoisePlane, StaysWithinThreeSigmaAndLooksGaussian) {
    const auto plane = noise_plane(256, 256, 0, 0, 1234, false);
    double sum = 0, sq = 0;
    for (std::uint64_t i = 0; i < plane.pixel_count(); ++i) {
        const float v = plane.data[i * 4];
        ASSERT_GE(v, -3.0f);
        ASSERT_LE(v, 3.0f);
        sum += v;
        sq += double(v) * v;
    }
    const double n = double(plane.pixel_count());
    // With 65536 samples the standard error of the mean is 1/256, about 0.004, so 0.02 is some
    // five of them. Clamping at three sigma lowers the expected deviation only to about 0.9975,
    // well within the second tolerance.
    EXPECT_NEAR(sum / n, 0.0, 0.02);
    EXPECT_NEAR(std::sqrt(sq / n), 1.0, 0.02);
}

// The display power and the exponential behind it, against the library's powf and exp.
TEST(Grain, DisplayPowerMatchesPowf) {
    int mismatches = 0;
    std::uint32_t bits = 0x3b4d2e1c;  // about 0.0031308
    for (int i = 0; i < 300000; ++i) {
        // The bit patterns of positive floats are ordered like their values, so adding to the
        // pattern walks upward. A power of two holds 2^23 patterns, which gives about 3060 samples
        // in each.
        bits += 2741;  // through 0.0031 .. 2^32 in uneven steps
        const float v = std::bit_cast<float>(bits);
        const float ours = display_power(v), theirs = std::pow(v, 0.41666666f);
        ASSERT_LE(std::fabs(ours - theirs), std::nextafter(theirs, 1e30f) - theirs) << v;
        mismatches += ours != theirs;
    }
    // This allows one result in a hundred to differ. The assertion inside the loop separately
    // bounds how far each one may be off.
    EXPECT_LE(mismatches, 3000);  // nearly always the same float; never more than 1 ulp apart
    // The list covers both signs, a value so small that the result is 1, and large magnitudes.
    // exp(709) is about 8.2e307, still below the 1e308 that nextafter heads for, so the allowed
    // gap stays positive.
    for (double y : {-700.0, -2.5, -1e-300, 0.0, 0.5, 1.0, 88.7, 709.0}) {
        const double ours = exp_moderate(y), theirs = std::exp(y);
        EXPECT_LE(std::fabs(ours - theirs), std::nextafter(theirs, 1e308) - theirs) << y;
    }
}

TEST(Grain, IntensityZeroLeavesTheImageUnchanged) {
    GrainSettings s;
    s.intensity = 0.0f;
    const float in[4] = {0.3f, 0.5f, 0.7f, 0.9f};
    // The noise is strong in each colour channel, so any amplitude left over at intensity 0 would
    // show in the exact comparison below.
    const float noise[4] = {2.5f, -1.0f, 3.0f, 1.0f};
    float out[4];
    apply_grain_pixel(in, noise, s, out);
    EXPECT_EQ(std::vector<float>(out, out + 4), std::vector<float>(in, in + 4));
}

struct AmplitudeCase {
    float luma;
    float expected;  // with intensity 1 and all zone gains 1
};

TEST(Grain, AmplitudePeaksAtMidLuma) {
    GrainSettings s;
    s.intensity = 1.0f;
    // The expected values follow 0.35 + 0.65 x 4 x luma x (1 - luma): at 0.25 the product 4 x 0.25
    // x 0.75 is 0.75. Luma -2 gives the same as black, so values outside 0 to 1 are clamped before
    // the curve.
    const AmplitudeCase cases[] = {
        {0.5f, 1.0f}, {0.0f, 0.35f}, {1.0f, 0.35f}, {-2.0f, 0.35f}, {0.25f, 0.35f + 0.65f * 0.75f}};
    for (const auto& c : cases)
        EXPECT_NEAR(grain_amplitude(c.luma, s), c.expected, 1e-6f) << c.luma;
    // Zone gains: at black only the shadow gain counts, at white only the highlight gain.
    GrainSettings zones = s;
    zones.shadows = 2.0f;
    // A midtone gain of 0 would wipe out the result wherever it had weight. Black still gives 0.35
    // x 2 = 0.7 and white 0.35 x 0.5 = 0.175.
    zones.midtones = 0.0f;
    zones.highlights = 0.5f;
    EXPECT_NEAR(grain_amplitude(0.0f, zones), 0.7f, 1e-6f);
    EXPECT_NEAR(grain_amplitude(1.0f, zones), 0.175f, 1e-6f);
}

TEST(Grain, ChannelGainsScaleTheNoise) {
    GrainSettings s;
    s.intensity = 0.5f;
    s.red = 2.0f;
    s.green = 0.0f;
    s.blue = -1.0f;
    const float in[4] = {0.5f, 0.5f, 0.5f, 0.25f};
    const float noise[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    float out[4];
    apply_grain_pixel(in, noise, s, out);
    // All three channels are 0.5, so the luma is 0.5 whatever the weights, and one amplitude
    // serves each channel.
    const float a = grain_amplitude(0.5f, s);
    EXPECT_FLOAT_EQ(out[0], 0.5f + 2.0f * a);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
    // A negative gain subtracts the noise. Alpha below stays 0.25 although the noise plane holds 1
    // there.
    EXPECT_FLOAT_EQ(out[2], 0.5f - a);
    EXPECT_EQ(out[3], 0.25f);
}

TEST(Vignette, GainInsideOutsideAndAmountZero) {
    VignetteSettings s;
    s.cx = 50;
    s.cy = 50;
    s.scale = 1.0f;
    s.inner = 10;
    s.outer = 30;
    s.amount = -1.0f;
    // The gain is 1 + amount x smoothstep((distance - inner) / (outer - inner)). Here the distance
    // is 5, so the step is 0. On the next line it is 40, so the step is 1 and the gain 1 - 1 = 0.
    // Then 20 gives t = 10 / 20.
    EXPECT_EQ(vignette_gain(50, 55, s), 1.0f);           // inside the inner radius
    EXPECT_EQ(vignette_gain(50, 90, s), 0.0f);           // beyond the outer radius
    EXPECT_NEAR(vignette_gain(70, 50, s), 0.5f, 1e-6f);  // halfway: smoothstep(0.5) = 0.5
    s.amount = 0.0f;
    EXPECT_EQ(vignette_gain(0, 0, s), 1.0f);
    s.amount = 1.0f;
    EXPECT_EQ(vignette_gain(0, 0, s), 2.0f);
    // Equal radii would make the ramp divide by zero. The edge itself counts as inside: distance
    // 20 keeps gain 1, distance 21 gets the full 1 + amount.
    s.inner = s.outer = 20;  // a hard edge, never NaN
    EXPECT_EQ(vignette_gain(50, 70, s), 1.0f);
    EXPECT_EQ(vignette_gain(50, 71, s), 2.0f);
}

TEST(Vignette, UsesFrameRowsOfTheBand) {
    VignetteSettings s;
    s.cx = 8;
    s.cy = 10;
    s.inner = 2;
    s.outer = 9;
    s.amount = -0.8f;
    const RgbaImage frame = RgbaImage::filled(16, 20, {1, 0.5f, 0.25f, 0.75f});
    const RgbaImage full = apply_vignette(frame, s);
    const RgbaImage band_in = RgbaImage::filled(16, 5, {1, 0.5f, 0.25f, 0.75f});
    // Set only after the full frame has been rendered, since both calls share the settings. Five
    // rows from row 12 reach row 16, inside the 20-row frame.
    s.row_offset = 12;
    const RgbaImage band = apply_vignette(band_in, s);
    for (std::uint64_t y = 0; y < 5; ++y)
        EXPECT_TRUE(same_bits({band.row(y), 64}, {full.row(y + 12), 64}));
    EXPECT_EQ(full.pixel(0, 0)[3], 0.75f);
    EXPECT_LT(full.pixel(0, 0)[0], 1.0f);
}

// Every output value is the input's colour times the pixel's own gain, and alpha keeps its bits
// (a signalling NaN stays signalling), in small pictures and in pictures large enough to be
// written with streaming stores (from 16 MiB), on rows wider than one block of gains.
TEST(Vignette, EveryPixelIsItsColourTimesItsGainAndAlphaKeepsItsBits) {
    struct Case {
        std::uint64_t w, h, row_offset;
        float amount;
    };
    // A pixel takes 16 bytes, so 1101 x 1000 pixels are 17616000 bytes, above 16 MiB = 16777216. A
    // row of 17616 bytes is 16 more than a multiple of 32, so the alignment alternates from row to
    // row.
    const Case cases[] = {
        {37, 23, 0, -0.7f},       // below one block of gains
        {1101, 1000, 0, -0.6f},   // 17.6 MB: streamed; odd, so rows start on either alignment
        {1101, 1000, 250, 1.0f},  // streamed, as a band further down a frame
        {1, 1, 0, -1.0f},
    };
    const std::uint32_t signalling_nan = 0x7f800001u;
    for (const Case& c : cases) {
        VignetteSettings s;
        s.cx = static_cast<float>(c.w) * 0.5f;
        s.cy = static_cast<float>(c.h + c.row_offset) * 0.5f;
        // The reciprocal of the half diagonal, so the scaled distance is 1 at the frame's corner
        // and the radii below are fractions of it.
        s.scale = 1.0f / std::sqrt(s.cx * s.cx + s.cy * s.cy);
        s.inner = 0.2f;
        s.outer = 0.7f;
        s.amount = c.amount;
        s.row_offset = c.row_offset;
        RgbaImage in = RgbaImage::create(c.w, c.h);
        for (std::uint64_t i = 0; i < in.data.size(); ++i)
            in.data[i] = float(std::int64_t((i * 2654435761u) % 2001) - 1000) / 400.0f;
        // The bits are copied rather than assigned because float operations may quieten the NaN.
        // Multiplying alpha, even by 1, would set its quiet bit, which the last check of the loop
        // would catch.
        std::memcpy(&in.data[3], &signalling_nan, 4);
        // The second value from the end is the blue of the last pixel. Where the gain is 0,
        // infinity times 0 is a NaN, which the bit comparison can still match.
        in.data[in.data.size() - 2] = std::numeric_limits<float>::infinity();
        const RgbaImage out = apply_vignette(in, s);
        ASSERT_EQ(out.width, c.w);
        ASSERT_EQ(out.height, c.h);
        // Mismatches are counted and reported once per case, since one assertion per pixel could
        // print over a million failures.
        std::uint64_t wrong = 0;
        for (std::uint64_t y = 0; y < c.h; ++y)
            for (std::uint64_t x = 0; x < c.w; ++x) {
                const float g = vignette_gain(x, y + c.row_offset, s);
                const float* p = in.row(y) + x * 4;
                const float want[4] = {p[0] * g, p[1] * g, p[2] * g, p[3]};
                wrong += !same_bits({out.row(y) + x * 4, 4}, {want, 4});
            }
        EXPECT_EQ(wrong, 0u) << c.w << " x " << c.h << " from row " << c.row_offset;
        std::uint32_t alpha_bits = 0;
        std::memcpy(&alpha_bits, &out.data[3], 4);
        EXPECT_EQ(alpha_bits, signalling_nan);
    }
}

struct CompareCase {
    const char* op;
    float v, level, softness, expected;
};

// With softness the ordering tests ramp from level - softness / 2 to level + softness / 2, and
// "lt" and "le" are one minus that ramp. Equality fades over the distance from the level instead:
// at 0.6 with softness 0.2 it is halfway. With softness 0 it keeps a narrow width, so 0.5005 still
// gives 0.5. An unknown name acts as a greater-than test.
TEST(Compare, Rules) {
    const CompareCase cases[] = {
        {"gt", 0.5f, 0.5f, 0.0f, 0.0f},
        {"ge", 0.5f, 0.5f, 0.0f, 1.0f},
        {"lt", 0.4f, 0.5f, 0.0f, 1.0f},
        {"le", 0.5f, 0.5f, 0.0f, 1.0f},
        {"lt", 0.5f, 0.5f, 0.0f, 0.0f},
        {"gt", 0.5f, 0.5f, 0.2f, 0.5f},
        {"gt", 0.7f, 0.5f, 0.2f, 1.0f},
        {"ge", 0.3f, 0.5f, 0.2f, 0.0f},
        // t = (0.45 - 0.4) / 0.2 = 0.25; smoothstep = (3 - 0.5) * 0.0625 = 0.15625.
        {"lt", 0.45f, 0.5f, 0.2f, 0.84375f},
        {"le", 0.7f, 0.5f, 0.2f, 0.0f},
        {"eq", 0.5f, 0.5f, 0.0f, 1.0f},
        {"eq", 0.5005f, 0.5f, 0.0f, 0.5f},
        {"eq", 0.6f, 0.5f, 0.2f, 0.5f},
        {"neq", 0.6f, 0.5f, 0.2f, 0.5f},
        {"neq", 0.9f, 0.5f, 0.2f, 1.0f},
        {"bogus", 0.6f, 0.5f, 0.0f, 1.0f},
        {"GT", 0.4f, 0.5f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(compare_value(c.v, compare_op_from_text(c.op), c.level, c.softness), c.expected,
                    2e-3f)
            << c.op << " " << c.v << " " << c.softness;
    }
    // A NaN input must count as not passing, because a NaN in the mask would spread into whatever
    // is multiplied by it.
    EXPECT_EQ(compare_value(std::numeric_limits<float>::quiet_NaN(), CompareOp::Gt, 0.5f, 0.2f),
              0.0f);
}

TEST(Measure, Metrics) {
    const float grey[4] = {0.4f, 0.4f, 0.4f, 1.0f};
    const float black[4] = {0, 0, 0, 1};
    const float red[4] = {1, 0, 0, 0.5f};
    // Grey has no direction in the colour plane, so its hue must be exactly 0; an angle taken from
    // rounding residue would be arbitrary.
    EXPECT_EQ(measure_value(grey, metric_from_text("hue")), 0.0f);
    EXPECT_NEAR(measure_value(grey, Metric::Chroma), 0.0f, 1e-5f);
    // Black would make a saturation relative to the largest channel 0 / 0, so 0 is required.
    EXPECT_EQ(measure_value(black, metric_from_text("saturation")), 0.0f);
    EXPECT_EQ(measure_value(black, Metric::Hue), 0.0f);
    EXPECT_EQ(measure_value(red, metric_from_text("alpha")), 0.5f);
    EXPECT_EQ(measure_value(red, metric_from_text("red")), 1.0f);
    EXPECT_EQ(measure_value(red, Metric::Saturation), 1.0f);
    EXPECT_NEAR(measure_value(red, metric_from_text("luma")), 0.2126f, 1e-7f);
    EXPECT_NEAR(measure_value(red, metric_from_text("whatever")), 0.2126f, 1e-7f);
    // Oklab of linear red: a = 0.2249, b = 0.1258: hue 29.22 degrees, chroma 0.2577.
    EXPECT_NEAR(measure_value(red, Metric::Hue), 29.22f / 360.0f, 2e-4f);
    // Chroma is reported divided by 0.4, so pure red measures about 0.644.
    EXPECT_NEAR(measure_value(red, Metric::Chroma), 0.2577f / 0.4f, 1e-3f);
    // A negative atan2 wraps into (0.5, 1): linear blue has hue 264 degrees.
    const float blue[4] = {0, 0, 1, 1};
    // The angle comes out near -95.95 degrees; adding a full turn gives 264.05, or about 0.733.
    EXPECT_NEAR(measure_value(blue, Metric::Hue), 264.05f / 360.0f, 1e-3f);
    const float inf[4] = {std::numeric_limits<float>::infinity(), 0, 0, 1};
    // Infinity leads to results that are not finite, and these are reported as 0.
    EXPECT_EQ(measure_value(inf, Metric::Chroma), 0.0f);
}

// Every rule is per pixel: the whole-buffer forms give the same bits on 1 thread and on many.
TEST(PixelRules, OneThreadEqualsManyThreads) {
    // Odd sizes leave partial blocks at the ends of rows and of the image, where splitting the
    // work differently could show.
    const std::uint64_t w = 257, h = 131;
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t i = 0; i < w * h * 4; ++i)
        img.data[i] = float((i * 2654435761u) % 1000) / 700.0f;
    MaskPlane mask = MaskPlane::create(w, h);
    for (std::uint64_t i = 0; i < w * h; ++i) mask.data[i] = float(i % 97) / 96.0f;
    GrainSettings g;
    g.intensity = 0.3f;
    g.luma_scale = 1.5f;
    VignetteSettings v;
    v.cx = 128;
    v.cy = 60;
    v.inner = 20;
    v.outer = 140;
    v.amount = -0.6f;
    v.scale = 1.2f;

    struct Outputs {
        RgbaImage noise, color_noise, grain, vignette;
        MaskPlane compare, measure;
    };
    const auto run = [&] {
        Outputs o;
        o.noise = noise_plane(w, h, 3, 9, 77, false);
        o.color_noise = noise_plane(w, h, 3, 9, 77, true);
        // Grain reads the colour noise of the same run, so that plane must be made first.
        o.grain = apply_grain(img, o.color_noise, g);
        o.vignette = apply_vignette(img, v);
        o.compare = compare_mask(mask, CompareOp::Le, 0.4f, 0.1f);
        o.measure = measure_channel(img, Metric::Hue);
        return o;
    };
    Outputs one, many;
    // An arena of one slot keeps the work on the calling thread, while the second arena admits up
    // to four. The comparison is of bits, so the way rows are divided may not affect any value.
    tbb::task_arena(1).execute([&] { one = run(); });
    tbb::task_arena(4).execute([&] { many = run(); });
    EXPECT_TRUE(same_bits(one.noise.values(), many.noise.values()));
    EXPECT_TRUE(same_bits(one.color_noise.values(), many.color_noise.values()));
    EXPECT_TRUE(same_bits(one.grain.values(), many.grain.values()));
    EXPECT_TRUE(same_bits(one.vignette.values(), many.vignette.values()));
    EXPECT_TRUE(same_bits(one.compare.values(), many.compare.values()));
    EXPECT_TRUE(same_bits(one.measure.values(), many.measure.values()));
    // And the whole-buffer forms are the kernels applied pixel by pixel.
    float px[4];
    // Pixel 100 of row 70 starts 4 x 100 floats into its row. The same pixel is checked for the
    // rules below, exactly and not within a tolerance.
    apply_grain_pixel(img.row(70) + 4 * 100, one.color_noise.row(70) + 4 * 100, g, px);
    EXPECT_EQ(std::vector<float>(px, px + 4),
              std::vector<float>(one.grain.row(70) + 400, one.grain.row(70) + 404));
    EXPECT_EQ(one.vignette.pixel(100, 70)[1], img.pixel(100, 70)[1] * vignette_gain(100, 70, v));
    EXPECT_EQ(one.measure.row(70)[100], measure_value(img.row(70) + 400, Metric::Hue));
    EXPECT_EQ(one.compare.row(70)[100],
              compare_value(mask.row(70)[100], CompareOp::Le, 0.4f, 0.1f));
}

}  // namespace
}  // namespace tervix::engine
