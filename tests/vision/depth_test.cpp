// Depth models on the mock store (the mocks answer the mean of the normalised input channels;
// Depth Anything 3's "sky" is the same mean): working sizes, the size snap, the memory estimate,
// the normalised map with its sky handling, the percentile stretch, and the refinement guided by
// the photo against brute-force box means and a numpy statement of it.
#include "vision/depth.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "mock_store.h"
#include "test_files.h"
#include "vision/depth_refine.h"

namespace tervix::vision {
namespace {

namespace fs = std::filesystem;

using testing_store::mock_store;
using testing_store::source;

TEST(DepthSizes, WorkingSizesSnapsAndEstimates) {
    struct Case {
        bool da3;
        std::uint64_t width, height;
        std::uint16_t requested;
        std::uint32_t w, h;
    };
    const Case cases[] = {
        {false, 4000, 3000, 518, 518, 392},  // 388.5 -> 389 -> 392
        {false, 4000, 3000, 700, 700, 532},  // 525 -> 532
        {false, 1000, 10, 518, 518, 14},     // 5.18 -> 5 -> 14
        {false, 1, 1, 518, 518, 518},
        {false, 4000, 3000, 0, 518, 392},      // clamped to the smallest
        {false, 3000, 4000, 5000, 784, 1036},  // and to the largest
        {true, 4000, 3000, 0, 504, 378},
        {true, 4000, 3000, 5000, 1008, 756},
        {false, 0, 0, 518, 14, 14},
    };
    for (const Case& c : cases) {
        const WorkingSize s = depth_working_size(c.da3, c.width, c.height, c.requested);
        EXPECT_EQ(s.width, c.w) << c.width << "x" << c.height << "@" << c.requested;
        EXPECT_EQ(s.height, c.h) << c.width << "x" << c.height << "@" << c.requested;
    }
    const std::pair<double, std::uint16_t> v2[] = {{609, 518},  {610, 700}, {868, 700},
                                                   {869, 1036}, {0, 518},   {99999, 1036}};
    for (const auto& [request, size] : v2) EXPECT_EQ(snap_depth_input_size(false, request), size);
    EXPECT_EQ(snap_depth_input_size(true, 756), 504);
    EXPECT_EQ(snap_depth_input_size(true, 757), 1008);
    EXPECT_EQ(depth_model_memory_estimate(false, 4000, 3000, 518), 464'976'140u);
    EXPECT_EQ(depth_model_memory_estimate(false, 1, 1, 5000), 2'959'279'340u);
    EXPECT_EQ(depth_model_memory_estimate(true, 1000, 1000, 1008), 9'035'991'040u);
    // The request is clamped, not snapped: 600 runs at 600.
    EXPECT_EQ(depth_working_size(false, 600, 600, 600).width, 602u);
}

// A photo: the top `sky_rows` rows white, the rest a horizontal ramp of greys.
std::vector<float> photo(std::uint32_t width, std::uint32_t height, std::uint32_t sky_rows) {
    std::vector<float> p(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c)
                p[(std::size_t{y} * width + x) * 3 + c] =
                    y < sky_rows ? 255.0f
                                 : 100.0f * static_cast<float>(x) / static_cast<float>(width - 1);
    return p;
}

TEST(DepthRun, AConstantAnswerGivesAMapOfOnes) {
    auto model = load_depth_model(mock_store(), source("depth_anything_v2_small"));
    ASSERT_TRUE(model) << model.error().text();
    EXPECT_FALSE(model->depth_anything_3);
    const std::vector<float> grey(64 * 40 * 3, 90.0f);
    auto map = run_depth_model(*model, grey, 64, 40, 518);
    ASSERT_TRUE(map) << map.error().text();
    ASSERT_EQ(map->values.size(), 64u * 40);
    for (float v : map->values) ASSERT_FLOAT_EQ(v, 1.0f);
    auto one = run_depth_model(*model, std::vector<float>{10, 20, 30}, 1, 1, 518);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->values.size(), 1u);
}

TEST(DepthRun, BrighterIsNearerAndTheMapSpansZeroToOne) {
    auto model = load_depth_model(mock_store(), source("depth_anything_v2_small"));
    ASSERT_TRUE(model);
    const std::vector<float> ramp = photo(300, 200, 0);
    auto map = run_depth_model(*model, ramp, 300, 200, 518);
    ASSERT_TRUE(map) << map.error().text();
    // The mock's depth is the brightness: the brightest column is the nearest (0).
    EXPECT_NEAR(map->values[100 * 300 + 299], 0.0f, 2e-3f);
    EXPECT_NEAR(map->values[100 * 300 + 0], 1.0f, 2e-3f);
    EXPECT_LT(map->values[100 * 300 + 200], map->values[100 * 300 + 100]);
}

TEST(DepthRun, DepthAnything3PutsTheSkyAtTheFarEndOfTheGround) {
    auto model = load_depth_model(mock_store(), source("depth_anything_3_mono_large"));
    ASSERT_TRUE(model) << model.error().text();
    EXPECT_TRUE(model->depth_anything_3);
    // White rows are sky (normalised mean above 0.3); without the sky step they would be the
    // nearest (0). They take the first percentile of the ground instead: nearly the farthest.
    // At the working size itself (504 x 336) nothing is resampled, so no row blends the two.
    auto map = run_depth_model(*model, photo(504, 336, 50), 504, 336, 504);
    ASSERT_TRUE(map) << map.error().text();
    EXPECT_GT(map->values[10 * 504 + 150], 0.97f);
    EXPECT_EQ(map->values[150 * 504 + 503], 0.0f);  // the brightest ground is the nearest
    EXPECT_EQ(map->values[150 * 504 + 0], 1.0f);
    // Ten sky pixels or fewer stay as the model gave them (white: the nearest), eleven take the
    // ground's first percentile.
    for (const auto& [sky, far] : {std::pair{10u, false}, std::pair{11u, true}}) {
        std::vector<float> picture = photo(504, 336, 0);
        std::fill_n(picture.begin(), 3 * sky, 255.0f);
        auto map = run_depth_model(*model, picture, 504, 336, 504);
        ASSERT_TRUE(map) << map.error().text();
        if (far) {
            EXPECT_GT(map->values[sky - 1], 0.97f) << sky;
        } else {
            EXPECT_EQ(map->values[sky - 1], 0.0f) << sky;
        }
    }
}

TEST(DepthStretch, Percentiles) {
    std::vector<float> hundred(100);
    for (int i = 0; i < 100; ++i) hundred[i] = static_cast<float>(i) / 100.0f;
    const std::vector<float> out = depth_percentile_stretch(hundred, 0.1f, 0.0f);
    const float low = 369.0f / 4095.0f;
    EXPECT_EQ(out[9], 0.0f);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[99], (0.99f - low) / (1.0f - low), 1e-6f);
    EXPECT_NEAR(out[50], (0.5f - low) / (1.0f - low), 1e-6f);
    EXPECT_EQ(depth_percentile_stretch(hundred, 0, 0), hundred);
    EXPECT_EQ(depth_percentile_stretch(hundred, -1, -2), hundred);
    // A target that rounds to 0 stops at once: low 0 (bin 0), high 1 (bin 4095).
    EXPECT_EQ(depth_percentile_stretch(hundred, 0.001f, 0.001f), hundred);
    // Fractions above 0.5 act as 0.5: the lower and the upper half meet at the median.
    const std::vector<float> halves = depth_percentile_stretch(hundred, 0.9f, 0.9f);
    EXPECT_EQ(halves, depth_percentile_stretch(hundred, 0.5f, 0.5f));
    EXPECT_EQ(halves[10], 0.0f);
    EXPECT_EQ(halves[90], 1.0f);
}

std::vector<float> brute_box_mean(const std::vector<float>& p, int w, int h, int r) {
    std::vector<float> out(p.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double s = 0;
            int n = 0;
            for (int yy = std::max(0, y - r); yy <= std::min(h - 1, y + r); ++yy)
                for (int xx = std::max(0, x - r); xx <= std::min(w - 1, x + r); ++xx, ++n)
                    s += p[yy * w + xx];
            out[y * w + x] = static_cast<float>(s / n);
        }
    return out;
}

TEST(DepthRefine, BoxMeansMatchTheWindowSumsForAnyRadius) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0, 1);
    struct Case {
        int w, h, r;
    };
    for (const Case& c : {Case{1, 1, 3}, Case{7, 5, 0}, Case{7, 5, 2}, Case{300, 9, 40},
                          Case{5, 600, 7}, Case{40, 30, 100}}) {
        std::vector<float> p(static_cast<std::size_t>(c.w * c.h));
        for (float& v : p) v = u(rng);
        const std::vector<float> got = box_mean(p, c.w, c.h, c.r);
        const std::vector<float> want = brute_box_mean(p, c.w, c.h, c.r);
        for (std::size_t i = 0; i < p.size(); ++i)
            ASSERT_NEAR(got[i], want[i], 1e-6f) << c.w << "x" << c.h << " r " << c.r << " at " << i;
    }
}

