#include "stitch/features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <oneapi/tbb/task_arena.h>

#include "stitch/matching.h"

namespace tervix::stitch {
namespace {

// Dark Gaussian blobs of the given sigma on a light ground, one per centre.
GrayPlane blobs(std::uint64_t w, std::uint64_t h, const std::vector<std::pair<float, float>>& at,
                float sigma) {
    GrayPlane p = new_gray_plane(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            float v = 0.8f;
            for (const auto& [cx, cy] : at) {
                const float dx = static_cast<float>(x) - cx;
                const float dy = static_cast<float>(y) - cy;
                v -= 0.6f * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma));
            }
            p.samples[y * w + x] = v;
        }
    return p;
}

TEST(OctaveCount, Table) {
    struct Case {
        std::uint64_t w, h, octaves;
    };
    const Case cases[] = {{15, 15, 1},     {16, 16, 1},         {32, 40, 2},  {2048, 1536, 7},
                          {4096, 4096, 8}, {100000, 100000, 8}, {5000, 10, 1}};
    for (const Case& c : cases) EXPECT_EQ(octave_count(c.w, c.h), c.octaves) << c.w << "x" << c.h;
}

TEST(DetectFeatures, UniformAndTinyPlanesHaveNone) {
    GrayPlane flat = new_gray_plane(64, 48);
    for (float& v : flat.samples) v = 0.4f;
    EXPECT_TRUE(detect_features(flat, 1500).empty());
    EXPECT_TRUE(detect_features(new_gray_plane(3, 3), 1500).empty());
}

TEST(DetectFeatures, BlobsAreFoundAtTheirCentresWithTheirScale) {
    const std::vector<std::pair<float, float>> centres = {
        {30.0f, 34.0f}, {90.25f, 40.0f}, {60.0f, 96.25f}};
    const GrayPlane p = blobs(128, 128, centres, 4.0f);
    const auto kps = detect_features(p, 1500);
    ASSERT_FALSE(kps.empty());
    for (std::size_t i = 1; i < kps.size(); ++i) EXPECT_GE(kps[i - 1].response, kps[i].response);
    for (const auto& [cx, cy] : centres) {
        const auto it = std::find_if(kps.begin(), kps.end(), [&](const Keypoint& k) {
            return std::hypot(k.x - cx, k.y - cy) < 2.0f;
        });
        ASSERT_NE(it, kps.end()) << cx << "," << cy;
        // A blob of sigma s answers at a scale near s * sqrt 2 (after the gamma, roughly).
        EXPECT_GT(it->scale, 3.0f);
        EXPECT_LT(it->scale, 9.0f);
        float len = 0;
        for (float v : it->descriptor) {
            EXPECT_GE(v, 0.0f);
            len += v * v;
        }
        EXPECT_NEAR(len, 1.0f, 1e-4f);
    }
    // The limit keeps the strongest ones.
    const auto two = detect_features(p, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0].x, kps[0].x);
    EXPECT_EQ(two[1].response, kps[1].response);
}

TEST(DetectFeatures, SameAnswerOnOneAndManyThreads) {
    const GrayPlane p = blobs(200, 160, {{40, 40}, {150, 60}, {100, 120}, {60, 130}}, 3.0f);
    const auto many = detect_features(p, 1500);
    tbb::task_arena one(1);
    std::vector<Keypoint> single;
    one.execute([&] { single = detect_features(p, 1500); });
    ASSERT_EQ(single.size(), many.size());
    for (std::size_t i = 0; i < many.size(); ++i) {
        EXPECT_EQ(single[i].x, many[i].x);
        EXPECT_EQ(single[i].descriptor, many[i].descriptor);
    }
}

