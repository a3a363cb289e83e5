// Tables of functions of one variable: pieces end at the breaks, the error between the nodes is
// held to the tolerance (or the table is refused), crossings are found, and the lanes read the
// same bits as one value on both instruction sets.
#include "engine/ops/piecewise_table.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {
namespace {

// A smooth part with two kinks: at 0.3 (|x - 0.3|) and at 1 (the clamp).
float kinked(float x) {
    return std::fmin(0.2f * x * x + 0.5f * std::fabs(x - 0.3f) + 0.05f, 0.6f);
}

TEST(PiecewiseTable, BreaksOnNodesKeepTheTableWithinTheTolerance) {
    const std::vector<float> breaks = {0.3f, 1.0f, 5.0f};  // 5 lies outside and is ignored
    const auto t = tabulate_piecewise(kinked, 0.0f, 2.0f, breaks, 4096);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pieces, 3);
    EXPECT_EQ(t->start[1], 0.3f);
    EXPECT_EQ(t->start[2], 1.0f);
    for (int i = 0; i <= 20000; ++i) {
        const float x = 2.0f * static_cast<float>(i) / 20000.0f;
        ASSERT_NEAR(piecewise_value(*t, x), kinked(x), 2e-7f + 1e-6f * kinked(x)) << x;
    }
    EXPECT_EQ(piecewise_value(*t, 0.0f), kinked(0.0f));
    EXPECT_EQ(piecewise_value(*t, 2.0f), kinked(2.0f));
}

TEST(PiecewiseTable, AKinkWithoutABreakOrTooManyPiecesIsRefused) {
    // The kink at 0.3 falls inside a bin: linear interpolation misses it by far more than 2e-7.
    EXPECT_FALSE(tabulate_piecewise(kinked, 0.0f, 2.0f, {1.0f}, 4096));
    // Nine pieces do not fit.
    std::vector<float> many;
    for (int k = 1; k <= 8; ++k) many.push_back(0.2f * static_cast<float>(k));
    const auto zigzag = [](float x) { return std::fabs(std::fmod(5.0f * x, 2.0f) - 1.0f); };
    EXPECT_FALSE(tabulate_piecewise(zigzag, 0.0f, 1.8f, many, 4096));
    // A function that is not finite somewhere, or an empty range.
    EXPECT_FALSE(
        tabulate_piecewise([](float x) { return 1.0f / (x - 0.5f); }, 0.0f, 1.0f, {}, 4096));
    EXPECT_FALSE(tabulate_piecewise(kinked, 1.0f, 1.0f, {}, 4096));
}

TEST(PiecewiseTable, BreaksWhereTheFunctionDoesNotBendAreDropped) {
    // x^2 has no kink at 0.5: the break costs nothing and gets no piece.
    const auto t = tabulate_piecewise([](float x) { return x * x; }, 0.0f, 1.0f, {0.5f}, 4096);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pieces, 1);
}

TEST(PiecewiseTable, LevelCrossingsAreFound) {
    const auto parabola = [](float x) { return (x - 1.0f) * (x - 1.0f); };
    const float levels[] = {0.25f, 4.0f};
    const std::vector<float> found = level_crossings(parabola, 0.0f, 2.0f, levels, 100);
    ASSERT_EQ(found.size(), 2u);  // 4 is never reached
    EXPECT_NEAR(found[0], 0.5f, 1e-6f);
    EXPECT_NEAR(found[1], 1.5f, 1e-6f);
    // A sample exactly on the level counts once.
    const float zero[] = {0.0f};
    const std::vector<float> touch = level_crossings(parabola, 0.0f, 2.0f, zero, 100);
    ASSERT_EQ(touch.size(), 1u);
    EXPECT_EQ(touch[0], 1.0f);
}

struct TableLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const PiecewiseTable& t, F& r, F& g, F& b, F&) const {
        r = piecewise_value(t, r);
        g = piecewise_value(t, g);
        b = piecewise_value(t, b);
    }
};

