// The depth operations run through the dispatch on small synthetic pictures and depth planes.
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "engine/band_state.h"
#include "engine/fog.h"
#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::num;
using test::Params;

// A w x h picture whose colour varies smoothly, opaque.
SharedImage gradient_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            float* p = img.row(y) + 4 * x;
            p[0] = 0.1f + 0.8f * static_cast<float>(x) / static_cast<float>(w);
            p[1] = 0.3f + 0.4f * static_cast<float>(y) / static_cast<float>(h);
            p[2] = 0.6f - 0.5f * static_cast<float>((x + y) % 7) / 7.0f;
            p[3] = 1.0f;
        }
    return std::make_shared<const RgbaImage>(std::move(img));
}

// A mask plane whose value at (x, y) is f(x, y).
template <class F>
SharedMask plane_of(std::uint64_t w, std::uint64_t h, F f) {
    MaskPlane m = MaskPlane::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) m.row(y)[x] = f(x, y);
    return std::make_shared<const MaskPlane>(std::move(m));
}

GatheredInputs with_depth(SharedImage in, SharedMask depth, std::string port = "depth") {
    return {{"in", test::image_value(std::move(in))}, {port, test::mask_value(std::move(depth))}};
}

const RgbaImage& image_of(const OpResult& r) {
    static const RgbaImage empty = RgbaImage::create(0, 0);
    if (!r) {
        ADD_FAILURE() << r.error().message();
        return empty;
    }
    const SharedImage* i = as_image(*r);
    if (!i) {
        ADD_FAILURE() << "not an image";
        return empty;
    }
    return **i;
}

bool same_image(const OpResult& r, const SharedImage& in) {
    return r && as_image(*r) && as_image(*r)->get() == in.get();
}

// ---- fog ----

TEST(Fog, DefaultColourAndTheAmountAtHalfDistance) {
    const auto c = fog_color(220.0f, 10.0f, 72.0f);
    EXPECT_NEAR(c[0], 0.4293f, 1e-4f);
    EXPECT_NEAR(c[1], 0.4452f, 1e-4f);
    EXPECT_NEAR(c[2], 0.4770f, 1e-4f);
    const auto grey = fog_color(75.0f, 0.0f, 72.0f);
    EXPECT_FLOAT_EQ(grey[0], grey[2]);
    EXPECT_NEAR(grey[0], 0.4770f, 1e-4f);

    graph::ParamMap p;
    p.insert_or_assign("density", graph::ParamValue::Number(100));
    const FogSetup s = fog_setup(p, OpFrame{0, 0, 1, 1, 0, 100, 100, 100});
    EXPECT_NEAR(fog_amount(s, 0.5f, 3, 4), 0.7769f, 1e-4f);
    EXPECT_FLOAT_EQ(fog_amount(s, 0.0f, 3, 4), 0.0f);
    EXPECT_FLOAT_EQ(fog_amount(s, 3.0f, 3, 4), fog_amount(s, 1.0f, 3, 4));  // t clamped to 1

    p.insert_or_assign("start", graph::ParamValue::Number(100));
    const FogSetup none = fog_setup(p, OpFrame{0, 0, 1, 1, 0, 100, 100, 100});
    for (float d : {0.0f, 0.5f, 1.0f}) EXPECT_FLOAT_EQ(fog_amount(none, d, 0, 0), 0.0f);
}

TEST(Fog, TextureScalesTheAmountByTheNoise) {
    graph::ParamMap p;
    p.insert_or_assign("density", graph::ParamValue::Number(30));
    p.insert_or_assign("texture", graph::ParamValue::Number(100));
    const OpFrame frame{0, 0, 1, 1, 0, 200, 200, 200};
    const FogSetup s = fog_setup(p, frame);
    graph::ParamMap plain = p;
    plain.erase("texture");
    const FogSetup flat = fog_setup(plain, frame);
    float lo = 2.0f, hi = -1.0f;
    for (std::uint64_t y = 0; y < 200; y += 3)
        for (std::uint64_t x = 0; x < 200; x += 3) {
            const float e0 = fog_amount(flat, 0.6f, x, y);
            const float ratio = fog_amount(s, 0.6f, x, y) / e0;
            lo = std::min(lo, ratio);
            hi = std::max(hi, ratio);
            // Noise 0 scales by 0.15 and noise 1 by 1.85.
            EXPECT_GE(ratio, 0.15f - 1e-5f);
            EXPECT_LE(ratio, 1.85f + 1e-5f);
        }
    EXPECT_LT(lo, 0.7f);  // the texture really varies
    EXPECT_GT(hi, 1.3f);
    // Lattice values lie in 0..1, and the noise at a lattice point is its value.
    for (int i = -5; i < 5; ++i) {
        const float v = fog_value_noise(static_cast<float>(i), 7.0f);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        EXPECT_FLOAT_EQ(fog_value_noise(static_cast<float>(i) + 1e-7f, 7.0f), v);
    }
    EXPECT_TRUE(std::isfinite(fog_value_noise(NAN, 1e30f)));
}

