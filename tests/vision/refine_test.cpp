// Matte edge refinement: the band and its sizes, the chamfer distances and trimaps, the crop and
// its scaling (observed through a recording runner), the finishing passes, the tiled run with its
// weights, progress and cancel, the area resampler, and the edge-refinement mock (alpha =
// luminance) through run_refine_model.
#include "vision/refine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mock_store.h"
#include "vision/refine_tiles.h"

namespace tervix::vision {
namespace {

using testing_store::mock_store;
using testing_store::source;

// A runner that records the sizes it was called with and answers a constant alpha.
struct Recorder {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<float> answers = {0.7f};
    RefineRunner runner() {
        return [this](std::span<const float> pixels, std::span<const float> trimap, std::uint32_t w,
                      std::uint32_t h) -> VisionResult<FloatPlane> {
            EXPECT_EQ(pixels.size(), std::size_t{w} * h * 3);
            EXPECT_EQ(trimap.size(), std::size_t{w} * h);
            const float a = answers[std::min(sizes.size(), answers.size() - 1)];
            sizes.emplace_back(w, h);
            return FloatPlane{std::vector<float>(std::size_t{w} * h, a), w, h};
        };
    }
};

std::vector<float> disc(std::uint32_t w, std::uint32_t h, float cx, float cy, float r) {
    std::vector<float> p(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p[std::size_t{y} * w + x] = std::hypot(x + 0.5f - cx, y + 0.5f - cy) < r ? 1.0f : 0.0f;
    return p;
}

TEST(RefineBand, SizesFromTheShortSide) {
    struct Case {
        std::uint32_t w, h;
        float band, erosion;
        std::uint32_t radius, margin;
    };
    for (const Case& c : {Case{600, 400, 88, 8, 44, 60}, Case{100, 100, 48, 4, 24, 40},
                          Case{6000, 4000, 880, 80, 440, 456}}) {
        const RefineBand b = refine_band(c.w, c.h);
        EXPECT_FLOAT_EQ(b.band, c.band);
        EXPECT_FLOAT_EQ(b.erosion, c.erosion);
        EXPECT_EQ(b.radius, c.radius);
        EXPECT_EQ(b.margin, c.margin);
    }
}

TEST(RefineTrimaps, ChamferDistancesAndBands) {
    std::vector<float> dot(25, 0.0f);
    dot[12] = 1.0f;
    const std::vector<float> out = chamfer_distance(dot, 5, 5, false);
    EXPECT_EQ(out[12], 0.0f);
    EXPECT_FLOAT_EQ(out[13], 1.0f);
    EXPECT_FLOAT_EQ(out[18], 4.0f / 3);
    EXPECT_FLOAT_EQ(out[19], 7.0f / 3);
    EXPECT_FLOAT_EQ(out[24], 8.0f / 3);
    const std::vector<float> in = chamfer_distance(dot, 5, 5, true);
    EXPECT_FLOAT_EQ(in[12], 1.0f);
    EXPECT_EQ(in[0], 0.0f);

    const std::vector<float> coarse = disc(100, 100, 50, 50, 30);
    const std::vector<float> t = band_trimap(coarse, 100, 100, 4, 10);
    EXPECT_EQ(t[50 * 100 + 50], 1.0f);  // deep inside
    EXPECT_EQ(t[50 * 100 + 77], 0.5f);  // within the erosion of the edge
    EXPECT_EQ(t[50 * 100 + 85], 0.5f);  // within the band outside
    EXPECT_EQ(t[50 * 100 + 95], 0.0f);  // beyond it
    EXPECT_EQ(t[0], 0.0f);

    std::vector<float> hint(100 * 100, 0.0f);
    hint[10 * 100 + 10] = 1.0f;
    const std::vector<float> none = hint_trimap(coarse, hint, 100, 100, 0);
    EXPECT_EQ(std::count(none.begin(), none.end(), 0.5f), 1);  // radius 0: the painted pixel only
    const std::vector<float> reach = hint_trimap(coarse, hint, 100, 100, 5);
    EXPECT_EQ(reach[10 * 100 + 15], 0.5f);
    EXPECT_EQ(reach[10 * 100 + 17], 0.0f);
    EXPECT_EQ(reach[50 * 100 + 50], 1.0f);
}

TEST(RefineRegion, NoUnknownPixelIsTheCoarseMatteWithoutARun) {
    for (float v : {0.0f, 1.0f}) {
        Recorder r;
        const std::vector<float> coarse(80 * 60, v), pixels(80 * 60 * 3, 10.0f);
        auto out = refine_matte_edges(r.runner(), pixels, coarse, 80, 60);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->values, coarse);
        EXPECT_TRUE(r.sizes.empty());
    }
}

TEST(RefineRegion, TheCropIsScaledToTheLongestSide) {
    struct Case {
        std::uint32_t w, h;
        std::pair<std::uint32_t, std::uint32_t> run;
    };
    // Unknown pixels at two corners make the box the whole picture (margin 0).
    for (const Case& c : {Case{3000, 1500, {1024, 512}}, Case{800, 600, {800, 600}}}) {
        Recorder r;
        std::vector<float> trimap(std::size_t{c.w} * c.h, 0.0f), coarse(trimap.size(), 0.0f);
        trimap.front() = trimap.back() = 0.5f;
        const std::vector<float> pixels(trimap.size() * 3, 0.0f);
        auto out = refine_unknown_region(r.runner(), pixels, coarse, trimap, c.w, c.h, 0, 1024);
        ASSERT_TRUE(out);
        ASSERT_EQ(r.sizes.size(), 1u);
        EXPECT_EQ(r.sizes[0], c.run);
        EXPECT_FLOAT_EQ(out->values.front(), 0.7f);  // resampled back, unknown pixels take it
        EXPECT_FLOAT_EQ(out->values.back(), 0.7f);
        EXPECT_EQ(out->values[c.w + 1], 0.0f);  // sure pixels keep the coarse matte
    }
}

TEST(RefineRegion, TheAutomaticBandAndItsMargin) {
    // A 600 x 400 picture: band 88, margin 60. A disc of radius 50 at (300, 200): the unknown
    // box reaches 88 (plus the erosion) beyond it, the crop 60 further, cut to the picture.
    Recorder r;
    r.answers = {0.0f};  // nothing opaque beyond the coarse edge: no growth pass
    const std::vector<float> coarse = disc(600, 400, 300, 200, 50);
    const std::vector<float> pixels(600 * 400 * 3, 50.0f);
    auto out = refine_matte_edges(r.runner(), pixels, coarse, 600, 400);
    ASSERT_TRUE(out);
    ASSERT_EQ(r.sizes.size(), 1u);
    // Columns 162 .. 437 are unknown (distance <= 88 from the disc), then 60 more per side.
    EXPECT_EQ(r.sizes[0], (std::pair<std::uint32_t, std::uint32_t>{396, 396}));
}

TEST(RefineRegion, TheBandGrowsAtMostTwice) {
    Recorder r;
    r.answers = {1.0f};  // opaque to the band's edge: the subject reaches past it every time
    const std::vector<float> coarse = disc(600, 400, 300, 200, 20);
    const std::vector<float> pixels(600 * 400 * 3, 50.0f);
    auto out = refine_matte_edges(r.runner(), pixels, coarse, 600, 400);
    ASSERT_TRUE(out);
    EXPECT_EQ(r.sizes.size(), 3u);
    EXPECT_GT(r.sizes[1].first, r.sizes[0].first);
}

TEST(RefineRegion, HintsAndTheirMargin) {
    struct Case {
        float radius;
        std::uint32_t crop;
    };
    // One painted pixel at (100, 100): radius 0 marks it alone (margin 32); radius 5 reaches 5
    // pixels around it and still uses margin 32.
    for (const Case& c : {Case{0, 65}, Case{5, 75}, Case{-3, 65}}) {
        Recorder r;
        std::vector<float> hint(300 * 300, 0.0f), coarse(300 * 300, 0.0f);
        hint[100 * 300 + 100] = 1.0f;
        const std::vector<float> pixels(300 * 300 * 3, 0.0f);
        auto out = refine_hinted(r.runner(), pixels, coarse, hint, 300, 300, c.radius, 1536);
        ASSERT_TRUE(out);
        ASSERT_EQ(r.sizes.size(), 1u);
        EXPECT_EQ(r.sizes[0].first, c.crop) << c.radius;
    }
}

TEST(RefineFinish, DetachedHazeDropsThinStructuresStay) {
    const std::uint32_t w = 120, h = 60;
    std::vector<float> coarse(w * h, 0.0f), refined(w * h, 0.0f);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < 20; ++x) coarse[y * w + x] = refined[y * w + x] = 1.0f;
    auto fill = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1,
                    float v) {
        for (std::uint32_t y = y0; y < y1; ++y)
            for (std::uint32_t x = x0; x < x1; ++x) refined[y * w + x] = v;
    };
    fill(40, 60, 5, 25, 0.9f);    // detached haze, wider than 2r + 1, far from the subject
    fill(70, 90, 5, 25, 1.0f);    // detached solid patch
    fill(100, 101, 5, 25, 0.8f);  // a one-pixel strand
    refined[50 * w + 50] = 0.3f;
    coarse[50 * w + 50] = 0.3f;  // equal to the coarse value
    const std::vector<float> out = finish_refined_matte(refined, coarse, w, h, 4);
    EXPECT_EQ(out[15 * w + 50], 0.0f);
    EXPECT_EQ(out[15 * w + 80], 1.0f);
    EXPECT_FLOAT_EQ(out[15 * w + 100], 0.8f);
    EXPECT_FLOAT_EQ(out[50 * w + 50], 0.3f);
    EXPECT_EQ(out[30 * w + 10], 1.0f);
}

