// The warp renderer: the Catmull-Rom share, footprint axes, probe density and strip rows against
// their values; the identity shortcut, empty sources, zero-row bands and size overflow of the
// entries; pixels beyond a shape kept exactly; a mesh translation against the transform operation;
// a smooth mesh against a slow double-precision render; a folding mesh through every path, banded
// and whole; one thread's render through one reused strip map against the parallel render; the
// fold kernel on a smooth field; the mask entries; and the grid and shape warp operations with their edges.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "banded_fixtures.h"
#include "engine/band_state.h"
#include "engine/dispatch.h"
#include "engine/warp_render.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

using graph::ParamValue;

// GoogleTest builds a new fixture for each TEST_F, so the budget object lives exactly as long as
// one test. The plain TEST cases on the measures run without it.
class WarpRender : public ::testing::Test {
protected:
    ScopedTestBudget budget_{512ull << 20};
};

// Callers compare the returned pointer with an entry's result, so "the source itself came back"
// can be told apart from an equal copy.
SharedImage shared(RgbaImage img) {
    return std::make_shared<const RgbaImage>(std::move(img));
}

// A mesh of cols x rows cells with the given offsets, row-major over the control points.
WarpMesh mesh_with(std::uint64_t cols, std::uint64_t rows, std::vector<WarpVec> offsets) {
    // The mesh comes from the identity and only its offsets are replaced. The vector needs (cols +
    // 1) x (rows + 1) entries, so 20 for 4 x 3 cells; its length is not checked here.
    WarpMesh m = identity_warp_mesh(cols, rows);
    m.offsets = std::move(offsets);
    return m;
}
// One cell has four control points, and the same offset on all of them makes a pure translation.
// Offsets are fractions of the frame: 3 / 64 moves a 64-pixel-wide picture by 3 pixels.
WarpMesh uniform_mesh(WarpVec offset) {
    return mesh_with(1, 1, std::vector<WarpVec>(4, offset));
}
// A smooth 4 x 3 mesh: offsets of at most 2 % of the frame varying slowly over it, no fold.
WarpMesh smooth_mesh() {
    std::vector<WarpVec> o(20);
    for (std::uint64_t r = 0; r <= 3; ++r)
        for (std::uint64_t k = 0; k <= 4; ++k) {
            // u and v run from 0 to 1 across the control points, and with five points to a row,
            // point (k, r) sits at r * 5 + k.
            const float u = static_cast<float>(k) / 4.0f, v = static_cast<float>(r) / 3.0f;
            o[r * 5 + k] = {0.02f * std::sin(2.0f * u + v), -0.015f * std::cos(1.5f * v - u)};
        }
    return mesh_with(4, 3, std::move(o));
}
// A 4 x 3 mesh whose middle control points overtake their neighbours: the map folds.
WarpMesh folding_mesh() {
    std::vector<WarpVec> o(20, WarpVec{0.0f, 0.0f});
    // Index 6 is column 1, row 1. Its point starts at x = 0.25 and lands at 0.57, past its right
    // neighbour at 0.5.
    o[6] = {0.32f, 0.05f};
    // Index 12 is column 2, row 2. Its point goes from x = 0.5 to 0.3, so the points of columns 1
    // and 2 swap sides, and from y = 0.667 up to 0.417.
    o[12] = {-0.2f, -0.25f};
    return mesh_with(4, 3, std::move(o));
}

// Compares `rows` rows of a, from a_row on, with b from its top. Only the widths are checked, so
// the caller must know that both pictures hold that many rows. The comparison is of bytes: 0.0 and
// -0.0 count as different, and two NaNs with the same bits as equal.
bool same_bytes(const RgbaImage& a, std::uint64_t a_row, const RgbaImage& b, std::uint64_t rows) {
    return a.width == b.width &&
           std::memcmp(a.row(a_row), b.row(0), rows * a.width * 4 * sizeof(float)) == 0;
}

// ---- per-pixel measures ----

