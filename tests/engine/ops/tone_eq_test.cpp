// The tone equaliser: gains read at the smoothed brightness in stops, the curve's clamps and
// interpolation modes, when the input is kept, the smoothing radius, and the smoothing itself
// against a slow double-precision self-guided filter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/band_state.h"
#include "engine/memory.h"
#include "engine/ops/eq_points.h"
#include "engine/ops/tone_eq.h"
#include "engine/plane_filters.h"
#include "engine/tone_curve.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

// One point at -2 EV raised by `lift` stops between two flat ends.
std::string fmt_points(double lift) {
    return "[{\"x\":-6,\"y\":0},{\"x\":-2,\"y\":" + std::to_string(lift) + "},{\"x\":3,\"y\":0}]";
}

// A flat picture whose luma is `luma` (grey), through "tervix.tone_eq" with the parameters; the
// red channel of the centre pixel over its input.
float flat_gain(float luma, const Params& params) {
    const SharedImage in = solid(24, 16, {luma, luma, luma, 0.75f});
    const SharedImage out = run_image(type_node("tervix.tone_eq", params), in_only(in));
    EXPECT_EQ(out->pixel(12, 8)[3], 0.75f);
    return out->pixel(12, 8)[0] / luma;
}

struct GainCase {
    const char* name;
    float luma;
    Params params;
    float gain;  // the expected factor on every colour channel
};

void PrintTo(const GainCase& c, std::ostream* os) {
    *os << c.name;
}

class ToneEqGain : public ::testing::TestWithParam<GainCase> {};

// A flat picture smooths to itself, so the gain is the curve's value at its own stops. The
// smoothing runs in log2 and back in single precision: 1e-4 holds the round trip.
TEST_P(ToneEqGain, IsTheCurveAtTheBrightnessInStops) {
    const GainCase& c = GetParam();
    EXPECT_NEAR(flat_gain(c.luma, c.params), c.gain, 1e-4f);
}

const GainCase kGainCases[] = {
    {"middle_grey_reads_ev_0", 0.18f, {{"ev_0", num(1)}}, 2.0f},
    {"one_stop_up_reads_ev_p1", 0.36f, {{"ev_p1", num(-1)}}, 0.5f},
    {"band_gain_3_acts_as_2", 0.18f, {{"ev_0", num(3)}}, 4.0f},
    {"range_shift_reads_the_next_band", 0.18f, {{"ev_p1", num(1)}, {"range_shift", num(1)}}, 2.0f},
    {"range_shift_is_clamped_to_4", 0.18f, {{"ev_p4", num(1)}, {"range_shift", num(9)}}, 2.0f},
    {"linear_points_give_half_a_stop_at_minus_2",
     0.045f,
     {{"points", text(R"([{"x":-4,"y":1},{"x":0,"y":0}])")}, {"eq_interp", text("linear")}},
     std::sqrt(2.0f)},
    {"a_single_point_is_flat", 0.02f, {{"points", text(R"([{"x":3,"y":-1}])")}}, 0.5f},
    {"white_space_points_use_the_bands", 0.18f, {{"points", text(" \t ")}, {"ev_0", num(1)}}, 2.0f},
    {"black_reads_the_lowest_band", 0.0f + 1e-9f, {{"ev_m4", num(1)}}, 2.0f},
};