TEST(RefineTiles, RangesAndUnknownTiles) {
    using Spans = std::vector<TileSpan>;
    EXPECT_EQ(tile_ranges(1000, 768, 128), (Spans{{0, 768}, {232, 768}}));
    EXPECT_EQ(tile_ranges(768, 768, 128), (Spans{{0, 768}}));
    EXPECT_EQ(tile_ranges(2000, 768, 128), (Spans{{0, 768}, {640, 768}, {1232, 768}}));
    EXPECT_EQ(tile_ranges(500, 768, 128), (Spans{{0, 500}}));
    EXPECT_EQ(tile_ranges(770, 768, 768), (Spans{{0, 768}, {1, 768}, {2, 768}}));
    std::vector<float> trimap(1000 * 10, 0.0f);
    trimap[5 * 1000 + 900] = 0.5f;
    EXPECT_EQ(unknown_tiles(trimap, 1000, 10, 768, 128),
              (std::vector<TileRect>{{232, 0, 768, 10}}));
}

TEST(RefineTiles, ProgressCancelAndWeights) {
    const std::uint32_t w = 1000, h = 20;
    std::vector<float> trimap(w * h, 0.5f), coarse(w * h, 0.25f);
    const std::vector<std::uint8_t> pixels(w * h * 3, 9);
    Recorder r;
    r.answers = {0.0f, 1.0f};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    TileSettings settings{
        [&](std::uint64_t d, std::uint64_t t) { progress.emplace_back(d, t); }, {}, 768, 128};
    auto out = refine_in_tiles(r.runner(), pixels, coarse, trimap, w, h, settings);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->tiles, 2u);
    EXPECT_EQ(progress,
              (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 2}, {2, 2}}));
    // Tile 0 (0..767) answers 0, tile 1 (232..999) answers 1. At column 700 tile 0's weight is
    // its distance to its right edge (67.5 / 128), tile 1's its distance to its left edge
    // (468.5, weight 1).
    const float w0 = 67.5f / 128, w1 = 1.0f;
    EXPECT_NEAR(out->matte.values[10 * w + 700], w1 / (w0 + w1), 1e-5f);
    EXPECT_EQ(out->matte.values[10 * w + 100], 0.0f);  // one tile only
    EXPECT_EQ(out->matte.values[10 * w + 900], 1.0f);

    int checks = 0;
    settings.cancel_requested = [&] { return ++checks == 2; };
    progress.clear();
    auto canceled = refine_in_tiles(r.runner(), pixels, coarse, trimap, w, h, settings);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error().text(), "canceled");
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 2}, {1, 2}}));

    // Nothing unknown: no tile, progress (0, 0) once, the finished coarse matte.
    std::vector<std::uint8_t> flags(w * h, 0);
    progress.clear();
    settings.cancel_requested = {};
    Recorder idle;
    auto none = refine_matte_tiled(idle.runner(), pixels, coarse, flags, w, h, 4, settings);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->tiles, 0u);
    EXPECT_TRUE(idle.sizes.empty());
    EXPECT_EQ(progress, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
}

