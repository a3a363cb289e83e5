// Model noise reduction: the tile plan, the mirror index, the feather weights and the answer
// check, and the tiled run through a real session on the identity mock.
#include "vision/denoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mock_store.h"

namespace tervix::vision {
namespace {

using Tiles = std::vector<DenoiseTile>;

TEST(DenoisePlan, TilesPerAxisAndTheirSides) {
    // An axis shorter than the tile gets one tile whose side is the length rounded up to a
    // multiple of 64: 200 gives 256 and 100 gives 128.
    EXPECT_EQ(denoise_tile_plan(200, 100, 256, 32), (Tiles{{0, 0, 256, 128}}));
    EXPECT_EQ(denoise_tile_plan(1, 1, 256, 32), (Tiles{{0, 0, 64, 64}}));
    // The step is the tile less the overlap on both sides, 256 - 2 * 32 = 192. Two tiles reach 192
    // + 256 = 448, exactly the edge, so no third follows.
    EXPECT_EQ(denoise_tile_plan(448, 256, 256, 32), (Tiles{{0, 0, 256, 256}, {192, 0, 256, 256}}));
    // A third tile at 384 would run past 500, so it is pulled back to end on the edge, at 500 -
    // 256 = 244.
    EXPECT_EQ(denoise_tile_plan(500, 1, 256, 32),
              (Tiles{{0, 0, 256, 64}, {192, 0, 256, 64}, {244, 0, 256, 64}}));
    EXPECT_EQ(denoise_tile_plan(1, 500, 256, 32)[2], (DenoiseTile{0, 244, 64, 256}));
    EXPECT_TRUE(denoise_tile_plan(0, 500, 256, 32).empty());
    EXPECT_TRUE(denoise_tile_plan(500, 0, 256, 32).empty());
    // 31 columns by 21 rows.
    EXPECT_EQ(denoise_tile_plan(6000, 4000, 256, 32).size(), 651u);
    EXPECT_EQ(denoise_tile_count(6000, 4000), 651u);
    EXPECT_EQ(denoise_tile_count(500, 1), 3u);
    EXPECT_EQ(denoise_tile_count(0, 7), 0u);
    EXPECT_EQ(denoise_tile_plan(256, 256, 256, 32), (Tiles{{0, 0, 256, 256}}));
    // One sample beyond the tile already costs a second one, starting at 257 - 256 = 1.
    EXPECT_EQ(denoise_tile_plan(257, 100, 256, 32), (Tiles{{0, 0, 256, 128}, {1, 0, 256, 128}}));
    EXPECT_EQ(denoise_tile_plan(100, 50, 256, 32), (Tiles{{0, 0, 128, 64}}));
}

TEST(DenoisePlan, AThousandBySixHundredIsFifteenTiles) {
    const Tiles plan = denoise_tile_plan(1000, 600, 256, 32);
    ASSERT_EQ(plan.size(), 15u);
    const std::uint64_t columns[] = {0, 192, 384, 576, 744};
    const std::uint64_t rows[] = {0, 192, 344};
    // Tiles go row by row, so i % 5 picks the column and i / 5 the row. The last starts are again
    // pulled back: 1000 - 256 = 744 and 600 - 256 = 344.
    for (std::size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i], (DenoiseTile{columns[i % 5], rows[i / 5], 256, 256})) << i;
    }
}

TEST(DenoisePlan, TileAndStepAreRaisedToTheQuantum) {
    // 100 becomes 128; 128 - 80 = 48 is raised to 64.
    EXPECT_EQ(denoise_tile_plan(300, 1, 100, 40),
              (Tiles{{0, 0, 128, 64}, {64, 0, 128, 64}, {128, 0, 128, 64}, {172, 0, 128, 64}}));
    // An overlap of half the tile or more leaves a step of 64.
    EXPECT_EQ(denoise_tile_plan(200, 1, 64, 1000),
              (Tiles{{0, 0, 64, 64}, {64, 0, 64, 64}, {128, 0, 64, 64}, {136, 0, 64, 64}}));
    // The arguments here are tile, step and length, so 192 is the step itself and not an overlap.
    EXPECT_EQ(denoise_tile_spans(256, 192, 1000),
              (std::vector<TileSpan>{{0, 256}, {192, 256}, {384, 256}, {576, 256}, {744, 256}}));
    EXPECT_EQ(denoise_tile_spans(256, 192, 10), (std::vector<TileSpan>{{0, 64}}));
    // An empty axis is still one span, of no length (the plan of an empty photo is empty).
    EXPECT_EQ(denoise_tile_spans(256, 192, 0), (std::vector<TileSpan>{{0, 0}}));
}

