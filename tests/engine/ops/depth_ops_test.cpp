// The depth operations run through the dispatch on small synthetic pictures and depth planes.
#include <bit>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "engine/band_requirements.h"
#include "engine/band_state.h"
#include "engine/dof.h"
#include "engine/fog.h"
#include "engine/input_plane.h"
#include "engine/key_light.h"
#include "engine/memory.h"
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

SharedImage solid_image(std::uint64_t w, std::uint64_t h) {
    return test::solid(w, h, {0.5f, 0.5f, 0.5f, 1.0f});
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

TEST(Fog, TheRowWalkGivesThePixelFormulaBitForBit) {
    // 70 columns: whole groups of both lane widths and a remainder of each.
    const SharedImage in = gradient_image(70, 9);
    std::vector<float> distance(70 * 9);
    for (std::size_t i = 0; i < distance.size(); ++i)
        distance[i] = 0.013f * static_cast<float>(i % 83);
    distance[5] = NAN;  // held like std::clamp holds it, in lanes as for one pixel
    distance[77] = -0.4f;
    distance[150] = INFINITY;
    std::vector<vmath::LaneSet> sets{vmath::LaneSet::Portable};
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
                const FogSetup s = fog_setup(p, OpFrame{0.3f, 0.1f, 0.5f, 0.5f, 11, 140, 18, 18});
                const RgbaImage out = fog_image(*in, distance, s, set);
                for (std::uint64_t y = 0; y < 9; ++y)
                    for (std::uint64_t x = 0; x < 70; ++x) {
                        float want[4];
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
            std::vector<float> d = *read_input_plane(inputs, "depth", 37, 11, frame);
            graph::ParamMap params;
            for (const auto& [name, value] : p) params.insert_or_assign(name, value);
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

// ---- key light ----

TEST(KeyLight, CellGeometryAndTheBandHaloThatCoversIt) {
    struct Case {
        float s;
        std::uint64_t a, b, n, r_med;
        float sigma;
    };
    const Case cases[] = {
        {1000, 20, 4, 5, 2, 2.5f}, {4000, 80, 14, 6, 6, 3.0f}, {50, 2, 1, 2, 2, 1.0f}};
    for (const Case& c : cases) {
        const OpFrame frame{0, 0, 1, 1, 0, c.s, c.s * 1.5f, c.s};
        const ReliefCells g = relief_cells(frame, 300, 200);
        EXPECT_EQ(g.a, c.a) << c.s;
        EXPECT_EQ(g.b, c.b) << c.s;
        EXPECT_EQ(g.n, c.n) << c.s;
        EXPECT_EQ(g.r_med, c.r_med) << c.s;
        EXPECT_FLOAT_EQ(g.sigma, c.sigma);
        EXPECT_EQ(g.cells_x, (300 + g.b - 1) / g.b);
        // The reach of the reconstruction plus twice the brightness radius.
        const auto r_b =
            std::max<std::uint64_t>(static_cast<std::uint64_t>(std::round(c.s * 0.015f)), 1);
        const std::uint64_t reach = g.r_med + g.b * (4 * g.n + 3) + 1 + 2 * r_b;
        EXPECT_GE(key_light_halo_fraction(c.s) * c.s + 1e-3f, static_cast<float>(reach)) << c.s;
    }
    // The lattice stays fixed to the frame: a region and a band shift the offsets.
    const OpFrame region{0.25f, 0.5f, 0.5f, 0.5f, 0, 1000, 1000, 1000};
    EXPECT_EQ(relief_cells(region, 500, 500).ox, 250u % 4u);
    const OpFrame band{0, 0, 1, 1, 37, 1000, 1000, 1000};
    EXPECT_EQ(relief_cells(band, 1000, 16).oy, 37u % 4u);
}

TEST(KeyLight, LineKernels) {
    const std::vector<double> ones(100, 1.0);
    const auto rows = window_sum(ones, {10, 10, true}, 2);
    EXPECT_DOUBLE_EQ(rows[0], 3.0);
    EXPECT_DOUBLE_EQ(rows[5], 5.0);
    EXPECT_DOUBLE_EQ(window_sum(rows, {10, 10, false}, 2)[0], 9.0);

    const std::vector<float> line = {1, 9, 3, 7, 5, 5};
    EXPECT_FLOAT_EQ(line_median(line, {6, 1, true}, 3)[0], 7.0f);  // 1, 9, 3, 7: the upper middle
    EXPECT_FLOAT_EQ(line_median(line, {6, 1, true}, 1)[1], 3.0f);

    const std::vector<std::pair<float, float>> ranges = {{1, 2}, {0, 5}, {3, 3}};
    const auto r = window_range(ranges, {3, 1, true}, 1);
    EXPECT_EQ(r[0], (std::pair<float, float>{0, 5}));
    EXPECT_EQ(r[2], (std::pair<float, float>{0, 5}));

    // A constant line: the constant and no edge; across a big step the far side barely counts.
    const std::vector<float> flat(7, 0.4f);
    const BilateralLine bf = bilateral_line(flat, {7, 1, true}, 3, 1.5f, 0.05f);
    EXPECT_FLOAT_EQ(bf.value[3], 0.4f);
    EXPECT_NEAR(bf.edge[3], 0.0f, 1e-6f);
    const std::vector<float> step = {0, 0, 0, 0, 1, 1, 1};
    const BilateralLine bs = bilateral_line(step, {7, 1, true}, 3, 1.5f, 0.05f);
    EXPECT_NEAR(bs.value[3], 0.0f, 1e-6f);
    EXPECT_GT(bs.edge[3], 0.2f);

    // A ramp of 0.01 on a 3-row plane: 0.01 / h inside, halved at the ends; a jump is ignored.
    std::vector<float> ramp(3 * 8);
    for (std::uint64_t y = 0; y < 3; ++y)
        for (std::uint64_t x = 0; x < 8; ++x) ramp[y * 8 + x] = 0.01f * x + (x >= 5 ? 1.0f : 0.0f);
    const std::vector<float> no_edge(ramp.size(), 0.0f);
    const auto slope = edge_stopped_slope(ramp, no_edge, {8, 3, true}, 0.15f, 2.0f);
    EXPECT_NEAR(slope[8 + 2], 0.005f, 1e-6f);
    EXPECT_NEAR(slope[8 + 0], 0.0025f, 1e-6f);
    EXPECT_NEAR(slope[8 + 4], 0.005f, 1e-6f);  // the jump to its right is left out
    EXPECT_NEAR(slope[8 + 5], 0.005f, 1e-6f);
    EXPECT_EQ(edge_stopped_slope(ramp, no_edge, {8, 2, true}, 0.15f, 1.0f)[3], 0.0f);
    // Reach 0 leaves the slope as it is.
    EXPECT_EQ(slope_halo_suppress(ramp, slope, {8, 3, true}, 0, 0.15f), slope);
}

KeyLightSpec light_of(std::string kind, float strength) {
    KeyLightSpec l;
    l.kind = std::move(kind);
    l.strength = strength;
    return l;
}

TEST(KeyLight, PreparedLights) {
    EXPECT_FLOAT_EQ(lit_key_lights(R"([{"power":10,"strength":80}])", {})[0].strength, 0.3f);
    EXPECT_FLOAT_EQ(lit_key_lights(R"([{"strength":80}])", {})[0].strength, 1.2f);
    EXPECT_TRUE(lit_key_lights(R"([{"strength":80,"on":false}])", {}).empty());

    KeyLightSpec spot = light_of("spot", 1.0f);
    spot.px = spot.tx = 0.3f;
    spot.py = spot.ty = 0.6f;
    spot.depth = 50.0f;
    spot.target_depth = 30.0f;
    spot.cone = 1.0f;
    spot.softness = 0.0f;
    KeyLightSpec point = light_of("point", 2.0f);
    point.range = 1.0f;
    const KeyLightSpec lights[] = {spot, point, light_of("directional", 1.0f)};
    const auto s = key_light_setup(lights, 200, 0.1f, 0.0f, 400, 200, 120);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].kind, LightKind::Spot);
    EXPECT_NEAR(s[0].aim[0], 0.0f, 1e-6f);
    EXPECT_NEAR(s[0].aim[2], -1.0f, 1e-6f);
    EXPECT_NEAR(s[0].cos_inner, std::cos(0.75f * 0.017453292f), 1e-6f);
    EXPECT_FLOAT_EQ(s[0].pos[0], (0.3f - 0.1f) * 400.0f);
    EXPECT_FLOAT_EQ(s[0].pos[2], 120.0f * 0.7f);
    EXPECT_FLOAT_EQ(s[1].reach_sq, 64.0f);  // at least 8 pixels
    EXPECT_NEAR(s[2].dir[0], 0.5f, 1e-6f);  // azimuth 45, elevation 45
    EXPECT_NEAR(s[2].dir[1], -0.5f, 1e-6f);
    EXPECT_FALSE(s[2].sun);

    const auto white = parse_light_color("#ffffff");
    EXPECT_FLOAT_EQ(white[0], 1.0f);
    const auto c = parse_light_color("##80zz");  // an unreadable pair counts as ff
    EXPECT_NEAR(c[0], 0.2158605f, 1e-6f);
    EXPECT_FLOAT_EQ(c[1], 1.0f);
    EXPECT_FLOAT_EQ(c[2], 1.0f);
}

TEST(KeyLight, ShadingModel) {
    KeyLightShading ctx;
    ctx.ambient = 0.25f;
    ctx.width = ctx.height = 4;
    ctx.k = 10.0f;
    const KeyLightSpec one[] = {light_of("directional", 0.4f)};
    ctx.lights = key_light_setup(one, 4, 0, 0, 4, 4, 10);
    // Flat: ((1 - a) sin el + a) (0.65 h + 0.35) strength.
    const float g = ((0.75f) * std::sin(0.7853982f) + 0.25f) * (0.65f * 0.6f + 0.35f) * 0.4f;
    const auto f = key_light_shade(ctx, 1, 1, 0.0f, 0.0f, 0.6f);
    for (float v : f) EXPECT_NEAR(v, 1.0f + g, 1e-6f);

    // A negative strength darkens, held smoothly above 0 past the 0.2 floor.
    KeyLightSpec dark = light_of("directional", -3.0f);
    dark.color = "#ff0000";
    const KeyLightSpec neg[] = {dark};
    ctx.lights = key_light_setup(neg, 4, 0, 0, 4, 4, 10);
    ctx.ambient = 1.0f;
    const auto d = key_light_shade(ctx, 0, 0, 0.0f, 0.0f, 1.0f);
    // Red: 1 + g (1 - 1 + 0) keeps it; green and blue: 1 - 3 = -2 falls to 0.2 exp(-11).
    EXPECT_NEAR(d[0], 1.0f, 1e-5f);
    EXPECT_NEAR(d[1], 0.2f * std::exp((-2.0f - 0.2f) / 0.2f), 1e-9f);
    EXPECT_FLOAT_EQ(d[1], d[2]);
    for (float v : d) EXPECT_GT(v, 0.0f);

    // A mid-grey normal image falls back to the slope normal; a tilted one is used.
    ctx.lights = key_light_setup(one, 4, 0, 0, 4, 4, 10);
    ctx.ambient = 0.0f;
    const RgbaImage grey = RgbaImage::filled(2, 2, {0.5f, 0.5f, 0.5f, 1.0f});
    ctx.normal = &grey;
    EXPECT_EQ(key_light_shade(ctx, 2, 2, 0.3f, 0.0f, 0.5f),
              (ctx.normal = nullptr, key_light_shade(ctx, 2, 2, 0.3f, 0.0f, 0.5f)));
    const RgbaImage away = RgbaImage::filled(2, 2, {0.0f, 1.0f, 0.5f, 1.0f});  // (-1, 1, 0)
    ctx.normal = &away;
    for (float v : key_light_shade(ctx, 2, 2, 0.0f, 0.0f, 0.5f)) EXPECT_FLOAT_EQ(v, 1.0f);
}

TEST(KeyLight, NothingChangesWithoutLightDepthOrSize) {
    const SharedImage in = gradient_image(12, 10);
    const SharedMask depth = plane_of(12, 10, [](auto x, auto) { return 0.05f * x; });
    const SharedImage narrow = gradient_image(2, 10);
    const SharedMask narrow_depth = plane_of(2, 10, [](auto, auto y) { return 0.1f * y; });
    EXPECT_TRUE(same_image(test::run_op("tervix.key_light", {}, with_depth(in, depth)), in));
    EXPECT_TRUE(same_image(
        test::run_op("tervix.key_light", {{"lights", test::text("[{]")}}, with_depth(in, depth)),
        in));
    EXPECT_TRUE(same_image(
        test::run_op("tervix.key_light", {{"strength", num(60)}}, test::in_only(in)), in));
    EXPECT_TRUE(same_image(
        test::run_op("tervix.key_light", {{"strength", num(60)}}, with_depth(narrow, narrow_depth)),
        narrow));
}

TEST(KeyLight, BothPathsLightAFlatSurfaceEvenly) {
    const SharedImage in = solid_image(40, 30);
    const SharedMask depth = plane_of(40, 30, [](auto, auto) { return 0.5f; });
    for (double measured : {0.0, 1.0}) {
        const auto r = test::run_op("tervix.key_light",
                                    {{"strength", num(60)}, {"depth_measured", num(measured)}},
                                    with_depth(in, depth));
        const RgbaImage& out = image_of(r);
        ASSERT_EQ(out.width, 40u);
        const float g =
            0.03f * 30.0f * (0.5f * std::sin(0.7853982f) + 0.5f) * (0.65f * 0.5f + 0.35f);
        for (std::uint64_t y = 0; y < 30; y += 7)
            for (std::uint64_t x = 0; x < 40; x += 9)
                EXPECT_NEAR(out.row(y)[4 * x + 1], 0.5f * (1.0f + g), 1e-5f) << measured;
    }
}

TEST(KeyLight, ANormalImageReplacesTheSlopes) {
    const SharedImage in = solid_image(30, 20);
    // A steep ramp: its slopes would tilt the surface away from the light.
    const SharedMask depth = plane_of(30, 20, [](auto x, auto) { return 0.03f * x; });
    const SharedImage up = test::solid(6, 4, {0.5f, 0.5f, 1.0f, 1.0f});
    for (double measured : {0.0, 1.0}) {
        GatheredInputs inputs = with_depth(in, depth);
        const Params p = {
            {"strength", num(60)}, {"azimuth", num(180)}, {"depth_measured", num(measured)}};
        const OpResult sloped = test::run_op("tervix.key_light", p, inputs);
        inputs.push_back({"normal", test::image_value(up)});
        const OpResult flat = test::run_op("tervix.key_light", p, inputs);
        const RgbaImage& a = image_of(sloped);
        const RgbaImage& b = image_of(flat);
        ASSERT_EQ(b.width, 30u);
        // Facing straight up: 1 + ((1 - a) sin el + a) (0.65 h + 0.35) x 0.9, h = 1 - depth.
        const float h = 1.0f - 0.03f * 15.0f;
        const float g = (0.5f * std::sin(0.7853982f) + 0.5f) * (0.65f * h + 0.35f) * 0.9f;
        if (measured > 0.5) {
            EXPECT_NEAR(b.row(10)[4 * 15], 0.5f * (1.0f + g), 1e-4f);
        }
        EXPECT_GT(std::fabs(a.row(10)[4 * 15] - b.row(10)[4 * 15]), 1e-3f) << measured;
    }
}

TEST(KeyLight, APointLightBrightensTheSideFacingIt) {
    const SharedImage in = solid_image(48, 32);
    // A ridge rising to the middle column.
    const SharedMask depth = plane_of(48, 32, [](auto x, auto) {
        return 0.3f + 0.02f * std::fabs(static_cast<float>(x) - 24.0f);
    });
    for (double measured : {0.0, 1.0}) {
        const auto r = test::run_op(
            "tervix.key_light",
            {{"lights",
              test::text(R"([{"kind":"point","px":0.0,"py":0.5,"strength":150,"depth":10}])")},
             {"depth_measured", num(measured)}},
            with_depth(in, depth));
        const RgbaImage& out = image_of(r);
        ASSERT_EQ(out.width, 48u);
        // The left flank faces the light, the right one turns away.
        EXPECT_GT(out.row(16)[4 * 16], out.row(16)[4 * 32]) << measured;
        EXPECT_GE(out.row(16)[4 * 32], 0.5f * 0.999f) << measured;
    }
}

// ---- depth of field ----

graph::ParamMap dof_params(std::initializer_list<std::pair<const char*, double>> values) {
    graph::ParamMap p;
    for (const auto& [k, v] : values) p.insert_or_assign(k, graph::ParamValue::Number(v));
    return p;
}

// max |dx| and max |dy| over the kernel's taps.
std::pair<std::int32_t, std::int32_t> extents(const BokehKernel& k) {
    std::int32_t ex = 0, ey = 0;
    for (const BokehTap& t : k.taps) {
        ex = std::max(ex, std::abs(t.dx));
        ey = std::max(ey, std::abs(t.dy));
    }
    return {ex, ey};
}

bool same_taps(const BokehKernel& a, const BokehKernel& b) {
    if (a.taps.size() != b.taps.size()) return false;
    for (std::size_t i = 0; i < a.taps.size(); ++i)
        if (a.taps[i].dx != b.taps[i].dx || a.taps[i].dy != b.taps[i].dy ||
            a.taps[i].weight != b.taps[i].weight)
            return false;
    return true;
}

TEST(DepthOfField, SetupRadiiAndRegions) {
    const DofSetup whole = dof_setup(dof_params({{"aperture", 50}}), 200, 100);
    EXPECT_FLOAT_EQ(whole.max_radius, 0.5f * 100.0f * 0.03f);
    // A region of half the picture keeps the radii of the whole picture.
    const DofSetup half =
        dof_setup(dof_params({{"aperture", 50}, {"roi_w", 0.5}, {"roi_h", 0.5}}), 100, 50);
    EXPECT_FLOAT_EQ(half.max_radius, whole.max_radius);
    EXPECT_FLOAT_EQ(half.short_side, 100.0f);

    EXPECT_FLOAT_EQ(dof_layer_centre(0), -0.9375f);
    EXPECT_FLOAT_EQ(dof_layer_centre(15), 0.9375f);
    const DofSetup fr = dof_setup(dof_params({{"aperture", 100}, {"fringe", 50}}), 100, 100);
    const float R = fr.max_radius;
    EXPECT_EQ(dof_layer_radii(fr, 7), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(dof_layer_radii(fr, 8), (std::array<float, 3>{0, 0, 0}));
    const auto low = dof_layer_radii(fr, 0);  // t < 0
    EXPECT_FLOAT_EQ(low[1], 0.875f * R);
    EXPECT_FLOAT_EQ(low[0], (1 - 0.175f) * 0.875f * R);
    EXPECT_FLOAT_EQ(low[2], (1 + 0.175f) * 0.875f * R);
    const auto high = dof_layer_radii(fr, 15);
    EXPECT_FLOAT_EQ(high[0], (1 + 0.175f) * 0.875f * R);
    EXPECT_FLOAT_EQ(high[2], (1 - 0.175f) * 0.875f * R);

    EXPECT_EQ(dof_setup(dof_params({{"blades", -4}}), 4, 4).blades, 0u);
    EXPECT_EQ(dof_setup(dof_params({{"blades", 5.5}}), 4, 4).blades, 6u);
    EXPECT_FLOAT_EQ(dof_setup(dof_params({{"squeeze", 300}}), 4, 4).squeeze, 1.0f);
}

TEST(DepthOfField, KernelShapes) {
    const auto setup = [](double blades, double curve, double squeeze = 0) {
        return dof_setup(
            dof_params({{"blades", blades}, {"blade_curve", curve}, {"squeeze", squeeze}}), 64, 64);
    };
    // Fewer than four blades give a triangle.
    const BokehKernel tri = dof_bokeh_kernel(setup(3, 0), 9.0f, 0);
    for (double b : {0.0, 1.0, 2.0})
        EXPECT_TRUE(same_taps(dof_bokeh_kernel(setup(b, 0), 9.0f, 0), tri)) << b;
    EXPECT_FALSE(same_taps(dof_bokeh_kernel(setup(5, 0), 9.0f, 0), tri));
    // A curve of 1 is round whatever the blades.
    EXPECT_TRUE(same_taps(dof_bokeh_kernel(setup(3, 100), 9.0f, 0),
                          dof_bokeh_kernel(setup(8, 100), 9.0f, 0)));
    // The hexagon's corner points along the rows: wider than high.
    const auto [hx, hy] = extents(dof_bokeh_kernel(setup(6, 0), 12.0f, 0));
    EXPECT_EQ(hx, 12);  // a corner at 12
    EXPECT_EQ(hy, 11);  // a side at 12 cos 30 = 10.4, softened over one pixel
    // Squeeze 100 stretches 1.8 x along the rows, -100 along the columns.
    for (double q : {100.0, -100.0}) {
        double mx = 0.0, my = 0.0;
        for (const BokehTap& t : dof_bokeh_kernel(setup(6, 100, q), 16.0f, 0).taps) {
            mx += t.weight * t.dx * t.dx;
            my += t.weight * t.dy * t.dy;
        }
        const double ratio = std::sqrt(q > 0 ? mx / my : my / mx);
        EXPECT_NEAR(ratio, 1.8, 0.03) << q;
    }
    // Above 24 px the grid is sparse.
    const BokehKernel wide = dof_bokeh_kernel(setup(6, 100), 30.0f, 0);
    for (const BokehTap& t : wide.taps) EXPECT_EQ(t.dx % 2, 0);

    BokehKernel two;
    two.taps = {{3, -7, 1.0f}, {-5, 2, 1.0f}};
    const BokehKernel list[] = {two};
    EXPECT_EQ(dof_kernel_reach(list, 0), 7u);
    EXPECT_EQ(dof_kernel_reach(list, 9), 9u);
}

TEST(DepthOfField, GlowAddsNineTenthsOfItsWeight) {
    RgbaImage dest = RgbaImage::filled(3, 2, {0.1f, 0.2f, 0.3f, 0.7f});
    const RgbaImage glow = RgbaImage::filled(3, 2, {1.0f, 2.0f, 0.0f, 5.0f});
    dof_add_glow(dest, glow, 0.5f);
    EXPECT_FLOAT_EQ(dest.row(1)[0], 0.1f + 0.45f);
    EXPECT_FLOAT_EQ(dest.row(1)[1], 0.2f + 0.9f);
    EXPECT_FLOAT_EQ(dest.row(1)[2], 0.3f);
    EXPECT_FLOAT_EQ(dest.row(1)[3], 0.7f);
}

TEST(DepthOfField, NothingChangesWithoutApertureOrDepth) {
    const SharedImage in = gradient_image(10, 8);
    const SharedMask depth = plane_of(10, 8, [](auto x, auto) { return 0.1f * x; });
    EXPECT_TRUE(
        same_image(test::run_op("tervix.dof", {{"focus", num(30)}}, with_depth(in, depth)), in));
    EXPECT_TRUE(
        same_image(test::run_op("tervix.dof", {{"aperture", num(0)}}, with_depth(in, depth)), in));
    EXPECT_TRUE(
        same_image(test::run_op("tervix.dof", {{"aperture", num(60)}}, test::in_only(in)), in));
}

TEST(DepthOfField, AFlatDepthAtFocusKeepsTheColour) {
    const SharedImage in = gradient_image(24, 20);
    const SharedMask depth = plane_of(24, 20, [](auto, auto) { return 0.4f; });
    const auto r =
        test::run_op("tervix.dof", {{"aperture", num(100)}, {"focus", num(40)}, {"glow", num(0)}},
                     with_depth(in, depth, "raster"));
    const RgbaImage& out = image_of(r);
    ASSERT_EQ(out.width, 24u);
    for (std::uint64_t y = 0; y < 20; ++y)
        for (std::uint64_t x = 0; x < 24; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(out.row(y)[4 * x + k], in->row(y)[4 * x + k], 1e-5f);
}

TEST(DepthOfField, ABrightPointFarFromFocusBecomesItsBokehPolygon) {
    RgbaImage img = RgbaImage::filled(64, 64, {0.0f, 0.0f, 0.0f, 1.0f});
    for (int k = 0; k < 3; ++k) img.row(32)[4 * 32 + k] = 100.0f;
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const SharedMask depth = plane_of(64, 64, [](auto, auto) { return 1.0f; });
    // The region parameters make the whole picture 640 px: radius 0.875 x 19.2.
    const auto r = test::run_op("tervix.dof",
                                {{"aperture", num(100)},
                                 {"blades", num(6)},
                                 {"blade_curve", num(0)},
                                 {"roi_w", num(0.1)},
                                 {"roi_h", num(0.1)}},
                                with_depth(in, depth));
    const RgbaImage& out = image_of(r);
    ASSERT_EQ(out.width, 64u);
    const float peak = out.row(32)[4 * 32];
    ASSERT_GT(peak, 0.0f);
    std::uint64_t area = 0;
    for (std::uint64_t y = 0; y < 64; ++y)
        for (std::uint64_t x = 0; x < 64; ++x) {
            if (out.row(y)[4 * x] >= 0.99f * peak) ++area;
            EXPECT_NEAR(out.row(y)[4 * x + 3], 0.5f, 1e-5f);  // extreme defocus: half the alpha
        }
    const float g = 0.875f * 19.2f;
    const float hexagon = 1.5f * std::sqrt(3.0f) * g * g;
    EXPECT_NEAR(static_cast<float>(area), hexagon, 0.03f * hexagon);
}

TEST(DepthOfField, TransparentPixelsAddNothingAndGlowLightsSharpHighlights) {
    RgbaImage img = RgbaImage::filled(32, 24, {0.3f, 0.3f, 0.3f, 1.0f});
    for (std::uint64_t x = 0; x < 32; ++x) img.row(5)[4 * x + 3] = 0.0f, img.row(5)[4 * x] = 50.0f;
    img.row(12)[4 * 8] = img.row(12)[4 * 8 + 1] = img.row(12)[4 * 8 + 2] = 4.0f;
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const SharedMask depth = plane_of(32, 24, [](auto x, auto) { return x < 16 ? 0.5f : 0.9f; });
    const Params base = {
        {"aperture", num(80)}, {"focus", num(50)}, {"roi_w", num(0.25)}, {"roi_h", num(0.25)}};
    Params glowing = base;
    glowing.push_back({"glow", num(100)});
    const OpResult plain = test::run_op("tervix.dof", base, with_depth(in, depth));
    const OpResult lit = test::run_op("tervix.dof", glowing, with_depth(in, depth));
    const RgbaImage& a = image_of(plain);
    const RgbaImage& b = image_of(lit);
    ASSERT_EQ(a.width, 32u);
    ASSERT_EQ(b.width, 32u);
    for (std::uint64_t x = 16; x < 32; ++x) EXPECT_NEAR(a.row(7)[4 * x], 0.3f, 1e-5f) << x;
    EXPECT_GT(b.row(12)[4 * 10], a.row(12)[4 * 10]);  // glow around the sharp highlight
    EXPECT_FLOAT_EQ(b.row(12)[4 * 10 + 3], a.row(12)[4 * 10 + 3]);
}

TEST(DepthOfField, AnExhaustedBudgetEndsWithTheMemoryError) {
    const SharedImage in = gradient_image(512, 512);
    const SharedMask depth = plane_of(512, 512, [](auto x, auto y) { return (x + y) / 1022.0f; });
    const auto budget = MemoryBudget::create(3ull << 20);  // less than one image of the frame
    MemoryBudgetOverride use(budget);
    for (const char* type : {"tervix.dof", "tervix.fog", "tervix.key_light"}) {
        const Params p = {
            {"aperture", num(80)}, {"glow", num(50)}, {"density", num(50)}, {"strength", num(80)}};
        bool refused = false;
        try {
            const OpResult r = test::run_op(type, p, with_depth(in, depth));
            refused = !r && r.error().kind == EngineError::Kind::Memory;
        } catch (const MemoryError&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << type;
    }
}

}  // namespace
}  // namespace tervix::engine
