// The Phase One calibration: the all-or-nothing reader on rawgen files, the quarter curves and
// the application to hand-sized frames checked against the formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "rawdec/iiq_cal.h"
#include "rawgen/medium_format.h"

namespace tervix::rawdec {
namespace {

using rawgen::Bytes;
using rawgen::IiqCalibrationSpec;

// Each file holds a 32 x 24 frame, and the tests below rely on that size: it sets where row tables
// are cut and how many grid points a flat field has.
Bytes file_with(const IiqCalibrationSpec& cal, std::uint32_t format = 3) {
    rawgen::IiqOptions o;
    o.width = 32;
    o.height = 24;
    o.format = format;
    o.calibration = cal;
    auto m = rawgen::make_mosaic(o.width, o.height, 16, 5);
    return rawgen::make_iiq(m, o);
}

// The reader has two ways of giving nothing: an error, which fails the test here, and a successful
// read with an empty calibration, which is how a refused block shows. Tests that expect a refusal
// rely on the second.
std::optional<IiqCalibration> read(const IiqCalibrationSpec& cal, std::uint32_t format = 3) {
    const auto r = read_iiq_calibration(file_with(cal, format));
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
}

std::array<std::array<std::int32_t, 16>, 4> equal_levels() {
    std::array<std::int32_t, 16> l{};
    // Levels run 1000, 5000, ... 61000: strictly increasing and below 65535, as the reader
    // demands.
    for (std::size_t i = 0; i < 16; ++i) l[i] = static_cast<std::int32_t>(1000 + 4000 * i);
    return {l, l, l, l};
}

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

TEST(IiqCalibrationReader, ReadsEveryPart) {
    IiqCalibrationSpec c;
    c.black = 77;
    c.split_column = 16;
    c.split_row = 12;
    c.row_black = {{-3, 4}, {5, -6}};
    c.column_black = {{1, 2}};
    // The third number is the defect type: 129 is a pixel, and for a column the row in the middle
    // plays no part.
    c.defects = {{5, 6, 129}, {7, 0, 131}, {9, 0, 137}, {11, 12, 130}};
    // The six numbers are left, top, width, height, column step and row step. 32 / 16 by 24 / 12
    // gives 2 x 2 points, and two planes make the 8 gains supplied.
    c.flats = {{1035, {0, 0, 32, 24, 16, 12}, std::vector<float>(2 * 2 * 2, 32768.0F)}};
    c.cubic = std::array<float, 3>{0.5F, 0.25F, 0.125F};
    c.quadratic = std::array<float, 4>{0.1F, 0.2F, 0.5F, 30.0F};
    c.temperature = 40.0F;
    c.quarter_levels = equal_levels();
    const auto cal = read(c);
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->black, 77u);
    EXPECT_EQ(cal->split_column, 16u);
    EXPECT_EQ(cal->split_row, 12u);
    EXPECT_EQ(cal->row_black_offsets,
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{-3, 4}, {5, -6}}));
    EXPECT_EQ(cal->column_black_offsets.size(), 1u);
    // Type 130 is skipped; 131 and 137 are columns.
    ASSERT_EQ(cal->defects.size(), 3u);
    EXPECT_EQ(cal->defects[0], (IiqDefect{IiqDefect::Kind::Pixel, 5, 6}));
    EXPECT_EQ(cal->defects[1].kind, IiqDefect::Kind::Column);
    EXPECT_EQ(cal->defects[2].kind, IiqDefect::Kind::Column);
    ASSERT_EQ(cal->flat_fields.size(), 1u);
    EXPECT_EQ(cal->flat_fields[0].kind, 1035u);
    EXPECT_EQ(cal->flat_fields[0].planes, 2u);
    // Two points 16 columns apart enclose one cell, so the covered width is 16 although the entry
    // states 32.
    EXPECT_EQ(cal->flat_fields[0].covered_width, 16u);
    EXPECT_EQ(cal->response_cubic, (std::array<float, 3>{0.5F, 0.25F, 0.125F}));
    ASSERT_TRUE(cal->right_half_quadratic);
    // The constant term is corrected for temperature: (40 - 30) x 0.5 + 1 + 0.1 = 6.1. The second
    // coefficient is passed on as it is.
    EXPECT_FLOAT_EQ((*cal->right_half_quadratic)[0], (40.0F - 30.0F) * 0.5F + 1.0F + 0.1F);
    EXPECT_FLOAT_EQ((*cal->right_half_quadratic)[1], 0.2F);
    ASSERT_TRUE(cal->quarter_curves);
}

TEST(IiqCalibrationReader, AllOrNothing) {
    struct Case {
        const char* name;
        std::function<void(IiqCalibrationSpec&)> change;
    };
    // Each case makes one fault in an otherwise default block, and that single fault must cost the
    // whole calibration, not just its own part.
    const std::vector<Case> cases = {
        {"block without its magic", [](IiqCalibrationSpec& c) { c.block_magic = false; }},
        {"1065 without 1073", [](IiqCalibrationSpec& c) { c.factor_flag = true; }},
        {"1055 and 1073",
         [](IiqCalibrationSpec& c) {
             // Levels and factors are two sources for the same quarter curves, and a block that
             // carries both is refused.
             c.quarter_levels = equal_levels();
             c.factors = std::vector<std::uint32_t>(11, 10000);
         }},
        {"1073 of ten values",
         [](IiqCalibrationSpec& c) { c.factors = std::vector<std::uint32_t>(10, 10000); }},
        {"levels not increasing",
         [](IiqCalibrationSpec& c) {
             auto l = equal_levels();
             // Equal neighbours are enough to refuse: entry 7 becomes 25000 like entry 6, and a
             // curve through both would have an interval of zero width.
             l[2][7] = l[2][6];
             c.quarter_levels = l;
         }},
        {"level 65535",
         [](IiqCalibrationSpec& c) {
             auto l = equal_levels();
             // The last level still rises here (57000, then 65535), so it is the value 65535
             // itself that is refused.
             l[1][15] = 65535;
             c.quarter_levels = l;
         }},
        {"infinite multiplier",
         [](IiqCalibrationSpec& c) {
             c.quarter_levels = equal_levels();
             c.quarter_multipliers = std::array<float, 4>{0, 0, INFINITY, 0};
         }},
        {"quadratic without temperature",
         [](IiqCalibrationSpec& c) {
             // The split column is needed for this case to fail, since without one the quadratic
             // is ignored and its missing temperature goes unnoticed.
             c.split_column = 16;
             c.quadratic = std::array<float, 4>{};
         }},
        {"flat field of step 0",
         [](IiqCalibrationSpec& c) {
             c.flats = {{1040, {0, 0, 32, 24, 0, 12}, std::vector<float>(4, 32768)}};
         }},
        {"flat field of one point across",
         [](IiqCalibrationSpec& c) {
             // 16 / 16 gives one point across, and its two gains match the 1 x 2 grid. It is
             // refused because interpolation needs a point on each side of a cell.
             c.flats = {{1040, {0, 0, 16, 24, 16, 12}, std::vector<float>(2, 32768)}};
         }},
        {"flat field short of its gains",
         [](IiqCalibrationSpec& c) {
             // The grid has 2 x 2 points, so three gains cannot fill even one plane.
             c.flats = {{1046, {0, 0, 32, 24, 16, 12}, std::vector<float>(3, 32768)}};
         }},
    };
    // The unchanged block must be readable first; otherwise every refusal below would pass for the
    // wrong reason.
    ASSERT_TRUE(read({}));
    for (const Case& c : cases) {
        IiqCalibrationSpec spec;
        c.change(spec);
        EXPECT_FALSE(read(spec)) << c.name;
    }
}

