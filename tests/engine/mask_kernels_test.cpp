// The value-shaping kernels, the region and stroke folds, and the selection's plane refinements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/mask_frame.h"
#include "engine/mask_kernels.h"

namespace tervix::engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(ValueKernels, RampContrastAndSmartSteps) {
    struct Case {
        const char* name;
        float got;
        float want;
    };
    // An amount of 100 has a shape, so the result can be dereferenced here; amounts near 0 and NaN
    // have none, as the RampShapes test shows.
    const auto ramp100 = *selection_ramp_shape(100.0f);
    // The contrast maps its limits to 0 and 1: (0.5 - 0.125) / 0.75 = 0.5. With both limits at 0.5
    // there is no width to divide by, and it becomes a step that includes the limit. The threshold
    // runs over t - 0.05 to t + 0.05, the expansion over its centre -+ 0.1. The edge response
    // multiplies by the gain first, 0.4 x 2 = 0.8; a tiny softness turns it into a step at 0.3.
    const Case cases[] = {
        {"ramp 100 at its centre 0.1", selection_ramp_kernel(0.1f, ramp100.centre, ramp100.slope),
         0.5f},
        {"ramp 100 at 0.25", selection_ramp_kernel(0.25f, ramp100.centre, ramp100.slope), 1.0f},
        {"ramp keeps 0", selection_ramp_kernel(0.0f, 0.3f, 4.5f), 0.0f},
        {"ramp keeps 1", selection_ramp_kernel(1.0f, 0.3f, 4.5f), 1.0f},
        {"contrast 0.5", matte_contrast_kernel(0.5f, 0.125f, 0.875f), 0.5f},
        {"contrast 0.125", matte_contrast_kernel(0.125f, 0.125f, 0.875f), 0.0f},
        {"contrast 0.875", matte_contrast_kernel(0.875f, 0.125f, 0.875f), 1.0f},
        {"hard contrast", matte_contrast_kernel(0.5f, 0.5f, 0.5f), 1.0f},
        {"threshold 0.45", smart_threshold_kernel(0.45f, 0.5f), 0.0f},
        {"threshold 0.55", smart_threshold_kernel(0.55f, 0.5f), 1.0f},
        {"expand at 0.12", smart_expand_kernel(0.12f, 0.12f), 0.5f},
        {"clamp NaN", clamp_unit_kernel(kNaN), 0.0f},
        {"edge gain", edge_response_kernel(0.4f, 2.0f, 0.0f, 0.0f), 0.8f},
        {"edge step", edge_response_kernel(0.4f, 1.0f, 0.3f, 1e-7f), 1.0f},
        {"edge NaN", edge_response_kernel(kNaN, 1.0f, 0.3f, 0.5f), 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(c.got, c.want, 1e-5) << c.name;
    EXPECT_NEAR(smart_threshold_kernel(0.5f, 0.5f), 0.5f, 1e-5);
    // NaN is treated in two ways. The ramp and the threshold pass it on, while the clamp, the edge
    // response and the hard contrast turn it into 0, so a caller of the first two can still
    // receive NaN.
    EXPECT_TRUE(std::isnan(selection_ramp_kernel(kNaN, 0.3f, 4.5f)));
    EXPECT_TRUE(std::isnan(smart_threshold_kernel(kNaN, 0.5f)));
    EXPECT_EQ(matte_contrast_kernel(kNaN, 0.5f, 0.5f), 0.0f);
}

// The smart mask's threshold divides by its window as computed, (t + 0.05) - (t - 0.05); the
// expand step's re-threshold divides by 0.2 itself (around 0.88 the computed window is 0.20000005).
TEST(ValueKernels, SmartStepsDivideByTheirWindows) {
    // The step is a power of two, so the sums are exact and the loop meets 0, 0.5 and 1
    // themselves, 513 values in all.
    for (float v = 0.0f; v <= 1.0f; v += 1.0f / 512.0f) {
        // The comparison is exact on purpose: dividing by the computed window instead of 0.2 can
        // change the last bits, which a tolerance would hide.
        for (const float c : {0.12f, 0.88f})
            EXPECT_EQ(smart_expand_kernel(v, c), smoothstep_unit((v - (c - 0.1f)) / 0.2f))
                << v << " around " << c;
        for (const float t : {0.05f, 0.5f, 0.95f})
            EXPECT_EQ(smart_threshold_kernel(v, t),
                      smoothstep_unit((v - (t - 0.05f)) / ((t + 0.05f) - (t - 0.05f))))
                << v << " at " << t;
    }
}

TEST(ValueKernels, RampShapes) {
    // The figures in these tests fit a centre of 0.5 - 0.4a and a slope of 1 + 7|a| with a =
    // amount / 100: 50 gives 0.3 and 4.5, -100 gives 0.9 and 8. The sign moves the centre and the
    // size sets the steepness.
    const auto r50 = selection_ramp_shape(50.0f);
    ASSERT_TRUE(r50);
    EXPECT_FLOAT_EQ(r50->centre, 0.3f);
    EXPECT_FLOAT_EQ(r50->slope, 4.5f);
    const auto rm100 = selection_ramp_shape(-100.0f);
    ASSERT_TRUE(rm100);
    EXPECT_FLOAT_EQ(rm100->centre, 0.9f);
    EXPECT_FLOAT_EQ(rm100->slope, 8.0f);
    // Amounts this close to 0, like NaN, give no shape at all, so the result has to be tested
    // before use.
    EXPECT_FALSE(selection_ramp_shape(0.005f));
    EXPECT_FALSE(selection_ramp_shape(kNaN));
}

TEST(Folds, CombineOpsWithNaN) {
    struct Case {
        CombineOp op;
        float acc;
        float m;
        float want;
    };
    // Add takes the larger value, not the sum, and Intersect the smaller, not the product; both
    // keep the accumulated value when the mask is NaN. Subtract multiplies by 1 - m, so 0.5 and
    // 0.5 give 0.25.
    const Case cases[] = {
        {CombineOp::Replace, 0.3f, 0.6f, 0.6f},   {CombineOp::Add, 0.3f, 0.6f, 0.6f},
        {CombineOp::Add, 0.3f, kNaN, 0.3f},       {CombineOp::Subtract, 0.5f, 0.5f, 0.25f},
        {CombineOp::Intersect, 0.3f, 0.6f, 0.3f}, {CombineOp::Intersect, 0.3f, kNaN, 0.3f},
    };
    for (const Case& c : cases) {
        std::vector<float> acc{c.acc};
        const std::vector<float> m{c.m};
        combine_region_mask(acc, m, c.op);
        EXPECT_FLOAT_EQ(acc[0], c.want) << static_cast<int>(c.op);
    }
    // Subtract has no such protection: NaN runs through the product into the result. It is checked
    // apart from the table because NaN compares equal to nothing.
    std::vector<float> acc{0.5f};
    combine_region_mask(acc, std::vector<float>{kNaN}, CombineOp::Subtract);
    EXPECT_TRUE(std::isnan(acc[0]));
}

TEST(Folds, RangeWindow) {
    // The limits may come in either order and are sorted. A NaN limit gives way to the other one,
    // and a softness of 0 is raised to 0.0001, so the rim keeps some width.
    const RangeWindow w = range_window_of(0.8f, 0.2f, 0.1f);
    EXPECT_FLOAT_EQ(w.lo, 0.2f);
    EXPECT_FLOAT_EQ(w.hi, 0.8f);
    EXPECT_FLOAT_EQ(range_window_of(0.1f, 0.2f, 0.0f).soft, 0.0001f);
    EXPECT_FLOAT_EQ(range_window_of(kNaN, 0.2f, 0.0f).lo, 0.2f);
    const std::vector<float> c{0.2f, 0.1f, 0.9f, kNaN, 0.5f, 0.15f};
    // Starting from -1 shows that each output value is written, as no expected value is negative.
    std::vector<float> out(c.size(), -1.0f);
    range_window(out, c, w);
    // The limits count as inside, so 0.2 gives 1. The rim lies outside them: 0.15 is halfway down
    // the softness of 0.1 and gives 0.5, while 0.1 and 0.9 are at its end and give 0. A NaN input
    // gives 1, so it is not restricted.
    const float want[] = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f};
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_NEAR(out[i], want[i], 1e-5) << i;
}

TEST(Folds, StrokeFoldsAndErase) {
    std::vector<float> sel{0.2f, 0.8f, 0.5f};
    apply_foreground_stroke(sel, std::vector<float>{0.6f, 0.1f, kNaN});
    // The foreground stroke takes the larger of the two values, so a weak stroke cannot lower a
    // selection, and NaN leaves it alone.
    EXPECT_EQ(sel, (std::vector<float>{0.6f, 0.8f, 0.5f}));
    apply_background_stroke(sel, std::vector<float>{0.6f, 0.0f, 1.0f});
    // The background stroke limits the selection to 1 - stroke: the smaller of 0.6 and 0.4 is 0.4.
    // A product would give 0.24.
    EXPECT_FLOAT_EQ(sel[0], 0.4f);
    EXPECT_FLOAT_EQ(sel[2], 0.0f);
    std::vector<float> f{0.0f, 1.0f};
    // The feather stroke blends instead of taking an extreme. In the second entry 1 moves halfway
    // to 0.5 and gives 0.75. In the first, the 2.0 acts as 1; unclamped it would give 1 instead of
    // 0.5.
    apply_feather_stroke(f, std::vector<float>{0.5f, 0.5f}, std::vector<float>{2.0f, 0.5f});
    EXPECT_EQ(f, (std::vector<float>{0.5f, 0.75f}));
    // Erase at coverage 0.25 keeps three quarters; 0, negative and NaN coverage keep all.
    std::vector<float> acc{0.8f, 0.8f, 0.8f, 0.8f, 0.8f};
    erase_by_coverage(acc, std::vector<float>{0.25f, 1.0f, 0.0f, -1.0f, kNaN});
    EXPECT_EQ(acc, (std::vector<float>{0.6f, 0.0f, 0.8f, 0.8f, 0.8f}));
}

// A w x h plane with a filled rectangle [x0, x1) x [y0, y1).
std::vector<float> rect_plane(std::uint64_t w, std::uint64_t h, std::uint64_t x0, std::uint64_t x1,
                              std::uint64_t y0, std::uint64_t y1) {
    std::vector<float> p(w * h, 0.0f);
    for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = x0; x < x1; ++x) p[y * w + x] = 1.0f;
    return p;
}

