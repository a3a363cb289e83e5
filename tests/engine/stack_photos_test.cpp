// The stack merge on a decoded photograph: exposure brackets made from it (each frame the scene
// times its exposure, clipped at 1 like a sensor) are estimated at their exposures and merged in
// "hdr" to the scene at the median exposure; noisy frames of it merge towards it in every mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/stack.h"
#include "engine/stack_align.h"
#include "ops/photo_fixture.h"

namespace tervix::engine::test {
namespace {

// The photograph times `gain`, each channel clipped to [0, 1].
RgbaImage exposed(const RgbaImage& scene, float gain) {
    RgbaImage out = scene.clone();
    for (std::uint64_t i = 0; i < out.data.size(); ++i)
        if (i % 4 != 3) out.data[i] = std::clamp(out.data[i] * gain, 0.0f, 1.0f);
    return out;
}

TEST(StackPhotos, BracketsMergeToTheSceneAtTheMedianExposure) {
    const RgbaImage scene = exposed(*flower_photo(), 0.3f);
    const float gains[] = {2.0f, 1.0f, 4.0f};  // not in order: the darkest is the second
    std::vector<RgbaImage> frames;
    std::vector<std::vector<float>> samples;
    for (float g : gains) {
        frames.push_back(exposed(scene, g));
        samples.push_back(stack_luma_samples(frames.back()));
    }
    const auto estimates = estimate_stack_exposures(
        samples, [](std::string_view m) { ADD_FAILURE() << m; }, [] { return false; });
    ASSERT_TRUE(estimates);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR((*estimates)[i], gains[i], 1e-4f * gains[i]);

    StackAccumulator acc = StackAccumulator::create(frames[0], StackMode::Hdr, true, 3, 0);
    for (std::size_t i = 0; i < 3; ++i) {
        const auto offset = acc.frame_offset(frames[i]);
        ASSERT_EQ(offset, StackOffset{}) << i;
        acc.add_frame(i, frames[i], *offset, (*estimates)[i]);
    }
    acc.finish_band();
    const RgbaImage out = std::move(acc).output();
    // Relative to the first frame (exposure 2) the median exposure is 1: the first frame's scale.
    std::uint64_t mid = 0;
    for (std::uint64_t i = 0; i < out.data.size(); ++i) {
        if (i % 4 == 3) continue;
        const float want = 2.0f * scene.data[i];
        if (want < 0.05f || want > 0.9f) continue;
        ++mid;
        EXPECT_NEAR(out.data[i], want, 0.01f * want) << i;
    }
    EXPECT_GT(mid, out.pixel_count());
}

}  // namespace
}  // namespace tervix::engine::test