TEST(IiqCalibrationReader, TablesCutAndDisabled) {
    IiqCalibrationSpec c;
    // The six pairs past the frame's last row are dropped, and the surplus does not refuse the
    // block.
    c.row_black = std::vector<std::pair<std::int16_t, std::int16_t>>(30, {1, 2});  // 24 rows
    // A table shorter than the frame is kept at its own length; the pixel formula treats columns
    // past it as having no offset.
    c.column_black = {{3, 4}, {5, 6}};
    const auto cal = read(c);
    ASSERT_TRUE(cal);
    EXPECT_EQ(cal->row_black_offsets.size(), 24u);
    EXPECT_EQ(cal->column_black_offsets.size(), 2u);
    // Format 6 keeps neither table.
    const auto six = read(c, 6);
    ASSERT_TRUE(six);
    EXPECT_TRUE(six->row_black_offsets.empty());
    EXPECT_TRUE(six->column_black_offsets.empty());
    // Without a split column the quadratic entry is ignored, temperature or not.
    IiqCalibrationSpec q;
    q.quadratic = std::array<float, 4>{};
    const auto ignored = read(q);
    ASSERT_TRUE(ignored);
    EXPECT_FALSE(ignored->right_half_quadratic);
}

TEST(IiqCalibrationReader, SideBySideFlatFieldsStopWhereTheNextStarts) {
    IiqCalibrationSpec c;
    // Two 1040 grids of column step 8 on row 0: 0..24 and from 16 on.
    c.flats = {{1040, {0, 0, 24, 24, 8, 12}, std::vector<float>(3 * 2, 32768)},
               {1040, {16, 0, 16, 24, 8, 12}, std::vector<float>(2 * 2, 32768)}};
    const auto cal = read(c);
    ASSERT_TRUE(cal);
    ASSERT_EQ(cal->flat_fields.size(), 2u);
    // The first map covers columns 0 to 15 and the second begins at 16, so no column is multiplied
    // by both.
    EXPECT_EQ(cal->flat_fields[0].covered_width, 16u);
    // Two points 8 columns apart leave a single cell, hence 8 and not the stated 16.
    EXPECT_EQ(cal->flat_fields[1].covered_width, 8u);
}

// ---------------------------------------------------------------------------------------------
// Quarter curves
// ---------------------------------------------------------------------------------------------

TEST(IiqQuarterCurves, EqualLevelsGiveTheClampedIdentity) {
    IiqCalibrationSpec c;
    c.quarter_levels = equal_levels();
    const auto cal = read(c);
    ASSERT_TRUE(cal && cal->quarter_curves);
    for (const IiqCurve& curve : *cal->quarter_curves) {
        // Inputs run from -8192 to 73727, which makes 81920 entries, and input v sits at index v +
        // 8192. The margins on both sides hold samples that black and offsets push out of the
        // 16-bit range.
        ASSERT_EQ(curve.size(), kIiqCurveEntries);
        EXPECT_EQ(curve.front(), 0);     // -8192 reads x = 0
        EXPECT_EQ(curve.back(), 65535);  // 73727 reads x = 65535
        EXPECT_EQ(curve[8192 + 1234], 1234);
        EXPECT_EQ(curve[8192 + 65000], 65000);
        // Input -1 already reads as 0, so the curve is flat below black.
        EXPECT_EQ(curve[8192 - 1], 0);
    }
}

TEST(IiqQuarterCurves, FactorTableOfElevenValuesUsesTwoKnots) {
    // Knots 20000 and 40000; factors 1.0 on every quarter except quarter 2 at 40000 (0.5).
    std::vector<std::uint32_t> v = {20000, 40000, 10000, 10000, 10000, 10000,
                                    10000, 5000,  10000, 10000, 123456};
    // Factors are stored in units of 1/10000. With 1.0 at both knots the curve is the identity
    // between them, and it is not clamped to 16 bits, as the end entries show.
    EXPECT_EQ(iiq_factor_curve(2, v, 0)[8192 + 30000], 30000);
    // Linear extrapolation past both ends.
    EXPECT_EQ(iiq_factor_curve(2, v, 0).front(), -8192);
    EXPECT_EQ(iiq_factor_curve(2, v, 0).back(), 73727);
    // Quarter 2 maps 20000 to 20000 x 1.0 and 40000 to 40000 x 0.5, so both knots give 20000.
    const IiqCurve q2 = iiq_factor_curve(2, v, 2);
    EXPECT_EQ(q2[8192 + 40000], 20000);
    EXPECT_EQ(q2[8192 + 20000], 20000);
    // The eleventh value is never read: the same curve without it.
    v.pop_back();
    EXPECT_EQ(iiq_factor_curve(2, v, 2), q2);
}

TEST(IiqQuarterCurves, MultiplierScalesTheInput) {
    const auto l = equal_levels()[0];
    std::array<double, 16> ref{};
    for (std::size_t i = 0; i < 16; ++i) ref[i] = l[i];
    // The reference equals the quarter's own levels, so the curve itself changes nothing and only
    // the multiplier acts. It is added to one: 1.0 doubles the input and 0 would leave it as it
    // is.
    const auto curve = iiq_quarter_curve(l, ref, 1.0F);  // x = 2 v
    ASSERT_TRUE(curve);
    EXPECT_EQ((*curve)[8192 + 1000], 2000);
    // The doubled input is 80000, which is held at 65535 before the curve is read.
    EXPECT_EQ((*curve)[8192 + 40000], 65535);
    // A missing or non-finite multiplier gives no curve at all.
    EXPECT_FALSE(iiq_quarter_curve(l, ref, std::nullopt));
    EXPECT_FALSE(iiq_quarter_curve(l, ref, NAN));
}

