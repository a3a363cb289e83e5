// The exact Euclidean distance transform against a direct search, and the displacement reach.
#include "engine/distance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace tervix::engine {
namespace {

TEST(DistanceTransform1d, LowerEnvelopeOfParabolas) {
    EnvelopeScratch scratch;
    const std::vector<float> f = {1e12f, 0.0f, 1e12f, 1e12f, 0.0f, 1e12f, 1e12f, 1e12f};
    std::vector<float> out(f.size());
    distance_transform_1d(f, out, scratch);
    EXPECT_EQ(out, (std::vector<float>{1, 0, 1, 1, 0, 1, 4, 9}));
    // Values of their own (the second pass of the separable transform).
    const std::vector<float> g = {4, 0, 9};
    std::vector<float> o(3);
    distance_transform_1d(g, o, scratch);
    EXPECT_EQ(o, (std::vector<float>{1, 0, 1}));
    std::vector<float> none;
    distance_transform_1d({}, none, scratch);  // nothing written, nothing read
}

TEST(EuclideanDistanceTransform, EqualsADirectSearch) {
    struct Case {
        std::uint64_t w, h;
        int density;  // one set pixel in this many
    };
    for (const Case c :
         {Case{1, 1, 1}, Case{17, 1, 5}, Case{1, 13, 4}, Case{23, 19, 9}, Case{40, 31, 60}}) {
        std::mt19937 rng(unsigned(c.w * 31 + c.h));
        std::vector<std::uint8_t> set(c.w * c.h);
        for (auto& b : set) b = rng() % c.density == 0;
        set[0] = 1;
        const std::vector<float> d = euclidean_distance_transform(set, c.w, c.h);
        for (std::uint64_t y = 0; y < c.h; ++y)
            for (std::uint64_t x = 0; x < c.w; ++x) {
                double best = std::numeric_limits<double>::infinity();
                for (std::uint64_t v = 0; v < c.h; ++v)
                    for (std::uint64_t u = 0; u < c.w; ++u)
                        if (set[v * c.w + u]) {
                            const double dx = double(x) - double(u), dy = double(y) - double(v);
                            best = std::min(best, std::sqrt(dx * dx + dy * dy));
                        }
                ASSERT_NEAR(d[y * c.w + x], best, 1e-4)
                    << c.w << " x " << c.h << " at " << x << ", " << y;
            }
    }
}

TEST(EuclideanDistanceTransform, NoSetPixelIsFarButFinite) {
    const std::vector<std::uint8_t> none(12, 0);
    for (float d : euclidean_distance_transform(none, 4, 3)) {
        EXPECT_TRUE(std::isfinite(d));
        EXPECT_NEAR(d, 1e6f, 1.0f);
    }
}

TEST(DisplacementHalo, ReachOfTheMaximum) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double strength, maximum, want;
    };
    const Case cases[] = {{20, 50, 51}, {0, 50, 0},     {20, 0, 0},       {nan, nan, 51},
                          {-5, 50, 0},  {20, 12.2, 14}, {20, 1e9, 10001}, {1e9, 3, 4}};
    for (const Case& c : cases)
        EXPECT_EQ(displacement_halo(c.strength, c.maximum), c.want)
            << c.strength << " " << c.maximum;
}

}  // namespace
}  // namespace tervix::engine