TEST(WarpMeasures, CubicBlendFollowsTheMagnification) {
    struct Case {
        float magnification;
        float blend;
        float tolerance;
    };
    // The values fit a smoothstep between magnifications 1.01 and 1.25. For 1.1, t = 0.09 / 0.24 =
    // 0.375, and 0.375 x 0.375 x (3 - 0.75) = 0.3164. At 1.005 the share must be exactly zero, so
    // that near-identity pixels take no cubic part at all.
    const Case cases[] = {{2.0f, 1.0f, 0.0f},     {1.25f, 1.0f, 1e-4f},    {1.2f, 0.8879f, 1e-4f},
                          {1.1f, 0.3164f, 1e-4f}, {1.05f, 0.0741f, 1e-4f}, {1.005f, 0.0f, 0.0f},
                          {1.0f, 0.0f, 0.0f},     {0.5f, 0.0f, 0.0f}};
    for (const Case& c : cases) {
        // The arguments are the source steps for one output pixel along x and y, so a
        // magnification of 2 is a step of 0.5.
        const float s = 1.0f / c.magnification;
        EXPECT_NEAR(cubic_blend({s, 0.0f}, {0.0f, s}), c.blend, c.tolerance) << c.magnification;
        // A turn does not change the magnification.
        const float a = 0.6f;
        // The turned steps are still perpendicular and of length s. Sine and cosine add rounding,
        // hence the wider tolerance.
        EXPECT_NEAR(
            cubic_blend({s * std::cos(a), s * std::sin(a)}, {-s * std::sin(a), s * std::cos(a)}),
            c.blend, c.tolerance + 2e-3f)
            << c.magnification;
    }
    // Stretched along one axis only: the smaller step decides.
    EXPECT_EQ(cubic_blend({3.0f, 0.0f}, {0.0f, 0.5f}), 1.0f);
    // Steps of zero length count as unlimited magnification and give the full share instead of a
    // division by zero.
    EXPECT_EQ(cubic_blend({0.0f, 0.0f}, {0.0f, 0.0f}), 1.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A step that is not finite gives a share of zero, so a broken position cannot spread through
    // the blend.
    EXPECT_EQ(cubic_blend({nan, 0.0f}, {0.0f, 1.0f}), 0.0f);
    EXPECT_EQ(cubic_blend({inf, 0.0f}, {0.0f, 1.0f}), 0.0f);
}

TEST(WarpMeasures, FootprintAxesCoverAtMostSixteenPixels) {
    struct Case {
        WarpVec a;
        std::uint64_t count;
        float length;
    };
    // The span to cover is the step's length less one pixel, at most 16. A step of 3.5 leaves 2.5,
    // taken with 4 samples; 40 would leave 39 and is cut to 16 with 17 samples. A step of 1.25
    // still takes a single sample with no span, and so does an infinite one.
    const Case cases[] = {
        {{40.0f, 0.0f}, 17, 16.0f}, {{0.0f, 3.5f}, 4, 2.5f},
        {{1.25f, 0.0f}, 1, 0.0f},   {{2.0f, 0.0f}, 2, 1.0f},
        {{0.3f, 0.4f}, 1, 0.0f},    {{std::numeric_limits<float>::infinity(), 0.0f}, 1, 0.0f}};
    for (const Case& c : cases) {
        const FootprintAxis axis = footprint_axis(c.a);
        EXPECT_EQ(axis.count, c.count) << c.a[0] << "," << c.a[1];
        EXPECT_NEAR(std::hypot(axis.step[0], axis.step[1]), c.length, 1e-5f);
    }
    // Offsets are fractions of the whole span, centred on zero: two samples sit at its ends, and
    // the middle one of 17 sits at the centre. A single sample has offset zero, which a division
    // by count - 1 could not give.
    EXPECT_EQ(footprint_offset(0, 1), 0.0f);
    EXPECT_EQ(footprint_offset(0, 2), -0.5f);
    EXPECT_EQ(footprint_offset(1, 2), 0.5f);
    EXPECT_EQ(footprint_offset(8, 17), 0.0f);
}

TEST(WarpMeasures, MeansAndSharesMultiplyBeforeTheyDivide) {
    // Each case is one where dividing last and multiplying by a rounded quotient differ in the
    // last bit.
    const WarpVec step = mean_link_step({0.373f, 0.373f * 3}, 4, 12);
    EXPECT_EQ(step[0], 4.0f * 0.373f / 12.0f);
    EXPECT_EQ(step[1], 4.0f * (0.373f * 3) / 12.0f);
    // Shows that the chosen numbers do tell the two orders of arithmetic apart. Without it the
    // equalities above could pass for either order.
    EXPECT_NE(step[0], 0.373f * (4.0f / 12.0f));
    // With no links to average, the sum is only multiplied: 4 x 0.5 = 2 and 4 x -0.25 = -1, with
    // no division by zero.
    const WarpVec none = mean_link_step({0.5f, -0.25f}, 4, 0);
    EXPECT_EQ(none, (WarpVec{2.0f, -1.0f}));

    struct Cell {
        WarpVec d;
        std::uint64_t cells;
    };
    for (const Cell& c : {Cell{{4.273f, 1.3f}, 3}, Cell{{6.69499779f, 1.3f}, 5},
                          Cell{{7.38699722f, 1.3f}, 6}}) {
        const float n = static_cast<float>(c.cells);
        const FootprintAxis got = sub_cell_axis(c.d, c.cells);
        const FootprintAxis want = footprint_axis({c.d[0] / n, c.d[1] / n});
        // The same axis with the division replaced by multiplying with a rounded 1 / n. It has to
        // differ from the result, or the exact comparison with `want` would prove nothing.
        const FootprintAxis by_reciprocal = footprint_axis({c.d[0] * (1 / n), c.d[1] * (1 / n)});
        EXPECT_EQ(got.count, want.count) << c.cells;
        EXPECT_EQ(got.step, want.step) << c.cells;
        EXPECT_NE(got.step, by_reciprocal.step) << c.cells;
    }

    const float w = 0.7f;
    // The two shares group their factors differently. The mean share scales the value by 1 / n
    // first and then by the weight; the weighted share multiplies value and weight first and
    // divides last. Regrouping either one changes the last bit and fails here.
    EXPECT_EQ(fold_mean_share(0.3f, w, 3), w * ((1.0f / 3.0f) * 0.3f));
    EXPECT_NE(fold_mean_share(0.3f, w, 3), 0.3f * (w / 3.0f));
    EXPECT_EQ(fold_weighted_share(0.4462f, w, 3), w * 0.4462f / 3.0f);
    EXPECT_NE(fold_weighted_share(0.4462f, w, 3), 0.4462f * (w / 3.0f));
}

TEST(WarpMeasures, ProbeDensityFallsWithTheLongSide) {
    // The values fit 8 x 1600 / long side, rounded up and kept within 4 to 8. A side of 2000 gives
    // 6.4 and so 7; 6000 gives 2.1 and is raised to 4. An empty frame gets 8 without a division by
    // zero.
    EXPECT_EQ(probe_density(1000, 800), 8u);
    EXPECT_EQ(probe_density(2000, 1000), 7u);
    EXPECT_EQ(probe_density(6000, 4000), 4u);
    EXPECT_EQ(probe_density(1600, 1), 8u);
    EXPECT_EQ(probe_density(1, 3200), 4u);
    EXPECT_EQ(probe_density(0, 0), 8u);
}

TEST(WarpMeasures, StripsHoldThirtyTwoRowsAndMapTwoMoreEachSide) {
    ASSERT_EQ(warp_strip_count(100), 4u);
    const std::uint64_t rows[] = {32, 32, 32, 4};
    // The arguments are the strip's index, the band's first row, the band's rows and the frame's
    // height. Here the band is the whole frame, so 100 rows split into three full strips and 4
    // rows left over.
    for (std::uint64_t k = 0; k < 4; ++k) EXPECT_EQ(warp_strip_rows(k, 0, 100, 100).rows, rows[k]);
    const WarpStripRows first = warp_strip_rows(0, 0, 100, 100);
    EXPECT_EQ(first.map_first_row, 0u);
    EXPECT_EQ(first.map_end, 34u);
    const WarpStripRows last = warp_strip_rows(3, 0, 100, 100);
    EXPECT_EQ(last.strip_start, 96u);
    // The strip covers rows 96 to 99. Its map starts two rows earlier, at 94, but ends at 100,
    // because the extra rows stop at the frame's edge.
    EXPECT_EQ(last.map_first_row, 94u);
    EXPECT_EQ(last.map_end, 100u);
    // A band of 50 rows at row 40 of a 90-row frame.
    ASSERT_EQ(warp_strip_count(50), 2u);
    const WarpStripRows a = warp_strip_rows(0, 40, 50, 90);
    EXPECT_EQ(a.strip_start, 40u);
    // The extra rows stop at the frame and not at the band: row 38 lies above the band and is
    // still mapped. A band that cut them off would see other neighbours than a whole render does
    // at the same rows.
    EXPECT_EQ(a.map_first_row, 38u);
    EXPECT_EQ(a.map_end, 74u);
    const WarpStripRows b = warp_strip_rows(1, 40, 50, 90);
    EXPECT_EQ(b.strip_start, 72u);
    EXPECT_EQ(b.rows, 18u);
    EXPECT_EQ(b.map_first_row, 70u);
    // 72 + 18 + 2 would be 92, cut to the frame's 90 rows.
    EXPECT_EQ(b.map_end, 90u);
    EXPECT_EQ(warp_strip_count(0), 0u);
}

// ---- the entries ----

TEST_F(WarpRender, TheIdentityReturnsTheSourceAndMasksAnEqualCopy) {
    const SharedImage src = synthetic_image(40, 30);
    // Comparing two shared pointers compares addresses, so this asks for the very same image
    // object and not for equal pixels.
    EXPECT_EQ(warp_rgba_by_mesh(src, identity_warp_mesh(4, 3), true, 0, 30), src);
    WarpShapes shapes(2);
    // Two separate ways for a shape to do nothing: it is held, or its amount is zero, which wins
    // over a scale of 1.5.
    shapes[0].hold = true;
    shapes[1].amount = 0.0f;
    shapes[1].scale = 1.5f;
    // A band of 10 rows was asked for, yet the whole 30-row source comes back. A caller that bands
    // must not take the result's height for the band's when the warp is the identity.
    EXPECT_EQ(warp_rgba_by_shapes(src, shapes, true, 5, 10), src);
    EXPECT_EQ(warp_rgba_by_shapes(src, {}, false, 0, 30), src);

    MaskPlane mask = MaskPlane::create(7, 5);
    for (std::uint64_t i = 0; i < mask.pixel_count(); ++i)
        mask.data[i] = 0.1f * static_cast<float>(i);
    const MaskPlane copy = warp_mask_by_mesh(mask, identity_warp_mesh(2, 2), true);
    ASSERT_EQ(copy.width, 7u);
    // The mask entries return a plane by value, so even the identity must hand out storage of its
    // own; equal values in a shared buffer would not do.
    EXPECT_NE(copy.data.data(), mask.data.data());
    EXPECT_TRUE(std::equal(copy.values().begin(), copy.values().end(), mask.values().begin()));

    // A NaN offset is not the identity: the picture renders.
    WarpMesh nan_mesh = identity_warp_mesh(4, 3);
    nan_mesh.offsets[7] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
    const SharedImage rendered = warp_rgba_by_mesh(src, nan_mesh, true, 0, 30);
    EXPECT_NE(rendered, src);
    EXPECT_EQ(rendered->height, 30u);

    // Empty sources come back unchanged.
    const SharedImage empty = shared(RgbaImage::create(0, 12));
    // The mesh does move the picture, so it is the zero width and not the identity that returns
    // the source here.
    EXPECT_EQ(warp_rgba_by_mesh(empty, uniform_mesh({0.1f, 0.0f}), true, 0, 12), empty);
}

TEST_F(WarpRender, AZeroRowBandIsEmptyAndAnOverflowingSizeIsRefused) {
    const SharedImage src = synthetic_image(20, 20);
    const SharedImage none = warp_rgba_by_mesh(src, uniform_mesh({0.1f, 0.0f}), true, 10, 0);
    EXPECT_EQ(none->width, 20u);
    EXPECT_EQ(none->height, 0u);
    try {
        (void)warp_rgba_by_mesh(src, uniform_mesh({0.1f, 0.0f}), true, 0, 1ull << 62);
        ADD_FAILURE() << "no refusal";
    } catch (const MemoryError& e) {
        EXPECT_EQ(e.kind, MemoryError::Kind::TooLarge);
        EXPECT_EQ(e.label, "20 by 4611686018427387904, 4 channels");
    }
}

TEST_F(WarpRender, AUniformMeshMoveEqualsTheTransform) {
    const std::uint64_t w = 64, h = 48;
    const SharedImage src = synthetic_image(w, h);
    // One move to the right and one to the left, both by whole pixels, so that each expected pixel
    // is a source pixel.
    for (const int k : {3, -5}) {
        const WarpMesh mesh = uniform_mesh({static_cast<float>(k) / w, 0.0f});
        const SharedImage warped = warp_rgba_by_mesh_full(src, mesh, true);
        // The transform takes its move in percent of the width while the mesh takes a fraction: 3
        // pixels of 64 are 4.6875 here and 0.046875 there.
        graph::ParamMap p = params_of({{"move_x", 100.0 * k / w}});
        const auto moved = dispatch_op(node_of("tervix.transform", "t", p),
                                       {{"in", NodeValue{std::in_place_index<0>, src}}});
        ASSERT_TRUE(moved);
        const RgbaImage& t = **as_image(*moved);
        float worst = 0.0f;
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 8; x + 8 < w; ++x) {
                const RgbaPixel a = warped->pixel(x, y);
                const RgbaPixel b = t.pixel(x, y);
                // x is unsigned, so x - k relies on wrap-around for k = -5 and yields x + 5. The
                // margin of 8 columns keeps the index between 5 and 60, inside the 64-pixel rows.
                const RgbaPixel s = src->pixel(x - k, y);
                for (int c = 0; c < 4; ++c) {
                    worst = std::max(worst, std::fabs(a[c] - b[c]));
                    // Checks the transform against the source as well, so that the two operations
                    // cannot agree on a wrong picture.
                    EXPECT_NEAR(b[c], s[c], 1e-6f);
                }
            }
        EXPECT_LE(worst, 2e-5f) << k;
    }
}