// ---------------------------------------------------------------------------------------------
// Application
// ---------------------------------------------------------------------------------------------

constexpr IiqPattern kRggb{0, 1, 1, 2};

TEST(IiqApply, PixelFormula) {
    IiqCalibration cal;
    cal.black = 100;
    cal.split_column = 4;
    cal.split_row = 2;
    cal.row_black_offsets = {{10, 20}, {30, 40}, {50, 60}};
    cal.column_black_offsets = {{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}};
    // (column, row): left or right member of the row pair, top or bottom of the column pair.
    EXPECT_EQ(iiq_pixel(cal, 1000, 0, 0), 1000 - 100 + 10 + 1);
    // Column 4 is the first right of the split and takes 40 from its row pair. Row 1 is still
    // above the row split and takes 9 from the column pair, giving 949.
    EXPECT_EQ(iiq_pixel(cal, 1000, 4, 1), 1000 - 100 + 40 + 9);
    // Here the sides are the other way round: column 3 is left of the split and takes 50, row 2 is
    // the first below it and takes 8, giving 958.
    EXPECT_EQ(iiq_pixel(cal, 1000, 3, 2), 1000 - 100 + 50 + 8);
    EXPECT_EQ(iiq_pixel(cal, 1000, 7, 5), 1000 - 100);  // past both tables
    // The formula keeps the sign; clamping to 16 bits is left to the frame pass, after repairs and
    // flat fields.
    EXPECT_EQ(iiq_pixel(cal, 5, 7, 5), -95);            // below black
    // For a black-subtracted value v the quadratic gives (0.001 v + 1.5) v, here about 2500 for v
    // = 1000. It acts only from the split column on.
    cal.right_half_quadratic = std::array<float, 2>{1.5F, 0.001F};
    EXPECT_EQ(iiq_pixel(cal, 1100, 5, 5),
              static_cast<std::int32_t>(std::floor((0.001F * 1000.0F + 1.5F) * 1000.0F)));
    // Column 0 still has an offset pair, and row 5 lies below the split, so its second member 2 is
    // added to 1000.
    EXPECT_EQ(iiq_pixel(cal, 1100, 0, 5), 1002);  // the left half has no quadratic
    cal.right_half_quadratic.reset();
    // The cubic's result is added to the value and does not replace it: 0.1 x 1002 + 1002 =
    // 1102.2, floored to 1102.
    cal.response_cubic = std::array<float, 3>{0.1F, 0.0F, 0.0F};
    EXPECT_EQ(iiq_pixel(cal, 1100, 0, 5),
              static_cast<std::int32_t>(std::floor(0.1F * 1002.0F + 1002.0F)));
    // A result too large for the integer stops at INT32_MAX, because converting such a float
    // directly is undefined in C++.
    cal.response_cubic = std::array<float, 3>{1e30F, 0.0F, 0.0F};
    EXPECT_EQ(iiq_pixel(cal, 1100, 0, 5), INT32_MAX);
}

TEST(IiqApply, RowPassEqualsThePixelFormula) {
    // Every part at once, split lines inside the frame, no defects or flat fields: each
    // calibrated sample is iiq_pixel of its raw value clamped to 0..65535.
    IiqCalibrationSpec spec = rawgen::sample_iiq_calibration(40, 30);
    // Repairs and flat fields mix in other samples or gains, so they are removed to let each
    // output depend on one raw sample alone.
    spec.defects.clear();
    spec.flats.clear();
    // At 35 degrees the constant term becomes (35 - 20) x 0.001 + 1 + 0.02 = 1.035, a mild gain
    // that keeps many samples inside the 16-bit range.
    spec.quadratic = std::array<float, 4>{0.02F, 0.00001F, 0.001F, 20.0F};
    spec.temperature = 35.0F;
    const auto cal = read(spec);
    // Without this check a block that lost its curves or quadratic would still agree with the
    // formula, and the test would prove less than it says.
    ASSERT_TRUE(cal && cal->quarter_curves && cal->right_half_quadratic);
    auto s = rawgen::make_mosaic(40, 30, 16, 9);
    // The calibration overwrites its samples in place, so the raw values are kept for the formula.
    const auto raw = s;
    ASSERT_TRUE(apply_iiq_calibration(*cal, s, 40, 30, kRggb, nullptr));
    for (std::uint64_t y = 0; y < 30; ++y) {
        for (std::uint64_t x = 0; x < 40; ++x) {
            const std::int32_t v = std::clamp(iiq_pixel(*cal, raw[y * 40 + x], x, y), 0, 65535);
            ASSERT_EQ(s[y * 40 + x], v) << x << "," << y;
        }
    }
}

