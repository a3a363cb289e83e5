// Chromaticity matrices and the 16-bit sample converters.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "io/color/chromaticity.h"
#include "io/sample_convert.h"

namespace tervix::io {
namespace {

// Checks the matrices built from primaries and a white point, then the routines that turn float
// samples into 16-bit codes, look for transparent alpha and read runs of 32-bit integers. This
// helper multiplies a row-major 3x3 matrix by a column vector, so feeding it {1, 1, 1} shows where
// RGB white lands. The sample tests concentrate on the edges: values outside 0..1, NaN, infinity,
// and buffers that end before the data does.
std::array<double, 3> times(const Matrix3& m, std::array<double, 3> v) {
    return {m[0] * v[0] + m[1] * v[1] + m[2] * v[2], m[3] * v[0] + m[4] * v[1] + m[5] * v[2],
            m[6] * v[0] + m[7] * v[1] + m[8] * v[2]};
}

TEST(Chromaticity, Rec709IsExactlyIdentity) {
    const Matrix3 identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(chromaticities_to_space_matrix(kRec709Chromaticities, linear_srgb_space()), identity);
    Chromaticities near = kRec709Chromaticities;
    // Shifting all eight coordinates by 0.0019 must still give the exact identity, so the Rec.709
    // match has a tolerance instead of demanding equal doubles.
    for (double& v : near.xy) v += 0.0019;
    EXPECT_EQ(chromaticities_to_space_matrix(near, linear_srgb_space()), identity);
}

TEST(Chromaticity, XyzPrimariesGiveTheSpaceMatrix) {
    // Coordinates are x, y pairs for red, green, blue and white. These primaries are the XYZ axes
    // themselves, so the result is the space's own from_xyz, and the unusual white (0.2, 0.7) must
    // not alter it.
    const Chromaticities xyz{{1, 0, 0, 1, 0, 0, 0.2, 0.7}};
    EXPECT_EQ(chromaticities_to_space_matrix(xyz, linear_srgb_space()),
              linear_srgb_space().from_xyz);
}

TEST(Chromaticity, DegeneratePrimaries) {
    // Red and green share the point (0.3, 0.3), so the triangle has no area and its matrix cannot
    // be inverted; both functions must return no value.
    const Chromaticities line{{0.3, 0.3, 0.3, 0.3, 0.15, 0.06, 0.3127, 0.329}};
    EXPECT_FALSE(rgb_to_xyz_from_chromaticities(line));
    EXPECT_FALSE(chromaticities_to_space_matrix(line, linear_srgb_space()));
}

TEST(Chromaticity, WhiteStaysWhite) {
    struct Case {
        const char* name;
        Chromaticities c;
    };
    const Case cases[] = {
        {"Rec.2020 D65", {{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290}}},
        {"P3 DCI white", {{0.680, 0.320, 0.265, 0.690, 0.150, 0.060, 0.314, 0.351}}},
        {"ACES white", {{0.7347, 0.2653, 0.0, 1.0, 0.0001, -0.077, 0.32168, 0.33767}}},
        {"white y 0", {{0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.0}}},
    };
    for (const Case& c : cases) {
        // The last case has white y 0, where x / y has no finite value; a matrix that keeps white
        // neutral is still required.
        const auto m = chromaticities_to_space_matrix(c.c, linear_srgb_space());
        ASSERT_TRUE(m) << c.name;
        const auto white = times(*m, {1, 1, 1});
        for (double v : white) EXPECT_NEAR(v, 1.0, 1e-3) << c.name;
    }
    const auto xyz = rgb_to_xyz_from_chromaticities(cases[0].c);
    ASSERT_TRUE(xyz);
    // Element 1 is Y: RGB white must have luminance 1 before any conversion to the target space.
    EXPECT_NEAR(times(*xyz, {1, 1, 1})[1], 1.0, 1e-12);
}

// --- sample converters
// ----------------------------------------------------------------------------

TEST(SampleConvert, LinearSixteenBit) {
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1 << 20));
    auto image = engine::RgbaImage::create(2, 1);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Two RGBA pixels. 0.5 * 65535 = 32767.5 rounds to 32768 and 0.25 gives 16384; out-of-range
    // values clamp, and NaN becomes 0.
    const float values[8] = {0.5f, 1.2f, -0.1f, nan, std::numeric_limits<float>::infinity(),
                             0.0f, 1.0f, 0.25f};
    std::copy(values, values + 8, image.data.begin());
    std::vector<std::uint16_t> out(8, 1);
    rgba_row_to_u16(0, image, out);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{32768, 65535, 0, 0, 65535, 0, 65535, 16384}));
    // Three slots end inside the first pixel: the output's length limits what is written.
    std::vector<std::uint16_t> shorter(3, 1);
    rgba_row_to_u16(0, image, shorter);
    EXPECT_EQ(shorter, (std::vector<std::uint16_t>{32768, 65535, 0}));
}