TEST(DominantOrientations, PeaksAndFlatGround) {
    // Left of the centre the plane rises to the right, below it downwards: two equal gradient
    // directions, 0 and a quarter turn, give two orientations, the lower bin first.
    GrayPlane p = new_gray_plane(41, 41);
    for (std::uint64_t y = 0; y < 41; ++y)
        for (std::uint64_t x = 0; x < 41; ++x)
            p.samples[y * 41 + x] =
                x < y ? 0.01f * static_cast<float>(x) : 0.01f * static_cast<float>(y);
    const auto two = dominant_orientations(p, 20, 20, 3.0f);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_NEAR(two[0], 0.0f, 0.1f);
    EXPECT_NEAR(two[1], std::numbers::pi_v<float> / 2, 0.1f);
    // A flat plane has no gradient: the single orientation 0.
    GrayPlane flat = new_gray_plane(21, 21);
    EXPECT_EQ(dominant_orientations(flat, 10, 10, 2.0f), (std::vector<float>{0.0f}));
}

Keypoint keypoint_with(float x, float y, std::initializer_list<float> head) {
    Keypoint k;
    k.x = x;
    k.y = y;
    std::copy(head.begin(), head.end(), k.descriptor.begin());
    return k;
}

TEST(RatioTest, Table) {
    const std::vector<Keypoint> a = {keypoint_with(0, 0, {1, 0}), keypoint_with(1, 1, {0, 1}),
                                     keypoint_with(2, 2, {0.5f, 0.5f})};
    // B: a clear partner of a[0], two equally near candidates of a[2] and a far one of a[1].
    const std::vector<Keypoint> b = {
        keypoint_with(0, 0, {1, 0.01f}), keypoint_with(0, 0, {0.5f, 0.4f}),
        keypoint_with(0, 0, {0.5f, 0.6f}), keypoint_with(0, 0, {-3, -3})};
    EXPECT_EQ(ratio_test_matches(a, b), (std::vector<MatchIndices>{{0, 0}}));
    // One keypoint in B: never two neighbours, no match.
    EXPECT_TRUE(ratio_test_matches(a, std::span(b).first(1)).empty());
    // Both neighbours at distance 0.
    const std::vector<Keypoint> twins = {keypoint_with(0, 0, {1, 0}), keypoint_with(0, 0, {1, 0})};
    EXPECT_TRUE(ratio_test_matches(a, twins).empty());
    EXPECT_TRUE(ratio_test_matches({}, b).empty());
    // Two keypoints of A may match the same keypoint of B.
    const std::vector<Keypoint> a2 = {keypoint_with(0, 0, {1, 0}), keypoint_with(0, 0, {1, 0.02f})};
    EXPECT_EQ(ratio_test_matches(a2, b), (std::vector<MatchIndices>{{0, 0}, {1, 0}}));
}

TEST(PairAcceptance, Thresholds) {
    struct Case {
        std::uint64_t inliers, overlap;
        bool accepted;
    };
    const Case cases[] = {{15, 20, true}, {14, 20, false}, {9, 0, true}, {8, 0, false}};
    for (const Case& c : cases)
        EXPECT_EQ(pair_accepted(c.inliers, c.overlap), c.accepted) << c.inliers << "/" << c.overlap;
}

TEST(MatchFramePair, ShiftedBlobsAreVerified) {
    std::vector<std::pair<float, float>> at;
    for (int i = 0; i < 30; ++i)
        at.push_back({20.0f + static_cast<float>((i * 37) % 160),
                      20.0f + static_cast<float>((i * 53) % 120)});
    std::vector<std::pair<float, float>> shifted;
    for (const auto& [x, y] : at) shifted.push_back({x - 12.0f, y + 7.0f});
    const auto ka = detect_features(blobs(200, 160, at, 2.5f), 1500);
    const auto kb = detect_features(blobs(200, 160, shifted, 2.5f), 1500);
    const auto match = match_frame_pair(ka, kb, 200, 160);
    ASSERT_TRUE(match);
    EXPECT_GE(match->inliers.size(), 4u);
    EXPECT_NEAR(match->homography[2], -12.0, 0.5);
    EXPECT_NEAR(match->homography[5], 7.0, 0.5);
    // The same call again gives the same answer.
    const auto again = match_frame_pair(ka, kb, 200, 160);
    EXPECT_EQ(again->inliers, match->inliers);
    EXPECT_EQ(again->homography, match->homography);
    // Fewer than four tentative matches give nothing.
    EXPECT_FALSE(match_frame_pair(std::span(ka).first(3), kb, 200, 160));
}

}  // namespace
}  // namespace tervix::stitch
