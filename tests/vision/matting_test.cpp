// Subject matting on the mock store (the mocks answer the normalised red plane as logits): the
// side read from the first input, and the matte back at the photograph's size.
#include "vision/matting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mock_store.h"

namespace tervix::vision {
namespace {

using testing_store::mock_store;
using testing_store::source;

// Gives the expected matte value for a logit: 0 becomes 0.5, and large values approach 1.
float logistic(float x) {
    return 1.0f / (1.0f + std::exp(-x));
}

TEST(Matting, TheSideComesFromTheFirstInput) {
    // Only the model with a fixed square input of 512 yields something other than 1024. Open
    // dimensions and the 768 by 1024 input both end at 1024.
    struct Case {
        const char* file;
        std::uint32_t side;
    };
    const Case cases[] = {
        {"models/birefnet_dynamic/model.onnx", 1024},  // [1, 3, -1, -1]
        {"models/birefnet_lite/model.onnx", 1024},     // [1, 3, 1024, 1024]
        {"variants/birefnet_512.onnx", 512},
        {"variants/birefnet_768x1024.onnx", 1024},  // not square
        {"models/moge_2_vits_normal/model.onnx", 1024},
    };
    for (const Case& c : cases) {
        auto session = open_model_session(mock_store() / c.file);
        ASSERT_TRUE(session) << session.error().text();
        EXPECT_EQ(matting_side(*session), c.side) << c.file;
    }
    // A session that was never opened gets the same 1024 instead of an error.
    EXPECT_EQ(matting_side(ModelSession{}), 1024u);
    auto loaded = load_matting_model(mock_store(), source("birefnet_dynamic"));
    ASSERT_TRUE(loaded) << loaded.error().text();
    EXPECT_EQ(loaded->id, "birefnet_dynamic");
    EXPECT_EQ(loaded->side, 1024u);
}

TEST(Matting, TheMatteComesBackAtThePhotographsSize) {
    // Red on the left half, black on the right: the matte is the logistic of the normalised red.
    const std::uint32_t width = 600, height = 400;
    std::vector<float> photo(std::size_t{width} * height * 3, 0.0f);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width / 2; ++x) photo[(std::size_t{y} * width + x) * 3] = 255;
    // Red 255 scales to 1 and normalises to about 2.249, which gives a matte of about 0.905. Black
    // normalises to about -2.118 and gives about 0.107.
    const float red = logistic((1.0f - 0.485f) / 0.229f);
    const float none = logistic(-0.485f / 0.229f);
    auto small = open_model_session(mock_store() / "variants" / "birefnet_512.onnx");
    ASSERT_TRUE(small);
    // Put together by hand so that the same photograph also runs at side 512; the catalogue model
    // below runs at 1024. The session is moved in, so small must not be used afterwards.
    MattingModel at512{std::move(*small), "birefnet_lite", 512};
    auto dynamic = load_matting_model(mock_store(), source("birefnet_dynamic"));
    ASSERT_TRUE(dynamic);
    for (const MattingModel* model : {&at512, &*dynamic}) {
        auto matte = run_matting_model(*model, photo, width, height);
        ASSERT_TRUE(matte) << matte.error().text();
        ASSERT_EQ(matte->values.size(), std::size_t{width} * height);
        EXPECT_EQ(matte->width, width);
        // The first, a middle and the last row are read. Columns 10 and 590 lie far from the
        // colour edge and keep the pure values, while column 300, the first black one, is blended
        // by the resizing and must fall strictly between them.
        for (std::uint32_t y : {0u, 200u, 399u}) {
            EXPECT_NEAR(matte->values[y * width + 10], red, 1e-5f) << model->side;
            EXPECT_NEAR(matte->values[y * width + 590], none, 1e-5f) << model->side;
            const float seam = matte->values[y * width + 300];
            EXPECT_GT(seam, none);
            EXPECT_LT(seam, red);
        }
        for (float v : matte->values) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    }
}

// The model's input is fixed at 768 by 1024, so a square picture cannot fit it. The mismatch has
// to come back as an error value of the inference kind, even for a tiny photograph.
TEST(Matting, AModelThatCannotRunAtItsSideFailsAsInference) {
    auto odd = open_model_session(mock_store() / "variants" / "birefnet_768x1024.onnx");
    ASSERT_TRUE(odd);
    MattingModel model{std::move(*odd), "birefnet_lite", matting_side(*odd)};
    const std::vector<float> photo(8 * 8 * 3, 100.0f);
    auto matte = run_matting_model(model, photo, 8, 8);
    ASSERT_FALSE(matte);
    EXPECT_EQ(matte.error().kind, VisionErrorKind::Inference);
}

}  // namespace
}  // namespace tervix::vision
