// The advanced family's lane kernels: the lane set a kernel runs on by default, the cube root, the
// colour transform's held and wide curves and fixed-curve kernels against the settings kernel, and
// every kernel on one pixel and on every lane set.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "../non_finite.h"
#include "engine/dispatch.h"
#include "engine/field_kernels.h"
#include "engine/ops/advanced_kernels.h"
#include "engine/ops/color_math.h"
#include "field_test_util.h"
#include "lanes_test_util.h"

namespace tervix::engine::test {
namespace {

// The lane sets this processor runs, the portable one first.
std::vector<vmath::LaneSet> lane_sets() {
    std::vector<vmath::LaneSet> sets;
    for (vmath::LaneSet set :
         {vmath::LaneSet::Portable, vmath::LaneSet::Avx2, vmath::LaneSet::Avx512})
        if (vmath::lane_set_available(set)) sets.push_back(set);
    return sets;
}

// A kernel's loops run by default on the widest set it has loops for that the processor runs:
// AVX-512 only where both hold, else the best of AVX2 and the portable set, so a processor
// without AVX-512 (or a kernel without sixteen-lane loops) keeps the eight- or four-lane loops.
TEST(AdvancedLanes, DefaultSetIsTheWidestTheKernelAndProcessorShare) {
    const bool avx512 = vmath::lane_set_available(vmath::LaneSet::Avx512);
    EXPECT_NE(vmath::best_lane_set(), vmath::LaneSet::Avx512);
    EXPECT_EQ(vmath::best_lane_set(), vmath::lane_set_available(vmath::LaneSet::Avx2)
                                          ? vmath::LaneSet::Avx2
                                          : vmath::LaneSet::Portable);
    EXPECT_EQ(vmath::widest_lane_set(), avx512 ? vmath::LaneSet::Avx512 : vmath::best_lane_set());
    EXPECT_EQ((detail::default_lane_set<DespillSettings, DespillLanes>()),
              vmath::widest_lane_set());
    EXPECT_EQ((detail::default_lane_set<AlphaSettings, AlphaLanes>()), vmath::best_lane_set());
    // Asked for AVX-512, a kernel without sixteen-lane loops runs its AVX2 loop: the same bits.
    if (avx512) {
        const RgbaImage img = varied_image(37, 5);
        const AlphaSettings s{AlphaMode::Premultiply};
        const RgbaImage want = map_pixel_lanes(img, s, AlphaLanes{}, vmath::LaneSet::Portable);
        const RgbaImage got = map_pixel_lanes(img, s, AlphaLanes{}, vmath::LaneSet::Avx512);
        for (std::size_t i = 0; i < img.data.size(); ++i)
            ASSERT_TRUE(same_bits(got.data[i], want.data[i])) << "value " << i;
    }
}

TEST(AdvancedLanes, CubeRootAgreesWithTheLibrary) {
    for (float x : {1e-30f, 1e-12f, 0.001f, 0.02f, 0.3f, 1.0f, 2.0f, 7.9f, 1000.0f, 3e20f, 3e38f})
        for (float v : {x, -x})
            EXPECT_NEAR(advanced_lanes::cbrt(v), std::cbrt(v), 4e-7f * std::fabs(std::cbrt(v)))
                << v;
    EXPECT_EQ(advanced_lanes::cbrt(0.0f), 0.0f);
    EXPECT_EQ(advanced_lanes::cbrt(kInf), kInf);
    EXPECT_EQ(advanced_lanes::cbrt(-kInf), -kInf);
    EXPECT_TRUE(std::isnan(advanced_lanes::cbrt(kNaN)));
}

// The ACEScct rows hold their values below 1.5 and take the power without its range checks: on
// the values either side of the linear segment's end and of the cap, and far beyond both, they
// give the bits of the checked power (with its cap and linear segment, the segment multiplied by
// the slope's reciprocal) in every lane set. So do groups of lanes lying wholly between the
// segment's end and 1.46, which take the power alone, beside groups with one lane beyond them.
TEST(ColorTransform, HeldAcesCctDecodeMatchesTheCheckedPower) {
    const float max = std::numeric_limits<float>::max();
    const float end = 0.155251141552511f;
    const float values[] = {-max,
                            -1.0f,
                            0.0f,
                            0.0729055341958355f,
                            std::nextafter(end, 0.0f),
                            end,
                            std::nextafter(end, 1.0f),
                            0.2f,
                            0.5f,
                            1.0f,
                            1.2f,
                            1.468f,
                            1.4681f,
                            std::nextafter(1.5f, 0.0f),
                            1.5f,
                            std::nextafter(1.5f, 2.0f),
                            2.0f,
                            10.0f,
                            1e30f,
                            max};
    const auto checked = [](double v) {
        const double e = std::min(vmath::detail::exp2_double(v * 17.52 - 9.72), 65504.0);
        return static_cast<float>(
            v <= 0.155251141552511 ? (v - 0.0729055341958355) * (1.0 / 10.5402377416545) : e);
    };
    const std::array<double, 9> identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
    const ColorTransformSettings s{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 2, 0, max, identity};
    const auto expect_checked = [&](const RgbaImage& img) {
        for (vmath::LaneSet set : lane_sets()) {
            const RgbaImage out = map_pixel_lanes(img, s, ColorTransformCurveLanes<2, 0>{}, set);
            for (std::size_t i = 0; i < img.data.size(); ++i) {
                if (i % 4 == 3) continue;
                const float want = checked(img.data[i]);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out.data[i]),
                          std::bit_cast<std::uint32_t>(want))
                    << "value " << img.data[i] << " gives " << out.data[i] << ", want " << want;
            }
        }
    };
    const std::size_t n = std::size(values);
    RgbaImage img = RgbaImage::create(n, 1);
    for (std::size_t i = 0; i < n; ++i)
        img.set_pixel(i, 0, {values[i], values[(i + 7) % n], values[(i + 13) % n], 1});
    expect_checked(img);
    // Rows of 117 (sixteen-lane groups run several at once, a group on its own and a tail)
    // inside the power's range; from the second row on, one channel of one pixel lies on a bound
    // or beyond it, in a different group of a row each time: the groups run with it take the
    // checked power too.
    const float bounds[] = {
        std::nextafter(end, 1.0f), 1.46f, std::nextafter(1.46f, 2.0f), end, 0.1f, 1.49f, -0.5f};
    RgbaImage within = RgbaImage::create(117, 1 + std::size(bounds));
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.16f, 1.45f);
    for (float& v : within.data) v = u(rng);
    for (std::size_t k = 0; k < std::size(bounds); ++k)
        within.data[4 * ((k + 1) * within.width + (5 + 23 * k) % within.width) + k % 3] = bounds[k];
    expect_checked(within);
}

