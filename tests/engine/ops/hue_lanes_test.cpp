// The Oklab hue kernels and the range mask's kernel in lanes: every lane set and the one-pixel
// form give the same bits at any width (the padded tail included), and the values stay within a
// small tolerance of the same formulas with the C library's functions over pixels of every kind
// (negative, above one, near grey, saturated, not finite).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "../non_finite.h"
#include "engine/buffers.h"
#include "engine/mask_frame.h"
#include "engine/ops/color_math.h"
#include "engine/ops/hue_lanes.h"
#include "engine/ops/range_lanes.h"

namespace tervix::engine::test {
namespace {

// The hue band and measure's hue with the library's functions, in the order of the lane kernels.
float library_band(const HueBandSettings& s, float r, float g, float b) {
    const color::Lab lab = color::oklab_from_linear(r, g, b);
    const float chroma = std::sqrt(lab.a * lab.a + lab.b * lab.b);
    float h = std::atan2(lab.b, lab.a) * 57.29578f;
    if (h < 0.0f) h += 360.0f;
    float d = std::fmod(s.center - h, 360.0f);
    if (d > 180.0f) d -= 360.0f;
    if (d < -180.0f) d += 360.0f;
    const float gate = smootherstep_between(0.0f, 1.0f, clamp01((chroma - 0.01f) / 0.04f));
    return gate * (1.0f - smootherstep_between(s.half, s.half + s.falloff, std::fabs(d)));
}
float library_hue(float r, float g, float b, float* chroma_out) {
    const color::Lab lab = color::oklab_from_linear(r, g, b);
    const float chroma = std::sqrt(lab.a * lab.a + lab.b * lab.b);
    *chroma_out = chroma;
    float deg = std::atan2(lab.b, lab.a) * 57.29578f;
    if (!(chroma > 1e-6f) || !std::isfinite(deg)) return 0.0f;
    if (deg < 0.0f) deg += 360.0f;
    return deg / 360.0f;
}

// The range mask's value with the library's power and divisions, step by step as the windows are
// defined (HSV with NaN components passed over, hue by fmod).
float library_range(const RangeMaskWindow& w, float r, float g, float b) {
    const float y = std::max(0.2126f * r + 0.7152f * g + 0.0722f * b, 0.0f);
    const float encoded = y <= 0.0031308f ? 12.92f * y : 1.055f * std::pow(y, 1.0f / 2.4f) - 0.055f;
    const float l = clamp01(encoded);
    const float mx = std::fmax(std::fmax(r, g), b);
    const float mn = std::fmin(std::fmin(r, g), b);
    float sat = 0.0f, hue = 0.0f;
    if (!(mx < 0.000001f || mx - mn < 0.000001f)) {
        const float delta = mx - mn;
        sat = delta / mx;
        float sector;
        if (mx == r)
            sector = std::fmod((g - b) / delta, 6.0f);
        else if (mx == g)
            sector = (b - r) / delta + 2.0f;
        else
            sector = (r - g) / delta + 4.0f;
        hue = std::fmod(sector * 60.0f, 360.0f);
        if (hue < 0.0f) hue += 360.0f;
    }
    const float soft = w.softness;
    float v = smootherstep_between(w.luma_low - soft, w.luma_low, l) *
              (1.0f - smootherstep_between(w.luma_high, w.luma_high + soft, l)) *
              smootherstep_between(w.sat_low - soft, w.sat_low, sat) *
              (1.0f - smootherstep_between(w.sat_high, w.sat_high + soft, sat));
    if (w.hue_on) {
        const float d = std::fabs(hue - w.hue_center);
        v *= 1.0f -
             smoothstep_between(w.hue_width, w.hue_width + soft * 180.0f, std::min(d, 360.0f - d));
    }
    return w.invert ? 1.0f - v : v;
}

// A picture of width x 1 pixels: the special ones first, then a pseudo-random spread over
// [-0.3, 2.5] per channel with every tenth pixel nearly grey.
RgbaImage picture(std::uint64_t width) {
    RgbaImage img = RgbaImage::create(width, 1);
    const RgbaPixel special[] = {{0, 0, 0, 1},          {0.18f, 0.18f, 0.18f, 1},
                                 {1, 1, 1, 1},          {4, 4, 4, 1},
                                 {1, 0, 0, 1},          {0, 1, 0, 1},
                                 {0, 0, 1, 1},          {-0.2f, 0.5f, 0.1f, 1},
                                 {kNaN, 0.2f, 0.1f, 1}, {kInf, 0.2f, 0.1f, 1},
                                 {-kInf, 0, 0, 1},      {1e-40f, 0, 0, 1},
                                 {0.8f, 0.05f, 0.3f, 1}};
    std::uint32_t state = 12345;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f * 2.8f - 0.3f;
    };
    for (std::uint64_t i = 0; i < width; ++i) {
        RgbaPixel p{next(), next(), next(), 1.0f};
        if (i % 10 == 9) p = {p[0], p[0] * 1.01f, p[0] * 0.995f, 1.0f};
        if (i < std::size(special)) p = special[i];
        for (int c = 0; c < 4; ++c) img.data[4 * i + c] = p[c];
    }
    return img;
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

template <class Settings, class Kernel>
void expect_same_on_every_set(const Settings& s, const Kernel& kernel) {
    for (std::uint64_t width : {1u, 3u, 8u, 13u, 1001u}) {
        SCOPED_TRACE(width);
        const RgbaImage img = picture(width);
        std::vector<float> portable(width), avx2(width);
        map_pixel_lanes_to_plane(img, std::span<float>(portable), s, kernel,
                                 vmath::LaneSet::Portable);
        const bool has_avx2 = vmath::lane_set_available(vmath::LaneSet::Avx2);
        if (has_avx2)
            map_pixel_lanes_to_plane(img, std::span<float>(avx2), s, kernel, vmath::LaneSet::Avx2);
        for (std::uint64_t i = 0; i < width; ++i) {
            const float* q = img.data.data() + 4 * i;
            const float one = plane_kernel_pixel(s, kernel, RgbaPixel{q[0], q[1], q[2], q[3]});
            EXPECT_TRUE(same_bits(portable[i], one)) << "pixel " << i;
            if (has_avx2) {
                EXPECT_TRUE(same_bits(avx2[i], one)) << "pixel " << i;
            }
        }
    }
}

// Range windows: the defaults, a luma and saturation window with a hue window on red, one across
// 0 / 360, a near-hard inverted one, and one whose shoulders are below float resolution.
RangeMaskWindow range_window(float ll, float lh, float sl, float sh, float hc, float hw, float soft,
                             bool invert) {
    return {ll, lh, sl, sh, hc, hw, soft, !(hw >= 179.5f), invert};
}
const RangeMaskWindow kRangeWindows[] = {
    range_window(0, 1, 0, 1, 0, 180, 0.1f, false),
    range_window(0.2f, 0.8f, 0.1f, 0.9f, 0, 40, 0.1f, false),
    range_window(0.1f, 0.9f, 0, 1, 350, 60, 0.05f, false),
    range_window(0.5f, 1, 0.3f, 1, 200, 30, 0.0001f, true),
    range_window(1e9f, 2e9f, 0, 1, 120, 10, 0.0001f, false),
};

TEST(HueLanes, SameBitsOnEveryLaneSetAndTheOnePixelForm) {
    expect_same_on_every_set(hue_band(120.0f, 20.0f, 15.0f), HueBandLanes{});
    expect_same_on_every_set(HueBandSettings{120.0f, 20.0f, 15.0f}, HueBandLanes{});
    expect_same_on_every_set(MeasureHueSettings{}, MeasureHueLanes{});
    for (const RangeMaskWindow& w : kRangeWindows) {
        SCOPED_TRACE(w.luma_low);
        expect_same_on_every_set(range_edges(w), RangeWindowLanes{});
    }
}

// The range kernel against the library form: within 2e-5 (the encoding's table and the edges'
// reciprocals move a value by a few ulp, times the shoulders' slope); pixels on a near-hard
// shoulder are compared only off it, and a NaN value must stay NaN.
TEST(HueLanes, RangeWithinToleranceOfTheLibraryForm) {
    const RgbaImage img = picture(20000);
    for (const RangeMaskWindow& w : kRangeWindows) {
        SCOPED_TRACE(w.luma_low);
        std::vector<float> out(img.pixel_count());
        map_pixel_lanes_to_plane(img, std::span<float>(out), range_edges(w), RangeWindowLanes{});
        double worst = 0.0;
        int partial = 0;
        for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
            const float* q = img.data.data() + 4 * i;
            const float want = library_range(w, q[0], q[1], q[2]);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(out[i])) << "pixel " << i;
                continue;
            }
            const bool soft_edge = want > 0.0f && want < 1.0f;
            partial += soft_edge;
            if (w.softness < 0.001f && soft_edge) continue;
            worst = std::max(worst, static_cast<double>(std::fabs(out[i] - want)));
        }
        EXPECT_LE(worst, 2e-5);
        if (w.softness >= 0.01f) {
            EXPECT_GT(partial, 100) << "the windows should cut through the picture";
        }
    }
}

