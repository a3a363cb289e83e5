// The frame a mask's window belongs to, the depth levels band, the depth plane and the depth
// gate, the common finishing step, box sums and colour texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/band_state.h"
#include "engine/color_text.h"
#include "engine/mask_frame.h"
#include "executor_fixtures.h"
#include "ops/ops_test_util.h"

namespace tervix::engine::test {
namespace {

// A key listed twice keeps its last value.
graph::ParamMap params(const Params& list) {
    graph::ParamMap p;
    for (const auto& [k, v] : list) p.insert_or_assign(k, v);
    return p;
}

// Describes a band of the given number of rows that starts at row `first` of a w x h frame.
BandFrame band(std::uint64_t w, std::uint64_t h, std::uint64_t first, std::uint64_t rows) {
    BandFrame f;
    f.width = w;
    f.height = h;
    f.row_offset = first;
    f.rows = rows;
    f.whole_side_planes = true;
    return f;
}

// ---- frame geometry ----

struct FrameCase {
    const char* what;
    Params given;
    std::uint64_t w, h;
    FrameGeometry expected;
};

TEST(FrameGeometry, FromTheFrameParameters) {
    const double inf = std::numeric_limits<double>::infinity();
    // Width and height are accepted as a pair. When one of them is missing, a text, zero or NaN,
    // the frame becomes the output's own size. The origin is read one value at a time: a text or
    // NaN gives 0 and leaves the size in force. Fractions are cut towards zero, so -50.7 becomes
    // -50 and 12.9 becomes 12.
    const FrameCase cases[] = {
        {"no parameters", {}, 40, 30, {40, 30, 0, 0}},
        {"all four",
         {{"frame_w", num(100)},
          {"frame_h", num(80)},
          {"frame_x0", num(-50.7)},
          {"frame_y0", num(12.9)}},
         40,
         30,
         {100, 80, -50, 12}},
        {"frame_w a text",
         {{"frame_w", text("100")}, {"frame_h", num(80)}},
         40,
         30,
         {40, 30, 0, 0}},
        {"frame_w 0", {{"frame_w", num(0)}, {"frame_h", num(80)}}, 40, 30, {40, 30, 0, 0}},
        {"frame_h missing", {{"frame_w", num(100)}}, 40, 30, {40, 30, 0, 0}},
        {"NaN side",
         {{"frame_w", num(std::nan(""))}, {"frame_h", num(80)}},
         40,
         30,
         {40, 30, 0, 0}},
        {"origin as text",
         {{"frame_w", num(100)}, {"frame_h", num(80)}, {"frame_x0", text("5")}},
         40,
         30,
         {100, 80, 0, 0}},
        {"NaN origin",
         {{"frame_w", num(100)}, {"frame_h", num(80)}, {"frame_x0", num(std::nan(""))}},
         40,
         30,
         {100, 80, 0, 0}},
        {"huge values saturate",
         {{"frame_w", num(1e40)},
          {"frame_h", num(inf)},
          {"frame_x0", num(-1e40)},
          {"frame_y0", num(inf)}},
         4,
         3,
         {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
          std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(frame_geometry(params(c.given), c.w, c.h), c.expected);
    }
}

TEST(FrameGeometry, FromTheBandFrameOnlyWhenItsSizeMatches) {
    // The calls below are not handed the band; they see it through the state this guard sets, so
    // the guard has to live until the end of the test.
    const BandFrameGuard guard(band(4000, 3000, 1000, 256));
    // The band applies when the output is as wide as the frame and as tall as the band's rows.
    // 4000 x 256 matches and takes the origin's y from the row offset 1000; one row fewer or
    // another width makes the output its own frame at 0, 0.
    EXPECT_EQ(frame_geometry({}, 4000, 256), (FrameGeometry{4000, 3000, 0, 1000}));
    EXPECT_EQ(frame_geometry({}, 4000, 255), (FrameGeometry{4000, 255, 0, 0}));
    EXPECT_EQ(frame_geometry({}, 2000, 256), (FrameGeometry{2000, 256, 0, 0}));
    // Frame parameters win over the band, even when they do not read.
    EXPECT_EQ(frame_geometry(params({{"frame_w", text("x")}}), 4000, 256),
              (FrameGeometry{4000, 256, 0, 0}));
    // Readable parameters replace the band as a whole: the origin is 0, 0, not the band's row
    // 1000.
    EXPECT_EQ(frame_geometry(params({{"frame_w", num(5000)}, {"frame_h", num(4000)}}), 4000, 256),
              (FrameGeometry{5000, 4000, 0, 0}));
}

// ---- depth levels band ----

TEST(DepthBand, ReadsTheFiveLevelsParameters) {
    EXPECT_FALSE(depth_band_from_params({}).on);
    // A text does not count as a levels value, even when it spells a number.
    EXPECT_FALSE(depth_band_from_params(params({{"depth_black", text("0.3")}})).on);
    // One numeric parameter is enough to switch the band on. The black point 0.2 passes through
    // unchanged, while gamma 0.01 and white softness 40 both lie outside their ranges and come
    // back as 0.1.
    const DepthBand b = depth_band_from_params(params(
        {{"depth_black", num(0.2)}, {"depth_gamma", num(0.01)}, {"depth_white_soft", num(40)}}));
    EXPECT_TRUE(b.on);
    EXPECT_FLOAT_EQ(b.gamma, 0.1f);
    EXPECT_FLOAT_EQ(b.white_soft, 0.1f);
    EXPECT_FLOAT_EQ(b.black, 0.2f);
}

TEST(DepthBand, WeightsByBlackWhiteKneesAndGamma) {
    DepthBand b;
    b.on = true;
    b.black = 0.2f;
    b.white = 0.8f;
    // The weight is the position between black and white: (0.5 - 0.2) / (0.8 - 0.2) = 0.5. Below
    // black it is 0 and above white it is 1.
    EXPECT_NEAR(b.weight(0.5f), 0.5f, 1e-6);
    EXPECT_EQ(b.weight(0.1f), 0.0f);
    EXPECT_EQ(b.weight(0.9f), 1.0f);
    b.gamma = 2.0f;
    // Gamma acts as the exponent 1 / gamma, so 2 takes the square root and lifts the middle
    // values.
    EXPECT_NEAR(b.weight(0.5f), std::sqrt(0.5f), 1e-6);
    // A knee of 0.1 at the black end: e = 0 lands in the middle of the knee, (0.1)^2 / 0.4.
    b.gamma = 1.0f;
    b.black_soft = 0.1f;
    EXPECT_NEAR(b.weight(0.2f), 0.025f, 1e-6);
    EXPECT_EQ(b.weight(0.1f), 0.0f);  // e = -1/6 is below -k
    DepthBand off;
    // A band that is off returns its input unchanged instead of weighting it.
    EXPECT_EQ(off.weight(0.37f), 0.37f);
}

// ---- depth gate ----

// A 5 x 1 mask of ones gated by a depth row.
std::vector<float> gated(const Params& given, std::vector<float> depth,
                         std::string_view port = "depth") {
    // The mask starts as ones, so the result is the gate's weight for each pixel.
    MaskPlane m = MaskPlane::create(depth.size(), 1);
    for (float& v : m.values()) v = 1.0f;
    // The size is taken before the depth is moved from: arguments are evaluated in no fixed order,
    // so calling size() next to the move could read an emptied vector.
    const std::uint64_t n = depth.size();
    GatheredInputs in{{std::string(port), mask_value(mask_of(n, 1, std::move(depth)))}};
    apply_depth_gate(params(given), in, m);
    return {m.values().begin(), m.values().end()};
}

TEST(DepthGate, OnlyForATrueFlagAndAWiredDepth) {
    const std::vector<float> ones(3, 1.0f);
    // The text "true" is not a true flag, while the number 1 further down is. Without the flag, or
    // with depth wired to the raster port, the gate leaves the mask as it was.
    EXPECT_EQ(gated({{"depth_on", text("true")}}, {0.0f, 0.5f, 1.0f}), ones);
    EXPECT_EQ(gated({}, {0.0f, 0.5f, 1.0f}), ones);
    EXPECT_EQ(gated({{"depth_on", flag(true)}}, {0.0f, 0.5f, 1.0f}, "raster"), ones);
    // Plain nearness, clamped depth.
    const std::vector<float> nearness =
        gated({{"depth_on", num(1)}}, {-1.0f, 0.0f, 0.25f, 1.0f, 2.0f});
    // The weight is 1 - depth with depth first limited to [0, 1]: -1 counts as 0 and gives 1, 0.25
    // gives 0.75, and 2 counts as 1 and gives 0.
    EXPECT_EQ(nearness, (std::vector<float>{1.0f, 1.0f, 0.75f, 0.0f, 0.0f}));
}

TEST(DepthGate, WindowAroundACentre) {
    // Nearness 1 - depth: 0.3, 0.41, 0.5, 0.59, 0.7 (the core is [0.4, 0.6]).
    const std::vector<float> depth{0.7f, 0.59f, 0.5f, 0.41f, 0.3f};
    // With a softness of 0 the window has hard edges: nearness 0.41 and 0.59 lie inside the core
    // and give 1, 0.3 and 0.7 give 0.
    const auto hard = gated(
        {{"depth_on", flag(true)}, {"depth_band", flag(true)}, {"depth_band_soft", num(0)}}, depth);
    EXPECT_EQ(hard, (std::vector<float>{0.0f, 1.0f, 1.0f, 1.0f, 0.0f}));
    // Soft rim 0.1: at range + soft / 2 from the centre the weight is 0.5.
    const auto soft = gated({{"depth_on", flag(true)}, {"depth_band", flag(true)}}, {0.35f, 0.65f});
    // Depth 0.35 is nearness 0.65, which is 0.15 from the centre 0.5: the range 0.1 plus half of
    // the rim. Depth 0.65 is the same distance on the other side.
    EXPECT_NEAR(soft[0], 0.5f, 1e-5);
    EXPECT_NEAR(soft[1], 0.5f, 1e-5);
    // Inverted: a cut-out.
    const auto cut =
        gated({{"depth_on", flag(true)}, {"depth_band", flag(true)}, {"depth_invert", flag(true)}},
              {0.5f});
    EXPECT_EQ(cut[0], 0.0f);
    // Clamped parameters: range 2 acts as 0.5, centre -1 as 0.
    const auto wide = gated({{"depth_on", flag(true)},
                             {"depth_band", flag(true)},
                             {"depth_range", num(2)},
                             {"depth_center", num(-1)}},
                            {1.0f, 0.5f, 0.0f});
    // The nearness values are 0, 0.5 and 1. With the centre at 0 and the range at 0.5, the second
    // sits on the core's edge and still counts fully, while the third lies beyond the default rim
    // of 0.1.
    EXPECT_EQ(wide, (std::vector<float>{1.0f, 1.0f, 0.0f}));
}

TEST(DepthGate, WindowWinsOverTheLevelsBand) {
    // Nearness 0.5 is the window's centre and gives 1. It is below a black point of 0.9, so the
    // levels would have removed the pixel had they been applied.
    const auto w = gated(
        {{"depth_on", flag(true)}, {"depth_band", flag(true)}, {"depth_black", num(0.9)}}, {0.5f});
    EXPECT_EQ(w[0], 1.0f);
    // The levels weigh nearness, not depth: depth 0.95 is nearness 0.05, below the black point
    // 0.2, and gives 0. Weighing the depth itself would give 1.
    const auto levels =
        gated({{"depth_on", flag(true)}, {"depth_black", num(0.2)}, {"depth_white", num(0.8)}},
              {0.5f, 0.95f});
    EXPECT_NEAR(levels[0], 0.5f, 1e-6);
    EXPECT_EQ(levels[1], 0.0f);
}

TEST(FinishMask, InvertsBeforeTheGateSoTheGateOnlyRemoves) {
    MaskPlane m = MaskPlane::create(2, 1);
    m.values()[0] = 0.0f;
    m.values()[1] = 1.0f;
    GatheredInputs in{{"depth", mask_value(mask_of(2, 1, {0.5f, 0.5f}))}};
    const NodeValue v = finish_mask(params({{"depth_on", flag(true)}}), in, std::move(m), true);
    const MaskPlane& out = **as_mask(v);
    // Inverting turns 0, 1 into 1, 0, and the gate's weight 0.5 then gives 0.5, 0. In the other
    // order the gate would give 0, 0.5 and the inversion 1, 0.5, so a gated pixel would end up
    // fully selected.
    EXPECT_FLOAT_EQ(out.values()[0], 0.5f);
    EXPECT_FLOAT_EQ(out.values()[1], 0.0f);
}

// ---- depth plane ----

TEST(DepthPlane, FramePlacementWinsOverTheRegionOfInterest) {
    // A 4 x 1 depth ramp over a frame of 8 x 1, the output its columns 4..7.
    GatheredInputs in{{"depth", mask_value(mask_of(4, 1, {0.0f, 0.25f, 0.5f, 0.75f}))}};
    // Both placements are given here on purpose; depth_roi_w must have no effect while the frame
    // parameters are readable.
    const auto framed = op_depth_plane(params({{"frame_w", num(8)},
                                               {"frame_h", num(1)},
                                               {"frame_x0", num(4)},
                                               {"depth_roi_w", num(0.5)}}),
                                       in, 4, 1);
    ASSERT_TRUE(framed);
    // Frame pixel 4.5 of 8 maps to depth position 1.75 (pixel centres aligned).
    EXPECT_NEAR((*framed)[0], 0.25f + 0.25f * 0.75f, 1e-6);
    // The last column is frame position 7.5, which maps to 7.5 / 2 - 0.5 = 3.25. That is past the
    // last depth pixel, 3, so its value is held.
    EXPECT_NEAR((*framed)[3], 0.75f, 1e-6);
    // Without the frame the depth spans the left half of the output.
    const auto roi = op_depth_plane(params({{"depth_roi_w", num(0.5)}}), in, 8, 1);
    ASSERT_TRUE(roi);
    // Half of 8 columns holds the 4 depth pixels one to one, so column 1 reads depth pixel 1.
    EXPECT_NEAR((*roi)[1], 0.25f, 1e-6);
    EXPECT_NEAR((*roi)[7], 0.75f, 1e-6);  // clamped at the edge
    // A raster does not stand in for a missing depth here, unlike in sample_depth_at.
    EXPECT_FALSE(op_depth_plane({}, {{"raster", mask_value(mask_of(1, 1, {0.5f}))}}, 2, 2));
}

TEST(DepthPlane, FollowsTheBandFrame) {
    GatheredInputs in{{"depth", mask_value(mask_of(1, 4, {0.0f, 0.1f, 0.2f, 0.3f}))}};
    // The output is rows 2 and 3 of a four-row frame, and the depth has one pixel for each frame
    // row, so those two values come back without blending.
    const BandFrameGuard guard(band(1, 4, 2, 2));
    const auto plane = op_depth_plane({}, in, 1, 2);
    ASSERT_TRUE(plane);
    EXPECT_NEAR((*plane)[0], 0.2f, 1e-6);
    EXPECT_NEAR((*plane)[1], 0.3f, 1e-6);
}

TEST(SampleDepth, FallsBackToTheRasterAndReadsAnImagesRed) {
    // A wired depth of size 0 x 0 counts as absent, so the raster is read. Its red differs from
    // green and blue, which shows the channel in use.
    GatheredInputs in{{"depth", mask_value(mask_of(0, 0, {}))},
                      {"raster", image_value(solid(2, 2, {0.4f, 0.9f, 0.9f, 1.0f}))}};
    const auto d = sample_depth_at(in, 10, 10, 3, 7);
    ASSERT_TRUE(d);
    EXPECT_FLOAT_EQ(*d, 0.4f);
    EXPECT_FALSE(sample_depth_at({}, 10, 10, 0, 0));
    GatheredInputs ramp{{"depth", mask_value(mask_of(2, 1, {0.0f, 2.0f}))}};
    // Pixel 0 maps to position -0.25 and is held at the first depth pixel.
    EXPECT_FLOAT_EQ(*sample_depth_at(ramp, 4, 1, 0, 0), 0.0f);
    EXPECT_FLOAT_EQ(*sample_depth_at(ramp, 4, 1, 3, 0), 1.0f);  // clamped to [0, 1]
    // Clamping comes after the blend: a quarter of the way from 0 to 2 is 0.5, whereas limiting
    // the 2 to 1 beforehand would give 0.25.
    EXPECT_FLOAT_EQ(*sample_depth_at(ramp, 4, 1, 1, 0), 0.5f);  // 0.25 of the way at 2 x 0.75 - 0.5
}

// ---- box sums ----

TEST(BoxSum2d, SumsTheClippedSquare) {
    const std::vector<double> grid{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 4 x 3
    const auto s = box_sum_2d(grid, 4, 3, 1);
    // Index 0 is a corner, where the 3 x 3 square keeps 4 cells. Index 5 is column 1 of row 1 and
    // has all 9; index 11 is the opposite corner.
    EXPECT_EQ(s[0], 1 + 2 + 5 + 6);
    EXPECT_EQ(s[5], 1 + 2 + 3 + 5 + 6 + 7 + 9 + 10 + 11);
    EXPECT_EQ(s[11], 7 + 8 + 11 + 12);
    EXPECT_EQ(box_sum_2d(grid, 4, 3, 0), grid);
    // With the largest radius, adding it to a column or row number would wrap around, so the
    // limits have to be clipped without that sum. Each square then covers the whole grid, whose
    // total is 78.
    const auto all = box_sum_2d(grid, 4, 3, std::numeric_limits<std::uint64_t>::max());
    for (double v : all) EXPECT_EQ(v, 78);
    EXPECT_TRUE(box_sum_2d({}, 0, 0, 3).empty());
}

// ---- colour texts ----

TEST(ParseHexColor, SixDigitsAfterTheHash) {
    const auto white = parse_hex_color("#ffffff");
    ASSERT_TRUE(white);
    EXPECT_EQ(*white, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));
    // The case of the digits does not matter.
    EXPECT_EQ(parse_hex_color("#FF8000"), parse_hex_color("#ff8000"));
    EXPECT_FLOAT_EQ((*parse_hex_color("#ff8000"))[1], 128.0f / 255.0f);
    // A pair is read as an unsigned number, which may carry a plus sign before a single digit.
    EXPECT_EQ(parse_hex_color("#+f+f+f"), parse_hex_color("#0f0f0f"));
    // The plus form may stand in some pairs and not in others: "ff", "+0" and "+a" read as 255, 0
    // and 10.
    EXPECT_EQ(parse_hex_color("#ff+0+a"), parse_hex_color("#ff000a"));
    // The length is counted in bytes. The two texts with accented letters are 7 bytes long, so
    // they pass a length check and must fail on their digits. In "#f+ffff" the plus follows a
    // digit, and in "#++ffff" no digit follows it. The first accented text is split into two
    // literals because a \x escape would otherwise take the next "ff" as more of its digits.
    for (std::string_view bad : {"", "#", "#abc", "ffffff", "ffffff0", "#fffffff", "#fffff",
                                 "#f+ffff", "#++ffff", "#-1ffff", "#gg0000", "# fffff",
                                 "#ff\xc3\xa9"
                                 "ff",
                                 "#\xc3\xa9\xc3\xa9\xc3\xa9"}) {
        SCOPED_TRACE(std::string(bad));
        EXPECT_FALSE(parse_hex_color(bad));
    }
    // The length is given because a view built from the pointer alone would end at the zero byte
    // and test "#ff" instead.
    EXPECT_FALSE(parse_hex_color(std::string_view("#ff\0fff", 7)));
}

}  // namespace
}  // namespace tervix::engine::test