// The sRGB encoding of the colour transform takes the values from 2^7 to 2^23 from segments of
// their own (decoded ACEScct reaches 65504): within 4e-7 of the power there; on both sides of 2^7
// and 2^23 and far beyond, the same bits for one pixel, four and eight at a time.
TEST(ColorTransform, WideSrgbEncodingFollowsThePowerAboveTheTable) {
    std::vector<float> values = {
        kNaN, kInf, 0.0f, -3.0f, 0.5f, 127.99999f, 128.0f, 0x1p23f, std::nextafter(0x1p23f, 0.0f),
        3e30f};
    for (int e = 7; e < 23; ++e)
        for (float m : {1.0f, 1.0625f, 1.3f, 1.5f, 1.77f, 1.999f})
            values.push_back(std::ldexp(m, e));
    values.push_back(std::nextafter(128.0f, 0.0f));
    values.push_back(65504.0f);
    const std::size_t n = values.size();
    RgbaImage img = RgbaImage::create(n, 1);
    for (std::size_t i = 0; i < n; ++i)
        img.set_pixel(i, 0, {values[i], values[(i + 5) % n], values[(i + 11) % n], 1});
    const ColorTransformSettings s{{1, 0, 0, 0, 1, 0, 0, 0, 1},
                                   0,
                                   1,
                                   std::numeric_limits<float>::max(),
                                   {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    const RgbaImage portable =
        map_pixel_lanes(img, s, ColorTransformCurveLanes<0, 1>{}, vmath::LaneSet::Portable);
    for (vmath::LaneSet set : lane_sets()) {
        const RgbaImage best = map_pixel_lanes(img, s, ColorTransformCurveLanes<0, 1>{}, set);
        for (std::size_t i = 0; i < n; ++i) {
            const RgbaPixel one =
                lane_kernel_pixel(s, ColorTransformCurveLanes<0, 1>{}, img.pixel(i, 0));
            for (int c = 0; c < 3; ++c) {
                const float x = img.pixel(i, 0)[c];
                const float got = best.pixel(i, 0)[c];
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got),
                          std::bit_cast<std::uint32_t>(portable.pixel(i, 0)[c]))
                    << x;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(one[c]))
                    << x;
                if (!(x >= 128.0f && x < 0x1p23f)) continue;  // beyond: the power itself
                const double want = 1.055 * std::pow(static_cast<double>(x), 1.0 / 2.4) - 0.055;
                EXPECT_NEAR(got, want, 4e-7 * want) << x;
            }
        }
        EXPECT_EQ(best.pixel(0, 0)[0], 0.0f);  // NaN reads as 0
    }
}

