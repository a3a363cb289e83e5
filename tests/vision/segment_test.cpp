// Promptable segmentation on the mock store: the prompt scaling of both layouts, the mask choice,
// a real encode per layout, masks that land under the click in photo pixels for wide, tall and
// one-pixel-wide pictures, and the refusals.
#include "vision/segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mock_store.h"

namespace tervix::vision {
namespace {

using testing_store::mock_store;
using testing_store::source;

TEST(SamPrompts, MobileSamScalesByTheLetterboxAndPads) {
    const SmartPrompt click[] = {{3000, 2000, true}};
    SamPromptTensors p = mobile_sam_prompts(click, std::nullopt, 6000, 4000);
    EXPECT_EQ(p.coords, (std::vector<float>{511.5f, 341.0f, 0, 0}));
    EXPECT_EQ(p.labels, (std::vector<float>{1, -1}));

    const SmartPrompt two[] = {{10, 20, true}, {30, 40, false}};
    p = mobile_sam_prompts(two, std::nullopt, 1024, 682);
    EXPECT_EQ(p.coords, (std::vector<float>{10, 20, 30, 40, 0, 0}));
    EXPECT_EQ(p.labels, (std::vector<float>{1, 0, -1}));  // N = 3, the padding point last

    p = mobile_sam_prompts(std::span(two, 1), SamBox{100, 200, 300, 400}, 2048, 1364);
    EXPECT_EQ(p.coords, (std::vector<float>{5, 10, 50, 100, 150, 200}));
    EXPECT_EQ(p.labels, (std::vector<float>{1, 2, 3}));  // no padding point with a box
    EXPECT_TRUE(p.box.empty());
}

TEST(SamPrompts, Sam2ScalesEachAxisAndNeverPads) {
    const SmartPrompt click[] = {{3000, 2000, true}, {1500, 1000, false}};
    SamPromptTensors p = sam2_prompts(click, std::nullopt, 6000, 4000);
    EXPECT_EQ(p.coords, (std::vector<float>{512, 512, 256, 256}));
    EXPECT_EQ(p.labels, (std::vector<float>{1, 0}));
    EXPECT_TRUE(p.box.empty());
    p = sam2_prompts({}, SamBox{0, 0, 6000, 2000}, 6000, 4000);
    EXPECT_TRUE(p.coords.empty());
    EXPECT_EQ(p.box, (std::vector<float>{0, 0, 1024, 512}));
    // The product comes before the quotient: 3 x 1024 / 7, not 3 x (1024 / 7).
    const SmartPrompt narrow[] = {{3, 3, true}};
    p = sam2_prompts(narrow, std::nullopt, 7, 7);
    const volatile float three = 3, side = 1024, seven = 7;
    const float want = three * side / seven;
    EXPECT_EQ(p.coords, (std::vector<float>{want, want}));
    EXPECT_NE(want, three * (side / seven));
}

TEST(SamPrompts, MaskChoice) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> scores;
        std::size_t count, chosen;
    };
    const Case cases[] = {
        {{0.9f, 0.95f, 0.95f}, 3, 2},  // ties go to the later mask
        {{0.9f}, 3, 0},                // missing scores count as 0
        {{nan, nan, nan}, 3, 2},       // NaN goes to the later mask
        {{0.2f, nan, 0.1f}, 3, 2},
        {{0.5f, 0.1f}, 2, 0},
        {{}, 1, 0},
        {{-1, -2}, 2, 0},
        {{-1, -2}, 3, 2},  // the missing third scores 0
    };
    for (const Case& c : cases) EXPECT_EQ(choose_mask(c.scores, c.count), c.chosen);
}

class SamDecode : public ::testing::Test {
protected:
    static SamModel load(std::string_view id) {
        auto model = load_sam_model(mock_store(), source(id));
        EXPECT_TRUE(model) << model.error().text();
        return std::move(*model);
    }
    // A small real encode, then the set claimed for a picture of the given size: a decode only
    // reads the picture's size from the set.
    static SamEmbedding encoded(const SamModel& model, std::uint32_t width, std::uint32_t height) {
        const std::vector<float> picture(64 * 48 * 3, 128.0f);
        auto embedding = sam_encode_image(model, picture, 64, 48);
        EXPECT_TRUE(embedding) << embedding.error().text();
        embedding->width = width;
        embedding->height = height;
        return std::move(*embedding);
    }
};

TEST_F(SamDecode, EncodingKeepsTheLayoutsTensors) {
    const std::vector<float> picture(30 * 20 * 3, 255.0f);
    SamModel mobile = load(kMobileSamModelId);
    auto set = sam_encode_image(mobile, picture, 30, 20);
    ASSERT_TRUE(set) << set.error().text();
    ASSERT_EQ(set->tensors.size(), 1u);
    EXPECT_EQ(set->tensors[0].dims, (std::vector<std::int64_t>{1, 256, 64, 64}));
    EXPECT_EQ(set->model_id, "mobile_sam");
    EXPECT_EQ(set->width, 30u);
    EXPECT_EQ(set->height, 20u);
    EXPECT_EQ(embedding_bytes(*set), 4u * 256 * 64 * 64);

    SamModel sam2 = load(kSam2ModelId);
    set = sam_encode_image(sam2, picture, 30, 20);
    ASSERT_TRUE(set) << set.error().text();
    ASSERT_EQ(set->tensors.size(), 3u);
    EXPECT_EQ(set->tensors[2].dims, (std::vector<std::int64_t>{1, 256, 64, 64}));
    EXPECT_EQ(set->tensors[0].dims, (std::vector<std::int64_t>{1, 32, 256, 256}));
    EXPECT_EQ(embedding_bytes(*set), 4u * (32 * 256 * 256 + 64 * 128 * 128 + 256 * 64 * 64));
    // The stretched, normalised white picture: its mean reaches the mock's embeddings.
    EXPECT_NEAR(set->tensors[1].values[7],
                ((1 - 0.485f) / 0.229f + (1 - 0.456f) / 0.224f + (1 - 0.406f) / 0.225f) / 3,
                5e-3f);  // the mock averages 3 M floats in single precision
}