TEST(PiecewiseTable, LanesReadTheBitsOfOneValue) {
    const auto t = tabulate_piecewise(kinked, 0.0f, 2.0f, {0.3f, 1.0f}, 4096);
    ASSERT_TRUE(t);
    RgbaImage in = RgbaImage::create(37, 5);
    for (std::uint64_t i = 0; i < in.data.size(); ++i)
        in.data[i] = static_cast<float>((i * 2654435761u) % 10007) / 5003.5f;
    for (vmath::LaneSet set : {vmath::LaneSet::Portable, vmath::LaneSet::Avx2}) {
        if (!vmath::lane_set_available(set)) continue;
        for (int threads : {1, 4}) {
            tbb::task_arena arena(threads);
            RgbaImage out;
            arena.execute([&] { out = map_pixel_lanes(in, *t, TableLanes{}, set); });
            for (std::uint64_t i = 0; i < in.data.size(); ++i) {
                if (i % 4 == 3) continue;
                ASSERT_EQ(std::bit_cast<std::uint32_t>(out.data[i]),
                          std::bit_cast<std::uint32_t>(piecewise_value(*t, in.data[i])))
                    << "set " << static_cast<int>(set) << " value " << in.data[i];
            }
        }
    }
}

// ---- tables over octaves ----

TEST(OctaveTable, FollowsASmoothFunctionAndReadsNodesExactly) {
    const auto root = [](float x) { return std::pow(x, 1.0f / 2.4f); };
    const auto t = tabulate_octaves(root, -12, 3);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bins, 15 * kOctaveNodes);
    for (int i = 0; i <= 30000; ++i) {
        const float x = std::exp2(-12.0f + 15.0f * static_cast<float>(i) / 30001.0f);
        std::int32_t listed = 0;
        const float got = octave_value(*t, x, listed);
        ASSERT_NE(listed, 0) << x;
        ASSERT_NEAR(got, root(x), 2e-7f + 1e-6f * root(x)) << x;
    }
    std::int32_t listed = 0;
    EXPECT_EQ(octave_value(*t, 1.0f, listed), root(1.0f));
    EXPECT_EQ(octave_value(*t, 0.375f, listed), root(0.375f));
}

TEST(OctaveTable, KinksOnlyAtPowersOfTwo) {
    // A clamp at 1 sits on a node; one at 0.7 falls inside a bin and the table is refused.
    EXPECT_TRUE(tabulate_octaves([](float x) { return std::fmin(x * x, 1.0f); }, -8, 2));
    EXPECT_FALSE(tabulate_octaves([](float x) { return std::fmin(x * x, 0.49f); }, -8, 2));
    EXPECT_FALSE(tabulate_octaves([](float x) { return 1.0f / (x - 0.75f); }, -8, 2));
    EXPECT_FALSE(tabulate_octaves([](float x) { return x; }, 2, 2));
    EXPECT_FALSE(tabulate_octaves([](float x) { return x; }, -8, 40));
}

struct OctaveLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const OctaveTable& t, F& r, F& g, F& b, F& a) const {
        vmath::IntOf<F> listed;
        r = octave_value(t, r, listed);
        g = listed != 0 ? g : vmath::splat<F>(-1.0f);
        b = octave_value(t, b, listed);
        a = listed != 0 ? a : vmath::splat<F>(-1.0f);
    }
};

