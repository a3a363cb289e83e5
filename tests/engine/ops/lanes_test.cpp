// The lane kernels run by map_pixel_lanes, and the 3D look-up's rows in passes: the same bits as
// their one-pixel functions, for every instruction set, any thread count and any row width (the
// last group of a row is padded).
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "engine/memory.h"
#include "engine/ops/color_kernels.h"
#include "engine/ops/lut_kernels.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// Pixels over the ranges the kernels branch on: darks below the linear toe, mid tones, values
// above 1, negatives, zeros, and a NaN now and then.
RgbaImage varied_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage im = RgbaImage::create(w, h);
    std::uint32_t state = 12345;
    for (std::uint64_t i = 0; i < im.data.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const float u = static_cast<float>(state >> 8) / 16777216.0f;
        float v = u * u * 2.5f - 0.1f;
        if (state % 97 == 0) v = 0.0f;
        if (state % 389 == 0) v = std::numeric_limits<float>::quiet_NaN();
        if (state % 211 == 0) v = u * 1e-4f;
        im.data[i] = v;
    }
    return im;
}

bool same_bits(float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) ||
           (std::isnan(a) && std::isnan(b));
}

using Size = std::pair<std::uint64_t, std::uint64_t>;
constexpr Size kSizes[] = {{37, 5}, {8, 3}, {3, 2}, {64, 1}};

// The image mapped by map(in, set) through every available set and thread count, each pixel
// against the one-pixel function.
template <class Set, class Available, class Map, class OnePixel>
void expect_mapped_match(const char* what, std::span<const Set> sets, const Available& available,
                         const Map& map, OnePixel one_pixel, std::span<const Size> sizes = kSizes) {
    for (auto [w, h] : sizes) {
        const RgbaImage in = varied_image(w, h);
        for (Set set : sets) {
            if (!available(set)) continue;
            for (int threads : {1, 4}) {
                tbb::task_arena arena(threads);
                RgbaImage out;
                arena.execute([&] { out = map(in, set); });
                for (std::uint64_t i = 0; i < in.pixel_count(); ++i) {
                    const float* p = in.data.data() + 4 * i;
                    const RgbaPixel want = one_pixel(RgbaPixel{p[0], p[1], p[2], p[3]});
                    for (int c = 0; c < 4; ++c)
                        ASSERT_TRUE(same_bits(out.data[4 * i + c], want[c]))
                            << what << " width " << w << " set " << static_cast<int>(set)
                            << " threads " << threads << " pixel " << i << " channel " << c << ": "
                            << out.data[4 * i + c] << " vs " << want[c];
                }
            }
        }
    }
}

// The kernel over the image by map_pixel_lanes, as above.
template <class Settings, class Kernel, class OnePixel>
void expect_lanes_match(const char* what, const Settings& s, const Kernel& kernel,
                        OnePixel one_pixel) {
    constexpr vmath::LaneSet kSets[] = {vmath::LaneSet::Portable, vmath::LaneSet::Avx2};
    expect_mapped_match<vmath::LaneSet>(
        what, kSets, vmath::lane_set_available,
        [&](const RgbaImage& in, vmath::LaneSet set) {
            return map_pixel_lanes(in, s, kernel, set);
        },
        one_pixel);
}

TEST(LaneKernels, ExposureMatchesItsPixelFunction) {
    const ExposureSettings s =
        exposure_settings(type_node("tervix.exposure", {{"exposure", num(0.4)},
                                                        {"contrast", num(35)},
                                                        {"highlights", num(-40)},
                                                        {"shadows", num(30)},
                                                        {"whites", num(20)},
                                                        {"blacks", num(-15)},
                                                        {"color_contrast", num(25)}})
                              .params);
    expect_lanes_match("exposure", s, ExposureLanes{},
                       [&](RgbaPixel p) { return exposure_pixel(s, p); });
}