// The source position of output pixel (x, y) by Newton in double on the mesh's displacement,
// started from several points; pixels.
std::array<double, 2> reference_inverse(const WarpMesh& mesh, double tx, double ty, double w,
                                        double h) {
    // A mesh carries source points forward to the output, so the source of a target t is the s for
    // which s + displacement(s) - t is zero.
    const auto residual = [&](double sx, double sy) {
        const WarpVec d = mesh.displacement(static_cast<float>(sx), static_cast<float>(sy));
        return std::array<double, 2>{sx + d[0] - tx, sy + d[1] - ty};
    };
    std::array<double, 2> best{tx, ty};
    double best_norm = std::numeric_limits<double>::infinity();
    const double starts[][2] = {{0, 0}, {0.03, 0.03}, {-0.03, -0.03}};
    for (const auto& st : starts) {
        double sx = tx + st[0], sy = ty + st[1];
        for (int i = 0; i < 12; ++i) {
            const auto r = residual(sx, sy);
            // The displacement comes back as float, so a much smaller difference step would drown
            // the slope in rounding noise.
            const double e = 1e-3;
            const auto rx = residual(sx + e, sy);
            const auto ry = residual(sx, sy + e);
            const double a = (rx[0] - r[0]) / e, c = (rx[1] - r[1]) / e;
            const double b = (ry[0] - r[0]) / e, d = (ry[1] - r[1]) / e;
            const double det = a * d - b * c;
            // Solves the 2 x 2 system by Cramer's rule, with a and c the slopes along x and b and
            // d those along y. The determinant must not be zero, which holds for a mesh without
            // folds such as the one used here.
            sx -= (d * r[0] - b * r[1]) / det;
            sy -= (a * r[1] - c * r[0]) / det;
        }
        const auto r = residual(sx, sy);
        const double n = std::max(std::fabs(r[0]), std::fabs(r[1]));
        // Keeps the start that ended with the smallest residual, measured by its larger component,
        // so one that wandered off does no harm.
        if (n < best_norm) {
            best_norm = n;
            best = {sx, sy};
        }
    }
    return {best[0] * w, best[1] * h};
}

