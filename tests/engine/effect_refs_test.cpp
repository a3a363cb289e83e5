// The vignette and the influence view against NumPy (tests/data/engine/effects/make_effect_refs.py,
// 1e-6), and the noise estimate of the flower photograph (libjxl-testdata, 8-bit sRGB) with
// NumPy's Gaussian noise of deviation 0.01, 0.02 and 0.05 added to its encoded samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "banded_fixtures.h"
#include "base/fs.h"
#include "engine/banded.h"
#include "engine/executor.h"
#include "engine/field_kernels.h"
#include "engine/influence.h"
#include "engine/noise_level.h"
#include "io/decode.h"
#include "ops/ops_test_util.h"
#include "ref_files.h"

namespace tervix::engine::test {
namespace {

// The count is in elements of T, not bytes, so an image asks for w * h * 4 floats and the noise
// plane for one int8 per pixel.
template <class T>
std::vector<T> read_ref(const std::string& name, std::size_t count) {
    return read_ref_file<T>("effects", name, count);
}

// The vector must hold exactly w * h * 4 floats: std::copy takes its length from the source and
// does not check the room in the image.
RgbaImage image_of(const std::vector<float>& values, std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    std::copy(values.begin(), values.end(), img.values().begin());
    return img;
}

void expect_near_all(std::span<const float> got, std::span<const float> want, float tol,
                     const std::string& what) {
    // The loop below indexes want by the length of got, so the sizes must agree first. A failed
    // ASSERT leaves only this helper, at the first wrong sample, and the calling test goes on with
    // its next case.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], tol) << what << " at " << i;
}

TEST(EffectRefs, VignetteMatchesNumPy) {
    const std::uint64_t w = 53, h = 37;
    const auto in = std::make_shared<const RgbaImage>(
        image_of(read_ref<float>("vignette_in.f32", w * h * 4), w, h));
    // The name is also part of the reference file's name: "dark" is compared with
    // vignette_dark.f32, so the parameters here must match those the reference was made with.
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
        // std::to_string promotes the 8-bit mode to int, so mode 2 reads influence_2.f32 and not a
        // name with a control character.
        const auto want = read_ref<float>("influence_" + std::to_string(mode) + ".f32", w * h * 4);
        expect_near_all(view->values(), want, 1e-6f, "mode " + std::to_string(mode));
    }
}

SharedImage flower_picture() {
    // The picture is decoded on the first call and then shared by the tests as a const image. If
    // the lambda throws, the static stays uninitialised and the next call tries again. It throws
    // because a gtest ASSERT cannot be used in a function that returns a value.
    static const SharedImage img = [] {
        const auto bytes = base::read_file("/usr/share/libjxl-testdata/jxl/flower/flower.png");
        if (!bytes) throw std::runtime_error("cannot read the flower");
        auto decoded = io::decode_from_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), true,
            1);
        if (!decoded) throw std::runtime_error("cannot decode the flower");
        return std::make_shared<const RgbaImage>(std::move(*decoded));
    }();
    return img;
}

// The node rendered on the flower by the executor, and by the banded renderer in bands of 7 rows.
std::pair<NodeValue, NodeValue> whole_and_banded(std::string_view type, graph::ParamMap params) {
    graph::Graph g;
    add_after(g, node_of("tervix.image_source", "src"), "");
    add_after(g, node_of(type, "op", std::move(params)), "src");
    SourceTable sources;
    // The key must equal the id of the image source node above, since that is how the picture
    // reaches the graph. Both renders take the same graph and table, so a difference between them
    // comes from how they render.
    sources["src"] = RegisteredSource{flower_picture(), 1, false};
    Executor ex;
    auto whole = render_graph(ex, g, "op", sources);
    if (!whole) throw std::runtime_error(whole.error().message());
    BandCollector collector;
    const std::vector<std::string> outputs = {"op"};
    auto report = render_banded(g, outputs, sources, 7, collector.sink());
    if (!report) throw std::runtime_error(report.error().message());
    return {whole->value, collector.value(0)};
}