TEST(RefineTiles, ASingleTileWeightsEveryPixelOne) {
    const std::uint32_t w = 50, h = 40;
    std::vector<float> trimap(w * h, 0.5f), coarse(w * h, 0.0f);
    const std::vector<std::uint8_t> pixels(w * h * 3, 0);
    Recorder r;
    r.answers = {0.375f};
    auto out = refine_in_tiles(r.runner(), pixels, coarse, trimap, w, h, TileSettings{});
    ASSERT_TRUE(out);
    for (float v : out->matte.values) ASSERT_EQ(v, 0.375f);
}

TEST(AreaResize, ExactFootprintAverages) {
    EXPECT_EQ(area_resize_plane(std::vector<float>{0, 3, 6}, 3, 1, 2, 1).values,
              (std::vector<float>{1, 5}));
    EXPECT_EQ(area_resize_plane(std::vector<float>{0, 1, 2, 3}, 4, 1, 2, 1).values,
              (std::vector<float>{0.5f, 2.5f}));
    EXPECT_EQ(area_resize_plane(std::vector<float>{4, 8}, 2, 1, 4, 1).values,
              (std::vector<float>{4, 4, 8, 8}));
    EXPECT_EQ(area_resize_plane(std::vector<float>{1, 2, 3, 4}, 2, 2, 1, 1).values,
              (std::vector<float>{2.5f}));
    EXPECT_EQ(area_resize_plane(std::vector<float>{1, 2}, 2, 1, 2, 1).values,
              (std::vector<float>{1, 2}));
}

