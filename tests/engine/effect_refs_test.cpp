// The vignette and the influence view against NumPy (tests/data/engine/effects/make_effect_refs.py,
// 1e-6), and the noise estimate of the flower photograph (libjxl-testdata, 8-bit sRGB) with
// NumPy's Gaussian noise of deviation 0.01, 0.02 and 0.05 added to its encoded samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "engine/field_kernels.h"
#include "engine/influence.h"
#include "engine/noise_level.h"
#include "io/decode.h"
#include "ops/ops_test_util.h"
#include "ref_files.h"

namespace tervix::engine::test {
namespace {

template <class T>
std::vector<T> read_ref(const std::string& name, std::size_t count) {
    return read_ref_file<T>("effects", name, count);
}

RgbaImage image_of(const std::vector<float>& values, std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    std::copy(values.begin(), values.end(), img.values().begin());
    return img;
}

void expect_near_all(std::span<const float> got, std::span<const float> want, float tol,
                     const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

TEST(EffectRefs, VignetteMatchesNumPy) {
    const std::uint64_t w = 53, h = 37;
    const auto in = std::make_shared<const RgbaImage>(
        image_of(read_ref<float>("vignette_in.f32", w * h * 4), w, h));
    struct Case {
        const char* name;
        double amount, mid, softness;
    };
    for (const Case c :
         {Case{"dark", -70, 40, 0.6}, Case{"bright", 100, 50, 0.5}, Case{"soft", -100, 0, 1.0}}) {
        auto r = run_op("tervix.vignette",
                        {{"vignette", num(c.amount)},
                         {"vignette_mid", num(c.mid)},
                         {"softness", num(c.softness)}},
                        in_only(in));
        ASSERT_TRUE(r);
        const auto want = read_ref<float>(std::string("vignette_") + c.name + ".f32", w * h * 4);
        expect_near_all((*as_image(*r))->values(), want, 1e-6f, c.name);
    }
}

TEST(EffectRefs, InfluenceViewMatchesNumPyInEveryMode) {
    const std::uint64_t w = 47, h = 31;
    const RgbaImage before = image_of(read_ref<float>("influence_before.f32", w * h * 4), w, h);
    const RgbaImage after = image_of(read_ref<float>("influence_after.f32", w * h * 4), w, h);
    for (std::uint8_t mode = 0; mode < 4; ++mode) {
        const auto view = influence_view(before, after, mode);
        ASSERT_TRUE(view);
        const auto want = read_ref<float>("influence_" + std::to_string(mode) + ".f32", w * h * 4);
        expect_near_all(view->values(), want, 1e-6f, "mode " + std::to_string(mode));
    }
}

// The crop of the flower that make_effect_refs.py's noise plane covers.
constexpr std::uint64_t kLeft = 640, kTop = 256, kSide = 384;

TEST(EffectRefs, TheNoiseEstimateOfTheFlowerFindsTheAddedNoise) {
    const auto bytes = base::read_file("/usr/share/libjxl-testdata/jxl/flower/flower.png");
    ASSERT_TRUE(bytes);
    auto flower = io::decode_from_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), true, 1);
    ASSERT_TRUE(flower);
    const auto noise = read_ref<std::int8_t>("flower_noise.i8", kSide * kSide);
    ASSERT_FALSE(noise.empty());
    const NoiseLevels base = estimate_noise_levels(*flower);
    EXPECT_LT(base.luma, 0.01f);
    for (float sigma : {0.01f, 0.02f, 0.05f}) {
        RgbaImage noisy = RgbaImage::create(kSide, kSide);
        for (std::uint64_t y = 0; y < kSide; ++y)
            for (std::uint64_t x = 0; x < kSide; ++x) {
                const float* s = flower->row(kTop + y) + 4 * (kLeft + x);
                float* o = noisy.row(y) + 4 * x;
                const float n = sigma * static_cast<float>(noise[y * kSide + x]) / 32.0f;
                for (int c = 0; c < 3; ++c) o[c] = srgb_decode_open(srgb_encode_open(s[c]) + n);
                o[3] = 1.0f;
            }
        const NoiseLevels got = estimate_noise_levels(noisy);
        EXPECT_NEAR(got.luma, sigma, 0.15f * sigma) << sigma;
    }
}

}  // namespace
}  // namespace tervix::engine::test
