// The 6 x 6 pattern demosaic: the per-pattern tables, the border average, cancellation, stops on
// patterns the passes cannot use, and the tiled frame against a whole-frame computation written
// out here from the mosaic itself, on one worker and many.
#include "rawdec/xtrans.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "rawdec/develop.h"
#include <tbb/global_control.h>

#include "demosaic_sink.h"

#include "rawdec/levels.h"

namespace tervix::rawdec {
namespace {

// clang-format off
constexpr std::array<std::uint8_t, 36> kPattern = {
    1, 1, 0, 1, 1, 2,
    1, 1, 2, 1, 1, 0,
    2, 0, 1, 0, 2, 1,
    1, 1, 2, 1, 1, 0,
    1, 1, 0, 1, 1, 2,
    0, 2, 1, 2, 0, 1,
};
// clang-format on

using test::Collected;

// Builds a row-major mosaic that depends only on its size and seed, so the frame under test and
// the expected one can start from the same samples.
std::vector<std::uint16_t> test_mosaic(std::uint64_t w, std::uint64_t h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> s(w * h);
    for (std::uint64_t r = 0; r < h; ++r) {
        for (std::uint64_t c = 0; c < w; ++c) {
            // Drawn for both halves, so a pixel's random number depends on its position alone and
            // not on which branch uses it.
            const std::uint32_t noise = rng();
            // Smooth with noise in the top half, full-range noise below.
            s[r * w + c] = r < h / 2 ? static_cast<std::uint16_t>(r * 131 + c * 71 + noise % 900)
                                     : static_cast<std::uint16_t>(noise);
        }
    }
    return s;
}

// --- The whole-frame computation ----------------------------------------------------------------

std::vector<PackedRgb> naive_xtrans(const XTransMosaic& m, const LabSetup& lab) {
    // Works pass by pass over the whole frame, each pass staying far enough inside to find its
    // inputs ready: greens from 4 pixels in, colours from 4 + 2 = 6, differences from 7, votes
    // from 8 and the final blend from 9. Signed sizes keep the subtractions and the steps to the
    // left or up from wrapping.
    const std::int64_t w = static_cast<std::int64_t>(m.width);
    const std::int64_t h = static_cast<std::int64_t>(m.height);
    auto S = [&](std::int64_t r, std::int64_t c) -> std::int64_t { return m.samples[r * w + c]; };
    auto color = [&](std::int64_t r, std::int64_t c) {
        // The remainder of a negative number is negative in C++, so 6 is added before the second
        // remainder: -1 becomes 5, the last row or column of the pattern.
        return m.pattern[((r % 6 + 6) % 6) * 6 + (c % 6 + 6) % 6];
    };
    std::vector<PackedRgb> out(m.width * m.height);
    for (std::int64_t r = 0; r < h; ++r)
        for (std::int64_t c = 0; c < w; ++c) {
            // A colour found in neither window stays 0.
            std::array<std::int64_t, 3> px{};
            for (int k = 0; k < 3; ++k) {
                // The 5 x 5 window is tried only when the 3 x 3 one holds no sample of the colour.
                // Both are clipped to the frame, so a corner pixel starts from 2 x 2.
                for (std::int64_t reach : {1, 2}) {
                    std::int64_t sum = 0, count = 0;
                    for (std::int64_t y = std::max<std::int64_t>(0, r - reach);
                         y <= std::min(h - 1, r + reach); ++y)
                        for (std::int64_t x = std::max<std::int64_t>(0, c - reach);
                             x <= std::min(w - 1, c + reach); ++x)
                            if (color(y, x) == k) sum += S(y, x), ++count;
                    if (count) {
                        px[k] = sum / count;
                        break;
                    }
                }
            }
            // The pixel's own sample replaces the average, which also counted its neighbours of
            // the same colour.
            px[color(r, c)] = S(r, c);
            out[r * w + c] = pack_rgb(px[0], px[1], px[2]);
        }
    // Nine border pixels on each side leave nothing inside a side of 18 or less; the average is
    // then the final result.
    if (w <= 18 || h <= 18) return out;

    // green[d]: d = 0 along rows, 1 along columns; steps looked up in the mosaic itself.
    std::array<std::vector<std::int64_t>, 2> green{std::vector<std::int64_t>(w * h),
                                                   std::vector<std::int64_t>(w * h)};
    // The search below looks up to four steps away without a bounds check, so the margin of four
    // keeps it inside the mosaic.
    for (std::int64_t r = 4; r < h - 4; ++r)
        for (std::int64_t c = 4; c < w - 4; ++c)
            for (int d = 0; d < 2; ++d) {
                // Direction 0 steps through columns along the row, direction 1 through rows along
                // the column.
                const std::int64_t dr = d, dc = 1 - d;
                const std::int64_t s = S(r, c);
                // A measured green is taken as it is in both directions.
                if (color(r, c) == 1) {
                    green[d][r * w + c] = s;
                    continue;
                }
                // Steps to the closest sample of the target colour on one side, or 0 when four
                // steps hold none.
                auto nearest = [&](int target, std::int64_t sign) -> std::int64_t {
                    for (std::int64_t k = 1; k <= 4; ++k)
                        if (color(r + dr * k * sign, c + dc * k * sign) == target) return k;
                    return 0;
                };
                auto mean = [&](int target) -> std::int64_t {
                    // Each sample is weighted with the other one's distance, so the nearer counts
                    // more: at distances 1 and 2 the mean is (2 x near + far) / 3. With one side
                    // missing the other is used alone, and with both missing the pixel's own
                    // sample.
                    const std::int64_t a = nearest(target, 1), b = nearest(target, -1);
                    if (a && b)
                        return (S(r + dr * a, c + dc * a) * b + S(r - dr * b, c - dc * b) * a) /
                               (a + b);
                    if (a) return S(r + dr * a, c + dc * a);
                    if (b) return S(r - dr * b, c - dc * b);
                    return s;
                };
                std::int64_t g = mean(1);
                const int own = color(r, c);
                // Adds half of how far the pixel stands out from its own colour along the line:
                // with a green mean of 100, a sample of 120 and an own mean of 100, the green
                // becomes 110. A negative result is raised to 0 here, and the cap at 65535
                // follows.
                if (nearest(own, 1) || nearest(own, -1))
                    g = std::max<std::int64_t>(0, g + (s - mean(own)) / 2);
                green[d][r * w + c] = std::min<std::int64_t>(g, 65535);
            }
    std::array<std::vector<std::array<std::int64_t, 3>>, 2> rgb{
        std::vector<std::array<std::int64_t, 3>>(w * h),
        std::vector<std::array<std::int64_t, 3>>(w * h)};
    std::array<std::vector<std::int64_t>, 2> light{std::vector<std::int64_t>(w * h),
                                                   std::vector<std::int64_t>(w * h)};
    // The 5 x 5 window reads greens up to two pixels away, which exist from 4 pixels in, hence the
    // 6.
    for (std::int64_t r = 6; r < h - 6; ++r)
        for (std::int64_t c = 6; c < w - 6; ++c)
            for (int d = 0; d < 2; ++d) {
                const std::int64_t g = green[d][r * w + c];
                const int own = color(r, c);
                std::array<std::int64_t, 3> px{0, g, 0};
                px[own] = S(r, c);
                for (int k : {0, 2}) {
                    // The measured colour is kept, so a green pixel gets both red and blue here
                    // and the others get one of them.
                    if (own == k) continue;
                    std::int64_t sum = 0, total = 0;
                    for (std::int64_t dy = -2; dy <= 2; ++dy)
                        for (std::int64_t dx = -2; dx <= 2; ++dx) {
                            if ((dy || dx) && color(r + dy, c + dx) == k) {
                                // A neighbour on the direction's own line weighs more: for rows,
                                // one step sideways gives 120, one step up or down 120 / 8 = 15,
                                // and a diagonal 120 / 9 = 13 after truncation.
                                const std::int64_t wt = d == 0 ? 120 / (dx * dx + 8 * dy * dy)
                                                               : 120 / (dy * dy + 8 * dx * dx);
                                // Averages the difference between the colour and the green
                                // estimated at the same place, not the colour itself; this pixel's
                                // green is added back below.
                                sum += wt * (S(r + dy, c + dx) - green[d][(r + dy) * w + c + dx]);
                                total += wt;
                            }
                        }
                    // Rounds to the nearest whole number for negative sums as well. With a sum of
                    // -7 and a total of 4, floor(-5 / 4) gives -2, while integer division would
                    // cut -1.25 to -1.
                    const std::int64_t avg = static_cast<std::int64_t>(std::floor(
                        static_cast<double>(sum + total / 2) / static_cast<double>(total)));
                    px[k] = std::clamp<std::int64_t>(g + avg, 0, 65535);
                }
                rgb[d][r * w + c] = px;
                // The order of these float additions is part of the expected value: another order
                // can round differently, and the frames are compared for exact equality.
                float y = lab.matrix[3] * static_cast<float>(px[0]) + 0.5F;
                y += lab.matrix[4] * static_cast<float>(px[1]);
                y += lab.matrix[5] * static_cast<float>(px[2]);
                // The clamp keeps the table index in 0 to 65535; a matrix with negative entries
                // can push y below zero.
                const std::int64_t yi = std::clamp<std::int64_t>(saturating_i32(y), 0, 65535);
                // Lightness in steps of 1/64, limited to the signed 16-bit range: a table value of
                // 1 gives (116 - 16) x 64 = 6400.
                light[d][r * w + c] = static_cast<std::int64_t>(
                    std::clamp((lab.table[yi] * 116.0F - 16.0F) * 64.0F, -32768.0F, 32767.0F));
            }
    std::array<std::vector<std::uint64_t>, 2> var{std::vector<std::uint64_t>(w * h),
                                                  std::vector<std::uint64_t>(w * h)};
    for (std::int64_t r = 7; r < h - 7; ++r)
        for (std::int64_t c = 7; c < w - 7; ++c)
            for (int d = 0; d < 2; ++d) {
                // The offset to the next value in the direction: one place along the row, or a
                // whole row along the column.
                const std::int64_t step = d == 0 ? 1 : w;
                const std::int64_t l = light[d][r * w + c];
                const std::int64_t a = l - light[d][r * w + c + step];
                const std::int64_t b = l - light[d][r * w + c - step];
                // One squared difference reaches at most 65535 x 65535, which fits 32 bits, but
                // the sum of two may not, so it is capped.
                var[d][r * w + c] = std::min<std::uint64_t>(a * a + b * b, 4294967295U);
            }
    std::array<std::vector<std::int64_t>, 2> votes{std::vector<std::int64_t>(w * h),
                                                   std::vector<std::int64_t>(w * h)};
    for (std::int64_t r = 8; r < h - 8; ++r)
        for (std::int64_t c = 8; c < w - 8; ++c)
            for (std::int64_t y = r - 1; y <= r + 1; ++y)
                for (std::int64_t x = c - 1; x <= c + 1; ++x) {
                    // Nine positions vote on each pixel. The direction with the smaller variation
                    // gets the vote, and so does the other if it is at most eight times as large,
                    // so both can score. With a smallest variation of 0 the limit is 0 too, and
                    // only a direction that is equally flat joins in.
                    const std::uint64_t least = std::min(var[0][y * w + x], var[1][y * w + x]);
                    const std::uint64_t t = std::min<std::uint64_t>(8 * least, 4294967295U);
                    for (int d = 0; d < 2; ++d) votes[d][r * w + c] += var[d][y * w + x] <= t;
                }
    for (std::int64_t r = 9; r < h - 9; ++r)
        for (std::int64_t c = 9; c < w - 9; ++c) {
            std::array<std::uint64_t, 2> weight{};
            for (int d = 0; d < 2; ++d) {
                std::uint64_t sum = 0;
                for (std::int64_t y = r - 1; y <= r + 1; ++y)
                    for (std::int64_t x = c - 1; x <= c + 1; ++x) sum += votes[d][y * w + x];
                // Nine counts of up to nine give a sum of at most 81. The added 1 keeps the total
                // from being zero, and the fourth power favours the clearer direction strongly: 81
                // against 0 becomes 82 to the fourth against 1.
                weight[d] = (sum + 1) * (sum + 1) * (sum + 1) * (sum + 1);
            }
            const std::uint64_t total = weight[0] + weight[1];
            std::array<std::uint64_t, 3> px{};
            // Adding half the total rounds the blend to the nearest value. The products stay
            // non-negative because both directions' colours were limited to 0 to 65535.
            for (int k = 0; k < 3; ++k)
                px[k] = (rgb[1][r * w + c][k] * weight[1] + total / 2 +
                         rgb[0][r * w + c][k] * weight[0]) /
                        total;
            // Replaces the border average stored by the first pass; the outer nine pixels keep it.
            out[r * w + c] = pack_rgb(px[0], px[1], px[2]);
        }
    return out;
}

// --- Tests --------------------------------------------------------------------------------------

TEST(XTransWeight, FavoursTheDirectionsOwnLine) {
    struct Case {
        int direction;
        std::int64_t dy, dx, weight;
    };
    // The row weights follow 120 / (dx x dx + 8 x dy x dy), cut to a whole number: (-1, 2) gives
    // 120 / 12 = 10, and (2, 2) gives 120 / 40 = 3. Direction 1 swaps the roles of dy and dx.
    const std::vector<Case> cases = {
        {0, 0, 1, 120}, {0, 0, -2, 30}, {0, 1, 0, 15}, {0, 1, 1, 13},
        {0, -1, 2, 10}, {0, 2, 0, 3},   {0, 2, 2, 3},  {1, 1, 0, 120},
        {1, 0, 1, 15},  {1, 2, -1, 10}, {1, 0, -2, 3}, {1, -1, -1, 13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xtrans_weight(c.direction, c.dy, c.dx), c.weight)
            << c.direction << " " << c.dy << "," << c.dx;
    }
}

TEST(XTransNeighbourhood, DistancesLookOneToFourStepsAroundThePeriodicPattern) {
    const XTransNeighbourhood t = build_xtrans_neighbourhood(kPattern);
    struct Case {
        // Index into the 36 pattern cells, row x 6 + column, so cell 12 is row 2, column 0.
        std::size_t cell;
        std::array<std::uint8_t, 4> green, same;  // right, left, down, up
    };
    const std::vector<Case> cases = {
        // Green (0, 0): left passes blue (0, 5), up passes red (5, 0); never itself.
        {0, {1, 2, 1, 2}, {1, 2, 1, 2}},
        // Red (0, 2): no red within four steps along row 0; down (4, 2), up (4, 2) wrapped.
        {2, {1, 1, 2, 1}, {0, 0, 4, 2}},
        // Blue (2, 0): left wraps to (2, 4); no blue within four steps along column 0.
        {12, {2, 1, 1, 1}, {4, 2, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(t.green_distance[c.cell], c.green) << c.cell;
        EXPECT_EQ(t.same_distance[c.cell], c.same) << c.cell;
    }
    // A row with no green at all: its row greens are 0 both ways.
    std::array<std::uint8_t, 36> no_green = kPattern;
    // Row 0 becomes red, blue, red, blue, red, blue, so the next red to the right of cell 0 is two
    // steps away.
    for (std::size_t c = 0; c < 6; ++c) no_green[c] = c % 2 == 0 ? 0 : 2;
    const XTransNeighbourhood u = build_xtrans_neighbourhood(no_green);
    EXPECT_EQ(u.green_distance[0][kXTransRight], 0);
    EXPECT_EQ(u.green_distance[0][kXTransLeft], 0);
    EXPECT_EQ(u.same_distance[0][kXTransRight], 2);
}

TEST(XTransNeighbourhood, ListsHoldEachColoursOffsetsInVisitingOrderWithTheirWeights) {
    const XTransNeighbourhood t = build_xtrans_neighbourhood(kPattern);
    // Red cell (0, 2), row direction: the red offsets visited dy outer, dx inner.
    std::vector<XTransNeighbour> red_rows;
    // The expected list is built from the pattern in the same nested order, because the comparison
    // covers the order of the entries as well. The centre is left out.
    for (std::int64_t dy = -2; dy <= 2; ++dy)
        for (std::int64_t dx = -2; dx <= 2; ++dx)
            if ((dy != 0 || dx != 0) && kPattern[((dy + 6) % 6) * 6 + (2 + dx + 6) % 6] == 0)
                red_rows.push_back({dy, dx, 120 / (dx * dx + 8 * dy * dy)});
    EXPECT_EQ(t.lists[2][0], red_rows);
    EXPECT_EQ(t.lists[2][0].front(), (XTransNeighbour{-2, 0, 3}));  // (4, 2)
    std::size_t all = 0;
    // Summing the lists shows that no offset is lost or listed under two colours: 5 x 5 - 1 = 24
    // in each of two directions.
    for (std::size_t k = 0; k < kXTransLists; ++k) all += t.lists[2][k].size();
    EXPECT_EQ(all, 48U);  // 24 offsets in each direction
    // A colour absent from a 5 x 5 neighbourhood leaves its list empty.
    std::array<std::uint8_t, 36> sparse{};
    // One red cell among greens. Seen from that cell its next copy is six steps away, outside the
    // reach of two, so its red list is empty and all 24 neighbours are green.
    sparse.fill(1);
    sparse[0] = 0;
    const XTransNeighbourhood u = build_xtrans_neighbourhood(sparse);
    EXPECT_TRUE(u.lists[0][0].empty());
    EXPECT_TRUE(u.lists[0][2].empty());
    EXPECT_EQ(u.lists[0][1].size(), 24U);
}

TEST(XTransTiles, TileOriginsLeaveANinePixelBorder) {
    struct Case {
        std::uint64_t w, h;
        std::vector<TileOrigin> tiles;
    };
    // The inner height decides the number of rows of tiles: 146 - 18 = 128 fits one tile, while
    // 147 leaves 129 and starts a second at 9 + 128 = 137. A side of 18 leaves no tile, whatever
    // the other side is.
    const std::vector<Case> cases = {
        {19, 19, {{9, 9}}},
        {18, 40, {}},
        {19, 146, {{9, 9}}},
        {19, 147, {{9, 9}, {137, 9}}},
        {147, 19, {{9, 9}, {9, 137}}},
    };
    for (const Case& c : cases) EXPECT_EQ(demosaic_tiles(c.w, c.h, kXTransBorder), c.tiles);
}

TEST(XTransDemosaic, TiledFrameEqualsTheWholeFrameComputationOnOneWorkerAndMany) {
    struct Case {
        std::uint64_t w, h;
        std::array<float, 9> camera_to_output;
    };
    // The sizes cover several tiles both ways, a single inner pixel, two tiles stacked, and a
    // frame that is all border. The larger negative matrix entries drive the luminance past the
    // ends of its range.
    const std::vector<Case> cases = {
        {280, 150, {1.7F, -0.6F, -0.1F, -0.2F, 1.5F, -0.3F, 0.0F, -0.5F, 1.5F}},
        {19, 19, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {40, 147, {3, -2, 0, -2, 3, 0, 0, -2, 3}},
        {18, 25, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint16_t> samples = test_mosaic(c.w, c.h, 11);
        // The mosaic refers to the samples without owning them, so the vector has to outlive it.
        const XTransMosaic mosaic{samples, c.w, c.h, kPattern};
        const LabSetup lab = build_ahd_lab_tables(c.camera_to_output);
        const std::vector<PackedRgb> expect = naive_xtrans(mosaic, lab);
        for (int threads : {1, 8}) {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            Collected got(c.w, c.h);
            ASSERT_TRUE(demosaic_xtrans_frame(nullptr, mosaic, lab, got.sink()));
            // A count of exactly 1 for each pixel shows that the tiles and the border neither
            // overlap nor leave a gap.
            EXPECT_TRUE(std::ranges::all_of(got.times, [](std::uint8_t t) { return t == 1; }));
            for (std::uint64_t i = 0; i < expect.size(); ++i) {
                ASSERT_EQ(got.pixels[i], expect[i]) << c.w << " x " << c.h << " threads " << threads
                                                    << " at " << i / c.w << "," << i % c.w;
            }
        }
    }
}

TEST(InterpolateBorderPixelXTrans, MissingColoursFallBackToTheFiveByFiveWindow) {
    const std::uint64_t w = 6;
    const std::uint64_t h = 6;
    std::vector<std::uint16_t> samples(w * h);
    // Each sample equals its index, so an average can be traced to its positions: 13 is row 2,
    // column 1.
    for (std::uint64_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i);
    const XTransMosaic mosaic{samples, w, h, kPattern};
    struct Case {
        std::uint64_t r, c;
        std::array<int, 3> rgb;
    };
    // The averages are cut to whole numbers: (2 + 13) / 2 is 7, and the five greens around (2, 1)
    // add up to 64 and give 12. The pixel's own colour is its sample, 0 and 13.
    const std::vector<Case> cases = {
        // (0, 0) green: window rows 0-1, cols 0-1 is all green; 5 x 5 (rows 0-2, cols 0-2) holds
        // red at (0, 2), (2, 1) and blue at (1, 2), (2, 0).
        {0, 0, {(2 + 13) / 2, 0, (8 + 12) / 2}},
        // (2, 1) red: the 3 x 3 around it holds blue at (1, 2), (3, 2), (2, 0).
        {2, 1, {13, (6 + 7 + 18 + 19 + 14) / 5, (8 + 20 + 12) / 3}},
    };
    for (const Case& c : cases) {
        const PackedRgb p = interpolate_border_pixel_xtrans(mosaic, c.r, c.c);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(packed_channel(p, k), c.rgb[k]) << c.r << "," << c.c;
    }
}

TEST(XTransDemosaic, ASetCancelFlagWritesTheBorderButNoTile) {
    const std::uint8_t flag = 1;
    const LabSetup lab = build_ahd_lab_tables({1, 0, 0, 0, 1, 0, 0, 0, 1});
    // A side of 18 has only border, while 40 leaves 22 inner pixels and so a single tile.
    for (const std::uint64_t side : {std::uint64_t{18}, std::uint64_t{40}}) {
        const std::vector<std::uint16_t> samples = test_mosaic(side, side, 5);
        const XTransMosaic mosaic{samples, side, side, kPattern};
        Collected got(side, side);
        const auto result = demosaic_xtrans_frame(&flag, mosaic, lab, got.sink());
        if (side == 18) {
            EXPECT_TRUE(result);  // no tile: nothing looks at the flag
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "RAW develop canceled");
        // Cancelling does not undo the border: its pixels are written once, and the inner ones not
        // at all.
        for (std::uint64_t r = 0; r < side; ++r)
            for (std::uint64_t c = 0; c < side; ++c) {
                const bool border = r < 9 || r >= side - 9 || c < 9 || c >= side - 9;
                EXPECT_EQ(got.times[r * side + c], border ? 1 : 0) << r << "," << c;
            }
    }
}

TEST(XTransDemosaic, PatternsThePassesCannotUseStopTheDevelop) {
    const std::vector<std::uint16_t> samples(30 * 30, 100);
    const LabSetup lab = build_ahd_lab_tables({1, 0, 0, 0, 1, 0, 0, 0, 1});
    std::array<std::uint8_t, 36> fourth = kPattern;
    // Colour 3 is outside the three the passes handle, and a single such cell is enough for the
    // stop.
    fourth[7] = 3;
    std::array<std::uint8_t, 36> no_blue = kPattern;
    std::ranges::replace(no_blue, 2, 1);
    // The first mosaic has 899 samples where 30 x 30 needs 900; the last has no blue cell for the
    // blue averages to draw on.
    const std::vector<XTransMosaic> mosaics = {
        {std::span(samples).first(899), 30, 30, kPattern},
        {samples, 30, 30, fourth},
        {samples, 30, 30, no_blue},
    };
    for (const XTransMosaic& m : mosaics) {
        Collected got(30, 30);
        // These cases end in an exception, unlike cancellation, which comes back as an error
        // value.
        EXPECT_THROW((void)demosaic_xtrans_frame(nullptr, m, lab, got.sink()), DevelopStop);
    }
}

}  // namespace
}  // namespace tervix::rawdec