// Beyond the shape the field moves nothing, so every pixel there is the source itself, bit for
// bit, whether it is interpolated from the coarse grid, solved inside the shape's bounds or
// solved from a guess; a wide frame shows any rounding of the positions through normalised
// units as a change in the noise.
TEST_F(WarpRender, PixelsBeyondTheShapeKeepTheSourceExactly) {
    const std::uint64_t w = 1200, h = 800;
    const SharedImage src = synthetic_image(w, h);
    MaskPlane mask = MaskPlane::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) mask.row(y)[x] = synthetic_pixel(x, y)[0];
    WarpShapes shapes(1);
    shapes[0].cx = 0.5f;
    shapes[0].cy = 0.5f;
    shapes[0].radius = 0.2f;
    shapes[0].scale = shapes[0].scale_y = 1.3f;
    const SharedImage warped = warp_rgba_by_shapes_full(src, shapes, true);
    const MaskPlane warped_mask = warp_mask_by_shapes(mask, shapes, true);
    // The shape reaches 0.2 of the short side from the centre and pushes nothing past 1.3 times
    // that.
    const float reach = 0.27f * static_cast<float>(h);
    std::uint64_t beyond = 0, moved = 0;
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - 0.5f * static_cast<float>(w);
            const float dy = static_cast<float>(y) + 0.5f - 0.5f * static_cast<float>(h);
            const bool same = std::memcmp(warped->row(y) + 4 * x, src->row(y) + 4 * x,
                                          4 * sizeof(float)) == 0;
            if (std::hypot(dx, dy) <= reach) {
                // A pixel within reach may change or not; the changed ones are only counted.
                moved += same ? 0 : 1;
                continue;
            }
            ++beyond;
            ASSERT_TRUE(same) << "RGBA at " << x << ", " << y << ": " << warped->row(y)[4 * x]
                              << " for " << src->row(y)[4 * x];
            ASSERT_EQ(warped_mask.row(y)[x], mask.row(y)[x]) << "mask at " << x << ", " << y;
        }
    EXPECT_GT(beyond, w * h / 2);
    // Without this the test would also pass for a warp that leaves the whole picture alone.
    EXPECT_GT(moved, 10000u);
}

