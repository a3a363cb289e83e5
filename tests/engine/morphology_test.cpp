// Erosion and dilation: the running window extreme against a direct scan, the disc and square
// elements against direct neighbourhood extremes, the documented shapes and the global extreme.
#include "engine/morphology.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "engine/plane_filters.h"
#include "non_finite.h"

namespace tervix::engine {
namespace {

using test::kInf;
using test::kNaN;

// A NaN operand gives way to the other one. The scans below start from an infinity, so the
// accumulator stays a number, and a window holding nothing but NaN keeps that starting infinity.
float pick(float a, float b, bool dilate) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return dilate ? std::max(a, b) : std::min(a, b);
}

std::vector<float> random_plane(std::uint64_t n, unsigned seed, bool with_nan) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> p(n);
    for (float& v : p) v = u(rng);
    // NaN lands at indices 3, 20, 37 and so on, so a plane of three or fewer values gets none.
    if (with_nan)
        for (std::uint64_t i = 3; i < n; i += 17) p[i] = kNaN;
    return p;
}

// The extreme over the element at every pixel, by direct scan (rows beyond the plane skipped).
std::vector<float> direct(const std::vector<float>& p, std::uint64_t w, std::uint64_t h,
                          std::uint64_t r, bool round, bool dilate) {
    const std::int64_t ri = static_cast<std::int64_t>(r);
    // One half-width for each row offset from -r to r. Row dy is therefore read at index dy + ri,
    // with the topmost row of the disc at index 0.
    const std::vector<std::uint64_t> hw = disk_row_extents(r, -ri, ri);
    std::vector<float> out(w * h);
    for (std::int64_t y = 0; y < static_cast<std::int64_t>(h); ++y)
        for (std::int64_t x = 0; x < static_cast<std::int64_t>(w); ++x) {
            float m = dilate ? -kInf : kInf;
            for (std::int64_t dy = -ri; dy <= ri; ++dy) {
                const std::int64_t a = round ? static_cast<std::int64_t>(hw[dy + ri]) : ri;
                for (std::int64_t dx = -a; dx <= a; ++dx) {
                    // The coordinates are signed so that a step left of or above the plane turns
                    // negative and is skipped. In unsigned arithmetic it would wrap to a huge
                    // index.
                    const std::int64_t sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= static_cast<std::int64_t>(w) ||
                        sy >= static_cast<std::int64_t>(h))
                        continue;
                    m = pick(m, p[sy * w + sx], dilate);
                }
            }
            out[y * w + x] = m;
        }
    return out;
}

// Compares element by element because NaN differs from itself, so a plain vector comparison would
// reject two equal planes that hold NaN. It stops at the first difference to keep a wrong plane
// from flooding the log.
void expect_same(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) {
            ADD_FAILURE() << "at " << i << ": " << a[i] << " vs " << b[i];
            return;
        }
}

TEST(WindowExtreme, EqualsADirectScanWithNaNSkipped) {
    // One scratch serves every length and radius, so a result that depended on what an earlier,
    // differently sized run left behind would show up here.
    ExtremeScratch scratch;
    for (std::uint64_t n : {1, 2, 7, 40})
        for (std::uint64_t a : {0, 1, 2, 5, 39, 80})
            for (bool dilate : {false, true}) {
                // The seed leaves out the direction, so erosion and dilation see the same row for
                // a given length and radius.
                const std::vector<float> row = random_plane(n, unsigned(n * 131 + a), true);
                std::vector<float> out(n);
                window_extreme_1d(row, a, dilate, out, scratch);
                std::vector<float> want(n);
                for (std::int64_t x = 0; x < static_cast<std::int64_t>(n); ++x) {
                    float m = dilate ? -kInf : kInf;
                    for (std::int64_t k = x - static_cast<std::int64_t>(a);
                         k <= x + static_cast<std::int64_t>(a); ++k)
                        if (k >= 0 && k < static_cast<std::int64_t>(n)) m = pick(m, row[k], dilate);
                    // A zero radius copies the row, NaN included. With n 7 and a 0, index 3 must
                    // stay NaN, whereas the scan would leave its starting infinity there.
                    want[x] = a == 0 ? row[x] : m;
                }
                SCOPED_TRACE(::testing::Message()
                             << "n " << n << " a " << a << " dilate " << dilate);
                expect_same(out, want);
            }
}

