#include "stitch/homography.h"

#include <gtest/gtest.h>

#include <vector>

namespace tervix::stitch {
namespace {

// The index sets the generator draws for n correspondences (distinct within a sample).
std::vector<std::vector<std::uint32_t>> first_samples(std::uint32_t n, int count) {
    XorShift32 rng;
    std::vector<std::vector<std::uint32_t>> out;
    for (int s = 0; s < count; ++s) {
        std::vector<std::uint32_t> chosen;
        for (int d = 0; d < kRansacDrawsPerSample && chosen.size() < 4; ++d) {
            const std::uint32_t i = rng.draw(n);
            if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
        }
        out.push_back(chosen);
    }
    return out;
}

TEST(Ransac, FirstSamplesOfTheFixedSeed) {
    EXPECT_EQ(first_samples(10, 3),
              (std::vector<std::vector<std::uint32_t>>{{3, 2, 4, 1}, {1, 2, 5, 8}, {4, 6, 3, 2}}));
    // With four correspondences the first sample completes on the seventh draw.
    XorShift32 rng;
    std::vector<std::uint32_t> chosen;
    int draws = 0;
    while (chosen.size() < 4) {
        ++draws;
        const std::uint32_t i = rng.draw(4);
        if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) chosen.push_back(i);
    }
    EXPECT_EQ(chosen, (std::vector<std::uint32_t>{1, 2, 3, 0}));
    EXPECT_EQ(draws, 7);
}

std::vector<Point2> grid(int n) {
    std::vector<Point2> pts;
    for (int i = 0; i < n; ++i)
        pts.push_back({10.0 * (i % 5) + 0.3 * i, 7.0 * (i / 5) + 0.1 * i * i});
    return pts;
}

TEST(Ransac, PureTranslationAndOutliers) {
    const std::vector<Point2> a = grid(20);
    std::vector<Point2> b;
    for (const Point2& p : a) b.push_back({p.x + 10, p.y - 5});
    b[3] = {500, 500};  // two gross outliers
    b[11] = {-300, 40};
    const auto fit = fit_homography_ransac(a, b);
    ASSERT_TRUE(fit);
    const Mat3 expected = {1, 0, 10, 0, 1, -5, 0, 0, 1};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(fit->homography[i], expected[i], 1e-9) << i;
    std::vector<std::uint64_t> inliers;
    for (std::uint64_t i = 0; i < 20; ++i)
        if (i != 3 && i != 11) inliers.push_back(i);
    EXPECT_EQ(fit->inliers, inliers);
    // Deterministic: a second call gives the same answer.
    const auto again = fit_homography_ransac(a, b);
    EXPECT_EQ(again->homography, fit->homography);
    EXPECT_EQ(again->inliers, fit->inliers);
}

TEST(Ransac, RefusalsWithoutDrawing) {
    const std::vector<Point2> a = grid(6);
    EXPECT_FALSE(fit_homography_ransac(std::span(a).first(3), std::span(a).first(3)));
    EXPECT_FALSE(fit_homography_ransac(a, std::span(a).first(5)));
    const std::vector<Point2> same(8, Point2{4, 4});
    EXPECT_FALSE(fit_homography_ransac(same, grid(8)));
}

TEST(HomographyInliers, ThreePixelBoundary) {
    const std::vector<Point2> a = {{0, 0}, {0, 0}, {0, 0}};
    const std::vector<Point2> b = {{3, 0}, {3.0000001, 0}, {0, std::nan("")}};
    EXPECT_EQ(homography_inliers(kIdentity3, a, b), (std::vector<std::uint64_t>{0}));
    // A point sent to infinity is an outlier.
    const Mat3 h = {1, 0, 0, 0, 1, 0, 1, 0, 0};
    EXPECT_TRUE(homography_inliers(h, std::span(a).first(1), std::span(b).first(1)).empty());
    EXPECT_TRUE(project_points(h, std::span(a).first(1)).empty());
}

TEST(HomographyDlt, RecoversAProjectiveMap) {
    const Mat3 h = {1.1, 0.05, 12, -0.03, 0.95, -7, 1e-4, -2e-4, 1};
    const std::vector<Point2> a = grid(12);
    const std::vector<Point2> b = project_points(h, a);
    const auto fit = homography_dlt(a, b);
    ASSERT_TRUE(fit);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR((*fit)[i], h[i], 1e-7) << i;
}

}  // namespace
}  // namespace tervix::stitch