TEST(RefineModelRun, LuminanceThroughTheMockWithThePaddingCut) {
    auto model = load_refine_model(mock_store(), source("vitmatte"));
    ASSERT_TRUE(model) << model.error().text();
    const std::uint32_t w = 45, h = 33;  // padded to 64 x 64 for the model
    std::vector<float> pixels(w * h * 3), trimap(w * h, 0.5f);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<float>((i * 37) % 256);
    auto alpha = run_refine_model(*model, pixels, trimap, w, h);
    ASSERT_TRUE(alpha) << alpha.error().text();
    ASSERT_EQ(alpha->values.size(), std::size_t{w} * h);
    for (std::size_t i : {std::size_t{0}, std::size_t{17}, std::size_t{w * h - 1}}) {
        const float luma =
            (0.2126f * pixels[3 * i] + 0.7152f * pixels[3 * i + 1] + 0.0722f * pixels[3 * i + 2]) /
            255.0f;
        EXPECT_NEAR(alpha->values[i], luma, 1e-5f) << i;
    }
    // Through the tiled run with the loaded model.
    std::vector<std::uint8_t> bytes(pixels.begin(), pixels.end());
    std::vector<std::uint8_t> flags(w * h, 1);
    const std::vector<float> coarse(w * h, 0.0f);
    auto tiled = refine_matte_tiled(refine_runner(*model), bytes, coarse, flags, w, h, 0, {});
    ASSERT_TRUE(tiled) << tiled.error().text();
    EXPECT_EQ(tiled->tiles, 1u);
}

}  // namespace
}  // namespace tervix::vision