INSTANTIATE_TEST_SUITE_P(Flat, ToneEqGain, ::testing::ValuesIn(kGainCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToneEq, LinearModeIsComparedExactly) {
    // Written otherwise, the mode leaves the points without handles: a cubic, not the line.
    const Params linear{{"points", text(R"([{"x":-4,"y":1},{"x":0,"y":0},{"x":4,"y":1}])")},
                        {"eq_interp", text("linear")}};
    Params capital = linear;
    capital[1].second = text("Linear");
    Params blank = linear;
    blank[1].second = text(" linear");
    const float want = std::exp2(0.25f);  // a quarter of the way from (0, 0) to (4, 1)
    EXPECT_NEAR(flat_gain(0.36f, linear), want, 1e-4f);
    EXPECT_GT(std::fabs(flat_gain(0.36f, capital) - want), 1e-3f);
    EXPECT_NEAR(flat_gain(0.36f, capital), flat_gain(0.36f, blank), 1e-6f);
}

// Every pixel against the one-pixel steps, through the operation and on each lane set: L = log2 of
// the floored luma, the self-guided smoothing of L, the curve at the smoothed brightness in stops
// (clamped to 2 stops) and 2 to that power on each colour channel, bit for bit. The width leaves a
// short group at each row's end; black, negative and very bright pixels reach both ends of the
// curve and the luma floor; the radius makes the smoothing reach across them.
TEST(ToneEq, GainsHaveTheBitsOfTheOnePixelSteps) {
    RgbaImage img = textured_picture(181, 171, 3)->clone();
    for (std::uint64_t x = 0; x < 30; ++x) img.set_pixel(x, 0, {0.0f, 0.0f, 0.0f, 1.0f});
    img.set_pixel(180, 0, {-0.5f, 0.2f, 0.1f, 1.0f});
    for (std::uint64_t x = 10; x < 60; ++x) img.set_pixel(x, 90, {40.0f, 30.0f, 20.0f, 1.0f});
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const std::uint64_t count = in->pixel_count();
    const Params cases[] = {
        {{"points", text(fmt_points(1.5))}},
        {{"points", text(R"([{"x":-7,"y":2},{"x":-3,"y":-2},{"x":0,"y":2},{"x":5,"y":-2}])")}},
        {{"points", text(R"([{"x":-4,"y":1},{"x":0,"y":-0.5},{"x":4,"y":1}])")},
         {"eq_interp", text("linear")}},
        {{"points", text(R"([{"x":1,"y":-1}])")}},
        {{"ev_m2", num(1)},
         {"ev_p1", num(-0.5)},
         {"range_shift", num(-1.5)},
         {"smoothing", num(90)}},
    };
    for (const Params& params : cases) {
        const graph::Node node = type_node("tervix.tone_eq", params);
        ASSERT_GE(tone_eq_smoothing_radius(node.params, in->width, in->height), 3u);
        std::vector<float> logs(count);
        for (std::uint64_t i = 0; i < count; ++i) {
            const float* p = in->data.data() + 4 * i;
            const float y = color::luma(p[0], p[1], p[2]);
            logs[i] = vmath::log2(y > 1e-7f ? y : 1e-7f);
        }
        std::vector<float> smoothed(count);
        self_guided_smooth(logs, smoothed, in->width, in->height,
                           tone_eq_smoothing_radius(node.params, in->width, in->height), 0.09f,
                           true);
        std::vector<EqPoint> points;
        if (auto read = read_eq_points(node.params, "points", false)) {
            points = *read;
        } else {
            for (int band = 0; band < 9; ++band) {
                static constexpr const char* kBands[] = {"ev_m4", "ev_m3", "ev_m2", "ev_m1", "ev_0",
                                                         "ev_p1", "ev_p2", "ev_p3", "ev_p4"};
                points.push_back(
                    {band - 4.0f, number_param_or(node.params, kBands[band], 0.0), {}, {}});
            }
        }
        for (EqPoint& p : points) p.y = color::clampf(p.y, -2.0f, 2.0f);
        apply_eq_interp(points, eq_interp_param(node));
        const std::vector<BezierKnot> knots = knots_from_eq_points(points);
        const float shift =
            color::clampf(number_param_or(node.params, "range_shift", 0.0), -4.0f, 4.0f);
        // The operation, and its loops on each lane set (each with a smoothing of its own).
        std::vector<std::pair<std::string, RgbaImage>> outputs;
        outputs.emplace_back("operation", run_image(node, in_only(in))->clone());
        for (const vmath::LaneSet set : {vmath::LaneSet::Portable, vmath::best_lane_set()}) {
            clear_tone_eq_smoothing_cache();
            const auto brightness = tone_eq_brightness_of(node.params, in, set);
            outputs.emplace_back(set == vmath::LaneSet::Portable ? "portable" : "best",
                                 tone_eq_gains(node, *in, brightness->data(), set));
        }
        for (const auto& [road, out] : outputs) {
            std::uint64_t differing = 0;
            for (std::uint64_t i = 0; i < count; ++i) {
                const float stops = log_exposure(vmath::exp2(smoothed[i])) + shift;
                const float k =
                    vmath::exp2(color::clampf(curve_value_at(knots, stops), -2.0f, 2.0f));
                const float* p = in->data.data() + 4 * i;
                const float want[4] = {p[0] * k, p[1] * k, p[2] * k, p[3]};
                differing += std::memcmp(want, out.data.data() + 4 * i, sizeof(want)) != 0;
            }
            EXPECT_EQ(differing, 0u) << params.front().first << " " << road;
        }
    }
}

TEST(ToneEq, KeepsItsInputWhenNoGainIsSet) {
    const SharedImage in = textured_picture(20, 10);
    const Params cases[] = {
        {},
        {{"ev_0", num(0.0000009)}},
        {{"points", text("[]")}, {"ev_0", num(2)}},
        {{"points", text("not points")}, {"ev_m2", num(1)}},
        {{"points", text(R"([{"x":0,"y":0},{"x":1,"y":0}])")}},
    };
    for (const Params& p : cases) {
        auto out = dispatch_op(type_node("tervix.tone_eq", p), in_only(in));
        ASSERT_TRUE(out);
        EXPECT_EQ(*as_image(*out), in);
    }
}

TEST(ToneEq, MissingInputIsReported) {
    auto out = dispatch_op(type_node("tervix.tone_eq", {{"ev_0", num(1)}}), {});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "required input 'in' on node 'n' is not connected");
}