// Pixels of lightness 0.7 and 0.25 and chroma from 0.0099 to 0.3 all round the hue circle in steps of 0.01 degrees, and in
// steps of 1e-5 degrees across 0.02 degrees on either side of each edge of the bands below.
RgbaImage hue_sweep(const std::vector<double>& edges) {
    std::vector<double> hues;
    for (int k = 0; k < 36000; ++k) hues.push_back(k * 0.01);
    for (double e : edges)
        for (int k = -2000; k <= 2000; ++k) hues.push_back(e + k * 1e-5);
    const float chromas[] = {0.0099f, 0.0101f, 0.03f, 0.0499f, 0.0502f, 0.12f, 0.3f};
    const float lightnesses[] = {0.7f, 0.25f};
    RgbaImage img = RgbaImage::create(hues.size() * std::size(chromas) * std::size(lightnesses), 1);
    std::uint64_t i = 0;
    for (float l : lightnesses)
    for (float c : chromas)
        for (double h : hues) {
            const double r = h * 3.14159265358979323846 / 180.0;
            const color::Rgb rgb = color::linear_from_oklab(l, c * static_cast<float>(std::cos(r)),
                                                            c * static_cast<float>(std::sin(r)));
            for (int ch = 0; ch < 4; ++ch)
                img.data[4 * i + ch] = ch == 0 ? rgb.r : ch == 1 ? rgb.g : ch == 2 ? rgb.b : 1.0f;
            ++i;
        }
    return img;
}