TEST(OctaveTable, LanesListTheRangeAndReadTheBitsOfOneValue) {
    const auto t = tabulate_octaves([](float x) { return x * x; }, -4, 1);
    ASSERT_TRUE(t);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // (value, listed): the range is [1/16, 2).
    const std::pair<float, bool> cases[] = {
        {0.0625f, true}, {1.999f, true}, {0.5f, true},  {2.0f, false}, {0.06f, false},
        {0.0f, false},   {-0.5f, false}, {nan, false},  {inf, false},  {-0.0f, false},
        {1e-30f, false}, {0.3f, true},   {1.25f, true},
    };
    RgbaImage in = RgbaImage::create(std::size(cases), 3);
    for (std::uint64_t i = 0; i < in.pixel_count(); ++i) {
        const float v = cases[i % std::size(cases)].first;
        in.set_pixel(i % std::size(cases), i / std::size(cases), {v, 1.0f, v, 1.0f});
    }
    for (vmath::LaneSet set : {vmath::LaneSet::Portable, vmath::LaneSet::Avx2}) {
        if (!vmath::lane_set_available(set)) continue;
        const RgbaImage out = map_pixel_lanes(in, *t, OctaveLanes{}, set);
        for (std::uint64_t i = 0; i < in.pixel_count(); ++i) {
            const auto [v, listed] = cases[i % std::size(cases)];
            EXPECT_EQ(out.data[4 * i + 1], listed ? 1.0f : -1.0f) << v;
            if (!listed) continue;
            std::int32_t one = 0;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out.data[4 * i]),
                      std::bit_cast<std::uint32_t>(octave_value(*t, v, one)))
                << v;
            EXPECT_NE(one, 0);
            EXPECT_NEAR(out.data[4 * i], v * v, 1e-6f) << v;
        }
    }
}

// ---- tables over octaves with marked bins ----

// A power with a kink at 0.7 (not a power of two) and a power's infinite slope at 0.3.
float bent(float x) {
    const float d = std::fabs(x - 0.3f);
    return std::fmin(std::pow(x, 0.45f) + 0.2f * std::pow(d, 0.7f), 0.9f + 0.05f * x);
}
std::uint32_t bent_branches(float x) {
    const bool taken[] = {
        x < 0.3f,
        std::pow(x, 0.45f) + 0.2f * std::pow(std::fabs(x - 0.3f), 0.7f) < 0.9f + 0.05f * x};
    return branch_bits(taken);
}

// The largest error of octave_value_or over every 64th float from 2^-12 to 2^3 against f, in
// units of the tolerance; values outside the table (and in marked bins) must give f's own bits.
double worst_in_tolerances(const OctaveTable& t, const std::function<float(float)>& f,
                           TableTolerance tol) {
    double worst = 0.0;
    const auto from = std::bit_cast<std::uint32_t>(0x1p-12f);
    const auto to = std::bit_cast<std::uint32_t>(8.0f);
    for (std::uint32_t bits = from; bits < to; bits += 64) {
        const float x = std::bit_cast<float>(bits);
        const float got = octave_value_or(t, x, f);
        const float want = f(x);
        worst = std::max(worst, std::fabs(static_cast<double>(got) - want) /
                                    (tol.absolute + tol.relative * std::fabs(want)));
    }
    return worst;
}

TEST(MarkedOctaveTable, HoldsTheToleranceEverywhereAndMarksKinksAndSingularities) {
    const TableTolerance tol{1e-8f, 2e-6f};
    const auto t = tabulate_octaves_marked(bent, bent_branches, -10, 2, 13, tol);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bins, 12 * 1024);
    // The kink where the clamp starts and the bins around 0.3 are marked, a few of them.
    const std::size_t marked = marked_bins(*t);
    EXPECT_GE(marked, 2u);
    EXPECT_LE(marked, 200u);
    EXPECT_TRUE(std::isnan(octave_value_nan(*t, 0.3f)));
    EXPECT_FALSE(std::isnan(octave_value_nan(*t, 0.5f)));
    for (const float outside : {0.0f, -1.0f, 0x1p-11f, 4.0f, 1e9f})
        EXPECT_TRUE(std::isnan(octave_value_nan(*t, outside))) << outside;
    // Stated bound: within the tolerance at every 64th float of the range.
    EXPECT_LE(worst_in_tolerances(*t, bent, tol), 1.0);
}

