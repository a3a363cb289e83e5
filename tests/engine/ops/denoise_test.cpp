// The denoise operations: the similarity-weighted average in its pixel and patch modes and the
// plain Gaussian blend. The model raster blend: model_denoise_test.cpp.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "denoise_test_util.h"
#include "engine/gaussian_blur.h"
#include "engine/memory.h"
#include "engine/ops/denoise.h"
#include "engine/plane_filters.h"
#include "engine/vmath.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

// A 7 x 7 picture of one value with another at its centre.
SharedImage lone_outlier(RgbaPixel background, RgbaPixel centre) {
    RgbaImage img = RgbaImage::filled(7, 7, background);
    img.set_pixel(3, 3, centre);
    return image_of(std::move(img));
}

TEST(Denoise, NothingToDoHandsBackTheVeryInput) {
    const SharedImage in = textured_picture(12, 9);
    const SharedImage mask_raster = solid(12, 9, {0.5f, 0.5f, 0.5f, 1});
    struct Case {
        const char* name;
        std::string_view type;
        Params params;
        GatheredInputs inputs;
    };
    const Case cases[] = {
        {"nlm strength 0", "tervix.nlm_denoise", {{"strength", num(0)}}, in_only(in)},
        {"nlm strength as text", "tervix.nlm_denoise", {{"strength", text("50")}}, in_only(in)},
        {"nlm negative",
         "tervix.nlm_denoise",
         {{"strength", num(-10)}, {"mode", text("nlm")}},
         in_only(in)},
        {"nlm NaN", "tervix.nlm_denoise", {{"strength", num(std::nan(""))}}, in_only(in)},
        {"denoise absent", "tervix.denoise", {}, in_only(in)},
        {"denoise 0", "tervix.denoise", {{"strength", num(0)}}, in_only(in)},
        {"model without raster", "tervix.model_denoise", {}, in_only(in)},
        {"model with a mask raster",
         "tervix.model_denoise",
         {},
         with_raster(in, mask_value(std::make_shared<const MaskPlane>(MaskPlane::create(12, 9))))},
        {"model L 0 C 0",
         "tervix.model_denoise",
         {{"luminance", num(0)}, {"chroma", num(-20)}},
         with_raster(in, image_value(mask_raster))},
        {"model empty raster",
         "tervix.model_denoise",
         {},
         with_raster(in, image_value(image_of(RgbaImage::create(0, 0))))},
    };
    for (const Case& c : cases) {
        auto out = run_op(c.type, c.params, c.inputs);
        ASSERT_TRUE(out) << c.name << ": " << out.error().message();
        ASSERT_NE(as_image(*out), nullptr) << c.name;
        EXPECT_EQ(*as_image(*out), in) << c.name;
    }
}

TEST(Denoise, MissingInputIsTheInputError) {
    for (std::string_view type : {"tervix.nlm_denoise", "tervix.denoise", "tervix.model_denoise"}) {
        auto out = run_op(type, {{"strength", num(50)}}, {});
        ASSERT_FALSE(out) << type;
        EXPECT_EQ(out.error().kind, EngineError::Kind::InputNotConnected) << type;
    }
}

// Both modes and every strength leave a flat picture as it is, and a pixel unlike all 48 of its
// neighbours keeps its value: only the centre offset counts as similar.
TEST(NlmDenoise, FlatStaysAndALoneOutlierKeepsItsValue) {
    const SharedImage flat = solid(9, 8, {0.3f, 0.5f, 0.7f, 0.6f});
    const SharedImage spike = lone_outlier({0.1f, 0.1f, 0.1f, 1}, {0.9f, 0.8f, 0.95f, 0.5f});
    for (const char* mode : {"knn", "nlm"})
        for (double strength : {1.0, 50.0, 100.0}) {
            SCOPED_TRACE(std::string(mode) + " at " + std::to_string(strength));
            const Params p{{"strength", num(strength)}, {"mode", text(mode)}};
            const SharedImage f = run_image(bare_node("tervix.nlm_denoise", p), in_only(flat));
            for (std::uint64_t y = 0; y < 8; ++y)
                for (std::uint64_t x = 0; x < 9; ++x) {
                    const RgbaPixel got = f->pixel(x, y);
                    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], flat->pixel(x, y)[k], 1e-6f);
                    EXPECT_EQ(got[3], 0.6f);
                }
            // A count of 1 blends (1 / 49 / 0.66)^2 of the average in: at most that share of the
            // distance to the background.
            const SharedImage s = run_image(bare_node("tervix.nlm_denoise", p), in_only(spike));
            const RgbaPixel c = s->pixel(3, 3);
            const float share = std::pow(1.0f / 49.0f / 0.66f, 2.0f);
            EXPECT_NEAR(c[0], 0.9f, share * 0.8f + 1e-6f);
            EXPECT_NEAR(c[1], 0.8f, share * 0.7f + 1e-6f);
            EXPECT_NEAR(c[2], 0.95f, share * 0.85f + 1e-6f);
            EXPECT_EQ(c[3], 0.5f);
        }
}

