// The depth operations run through the dispatch on small synthetic pictures and depth planes:
// fog (the key light: key_light_test.cpp; the depth of field: depth_of_field_test.cpp).
#include <bit>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "depth_ops_fixtures.h"
#include "engine/band_requirements.h"
#include "engine/band_state.h"
#include "engine/fog.h"
#include "engine/input_plane.h"
#include "engine/memory.h"
#include "ops_test_util.h"

namespace tervix::engine::depth_ops_test {
namespace {

using test::num;
using test::Params;

// ---- fog ----

TEST(Fog, DefaultColourAndTheAmountAtHalfDistance) {
    // Brightness 72 is the sRGB level 0.72, or 0.4770 in linear light, and blue takes it whole at
    // hue 220. Saturation then works on the linear value: red is 0.9 x 0.4770 = 0.4293 and green
    // 0.9333 x 0.4770 = 0.4452.
    const auto c = fog_color(220.0f, 10.0f, 72.0f);
    EXPECT_NEAR(c[0], 0.4293f, 1e-4f);
    EXPECT_NEAR(c[1], 0.4452f, 1e-4f);
    EXPECT_NEAR(c[2], 0.4770f, 1e-4f);
    // With saturation 0 the hue has no effect and the channels share the brightness level.
    const auto grey = fog_color(75.0f, 0.0f, 72.0f);
    EXPECT_FLOAT_EQ(grey[0], grey[2]);
    EXPECT_NEAR(grey[0], 0.4770f, 1e-4f);

    graph::ParamMap p;
    p.insert_or_assign("density", graph::ParamValue::Number(100));
    const FogSetup s = fog_setup(p, OpFrame{0, 0, 1, 1, 0, 100, 100, 100});
    // Density 100 gives an exponent of 3 at full distance, so half way the amount is 1 - exp(-1.5)
    // = 0.7769.
    EXPECT_NEAR(fog_amount(s, 0.5f, 3, 4), 0.7769f, 1e-4f);
    EXPECT_FLOAT_EQ(fog_amount(s, 0.0f, 3, 4), 0.0f);
    EXPECT_FLOAT_EQ(fog_amount(s, 3.0f, 3, 4), fog_amount(s, 1.0f, 3, 4));  // t clamped to 1

    // With start at 100 no distance is left beyond it, so each amount must be 0. A NaN from
    // dividing by an empty range would fail these checks as well.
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
    // The second setup differs only in lacking the texture, so dividing the two amounts at a pixel
    // leaves the noise factor alone.
    graph::ParamMap plain = p;
    plain.erase("texture");
    const FogSetup flat = fog_setup(plain, frame);
    // The starting values lie outside the allowed 0.15..1.85, so the first sample replaces both.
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
    // Converting a NaN or 1e30 straight to an integer cell is undefined in C++, so the noise has
    // to deal with such coordinates first and still return a finite number.
    EXPECT_TRUE(std::isfinite(fog_value_noise(NAN, 1e30f)));
}

// Along a lattice row the noise blends the two lattice values by (3 - 2 fx) fx^2, the square taken
// first: fractions where ((3 - 2 fx) fx) fx rounds apart must still give that blend to the bit.
TEST(Fog, TheNoiseBlendsByTheSquareOfTheFraction) {
    // Row 7 lies on the lattice, so the vertical fraction is 0 and only the blend along the row
    // remains.
    constexpr float kRow = 7.0f;
    int apart = 0;
    for (int i = 0; i < 6; ++i) {
        const auto cell = static_cast<float>(i);
        const float a = fog_value_noise(cell, kRow);
        const float b = fog_value_noise(cell + 1.0f, kRow);
        // Between two equal lattice values each blend gives the same result, so such a cell could
        // not tell the orders apart.
        if (a == b) continue;
        for (int k = 1; k < 64; ++k) {
            // Plain multiples of 1/64 have so few bits that both orders of multiplication come out
            // exact and equal. The extra 0.0031 makes them round, and the largest fraction, 63/64
            // + 0.0031 = 0.9875, still stays inside the cell.
            const float u = cell + static_cast<float>(k) / 64.0f + 0.0031f;
            // The fraction is taken back from u because u was itself rounded. Volatile stores each
            // step as a float, which rules out fused or more precise intermediate results that
            // would change the last bit.
            const volatile float fx = u - cell;
            const volatile float square = fx * fx;
            const volatile float sx = (3.0f - 2.0f * fx) * square;
            const volatile float other = (3.0f - 2.0f * fx) * fx * fx;
            if (sx != other) ++apart;
            const volatile float want = a + (b - a) * sx;
            EXPECT_EQ(fog_value_noise(u, kRow), want) << u;
        }
    }
    EXPECT_GT(apart, 0);  // the fractions tell the two orders apart
}

TEST(Fog, TheRowWalkGivesThePixelFormulaBitForBit) {
    // 70 columns: whole groups of both lane widths and a remainder of each.
    const SharedImage in = gradient_image(70, 9);
    // One distance per pixel, row after row: pixel (x, y) is at y * 70 + x. The pattern climbs to
    // 0.013 x 82 = 1.066, so values past 1 occur regularly.
    std::vector<float> distance(70 * 9);
    for (std::size_t i = 0; i < distance.size(); ++i)
        distance[i] = 0.013f * static_cast<float>(i % 83);
    distance[5] = NAN;  // held like std::clamp holds it, in lanes as for one pixel
    // Index 77 is pixel (7, 1) and index 150 is pixel (10, 2), so the odd values lie among
    // ordinary neighbours that must not be disturbed by them.
    distance[77] = -0.4f;
    distance[150] = INFINITY;
    std::vector<vmath::LaneSet> sets{vmath::LaneSet::Portable};
    // The AVX2 path runs only where the processor offers it; the portable one is tested on each
    // machine.
    if (vmath::lane_set_available(vmath::LaneSet::Avx2)) sets.push_back(vmath::LaneSet::Avx2);
    // Shift 1e6 puts the lattice columns too far out for lanes: the row goes pixel by pixel.
    for (double shift : {0.0, 3.7, -250.0, 1e6})
        for (double falloff : {50.0, 70.0})
            for (vmath::LaneSet set : sets) {
                graph::ParamMap p;
                p.insert_or_assign("density", graph::ParamValue::Number(60));
                p.insert_or_assign("texture", graph::ParamValue::Number(80));
                p.insert_or_assign("texture_size", graph::ParamValue::Number(0));
                p.insert_or_assign("falloff", graph::ParamValue::Number(falloff));
                p.insert_or_assign("desat", graph::ParamValue::Number(40));
                p.insert_or_assign("texture_shift", graph::ParamValue::Number(shift));
                // This frame makes the 70 x 9 picture a half-size region of a 140 x 18 one,
                // starting away from the origin. The row walk therefore has to carry the region's
                // offset into its texture coordinates as fog_pixel does.
                const FogSetup s = fog_setup(p, OpFrame{0.3f, 0.1f, 0.5f, 0.5f, 11, 140, 18, 18});
                const RgbaImage out = fog_image(*in, distance, s, set);
                for (std::uint64_t y = 0; y < 9; ++y)
                    for (std::uint64_t x = 0; x < 70; ++x) {
                        float want[4];
                        // The single-pixel formula is the reference. Comparing bit patterns is
                        // stricter than ==: it tells -0 from 0, and lets a NaN match an identical
                        // NaN.
                        fog_pixel(s, in->row(y) + 4 * x, distance[y * 70 + x], x, y, want);
                        for (int k = 0; k < 4; ++k)
                            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.row(y)[4 * x + k]),
                                      std::bit_cast<std::uint32_t>(want[k]))
                                << x << "," << y << " shift " << shift << " falloff " << falloff
                                << " set " << static_cast<int>(set);
                    }
            }
}