TEST(MarkedOctaveTable, ATooCoarseTableIsCaughtByTheSweep) {
    // A deliberate fault: 16 nodes per octave and a tolerance so loose that no bin is marked. The
    // same sweep finds the error far beyond the tolerance the colour tables promise.
    const TableTolerance tol{1e-8f, 2e-6f};
    const auto coarse = tabulate_octaves_marked(bent, bent_branches, -10, 2, 19, {1.0f, 1.0f});
    ASSERT_TRUE(coarse);
    EXPECT_EQ(marked_bins(*coarse), 0u);
    EXPECT_GT(worst_in_tolerances(*coarse, bent, tol), 100.0);
    // The same nodes as the good table but nothing marked: the kink and the singularity at 0.3
    // are read across and the sweep finds them.
    const auto unmarked =
        tabulate_octaves_marked(bent, [](float) { return 0u; }, -10, 2, 13, {1.0f, 1.0f});
    ASSERT_TRUE(unmarked);
    EXPECT_EQ(marked_bins(*unmarked), 0u);
    EXPECT_GT(worst_in_tolerances(*unmarked, bent, tol), 1.0);
}

// The formula of ValuesOutsideTheTableTakeTheFormula over lanes: a value of its own for every x.
struct OwnFormula {
    template <class F>
    TERVIX_LANE_INLINE F operator()(F x) const {
        return x == x ? -x - 7.0f : vmath::splat<F>(123.0f);
    }
};
struct FormulaLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const OctaveTable& t, F& r, F& g, F& b, F&) const {
        F n[3] = {r, g, b};
        octave_values_or(t, n, OwnFormula{});
        r = n[0];
        g = n[1];
        b = n[2];
    }
};

TEST(MarkedOctaveTable, ValuesOutsideTheTableTakeTheFormula) {
    const auto t = tabulate_octaves_marked(bent, bent_branches, -10, 2, 13, {1e-8f, 2e-6f});
    ASSERT_TRUE(t);
    // The formula is called for exactly these (and gives them a value of its own).
    const OwnFormula formula;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : {-1.0f, -0.0f, 0.0f, 0x1p-11f, 1e-30f, 4.0f, 1e9f, inf, -inf, 0.3f})
        EXPECT_EQ(octave_value_or(*t, x, formula), formula(x)) << x;
    EXPECT_EQ(octave_value_or(*t, nan, formula), 123.0f);
    EXPECT_EQ(octave_value_or(*t, 0.5f, formula), octave_value_or(*t, 0.5f, bent));
    // Lanes: the same bits as one value, on both instruction sets.
    const float cases[] = {0.5f, -1.0f, 0.3f, 1.5f, nan, 4.0f, 0x1p-10f, 0.75f, 0.0f, inf, 2.5f};
    RgbaImage in = RgbaImage::create(std::size(cases), 4);
    for (std::uint64_t i = 0; i < in.data.size(); ++i)
        in.data[i] = cases[(i * 7) % std::size(cases)];
    for (vmath::LaneSet set : {vmath::LaneSet::Portable, vmath::LaneSet::Avx2}) {
        if (!vmath::lane_set_available(set)) continue;
        const RgbaImage out = map_pixel_lanes(in, *t, FormulaLanes{}, set);
        for (std::uint64_t i = 0; i < in.data.size(); ++i) {
            if (i % 4 == 3) continue;
            EXPECT_EQ(std::bit_cast<std::uint32_t>(out.data[i]),
                      std::bit_cast<std::uint32_t>(octave_value_or(*t, in.data[i], OwnFormula{})))
                << in.data[i];
        }
    }
}

TEST(MarkedOctaveTable, RangesAndNodeCountsOutsideTheLimitsAreRefused) {
    const auto none = [](float) { return 0u; };
    EXPECT_FALSE(tabulate_octaves_marked(bent, none, 2, 2, 13, {}));
    EXPECT_FALSE(tabulate_octaves_marked(bent, none, -8, 40, 13, {}));
    EXPECT_FALSE(tabulate_octaves_marked(bent, none, -8, 2, 8, {}));
    EXPECT_FALSE(tabulate_octaves_marked(bent, none, -8, 2, 21, {}));
}

}  // namespace
}  // namespace tervix::engine