TEST(ToneEq, SmoothingRadiusFollowsTheWholeFrame) {
    const auto radius = [](double smoothing, std::uint64_t w, std::uint64_t h) {
        return tone_eq_smoothing_radius({{"smoothing", graph::ParamValue::Number(smoothing)}}, w,
                                        h);
    };
    EXPECT_EQ(tone_eq_smoothing_radius({}, 1000, 800), 14u);  // 1.8 % of 800
    EXPECT_EQ(radius(-10, 1000, 800), 3u);                    // 0.4 %
    EXPECT_EQ(radius(500, 1000, 800), 25u);                   // 3.2 %
    EXPECT_EQ(radius(50, 10, 10), 0u);
    EXPECT_EQ(radius(std::nan(""), 1000, 800), 0u);
    // Inside a band the radius is the whole frame's.
    BandFrameGuard band(BandFrame{1000, 800, 256, 64, false, false});
    EXPECT_EQ(radius(50, 1000, 64), 14u);
}

TEST(ToneEq, LogExposureKernel) {
    EXPECT_FLOAT_EQ(log_exposure(0.18f), 0.0f);
    EXPECT_FLOAT_EQ(log_exposure(0.09f), -1.0f);
    EXPECT_FLOAT_EQ(log_exposure(100.0f), 6.0f);
    EXPECT_FLOAT_EQ(log_exposure(0.0f), -8.0f);
    EXPECT_TRUE(std::isnan(log_exposure(-1.0f)));
    EXPECT_TRUE(std::isnan(log_exposure(std::numeric_limits<float>::quiet_NaN())));
}

// The largest difference in stops between the engine's smoothed brightness of a picture and the
// self-guided filter computed in double precision from the same definition.
double worst_smoothing_error(const graph::ParamMap& params, const RgbaImage& in) {
    const std::uint64_t w = in.width, h = in.height;
    const std::vector<float> plane = tone_eq_luminance_plane(params, in);
    std::vector<double> logs(w * h);
    for (std::uint64_t i = 0; i < logs.size(); ++i)
        logs[i] = std::log2(std::max(luma_of(in.pixel(i % w, i / w)), 1e-7));
    const auto want = slow_self_guided(logs, w, h, tone_eq_smoothing_radius(params, w, h), 0.09);
    EXPECT_EQ(plane.size(), want.size());
    double worst = 0.0;
    for (std::size_t i = 0; i < want.size() && i < plane.size(); ++i)
        worst = std::max(worst, std::fabs(std::log2(plane[i]) - want[i]));
    return worst;
}