TEST(Fog, TheOperationReadsItsDistancesRowByRowAsAWholePlaneGivesThem) {
    // 37 columns: a remainder after the lane groups. Depth planes of the picture's size (read
    // column for column), smaller and larger ones (stretched) and an image's red channel, with
    // values past 0 and 1 and a NaN; with and without levels.
    const SharedImage in = gradient_image(37, 11);
    // The values run from -0.2 in the corner to 1.36 at the far columns of the 37-wide plane. The
    // NaN at (3, 2) exists in each of the planes, even the 13 x 5 one.
    const auto depth_at = [](auto x, auto y) {
        if (x == 3 && y == 2) return NAN;
        return -0.2f + 0.04f * static_cast<float>(x) + 0.03f * static_cast<float>(y % 5);
    };
    RgbaImage red = RgbaImage::create(20, 30);
    for (std::uint64_t y = 0; y < 30; ++y)
        for (std::uint64_t x = 0; x < 20; ++x) red.row(y)[4 * x] = depth_at(x, y);
    const NodeValue planes[] = {
        test::mask_value(plane_of(37, 11, depth_at)),
        test::mask_value(plane_of(13, 5, depth_at)),
        test::mask_value(plane_of(80, 40, depth_at)),
        test::image_value(std::make_shared<const RgbaImage>(std::move(red))),
    };
    const Params level_params[] = {
        {},
        {{"depth_black", num(0.1)}, {"depth_gamma", num(1.7)}, {"depth_white_soft", num(60)}},
    };
    for (std::size_t i = 0; i < std::size(planes); ++i)
        for (const Params& levels : level_params) {
            Params p = {{"density", num(80)}, {"texture", num(70)}, {"desat", num(30)}};
            p.insert(p.end(), levels.begin(), levels.end());
            const GatheredInputs inputs{{"in", test::image_value(in)}, {"depth", planes[i]}};
            const OpResult r = test::run_op("tervix.fog", p, inputs);
            const RgbaImage& got = image_of(r);
            // The whole plane first, through the levels, then the fog over it.
            PlaneFrame frame;
            // The reference reads the plane already stretched to 37 x 11 and applies the levels
            // afterwards. The order matters: levels are not linear, so mapping the values before
            // the stretch would give different numbers.
            std::vector<float> d = *read_input_plane(inputs, "depth", 37, 11, frame);
            graph::ParamMap params;
            for (const auto& [name, value] : p) params.insert_or_assign(name, value);
            // Without level parameters nothing is returned here and the distances go into the fog
            // as they were read.
            if (const auto l = read_depth_levels(params)) d = fog_levels_map(d, *l);
            const FogSetup s = fog_setup(params, op_frame_geometry(params, 37, 11));
            const RgbaImage want = fog_image(*in, d, s);
            ASSERT_EQ(got.width, 37u);
            for (std::size_t k = 0; k < want.values().size(); ++k)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(got.values()[k]),
                          std::bit_cast<std::uint32_t>(want.values()[k]))
                    << "plane " << i << " value " << k << " levels " << levels.size();
        }
}