// The band's sectors give every pixel the very bits its hue gives (the settings without
// sectors), on every lane set: bands across 0 / 360, a near-hard edge, no width, nearly and
// more than the whole circle, a falloff past the far side, an infinite width and a centre that
// is not a number; over the swept hues and the picture of every kind of pixel.
TEST(HueLanes, SectorsGiveTheBitsOfTheHue) {
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float bands[][3] = {{120, 30, 30},   {30, 30, 30},        {-10, 10, 0.001f},
                              {350, 90, 5},    {0, 0, 0.001f},      {200, 179.99f, 0.02f},
                              {45, 180, 30},   {90, 150, 60},       {300, 0.001f, 0.001f},
                              {-359.5f, 60, 1000}, {10, kInf, 30},   {kNaN, 30, 30},
                              {170, 5, 4.99f}};
    for (const auto& b : bands) {
        SCOPED_TRACE(testing::Message() << b[0] << " " << b[1] << " " << b[2]);
        const HueBandSettings with = hue_band(b[0], b[1], b[2]);
        const HueBandSettings without{b[0], b[1], b[2]};
        std::vector<double> edges;
        for (double e : {b[1], b[1] + b[2]})
            for (double side : {-1.0, 1.0}) edges.push_back(std::fmod(b[0] + side * e + 720.0, 360.0));
        for (const RgbaImage& img : {hue_sweep(edges), picture(20000)}) {
            std::vector<float> want(img.pixel_count()), got(img.pixel_count());
            map_pixel_lanes_to_plane(img, std::span<float>(want), without, HueBandLanes{},
                                     vmath::LaneSet::Portable);
            for (vmath::LaneSet set : {vmath::LaneSet::Portable, vmath::LaneSet::Avx2}) {
                if (!vmath::lane_set_available(set)) continue;
                map_pixel_lanes_to_plane(img, std::span<float>(got), with, HueBandLanes{}, set);
                std::uint64_t differ = 0, first = 0;
                for (std::uint64_t i = 0; i < got.size(); ++i)
                    if (!same_bits(got[i], want[i]) && differ++ == 0) first = i;
                EXPECT_EQ(differ, 0u) << "first at pixel " << first << ": " << got[first]
                                      << " for " << want[first];
            }
        }
    }
}