// A click and points inside and outside the chosen mask's disc, in photo pixels.
struct Landing {
    const char* layout;
    std::uint32_t width, height;
    float x, y;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> inside, outside;
};

TEST_F(SamDecode, TheMaskLandsUnderTheClick) {
    // The mocks answer a disc per mask around the first point (MobileSAM radii 20, 40, 60, 80 of
    // the letterbox frame, scores choosing the third; SAM 2.1 radii 80, 160, 240 of its 1024
    // square, the third chosen). The points tell the chosen disc from its neighbours.
    const Landing cases[] = {
        {"mobile_sam",
         6000,
         4000,
         3000,
         2000,
         {{3000, 2000}, {3300, 2000}},
         {{3400, 2000}, {100, 100}}},
        {"mobile_sam",
         4000,
         6000,
         1000,
         4500,
         {{1000, 4500}, {1450, 4500}},
         {{1600, 4500}, {3900, 100}}},
        {"mobile_sam", 1, 1000, 0.5f, 500, {{0, 500}, {0, 570}}, {{0, 610}, {0, 100}}},
        {"sam2_1_hiera_tiny",
         6000,
         4000,
         3000,
         2000,
         {{3000, 2000}, {4200, 2000}},
         {{4600, 2000}, {3000, 3100}}},
        {"sam2_1_hiera_tiny",
         4000,
         6000,
         1000,
         4500,
         {{1000, 4500}, {1800, 4500}},
         {{2100, 4500}, {1000, 100}}},
        {"sam2_1_hiera_tiny", 1, 1000, 0.5f, 500, {{0, 500}, {0, 700}}, {{0, 760}, {0, 100}}},
    };
    for (const Landing& c : cases) {
        SamModel model = load(c.layout);
        const SamEmbedding set = encoded(model, c.width, c.height);
        const SmartPrompt click[] = {{c.x, c.y, true}};
        auto mask = sam_decode_points(model, set, click);
        ASSERT_TRUE(mask) << mask.error().text();
        ASSERT_EQ(mask->values.size(), std::size_t{c.width} * c.height) << c.layout;
        EXPECT_EQ(mask->width, c.width);
        auto at = [&](std::uint32_t x, std::uint32_t y) {
            return mask->values[std::size_t{y} * c.width + x];
        };
        for (const auto& [x, y] : c.inside) {
            EXPECT_GT(at(x, y), 0.5f)
                << c.layout << " " << c.width << "x" << c.height << " at " << x << "," << y;
        }
        for (const auto& [x, y] : c.outside) {
            EXPECT_LT(at(x, y), 0.5f)
                << c.layout << " " << c.width << "x" << c.height << " at " << x << "," << y;
        }
        EXPECT_GT(at(c.inside[0].first, c.inside[0].second), 0.99f);
    }
}

TEST_F(SamDecode, ABoxAloneFindsItsCorner) {
    for (std::string_view id : {kMobileSamModelId, kSam2ModelId}) {
        SamModel model = load(id);
        const SamEmbedding set = encoded(model, 2000, 1000);
        auto mask = sam_decode_box(model, set, SamBox{500, 400, 1500, 900}, {});
        ASSERT_TRUE(mask) << mask.error().text();
        EXPECT_GT(mask->values[400 * 2000 + 500], 0.99f) << id;
        EXPECT_LT(mask->values[900 * 2000 + 1500], 0.01f) << id;
    }
}

TEST_F(SamDecode, NoPromptGivesZerosWithoutARun) {
    for (std::string_view id : {kMobileSamModelId, kSam2ModelId}) {
        SamModel model = load(id);
        const SamEmbedding set = encoded(model, 7, 5);
        model.decoder = ModelSession{};  // a run would fail
        auto mask = sam_decode_masks(model, set, {}, std::nullopt);
        ASSERT_TRUE(mask) << mask.error().text();
        EXPECT_EQ(mask->values, std::vector<float>(35, 0.0f));
    }
}

TEST_F(SamDecode, RefusalsAndTheirTexts) {
    SamModel mobile = load(kMobileSamModelId);
    SamModel sam2 = load(kSam2ModelId);
    const SmartPrompt click[] = {{1, 1, true}};
    auto foreign = sam_decode_points(sam2, encoded(mobile, 10, 10), click);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().text(),
              "inference failed: an embedding made by mobile_sam cannot be decoded by "
              "sam2_1_hiera_tiny");

    auto small = open_model_session(mock_store() / "variants" / "mobile_sam_256.decoder.onnx");
    ASSERT_TRUE(small) << small.error().text();
    const SamEmbedding set = encoded(mobile, 10, 10);
    mobile.decoder = std::move(*small);
    auto canvas = sam_decode_points(mobile, set, click);
    ASSERT_FALSE(canvas);
    EXPECT_EQ(canvas.error().text(),
              "inference failed: decoder returned 256x256, wanted the 1024x682 canvas");
}

}  // namespace
}  // namespace tervix::vision