TEST(DenoisePlan, MirrorIndexAndFeatherWeights) {
    // The edge samples are not repeated when the index turns back. With length 5 the pattern has a
    // period of 2 * (5 - 1) = 8: 13 becomes 5, which folds to 3.
    const std::pair<std::int64_t, std::uint64_t> mirrored[] = {
        {0, 0}, {4, 4}, {5, 3}, {6, 2}, {7, 1}, {8, 0}, {9, 1}, {13, 3}, {-1, 1}, {-4, 4}, {-9, 1}};
    for (const auto& [a, r] : mirrored) EXPECT_EQ(mirror_index(a, 5), r) << a;
    // Length 1 would make that period zero, and length 0 has no sample at all; both must still
    // answer 0.
    EXPECT_EQ(mirror_index(3, 1), 0u);
    EXPECT_EQ(mirror_index(-3, 0), 0u);
    struct Case {
        std::uint64_t position, length;
        bool before, after;
        float weight;
    };
    // The ramp rises by 1/32 per sample from the tile's end: position 15 weighs 16/32 = 0.5, and
    // position 31 reaches 1. It falls the same way at the far end, where 240 is 16 samples from
    // 256. A false flag leaves its end at full weight.
    const Case cases[] = {
        {0, 256, true, true, 1.0f / 32},   {31, 256, true, true, 1.0f},
        {255, 256, true, true, 1.0f / 32}, {0, 256, false, false, 1.0f},
        {15, 256, true, false, 0.5f},      {100, 256, true, true, 1.0f},
        {240, 256, false, true, 0.5f},     {255, 256, false, true, 1.0f / 32},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(tile_blend_weight(c.position, c.length, c.before, c.after, 32.0f), c.weight)
            << c.position;
    }
}

TEST(DenoisePlan, TheAnswerCheck) {
    // The shape is batch, channels, height, width, while the call takes width before height; the
    // first refused case has those two swapped.
    const std::vector<std::int64_t> good = {1, 3, 64, 128};
    EXPECT_TRUE(check_denoised_tile(good, 3 * 64 * 128, 128, 64));
    struct Case {
        std::vector<std::int64_t> dims;
        std::size_t values;
        const char* text;
    };
    // The third case has the right shape but 7 values instead of 24576, so the count is checked
    // apart from the shape.
    const Case cases[] = {
        {{1, 3, 128, 64},
         3 * 64 * 128,
         "inference failed: the model answered [1, 3, 128, 64] for a 128x64 RGB tile"},
        {{3, 64, 128},
         3 * 64 * 128,
         "inference failed: the model answered [3, 64, 128] for a 128x64 RGB tile"},
        {{1, 3, 64, 128},
         7,
         "inference failed: the model answered [1, 3, 64, 128] for a 128x64 RGB tile"},
        {{}, 0, "inference failed: the model answered [] for a 128x64 RGB tile"},
    };
    for (const Case& c : cases) {
        auto checked = check_denoised_tile(c.dims, c.values, 128, 64);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().kind, VisionErrorKind::Inference);
        EXPECT_EQ(checked.error().text(), c.text);
    }
}

// A picture whose every sample differs, in display values.
std::vector<float> ramp(std::uint64_t width, std::uint64_t height) {
    std::vector<float> image(width * height * 3);
    // Values run from 0 to 255 in steps of 0.1 and start over after 2551 samples. As 2551 is not a
    // multiple of 3, each repeat begins on another colour channel, which helps a misplaced sample
    // show.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<float>(i % 2551) / 10.0f;
    return image;
}

TEST(DenoiseModelRun, TheIdentityModelGivesThePictureBack) {
    auto model = load_denoise_model(testing_store::mock_store(),
                                    testing_store::source("scunet_color_real_psnr"));
    ASSERT_TRUE(model) << model.error().text();
    struct Case {
        std::uint64_t width, height, tiles;
    };
    // The sizes repeat plans tested above: fifteen tiles, two tiles, and a single 128x64 tile
    // larger than its picture.
    for (const Case& c : {Case{1000, 600, 15}, Case{257, 100, 2}, Case{100, 50, 1}}) {
        const std::vector<float> image = ramp(c.width, c.height);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> reported;
        auto result = run_denoise_model(
            *model, image, c.width, c.height,
            [&](std::uint64_t done, std::uint64_t total) { reported.emplace_back(done, total); });
        ASSERT_TRUE(result) << result.error().text();
        ASSERT_EQ(result->size(), image.size());
        for (std::size_t i = 0; i < image.size(); ++i) {
            // The tolerance is absolute up to 1 and relative above it, about 0.000255 at 255.
            // Asserting stops at the first bad sample, where the largest picture has 1.8 million.
            ASSERT_NEAR((*result)[i], image[i], 1e-6f * std::max(1.0f, image[i]))
                << c.width << " " << i;
        }
        // Progress arrives once per tile, and the last report has done equal to total.
        ASSERT_EQ(reported.size(), c.tiles);
        EXPECT_EQ(reported.back(), std::make_pair(c.tiles, c.tiles));
    }
}

TEST(DenoiseModelRun, AnEmptyPictureIsRefusedBeforeAnyRun) {
    auto model = load_denoise_model(testing_store::mock_store(),
                                    testing_store::source("scunet_color_real_psnr"));
    ASSERT_TRUE(model);
    // A picture without samples has an empty tile plan, so the run must answer with an error
    // rather than an empty result. The progress callback may be left out.
    auto result = run_denoise_model(*model, {}, 0, 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "inference failed: a nonempty HWC RGB image is required");
}

}  // namespace
}  // namespace tervix::vision