TEST_F(WarpRender, ASmoothMeshMatchesASlowDoubleRender) {
    const std::uint64_t w = 160, h = 120;
    RgbaImage img = RgbaImage::create(w, h);
    // The first three channels are linear in x and y and the last is bilinear, so interpolating
    // between pixels adds next to no error. What remains to compare is the position that the
    // renderer found.
    const auto value = [&](double x, double y, int c) {
        const double u = x / w, v = y / h;
        switch (c) {
            case 0:
                return u;
            case 1:
                return v;
            case 2:
                return 0.5 * u + 0.25 * v;
            default:
                return 0.3 + 0.4 * u * v;
        }
    };
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                img.row(y)[4 * x + c] = static_cast<float>(value(x + 0.5, y + 0.5, c));
    const SharedImage src = shared(std::move(img));
    const WarpMesh mesh = smooth_mesh();
    const SharedImage out = warp_rgba_by_mesh_full(src, mesh, true);

    std::vector<std::array<double, 2>> map(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            map[y * w + x] = reference_inverse(mesh, (x + 0.5) / w, (y + 0.5) / h, w, h);
    // Bilinear sampling in double, the position clamped into the picture.
    const auto sample = [&](double px, double py, int c) {
        // The position is first held to the picture, then shifted by half a pixel to count from
        // pixel centres, then held to the valid indices. For px = -2 this gives 0, then -0.5, then
        // 0.
        const double fx = std::clamp(std::clamp(px, 0.0, double(w)) - 0.5, 0.0, double(w - 1));
        const double fy = std::clamp(std::clamp(py, 0.0, double(h)) - 0.5, 0.0, double(h - 1));
        const auto x0 = static_cast<std::uint64_t>(fx), y0 = static_cast<std::uint64_t>(fy);
        // At the last column or row the second sample falls back on the first, so nothing is read
        // past the edge.
        const std::uint64_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const double tx = fx - x0, ty = fy - y0;
        const auto at = [&](std::uint64_t x, std::uint64_t y) {
            return double(src->pixel(x, y)[c]);
        };
        const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
        const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
        return top + (bottom - top) * ty;
    };
    std::uint64_t compared = 0;
    for (std::uint64_t y = 1; y + 1 < h; ++y)
        for (std::uint64_t x = 1; x + 1 < w; ++x) {
            const auto& l = map[y * w + x - 1];
            const auto& r = map[y * w + x + 1];
            const auto& u = map[(y - 1) * w + x];
            const auto& d = map[(y + 1) * w + x];
            // Half the distance between the sources of the two neighbours is the source step for
            // one output pixel. This needs a neighbour on each side, so the loops leave out the
            // outermost pixels.
            const WarpVec dx{float((r[0] - l[0]) / 2), float((r[1] - l[1]) / 2)};
            const WarpVec dy{float((d[0] - u[0]) / 2), float((d[1] - u[1]) / 2)};
            // The reference samples bilinearly only, so pixels with any cubic share cannot be
            // compared with it.
            if (cubic_blend(dx, dy) != 0.0f) continue;
            // Longer steps may spread over several samples, which the reference does not do. 1.2
            // stays below the 1.25 that still takes a single one.
            if (std::hypot(dx[0], dx[1]) > 1.2f || std::hypot(dy[0], dy[1]) > 1.2f) continue;
            ++compared;
            const auto& s = map[y * w + x];
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(out->pixel(x, y)[c], sample(s[0], s[1], c), 1e-4)
                    << x << "," << y << " channel " << c;
        }
    // The two filters above could skip everything; at least a quarter of the frame, 4800 pixels,
    // must really have been compared.
    EXPECT_GT(compared, w * h / 4);
}

TEST_F(WarpRender, AFoldingMeshTakesEveryPathAndBandsEqualTheWholeFrame) {
    const std::uint64_t w = 120, h = 130;
    const SharedImage src = synthetic_image(w, h);
    const WarpMesh mesh = folding_mesh();
    WarpPathCounts counts;
    set_warp_path_counter(&counts);
    const SharedImage whole = warp_rgba_by_mesh_full(src, mesh, true);
    // The counter is a pointer to a local variable, so it must be cleared before `counts` goes out
    // of scope and before the band renders below, which would add to the totals.
    set_warp_path_counter(nullptr);
    // Each pixel is counted under exactly one path, so the four counts add up to the frame.
    EXPECT_EQ(counts.direct + counts.stretch + counts.subcell + counts.fold, w * h);
    EXPECT_GT(counts.direct, 0u);
    EXPECT_GT(counts.stretch + counts.subcell, 0u);
    EXPECT_GT(counts.fold, 0u);
    // At probe density 8 a fold pixel inverts at least its 4 x 4 probes, and at most those, the
    // pre-check's 16 side points, the 8 x 8 probes, five bisection points for each of its 112
    // links, and 32 border points with five bisection points each.
    ASSERT_EQ(probe_density(w, h), 8u);
    EXPECT_GE(counts.fold_inversions, 16 * counts.fold);
    // That makes at most 848 for one pixel. The 112 links are 8 x 7 across and 7 x 8 down; a
    // border point costs itself and its five bisections, hence 32 x 6.
    EXPECT_LE(counts.fold_inversions, (16 + 16 + 64 + 5 * 112 + 32 * 6) * counts.fold);
    for (const float v : whole->values()) ASSERT_TRUE(std::isfinite(v));

    struct Band {
        std::uint64_t first, rows;
    };
    // The whole frame's strips start at 0, 32, 64, 96 and 128. The band at 64 falls on one of
    // these, while those at 97 and 1 cut their strips elsewhere, so a pixel that depended on its
    // place within a strip would show.
    for (const Band b : {Band{64, 40}, Band{0, 1}, Band{97, 33}, Band{1, 7}}) {
        const SharedImage band = warp_rgba_by_mesh(src, mesh, true, b.first, b.rows);
        ASSERT_EQ(band->height, b.rows);
        EXPECT_TRUE(same_bytes(*whole, b.first, *band, b.rows)) << b.first << "+" << b.rows;
    }
}

// On one thread every strip of a render maps its rows into the same leased map, strips of every
// height (the short last strip, then taller ones in the next render) included: what one strip
// leaves there must never reach another.
TEST_F(WarpRender, OneThreadReusingOneStripMapEqualsTheParallelRender) {
    const std::uint64_t w = 120, h = 130;
    const SharedImage src = synthetic_image(w, h);
    for (const WarpMesh& mesh : {smooth_mesh(), folding_mesh()}) {
        const SharedImage whole = warp_rgba_by_mesh_full(src, mesh, true);
        // An arena of one slot makes the calling thread run all the strips itself, whereas `whole`
        // above was rendered with the default arena.
        tbb::task_arena(1).execute([&] {
            struct Band {
                std::uint64_t first, rows;
            };
            for (const Band b : {Band{0, h}, Band{97, 33}, Band{1, 70}, Band{0, h}}) {
                const SharedImage band = warp_rgba_by_mesh(src, mesh, true, b.first, b.rows);
                // A failed ASSERT returns from the lambda only, so the loop still goes on to the
                // next mesh.
                ASSERT_EQ(band->height, b.rows);
                EXPECT_TRUE(same_bytes(*whole, b.first, *band, b.rows)) << b.first << "+" << b.rows;
            }
        });
    }
}

TEST_F(WarpRender, TheFoldKernelKeepsASmoothPixelOnItsCoarseGrid) {
    const std::uint64_t w = 200, h = 150;
    const WarpMesh mesh = smooth_mesh();
    const FoldMap fold;  // no folds: every point refined
    const auto pos = [&](float x, float y) {
        // The inversion works in fractions of the frame and also takes the aspect ratio, here 200
        // / 150; the result is scaled back to pixels.
        const WarpVec s = invert_mesh_refine(mesh, {x / w, y / h}, float(w) / h);
        return WarpVec{s[0] * w, s[1] * h};
    };
    for (const std::uint64_t density : {4u, 8u}) {
        WarpKernelPixel px{
            50,
            60,
            pos(50.5f, 60.5f),
            {pos(49.5f, 60.5f), pos(51.5f, 60.5f), pos(50.5f, 59.5f), pos(50.5f, 61.5f)},
            density,
            float(w),
            float(h)};
        FootprintBuffer fp{};
        // Sixteen also at density 8: where neighbouring probes agree, the 4 x 4 coarse grid is
        // enough and the finer one is never used.
        ASSERT_EQ(warp_kernel_mesh(mesh, fold, px, fp), 16u) << density;
        for (std::uint64_t i = 0; i < 16; ++i) {
            EXPECT_EQ(fp[i].weight, 1.0f);
            // Probes a quarter of a pixel apart map to about a quarter of a source pixel here, far
            // too little to need more than one sample.
            EXPECT_EQ(fp[i].count_u, 1u);
            EXPECT_EQ(fp[i].count_v, 1u);
        }
        // Probe (0, 0) sits a quarter of a probe cell into the pixel.
        const WarpVec p00 = pos(50.125f, 60.125f);
        EXPECT_NEAR(fp[0].center[0], p00[0], 1e-3f);
        EXPECT_NEAR(fp[0].center[1], p00[1], 1e-3f);
    }
}

TEST_F(WarpRender, TheFoldKernelsBorderProbesDivideTheNeighboursStep) {
    // A field that squeezes rows tenfold towards the middle: a probe spacing of a quarter pixel
    // maps to 2.5 source pixels across, so the probes' footprints are stretched along x.
    constexpr WarpFieldOps kSqueeze{
        [](const void*, float x, float, float) { return WarpVec{-0.9f * (x - 0.5f), 0.0f}; },
        [](const void*) { return false; },
        [](const void*, std::uint64_t, std::uint64_t) { return std::vector<WarpRect>{}; },
        [](const void*, float) { return std::vector<WarpRect>{}; },
        [](const void*, float, float, float) { return true; },
        [](const void*, float, float, float, CandidateVisitor) {},
    };
    // The field keeps a pointer to the table, which therefore has to outlive it. The entries
    // ignore their first argument, so the integer only fills the place of the field's data.
    const WarpField field(&kSqueeze, std::make_shared<int>(0));
    const FoldMap fold;
    WarpKernelPixel px{50, 50, {}, {}, 4, 100.0f, 100.0f};
    FootprintBuffer fp{};
    // A first run with empty neighbours, made only to learn where the probes land; the real
    // neighbours are then set from those centres.
    ASSERT_EQ(warp_kernel_field(field, fold, px, fp), 16u);
    const WarpVec p = fp[0].center;
    px.source = p;
    // Probes are stored row by row, four to a row, so 3 ends the first row and 12 starts the last.
    px.neighbours = {p, fp[3].center, p, fp[12].center};
    // The left neighbour's step, shorter than the step to the next probe (2.5 pixels): the first
    // probe's first axis is the step from the neighbour divided by its distance in probe
    // spacings, (0.125 + 0.5) x 4 = 2.5, by the axis rule.
    for (const WarpVec step : {WarpVec{4.1f, 1.3f}, WarpVec{3.7f, -2.9f}, WarpVec{5.3f, 0.7f},
                               WarpVec{-3.3f, 2.2f}, WarpVec{4.9f, 0.1f}}) {
        px.neighbours.left = {p[0] - step[0], p[1] - step[1]};
        // Cleared so that no footprint of the previous step can satisfy the checks below.
        fp = {};
        ASSERT_EQ(warp_kernel_field(field, fold, px, fp), 16u);
        // Computed from the stored neighbour and not taken from `step`, because p - (p - step) may
        // be rounded and the axes are compared exactly.
        const WarpVec from_left{p[0] - px.neighbours.left[0], p[1] - px.neighbours.left[1]};
        const FootprintAxis want = footprint_axis({from_left[0] / 2.5f, from_left[1] / 2.5f});
        EXPECT_EQ(fp[0].count_u, want.count) << step[0] << " " << step[1];
        EXPECT_EQ(fp[0].axis_u[0], want.step[0]) << step[0] << " " << step[1];
        EXPECT_EQ(fp[0].axis_u[1], want.step[1]) << step[0] << " " << step[1];
    }
}

TEST_F(WarpRender, TheFoldKernelWeightsCoverThePixelAcrossATear) {
    const std::uint64_t w = 120, h = 130;
    const WarpMesh mesh = folding_mesh();
    const WarpSearchPlan plan = plan_mesh_search(mesh, w, h);
    // Without a fold rectangle the loops below would have nothing to visit.
    ASSERT_FALSE(plan.fold.rects.empty());
    const auto pos = [&](float x, float y) {
        const WarpVec s = invert_mesh_candidates_first(mesh, {x / w, y / h}, float(w) / h);
        return WarpVec{s[0] * w, s[1] * h};
    };
    std::uint64_t torn = 0;
    const WarpRect r = plan.fold.rects[0];
    for (float y = r.y0 + 0.5f; y < r.y1; y += 3.0f)
        for (float x = r.x0 + 0.5f; x < r.x1; x += 3.0f) {
            const auto px_x = static_cast<std::uint64_t>(x), px_y = static_cast<std::uint64_t>(y);
            const float cx = px_x + 0.5f, cy = px_y + 0.5f;
            WarpKernelPixel px{
                px_x,        px_y,
                pos(cx, cy), {pos(cx - 1, cy), pos(cx + 1, cy), pos(cx, cy - 1), pos(cx, cy + 1)},
                8,           float(w),
                float(h)};
            FootprintBuffer fp{};
            const std::uint64_t n = warp_kernel_mesh(mesh, plan.fold, px, fp);
            ASSERT_GE(n, 16u);
            ASSERT_LE(n, kMaxPixelFootprints);
            // The kernel returns its probes and, at a tear, further footprints after them. 64 or
            // more means that the 8 x 8 grid was used, fewer that it stayed with 4 x 4.
            const std::uint64_t probes = n >= 64 ? 64 : 16;
            double total = 0.0;
            for (std::uint64_t i = 0; i < n; ++i) {
                ASSERT_GE(fp[i].weight, 0.0f);
                ASSERT_GE(fp[i].count_u, 1u);
                ASSERT_LE(fp[i].count_u, 17u);
                total += fp[i].weight;
            }
            // Each probe stands for a weight of one, so the sum may not fall below the number of
            // probes, or part of the pixel would be left uncovered. The small allowance is for
            // rounding.
            EXPECT_GE(total, double(probes) - 1e-3);
            if (n > probes) ++torn;
        }
    EXPECT_GT(torn, 0u);
}

TEST_F(WarpRender, MasksFollowTheMesh) {
    const std::uint64_t w = 50, h = 40;
    MaskPlane mask = MaskPlane::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) mask.row(y)[x] = float((x * 7 + y * 3) % 17) / 16.0f;
    const MaskPlane moved = warp_mask_by_mesh(mask, uniform_mesh({4.0f / w, -2.0f / h}), true);
    ASSERT_EQ(moved.width, w);
    ASSERT_EQ(moved.height, h);
    // The mesh moves the mask 4 pixels right and 2 up, so the value at (x, y) comes from (x - 4, y
    // + 2). The margins keep the pixels compared away from the borders, where clamping takes part.
    for (std::uint64_t y = 4; y + 6 < h; ++y)
        for (std::uint64_t x = 8; x < w - 4; ++x)
            ASSERT_NEAR(moved.row(y)[x], mask.row(y + 2)[x - 4], 1e-4f) << x << "," << y;

    WarpShapes shapes(1);
    shapes[0].scale = 1.4f;
    shapes[0].scale_y = 1.4f;
    const MaskPlane grown = warp_mask_by_shapes(mask, shapes, false);
    EXPECT_NE(grown.row(22)[31], mask.row(22)[31]);
    EXPECT_EQ(grown.row(1)[1], mask.row(1)[1]);  // outside the shape
}