TEST(DepthRefine, TheSolveAndTheConfidence) {
    // A singular covariance (no colour variation, no epsilon) gives zero slopes: b is the mean.
    GuidedCoefficients c = depth_guided_coefficients({0.5f, 0, 0}, {0.25f, 0, 0, 0, 0, 0}, 0.4f,
                                                     {0.2f, 0, 0}, 0.17f, 0.0f);
    EXPECT_EQ(c.a0s, 0.0f);
    EXPECT_EQ(c.a1s, 0.0f);
    // var = 0.01, nothing explained: u = smooth(1.8) = 1, t = 0, so s = 0.
    EXPECT_EQ(c.s, 0.0f);
    // Depth that is exactly linear in I0 is explained: s = 1 and a0 = cov / (var(I0) + eps).
    // I0 has variance 0.04 and p = 2 I0: cov = 0.08, var(p) = 0.16.
    c = depth_guided_coefficients({0.5f, 0, 0}, {0.29f, 0, 0, 0, 0, 0}, 1.0f, {0.58f, 0, 0}, 1.16f,
                                  0.002f);
    EXPECT_NEAR(c.s, 1.0f, 1e-6f);
    EXPECT_NEAR(c.a0s, 0.08f / 0.042f, 1e-4f);
    EXPECT_NEAR(c.bs, 1.0f - 0.08f / 0.042f * 0.5f, 1e-4f);
}