TEST(Refinements, ChamferDistances) {
    const std::vector<float> p = rect_plane(7, 5, 3, 4, 2, 3);  // one seed at (3, 2)
    const OwnedArray<float> d = chamfer_distance(p, 7, 5, true);
    // Straight steps cost 1 and diagonal ones the square root of 2. From the seed, (6, 2) is three
    // straight steps, (1, 0) two diagonals, and (0, 4) two diagonals and one straight step.
    EXPECT_EQ(d[2 * 7 + 3], 0.0f);
    EXPECT_EQ(d[2 * 7 + 6], 3.0f);
    EXPECT_FLOAT_EQ(d[0 * 7 + 1], 2.0f * 1.4142135f);
    EXPECT_FLOAT_EQ(d[4 * 7 + 0], 1.0f + 2.0f * 1.4142135f);
    const std::vector<float> none(6, 0.0f);
    // Without a seed the starting value 1000000 stays everywhere: it is finite, but larger than
    // the distances in any plane used here.
    for (float v : chamfer_distance(none, 3, 2, true)) EXPECT_EQ(v, 1000000.0f);
}

// The distance transform one pixel at a time, as its definition reads.
std::vector<float> chamfer_reference(const std::vector<float>& plane, std::uint64_t w,
                                     std::uint64_t h, bool inside) {
    const float diag = 1.4142135f;
    std::vector<float> d(w * h);
    // A value of exactly 0.5 belongs to the inside, so the two settings of the flag split the
    // pixels without overlap.
    for (std::uint64_t i = 0; i < w * h; ++i)
        d[i] = (inside ? plane[i] >= 0.5f : plane[i] < 0.5f) ? 0.0f : 1000000.0f;
    // Neighbours beyond the border read as infinity, so they cannot win the minimum and the passes
    // need no special case for edges.
    const auto at = [&](std::int64_t x, std::int64_t y) -> float {
        if (x < 0 || y < 0 || x >= static_cast<std::int64_t>(w) ||
            y >= static_cast<std::int64_t>(h))
            return std::numeric_limits<float>::infinity();
        return d[static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)];
    };
    // Signed sizes let x - 1 reach -1 at the border and let the second pass count down past 0;
    // unsigned counters would wrap instead.
    const auto sw = static_cast<std::int64_t>(w), sh = static_cast<std::int64_t>(h);
    // The first pass reads the row above and the pixel to the left, which it has already updated,
    // so a distance travels across the whole plane in one sweep. This depends on writing in place
    // and in this order.
    for (std::int64_t y = 0; y < sh; ++y)
        for (std::int64_t x = 0; x < sw; ++x) {
            float v = at(x, y);
            v = std::min({v, at(x, y - 1) + 1.0f, at(x - 1, y - 1) + diag, at(x + 1, y - 1) + diag,
                          at(x - 1, y) + 1.0f});
            d[static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)] = v;
        }
    // The second pass mirrors the first from the last pixel and carries distances up and to the
    // left. It has to start from the first pass's results.
    for (std::int64_t y = sh - 1; y >= 0; --y)
        for (std::int64_t x = sw - 1; x >= 0; --x) {
            float v = at(x, y);
            v = std::min({v, at(x, y + 1) + 1.0f, at(x + 1, y + 1) + diag, at(x - 1, y + 1) + diag,
                          at(x + 1, y) + 1.0f});
            d[static_cast<std::uint64_t>(y) * w + static_cast<std::uint64_t>(x)] = v;
        }
    return d;
}