TEST(EffectPhotos, AFullVignetteKeepsTheCentreAndBlackensTheCornersInBandsToo) {
    const auto [whole, banded] =
        whole_and_banded("tervix.vignette", params_of({{"vignette", -100}}));
    // No tolerance is passed here, while the grain test below allows 1e-6.
    EXPECT_TRUE(same_pixels(whole, banded));
    const RgbaImage& in = *flower_picture();
    const RgbaImage& out = **as_image(whole);
    // The comparison is exact: even at full strength the vignette must leave the middle pixel as
    // it was, not merely close to it.
    EXPECT_EQ(out.pixel(in.width / 2, in.height / 2), in.pixel(in.width / 2, in.height / 2));
    using Xy = std::pair<std::uint64_t, std::uint64_t>;
    for (auto [x, y] :
         {Xy{0, 0}, Xy{in.width - 1, 0}, Xy{0, in.height - 1}, Xy{in.width - 1, in.height - 1}})
        for (int c = 0; c < 3; ++c) EXPECT_EQ(out.pixel(x, y)[c], 0.0f) << x << ", " << y;
}

TEST(EffectPhotos, FilmGrainByFrameChangesThePictureButNotItsMean) {
    graph::ParamMap p = params_of({{"intensity", 40}, {"by_frame", 1}, {"size", 35}});
    // The format is a text parameter, so it is added apart from the numeric list.
    p.insert_or_assign("format", graph::ParamValue::Text("35mm"));
    const auto [whole, banded] = whole_and_banded("tervix.grain", p);
    EXPECT_TRUE(same_pixels(whole, banded, 1e-6f));
    const RgbaImage& in = *flower_picture();
    const RgbaImage& out = **as_image(whole);
    // The signed sum lets opposite changes cancel and the absolute sum does not: +0.01 and -0.01
    // give change 0 but moved 0.02. Together they tell grain from a shift in brightness and from
    // no effect at all.
    double change = 0.0, moved = 0.0;
    for (std::size_t i = 0; i < in.values().size(); ++i) {
        // Samples lie four to a pixel, so index 3, 7, 11 and so on is alpha. Skipping it matches
        // the factor 3 in the divisor below.
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(out.values()[i]) - in.values()[i];
        change += d;
        moved += std::fabs(d);
    }
    const double n = 3.0 * static_cast<double>(in.pixel_count());
    EXPECT_LT(std::fabs(change / n), 0.002);
    EXPECT_GT(moved / n, 0.005);
}

// The crop of the flower that make_effect_refs.py's noise plane covers.
constexpr std::uint64_t kLeft = 640, kTop = 256, kSide = 384;

TEST(EffectRefs, TheNoiseEstimateOfTheFlowerFindsTheAddedNoise) {
    const SharedImage flower = flower_picture();
    const auto noise = read_ref<std::int8_t>("flower_noise.i8", kSide * kSide);
    ASSERT_FALSE(noise.empty());
    // The untouched picture must read below the smallest deviation added later, or its own noise
    // would hide the added one.
    const NoiseLevels base = estimate_noise_levels(*flower);
    EXPECT_LT(base.luma, 0.01f);
    for (float sigma : {0.01f, 0.02f, 0.05f}) {
        // A fresh image for each sigma keeps the noise of one round out of the next.
        RgbaImage noisy = RgbaImage::create(kSide, kSide);
        for (std::uint64_t y = 0; y < kSide; ++y)
            for (std::uint64_t x = 0; x < kSide; ++x) {
                const float* s = flower->row(kTop + y) + 4 * (kLeft + x);
                float* o = noisy.row(y) + 4 * x;
                // The stored noise is in steps of 1/32 deviation: a value of 64 is two deviations,
                // so at sigma 0.02 it adds 0.04. The same n goes to all three colours of the
                // pixel.
                const float n = sigma * static_cast<float>(noise[y * kSide + x]) / 32.0f;
                // The deviation is meant for encoded samples, so the linear value is encoded,
                // shifted and decoded again. Adding n to the linear value would make the noise
                // vary with brightness.
                for (int c = 0; c < 3; ++c) o[c] = srgb_decode_open(srgb_encode_open(s[c]) + n);
                o[3] = 1.0f;
            }
        const NoiseLevels got = estimate_noise_levels(noisy);
        // The tolerance grows with sigma: at 0.02 the estimate may lie between 0.017 and 0.023.
        EXPECT_NEAR(got.luma, sigma, 0.15f * sigma) << sigma;
    }
}

}  // namespace
}  // namespace tervix::engine::test