// The rough cube roots the band bounds its pixels with stay within kRoughRootError of the root
// over their whole range (every 61st float from 2^-100 to 2^90, both signs).
TEST(HueLanes, RoughRootsWithinTheirBound) {
    double worst = 0.0;
    for (std::uint32_t bits = std::bit_cast<std::uint32_t>(0x1p-100f);
         bits <= std::bit_cast<std::uint32_t>(0x1p90f); bits += 61) {
        const float x = std::bit_cast<float>(bits);
        ASSERT_TRUE(hue_lanes::rough_root_range(x) && hue_lanes::rough_root_range(-x));
        const double want = std::cbrt(static_cast<double>(x));
        worst = std::max(worst, std::fabs(hue_lanes::rough_cbrt(x) - want) / want);
        EXPECT_EQ(hue_lanes::rough_cbrt(-x), -hue_lanes::rough_cbrt(x));
    }
    EXPECT_LE(worst, hue_lanes::kRoughRootError);
    EXPECT_GT(worst, hue_lanes::kRoughRootError / 100) << "a bound far from the error";
    for (float x : {0.0f, 0x1p-101f, 0x1p91f, kNaN, kInf}) EXPECT_FALSE(hue_lanes::rough_root_range(x));
}

// Hue errors grow as the chroma shrinks (a and b are differences of cube roots near 1); the
// band's gate from chroma 0.01 keeps them within 1e-3 degrees, so its values stay within that
// times the falloff's steepest slope (1.875 / falloff) of the library's; measure's hue is
// compared where the chroma is 0.01 or more, and must be 0 where the library gives 0 for grey or
// a value that is not finite.
TEST(HueLanes, WithinToleranceOfTheLibraryHue) {
    const RgbaImage img = picture(20000);
    const HueBandSettings bands[] = {hue_band(30.0f, 30.0f, 30.0f), hue_band(120.0f, 20.0f, 15.0f),
                                     hue_band(-10.0f, 10.0f, 0.001f), hue_band(350.0f, 90.0f, 5.0f)};
    for (const HueBandSettings& s : bands) {
        SCOPED_TRACE(s.center);
        std::vector<float> out(img.pixel_count());
        map_pixel_lanes_to_plane(img, std::span<float>(out), s, HueBandLanes{});
        double worst = 0.0;
        for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
            const float* q = img.data.data() + 4 * i;
            const float want = library_band(s, q[0], q[1], q[2]);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(out[i])) << "pixel " << i;
                continue;
            }
            // A falloff of 0.001 degrees is a step: only pixels off its edge are comparable.
            if (s.falloff < 0.01f && want > 0.0f && want < 1.0f) continue;
            worst = std::max(worst, static_cast<double>(std::fabs(out[i] - want)));
        }
        EXPECT_LE(worst, 1.875e-3 / s.falloff);
    }
    std::vector<float> hue(img.pixel_count());
    map_pixel_lanes_to_plane(img, std::span<float>(hue), MeasureHueSettings{}, MeasureHueLanes{});
    double worst = 0.0;
    for (std::uint64_t i = 0; i < img.pixel_count(); ++i) {
        const float* q = img.data.data() + 4 * i;
        float chroma = 0.0f;
        const float want = library_hue(q[0], q[1], q[2], &chroma);
        if (want == 0.0f && !(chroma > 1e-5f)) {
            EXPECT_EQ(hue[i], 0.0f) << "pixel " << i;
        }
        if (!(chroma >= 0.01f) || !std::isfinite(chroma)) continue;
        // Across 0 / 360 the two sides are the same hue.
        const double d = std::fabs(hue[i] - want);
        worst = std::max(worst, std::min(d, 1.0 - d));
    }
    EXPECT_LE(worst, 1e-5);
}

}  // namespace
}  // namespace tervix::engine::test
