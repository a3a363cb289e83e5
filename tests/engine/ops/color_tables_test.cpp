// The tables of exposure (the tone step's factor, the colour contrast of a channel) and levels
// (a channel) against their formulas: a dense sweep of the input over the tables' range and
// beyond, for settings that bend the curves every way. Where a table holds a value it is within
// kColorTableTolerance (1e-8 + 2e-6 |f|) of the formula for the settings of everyday edits, and
// within twice that at the sliders' ends, where the formula's own rounding (a difference of
// nearly equal terms) moves it by about the tolerance from one float to the next; everywhere else
// (0 and below, NaN, infinite, below 2^-14, from 16 up, marked bins) the value is the formula's,
// bit for bit.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <tuple>

#include "engine/ops/color_kernels.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

using Formula = std::function<float(float)>;

// The worst error over every 211th float from 2^-16 to 2^5, in units of the tolerance, of
// `read` (the value the kernel uses) against `formula`; `exact` counts the values outside the
// table or in its marked bins, which must give the formula's bits.
struct Sweep {
    double worst = 0.0;
    std::uint64_t exact = 0, mismatched_exact = 0;
};
Sweep sweep(const OctaveTable& t, const Formula& read, const Formula& formula) {
    Sweep out;
    const TableTolerance tol = kColorTableTolerance;
    const auto from = std::bit_cast<std::uint32_t>(0x1p-16f);
    const auto to = std::bit_cast<std::uint32_t>(32.0f);
    for (std::uint32_t bits = from; bits < to; bits += 211) {
        const float x = std::bit_cast<float>(bits);
        const float got = read(x), want = formula(x);
        if (std::isnan(octave_value_nan(t, x))) {
            ++out.exact;
            if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(want))
                ++out.mismatched_exact;
            continue;
        }
        out.worst = std::max(out.worst, std::fabs(static_cast<double>(got) - want) /
                                            (tol.absolute + tol.relative * std::fabs(want)));
    }
    return out;
}

// Values no table holds: the formula's bits.
void expect_formula_outside(const Formula& read, const Formula& formula, const std::string& what) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const float x : {-1.0f, -0.0f, 0.0f, 1e-30f, 0x1p-15f, std::nextafter(0x1p-14f, 0.0f),
                          16.0f, 1e10f, inf, -inf, nan}) {
        const float got = read(x), want = formula(x);
        EXPECT_TRUE(std::bit_cast<std::uint32_t>(got) == std::bit_cast<std::uint32_t>(want) ||
                    (std::isnan(got) && std::isnan(want)))
            << what << " at " << x << ": " << got << " vs " << want;
    }
}

// Settings with the bound they are held to (in tolerances) and whether the table must serve
// nearly every value (everyday edits: at most 1 bin in 50 marked).
struct Case {
    Params params;
    double bound;
    bool everyday;
};

const Case kExposureCases[] = {
    {{{"exposure", num(0.3)},
      {"contrast", num(25)},
      {"highlights", num(-40)},
      {"shadows", num(30)},
      {"whites", num(20)},
      {"blacks", num(-15)},
      {"color_contrast", num(15)}},
     1.0,
     true},
    {{{"exposure", num(-0.7)},
      {"contrast", num(-60)},
      {"highlights", num(80)},
      {"shadows", num(-50)},
      {"whites", num(-40)},
      {"blacks", num(60)},
      {"color_contrast", num(-30)}},
     1.0,
     true},
    {{{"contrast", num(100)}, {"color_contrast", num(100)}, {"blacks", num(100)}}, 1.0, true},
    {{{"contrast", num(-100)}, {"color_contrast", num(-100)}, {"blacks", num(-100)}}, 2.0, false},
    {{{"highlights", num(100)}, {"shadows", num(100)}, {"whites", num(100)}}, 1.0, true},
    {{{"highlights", num(-100)}, {"shadows", num(-100)}, {"whites", num(-100)}}, 2.0, false},
};

const Case kLevelsCases[] = {
    {{{"black", num(0.03)}, {"white", num(0.97)}}, 1.0, true},
    {{{"black", num(0.03)}, {"gamma", num(1.2)}, {"black_soft", num(20)}, {"white_soft", num(20)}},
     1.0,
     true},
    {{{"black", num(0.02)},
      {"white", num(0.95)},
      {"gamma", num(1.25)},
      {"black_soft", num(30)},
      {"white_soft", num(20)}},
     1.0,
     true},
    {{{"white", num(0.8)}, {"gamma", num(0.7)}}, 1.0, true},
    {{{"gamma", num(0.1)}, {"black_soft", num(100)}, {"white_soft", num(100)}}, 2.0, false},
    {{{"gamma", num(10)}, {"black", num(-0.1)}, {"white", num(1.5)}}, 2.0, false},
    {{{"black", num(0.6)}, {"white", num(0.4)}}, 2.0, false},
};

// The sweep's verdict on one table.
void expect_table(const OctaveTable& t, const Formula& read, const Formula& formula, const Case& c,
                  const std::string& what) {
    const Sweep w = sweep(t, read, formula);
    EXPECT_LE(w.worst, c.bound) << what;
    EXPECT_EQ(w.mismatched_exact, 0u) << what;
    if (c.everyday) {
        EXPECT_LE(marked_bins(t), static_cast<std::size_t>(t.bins / 50)) << what;
    }
    expect_formula_outside(read, formula, what);
}