TEST(SampleConvert, SrgbSixteenBit) {
    struct Case {
        float v;
        std::uint16_t expected;
    };
    for (const Case c :
         {Case{0.0031308f, 2651}, Case{0.18f, 30235}, Case{0.5f, 48192}, Case{1.0f, 65535},
          Case{1.0000001f, 65535}, Case{7.5f, 65535},
          Case{std::numeric_limits<float>::infinity(), 65535}, Case{-0.0f, 0}, Case{-1.0f, 0},
          Case{std::numeric_limits<float>::quiet_NaN(), 0}}) {
        EXPECT_EQ(srgb16_value(c.v), c.expected) << c.v;
    }
    const float pixels[8] = {0.5f, 0.18f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 1.0f};
    // The 0xEE filler makes bytes left unwritten show up in the checks.
    std::vector<std::uint8_t> rgba(16, 0xEE);
    encode_srgb16_pixel_run(rgba, pixels, 8, true);
    // Samples are stored low byte first: 48192 is 0x40, then 0xBC.
    EXPECT_EQ(rgba[0] | rgba[1] << 8, 48192);
    EXPECT_EQ(rgba[2] | rgba[3] << 8, 30235);
    EXPECT_EQ(rgba[6] | rgba[7] << 8, 32768);  // alpha without a curve
    std::vector<std::uint8_t> rgb(6, 0xEE);    // room for one pixel only
    encode_srgb16_pixel_run(rgb, pixels, 6, false);
    EXPECT_EQ(rgb[4] | rgb[5] << 8, 65535);
}

TEST(SampleConvert, TransparencyScan) {
    std::atomic<bool> stop{false};
    // A NaN alpha does not count as transparent, while 0.999 below does.
    const float opaque[8] = {0, 0, 0, 1.0f, 1, 1, 1, std::numeric_limits<float>::quiet_NaN()};
    EXPECT_EQ(band_has_transparency(opaque, 4, stop), TransparencyScan::NotFound);
    const float clear[8] = {0, 0, 0, 1.0f, 1, 1, 1, 0.999f};
    EXPECT_EQ(band_has_transparency(clear, 4, stop), TransparencyScan::Found);
    // The same band was Found a moment ago, so a raised stop flag takes precedence over its
    // content.
    stop = true;
    EXPECT_EQ(band_has_transparency(clear, 4, stop), TransparencyScan::Stopped);
}

TEST(SampleConvert, U32Runs) {
    const std::uint8_t bytes[10] = {1, 0, 0, 0, 9, 9, 9, 9, 2, 0};
    std::vector<std::uint64_t> out;
    // With a step of 8 the second value would start at byte 8, where only two bytes remain, so it
    // is dropped.
    read_u32_run(bytes, 8, true, out);
    EXPECT_EQ(out, (std::vector<std::uint64_t>{1}));
    out.clear();
    read_u32_run(bytes, 4, false, out);
    EXPECT_EQ(out, (std::vector<std::uint64_t>{0x01000000, 0x09090909}));
    const auto entry = srational_ifd_entry(37380, {});
    EXPECT_EQ(entry.count, 0u);
    EXPECT_TRUE(entry.value.empty());
    EXPECT_EQ(entry.type, 10);
}

}  // namespace
}  // namespace tervix::io
