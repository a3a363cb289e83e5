// The 2 x 2 demosaic: tile geometry, the border average, the tie rule, cancellation, stops on
// inconsistent frames, and the tiled result against a whole-frame computation written out here
// plane by plane, on one worker and many.
#include "rawdec/ahd.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "rawdec/develop.h"
#include "rawdec/finish_pixel.h"
#include <tbb/global_control.h>

#include "demosaic_sink.h"

namespace tervix::rawdec {
namespace {

// Indexed as (row & 1) * 2 + (col & 1), with 0 red, 1 green and 2 blue: even rows read red, green
// and odd rows green, blue.
constexpr std::array<std::uint8_t, 4> kRggb = {0, 1, 1, 2};

using test::Collected;

// The generator is seeded by the caller and drawn once per sample in row order, so equal arguments
// give equal frames and a failure can be repeated. Changing the width also changes which draw
// lands on which row.
std::vector<std::uint16_t> random_mosaic(std::uint64_t w, std::uint64_t h, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> s(w * h);
    for (std::uint64_t r = 0; r < h; ++r) {
        for (std::uint64_t c = 0; c < w; ++c) {
            // A smooth ramp with noise on the left, full-range noise (sharp edges, clamps, wrapping
            // chroma distances) on the right.
            const std::uint32_t noise = rng();
            // The ramp stays inside 16 bits for the sizes used here: the 300 x 270 frame peaks
            // below 269 * 97 + 149 * 53 + 512 = 34502. The right half keeps the low 16 bits of the
            // draw.
            s[r * w + c] = c < w / 2 ? static_cast<std::uint16_t>(r * 97 + c * 53 + noise % 512)
                                     : static_cast<std::uint16_t>(noise);
        }
    }
    return s;
}

// --- The whole-frame computation ----------------------------------------------------------------

std::uint32_t naive_index(float v) {
    // NaN fails both range comparisons and would reach the cast, where converting it to an integer
    // is undefined, so it is sent to entry 0 first. Values from 65535 up share the last of the
    // 65536 table entries.
    if (std::isnan(v) || v < 0.0F) return 0;
    return v >= 65535.0F ? 65535U : static_cast<std::uint32_t>(v);
}

// Reference result, built in passes that each need a finished neighbourhood from the one before.
// Greens stop 2 pixels from the edge, colours and Lab 3, homogeneity counts 4, and the final
// choice 5. Each pixel first gets the border average, and the last pass overwrites those at least
// 5 from all edges. A change to the arithmetic here changes what the tiled kernels are held to,
// bit for bit.
std::vector<PackedRgb> naive_ahd(const MosaicView& v, const LabSetup& lab) {
    const std::int64_t w = static_cast<std::int64_t>(v.width);
    const std::int64_t h = static_cast<std::int64_t>(v.height);
    // Samples are widened to signed 64 bits because the colour differences below can be negative.
    auto S = [&](std::int64_t r, std::int64_t c) -> std::int64_t { return v.samples[r * w + c]; };
    auto color = [&](std::int64_t r, std::int64_t c) { return v.cfa[(r & 1) * 2 + (c & 1)]; };
    auto clamp16 = [](std::int64_t x) { return std::clamp<std::int64_t>(x, 0, 65535); };
    std::vector<PackedRgb> out(v.width * v.height);

    for (std::int64_t r = 0; r < h; ++r) {
        for (std::int64_t c = 0; c < w; ++c) {
            // Sums and counts are kept per colour over a 3 x 3 window cut off at the frame's
            // edges, so a corner pixel averages over 4 samples and an edge pixel over 6 once the
            // frame is at least 2 x 2.
            std::array<std::uint64_t, 3> sum{}, count{};
            for (std::int64_t y = std::max<std::int64_t>(0, r - 1); y <= std::min(h - 1, r + 1);
                 ++y)
                for (std::int64_t x = std::max<std::int64_t>(0, c - 1); x <= std::min(w - 1, c + 1);
                     ++x) {
                    sum[color(y, x)] += S(y, x);
                    ++count[color(y, x)];
                }
            std::array<std::uint64_t, 3> px{};
            // The division truncates, and a colour absent from the window becomes 0 instead of
            // dividing by zero.
            for (int k = 0; k < 3; ++k) px[k] = count[k] ? sum[k] / count[k] : 0;
            // The pixel's own colour was averaged with its neighbours above, so the measured
            // sample has to replace it afterwards.
            px[color(r, c)] = S(r, c);
            out[r * w + c] = pack_rgb(px[0], px[1], px[2]);
        }
    }
    // With 5 border pixels on each side, a side of 10 leaves no interior and a side of 11 leaves
    // one row or column. The border average is then the whole answer.
    if (w <= 10 || h <= 10) return out;

    // Planes over the whole frame; [d] is 0 for the row direction, 1 for the column direction.
    std::array<std::vector<std::int64_t>, 2> green{std::vector<std::int64_t>(w * h),
                                                   std::vector<std::int64_t>(w * h)};
    // The filter reads samples two pixels away, hence the margin of 2.
    for (std::int64_t r = 2; r < h - 2; ++r)
        for (std::int64_t c = 2; c < w - 2; ++c) {
            if (color(r, c) == 1) {
                // A measured green is the same in both directions, so the candidates differ only
                // at red and blue pixels and in what is interpolated from those.
                green[0][r * w + c] = green[1][r * w + c] = S(r, c);
                continue;
            }
            // Twice the three middle samples minus the outer two, over 4. With neighbours 100 and
            // 200, centre 300 and outer samples 100 and 100 this is (1200 - 200) / 4 = 250.
            const std::int64_t gh = static_cast<std::int64_t>(std::floor(
                ((S(r, c - 1) + S(r, c) + S(r, c + 1)) * 2.0 - S(r, c - 2) - S(r, c + 2)) / 4.0));
            const std::int64_t gv = static_cast<std::int64_t>(std::floor(
                ((S(r - 1, c) + S(r, c) + S(r + 1, c)) * 2.0 - S(r - 2, c) - S(r + 2, c)) / 4.0));
            // The estimate may not leave the range of the two adjacent greens, so the 250 of
            // neighbours 100 and 200 becomes 200. This also keeps it within 16 bits.
            green[0][r * w + c] = std::clamp(gh, std::min(S(r, c - 1), S(r, c + 1)),
                                             std::max(S(r, c - 1), S(r, c + 1)));
            green[1][r * w + c] = std::clamp(gv, std::min(S(r - 1, c), S(r + 1, c)),
                                             std::max(S(r - 1, c), S(r + 1, c)));
        }
    // Rounds towards minus infinity, unlike integer division: -3 over 2 gives -2, not -1. Colour
    // differences are often negative, so truncation would put those pixels one too high.
    auto floor_div = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::int64_t>(std::floor(static_cast<double>(a) / b));
    };
    std::array<std::vector<std::array<std::int64_t, 3>>, 2> rgb, lb;
    for (int d = 0; d < 2; ++d) {
        // Resizing fills the planes with zeros, and the 3-pixel rim stays zero. The homogeneity
        // pass starts at 4 so that its neighbours are never taken from that rim.
        rgb[d].resize(w * h);
        lb[d].resize(w * h);
        auto G = [&](std::int64_t r, std::int64_t c) { return green[d][r * w + c]; };
        // One pixel further in than the greens, since each colour difference needs the green
        // candidate of an adjacent pixel.
        for (std::int64_t r = 3; r < h - 3; ++r)
            for (std::int64_t c = 3; c < w - 3; ++c) {
                std::array<std::int64_t, 3> px{};
                const int own = color(r, c);
                if (own == 1) {
                    // At a green pixel the left and right neighbours share one colour and those
                    // above and below have the other. As red is 0 and blue is 2, the other one is
                    // 2 - k.
                    const int k = color(r, c + 1);
                    // Half the summed sample-minus-green differences is added to the local green.
                    // With green 100, samples 130 and 141 and their greens 110 and 110, the sum is
                    // 51, floor_div gives 25 and the result is 125.
                    px[k] = clamp16(
                        G(r, c) +
                        floor_div(S(r, c - 1) + S(r, c + 1) - G(r, c - 1) - G(r, c + 1), 2));
                    px[2 - k] = clamp16(
                        G(r, c) +
                        floor_div(S(r - 1, c) + S(r + 1, c) - G(r - 1, c) - G(r + 1, c), 2));
                } else {
                    // Starting at 1 shifts the rounding of the division by 4: a difference sum of
                    // 3 gives 1 instead of 0, while a sum of 2 still gives 0.
                    std::int64_t diff = 1;
                    for (std::int64_t dy : {-1, 1})
                        for (std::int64_t dx : {-1, 1})
                            diff += S(r + dy, c + dx) - G(r + dy, c + dx);
                    // The four diagonal neighbours of a red pixel are blue and those of a blue
                    // pixel are red, so 2 - own is the one colour still to be found here.
                    px[2 - own] = clamp16(G(r, c) + floor_div(diff, 4));
                    px[own] = S(r, c);
                }
                px[1] = G(r, c);
                rgb[d][r * w + c] = px;
                const auto& m = lab.matrix;
                std::array<float, 3> f{};
                for (int row = 0; row < 3; ++row) {
                    // Float addition depends on its order, and results are compared for exact
                    // equality, so 0.5 must join the first product before the other two. It turns
                    // the truncation in naive_index into rounding to nearest.
                    float acc = m[row * 3] * static_cast<float>(px[0]) + 0.5F;
                    acc += m[row * 3 + 1] * static_cast<float>(px[1]);
                    acc += m[row * 3 + 2] * static_cast<float>(px[2]);
                    f[row] = lab.table[naive_index(acc)];
                }
                // Limits to the signed 16-bit range, then drops the fraction towards zero, so -1.9
                // becomes -1.
                auto to16 = [](float x) {
                    return static_cast<std::int64_t>(std::clamp(x, -32768.0F, 32767.0F));
                };
                // Lightness, a and b share a scale of 64: the usual Lab factors 500 and 200 appear
                // as 32000 and 12800. A table value of 1 in the middle row gives (116 - 16) * 64 =
                // 6400.
                lb[d][r * w + c] = {to16((116.0F * f[1] - 16.0F) * 64.0F),
                                    to16((f[0] - f[1]) * 32000.0F), to16((f[1] - f[2]) * 12800.0F)};
            }
    }
    std::array<std::vector<int>, 2> homo{std::vector<int>(w * h), std::vector<int>(w * h)};
    // The order matters: entries 0 and 1 lie along the row and entries 2 and 3 along the column,
    // and the limits below pick them by these indices.
    const std::array<std::array<std::int64_t, 2>, 4> near = {{{0, -1}, {0, 1}, {-1, 0}, {1, 0}}};
    for (std::int64_t r = 4; r < h - 4; ++r)
        for (std::int64_t c = 4; c < w - 4; ++c) {
            std::array<std::array<std::int64_t, 4>, 2> dl{}, dc{};
            for (int d = 0; d < 2; ++d)
                for (int q = 0; q < 4; ++q) {
                    const auto& p = lb[d][r * w + c];
                    const auto& o = lb[d][(r + near[q][0]) * w + c + near[q][1]];
                    dl[d][q] = std::abs(p[0] - o[0]);
                    // The exact sum reduced to a signed 32-bit value.
                    const std::int64_t exact =
                        (p[1] - o[1]) * (p[1] - o[1]) + (p[2] - o[2]) * (p[2] - o[2]);
                    // One subtraction of 2^32 is enough. Table values run from about 0.138 to 1,
                    // so a differs by at most about 55172 and b by about 22068, and the squares
                    // add up to about 3.53e9, under 2^32. A sum of 3000000000 becomes -1294967296
                    // and so compares as closer than any distance that did not wrap.
                    dc[d][q] =
                        exact >= (std::int64_t{1} << 31) ? exact - (std::int64_t{1} << 32) : exact;
                }
            // Each candidate is judged along its own direction by its larger distance, and the
            // smaller of the two becomes the shared limit. Row distances 10 and 30 with column
            // distances 20 and 25 give min(30, 25) = 25.
            const std::int64_t el =
                std::min(std::max(dl[0][0], dl[0][1]), std::max(dl[1][2], dl[1][3]));
            const std::int64_t ec =
                std::min(std::max(dc[0][0], dc[0][1]), std::max(dc[1][2], dc[1][3]));
            // A neighbour counts only if both lightness and colour are within their limits, so
            // each count runs from 0 to 4. Equality passes, which makes a flat area score 4 in
            // both directions.
            for (int d = 0; d < 2; ++d)
                for (int q = 0; q < 4; ++q) homo[d][r * w + c] += dl[d][q] <= el && dc[d][q] <= ec;
        }
    for (std::int64_t r = 5; r < h - 5; ++r)
        for (std::int64_t c = 5; c < w - 5; ++c) {
            // Counts are summed over 3 x 3 pixels, at most 36 per direction, so that one noisy
            // pixel does not decide alone.
            std::array<int, 2> sums{};
            for (int d = 0; d < 2; ++d)
                for (std::int64_t y = r - 1; y <= r + 1; ++y)
                    for (std::int64_t x = c - 1; x <= c + 1; ++x) sums[d] += homo[d][y * w + x];
            const auto& a = rgb[0][r * w + c];
            const auto& b = rgb[1][r * w + c];
            std::array<std::int64_t, 3> px{};
            // The larger sum wins for all three channels together. Only an exact tie mixes the
            // candidates, as a mean rounded down.
            for (int k = 0; k < 3; ++k)
                px[k] = sums[0] == sums[1] ? (a[k] + b[k]) / 2 : (sums[1] > sums[0] ? b[k] : a[k]);
            out[r * w + c] = pack_rgb(px[0], px[1], px[2]);
        }
    return out;
}

// --- Tests --------------------------------------------------------------------------------------

TEST(AhdTiles, TileOriginsCoverTheInteriorInRowMajorOrder) {
    struct Case {
        std::uint64_t w, h;
        std::vector<std::uint64_t> rows, cols;
    };
    // Interior rows and columns run from 5 to the size minus 5, in steps of 128. A height of 138
    // ends at 133 and fits one tile, while 139 needs a second tile at row 133 for a single row. A
    // side of 10 yields no tiles.
    const std::vector<Case> cases = {
        {11, 11, {5}, {5}},  {10, 300, {}, {}},        {300, 10, {}, {}},
        {20, 138, {5}, {5}}, {20, 139, {5, 133}, {5}}, {300, 20, {5}, {5, 133, 261}},
    };
    for (const Case& c : cases) {
        std::vector<TileOrigin> expect;
        for (auto r : c.rows)
            for (auto col : c.cols) expect.push_back({r, col});
        EXPECT_EQ(ahd_tiles(c.w, c.h), expect) << c.w << " x " << c.h;
    }
}

// The reference is computed once per case and compared exactly with six runs, so a difference
// between kernels, or one that depends on scheduling, shows up at its pixel.
TEST(AhdDemosaic, TiledFrameEqualsTheWholeFrameComputationOnOneWorkerAndMany) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::uint64_t w, h;
        std::array<std::uint8_t, 4> cfa;
        std::array<float, 9> camera_to_output;
    };
    // The sizes pick tile shapes: 300 x 270 has several tiles each way, 139 leaves a last tile one
    // column wide, 12 x 11 has an interior of 2 x 1 and 10 x 9 has none. The NaN matrix entry
    // drives the table index down its NaN path.
    const std::vector<Case> cases = {
        {300, 270, kRggb, {1.6F, -0.5F, -0.1F, -0.2F, 1.4F, -0.2F, 0.0F, -0.6F, 1.6F}},
        {139, 138, {2, 1, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {141, 17, {1, 0, 2, 1}, {4, -3, 0, -3, 4, 0, 0, -3, 4}},
        {12, 11, {1, 2, 0, 1}, {1, 0, nan, 0, 1, 0, 0, 0, 1}},
        {10, 9, kRggb, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        // Last tiles 37 and 21 wide and 19 high: rows the kernels' runs do not divide, whose last
        // run starts at the other column parity.
        {175, 29, {1, 2, 0, 1}, {1.2F, -0.1F, -0.1F, -0.3F, 1.5F, -0.2F, 0.1F, -0.4F, 1.3F}},
        {159, 152, {0, 1, 1, 2}, {1, 0, 0, 0, 1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint16_t> mosaic = random_mosaic(c.w, c.h, 7);
        const MosaicView view{mosaic, c.w, c.h, c.cfa};
        const LabSetup lab = build_ahd_lab_tables(c.camera_to_output);
        const std::vector<PackedRgb> expect = naive_ahd(view, lab);
        for (const auto& [threads, kernel] :
             {std::pair{1, AhdKernel::Best}, std::pair{8, AhdKernel::Best},
              std::pair{1, AhdKernel::Avx2}, std::pair{8, AhdKernel::Avx2},
              std::pair{1, AhdKernel::Baseline}, std::pair{8, AhdKernel::Baseline}}) {
            // The limit lasts as long as this object, so it must stay alive through the demosaic
            // call. It is an upper bound: 8 permits that many threads but does not force them.
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            Collected got(c.w, c.h);
            ASSERT_TRUE(demosaic_bayer_ahd(nullptr, view, lab, got.sink(), kernel));
            // A pixel stored twice with the same value would pass the comparison below. This
            // catches tiles that overlap each other or the border, as well as pixels left out.
            EXPECT_TRUE(std::ranges::all_of(got.times, [](std::uint8_t t) { return t == 1; }))
                << c.w << " x " << c.h;
            const int lanes = static_cast<int>(kernel);  // 0 best, 1 AVX2, 2 baseline
            for (std::uint64_t i = 0; i < expect.size(); ++i) {
                ASSERT_EQ(got.pixels[i], expect[i])
                    << c.w << " x " << c.h << " threads " << threads << " kernel " << lanes
                    << " at row " << i / c.w << " col " << i % c.w;
            }
        }
    }
}

TEST(AhdTileScratch, EveryBufferTogetherFitsThePerThreadEstimateOfTheDevelop) {
    // The develop's memory check counts kDemosaicScratchPerThread for each pool thread's scratch.
    const AhdTileScratch s;
    // Element count times element size, so spare capacity and the containers' own headers are not
    // included.
    const auto bytes = [](const auto& v) { return v.size() * sizeof(v[0]); };
    // The buffers are listed by hand, so one added to the scratch has to be added here too, or the
    // estimate is checked against too small a sum.
    const std::uint64_t total =
        bytes(s.green_h) + bytes(s.green_v) + bytes(s.red_h) + bytes(s.red_v) + bytes(s.blue_h) +
        bytes(s.blue_v) + bytes(s.lab_h) + bytes(s.lab_v) + bytes(s.homo_h) + bytes(s.homo_v) +
        bytes(s.index) + bytes(s.cube) + bytes(s.distances) + bytes(s.column_sum) + bytes(s.masks) +
        bytes(s.row);
    // The exact total is pinned as well, so a resized buffer fails here even while it still fits
    // the estimate.
    EXPECT_EQ(total, 481816u);
    EXPECT_LE(total, kDemosaicScratchPerThread);
}

TEST(AhdDemosaic, EqualHomogeneityTakesTheTruncatedMeanOfBothCandidates) {
    // Greens of the red rows 100, of the blue rows 101: a red pixel's row green is 100 and its
    // column green 101. A zero matrix makes every Lab value equal, so every pixel ties.
    const std::uint64_t w = 16;
    const std::uint64_t h = 16;
    std::vector<std::uint16_t> mosaic(w * h);
    // Red and blue are both 500. At a red pixel the row filter gives ((100 + 500 + 100) * 2 -
    // 1000) / 4 = 100 and the column filter ((101 + 500 + 101) * 2 - 1000) / 4 = 101.
    for (std::uint64_t r = 0; r < h; ++r)
        for (std::uint64_t c = 0; c < w; ++c)
            mosaic[r * w + c] = (r % 2 != c % 2) ? (r % 2 == 0 ? 100 : 101) : 500;
    const MosaicView view{mosaic, w, h, kRggb};
    const LabSetup lab = build_ahd_lab_tables({0, 0, 0, 0, 0, 0, 0, 0, 0});
    Collected got(w, h);
    ASSERT_TRUE(demosaic_bayer_ahd(nullptr, view, lab, got.sink()));
    // Even rows and columns from 6 to 8 are red pixels inside the 5-pixel border. Their green is
    // (100 + 101) / 2, which truncates to 100; a rounded mean, or the column candidate alone,
    // would give 101.
    for (std::uint64_t r = 6; r < 10; r += 2) {
        for (std::uint64_t c = 6; c < 10; c += 2) {
            EXPECT_EQ(packed_channel(got.pixels[r * w + c], 0), 500);
            EXPECT_EQ(packed_channel(got.pixels[r * w + c], 1), 100) << r << "," << c;
        }
    }
}

TEST(BuildAhdLabTables, IdentityGivesTheSrgbMatrixOverTheWhitePointAndTheCubeRootTable) {
    const LabSetup lab = build_ahd_lab_tables({1, 0, 0, 0, 1, 0, 0, 0, 1});
    const std::array<double, 9> srgb = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                                        0.072175,  0.0193339, 0.119192,  0.9503041};
    // The outer two are float literals widened to double. Writing them as doubles would change the
    // quotients slightly and could break the exact comparison.
    const std::array<double, 3> white = {0.95047F, 1.0, 1.08883F};
    for (int i = 0; i < 9; ++i) {
        // Row i / 3 is divided by its own white value in double precision, with a single rounding
        // to float at the end.
        EXPECT_EQ(lab.matrix[i], static_cast<float>(srgb[i] / white[i / 3])) << i;
    }
    ASSERT_EQ(lab.table.size(), 65536U);
    EXPECT_EQ(lab.table[0], 0.13793103F);
    EXPECT_EQ(lab.table[65535], 1.0F);
    // Index 100 is about 0.0015 of full scale and falls on the linear part. The switch at 0.008856
    // lies near index 580, so index 8000 checks the cube root.
    EXPECT_EQ(lab.table[100], 7.787F * (100.0F / 65535.0F) + 0.13793103F);  // below 0.008856
    EXPECT_EQ(lab.table[8000], std::pow(8000.0F / 65535.0F, 0.33333334F));
}

TEST(InterpolateBorderPixel, AveragesEachOtherColourOverTheWindowInsideTheFrame) {
    // 3 x 3 RGGB frame, sample = 10 x (row x 3 + col + 1).
    std::vector<std::uint16_t> mosaic(9);
    // The samples are 10, 20, 30 in the first row, then 40, 50, 60 and 70, 80, 90, so each
    // expected mean points to the positions that went into it.
    for (int i = 0; i < 9; ++i) mosaic[i] = static_cast<std::uint16_t>(10 * (i + 1));
    const MosaicView view{mosaic, 3, 3, kRggb};
    struct Case {
        std::uint64_t r, c;
        std::array<int, 3> rgb;
    };
    const std::vector<Case> cases = {
        {0, 0, {10, 30, 50}},  // greens (0,1) and (1,0) averaged, blue of (1,1), own red
        {1, 1, {50, 50, 50}},  // blue centre: red mean (10+30+70+90)/4, green mean of four
        {0, 1, {20, 20, 50}},  // green at the top edge: reds (0,0),(0,2); blue (1,1)
        {2, 2, {90, 70, 50}},  // bottom-right corner
    };
    for (const Case& c : cases) {
        // The function is called directly, so the centre pixel gets the same average here although
        // a frame this small has no interior.
        const PackedRgb p = interpolate_border_pixel(view, c.r, c.c);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(packed_channel(p, k), c.rgb[k]) << c.r << "," << c.c;
    }
    // A 1 x 1 frame holds no other colour.
    const std::vector<std::uint16_t> one = {77};
    EXPECT_EQ(interpolate_border_pixel({one, 1, 1, kRggb}, 0, 0), pack_rgb(77, 0, 0));
}

// Flattens pixels to red, green, blue triples in frame order, the layout in which the SuperCCD
// driver's store is compared.
std::vector<std::uint16_t> stored_pixels(std::span<const PackedRgb> pixels) {
    std::vector<std::uint16_t> out;
    for (const PackedRgb p : pixels)
        for (int ch = 0; ch < 3; ++ch) out.push_back(packed_channel(p, ch));
    return out;
}

TEST(AhdDemosaic, AScratchReusedForAnotherPatternOrTileParityGivesThatTilesPixels) {
    // One scratch through tiles whose cells start on other colours: of another pattern, then at
    // an odd origin of the same frame (each tile compared with the whole-frame computation).
    const std::uint64_t w = 150;
    const std::uint64_t h = 40;
    const std::vector<std::uint16_t> mosaic = random_mosaic(w, h, 11);
    const LabSetup lab =
        build_ahd_lab_tables({1.6F, -0.5F, -0.1F, -0.2F, 1.4F, -0.2F, 0, -0.6F, 1.6F});
    struct Case {
        std::array<std::uint8_t, 4> cfa;
        TileOrigin origin;
    };
    // At {6, 7} the second pattern starts on red instead of the green at {5, 5}. The last case
    // repeats the first, so whatever the tiles in between left in the scratch must not show in its
    // pixels.
    const std::vector<Case> cases = {
        {kRggb, {5, 5}}, {{1, 0, 2, 1}, {5, 5}}, {{1, 0, 2, 1}, {6, 7}}, {kRggb, {5, 5}}};
    AhdTileScratch scratch;
    for (const auto& [cfa, origin] : cases) {
        const MosaicView view{mosaic, w, h, cfa};
        const std::vector<PackedRgb> expect = naive_ahd(view, lab);
        // A fresh collector per case keeps an earlier tile's pixels from standing in for ones this
        // tile failed to store.
        Collected got(w, h);
        ASSERT_TRUE(demosaic_ahd(nullptr, view, lab, got.sink(), scratch, origin));
        // A tile reaches kAhdTile pixels from its origin but ends at the 5-pixel border, so in
        // this 40-row frame the rows stop at 34.
        for (std::uint64_t r = origin.row0; r < std::min(origin.row0 + kAhdTile, h - 5); ++r) {
            for (std::uint64_t c = origin.col0; c < std::min(origin.col0 + kAhdTile, w - 5); ++c) {
                ASSERT_EQ(got.pixels[r * w + c], expect[r * w + c])
                    << int{cfa[0]} << " origin " << origin.row0 << "," << origin.col0 << " at " << r
                    << "," << c;
            }
        }
    }
}

TEST(AhdDemosaic, ASetCancelFlagWritesTheBorderButNoTile) {
    const std::uint64_t w = 40;
    const std::uint64_t h = 30;
    const std::vector<std::uint16_t> mosaic = random_mosaic(w, h, 3);
    const MosaicView view{mosaic, w, h, kRggb};
    const LabSetup lab = build_ahd_lab_tables({1, 0, 0, 0, 1, 0, 0, 0, 1});
    // The flag is set before the call, so the outcome does not depend on timing.
    const std::uint8_t flag = 1;
    Collected got(w, h);
    const auto result = demosaic_bayer_ahd(&flag, view, lab, got.sink());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), RawdecError::canceled());
    EXPECT_EQ(result.error().message(), "RAW develop canceled");
    // The SuperCCD driver stores the same border and leaves the tiles as they were.
    const std::vector<std::uint16_t> want = stored_pixels(naive_ahd(view, lab));
    // The fill value 7 marks what was not written: after the canceled run the interior must still
    // hold it.
    std::vector<std::uint16_t> stored(w * h * 3, 7);
    const auto superccd = demosaic_superccd(&flag, view, lab, {stored, 0, 0});
    ASSERT_FALSE(superccd);
    EXPECT_EQ(superccd.error(), RawdecError::canceled());
    for (std::uint64_t r = 0; r < h; ++r)
        for (std::uint64_t c = 0; c < w; ++c) {
            const bool border = r < 5 || r >= h - 5 || c < 5 || c >= w - 5;
            EXPECT_EQ(got.times[r * w + c], border ? 1 : 0) << r << "," << c;
            // Three stored values belong to each pixel, starting at three times its index.
            for (std::uint64_t i = (r * w + c) * 3; i < (r * w + c + 1) * 3; ++i) {
                EXPECT_EQ(stored[i], border ? want[i] : 7) << r << "," << c;
            }
        }
}

TEST(AhdDemosaic, InconsistentFramesStopTheDevelop) {
    const std::vector<std::uint16_t> mosaic(20 * 20, 1000);
    const LabSetup lab = build_ahd_lab_tables({1, 0, 0, 0, 1, 0, 0, 0, 1});
    const std::vector<MosaicView> views = {
        {std::span(mosaic).first(399), 20, 20, kRggb},  // one sample short
        {mosaic, 20, 20, {0, 1, 3, 2}},                 // a fourth colour
        {mosaic, 5, 4, {0, 1, 1, 3}},                   // in a border window
    };
    // No tile fits in the 5 x 4 frame, so the border pass has to stop on colour 3 by itself.
    for (const MosaicView& v : views) {
        Collected got(v.width, v.height);
        EXPECT_THROW((void)demosaic_bayer_ahd(nullptr, v, lab, got.sink()), DevelopStop);
    }
    AhdTileScratch scratch;
    Collected got(20, 20);
    const MosaicView view{mosaic, 20, 20, kRggb};
    // Row 4 lies in the border above the first interior row. In the next call column 15 equals 20
    // - 5, the first column of the right border.
    EXPECT_THROW((void)demosaic_ahd(nullptr, view, lab, got.sink(), scratch, {4, 5}), DevelopStop);
    EXPECT_THROW((void)demosaic_ahd(nullptr, view, lab, got.sink(), scratch, {5, 15}), DevelopStop);
    // A SuperCCD store one value short of the grid.
    std::vector<std::uint16_t> short_store(20 * 20 * 3 - 1);
    EXPECT_THROW((void)demosaic_superccd(nullptr, view, lab, {short_store, 0, 0}), DevelopStop);
}

// --- SuperCCD grids ------------------------------------------------------------------------------

TEST(SuperCcdDemosaic, StoresTheAhdPixelsUnorientedBlendingHighlightsOnlyWhenAsked) {
    struct Case {
        std::uint64_t w, h;
        std::int32_t highlight_mode;
    };
    // 12 x 9 and 10 x 30 have no interior, so they show that the border alone is stored correctly,
    // in the first of them with mode 2 and its blend.
    const std::vector<Case> cases = {{150, 140, 0}, {150, 140, 2}, {12, 9, 2}, {10, 30, 0}};
    constexpr std::int32_t kClip = 30000;
    for (const Case& c : cases) {
        const std::vector<std::uint16_t> mosaic = random_mosaic(c.w, c.h, 11);
        const MosaicView view{mosaic, c.w, c.h, kRggb};
        const LabSetup lab =
            build_ahd_lab_tables({1.5F, -0.4F, -0.1F, -0.2F, 1.3F, -0.1F, 0.0F, -0.5F, 1.5F});
        std::vector<PackedRgb> expect = naive_ahd(view, lab);
        std::uint64_t blended = 0;
        if (c.highlight_mode == kHighlightBlend) {
            // The blend is applied to finished pixels one at a time, border included. The
            // demosaic's own choices must therefore come from unblended values.
            for (PackedRgb& p : expect) {
                const PackedRgb b = blend_highlight_pixel(p, kClip);
                blended += b != p ? 1 : 0;
                p = b;
            }
            EXPECT_GT(blended, 0U);  // the case exercises the blend
        }
        const std::vector<std::uint16_t> want = stored_pixels(expect);
        for (int threads : {1, 8}) {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            // The store starts out filled with 7, so a value the driver skips shows up as a
            // difference unless 7 happens to be right.
            std::vector<std::uint16_t> out(c.w * c.h * 3, 7);
            ASSERT_TRUE(demosaic_superccd(nullptr, view, lab, {out, c.highlight_mode, kClip}));
            ASSERT_EQ(out, want) << c.w << " x " << c.h << " mode " << c.highlight_mode
                                 << " threads " << threads;
        }
    }
}

}  // namespace
}  // namespace tervix::rawdec