TEST(DepthRefine, StrengthsOfZeroAndAFlatPhoto) {
    const std::uint32_t w = 60, h = 40;
    std::vector<float> depth(w * h);
    for (std::uint32_t i = 0; i < w * h; ++i) depth[i] = 0.5f + 0.01f * static_cast<float>(i % 3);
    const std::vector<float> grey(w * h * 3, 128.0f);
    EXPECT_EQ(refine_depth_with_photo(depth, grey, w, h, 0, 0), depth);
    EXPECT_EQ(refine_depth_with_photo(depth, grey, w, h, -3, -1), depth);
    // Little variance under a flat photo: the depth moves to its local mean.
    const std::vector<float> flat = refine_depth_with_photo(depth, grey, w, h, 0, 1);
    for (std::uint32_t i = 0; i < w * h; ++i) ASSERT_NEAR(flat[i], 0.51f, 2e-3f) << i;
    // Strong variance (0.25) that nothing explains: the confidence is 0, the depth stays.
    std::vector<float> checker(w * h);
    for (std::uint32_t i = 0; i < w * h; ++i) checker[i] = ((i % w) + (i / w)) % 2 ? 1.0f : 0.0f;
    EXPECT_EQ(refine_depth_with_photo(checker, grey, w, h, 1, 1), checker);
}