// A 2 x 1 picture: every neighbour of the left pixel is clamped into it (28 of 49) or its right
// neighbour (21 of 49). With a difference well inside the filter every neighbour is similar
// (count 49, full blend) and the average is the weighted mean of the two.
TEST(NlmDenoise, PixelModeWeightsClampedNeighbours) {
    RgbaImage img = RgbaImage::create(2, 1);
    img.set_pixel(0, 0, {0.40f, 0.40f, 0.40f, 1});
    img.set_pixel(1, 0, {0.45f, 0.45f, 0.45f, 1});
    const SharedImage in = image_of(std::move(img));
    const double h = 0.1 * 1.0 + 0.008;
    const double w = std::exp(-(0.05 * 0.05) / (h * h));
    ASSERT_GT(w, 0.36);
    const double left = (28 * 0.40 + 21 * w * 0.45) / (28 + 21 * w);
    const double right = (28 * 0.45 + 21 * w * 0.40) / (28 + 21 * w);
    const SharedImage out =
        run_image(bare_node("tervix.nlm_denoise", {{"strength", num(100)}}), in_only(in));
    EXPECT_NEAR(out->pixel(0, 0)[0], left, 1e-6);
    EXPECT_NEAR(out->pixel(1, 0)[2], right, 1e-6);
    // Mode texts other than exactly "nlm" run the pixel mode.
    for (const char* mode : {"NLM", "", "nlm ", "knn"}) {
        const SharedImage again = run_image(
            bare_node("tervix.nlm_denoise", {{"strength", num(100)}, {"mode", text(mode)}}),
            in_only(in));
        EXPECT_EQ(again->data.data()[0], out->data.data()[0]) << '"' << mode << '"';
    }
}

// Noise on a flat area falls in both modes while a strong edge stays where it is; a one pixel
// wide picture works too.
TEST(NlmDenoise, SmoothsNoiseAndKeepsEdges) {
    constexpr std::uint64_t kW = 24, kH = 20;
    RgbaImage img = RgbaImage::create(kW, kH);
    std::uint32_t state = 7;
    for (std::uint64_t y = 0; y < kH; ++y)
        for (std::uint64_t x = 0; x < kW; ++x) {
            state = state * 1664525u + 1013904223u;
            const float n = 0.03f * (static_cast<float>(state >> 8) / 16777216.0f - 0.5f);
            const float v = (x < kW / 2 ? 0.2f : 0.8f) + n;
            img.set_pixel(x, y, {v, v, v, 1});
        }
    const SharedImage in = image_of(std::move(img));
    const auto spread = [](const RgbaImage& im, std::uint64_t x0, std::uint64_t x1) {
        double s = 0, s2 = 0, n = 0;
        for (std::uint64_t y = 4; y + 4 < kH; ++y)
            for (std::uint64_t x = x0; x < x1; ++x) {
                const double v = im.pixel(x, y)[1];
                s += v;
                s2 += v * v;
                n += 1;
            }
        return std::pair{s / n, s2 / n - (s / n) * (s / n)};
    };
    const auto [mean_in, var_in] = spread(*in, 2, 8);
    for (const char* mode : {"knn", "nlm"}) {
        SCOPED_TRACE(mode);
        const SharedImage out = run_image(
            bare_node("tervix.nlm_denoise", {{"strength", num(60)}, {"mode", text(mode)}}),
            in_only(in));
        const auto [mean_out, var_out] = spread(*out, 2, 8);
        EXPECT_LT(var_out, var_in / 2);
        EXPECT_NEAR(mean_out, mean_in, 0.005);
        for (std::uint64_t y = 0; y < kH; ++y) {
            EXPECT_LT(out->pixel(kW / 2 - 1, y)[0], 0.25f);
            EXPECT_GT(out->pixel(kW / 2, y)[0], 0.75f);
        }
    }
    const SharedImage column = textured_picture(1, 13);
    for (const char* mode : {"knn", "nlm"}) {
        auto out = run_op("tervix.nlm_denoise", {{"strength", num(80)}, {"mode", text(mode)}},
                          in_only(column));
        ASSERT_TRUE(out) << mode;
        EXPECT_EQ((*as_image(*out))->width, 1u);
    }
}