TEST(Refinements, ChamferEqualsThePixelByPixelPasses) {
    struct Size {
        std::uint64_t w, h;
    };
    std::uint32_t seed = 12345;
    // Single rows and columns have no diagonal neighbours.
    for (const Size s :
         {Size{1, 9}, Size{9, 1}, Size{2, 2}, Size{5, 7}, Size{37, 23}, Size{64, 13}}) {
        std::vector<float> plane(s.w * s.h);
        for (float& v : plane) {
            // The unsigned arithmetic wraps by definition, so a fixed seed gives the same planes
            // on each run. The low 8 bits are dropped below because they repeat after short cycles
            // in this kind of generator.
            seed = seed * 1664525u + 1013904223u;
            v = (seed >> 8) % 17 == 0 ? 1.0f : 0.0f;  // sparse seeds
        }
        for (bool inside : {true, false}) {
            const OwnedArray<float> d = chamfer_distance(plane, s.w, s.h, inside);
            const std::vector<float> want = chamfer_reference(plane, s.w, s.h, inside);
            for (std::uint64_t i = 0; i < want.size(); ++i)
                ASSERT_EQ(d[i], want[i]) << s.w << " x " << s.h << " at " << i;
        }
    }
}

TEST(Refinements, GrowAndShrinkMoveTheEdgeByTheRadius) {
    // grow 0.1 on a 4000 x 3000 frame is 3000 x 0.005 = 15 pixels.
    EXPECT_FLOAT_EQ(3000.0f * (0.1f * 0.05f), 15.0f);
    constexpr std::uint64_t w = 120, h = 60;
    // The rectangle's left edge (columns 30..89, rows 5..54 filled) at half value after the move:
    // grown outward by r, shrunk inward by |r| (distances run between pixel centres).
    struct Case {
        float r;
        std::uint64_t half;
    };
    // Row 30 is farther from the top and bottom edges than any of these radii, so the left edge
    // decides. Growing by 15, column 15 is 15 pixels from the filled column 30. Shrinking by 15,
    // column 44 is 15 pixels from the empty column 29.
    for (const Case c : {Case{15.0f, 15}, Case{-15.0f, 44}, Case{3.0f, 27}}) {
        SCOPED_TRACE(c.r);
        std::vector<float> p = rect_plane(w, h, 30, 90, 5, 55);
        grow_selection(p, w, h, c.r);
        EXPECT_FLOAT_EQ(p[30 * w + c.half], 0.5f);
        // The new edge is one pixel wide: the next column inwards is fully selected and the next
        // one outwards is empty.
        EXPECT_EQ(p[30 * w + c.half + 1], 1.0f);
        EXPECT_EQ(p[30 * w + c.half - 1], 0.0f);
    }
    std::vector<float> p = rect_plane(w, h, 30, 50, 20, 40);
    const std::vector<float> before = p;
    // A radius this close to 0 must return the plane bit for bit.
    grow_selection(p, w, h, 0.005f);
    EXPECT_EQ(p, before);
}