// ---- the operations ----

OpResult run_op(std::string_view type, graph::ParamMap params, SharedImage in) {
    return dispatch_op(node_of(type, "op", std::move(params)),
                       {{"in", NodeValue{std::in_place_index<0>, std::move(in)}}});
}
graph::ParamMap texts(std::initializer_list<std::pair<std::string, std::string>> entries) {
    graph::ParamMap p;
    // If a key is given twice, the later entry wins.
    for (const auto& [k, v] : entries) p.insert_or_assign(k, ParamValue::Text(v));
    return p;
}

TEST_F(WarpRender, GridWarpEdgesClampOrClear) {
    RgbaImage img = RgbaImage::filled(40, 30, {0.2f, 0.4f, 0.6f, 1.0f});
    const SharedImage src = shared(std::move(img));
    // The top-left corner pulled a quarter of the frame inwards.
    const std::string mesh = "[0.25,0.25, 0,0, 0,0, 0,0]";
    graph::ParamMap clear = texts({{"mesh", mesh}, {"edges", "TRANSPARENT"}});
    clear.insert_or_assign("cols", ParamValue::Number(1));
    clear.insert_or_assign("rows", ParamValue::Number(1));
    graph::ParamMap keep = clear;
    keep.insert_or_assign("edges", ParamValue::Text("clamp"));
    const auto cleared = run_op("tervix.grid_warp", clear, src);
    const auto kept = run_op("tervix.grid_warp", keep, src);
    ASSERT_TRUE(cleared);
    ASSERT_TRUE(kept);
    // The source is opaque everywhere, so alpha alone tells the edges apart. The output corner now
    // looks outside the picture, which gives 0 when cleared and the nearest pixel's 1 when
    // clamped.
    EXPECT_EQ((**as_image(*cleared)).pixel(0, 0)[3], 0.0f);
    EXPECT_EQ((**as_image(*kept)).pixel(0, 0)[3], 1.0f);
    EXPECT_NEAR((**as_image(*cleared)).pixel(39, 29)[3], 1.0f, 1e-6f);

    // No offsets: the very input, also in a band of a smaller input.
    const auto same = run_op("tervix.grid_warp", {}, src);
    ASSERT_TRUE(same);
    EXPECT_EQ(*as_image(*same), src);
}