// Both modes' tile working arrays are charged to the budget under their own label, before the
// output, so a budget without room for them refuses there.
TEST(NlmDenoise, TileArraysAreChargedToTheBudget) {
    const SharedImage in = textured_picture(64, 48);
    auto budget = MemoryBudget::create(64 * 48 * 8);  // less than the colour sums or the output
    MemoryBudgetOverride use(budget);
    for (const char* mode : {"nlm", "knn"}) {
        try {
            (void)run_op("tervix.nlm_denoise", {{"strength", num(50)}, {"mode", text(mode)}},
                         in_only(in));
            ADD_FAILURE() << mode << " ran over its budget";
        } catch (const MemoryError& e) {
            EXPECT_EQ(e.label, kDenoisePlaneLabel) << mode;
        }
    }
}

// What a denoise holds beside its output is one set of tile arrays for each pool thread it gives
// tiles to, as similarity_denoise_tile_bytes counts them: the budget's high water over a call
// lies between the output with one set and the output with the count's sets, in both modes, on
// one thread and on three (a picture of six tiles, more than the threads, and of one).
TEST(NlmDenoise, WhatItHoldsIsOneSetOfTileArraysAThread) {
    struct Case {
        std::uint64_t w, h;
    };
    for (const Case c : {Case{600, 128}, Case{100, 40}}) {
        const SharedImage in = textured_picture(c.w, c.h);
        for (const bool patches : {true, false})
            for (const int threads : {1, 3}) {
                SCOPED_TRACE(std::to_string(c.w) + (patches ? " nlm, " : " knn, ") +
                             std::to_string(threads) + " threads");
                auto budget = MemoryBudget::create(std::uint64_t{1} << 30);
                MemoryBudgetOverride use(budget);
                const std::uint64_t output = c.w * c.h * 16;
                const std::uint64_t one = similarity_denoise_tile_bytes(c.w, c.h, 1);
                const std::uint64_t most = similarity_denoise_tile_bytes(c.w, c.h, threads);
                EXPECT_GT(one, 0u);
                tbb::task_arena(threads).execute([&] {
                    budget->reset_allocation_high_water();
                    const std::uint64_t before = budget->allocated_bytes();
                    const RgbaImage out = similarity_denoise(*in, 50.0f, patches);
                    const std::uint64_t held = budget->allocation_high_water() - before;
                    EXPECT_GE(held, output + one);
                    EXPECT_LE(held, output + most);
                });
            }
    }
}

// The similarity denoise in its plain whole-frame form, pass by pass: for every offset in turn
// the padded plane of pixel distances (pixel_shift_distance_map), each pixel's 5 x 5 sum of it
// (five rows down each column, then five columns) or its own pixel distance, the weight, and the
// sums, counts and weight sums of every pixel.
RgbaImage plain_similarity_denoise(const RgbaImage& in, float strength, bool patches) {
    const float s = strength / 100.0f;
    const float o = 0.1f * s * s + 0.008f;
    const float h2 = o * o;
    const std::uint64_t w = in.width, h = in.height, n = w * h;
    const std::uint64_t pw = w + 4;
    std::vector<float> sums(3 * n), weights(n), counts(n), map(pw * (h + 4));
    const auto at = [&](std::int64_t x, std::int64_t y) {
        return in.pixel(static_cast<std::uint64_t>(std::clamp<std::int64_t>(x, 0, w - 1)),
                        static_cast<std::uint64_t>(std::clamp<std::int64_t>(y, 0, h - 1)));
    };
    for (std::int64_t dy = -3; dy <= 3; ++dy)
        for (std::int64_t dx = -3; dx <= 3; ++dx) {
            if (patches) pixel_shift_distance_map(in, dx, dy, map, pw);
            for (std::uint64_t y = 0; y < h; ++y)
                for (std::uint64_t x = 0; x < w; ++x) {
                    const auto sx = static_cast<std::int64_t>(x), sy = static_cast<std::int64_t>(y);
                    float wt = 0.0f;
                    if (patches) {
                        float patch = 0.0f;
                        for (std::uint64_t i = 0; i < 5; ++i) {
                            float column = 0.0f;
                            for (std::uint64_t j = 0; j < 5; ++j)
                                column += map[(y + j) * pw + x + i];
                            patch += column;
                        }
                        wt = vmath::exp_single(-patch / 25.0f / h2);
                    } else {
                        wt = vmath::exp_single(-pixel_distance_sq(in, sx, sy, sx + dx, sy + dy) /
                                               h2);
                    }
                    const std::uint64_t i = y * w + x;
                    if (wt > 0.36f) counts[i] += 1.0f;
                    const RgbaPixel q = at(sx + dx, sy + dy);
                    for (int k = 0; k < 3; ++k) sums[3 * i + k] += wt * q[k];
                    weights[i] += wt;
                }
        }
    RgbaImage out = RgbaImage::create(w, h);
    for (std::uint64_t i = 0; i < n; ++i) {
        const float f = std::fmin(counts[i] / 49.0f / 0.66f, 1.0f);
        const float* c = in.data.data() + 4 * i;
        for (int k = 0; k < 3; ++k)
            out.data[4 * i + k] = (sums[3 * i + k] / weights[i] - c[k]) * (f * f) + c[k];
        out.data[4 * i + 3] = c[3];
    }
    return out;
}