// The engine's smoothing (compensated float running sums, vectorised powers) against the filter
// computed in double precision from the same definition: 1e-4 in stops over a textured picture
// (deep shadows: see below).
TEST(ToneEq, SmoothingMatchesASlowDoublePrecisionFilter) {
    constexpr std::uint64_t kW = 173, kH = 131;
    const SharedImage in = textured_picture(kW, kH, 3);
    for (double smoothing : {0.0, 50.0, 100.0}) {
        const graph::ParamMap params{{"smoothing", graph::ParamValue::Number(smoothing)}};
        EXPECT_LT(worst_smoothing_error(params, *in), 1e-4) << "smoothing " << smoothing;
    }
}

// In deep shadows the running sums of the squares are large (logs near -15.6 square to about
// 245) beside the variances taken from them: on a frame whose lower two thirds are a quiet shadow
// near the filter's edge threshold, 4000 rows tall so the column sums run long, the compensated
// sums keep the smoothing within 1e-4 stops of the double-precision filter (plain float sums
// drifted to about 2e-4 here).
TEST(ToneEq, SmoothingOfDeepShadowsStaysWithinItsStatedBound) {
    constexpr std::uint64_t kW = 400, kH = 4000;
    RgbaImage img = textured_picture(kW, kH, 5)->clone();
    for (std::uint64_t y = kH / 3; y < kH; ++y)
        for (std::uint64_t x = 0; x < kW; ++x) {
            const float v =
                2e-5f * (1.0f + 0.4f * static_cast<float>((x * 13 + y * 7) % 17) / 17.0f);
            img.set_pixel(x, y, {v, v, v, 1.0f});
        }
    const graph::ParamMap params{{"smoothing", graph::ParamValue::Number(100.0)}};
    EXPECT_LT(worst_smoothing_error(params, img), 1e-4);
}

// A night frame of long lines: texture deep in the shadows (luma 1e-6 to 1e-5, about -20 to
// -16.6 stops), black pixels at the logarithm's floor and a few lit windows. The running sums go
// along 2400 columns and down 1600 rows of values near -20 (squares near 400), where plain float
// sums would drift by far more than the filter's differences; the smoothing stays within 1e-4
// stops of the double-precision filter at two radii.
TEST(ToneEq, SmoothingOfAVeryDarkFrameMatchesADoublePrecisionFilter) {
    constexpr std::uint64_t kW = 2400, kH = 1600;
    RgbaImage img = RgbaImage::create(kW, kH);
    for (std::uint64_t y = 0; y < kH; ++y)
        for (std::uint64_t x = 0; x < kW; ++x) {
            const float texture = static_cast<float>((x * 37 + y * 91) % 101) / 100.0f;
            float v = 1e-6f * (1.0f + 9.0f * texture * texture);
            if ((x / 250 + y / 190) % 5 == 0) v = 0.0f;
            if ((x / 400) % 3 == 1 && (y / 300) % 4 == 2) v = 0.4f + 0.1f * texture;
            img.set_pixel(x, y, {v, 0.9f * v, 1.1f * v, 1.0f});
        }
    for (double smoothing : {0.0, 10.0}) {
        const graph::ParamMap params{{"smoothing", graph::ParamValue::Number(smoothing)}};
        EXPECT_LT(worst_smoothing_error(params, img), 1e-4) << "smoothing " << smoothing;
    }
}

// Every colour channel of a pixel takes the same factor, and the factor follows the smoothed
// brightness, not the pixel: a dark pixel inside a bright region is raised as the region is.
TEST(ToneEq, LocalContrastInsideARegionIsKept) {
    RgbaImage img = RgbaImage::filled(60, 60, {0.18f, 0.18f, 0.18f, 1.0f});
    // A texture a third of a stop darker: far below the filter's edge threshold, so it is smoothed
    // away and the pixel takes the region's factor.
    img.set_pixel(30, 30, {0.15f, 0.14f, 0.12f, 1.0f});
    const SharedImage in = std::make_shared<const RgbaImage>(std::move(img));
    const SharedImage out = run_image(type_node("tervix.tone_eq", {{"ev_0", num(1)}}), in_only(in));
    const RgbaPixel p = out->pixel(30, 30);
    EXPECT_NEAR(p[0] / 0.15f, p[1] / 0.14f, 1e-5f);
    EXPECT_NEAR(p[0] / 0.15f, p[2] / 0.12f, 1e-5f);
    EXPECT_GT(p[0] / 0.15f, 1.9f);
}