// The operations that run as row steps (white balance and the mixer as lane kernels too) give
// their one-pixel functions' bits at one and four threads, on rows wider than a block of the
// steps.
TEST(LaneKernels, RowStepOperationsMatchTheirPixelFunctions) {
    auto budget = MemoryBudget::create(256ull << 20);
    MemoryBudgetOverride budget_override(budget);
    const Params every_slider = {{"exposure", num(0.4)},     {"contrast", num(35)},
                                 {"highlights", num(-40)},   {"shadows", num(30)},
                                 {"whites", num(20)},        {"blacks", num(-15)},
                                 {"color_contrast", num(25)}};
    // The operation's loop is built for the parts its settings use: each part alone too.
    const Params tone_only = {{"contrast", num(-45)}, {"shadows", num(60)}, {"blacks", num(20)}};
    const Params color_contrast_only = {{"exposure", num(-0.3)}, {"color_contrast", num(-40)}};
    const Params levels = {{"black", num(0.03)}, {"gamma", num(1.3)}, {"white_soft", num(30)}};
    const Params white_balance = {{"temperature", num(4800)}, {"tint", num(-12)}};
    const Params mixer = {{"mix_rg", num(10)}, {"mix_gb", num(-20)}, {"mix_bb", num(90)}};
    const auto ex = exposure_settings(type_node("tervix.exposure", every_slider).params);
    const auto tone = exposure_settings(type_node("tervix.exposure", tone_only).params);
    const auto color_contrast =
        exposure_settings(type_node("tervix.exposure", color_contrast_only).params);
    const auto lv = levels_settings(type_node("tervix.levels", levels).params);
    const auto wb = white_balance_settings(type_node("tervix.white_balance", white_balance).params);
    const auto mx = channel_mixer_settings(type_node("tervix.channel_mixer", mixer).params);
    struct Case {
        const char* type;
        const Params& params;
        std::function<RgbaPixel(RgbaPixel)> one_pixel;
    };
    const Case cases[] = {
        {"tervix.exposure", every_slider, [&](RgbaPixel p) { return exposure_pixel(ex, p); }},
        {"tervix.exposure", tone_only, [&](RgbaPixel p) { return exposure_pixel(tone, p); }},
        {"tervix.exposure", color_contrast_only,
         [&](RgbaPixel p) { return exposure_pixel(color_contrast, p); }},
        {"tervix.levels", levels, [&](RgbaPixel p) { return levels_pixel(lv, p); }},
        {"tervix.white_balance", white_balance,
         [&](RgbaPixel p) { return white_balance_pixel(wb, p); }},
        {"tervix.channel_mixer", mixer, [&](RgbaPixel p) { return channel_mixer_pixel(mx, p); }},
    };
    const SharedImage in = std::make_shared<const RgbaImage>(varied_image(3001, 7));
    for (const Case& c : cases) {
        for (int threads : {1, 4}) {
            tbb::task_arena arena(threads);
            OpResult out = std::unexpected(EngineError::canceled());
            arena.execute([&] { out = dispatch_op(type_node(c.type, c.params), in_only(in)); });
            ASSERT_TRUE(out) << c.type;
            const RgbaImage& got = **as_image(*out);
            for (std::uint64_t i = 0; i < in->pixel_count(); ++i) {
                const float* p = in->data.data() + 4 * i;
                const RgbaPixel want = c.one_pixel(RgbaPixel{p[0], p[1], p[2], p[3]});
                for (int k = 0; k < 4; ++k)
                    ASSERT_TRUE(same_bits(got.data[4 * i + k], want[k]))
                        << c.type << " threads " << threads << " pixel " << i << " channel " << k;
            }
        }
    }
}

TEST(LaneKernels, LevelsMatchesItsPixelFunction) {
    const LevelsSettings s = levels_settings(type_node("tervix.levels", {{"black", num(0.03)},
                                                                         {"white", num(0.9)},
                                                                         {"gamma", num(1.3)},
                                                                         {"black_soft", num(40)},
                                                                         {"white_soft", num(30)}})
                                                 .params);
    expect_lanes_match("levels", s, LevelsLanes{}, [&](RgbaPixel p) { return levels_pixel(s, p); });
}