// A depth of two halves with noise under a photo of two colours, and the numpy statement's
// refinement of it.
struct NumpyCase {
    std::uint32_t w = 0, h = 0;
    std::vector<float> depth, image;
    explicit NumpyCase(std::uint32_t width, std::uint32_t height)
        : w(width), h(height), depth(std::size_t{w} * h), image(std::size_t{w} * h * 3) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0, 1);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const bool left = x < w / 2;
                depth[std::size_t{y} * w + x] = (left ? 0.3f : 0.7f) + 0.05f * u(rng);
                for (int c = 0; c < 3; ++c)
                    image[(std::size_t{y} * w + x) * 3 + c] =
                        (left ? 40.0f : 200.0f) + 30.0f * c + 10.0f * u(rng);
            }
    }
    void write(const fs::path& dir) const {
        const auto put = [&](const char* name, const std::vector<float>& v) {
            testing_files::write(
                dir / name,
                std::string_view(reinterpret_cast<const char*>(v.data()), v.size() * 4));
        };
        put("depth.f32", depth);
        put("photo.f32", image);
    }
    // The largest difference from the numpy statement at these strengths.
    float worst_difference(const fs::path& dir, float edges, float flatten) const {
        const std::string command = "/usr/bin/python3 '" + std::string(TERVIX_SOURCE_DIR) +
                                    "/tests/vision/depth_refine_reference.py' " +
                                    std::to_string(w) + " " + std::to_string(h) + " " +
                                    std::to_string(edges) + " " + std::to_string(flatten) + " '" +
                                    (dir / "depth.f32").string() + "' '" +
                                    (dir / "photo.f32").string() + "' '" +
                                    (dir / "out.f32").string() + "' 2>&1";
        auto run = test_support::run_shell(command);
        EXPECT_EQ(run.code, 0) << run.output;
        const std::string bytes = testing_files::read(dir / "out.f32");
        if (bytes.size() != std::size_t{w} * h * 4) {
            ADD_FAILURE() << "the reference wrote " << bytes.size() << " bytes";
            return 1.0f;
        }
        std::vector<float> want(std::size_t{w} * h);
        std::memcpy(want.data(), bytes.data(), bytes.size());
        const std::vector<float> got = refine_depth_with_photo(depth, image, w, h, edges, flatten);
        EXPECT_NE(got, depth);
        float worst = 0;
        for (std::size_t i = 0; i < want.size(); ++i)
            worst = std::max(worst, std::abs(got[i] - want[i]));
        return worst;
    }
};

TEST(DepthRefine, EqualsTheNumpyStatement) {
    test_support::TempDir dir("depth-refine");
    const NumpyCase photo(97, 61);
    photo.write(dir.path());
    struct Case {
        float edges, flatten;
    };
    for (const Case& c : {Case{1, 0}, Case{0, 1}, Case{0.6f, 0.5f}}) {
        EXPECT_LE(photo.worst_difference(dir.path(), c.edges, c.flatten), 1e-5f)
            << "edges " << c.edges << " flatten " << c.flatten;
    }
}

// Planes of more than 2 MiB take the huge-page allocation, whose values start unset: every pass
// must still write each pixel before it is read.
TEST(DepthRefine, APlaneOfSeveralMegabytesEqualsTheNumpyStatement) {
    test_support::TempDir dir("depth-refine");
    const NumpyCase photo(1100, 520);
    photo.write(dir.path());
    EXPECT_LE(photo.worst_difference(dir.path(), 0.6f, 0.5f), 1e-5f);
}

// The passes built for any x86-64 (TERVIX_TEST_PORTABLE_PASSES) give the same floats as the AVX2
// ones, on a photo whose width leaves a tail after the rows' groups of four pixels.
TEST(DepthRefine, ThePortablePassesGiveTheSameValues) {
    const std::uint32_t w = 203, h = 71;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(0, 1);
    std::vector<float> depth(w * h), image(w * h * 3);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const bool near = (x - 100.0f) * (x - 100.0f) + (y - 35.0f) * (y - 35.0f) < 900.0f;
            depth[y * w + x] = (near ? 0.8f : 0.2f) + 0.1f * u(rng);
            for (int c = 0; c < 3; ++c) {
                // Whole display values and fractional ones: the guide decodes both ways.
                const float v = (near ? 180.0f : 50.0f) + 20.0f * c + 25.0f * u(rng);
                image[(y * w + x) * 3 + c] = (x % 3 == 0) ? std::round(v) : v;
            }
        }
    struct Result {
        std::vector<float> refined, flattened, means;
    };
    const auto run = [&] {
        return Result{refine_depth_with_photo(depth, image, w, h, 0.7f, 0.4f),
                      refine_depth_with_photo(depth, image, w, h, 0, 1),
                      box_mean(depth, w, h, 9)};
    };
    const Result wide = run();
    ASSERT_EQ(setenv("TERVIX_TEST_PORTABLE_PASSES", "1", 1), 0);
    const Result portable = run();
    unsetenv("TERVIX_TEST_PORTABLE_PASSES");
    EXPECT_EQ(portable.refined, wide.refined);
    EXPECT_EQ(portable.flattened, wide.flattened);
    EXPECT_EQ(portable.means, wide.means);
    EXPECT_NE(wide.refined, depth);
}

}  // namespace
}  // namespace tervix::vision