TEST(MorphologyPass, RoundAndSquareEqualDirectNeighbourhoodExtremes) {
    struct Case {
        std::uint64_t w, h, r;
    };
    // The sizes include planes of a single row or column and elements larger than the plane: at r
    // 7 the element spans 15 rows, more than the 12 of the last case.
    const Case cases[] = {{1, 1, 1}, {9, 1, 2}, {1, 8, 3}, {23, 17, 1}, {23, 17, 4}, {31, 12, 7}};
    for (const Case& c : cases)
        for (bool round : {true, false})
            for (bool dilate : {true, false}) {
                const std::vector<float> p = random_plane(c.w * c.h, unsigned(c.w * c.r), true);
                SCOPED_TRACE(::testing::Message()
                             << c.w << " x " << c.h << " r " << c.r
                             << (round ? " round" : " square") << (dilate ? " dilate" : " erode"));
                expect_same(morphology_pass(p, c.w, c.h, c.r, round, dilate),
                            direct(p, c.w, c.h, c.r, round, dilate));
            }
}

TEST(MorphologyPass, SinglePixelDilatesToTheElement) {
    const std::uint64_t w = 9, h = 9;
    std::vector<float> p(w * h, 0.0f);
    p[4 * w + 4] = 1.0f;
    const auto count = [](const std::vector<float>& v) {
        int n = 0;
        for (float x : v) n += x == 1.0f;
        return n;
    };
    // A disc of radius 2 has rows of 1, 3, 5, 3 and 1 pixels, 13 in all; the square is 5 by 5.
    // Around the centre (4, 4) both reach from 2 to 6, clear of the border, so nothing is cut off.
    EXPECT_EQ(count(morphology_pass(p, w, h, 2, true, true)), 13);
    const std::vector<float> square = morphology_pass(p, w, h, 2, false, true);
    EXPECT_EQ(count(square), 25);
    for (std::uint64_t y = 2; y <= 6; ++y)
        for (std::uint64_t x = 2; x <= 6; ++x) EXPECT_EQ(square[y * w + x], 1.0f);
}

TEST(MorphologyPass, ErosionAtTheBorderKeepsAnAllOneMask) {
    // If pixels outside the plane counted as 0, erosion would eat a band three pixels wide along
    // the edges.
    const std::vector<float> ones(12 * 7, 1.0f);
    for (bool round : {true, false}) EXPECT_EQ(morphology_pass(ones, 12, 7, 3, round, false), ones);
}

TEST(MorphologyPass, RadiusPastTheFrameGivesTheGlobalExtreme) {
    const std::uint64_t w = 6, h = 8;  // diagonal 10, longer side 8
    std::vector<float> p = random_plane(w * h, 5, true);
    // The random values lie between 0 and 1, so 3 and -2 are the sole extremes. Indices 7 and 9
    // miss the NaN positions 3, 20 and 37, so the NaN values stay in the plane and must be skipped
    // for the uniform results to hold.
    p[7] = 3.0f;
    p[9] = -2.0f;
    for (std::uint64_t r : {10, 1000})
        EXPECT_EQ(morphology_pass(p, w, h, r, true, true), std::vector<float>(w * h, 3.0f));
    EXPECT_EQ(morphology_pass(p, w, h, 8, false, false), std::vector<float>(w * h, -2.0f));
    // Just under the limits the sweep still runs and agrees with the direct extremes.
    expect_same(morphology_pass(p, w, h, 9, true, false), direct(p, w, h, 9, true, false));
    expect_same(morphology_pass(p, w, h, 7, false, true), direct(p, w, h, 7, false, true));
}

TEST(MorphologyPass, ZeroSizesAndRadiusCopy) {
    const std::vector<float> p = {0.2f, kNaN, 5.0f};
    // Radius 0 keeps the NaN at index 1 instead of replacing it by a neighbour.
    expect_same(morphology_pass(p, 3, 1, 0, true, true), p);
    EXPECT_TRUE(morphology_pass({}, 0, 4, 3, true, true).empty());
}

}  // namespace
}  // namespace tervix::engine