TEST(Fog, NothingChangesWithoutDensityOrDepth) {
    const SharedImage in = gradient_image(8, 6);
    const SharedMask depth = plane_of(8, 6, [](auto x, auto) { return 0.1f * x; });
    EXPECT_TRUE(same_image(test::run_op("tervix.fog", {}, with_depth(in, depth)), in));
    EXPECT_TRUE(
        same_image(test::run_op("tervix.fog", {{"density", num(-5)}}, with_depth(in, depth)), in));
    EXPECT_TRUE(
        same_image(test::run_op("tervix.fog", {{"density", num(80)}}, test::in_only(in)), in));
    const auto missing = test::run_op("tervix.fog", {{"density", num(80)}}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EngineError::Kind::InputNotConnected);
}

TEST(Fog, MovesTheColourTowardsTheFogWithDistanceAndReadsARaster) {
    const SharedImage in = gradient_image(16, 4);
    const SharedMask depth = plane_of(16, 4, [](auto x, auto) { return x / 15.0f; });
    for (const char* port : {"depth", "raster"}) {
        const auto r = test::run_op("tervix.fog", {{"density", num(100)}, {"desat", num(50)}},
                                    with_depth(in, depth, port));
        const RgbaImage& out = image_of(r);
        ASSERT_EQ(out.width, 16u);
        const auto fog = fog_color(220.0f, 10.0f, 72.0f);
        // Near: unchanged; far: most of the way to the fog.
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out.row(1)[k], in->row(1)[k]) << port;
        const float e = 1.0f - std::exp(-3.0f);
        for (int k = 0; k < 3; ++k) {
            const float* src = in->row(2) + 4 * 15;
            const float lum = 0.2126f * src[0] + 0.7152f * src[1] + 0.0722f * src[2];
            const float c = src[k] + 0.5f * (lum - src[k]);
            EXPECT_NEAR(out.row(2)[4 * 15 + k], c + (fog[k] - c) * e, 1e-5f) << port;
        }
    }
}

TEST(Fog, ARegionShowsTheSameTextureAsTheWholePicture) {
    const SharedImage in = gradient_image(64, 48);
    const SharedMask depth =
        plane_of(64, 48, [](auto x, auto y) { return 0.3f + 0.01f * (x + y); });
    const Params p = {{"density", num(70)}, {"texture", num(100)}, {"texture_size", num(5)}};
    const OpResult full = test::run_op("tervix.fog", p, with_depth(in, depth));
    const RgbaImage& whole = image_of(full);
    // The right half, bottom half as its own region.
    RgbaImage part = RgbaImage::create(32, 24);
    MaskPlane part_depth = MaskPlane::create(32, 24);
    for (std::uint64_t y = 0; y < 24; ++y)
        for (std::uint64_t x = 0; x < 32; ++x) {
            for (int k = 0; k < 4; ++k) part.row(y)[4 * x + k] = in->row(y + 24)[4 * (x + 32) + k];
            part_depth.row(y)[x] = depth->row(y + 24)[x + 32];
        }
    Params region = p;
    region.push_back({"roi_x", num(0.5)});
    region.push_back({"roi_y", num(0.5)});
    region.push_back({"roi_w", num(0.5)});
    region.push_back({"roi_h", num(0.5)});
    const auto r =
        test::run_op("tervix.fog", region,
                     with_depth(std::make_shared<const RgbaImage>(std::move(part)),
                                std::make_shared<const MaskPlane>(std::move(part_depth))));
    const RgbaImage& out = image_of(r);
    ASSERT_EQ(out.width, 32u);
    for (std::uint64_t y = 0; y < 24; ++y)
        for (std::uint64_t x = 0; x < 32; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(out.row(y)[4 * x + k], whole.row(y + 24)[4 * (x + 32) + k], 2e-5f)
                    << x << "," << y;
}

}  // namespace
}  // namespace tervix::engine
