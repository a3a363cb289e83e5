// Surface normals on the mock store (normal = colour / 255 - 0.5; mask = 1 only when num_tokens
// matches the image's patches): working sizes and tokens, the estimate, the per-pixel rule.
#include "vision/normals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mock_store.h"

namespace tervix::vision {
namespace {

using testing_store::mock_store;
using testing_store::source;

TEST(Normals, WorkingSizesTokensAndEstimate) {
    struct Case {
        std::uint64_t width, height;
        std::uint32_t w, h;
        std::uint64_t tokens;
    };
    // The long side becomes 588, which is 42 patches of 14 pixels, and the short side follows in
    // whole patches. For 6000 x 4000 that is 588 x 392, or 42 * 28 = 1176 tokens. At 1000 x 10 the
    // short side would be 5.88 pixels and is raised to one patch of 14, giving 42 tokens.
    const Case cases[] = {{6000, 4000, 588, 392, 1176},
                          {4000, 6000, 392, 588, 1176},
                          {1000, 10, 588, 14, 42},
                          {1, 1, 588, 588, 1764}};
    for (const Case& c : cases) {
        const WorkingSize s = normals_working_size(c.width, c.height);
        EXPECT_EQ(s.width, c.w);
        EXPECT_EQ(s.height, c.h);
        EXPECT_EQ(s.tokens(), c.tokens);
    }
    // The estimate is compared to the byte, so any change to its formula shows here.
    EXPECT_EQ(normals_memory_estimate(6000, 4000), 954'583'040u);
}

TEST(Normals, ThePerPixelRule) {
    // A mask of exactly 0.5 still counts and anything below gives a zero normal, as does a vector
    // of length 0.4. The others are scaled to length 1 with z negated: (1.2, 0, -1.6) has length 2
    // and becomes (0.6, 0, 0.8).
    struct Case {
        std::vector<float> vector;
        float mask;
        std::vector<float> normal;
    };
    const Case cases[] = {
        {{0, 0, 1}, 1.0f, {0, 0, -1}},   {{0, 0, 1}, 0.5f, {0, 0, -1}},
        {{0, 0, 1}, 0.4999f, {0, 0, 0}}, {{0.4f, 0, 0}, 1.0f, {0, 0, 0}},
        {{0, 2, 0}, 1.0f, {0, 1, 0}},    {{1.2f, 0, -1.6f}, 1.0f, {0.6f, 0, 0.8f}},
    };
    for (const Case& c : cases) {
        const float mask[] = {c.mask};
        const std::vector<float> got = normals_from_output(c.vector, mask, 1);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.normal[k], 1e-6f);
    }
}

TEST(Normals, ARunSendsTheTokenCountAndFlipsZ) {
    auto model = load_normals_model(mock_store(), source("moge_2_vits_normal"));
    ASSERT_TRUE(model) << model.error().text();
    // Orange: (255, 127.5, 0) centres to (0.5, 0, -0.5).
    std::vector<float> picture(120 * 80 * 3);
    for (std::size_t i = 0; i < 120 * 80; ++i) {
        picture[3 * i] = 255;
        picture[3 * i + 1] = 127.5f;
        picture[3 * i + 2] = 0;
    }
    auto map = run_normals_model(*model, picture, 120, 80);
    ASSERT_TRUE(map) << map.error().text();
    // The map keeps the working size, not the 120 x 80 of the picture, so a caller has to scale it
    // back.
    EXPECT_EQ(map->width, 588u);
    EXPECT_EQ(map->height, 392u);
    ASSERT_EQ(map->normals.size(), 3u * 588 * 392);
    // (0.5, 0, -0.5) has length sqrt(0.5), so its x becomes about 0.7071, and z reaches the same
    // positive value after the flip.
    const float h = std::sqrt(0.5f);
    for (std::size_t i : {std::size_t{0}, std::size_t{588 * 200 + 17}}) {
        // The mask is 1 only because the token count fits the image (a wrong one zeroes all).
        EXPECT_NEAR(map->normals[3 * i], h, 1e-5f);
        EXPECT_NEAR(map->normals[3 * i + 1], 0.0f, 1e-5f);
        EXPECT_NEAR(map->normals[3 * i + 2], h, 1e-5f);
    }
}

TEST(Normals, TheMockMasksEverythingOutForAWrongTokenCount) {
    // The check behind the run above: the same image with another token count is all masked.
    auto model = load_normals_model(mock_store(), source("moge_2_vits_normal"));
    ASSERT_TRUE(model);
    // An image 42 wide and 28 high holds 3 * 2 = 6 patches of 14 pixels. Six tokens therefore
    // leave the mask at 1, and seven turn it to 0.
    for (const auto& [tokens, covered] : {std::pair{6, 1.0f}, std::pair{7, 0.0f}}) {
        std::vector<NamedInput> inputs;
        // The dimensions are batch, channels, height, width. The session is run directly because
        // run_normals_model offers no way to pass a token count.
        inputs.push_back(
            {"image", *model_input_f32({1, 3, 28, 42}, std::vector<float>(3 * 28 * 42, 1.0f))});
        inputs.push_back({"num_tokens", *model_input_i64({1}, {tokens})});
        auto outputs = run_model_session(model->session, std::move(inputs));
        ASSERT_TRUE(outputs) << outputs.error().text();
        auto mask = output_f32(*outputs, "mask");
        ASSERT_TRUE(mask);
        for (float v : mask->values) ASSERT_EQ(v, covered) << tokens;
    }
}

}  // namespace
}  // namespace tervix::vision