TEST(Fog, NothingChangesWithoutDensityOrDepth) {
    const SharedImage in = gradient_image(8, 6);
    const SharedMask depth = plane_of(8, 6, [](auto x, auto) { return 0.1f * x; });
    // An absent density and a negative one both count as no fog, and the input object itself comes
    // back.
    EXPECT_TRUE(same_image(test::run_op("tervix.fog", {}, with_depth(in, depth)), in));
    EXPECT_TRUE(
        same_image(test::run_op("tervix.fog", {{"density", num(-5)}}, with_depth(in, depth)), in));
    EXPECT_TRUE(
        same_image(test::run_op("tervix.fog", {{"density", num(80)}}, test::in_only(in)), in));
    // A missing depth plane merely passes the picture through, but a missing picture is an error
    // of its own kind.
    const auto missing = test::run_op("tervix.fog", {{"density", num(80)}}, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EngineError::Kind::InputNotConnected);
}

TEST(Fog, MovesTheColourTowardsTheFogWithDistanceAndReadsARaster) {
    const SharedImage in = gradient_image(16, 4);
    // Dividing by 15 puts column 0 at distance 0 and column 15 at exactly 1, the two ends tested
    // below.
    const SharedMask depth = plane_of(16, 4, [](auto x, auto) { return x / 15.0f; });
    for (const char* port : {"depth", "raster"}) {
        const auto r = test::run_op("tervix.fog", {{"density", num(100)}, {"desat", num(50)}},
                                    with_depth(in, depth, port));
        const RgbaImage& out = image_of(r);
        ASSERT_EQ(out.width, 16u);
        const auto fog = fog_color(220.0f, 10.0f, 72.0f);
        // Near: unchanged; far: most of the way to the fog.
        for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(out.row(1)[k], in->row(1)[k]) << port;
        // At full distance the amount is 1 - exp(-3) = 0.9502.
        const float e = 1.0f - std::exp(-3.0f);
        for (int k = 0; k < 3; ++k) {
            const float* src = in->row(2) + 4 * 15;
            // The colour is first drawn half way to its luma (desat 50), then towards the fog. For
            // red at column 15, row 2: 0.85 with luma 0.5662 gives 0.7081, and 0.7081 + (0.4293 -
            // 0.7081) x 0.9502 = 0.4432.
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
    // The depth is cropped along with the picture, so the region's pixel (x, y) has the same
    // colour and distance as (x + 32, y + 24) in the whole. Any difference left must come from the
    // texture's position.
    MaskPlane part_depth = MaskPlane::create(32, 24);
    for (std::uint64_t y = 0; y < 24; ++y)
        for (std::uint64_t x = 0; x < 32; ++x) {
            for (int k = 0; k < 4; ++k) part.row(y)[4 * x + k] = in->row(y + 24)[4 * (x + 32) + k];
            part_depth.row(y)[x] = depth->row(y + 24)[x + 32];
        }
    Params region = p;
    // Origin and size of 0.5 tell the operation that 32 x 24 is the lower right quarter of 64 x
    // 48. Without them the texture would start again at the region's corner and be scaled to its
    // smaller size.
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
}  // namespace tervix::engine::depth_ops_test