TEST_F(WarpRender, TheWarpsRenderTheBandAndRefuseAPartialInput) {
    const SharedImage src = synthetic_image(64, 100);
    // Two cells by one have 3 x 2 control points, hence twelve numbers; only the middle column
    // moves.
    const graph::ParamMap grid = texts({{"mesh", "[0,0,0.05,0.02,0,0, 0,0,-0.04,0.03,0,0]"}});
    graph::ParamMap g = grid;
    g.insert_or_assign("cols", ParamValue::Number(2));
    g.insert_or_assign("rows", ParamValue::Number(1));
    const graph::ParamMap shapes =
        texts({{"shapes", R"([{"cx":0.5,"cy":0.5,"radius":0.3,"scale":1.3}])"}});
    for (const auto& [type, params] :
         {std::pair{"tervix.grid_warp", g}, std::pair{"tervix.shape_warp", shapes}}) {
        const auto whole = run_op(type, params, src);
        ASSERT_TRUE(whole) << type;
        // Had the operation handed back its input, comparing the bands would say nothing about
        // rendering.
        ASSERT_NE(*as_image(*whole), src) << type;
        OpResult band;
        {
            // The band is rows 33 to 72 of a 64 x 100 frame. The input is still the whole picture,
            // and the guard's block ends with the run.
            const BandFrameGuard frame(BandFrame{64, 100, 33, 40, false, false});
            band = run_op(type, params, src);
        }
        ASSERT_TRUE(band) << type;
        EXPECT_TRUE(same_bytes(**as_image(*whole), 33, **as_image(*band), 40)) << type;

        const BandFrameGuard frame(BandFrame{64, 100, 33, 40, false, false});
        // An input with just the band's 40 rows must be refused with an error, since a warp may
        // need source rows outside the band. The guard lasts to the end of this pass, so the next
        // operation's whole render runs without it.
        const auto refused = run_op(type, params, synthetic_image(64, 40));
        ASSERT_FALSE(refused) << type;
        EXPECT_EQ(refused.error().kind, EngineError::Kind::Banded);
    }
    // Shapes given as a number, or an empty list: the input itself.
    graph::ParamMap number;
    // A value of the wrong type counts as no shapes at all and is not reported as an error.
    number.insert_or_assign("shapes", ParamValue::Number(3));
    EXPECT_EQ(*as_image(*run_op("tervix.shape_warp", number, src)), src);
    EXPECT_EQ(*as_image(*run_op("tervix.shape_warp", texts({{"shapes", "[]"}}), src)), src);
}

}  // namespace
}  // namespace tervix::engine::test