// The row loops' kernels with their curves fixed give the bits of the kernel that reads the
// curves from the settings, for every pair of curves, on ordinary, negative, huge and non-finite
// channels.
TEST(ColorTransform, FixedCurveKernelsMatchTheSettingsKernel) {
    // Rows of 203: many groups a row, each special value in one of its own, and a tail.
    RgbaImage img = RgbaImage::create(203, 3);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-0.2f, 1.6f);
    for (float& v : img.data) v = u(rng);
    const float specials[] = {kNaN,
                              kInf,
                              -kInf,
                              std::numeric_limits<float>::max(),
                              1e30f,
                              0.0031308f,
                              0.04045f,
                              0.0078125f,
                              0.155251141552511f,
                              1.5f};
    for (std::size_t k = 0; k < std::size(specials); ++k)
        img.data[4 * (13 * k + k % 8) + k % 3] = specials[k];
    const std::array<float, 9> m{1.22f, -0.22f, 0.0f, -0.04f, 1.04f, 0.0f, -0.02f, -0.08f, 1.1f};
    std::array<double, 9> wide_m{};
    std::copy(m.begin(), m.end(), wide_m.begin());
    const auto check = [&](std::uint8_t dec, std::uint8_t enc, const auto& fixed) {
        const ColorTransformSettings s{m, dec, enc, 1e30f, wide_m};
        const RgbaImage want =
            map_pixel_lanes(img, s, ColorTransformLanes{}, vmath::LaneSet::Portable);
        for (vmath::LaneSet set : lane_sets()) {
            const RgbaImage got = map_pixel_lanes(img, s, fixed, set);
            for (std::size_t i = 0; i < img.data.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got.data[i]),
                          std::bit_cast<std::uint32_t>(want.data[i]))
                    << "curves " << int(dec) << " -> " << int(enc) << " value " << i;
        }
    };
    check(0, 0, ColorTransformCurveLanes<0, 0>{});
    check(0, 1, ColorTransformCurveLanes<0, 1>{});
    check(0, 2, ColorTransformCurveLanes<0, 2>{});
    check(1, 0, ColorTransformCurveLanes<1, 0>{});
    check(1, 1, ColorTransformCurveLanes<1, 1>{});
    check(1, 2, ColorTransformCurveLanes<1, 2>{});
    check(2, 0, ColorTransformCurveLanes<2, 0>{});
    check(2, 1, ColorTransformCurveLanes<2, 1>{});
    check(2, 2, ColorTransformCurveLanes<2, 2>{});
}

// Every lane kernel gives the same bits on one pixel, four, eight and sixteen at a time (the last
// on the kernels with sixteen-lane loops), on pixels with negative, large and non-finite channels.
TEST(AdvancedLanes, OnePixelAndEveryLaneSetAgree) {
    // Rows of 117: sixteen-lane groups run several at once, a group on its own and a tail.
    RgbaImage img = RgbaImage::create(117, 5);
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> u(-0.3f, 3.0f);
    for (float& v : img.data) v = u(rng);
    img.data[5] = kNaN;
    img.data[22] = kInf;
    img.data[41] = -kInf;
    img.data[63] = 0.0f;  // an alpha of 0
    const auto check = [&](const auto& settings, const auto& kernel, const char* what) {
        const RgbaImage portable = map_pixel_lanes(img, settings, kernel, vmath::LaneSet::Portable);
        for (vmath::LaneSet set : lane_sets()) {
            const RgbaImage best = map_pixel_lanes(img, settings, kernel, set);
            for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
                const RgbaPixel one =
                    lane_kernel_pixel(settings, kernel, img.pixel(i % img.width, i / img.width));
                for (int c = 0; c < 4; ++c) {
                    const float p = portable.data[4 * i + c], b = best.data[4 * i + c];
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(p), std::bit_cast<std::uint32_t>(b))
                        << what << " pixel " << i;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(p), std::bit_cast<std::uint32_t>(one[c]))
                        << what << " pixel " << i;
                }
            }
        }
    };
    for (AlphaMode m : {AlphaMode::Extract, AlphaMode::Premultiply, AlphaMode::Unpremultiply})
        check(AlphaSettings{m}, AlphaLanes{}, "alpha");
    // Sources in ACEScct (code 2) go through their doubles.
    const std::array<float, 9> m{0.6f, 0.3f, 0.1f, 0.07f, 0.9f, 0.03f, 0.02f, 0.1f, 0.88f};
    std::array<double, 9> wide_m{};
    std::copy(m.begin(), m.end(), wide_m.begin());
    for (std::uint8_t dec : {0, 1, 2})
        for (std::uint8_t enc : {0, 1, 2})
            check(ColorTransformSettings{m, dec, enc, std::numeric_limits<float>::max(), wide_m},
                  ColorTransformLanes{}, "colour transform");
    // The fixed-curve kernels, whose loops run sixteen lanes too: each source curve once.
    const auto fixed = [&](std::uint8_t dec, std::uint8_t enc) {
        return ColorTransformSettings{m, dec, enc, std::numeric_limits<float>::max(), wide_m};
    };
    check(fixed(2, 1), ColorTransformCurveLanes<2, 1>{}, "ACEScct to sRGB");
    check(fixed(1, 1), ColorTransformCurveLanes<1, 1>{}, "sRGB to sRGB");
    check(fixed(0, 2), ColorTransformCurveLanes<0, 2>{}, "linear to ACEScct");
    check(DespillSettings{-0.8f, 0.6f, 0.7f}, DespillLanes{}, "despill");
    for (bool per_channel : {false, true})
        check(SoftClipSettings{per_channel, 0.8f, 0.2f, 0.05f}, SoftClipLanes{}, "soft clip");
}

}  // namespace
}  // namespace tervix::engine::test