TEST(LaneKernels, ColorBalanceAndToneMaskMatchTheirPixelFunctions) {
    const ColorBalanceSettings cb =
        color_balance_settings(type_node("tervix.color_balance", {{"shadows_sat", num(40)},
                                                                  {"highlights_hue", num(200)},
                                                                  {"highlights_sat", num(30)},
                                                                  {"midtones_lum", num(20)},
                                                                  {"range_ev", num(0.5)}})
                                   .params);
    expect_lanes_match("color balance", cb, ColorBalanceLanes{},
                       [&](RgbaPixel p) { return color_balance_pixel(cb, p); });
    for (ToneRange range : {ToneRange::Shadows, ToneRange::Midtones, ToneRange::Bell}) {
        const ToneMaskSettings tm{1.5f, range};
        expect_lanes_match("tone mask", tm, ToneMaskLanes{},
                           [&](RgbaPixel p) { return tone_mask_pixel(1.5f, range, p); });
    }
}

TEST(LaneKernels, ViewTransformMatchesItsPixelFunction) {
    for (const char* mode : {"sigmoid", "filmic", "aces"}) {
        const auto s =
            view_transform_settings({{"contrast", num(140)}, {"exposure_ev", num(0.5)}}, mode);
        ASSERT_TRUE(s);
        expect_lanes_match(mode, *s, view_transform_lanes,
                           [&](RgbaPixel p) { return view_transform_pixel(*s, p); });
    }
}

// The 3D look-up: cells and fractions over lanes, each pixel's corners blended on its own and put
// back in its lane, for a table whose domain is not the unit cube (values fall outside it on both
// sides).
TEST(LaneKernels, LutMatchesItsPixelFunction) {
    Lut3d lut;
    lut.size = 5;
    lut.domain_min = {-0.05f, 0.0f, 0.1f};
    lut.domain_max = {1.0f, 1.2f, 0.9f};
    std::uint32_t state = 99;
    for (std::uint64_t i = 0; i < 3 * 5 * 5 * 5; ++i) {
        state = state * 1664525u + 1013904223u;
        lut.table.push_back(static_cast<float>(state >> 8) / 16777216.0f * 1.4f - 0.2f);
    }
    const lut_kernel::Settings s{lut_kernel::grid_of(lut), 0.7f};
    expect_lanes_match("lut", s, lut_kernel::Lanes{},
                       [&](RgbaPixel p) { return apply_lut_pixel(lut, 0.7f, p); });
    // The decoding reads the shared segments without a range check: they must hold u + 0.055
    // for every u in [0, 1].
    EXPECT_LE(color::transfer_tables().decode.bottom, 0.055f);
    EXPECT_GT(color::transfer_tables().decode.top, 1.055f);
    // The operation's rows in stages, with corners read by index and in red-neighbour pairs, on
    // rows that end inside a chunk, on one, and past several.
    const lut_kernel::RedPairs pairs = lut_kernel::red_pairs(lut);
    lut_kernel::Settings paired = s;
    paired.grid.pairs = pairs.entries();
    constexpr Size kChunkSizes[] = {{37, 5}, {300, 3}, {128, 2}, {64, 2}, {3, 2}, {129, 1}};
    for (const lut_kernel::Settings* settings : {&s, &std::as_const(paired)})
        expect_mapped_match<lut_kernel::LutRows>(
            "lut rows", lut_kernel::kLutRows, lut_kernel::lut_rows_available,
            [&](const RgbaImage& in, lut_kernel::LutRows rows) {
                return lut_kernel::map_lut(in, *settings, rows);
            },
            [&](RgbaPixel p) { return apply_lut_pixel(lut, 0.7f, p); }, kChunkSizes);
}

}  // namespace
}  // namespace tervix::engine::test