TEST(Refinements, GrowInBandsGivesTheWholeFramesBits) {
    // Blobs, thin lines and lone pixels over a frame tall enough to be cut into bands; the grown
    // plane must equal the one made from the whole frame's distances, for growths and shrinks
    // around and beyond the band's context rows.
    constexpr std::uint64_t w = 257, h = 900;
    std::vector<float> plane(w * h, 0.0f);
    std::uint32_t seed = 777;
    // The lambda advances the captured seed, so adding, removing or reordering a call changes the
    // whole plane that follows.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int k = 0; k < 40; ++k) {
        // The centre is held in doubles so that x - cx below can be negative; with unsigned values
        // it would wrap. The three draws happen in the order written.
        const double cx = next() % w, cy = next() % h, rr = 2.0 + next() % 60;
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < rr * rr) plane[y * w + x] = 1.0f;
    }
    for (std::uint64_t y = 0; y < h; ++y) plane[y * w + 128] = 1.0f;  // a column through every cut
    // One write in three sets 0.6, which counts as inside without being 1; the others punch empty
    // holes into the blobs.
    for (int k = 0; k < 300; ++k) plane[next() % (w * h)] = (k % 3 == 0) ? 0.6f : 0.0f;
    for (const float r : {3.0f, -3.0f, 10.5f, -0.3f, 0.7f, 30.0f, -30.0f, 120.0f}) {
        SCOPED_TRACE(r);
        // The distances come from the untouched plane, because grow_selection works in place on
        // its copy.
        const OwnedArray<float> d_in = chamfer_distance(plane, w, h, true);
        const OwnedArray<float> d_out = chamfer_distance(plane, w, h, false);
        std::vector<float> got = plane;
        grow_selection(got, w, h, r);
        for (std::uint64_t i = 0; i < w * h; ++i) {
            // The difference is a signed distance: positive outside, negative inside. A value
            // equal to r gives one half, and the edge runs over half a pixel on each side. For r =
            // 3, distances 2, 3 and 4 give 1, 0.5 and 0.
            const float want = 1.0f - smoothstep_between(r - 0.5f, r + 0.5f, d_in[i] - d_out[i]);
            ASSERT_EQ(got[i], want) << "row " << i / w << " column " << i % w;
        }
    }
}