// The row pass looks the quarter curve and the polynomials up in tables over the curves' input
// range built once a frame; each sample must still be the pixel formula's, for inputs inside
// the range and outside it (black far above the sample, offsets far beyond the white), with
// and without curves, and with column offsets over part of the row only.
TEST(IiqApply, TabledRowPassEqualsThePixelFormulaOverTheWholeInputRange) {
    IiqCalibration base;
    // With this black a raw 0 at row 0, column 6 becomes -20000, below the curves' first input of
    // -8192.
    base.black = 20000;
    base.split_column = 7;
    base.split_row = 3;
    // Row 1, column 5 holds a raw 65535 and has no column pair: 65535 - 20000 + 30000 = 75535,
    // past the last curve input of 73727.
    base.row_black_offsets = {{0, 0}, {30000, -30000}, {-32768, 32767}, {12345, -2}, {32767, 1}};
    // Five pairs for 16 columns: columns from 5 on take no column offset, and that end falls
    // before the split at 7.
    base.column_black_offsets = {{32767, -32768}, {-20000, 25000}, {3, 4}, {-7, 8}, {9000, 9}};
    std::array<IiqCurve, 4> curves;
    for (std::size_t q = 0; q < 4; ++q) {
        // Sawtooth curves between -6000 and 84000, steeper for each quarter. Neighbouring entries
        // differ, so reading a wrong index or another quarter's curve shows, and values beyond
        // both ends of the 16-bit range test the final clamp.
        curves[q].resize(kIiqCurveEntries);
        for (std::size_t i = 0; i < kIiqCurveEntries; ++i)
            curves[q][i] = static_cast<std::int32_t>((i * (3 + q)) % 90001) - 6000;
    }
    // Rising polynomials, and ones that turn values below black into positive samples, where a
    // table end standing in for an input outside the range would show.
    const std::array<float, 3> cubic{0.01F, 1e-6F, 1e-11F};
    // With the linear term alone, input -20000 becomes -20000 + (-2) x (-20000) = 20000. The value
    // at the table's end, -8192, would give 8192 instead, and both survive the clamp to 0..65535.
    const std::array<float, 3> turning_cubic{-2.0F, 1e-6F, 1e-11F};
    const std::array<float, 2> quadratic{1.2F, 1e-6F};
    const std::array<float, 2> turning_quadratic{-1.0F, -1e-6F};
    using Cubic = std::optional<std::array<float, 3>>;
    using Quadratic = std::optional<std::array<float, 2>>;
    struct Case {
        const char* name;
        bool curves;
        Cubic cubic;
        Quadratic quadratic;
    };
    const Case cases[] = {
        {"cubic alone", false, cubic, std::nullopt},
        {"turning cubic", false, turning_cubic, std::nullopt},
        {"quadratic alone", false, std::nullopt, quadratic},
        {"turning quadratic", false, std::nullopt, turning_quadratic},
        {"both polynomials", false, cubic, quadratic},
        {"curves alone", true, std::nullopt, std::nullopt},
        {"curves and both polynomials", true, cubic, quadratic},
        {"curves and turning polynomials", true, turning_cubic, turning_quadratic},
        {"offsets alone", false, std::nullopt, std::nullopt},
    };
    constexpr std::uint64_t kWidth = 16;
    constexpr std::uint64_t kHeight = 6;
    std::vector<std::uint16_t> raw(kWidth * kHeight);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        // Every third sample is an extreme, 0 at even and 65535 at odd positions; the others wrap
        // round in 16 bits and spread over the range.
        raw[i] = static_cast<std::uint16_t>(i % 3 == 0 ? (i % 2 == 0 ? 0 : 65535) : i * 4099);
    }
    for (const Case& c : cases) {
        IiqCalibration cal = base;
        if (c.curves) cal.quarter_curves = curves;
        cal.response_cubic = c.cubic;
        cal.right_half_quadratic = c.quadratic;
        auto s = raw;
        ASSERT_TRUE(apply_iiq_calibration(cal, s, kWidth, kHeight, kRggb, nullptr));
        for (std::uint64_t y = 0; y < kHeight; ++y) {
            for (std::uint64_t x = 0; x < kWidth; ++x) {
                // The single-pixel formula is the reference: the clamp is applied here because the
                // frame pass stores 16-bit samples while the formula returns a signed value.
                const std::int32_t want =
                    std::clamp(iiq_pixel(cal, raw[y * kWidth + x], x, y), 0, 65535);
                ASSERT_EQ(s[y * kWidth + x], want) << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST(IiqApply, QuarterCurveIndexClamps) {
    IiqCalibration cal;
    IiqCurve curve(kIiqCurveEntries);
    // Each entry holds its own index, so the result tells which entry was read.
    for (std::size_t i = 0; i < curve.size(); ++i) curve[i] = static_cast<std::int32_t>(i);
    cal.quarter_curves = std::array<IiqCurve, 4>{curve, curve, curve, curve};
    cal.black = 20000;
    EXPECT_EQ(iiq_pixel(cal, 0, 0, 0), 0);  // -20000: the first entry
    cal.black = 0;
    cal.column_black_offsets = {{30000, 0}};
    // 65535 + 30000 = 95535 lies past the last input 73727, so the last entry, 81919, is used.
    EXPECT_EQ(iiq_pixel(cal, 65535, 0, 0), static_cast<std::int32_t>(kIiqCurveEntries - 1));
}

std::vector<std::uint16_t> ramp(std::uint64_t w, std::uint64_t h) {
    std::vector<std::uint16_t> s(w * h);
    // A steady rise leaves no two samples equal at the sizes used here, so an unwanted repair
    // cannot go unnoticed.
    for (std::uint64_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::uint16_t>(100 + 7 * i);
    return s;
}

TEST(IiqApply, BadColumnsNearTheEdgeStay) {
    const std::uint64_t w = 12;
    const std::uint64_t h = 6;
    // A column repair reads two columns to each side, so with 12 columns only 2 to 9 can be
    // repaired. 40 lies outside the frame and must be passed over too.
    for (const std::uint64_t column : {1u, 10u, 0u, 11u, 40u}) {
        IiqCalibration cal;
        cal.defects = {{IiqDefect::Kind::Column, column, 0}};
        auto s = ramp(w, h);
        const auto before = s;
        ASSERT_TRUE(apply_iiq_calibration(cal, s, w, h, kRggb, nullptr));
        EXPECT_EQ(s, before) << column;
    }
    IiqCalibration cal;
    cal.defects = {{IiqDefect::Kind::Column, 5, 0}};
    auto s = ramp(w, h);
    // An odd sum is chosen so that the rounding shows: 3001 / 2 would truncate to 1500, and the
    // added 1 makes it 1501.
    s[2 * w + 3] = 1000;
    s[2 * w + 7] = 2001;
    ASSERT_TRUE(apply_iiq_calibration(cal, s, w, h, kRggb, nullptr));
    EXPECT_EQ(s[2 * w + 5], 1501);  // floor((1000 + 2001 + 1) / 2)
    EXPECT_EQ(s[0 * w + 5], (s[0 * w + 3] + s[0 * w + 7] + 1) / 2);
}

TEST(IiqApply, DefectsRepairInListOrder) {
    const std::uint64_t w = 10;
    const std::uint64_t h = 10;
    auto s = std::vector<std::uint16_t>(w * h, 800);
    // A red site at (4, 4) and, two columns on, another red site that reads the first.
    s[4 * w + 4] = 9000;
    s[4 * w + 6] = 9000;
    IiqCalibration cal;
    // The two pixels are each other's neighbours at distance two, so whichever is repaired first
    // still reads the other's bad value.
    cal.defects = {{IiqDefect::Kind::Pixel, 4, 4}, {IiqDefect::Kind::Pixel, 6, 4}};
    auto forward = s;
    ASSERT_TRUE(apply_iiq_calibration(cal, forward, w, h, kRggb, nullptr));
    // 14604 / 8 gives 1825: the bad 9000 at (6, 4) is one of the eight neighbours.
    EXPECT_EQ(forward[4 * w + 4], (7 * 800 + 9000 + 4) / 8);  // one neighbour still bad
    // The second repair reads the 1825 just written and not the original 9000: (5600 + 1825 + 4) /
    // 8 = 928.
    EXPECT_EQ(forward[4 * w + 6], (7 * 800 + forward[4 * w + 4] + 4) / 8);
    std::reverse(cal.defects.begin(), cal.defects.end());
    auto backward = s;
    ASSERT_TRUE(apply_iiq_calibration(cal, backward, w, h, kRggb, nullptr));
    // With the list reversed the 1825 moves to the other pixel, so reordering repairs changes the
    // picture.
    EXPECT_EQ(backward[4 * w + 6], (7 * 800 + 9000 + 4) / 8);
    EXPECT_NE(backward[4 * w + 4], forward[4 * w + 4]);
    // A green site of a red row takes the diagonal set: (5, 4) is green with red beside it.
    auto green = std::vector<std::uint16_t>(w * h, 800);
    // Only one of the eight neighbours that count is raised: (5600 + 1600 + 4) / 8 = 900. Had the
    // 9999 beside the site been read, the result would be far higher.
    green[3 * w + 4] = 1600;  // a diagonal neighbour of (5, 4)
    green[4 * w + 4] = 9999;  // a distance-one neighbour the diagonal set ignores
    IiqCalibration g;
    g.defects = {{IiqDefect::Kind::Pixel, 5, 4}};
    ASSERT_TRUE(apply_iiq_calibration(g, green, w, h, kRggb, nullptr));
    EXPECT_EQ(green[4 * w + 5], (7 * 800 + 1600 + 4) / 8);
}

// A grid of one 8 x 4 cell at the origin.
IiqFlatField one_cell_grid(std::uint32_t planes) {
    // The gains are left empty: callers must fill in 2 x 2 x planes values before the grid is
    // used.
    IiqFlatField f;
    f.covered_width = 8;
    f.covered_height = 4;
    f.column_step = 8;
    f.row_step = 4;
    f.points_across = 2;
    f.points_down = 2;
    f.planes = planes;
    return f;
}

TEST(IiqApply, TwoPlaneFlatFieldLeavesGreenAlone) {
    const std::uint64_t w = 8;
    const std::uint64_t h = 4;
    IiqCalibration cal;
    IiqFlatField f = one_cell_grid(2);
    f.kind = 1035;
    // Gains are stored point by point with the planes side by side, and 32768 stands for 1.0. So
    // plane 0 is 2.0 and plane 1 is 0.5 at all four points, and interpolation cannot alter them.
    f.gains = std::vector<float>{65536, 16384, 65536, 16384, 65536, 16384, 65536, 16384};
    cal.flat_fields = {f};
    auto s = std::vector<std::uint16_t>(w * h, 1000);
    ASSERT_TRUE(apply_iiq_calibration(cal, s, w, h, kRggb, nullptr));
    EXPECT_EQ(s[0], 2000);     // red doubled by plane 0
    EXPECT_EQ(s[1], 1000);     // green
    EXPECT_EQ(s[w], 1000);     // green
    EXPECT_EQ(s[w + 1], 500);  // blue halved by plane 1
}

TEST(IiqApply, FlatFieldGainAdvancesAcrossItsCell) {
    IiqCalibration cal;
    IiqFlatField f = one_cell_grid(1);
    // The left points are 1.0 and the right points 2.0 on both grid rows, so the gain depends on
    // the column only, whichever row is asked for.
    f.gains = std::vector<float>{32768, 65536, 32768, 65536};
    cal.flat_fields = {f};
    std::vector<std::int32_t> values(10, 800);
    apply_iiq_flat_fields(cal, 1, kRggb, values);
    for (std::size_t c = 0; c < 8; ++c) {
        // The gain grows by 1/8 a column from the cell's left edge: column 3 gives 800 x 1.375 =
        // 1100. The right point's 2.0 is not reached inside the cell.
        EXPECT_EQ(values[c], static_cast<std::int32_t>(800 * (1.0 + c / 8.0))) << c;
    }
    EXPECT_EQ(values[8], 800);  // past the covered width
}

// The gains of one plane of a map over row y by the grid formula, each column on its own: the
// cell by division, the gain stepped from the cell's left edge.
std::vector<float> reference_gains(const IiqFlatField& m, std::uint64_t y, std::uint64_t w,
                                   std::uint32_t plane = 0) {
    // Columns the map does not cover keep 0.0, which is not a usable gain; callers have to test
    // the coverage before they multiply.
    std::vector<float> out(w, 0.0F);
    // The row must not lie above the map, or this unsigned difference would wrap round.
    const std::uint64_t inside = y - static_cast<std::uint64_t>(m.origin_y);
    // The cell stops at the last but one grid row because the row after it is read too. With 3
    // points down and a step of 4, an offset of 8 stays in cell 1 with a fraction of 1.0, exactly
    // the last grid row.
    const std::uint64_t gy = std::min(inside / m.row_step, m.points_down - 2);
    const auto fy = static_cast<float>(static_cast<double>(inside - gy * m.row_step) /
                                       static_cast<double>(m.row_step));
    const auto g = [&](std::uint64_t r, std::uint64_t k) {
        // The grid is stored row by row, with the planes of each point next to each other.
        return m.gains[(r * m.points_across + k) * m.planes + plane];
    };
    // The end is worked out in signed numbers because a map may start left of the frame, where
    // unsigned arithmetic would go wrong.
    const std::int64_t end = std::min<std::int64_t>(
        m.origin_x + static_cast<std::int64_t>(m.covered_width), static_cast<std::int64_t>(w));
    for (std::int64_t c = std::max<std::int64_t>(m.origin_x, 0); c < end; ++c) {
        // Offsets beyond the last grid point are held at that point. With 4 points and a step of
        // 5, offset 20 becomes 15, which is cell 2 with all 5 steps taken, so the gain stays at
        // the right-hand point from there on.
        const std::uint64_t xo = std::min(static_cast<std::uint64_t>(c - m.origin_x),
                                          (m.points_across - 1) * m.column_step);
        const std::uint64_t gx = std::min(xo / m.column_step, m.points_across - 2);
        const std::uint64_t rem = xo - gx * m.column_step;
        // The two grid rows are blended first at each side of the cell, and the gain then moves
        // between those two blended values along the row.
        float left = g(gy, gx) * (1.0F - fy) + g(gy + 1, gx) * fy;
        const float right = g(gy, gx + 1) * (1.0F - fy) + g(gy + 1, gx + 1) * fy;
        const float step = (right - left) / static_cast<float>(m.column_step);
        // The step is added again and again instead of being multiplied by the remainder: the
        // float rounding differs between the two, and the callers compare the results exactly.
        for (std::uint64_t k = 0; k < rem; ++k) left += step;
        out[static_cast<std::size_t>(c)] = left / 32768.0F;
    }
    return out;
}

TEST(IiqApply, FlatFieldAcrossCellsMatchesTheGridFormula) {
    IiqFlatField f;
    f.origin_x = 3;
    f.origin_y = 1;
    f.column_step = 5;
    f.row_step = 4;
    f.points_across = 4;
    f.points_down = 3;
    f.covered_width = 40;  // past the last grid point: the last cell's gain keeps stepping
    f.covered_height = 9;
    f.planes = 1;
    // Neighbouring points get different gains, so picking a wrong cell or a wrong grid row changes
    // the result.
    for (std::uint64_t k = 0; k < 12; ++k) f.gains.push_back(30000.0F + 1700.0F * (k * 7 % 5));
    IiqCalibration cal;
    cal.flat_fields = {f};
    // Row 1 lies on the first grid row, row 4 is three quarters into the first cell, and row 9 is
    // the last covered row, on the last grid row.
    for (const std::uint64_t y : {1u, 4u, 9u}) {
        std::vector<std::int32_t> values(40, 1000);
        apply_iiq_flat_fields(cal, y, kRggb, values);
        const auto gains = reference_gains(f, y, 40);
        for (std::uint64_t c = 0; c < 40; ++c) {
            // Columns 0 to 2 lie left of the map and must stay as they were; the reference holds 0
            // for them.
            const auto want =
                c < 3 ? 1000 : static_cast<std::int32_t>(std::floor(1000.0F * gains[c]));
            ASSERT_EQ(values[c], want) << c << "," << y;
        }
    }
}

// The row's gains are worked out cell by cell, several cells side by side: grids of more cells
// than go together, a first column inside a cell (a map starting left of the frame), a width
// past the last grid point, one-column cells and two planes must each give the grid formula.
TEST(IiqApply, FlatFieldsOfManyCellsMatchTheGridFormula) {
    struct Case {
        const char* name;
        // With an origin of -7 and a step of 3, frame column 0 is offset 7: cell 2 with one step
        // already taken. A pass that started at the cell's edge would be off by that step.
        std::int64_t origin_x;
        std::uint64_t step;
        std::uint64_t points;
        std::uint64_t covered;
        std::uint32_t planes;
        bool wild;  // gains below zero and far above any sample
    };
    const Case cases[] = {
        {"twenty cells", 0, 3, 21, 60, 1, false},
        {"starting inside a cell", -7, 3, 30, 80, 1, false},
        {"past the last point", 2, 4, 10, 70, 1, false},
        {"one-column cells", -2, 1, 40, 39, 1, false},
        {"two planes", -5, 2, 33, 66, 2, false},
        {"negative and huge gains", 0, 5, 14, 64, 1, true},
    };
    constexpr std::uint64_t kWidth = 64;
    for (const Case& c : cases) {
        IiqFlatField f;
        f.origin_x = c.origin_x;
        f.origin_y = 0;
        f.column_step = c.step;
        f.row_step = 4;
        f.points_across = c.points;
        f.points_down = 3;
        f.covered_width = c.covered;
        f.covered_height = 8;
        f.planes = c.planes;
        // The count follows from three points down, as set above; the planes only multiply it.
        for (std::uint64_t k = 0; k < c.points * 3 * c.planes; ++k) {
            const float gain = 25000.0F + 977.0F * static_cast<float>((k * 11) % 17);
            // The wild grid cycles through a negative gain, an ordinary one and 1e35, so
            // interpolated gains change sign and products leave the 32-bit range within single
            // cells.
            f.gains.push_back(!c.wild ? gain : k % 3 == 0 ? -gain : k % 3 == 1 ? gain : 1e35F);
        }
        IiqCalibration cal;
        cal.flat_fields = {f};
        // Row 0 uses the first grid row alone, row 3 blends the first two by three quarters, and
        // row 6 is halfway through the second cell.
        for (const std::uint64_t y : {0u, 3u, 6u}) {
            std::vector<std::int32_t> values(kWidth, 3000);
            apply_iiq_flat_fields(cal, y, kRggb, values);
            for (std::uint64_t x = 0; x < kWidth; ++x) {
                // Plane 0 is red (even columns of even rows), plane 1 blue; one plane is all.
                const std::uint32_t colour = kRggb[(y & 1) * 2 + (x & 1)];
                // A two-plane map has no gains for green, colour 1, so green samples stay
                // untouched; a one-plane map applies to every colour.
                const bool applies = c.planes == 1 || colour != 1;
                const std::uint32_t plane = c.planes == 2 && colour == 2 ? 1 : 0;
                const auto gains = reference_gains(f, y, kWidth, plane);
                // Both sides are compared as signed numbers, since a negative origin turned
                // unsigned would exclude the whole row.
                const bool covered = static_cast<std::int64_t>(x) >= c.origin_x &&
                                     static_cast<std::int64_t>(x) <
                                         c.origin_x + static_cast<std::int64_t>(c.covered);
                // The product is clamped before it becomes an integer: with the huge gains it does
                // not fit 32 bits, and converting it first would be undefined.
                const std::int32_t want =
                    applies && covered
                        ? static_cast<std::int32_t>(std::clamp(
                              static_cast<double>(std::floor(3000.0F * gains[x])), 0.0, 65535.0))
                        : 3000;
                ASSERT_EQ(values[x], want) << c.name << " at " << x << "," << y;
            }
        }
    }
}

// The frame pass with several flat fields: each row as the pixel formula and the one-row flat
// fields make it, where maps start and end between rows, on the last row of an odd height, for
// one and two planes and a map starting left of the frame.
TEST(IiqApply, FramePassFlatFieldsEqualTheRowPass) {
    constexpr std::uint64_t kWidth = 23;
    constexpr std::uint64_t kHeight = 9;
    const auto grid = [](std::int64_t x, std::int64_t y, std::uint64_t w, std::uint64_t h,
                         std::uint32_t planes, std::uint32_t seed) {
        IiqFlatField f;
        f.origin_x = x;
        f.origin_y = y;
        f.covered_width = w;
        f.covered_height = h;
        f.column_step = 4;
        f.row_step = 3;
        // Two points more than the whole cells let the grid reach past the covered width: 23
        // columns give 7 points, the last at offset 24.
        f.points_across = w / 4 + 2;
        f.points_down = h / 3 + 2;
        f.planes = planes;
        for (std::uint64_t k = 0; k < f.points_across * f.points_down * planes; ++k)
            f.gains.push_back(26000.0F + 1300.0F * static_cast<float>((k * seed) % 11));
        return f;
    };
    IiqCalibration cal;
    cal.black = 50;
    // Maps overlap and are applied in list order. The first covers rows 1 to 4, the third starts
    // on row 4 where the first ends, and the last covers only row 8, the odd row left over at the
    // bottom.
    cal.flat_fields = {grid(0, 1, 23, 4, 1, 7), grid(-3, 0, 30, 9, 2, 5), grid(5, 4, 12, 5, 1, 3),
                       grid(2, 8, 9, 1, 2, 9)};
    const auto raw = rawgen::make_mosaic(kWidth, kHeight, 16, 21);
    auto s = raw;
    ASSERT_TRUE(apply_iiq_calibration(cal, s, kWidth, kHeight, kRggb, nullptr));
    for (std::uint64_t y = 0; y < kHeight; ++y) {
        // The row is held in signed 32-bit values between the two steps, so nothing is cut off
        // before the flat fields have multiplied it.
        std::vector<std::int32_t> values(kWidth);
        for (std::uint64_t x = 0; x < kWidth; ++x)
            values[x] = iiq_pixel(cal, raw[y * kWidth + x], x, y);
        apply_iiq_flat_fields(cal, y, kRggb, values);
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            ASSERT_EQ(s[y * kWidth + x], std::clamp(values[x], 0, 65535)) << x << "," << y;
        }
    }
}

// The calibration by its rules over the whole frame at once: the pixel formula everywhere, each
// defect in list order reading the frame as the repairs before it left it, then the flat fields
// row by row and the clamp.
std::vector<std::uint16_t> calibrated_by_rules(const IiqCalibration& cal,
                                               std::span<const std::uint16_t> raw, std::int64_t w,
                                               std::int64_t h, const IiqPattern& pattern) {
    // The whole frame stays signed and unclamped until the end, since repairs must average values
    // below black as they are.
    std::vector<std::int32_t> v(raw.size());
    for (std::int64_t y = 0; y < h; ++y) {
        for (std::int64_t x = 0; x < w; ++x) {
            v[y * w + x] = iiq_pixel(cal, raw[y * w + x], x, y);
        }
    }
    // Rounds towards minus infinity, where integer division would round towards zero: -3 over 2
    // gives -2 and not -1. The difference matters because values below black are negative here.
    const auto floor_div = [](std::int64_t a, std::int64_t b) {
        return static_cast<std::int32_t>(std::floor(static_cast<double>(a) / b));
    };
    for (const IiqDefect& d : cal.defects) {
        const auto c = static_cast<std::int64_t>(d.column);
        const auto r = static_cast<std::int64_t>(d.row);
        // Both kinds of defect read two columns to each side, so one nearer to the edge, or
        // outside the frame, is skipped and not repaired from fewer neighbours.
        if (c < 2 || c + 2 >= w) continue;
        if (d.kind == IiqDefect::Kind::Column) {
            for (std::int64_t y = 0; y < h; ++y) {
                // The sum is made in 64 bits because the pixel formula can return values up to
                // INT32_MAX, and two of those overflow 32.
                v[y * w + c] = floor_div(std::int64_t{v[y * w + c - 2]} + v[y * w + c + 2] + 1, 2);
            }
            continue;
        }
        if (r < 2 || r + 2 >= h) continue;
        // The colour pattern repeats every two rows and columns; the row's parity picks its pair
        // of colours.
        const std::uint8_t* cell = &pattern[(r & 1) * 2];
        // Only a green site that shares its row with red counts. Green in a blue row uses the same
        // neighbours as red and blue do.
        const bool green_on_red = cell[c & 1] == 1 && cell[(c & 1) ^ 1] == 0;
        using Offsets = std::array<std::array<std::int64_t, 2>, 8>;
        // From a green site the four diagonal neighbours are green as well, so this set reaches
        // closer while staying within one colour.
        const Offsets diagonal = {
            {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}, {-2, 0}, {0, -2}, {0, 2}, {2, 0}}};
        // Steps of 0 or 2 keep both parities, so these eight neighbours have the site's own colour
        // whatever it is.
        const Offsets two_away = {
            {{-2, -2}, {-2, 0}, {-2, 2}, {0, -2}, {0, 2}, {2, -2}, {2, 0}, {2, 2}}};
        // Starts at half the divisor 8, so that the floor below rounds to the nearest value.
        std::int64_t sum = 4;
        for (const auto& [dy, dx] : green_on_red ? diagonal : two_away)
            sum += v[(r + dy) * w + c + dx];
        // Written straight into the frame, so that later defects in the list read the repaired
        // value.
        v[r * w + c] = floor_div(sum, 8);
    }
    std::vector<std::uint16_t> out(raw.size());
    for (std::int64_t y = 0; y < h; ++y) {
        // Flat fields come only after every defect is repaired: a gain applied earlier would
        // differ between a bad pixel and the neighbours it is averaged from.
        const std::span<std::int32_t> row(v.data() + y * w, static_cast<std::size_t>(w));
        apply_iiq_flat_fields(cal, static_cast<std::uint64_t>(y), pattern, row);
        for (std::int64_t x = 0; x < w; ++x)
            out[y * w + x] = static_cast<std::uint16_t>(std::clamp(row[x], 0, 65535));
    }
    return out;
}

// The frame pass finishes a row at once unless a pixel defect repairs or reads it (bad columns
// repaired inside the row), and repairs the rows kept for pixel defects afterwards: every list
// of defects must give what the rules give over the whole frame, together with black offsets,
// curves, polynomials and flat fields, under each colour pattern.
TEST(IiqApply, FramePassEqualsTheRulesOverTheWholeFrame) {
    constexpr std::uint64_t kWidth = 26;
    constexpr std::uint64_t kHeight = 19;
    IiqCalibration base;
    base.black = 300;
    base.split_column = 11;
    base.split_row = 8;
    for (std::uint64_t y = 0; y < kHeight; ++y)
        base.row_black_offsets.push_back(
            {static_cast<std::int32_t>(y % 7) - 3, y % 5 == 0 ? 40 : -9});
    // Only 20 of the 26 columns have a pair, so the table ends inside the row.
    for (std::uint64_t x = 0; x < 20; ++x)
        base.column_black_offsets.push_back(
            {static_cast<std::int32_t>(x % 3), -static_cast<std::int32_t>(x % 4)});
    std::array<IiqCurve, 4> curves;
    for (std::size_t q = 0; q < 4; ++q) {
        curves[q].resize(kIiqCurveEntries);
        // Quarter 1 is the identity, since i x 10 / 10 - 8192 is the input itself; the others have
        // slopes of 0.9, 1.1 and 1.2. A sample sent to the wrong quarter is therefore visible.
        for (std::size_t i = 0; i < kIiqCurveEntries; ++i)
            curves[q][i] = static_cast<std::int32_t>(i * (9 + q) / 10) - 8192;
    }
    base.quarter_curves = curves;
    base.response_cubic = std::array<float, 3>{0.02F, 1e-7F, 0.0F};
    base.right_half_quadratic = std::array<float, 2>{1.1F, 2e-7F};
    // This map covers the whole frame with one cell 13 columns wide, so the right half lies past
    // its last grid point.
    IiqFlatField one = one_cell_grid(1);
    one.covered_width = 26;
    one.covered_height = 19;
    one.column_step = 13;
    one.row_step = 19;
    one.gains = {30000.0F, 36000.0F, 33000.0F, 31000.0F};
    // This one covers only columns 4 to 11 of rows 3 to 6 and leaves green alone, so flat-field
    // work starts and stops inside the frame, on top of the first map.
    IiqFlatField two = one_cell_grid(2);
    two.origin_x = 4;
    two.origin_y = 3;
    two.gains = {40000, 20000, 30000, 35000, 25000, 32768, 36000, 28000};
    base.flat_fields = {one, two};
    using Kind = IiqDefect::Kind;
    using Defects = std::vector<IiqDefect>;
    // Forty pixels with columns in 2 to 23 and rows in 2 to 16, the range where none is skipped
    // for being near an edge. The column added last reads samples that some of them have repaired.
    Defects dense;
    for (std::uint64_t k = 0; k < 40; ++k)
        dense.push_back({Kind::Pixel, 2 + (k * 7) % 22, 2 + (k * 5) % 15});
    dense.push_back({Kind::Column, 9, 0});
    // The lists set out the orders that matter: a pixel before or after the column it shares
    // samples with, a defect listed twice and so repaired twice, and neighbours two apart. At the
    // edges, columns 2 and 23 are the outermost that can be repaired, and 1 and 24 must be
    // skipped.
    const std::pair<const char*, Defects> cases[] = {
        {"none", {}},
        {"one pixel", {{Kind::Pixel, 7, 9}}},
        {"pixels reading each other",
         {{Kind::Pixel, 6, 6},
          {Kind::Pixel, 8, 6},
          {Kind::Pixel, 6, 8},
          {Kind::Pixel, 8, 8},
          {Kind::Pixel, 6, 6}}},
        {"a pixel reading a bad column",
         {{Kind::Column, 10, 0}, {Kind::Pixel, 12, 6}, {Kind::Pixel, 8, 7}}},
        {"a bad column reading a pixel",
         {{Kind::Pixel, 8, 6}, {Kind::Pixel, 12, 13}, {Kind::Column, 10, 3}}},
        {"bad columns side by side",
         {{Kind::Column, 10, 0},
          {Kind::Column, 12, 0},
          {Kind::Column, 14, 0},
          {Kind::Column, 12, 0}}},
        {"at the edges",
         {{Kind::Column, 1, 0},
          {Kind::Column, 24, 0},
          {Kind::Column, 2, 0},
          {Kind::Column, 23, 0},
          {Kind::Pixel, 2, 2},
          {Kind::Pixel, 23, 16},
          {Kind::Pixel, 5, 1},
          {Kind::Pixel, 5, 17},
          {Kind::Pixel, 1, 9},
          {Kind::Pixel, 40, 9}}},
        {"every row kept", dense},
    };
    const auto raw = rawgen::make_mosaic(kWidth, kHeight, 16, 33);
    // The three patterns move green and red to other positions, which changes the pixels that take
    // the diagonal neighbours.
    for (const IiqPattern pattern : {kRggb, IiqPattern{1, 0, 2, 1}, IiqPattern{2, 1, 1, 0}}) {
        for (const auto& [name, defects] : cases) {
            SCOPED_TRACE(::testing::Message()
                         << name << " pattern " << int{pattern[0]} << int{pattern[1]});
            IiqCalibration cal = base;
            cal.defects = defects;
            auto s = raw;
            ASSERT_TRUE(apply_iiq_calibration(cal, s, kWidth, kHeight, pattern, nullptr));
            ASSERT_EQ(s, calibrated_by_rules(cal, raw, kWidth, kHeight, pattern));
        }
    }
}

TEST(IiqApply, ResultsStayInSixteenBitsAndCancel) {
    IiqCalibration cal;
    cal.black = 1000;
    // The linear coefficient 5 is added to the value itself, so each black-subtracted sample is
    // multiplied by 6: 12000 gives 11000 x 6 = 66000, just past the white, and 500 gives -3000,
    // which is clamped to 0.
    cal.response_cubic = std::array<float, 3>{5.0F, 0.0F, 0.0F};
    auto s = std::vector<std::uint16_t>{0, 500, 1000, 30000, 65535, 12000};
    ASSERT_TRUE(apply_iiq_calibration(cal, s, 3, 2, kRggb, nullptr));
    EXPECT_EQ(s, (std::vector<std::uint16_t>{0, 0, 0, 65535, 65535, 65535}));
    // Any call above passes a null pointer to run without cancelling; a flag that is already set
    // when the call begins must make it report failure.
    const std::uint8_t cancel = 1;
    cal.defects = {{IiqDefect::Kind::Column, 2, 0}};
    EXPECT_FALSE(apply_iiq_calibration(cal, s, 3, 2, kRggb, &cancel));
}

}  // namespace
}  // namespace tervix::rawdec