TEST(ColorTables, ExposureTablesFollowTheirFormulas) {
    for (std::size_t i = 0; i < std::size(kExposureCases); ++i) {
        const ExposureSettings s =
            exposure_settings(type_node("tervix.exposure", kExposureCases[i].params).params);
        ASSERT_TRUE(s.tone_table) << i;
        const Formula tone = [&](float y) { return exposure_tone_factor(s, y); };
        const Formula read_tone = [&](float y) { return octave_value_or(*s.tone_table, y, tone); };
        expect_table(*s.tone_table, read_tone, tone, kExposureCases[i],
                     "tone case " + std::to_string(i));
        if (!s.contrast_table) continue;
        const Formula channel = [&](float x) { return exposure_contrast_channel(s, x); };
        const Formula read_channel = [&](float x) {
            float n[3] = {x, 0.5f, 0.25f};
            table_channels(*s.contrast_table, s.contrast_at_zero, n, channel);
            return n[0];
        };
        expect_table(*s.contrast_table, read_channel, channel, kExposureCases[i],
                     "colour contrast case " + std::to_string(i));
    }
    // Without colour contrast there is no table for it.
    EXPECT_FALSE(exposure_settings(type_node("tervix.exposure", kExposureCases[4].params).params)
                     .contrast_table);
}

TEST(ColorTables, LevelsTableFollowsItsFormula) {
    for (std::size_t i = 0; i < std::size(kLevelsCases); ++i) {
        const LevelsSettings s =
            levels_settings(type_node("tervix.levels", kLevelsCases[i].params).params);
        ASSERT_TRUE(s.table) << i;
        const Formula formula = [&](float x) { return levels_formula(s, x); };
        const Formula read = [&](float x) { return levels_channel(s, x); };
        expect_table(*s.table, read, formula, kLevelsCases[i], "levels case " + std::to_string(i));
    }
    // Neutral levels keep the input and build no table.
    EXPECT_FALSE(levels_settings(type_node("tervix.levels", {}).params).table);
}

// The parameters with `name` set to `value` (replaced, or added when absent).
Params with_number(Params p, const std::string& name, double value) {
    for (auto& [key, v] : p)
        if (key == name) {
            v = num(value);
            return p;
        }
    p.emplace_back(name, num(value));
    return p;
}

TEST(ColorTables, SettingsShareATableOnlyWhenEveryNumberIsTheSame) {
    // The bands of a render read their settings once each: the same numbers give the same table,
    // and a change of any one number gives a table of its own.
    const Params exposure = kExposureCases[0].params;
    const auto exposure_of = [](const Params& p) {
        return exposure_settings(type_node("tervix.exposure", p).params);
    };
    const ExposureSettings base = exposure_of(exposure);
    ASSERT_TRUE(base.tone_table && base.contrast_table);
    EXPECT_EQ(exposure_of(exposure).tone_table, base.tone_table);
    EXPECT_EQ(exposure_of(exposure).contrast_table, base.contrast_table);
    for (const char* name :
         {"exposure", "contrast", "highlights", "shadows", "whites", "blacks", "color_contrast"}) {
        const ExposureSettings s = exposure_of(with_number(exposure, name, 3.0));
        EXPECT_NE(s.tone_table, base.tone_table) << name;
        EXPECT_NE(s.contrast_table, base.contrast_table) << name;
    }
    const Params levels = kLevelsCases[0].params;
    const auto levels_of = [](const Params& p) {
        return levels_settings(type_node("tervix.levels", p).params);
    };
    const LevelsSettings lv = levels_of(levels);
    ASSERT_TRUE(lv.table);
    EXPECT_EQ(levels_of(levels).table, lv.table);
    for (const char* name : {"black", "white", "gamma", "black_soft", "white_soft"}) {
        const double value = std::string_view(name) == "white" ? 0.8 : 0.1;
        EXPECT_NE(levels_of(with_number(levels, name, value)).table, lv.table) << name;
    }
}

TEST(ColorTables, ATooCoarseTableFailsTheSweep) {
    // A deliberate fault: the tone step of the first case tabulated with 32 nodes per octave and
    // nothing marked; the sweep that passes the real table finds it far outside the tolerance.
    const ExposureSettings s =
        exposure_settings(type_node("tervix.exposure", kExposureCases[0].params).params);
    const Formula tone = [&](float y) { return exposure_tone_factor(s, y); };
    const auto coarse =
        tabulate_octaves_marked(tone, [](float) { return 0u; }, kColorTableLowOctave,
                                kColorTableHighOctave, 18, {1.0f, 1.0f});
    ASSERT_TRUE(coarse);
    EXPECT_EQ(marked_bins(*coarse), 0u);
    const Formula read = [&](float y) { return octave_value_or(*coarse, y, tone); };
    EXPECT_GT(sweep(*coarse, read, tone).worst, 10.0);
}

}  // namespace
}  // namespace tervix::engine::test