TEST(Refinements, BoxBlurTwiceMeansOverClippedWindows) {
    std::vector<float> flat(12, 0.7f);
    // The radius 5 is larger than the plane, so each window is clipped. The sum has to be divided
    // by the pixels actually covered, not by the full 11 x 11.
    box_blur_twice(flat, 4, 3, 5);
    for (float v : flat) EXPECT_NEAR(v, 0.7f, 1e-6);  // borders not darkened
    // One row: the window mean, twice.
    std::vector<float> row{0.0f, 0.0f, 3.0f, 0.0f, 0.0f};
    box_blur_twice(row, 5, 1, 1);
    // Pass 1: 0, 1, 1, 1, 0. Pass 2: 0.5, 2/3, 1, 2/3, 0.5.
    EXPECT_FLOAT_EQ(row[0], 0.5f);
    EXPECT_FLOAT_EQ(row[1], 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(row[2], 1.0f);
    // Rows far enough from a band's edge equal the full frame's bit for bit.
    constexpr std::uint64_t w = 31, h = 40, r = 3;
    std::vector<float> full(w * h);
    for (std::uint64_t i = 0; i < full.size(); ++i)
        full[i] = static_cast<float>((i * 7919) % 101) / 100.0f;
    // The band is rows 10 to 29 of the frame, copied before the frame is blurred in place.
    std::vector<float> band(full.begin() + 10 * w, full.begin() + 30 * w);
    box_blur_twice(full, w, h, r);
    box_blur_twice(band, w, 20, r);
    // Each of the two passes reaches r rows, so a result depends on rows up to 2r = 6 away. In the
    // 20-row band, rows 6 to 13 have all of them. The exact comparison also means that rounding
    // must not be carried down from rows farther off.
    for (std::uint64_t y = 2 * r; y < 20 - 2 * r; ++y)
        for (std::uint64_t x = 0; x < w; ++x) ASSERT_EQ(band[y * w + x], full[(y + 10) * w + x]);
}

TEST(Refinements, SmoothRoundsCornersAndBoxBlurMaskKeepsConstants) {
    std::vector<float> p = rect_plane(40, 40, 10, 30, 10, 30);
    smooth_selection(p, 40, 40, 3);
    // The centre is 10 pixels from the nearest edge, beyond the reach of the smoothing, and stays
    // exactly 1.
    EXPECT_EQ(p[20 * 40 + 20], 1.0f);
    // A plain mean of radius 3 would leave 16 of 49 here, about a third, so reaching exactly 0
    // takes more than averaging.
    EXPECT_EQ(p[10 * 40 + 10], 0.0f);  // the corner is cut
    EXPECT_EQ(p[0], 0.0f);
    const std::vector<float> flat(20, 0.4f);
    for (float v : box_blur_mask(flat, 5, 4, 0)) EXPECT_NEAR(v, 0.4f, 1e-6);
    // The plane is 2 wide and 3 high, and column 0 holds 1, 2, 3. With radius 1 the clipped means
    // are 1.5, 2 and 2.5; the zeros in column 1 must not enter them.
    const std::vector<float> col =
        box_blur_column(std::vector<float>{1, 0, 2, 0, 3, 0}, 2, 3, 0, 1);
    EXPECT_EQ(col, (std::vector<float>{1.5f, 2.0f, 2.5f}));
}

TEST(Refinements, MatteContrastAndRasterPlacement) {
    std::vector<float> m{0.125f, 0.5f, 0.875f, 0.0f};
    // An amount of 25 cuts 0.125 from each end, so 0.125 to 0.875 is stretched to 0 to 1 and
    // values outside are clamped. An amount of 0 leaves the mask as it is.
    apply_matte_contrast(m, 25.0f);
    EXPECT_EQ(m, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.0f}));
    std::vector<float> same{0.3f};
    apply_matte_contrast(same, 0.0f);
    EXPECT_EQ(same[0], 0.3f);

    // A 2 x 1 raster stretched over a 4 x 1 frame: positions 0, 0.25, 0.75, 1.
    RgbaImage raster = RgbaImage::create(2, 1);
    // A pixel takes four floats, so indices 0 and 4 are the reds of the two pixels.
    raster.data[0] = 0.0f;
    raster.data[4] = 1.0f;
    std::vector<float> plane(4, -1.0f);
    resample_raster_into_frame(raster, plane, 4, 1, {4, 1, 0, 0});
    EXPECT_EQ(plane, (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
    // A window of the frame: the same values at the same frame pixels.
    std::vector<float> window(2, -1.0f);
    // The window covers frame columns 1 and 2. Placed as a frame of its own it would match the
    // raster pixel for pixel and read 0 and 1.
    resample_raster_into_frame(raster, window, 2, 1, {4, 1, 1, 0});
    EXPECT_EQ(window, (std::vector<float>{0.25f, 0.75f}));
}

}  // namespace
}  // namespace tervix::engine
