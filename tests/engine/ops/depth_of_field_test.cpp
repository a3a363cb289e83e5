// The depth of field: its setup, bokeh kernels, glow, and what it makes of flat depths, bright
// points, transparent pixels and an exhausted budget.
#include <bit>
#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "depth_ops_fixtures.h"
#include "engine/band_requirements.h"
#include "engine/band_state.h"
#include "engine/dof.h"
#include "engine/input_plane.h"
#include "engine/memory.h"
#include "ops_test_util.h"

namespace tervix::engine::depth_ops_test {
namespace {

using test::num;
using test::Params;

// ---- depth of field ----

graph::ParamMap dof_params(std::initializer_list<std::pair<const char*, double>> values) {
    // A key listed twice keeps its last value, because insert_or_assign overwrites.
    graph::ParamMap p;
    for (const auto& [k, v] : values) p.insert_or_assign(k, graph::ParamValue::Number(v));
    return p;
}

// max |dx| and max |dy| over the kernel's taps.
std::pair<std::int32_t, std::int32_t> extents(const BokehKernel& k) {
    // Both start at 0, so a kernel without taps has extents {0, 0}. Taking absolute values makes a
    // lopsided kernel report its farther side.
    std::int32_t ex = 0, ey = 0;
    for (const BokehTap& t : k.taps) {
        ex = std::max(ex, std::abs(t.dx));
        ey = std::max(ey, std::abs(t.dy));
    }
    return {ex, ey};
}

// Equality is exact and depends on order: the same taps listed differently, or weights one
// rounding step apart, count as different. That suits kernels that should come from the same
// arithmetic.
bool same_taps(const BokehKernel& a, const BokehKernel& b) {
    if (a.taps.size() != b.taps.size()) return false;
    for (std::size_t i = 0; i < a.taps.size(); ++i)
        if (a.taps[i].dx != b.taps[i].dx || a.taps[i].dy != b.taps[i].dy ||
            a.taps[i].weight != b.taps[i].weight)
            return false;
    return true;
}

TEST(DepthOfField, SetupRadiiAndRegions) {
    // The shorter side is 100, so aperture 50 gives 0.5 x 100 x 0.03 = 1.5 px.
    const DofSetup whole = dof_setup(dof_params({{"aperture", 50}}), 200, 100);
    EXPECT_FLOAT_EQ(whole.max_radius, 0.5f * 100.0f * 0.03f);
    // A region of half the picture keeps the radii of the whole picture.
    const DofSetup half =
        dof_setup(dof_params({{"aperture", 50}, {"roi_w", 0.5}, {"roi_h", 0.5}}), 100, 50);
    // The 100 x 50 region is half of the picture each way, so the whole is 200 x 100 again and its
    // short side 100. Radii taken from the region's own size would halve the blur whenever only a
    // part is rendered.
    EXPECT_FLOAT_EQ(half.max_radius, whole.max_radius);
    EXPECT_FLOAT_EQ(half.short_side, 100.0f);

    // The centres fit sixteen layers of width 0.125 over -1..1: the first is -1 + 0.0625, the last
    // 1 - 0.0625.
    EXPECT_FLOAT_EQ(dof_layer_centre(0), -0.9375f);
    EXPECT_FLOAT_EQ(dof_layer_centre(15), 0.9375f);
    const DofSetup fr = dof_setup(dof_params({{"aperture", 100}, {"fringe", 50}}), 100, 100);
    const float R = fr.max_radius;
    // Layers 7 and 8 are the two that meet at focus, with centres 0.0625 to either side of it.
    // They stay sharp in all three channels, even with fringe on.
    EXPECT_EQ(dof_layer_radii(fr, 7), (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(dof_layer_radii(fr, 8), (std::array<float, 3>{0, 0, 0}));
    const auto low = dof_layer_radii(fr, 0);  // t < 0
    // Green keeps the plain radius while fringe 50 moves red and blue apart by 17.5 percent. For R
    // = 3 green is 2.625, red 0.825 x 2.625 = 2.166 and blue 1.175 x 2.625 = 3.084. On the other
    // side of focus red and blue swap roles, as the layer 15 checks below show.
    EXPECT_FLOAT_EQ(low[1], 0.875f * R);
    EXPECT_FLOAT_EQ(low[0], (1 - 0.175f) * 0.875f * R);
    EXPECT_FLOAT_EQ(low[2], (1 + 0.175f) * 0.875f * R);
    const auto high = dof_layer_radii(fr, 15);
    EXPECT_FLOAT_EQ(high[0], (1 + 0.175f) * 0.875f * R);
    EXPECT_FLOAT_EQ(high[2], (1 - 0.175f) * 0.875f * R);

    // A negative count must be held at 0 before it becomes unsigned, or -4 would turn into a huge
    // number of blades. 5.5 rounds to 6 instead of being cut to 5, and squeeze 300 is held at the
    // full 1.
    EXPECT_EQ(dof_setup(dof_params({{"blades", -4}}), 4, 4).blades, 0u);
    EXPECT_EQ(dof_setup(dof_params({{"blades", 5.5}}), 4, 4).blades, 6u);
    EXPECT_FLOAT_EQ(dof_setup(dof_params({{"squeeze", 300}}), 4, 4).squeeze, 1.0f);
}

TEST(DepthOfField, KernelShapes) {
    // Only the shape parameters vary here; the radius is handed to dof_bokeh_kernel separately, so
    // the 64 x 64 size does not set it.
    const auto setup = [](double blades, double curve, double squeeze = 0) {
        return dof_setup(
            dof_params({{"blades", blades}, {"blade_curve", curve}, {"squeeze", squeeze}}), 64, 64);
    };
    // Fewer than four blades give a triangle.
    const BokehKernel tri = dof_bokeh_kernel(setup(3, 0), 9.0f, 0);
    for (double b : {0.0, 1.0, 2.0})
        EXPECT_TRUE(same_taps(dof_bokeh_kernel(setup(b, 0), 9.0f, 0), tri)) << b;
    // Five blades must differ from the triangle; otherwise the loop above would also pass for a
    // kernel that ignores its blade count.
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
        // The weighted sums of dx^2 and dy^2 grow with the square of the kernel's width and
        // height, so the root of their quotient is the stretch. The total weight cancels out. The
        // round shape (curve 100) is used because it adds no difference of its own between the
        // axes.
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
    // In C++ a negative odd dx leaves -1, not 0, so taps left of the centre are tested as well.
    for (const BokehTap& t : wide.taps) EXPECT_EQ(t.dx % 2, 0);

    BokehKernel two;
    // The reach is the largest absolute offset in either direction over the listed kernels, here
    // |-7| = 7. The second argument acts as a lower bound: 0 leaves 7, while 9 wins over it.
    two.taps = {{3, -7, 1.0f}, {-5, 2, 1.0f}};
    const BokehKernel list[] = {two};
    EXPECT_EQ(dof_kernel_reach(list, 0), 7u);
    EXPECT_EQ(dof_kernel_reach(list, 9), 9u);
}

TEST(DepthOfField, GlowAddsNineTenthsOfItsWeight) {
    // Red becomes 0.1 + 0.9 x 0.5 x 1.0 = 0.55. The glow's alpha of 5 must not reach the
    // destination, whose alpha stays 0.7. Reading row 1 shows that the rows after the first are
    // covered too.
    RgbaImage dest = RgbaImage::filled(3, 2, {0.1f, 0.2f, 0.3f, 0.7f});
    const RgbaImage glow = RgbaImage::filled(3, 2, {1.0f, 2.0f, 0.0f, 5.0f});
    dof_add_glow(dest, glow, 0.5f);
    EXPECT_FLOAT_EQ(dest.row(1)[0], 0.1f + 0.45f);
    EXPECT_FLOAT_EQ(dest.row(1)[1], 0.2f + 0.9f);
    EXPECT_FLOAT_EQ(dest.row(1)[2], 0.3f);
    EXPECT_FLOAT_EQ(dest.row(1)[3], 0.7f);
    // The share is (0.9 g) times the glow, to the float: these pairs round apart when the glow is
    // multiplied by g first.
    const struct {
        float g;
        float glow;
    } exact[] = {{0.37f, 0.0374f}, {0.73f, 0.01f}, {1.3f, 0.01f}, {0.11f, 0.0785f}};
    for (const auto& c : exact) {
        // A black destination leaves the bare share in the pixel, so no rounding from the addition
        // hides a difference.
        RgbaImage zero = RgbaImage::filled(1, 1, {0.0f, 0.0f, 0.0f, 1.0f});
        dof_add_glow(zero, RgbaImage::filled(1, 1, {c.glow, c.glow, c.glow, 1.0f}), c.g);
        // Volatile makes the product get stored as a rounded float before it is used again, which
        // keeps the compiler from merging or reordering the two multiplications.
        const volatile float share = 0.9f * c.g;
        EXPECT_EQ(zero.row(0)[0], share * c.glow) << c.g << " " << c.glow;
    }
}

TEST(DepthOfField, NothingChangesWithoutApertureOrDepth) {
    // The cases are an aperture left at its default, an aperture of 0, and no depth plane. Each
    // must return the very same image object, not an equal copy.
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
    // Depth 0.4 is exactly focus 40, so the blur is zero although the aperture is fully open. The
    // plane goes in on "raster", which covers that port too.
    const SharedMask depth = plane_of(24, 20, [](auto, auto) { return 0.4f; });
    const auto r =
        test::run_op("tervix.dof", {{"aperture", num(100)}, {"focus", num(40)}, {"glow", num(0)}},
                     with_depth(in, depth, "raster"));
    const RgbaImage& out = image_of(r);
    // image_of hands back an empty image on failure, so the width has to be asserted before any
    // row is read.
    ASSERT_EQ(out.width, 24u);
    for (std::uint64_t y = 0; y < 20; ++y)
        for (std::uint64_t x = 0; x < 24; ++x)
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(out.row(y)[4 * x + k], in->row(y)[4 * x + k], 1e-5f);
}

TEST(DepthOfField, ABrightPointFarFromFocusBecomesItsBokehPolygon) {
    RgbaImage img = RgbaImage::filled(64, 64, {0.0f, 0.0f, 0.0f, 1.0f});
    // One lit pixel on black is spread into a picture of the kernel itself, so the result shows
    // the bokeh shape directly.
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
            // The polygon is flat inside, so the pixels within 1 percent of the centre's value are
            // its area; the softened rim falls below that and is not counted.
            if (out.row(y)[4 * x] >= 0.99f * peak) ++area;
            EXPECT_NEAR(out.row(y)[4 * x + 3], 0.5f, 1e-5f);  // extreme defocus: half the alpha
        }
    // g is 16.8 px, so the polygon fits around the centre of the 64 px picture. A regular hexagon
    // of that circumradius covers 2.598 x 282.24 = about 733 pixels, and 3 percent allows about 22
    // either way.
    const float g = 0.875f * 19.2f;
    const float hexagon = 1.5f * std::sqrt(3.0f) * g * g;
    EXPECT_NEAR(static_cast<float>(area), hexagon, 0.03f * hexagon);
}

TEST(DepthOfField, TransparentPixelsAddNothingAndGlowLightsSharpHighlights) {
    RgbaImage img = RgbaImage::filled(32, 24, {0.3f, 0.3f, 0.3f, 1.0f});
    // Row 5 is fully transparent but carries a red of 50, so even a small leak from it would show
    // in the neighbouring rows.
    for (std::uint64_t x = 0; x < 32; ++x) img.row(5)[4 * x + 3] = 0.0f, img.row(5)[4 * x] = 50.0f;
    img.row(12)[4 * 8] = img.row(12)[4 * 8 + 1] = img.row(12)[4 * 8 + 2] = 4.0f;
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    // With focus 50 the left half is sharp and the right half defocused, so one picture serves
    // both checks: the highlight at column 8 is in focus, and the transparent row is tested from
    // column 16 on.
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
    // Row 7 is two rows below the transparent one, in the blurred half. Its red has to stay 0.3.
    for (std::uint64_t x = 16; x < 32; ++x) EXPECT_NEAR(a.row(7)[4 * x], 0.3f, 1e-5f) << x;
    EXPECT_GT(b.row(12)[4 * 10], a.row(12)[4 * 10]);  // glow around the sharp highlight
    // The glow adds light only, so alpha is the same with and without it.
    EXPECT_FLOAT_EQ(b.row(12)[4 * 10 + 3], a.row(12)[4 * 10 + 3]);
}

TEST(DepthOfField, AnExhaustedBudgetEndsWithTheMemoryError) {
    const SharedImage in = gradient_image(512, 512);
    const SharedMask depth = plane_of(512, 512, [](auto x, auto y) { return (x + y) / 1022.0f; });
    // 512 x 512 pixels of four floats take 4 MiB, against a budget of 3. The inputs are built
    // before the override so that their own allocation does not fall under it.
    const auto budget = MemoryBudget::create(3ull << 20);  // less than one image of the frame
    MemoryBudgetOverride use(budget);
    for (const char* type : {"tervix.dof", "tervix.fog", "tervix.key_light"}) {
        // One list serves all three operations. Depth of field and fog hand the input back
        // unchanged when aperture or density is 0, and would then never ask for the memory.
        const Params p = {
            {"aperture", num(80)}, {"glow", num(50)}, {"density", num(50)}, {"strength", num(80)}};
        bool refused = false;
        try {
            const OpResult r = test::run_op(type, p, with_depth(in, depth));
            // A refusal may come back as an error result or arrive as a thrown MemoryError; either
            // one passes, any other error kind does not.
            refused = !r && r.error().kind == EngineError::Kind::Memory;
        } catch (const MemoryError&) {
            refused = true;
        }
        EXPECT_TRUE(refused) << type;
    }
}

}  // namespace
}  // namespace tervix::engine::depth_ops_test