TEST(ToneEq, OversizedWorkEndsWithTheMemoryText) {
    const SharedImage in = solid(600, 600, {0.2f, 0.2f, 0.2f, 1.0f});  // 5.76 MB
    auto budget = MemoryBudget::create(8ull << 20);  // the output fits, not the planes with it
    MemoryBudgetOverride use(budget);
    auto out = dispatch_op(type_node("tervix.tone_eq", {{"ev_0", num(1)}}), in_only(in));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, EngineError::Kind::Memory);
    EXPECT_TRUE(is_out_of_memory_text(out.error().message())) << out.error().message();
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

// A point dragged on the curve re-renders from the smoothed plane of the frame before; the
// smoothing radius, another picture (even a copy with the same pixels, or one shared under the
// first one's owner) or a band smooths anew, and every picture rendered from the cache has the
// bits of one smoothed afresh.
TEST(ToneEq, SmoothingIsReusedForTheSamePictureAndRadius) {
    clear_tone_eq_smoothing_cache();
    const auto curve = [](double lift, std::optional<double> smoothing = std::nullopt) {
        Params p{{"points", text(fmt_points(lift))}};
        if (smoothing) p.push_back({"smoothing", num(*smoothing)});
        return type_node("tervix.tone_eq", p);
    };
    const SharedImage a = textured_picture(120, 90, 4), b = textured_picture(120, 90, 5);
    ASSERT_NE(tone_eq_smoothing_radius({}, 120, 90),
              tone_eq_smoothing_radius({{"smoothing", num(100)}}, 120, 90));
    struct Step {
        const char* what;
        graph::Node node;
        SharedImage in;
        std::uint64_t smoothings;
    };
    const Step steps[] = {
        {"first frame", curve(0.5), a, 1},
        {"the point raised", curve(1.0), a, 0},
        {"the point raised again", curve(1.5), a, 0},
        {"another radius", curve(1.5, 100), a, 1},
        {"the first radius is still kept", curve(0.25), a, 0},
        {"a share of one picture under another's owner", curve(0.25), SharedImage(a, b.get()), 1},
        {"another picture", curve(0.25), b, 1},
        {"a copy of a picture is another picture", curve(0.25),
         std::make_shared<const RgbaImage>(a->clone()), 1},
    };
    std::vector<SharedImage> outs;
    for (const Step& step : steps) {
        const std::uint64_t before = tone_eq_smoothings_computed();
        outs.push_back(run_image(step.node, in_only(step.in)));
        EXPECT_EQ(tone_eq_smoothings_computed() - before, step.smoothings) << step.what;
    }
    // Each against the same node over a fresh copy of its input, smoothed anew.
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const SharedImage fresh = run_image(
            steps[i].node, in_only(std::make_shared<const RgbaImage>(steps[i].in->clone())));
        ASSERT_EQ(outs[i]->data.size(), fresh->data.size());
        EXPECT_EQ(std::memcmp(outs[i]->data.data(), fresh->data.data(),
                              fresh->data.size() * sizeof(float)),
                  0)
            << steps[i].what;
    }
    // Inside a band the cache is neither read nor filled.
    BandFrameGuard band(BandFrame{120, 90, 0, 90, false, false});
    for (int i = 0; i < 2; ++i) {
        const std::uint64_t before = tone_eq_smoothings_computed();
        run_image(curve(0.5), in_only(a));
        EXPECT_EQ(tone_eq_smoothings_computed() - before, 1u);
    }
}

TEST(ToneEq, SmoothingOfADroppedPictureIsNotReused) {
    clear_tone_eq_smoothing_cache();
    const graph::Node node = type_node("tervix.tone_eq", {{"ev_0", num(1)}});
    SharedImage a = textured_picture(40, 30, 6);
    run_image(node, in_only(a));
    a.reset();
    const std::uint64_t before = tone_eq_smoothings_computed();
    run_image(node, in_only(textured_picture(40, 30, 6)));
    EXPECT_EQ(tone_eq_smoothings_computed() - before, 1u);
}

}  // namespace
}  // namespace tervix::engine::test
