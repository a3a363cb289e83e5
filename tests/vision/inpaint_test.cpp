// Inpainting on the mock store (LaMa answers 1 - image; a variant answers image x 255): the crop
// around the hole, the answer scale switch, the blend with the full-size mask, a mask without a
// hole.
#include "vision/inpaint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "mock_store.h"

namespace tervix::vision {
namespace {

using testing_store::mock_store;
using testing_store::source;

TEST(Inpaint, TheCropAroundTheHole) {
    struct Case {
        const char* what;
        std::uint32_t width, height;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> hole;
        std::optional<InpaintCrop> crop;
    };
    const Case cases[] = {
        {"one pixel, margin 64 cut at 0", 1000, 800, {{10, 10}}, InpaintCrop{0, 0, 74, 74}},
        {"columns 100..700 get a margin of 200",
         1000,
         800,
         {{100, 400}, {700, 400}},
         InpaintCrop{0, 336, 900, 464}},
        {"the right edge", 300, 200, {{299, 199}}, InpaintCrop{235, 135, 299, 199}},
        {"no hole", 30, 20, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::vector<float> mask(std::size_t{c.width} * c.height, 0.0f);
        for (const auto& [x, y] : c.hole) mask[std::size_t{y} * c.width + x] = 1.0f;
        EXPECT_EQ(inpaint_crop(mask, c.width, c.height), c.crop) << c.what;
    }
    std::vector<float> edge(100, 0.35f);  // not above the threshold
    EXPECT_EQ(inpaint_crop(edge, 10, 10), std::nullopt);
}

TEST(Inpaint, TheAnswerScaleSwitchesAtTwo) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(inpaint_answer_scale(std::vector<float>{0, 1, 2}), 255.0f);
    EXPECT_EQ(inpaint_answer_scale(std::vector<float>{0, 3, 1}), 1.0f);
    EXPECT_EQ(inpaint_answer_scale(std::vector<float>{nan, 1}), 255.0f);
    EXPECT_EQ(inpaint_answer_scale(std::vector<float>{-5}), 255.0f);
}

TEST(Inpaint, TheHoleIsFilledAndTheRestKept) {
    auto model = load_inpaint_model(mock_store(), source("lama"));
    ASSERT_TRUE(model) << model.error().text();
    const std::uint32_t w = 400, h = 300;
    const std::vector<float> photo(std::size_t{w} * h * 3, 100.0f);
    std::vector<float> mask(std::size_t{w} * h, 0.0f);
    for (std::uint32_t y = 140; y < 160; ++y)
        for (std::uint32_t x = 190; x < 210; ++x) mask[y * w + x] = 1.0f;
    mask[150 * w + 180] = 0.2f;  // soft, inside the crop: blended with its weight
    mask[5 * w + 5] = 0.2f;      // soft, outside the crop: no effect
    auto filled = run_inpaint_model(*model, photo, mask, w, h);
    ASSERT_TRUE(filled) << filled.error().text();
    auto at = [&](std::uint32_t x, std::uint32_t y, int c) {
        return filled->pixels[(std::size_t{y} * w + x) * 3 + c];
    };
    EXPECT_NEAR(at(200, 150, 0), 155.0f, 1e-3f);  // (1 - 100 / 255) x 255
    EXPECT_NEAR(at(180, 150, 1), 155.0f * 0.2f + 100.0f * 0.8f, 1e-3f);
    EXPECT_EQ(at(5, 5, 2), 100.0f);
    EXPECT_EQ(at(100, 150, 0), 100.0f);

    // An answer above 2 is used unscaled; one within 0..2 is multiplied by 255.
    auto variant = open_model_session(mock_store() / "variants" / "lama_255.onnx");
    ASSERT_TRUE(variant) << variant.error().text();
    const InpaintModel times255{std::move(*variant)};
    for (const auto& [value, want] : {std::pair{100.0f, 100.0f}, std::pair{1.0f, 255.0f}}) {
        const std::vector<float> even(std::size_t{w} * h * 3, value);
        auto out = run_inpaint_model(times255, even, mask, w, h);
        ASSERT_TRUE(out) << out.error().text();
        EXPECT_NEAR(out->pixels[(150 * w + 200) * 3], want, 1e-3f) << value;
    }
}

TEST(Inpaint, AMaskWithoutAHoleIsACopyWithoutARun) {
    const std::vector<float> photo = {1, 2, 3, 4, 5, 6};
    const std::vector<float> mask = {0.35f, 0.1f};
    auto out = run_inpaint_model(InpaintModel{}, photo, mask, 2, 1);  // a run would fail
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(out->pixels, photo);
}

}  // namespace
}  // namespace tervix::vision