// The same bits in every float, any NaN matching any NaN: which of two NaN operands an addition
// passes on depends on the order the compiler gives the operands.
bool same_bits(const RgbaImage& a, const RgbaImage& b) {
    if (a.width != b.width || a.height != b.height) return false;
    for (std::uint64_t i = 0; i < a.data.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a.data[i]) != std::bit_cast<std::uint32_t>(b.data[i]) &&
            !(std::isnan(a.data[i]) && std::isnan(b.data[i])))
            return false;
    return true;
}

// Tiles of the picture (256 columns by 64 rows, whole and cut at the right and bottom edges),
// either lane set and one thread or eight give exactly the floats of the plain passes, in both
// modes; a NaN and an infinity among the pixels spread to the same pixels.
TEST(NlmDenoise, TilesGiveTheFloatsOfThePlainPasses) {
    RgbaImage odd = textured_picture(300, 70, 5)->clone();
    odd.set_pixel(40, 30, {std::numeric_limits<float>::quiet_NaN(), 0.2f, 0.3f, 1});
    odd.set_pixel(270, 66, {0.5f, std::numeric_limits<float>::infinity(), 0.3f, 1});
    const SharedImage pictures[] = {image_of(std::move(odd)), textured_picture(1, 1),
                                    textured_picture(1, 13, 2), textured_picture(13, 2, 3),
                                    textured_picture(263, 129, 4)};
    std::vector<vmath::LaneSet> sets = {vmath::LaneSet::Portable};
    if (vmath::lane_set_available(vmath::LaneSet::Avx2)) sets.push_back(vmath::LaneSet::Avx2);
    for (const SharedImage& in : pictures)
        for (const bool patches : {false, true})
            for (const float strength : {35.0f, 90.0f}) {
                SCOPED_TRACE(std::to_string(in->width) + " x " + std::to_string(in->height) +
                             (patches ? " patches at " : " pixels at ") + std::to_string(strength));
                const RgbaImage want = plain_similarity_denoise(*in, strength, patches);
                for (const vmath::LaneSet set : sets)
                    for (const int threads : {1, 8}) {
                        tbb::task_arena arena(threads);
                        const RgbaImage got = arena.execute(
                            [&] { return similarity_denoise(*in, strength, patches, set); });
                        EXPECT_TRUE(same_bits(got, want))
                            << "lane set " << static_cast<int>(set) << " on " << threads;
                    }
            }
}

TEST(PlainDenoise, BlendsWithTheGaussianOfTheStrengthsSigma) {
    const SharedImage in = textured_picture(40, 31);
    for (const auto& [strength, sigma] : {std::pair{100.0, 3.0f}, {50.0, 1.8f}, {10.0, 0.84f}}) {
        SCOPED_TRACE(strength);
        const float k = static_cast<float>(strength / 100.0);
        const RgbaImage blurred = gaussian_blur_rgba(*in, sigma, false);
        const SharedImage out =
            run_image(bare_node("tervix.denoise", {{"strength", num(strength)}}), in_only(in));
        for (std::uint64_t i = 0; i < in->data.size(); ++i) {
            const float s = in->data[i];
            EXPECT_NEAR(out->data[i], s + (blurred.data[i] - s) * k, 4e-7f) << i;
            if (i % 4 == 3) {
                EXPECT_EQ(out->data[i], s) << i;
            }
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
