// Curves, split tone, tone profile, the colour node, channel extract and the luminance range
// mask through the dispatch: pixel values worked from the formulas, the cases where the input is
// kept, and the failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "engine/ops/color_math.h"
#include "engine/ops/curves_kernels.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/tone_color.h"
#include "engine/tone_curve.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

RgbaPixel through(const char* type, const Params& params, RgbaPixel in) {
    return run_image(type_node(type, params), in_only(solid(9, 3, in)))->pixel(4, 1);
}

void expect_pixel(const RgbaPixel& got, const RgbaPixel& want, float tol = 2e-6f) {
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], tol + 2e-5f * std::fabs(want[k])) << "channel " << k;
}

void expect_kept(const char* type, const Params& params) {
    const SharedImage in = textured_picture(7, 5);
    auto out = dispatch_op(type_node(type, params), in_only(in));
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(*as_image(*out), in) << type;
}

// ---- curves ----

TEST(Curves, EmptySetsKeepTheInput) {
    expect_kept("tervix.curves", {});
    expect_kept("tervix.curves", {{"points", text("[]")}});
    expect_kept("tervix.curves", {{"points", text(" [ ] ")}});
    expect_kept("tervix.curves", {{"points", text("{}")}});
    expect_kept("tervix.curves", {{"points", text(R"({"interp":"smooth"})")}});
}

TEST(Curves, UnreadablePointsAreAnError) {
    auto out = dispatch_op(type_node("tervix.curves", {{"points", text("{")}}),
                           in_only(solid(2, 2, {0.5f, 0.5f, 0.5f, 1})));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, EngineError::Kind::InvalidParam);
    EXPECT_TRUE(out.error().message().starts_with(
        "invalid parameter 'points' on node 'n': bad curve JSON: "))
        << out.error().message();
}

TEST(Curves, LinearMasterCurveOnEncodedValues) {
    // The master curve (0, 0) - (0.5, 0.25) - (1, 1), linear: an encoded 0.4 becomes 0.2.
    const Params p{{"points", text(R"({"rgb":[[0,0],[0.5,0.25],[1,1]]})")}};
    const float x = dec(0.4f);
    const RgbaPixel got = through("tervix.curves", p, {x, x, x, 0.5f});
    expect_pixel(got, {dec(0.2f), dec(0.2f), dec(0.2f), 0.5f});
    // A value of 1 at 1: pixels at or above 1 keep their values.
    expect_pixel(through("tervix.curves", p, {1.5f, 1.0f, 2.0f, 1.0f}), {1.5f, 1.0f, 2.0f, 1.0f});
}

TEST(Curves, AboveOneTheLineContinuesFromTheValueAtOne) {
    // The red curve ends at (1, 0.8): an encoded 1.2 becomes 1.0.
    const Params p{{"points", text(R"({"r":[[0,0],[1,0.8]]})")}};
    const float x = dec(1.2f);
    expect_pixel(through("tervix.curves", p, {x, 0.3f, 0.3f, 1.0f}), {dec(1.0f), 0.3f, 0.3f, 1.0f});
}

TEST(Curves, LuminanceCurveScalesTheColour) {
    const Params p{{"points", text(R"({"luma":[[0,0],[1,0.5]]})")}};
    const RgbaPixel in{0.4f, 0.2f, 0.1f, 1.0f};
    const float y = static_cast<float>(luma_of(in));
    const float ratio = dec(0.5f * enc(y)) / y;
    expect_pixel(through("tervix.curves", p, in), {0.4f * ratio, 0.2f * ratio, 0.1f * ratio, 1.0f},
                 1e-5f);
}

TEST(Curves, HueModeWithAGreyPixelAppliesTheMasterPerChannel) {
    const char* points = R"({"rgb":[[0,0],[0.5,0.7],[1,1]],"interp":"smooth"})";
    const RgbaPixel grey{0.2f, 0.2f, 0.2f, 1.0f};
    EXPECT_EQ(through("tervix.curves", {{"points", text(points)}, {"rgb_mode", text("hue")}}, grey),
              through("tervix.curves", {{"points", text(points)}}, grey));
}

TEST(Curves, HueModeKeepsTheMiddleChannelWhereItWas) {
    const char* points = R"({"rgb":[[0,0],[1,0.5]]})";  // halves every encoded value
    const RgbaPixel in{dec(0.8f), dec(0.6f), dec(0.2f), 1.0f};
    const RgbaPixel got =
        through("tervix.curves", {{"points", text(points)}, {"rgb_mode", text("hue")}}, in);
    // hi 0.8 -> 0.4, lo 0.2 -> 0.1; the middle at 2/3 of the way: 0.1 + 2/3 x 0.3 = 0.3.
    expect_pixel(got, {dec(0.4f), dec(0.3f), dec(0.1f), 1.0f});
}

// The curves of a points text, built as the operation builds them: master, red, green, blue.
struct CurveModels {
    std::optional<CurveModel> rgb, r, g, b;
};
CurveModels curve_models(const char* set) {
    auto parsed = read_curves_points(set);
    EXPECT_TRUE(parsed) << set;
    if (!parsed) return {};
    const bool tangent = parsed->interp == "tangent", smooth = parsed->interp == "smooth";
    const auto model = [&](auto& pts, auto& m, auto& h) {
        return build_curve_model(tangent, smooth, pts, m, h);
    };
    return {model(parsed->rgb, parsed->rgb_m, parsed->rgb_h),
            model(parsed->r, parsed->r_m, parsed->r_h), model(parsed->g, parsed->g_m, parsed->g_h),
            model(parsed->b, parsed->b_m, parsed->b_h)};
}

// One curve on a linear value through the one-value evaluator: encoded, through the curve,
// decoded; with a value of 1 at 1, values at or above 1 kept.
float one_curve(const CurveModel& m, float x) {
    const float e = enc(std::fmax(x, 0.0f));
    if (m.value_at_one == 1.0f && (x >= 1.0f || e >= 1.0f)) return x;
    const float y = e >= 1.0f ? e - 1.0f + m.value_at_one : curve_model_value(m, e);
    return dec(std::fmax(y, 0.0f));
}

// The master curve, then each channel's curve, one after the other.
RgbaPixel curves_one_by_one(const CurveModels& models, RgbaPixel px) {
    for (int k = 0; k < 3; ++k)
        if (models.rgb) px[k] = one_curve(*models.rgb, px[k]);
    const std::optional<CurveModel>* channel[3] = {&models.r, &models.g, &models.b};
    for (int k = 0; k < 3; ++k)
        if (*channel[k]) px[k] = one_curve(**channel[k], px[k]);
    return px;
}

// A curve step read from its table lies within 1.5e-6 + 1e-6 |f| of the formula (2e-7 + 1e-6 |f|
// where the tables check it; between, the formula's own rounding adds up to 1e-6 where steep or
// stretched Bezier handles make the last bits of its Newton solve jitter); inputs outside the
// tables' octaves (2^-16 up to 2: zero and below, NaN, from 2 up) take the formula and its bits.
bool tabled_input(float x) {
    return x >= 0x1p-16f && x < 2.0f;
}
void expect_curve_value(float got, float want, float in, const std::string& what) {
    if (tabled_input(in)) {
        ASSERT_NEAR(got, want, 1.5e-6f + 1e-6f * std::fabs(want)) << what << " input " << in;
    } else {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
            << what << " input " << in << ": " << got << " vs " << want;
    }
}

// The lanes of a row follow the one-value curve evaluation, for every kind of curve: within the
// tables' bound where they hold the input, with its bits elsewhere.
TEST(Curves, LanesFollowTheOneValueEvaluation) {
    const char* sets[] = {
        R"({"rgb":[[0,0.05],[0.3,0.25],[0.7,0.8],[1,0.95]],"interp":"smooth"})",
        R"({"g":[[0,0],[0.4,0.6],[1,1]],"g_m":[0.5,1.2,0.3],"interp":"tangent"})",
        R"({"b":[[0,0],[0.5,0.4],[1,1]],"b_h":[null,{"l":[-0.1,-0.2],"r":[0.2,0.1]},null],
            "interp":"tangent"})",
        // More points than the lanes' small layout holds: ends read from the point list.
        R"({"rgb":[[0,0.02],[0.1,0.08],[0.2,0.21],[0.3,0.27],[0.4,0.41],[0.5,0.52],[0.6,0.58],
            [0.7,0.73],[0.8,0.79],[0.9,0.92],[1,0.98]],"interp":"smooth"})",
        R"({"g":[[0,0],[0.1,0.12],[0.2,0.2],[0.3,0.33],[0.45,0.4],[0.6,0.66],[0.7,0.7],
            [0.8,0.85],[0.9,0.88],[1,1]],"g_m":[1,1.1,0.9,1.2,0.8,1.3,0.7,1,1.1,1],
            "interp":"tangent"})",
        R"({"b":[[0,0.1],[0.25,0.2],[0.5,0.6],[0.75,0.7],[0.9,0.95],[1,0.9]]})",
    };
    const SharedImage in = textured_picture(37, 11, 9);
    for (const char* set : sets) {
        const Params p{{"points", text(set)}};
        const SharedImage out = run_image(type_node("tervix.curves", p), in_only(in));
        const CurveModels models = curve_models(set);
        for (std::uint64_t i = 0; i < in->pixel_count(); ++i) {
            const RgbaPixel px = in->pixel(i % 37, i / 37);
            const RgbaPixel want = curves_one_by_one(models, px);
            const RgbaPixel got = out->pixel(i % 37, i / 37);
            for (int k = 0; k < 4; ++k)
                expect_curve_value(got[k], want[k], px[k],
                                   std::string(set) + " pixel " + std::to_string(i));
        }
    }
}

// Every channel of got within the rounding of the transfer pair (and of the tables) of want.
testing::AssertionResult within_transfer_rounding(const RgbaPixel& got, const RgbaPixel& want) {
    for (int k = 0; k < 4; ++k)
        if (!(std::fabs(got[k] - want[k]) <= 1e-6f + 4e-6f * std::fabs(want[k])))
            return testing::AssertionFailure()
                   << "channel " << k << ": " << got[k] << " vs " << want[k];
    return testing::AssertionSuccess();
}

// A channel curve after the master curve reads the master's encoded result instead of encoding its
// decoded result again: within the transfer pair's rounding of applying them one by one, whether
// either curve keeps values at and above 1 or not.
TEST(Curves, MasterThenChannelCurvesMatchApplyingThemOneByOne) {
    const char* sets[] = {
        R"({"rgb":[[0,0.03],[0.3,0.27],[0.7,0.76],[1,0.97]],"r":[[0,0],[0.5,0.52],[1,1]],
            "g":[[0,0.01],[0.5,0.49],[1,0.99]],"b":[[0,0.02],[0.5,0.47],[1,0.96]],
            "interp":"smooth"})",
        R"({"rgb":[[0,0],[0.5,0.6],[1,1]],"r":[[0,0],[0.4,0.3],[1,1]],"b":[[0,0.1],[1,0.8]]})",
        R"({"rgb":[[0,0.1],[1,0.9]],"g":[[0,0],[0.5,0.7],[1,1]],"g_m":[1,0.5,1],
            "interp":"tangent"})",
    };
    RgbaImage varied = RgbaImage::create(41, 7);
    for (std::uint64_t i = 0; i < varied.data.size(); ++i)
        varied.data[i] = static_cast<float>((i * 2654435761u) % 1000) / 600.0f - 0.1f;
    const auto in = std::make_shared<const RgbaImage>(std::move(varied));
    for (const char* set : sets) {
        const SharedImage out =
            run_image(type_node("tervix.curves", {{"points", text(set)}}), in_only(in));
        const CurveModels models = curve_models(set);
        for (std::uint64_t i = 0; i < in->pixel_count(); ++i) {
            const RgbaPixel px = in->pixel(i % 41, i / 41);
            const RgbaPixel want = curves_one_by_one(models, px);
            const RgbaPixel got = out->pixel(i % 41, i / 41);
            ASSERT_TRUE(within_transfer_rounding(got, want)) << set << " pixel " << i;
        }
    }
}

// Pixels over every range the curve and profile kernels branch on: deep darks, mid tones, values
// above 1 and far above, negatives and zeros, and NaN now and then when asked.
SharedImage wide_range_picture(std::uint64_t w = 53, std::uint64_t h = 9, bool nan = false) {
    RgbaImage im = RgbaImage::create(w, h);
    for (std::uint64_t i = 0; i < im.data.size(); ++i) {
        const auto u = static_cast<float>((i * 2654435761u) % 100003) / 100003.0f;
        float v = std::exp2(-16.0f + 20.0f * u);
        if (i % 29 == 0) v = -v;
        if (i % 31 == 0) v = 0.0f;
        if (nan && i % 97 == 0) v = std::numeric_limits<float>::quiet_NaN();
        im.data[i] = v;
    }
    return std::make_shared<const RgbaImage>(std::move(im));
}

// The luminance curve (alone, and after the master and channel curves) scales each colour by
// Y' / Y with Y' = the curve applied to Y as the one-value evaluator gives it, within the
// rounding of the transfer pair, for curves that keep values at and above 1 and curves that do
// not.
TEST(Curves, LuminanceCurveMatchesTheOneValueEvaluationOverAWideRange) {
    const char* sets[] = {
        R"({"luma":[[0,0],[0.4,0.42],[1,1]],"interp":"smooth"})",
        R"({"luma":[[0,0.05],[0.3,0.2],[0.6,0.7],[1,0.9]]})",
        R"({"rgb":[[0,0.03],[0.3,0.27],[0.7,0.76],[1,0.97]],"r":[[0,0],[0.5,0.52],[1,1]],
            "luma":[[0,0],[0.5,0.6],[1,1]],"luma_m":[1,0.8,1.2],"interp":"tangent"})",
    };
    const SharedImage in = wide_range_picture();
    for (const char* set : sets) {
        const SharedImage out =
            run_image(type_node("tervix.curves", {{"points", text(set)}}), in_only(in));
        const CurveModels models = curve_models(set);
        auto parsed = read_curves_points(set);
        ASSERT_TRUE(parsed);
        const bool tangent = parsed->interp == "tangent", smooth = parsed->interp == "smooth";
        const auto luma =
            build_curve_model(tangent, smooth, parsed->luma, parsed->luma_m, parsed->luma_h);
        ASSERT_TRUE(luma);
        for (std::uint64_t i = 0; i < in->pixel_count(); ++i) {
            RgbaPixel want = curves_one_by_one(models, in->pixel(i % 53, i / 53));
            const float y = color::luma(want[0], want[1], want[2]);
            if (y > 0.000001f)
                for (int k = 0; k < 3; ++k) want[k] *= one_curve(*luma, y) / y;
            const RgbaPixel got = out->pixel(i % 53, i / 53);
            ASSERT_TRUE(within_transfer_rounding(got, want)) << set << " pixel " << i;
        }
    }
}

// Curves of Bezier knots follow the one-value evaluation in every lane (within the tables' bound
// where they hold the input, with its bits elsewhere), over the whole range of values: handles on
// one side or both, Hermite segments beside Bezier ones, handles too short (stretched to their
// least reach), handles that overlap (scaled to fit), knots sharing an x, and a curve whose value
// at 1 is not 1; as the master curve and as a channel's own.
TEST(Curves, BezierKnotLanesFollowTheOneValueEvaluation) {
    const char* sets[] = {
        R"({"rgb":[[0,0.03],[0.5,0.55],[1,0.97]],
            "rgb_h":[null,{"l":[-0.15,-0.1],"r":[0.15,0.12]},null],"interp":"tangent"})",
        R"({"r":[[0,0],[0.2,0.3],[0.45,0.4],[0.7,0.8],[1,1]],
            "r_h":[{"r":[0.1,0.2]},null,{"l":[-0.00001,0.3],"r":[0.00002,-0.2]},null,
                   {"l":[-0.4,-0.1]}],"interp":"tangent"})",
        R"({"g":[[0,0.1],[0.3,0.2],[0.6,0.9],[1,0.8]],
            "g_h":[{"r":[0.5,0.4]},{"l":[-0.6,0.1],"r":[0.3,0.3]},{"l":[-0.3,-0.5]},null],
            "interp":"tangent"})",
        R"({"b":[[0,0],[0.5,0.3],[0.5,0.7],[1,1]],
            "b_h":[null,{"l":[-0.2,-0.1],"r":[0.1,0.2]},{"l":[-0.1,0.05],"r":[0.2,0.1]},null],
            "interp":"tangent"})",
    };
    const SharedImage in = wide_range_picture();
    // Encoded values spread over the knots, where the segments and Newton steps differ.
    RgbaImage dense = RgbaImage::create(61, 17);
    for (std::uint64_t i = 0; i < dense.data.size(); ++i)
        dense.data[i] = dec(static_cast<float>(i) / static_cast<float>(dense.data.size() - 1));
    const auto dense_in = std::make_shared<const RgbaImage>(std::move(dense));
    for (const char* set : sets) {
        const CurveModels models = curve_models(set);
        const bool any_knots = (models.rgb && models.rgb->knots) || (models.r && models.r->knots) ||
                               (models.g && models.g->knots) || (models.b && models.b->knots);
        ASSERT_TRUE(any_knots) << set;
        for (const SharedImage& picture : {in, SharedImage(dense_in)}) {
            const SharedImage out =
                run_image(type_node("tervix.curves", {{"points", text(set)}}), in_only(picture));
            const std::uint64_t w = picture->width;
            for (std::uint64_t i = 0; i < picture->pixel_count(); ++i) {
                const RgbaPixel px = picture->pixel(i % w, i / w);
                const RgbaPixel want = curves_one_by_one(models, px);
                const RgbaPixel got = out->pixel(i % w, i / w);
                for (int k = 0; k < 4; ++k)
                    expect_curve_value(got[k], want[k], px[k],
                                       std::string(set) + " pixel " + std::to_string(i));
            }
        }
    }
}

// The Bezier knot lanes on each lane set (eight lanes, four, and the single values of a row's
// tail) give curve_value_at's bits, also at the knots, outside the curve, and for NaN and
// infinities.
struct KnotCurveKernel {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const curves_lanes::KnotLanes& k, F& r, F& g, F& b,
                                       F&) const {
        r = curves_lanes::knots_value(k, r);
        g = curves_lanes::knots_value(k, g);
        b = curves_lanes::knots_value(k, b);
    }
};

TEST(Curves, BezierKnotLanesEqualCurveValueAtOnEveryLaneSet) {
    const char* set = R"({"r":[[0,0],[0.2,0.3],[0.45,0.4],[0.7,0.8],[0.7,0.75],[1,1]],
        "r_h":[{"r":[0.1,0.2]},null,{"l":[-0.00001,0.3],"r":[0.00002,-0.2]},{"l":[-0.3,0.1]},
               {"r":[0.2,0.1]},{"l":[-0.4,-0.1]}],"interp":"tangent"})";
    const CurveModels models = curve_models(set);
    ASSERT_TRUE(models.r && models.r->knots);
    const std::vector<BezierKnot>& knots = *models.r->knots;
    const curves_lanes::KnotLanes lanes = curves_lanes::knot_lanes(knots);
    RgbaImage in = RgbaImage::create(203, 3);
    const float special[] = {std::nanf(""),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             0.0f,
                             -0.0f,
                             1.0f};
    for (std::uint64_t i = 0; i < in.data.size(); ++i)
        in.data[i] = -0.1f + 1.2f * static_cast<float>(i) / static_cast<float>(in.data.size());
    for (std::size_t i = 0; i < std::size(special); ++i) in.data[4 * i] = special[i];
    for (std::size_t i = 0; i < knots.size(); ++i) in.data[4 * (i + 8) + 1] = knots[i].x;
    std::vector<vmath::LaneSet> lane_sets{vmath::LaneSet::Portable};
    for (vmath::LaneSet set : {vmath::LaneSet::Avx2, vmath::LaneSet::Avx512})
        if (vmath::lane_set_available(set)) lane_sets.push_back(set);
    for (const vmath::LaneSet lane_set : lane_sets) {
        const RgbaImage out = map_pixel_lanes(in, lanes, KnotCurveKernel{}, lane_set);
        for (std::uint64_t i = 0; i < in.data.size(); ++i) {
            if (i % 4 == 3) continue;
            const float want = curve_value_at(knots, in.data[i]);
            ASSERT_EQ(std::bit_cast<std::uint32_t>(out.data[i]), std::bit_cast<std::uint32_t>(want))
                << "value " << i << " (" << in.data[i] << "): " << out.data[i] << " vs " << want;
        }
    }
}

// Every curve step is read from a table over the linear value's octaves. Over dense inputs (every
// 512th float from 2^-17 up to 4, past both ends of the tables) each step stays within the tables'
// bound of the one-value evaluation, for curves that bend hard: steep Bezier handles, a nearly
// vertical segment, flat runs, curves that start above 0 and end below 1 (continued by lines of
// slope 1 beyond both ends), as a channel's lone curve and as the master curve.
TEST(Curves, CurveTablesStayWithinTheirBoundOfTheFormula) {
    const char* curves[] = {
        // Steep handles on both sides of a knot, a Bezier segment into the last knot.
        R"("P":[[0,0],[0.3,0.1],[0.6,0.95],[1,1]],
           "P_h":[{"r":[0.05,0.4]},{"l":[-0.02,-0.3],"r":[0.01,0.5]},{"l":[-0.3,0]},null])",
        // A nearly vertical step between two points 0.001 apart.
        R"("P":[[0,0],[0.5,0.1],[0.501,0.9],[1,1]])",
        // Flat runs, monotone cubic.
        R"("P":[[0,0.2],[0.3,0.2],[0.6,0.2],[0.8,0.7],[1,0.7]])",
        // Above 0 at the start, below 1 at the end, tangents given.
        R"("P":[[0.1,0.15],[0.5,0.4],[0.9,0.8]],"P_m":[2,0.3,1.5])",
    };
    std::vector<float> values;
    for (std::uint32_t bits = std::bit_cast<std::uint32_t>(0x1p-17f);
         bits < std::bit_cast<std::uint32_t>(4.0f); bits += 512)
        values.push_back(std::bit_cast<float>(bits));
    const std::uint64_t rows = (values.size() + 255) / 256;
    RgbaImage dense = RgbaImage::create(256, rows);
    for (std::uint64_t i = 0; i < dense.data.size(); ++i) dense.data[i] = values[i % values.size()];
    const auto in = std::make_shared<const RgbaImage>(std::move(dense));
    for (const char* curve : curves) {
        for (const char* name : {"r", "rgb"}) {
            std::string set = std::string("{") + curve + R"(,"interp":"tangent"})";
            for (std::size_t at = set.find("\"P"); at != std::string::npos; at = set.find("\"P"))
                set.replace(at + 1, 1, name);
            const CurveModels models = curve_models(set.c_str());
            const CurveModel& m = std::string_view(name) == "r" ? *models.r : *models.rgb;
            const SharedImage out =
                run_image(type_node("tervix.curves", {{"points", text(set)}}), in_only(in));
            for (std::uint64_t i = 0; i < in->data.size(); ++i) {
                if (i % 4 == 3 || (name[0] == 'r' && name[1] == 0 && i % 4 != 0)) continue;
                expect_curve_value(out->data[i], one_curve(m, in->data[i]), in->data[i],
                                   set + " value " + std::to_string(i));
            }
        }
    }
}

// The tables are kept between renders for the curves they were made from: curves that differ
// only in one handle, one slope or the value at 1 each get their own, also in turn.
TEST(Curves, RendersOfCurvesThatDifferALittleKeepTheirOwnTables) {
    const char* sets[] = {
        R"({"r":[[0,0],[0.5,0.55],[1,0.97]],"r_h":[null,{"l":[-0.15,-0.1],"r":[0.15,0.12]},null],
            "interp":"tangent"})",
        R"({"r":[[0,0],[0.5,0.55],[1,0.97]],"r_h":[null,{"l":[-0.15,-0.1],"r":[0.15,0.13]},null],
            "interp":"tangent"})",
        R"({"r":[[0,0],[0.5,0.55],[1,0.97]],"r_m":[1,0.8,1],"interp":"tangent"})",
        R"({"r":[[0,0],[0.5,0.55],[1,0.97]],"r_m":[1,0.81,1],"interp":"tangent"})",
        R"({"r":[[0,0],[0.5,0.55],[1,0.97]],"interp":"smooth"})",
        R"({"r":[[0,0],[0.5,0.55],[1,1]],"interp":"smooth"})",
    };
    const SharedImage in = textured_picture(29, 7, 3);
    for (int round = 0; round < 2; ++round)
        for (const char* set : sets) {
            const SharedImage out =
                run_image(type_node("tervix.curves", {{"points", text(set)}}), in_only(in));
            const CurveModels models = curve_models(set);
            for (std::uint64_t i = 0; i < in->pixel_count(); ++i) {
                const float x = in->pixel(i % 29, i / 29)[0];
                expect_curve_value(out->pixel(i % 29, i / 29)[0], one_curve(*models.r, x), x,
                                   std::string(set) + " pixel " + std::to_string(i));
            }
        }
}

// The hue-preserving master curve over a wide range of values against its formula worked one
// value at a time: the largest and smallest encoded channels through the curve, the middle one
// between them where it was, the plain curve on grey pixels and (with a value of 1 at 1) on
// pixels whose every channel is at or above 1.
RgbaPixel hue_curve_reference(const CurveModel& m, RgbaPixel px) {
    float e[3];
    for (int k = 0; k < 3; ++k) e[k] = enc(std::fmax(px[k], 0.0f));
    const int hi = e[0] >= e[1] && e[0] >= e[2] ? 0 : (e[1] >= e[2] ? 1 : 2);
    const int a = hi == 0 ? 1 : 0, b = hi == 2 ? 1 : 2;  // the other two, in R, G, B order
    const int lo = e[a] <= e[b] ? a : b;
    const int mid = 3 - hi - lo;
    const auto f = [&m](float v) {
        return v >= 1.0f ? v - 1.0f + m.value_at_one : curve_model_value(m, v);
    };
    bool all_high = true;
    for (int k = 0; k < 3; ++k) all_high = all_high && (px[k] >= 1.0f || e[k] >= 1.0f);
    const bool preserve = e[hi] - e[lo] > 0.000001f && !(m.value_at_one == 1.0f && all_high);
    RgbaPixel out = px;
    for (int k = 0; k < 3; ++k) out[k] = one_curve(m, px[k]);
    if (preserve) {
        const float bottom = std::fmax(f(e[lo]), 0.0f), top = std::fmax(f(e[hi]), 0.0f);
        out[mid] =
            dec(std::fmax(bottom + (e[mid] - e[lo]) / (e[hi] - e[lo]) * (top - bottom), 0.0f));
    }
    return out;
}

TEST(Curves, HueModeMatchesItsFormulaOverAWideRange) {
    const char* sets[] = {
        R"({"rgb":[[0,0.03],[0.3,0.27],[0.7,0.76],[1,0.97]],"interp":"smooth"})",
        R"({"rgb":[[0,0],[0.4,0.6],[1,1]]})",
        R"({"rgb":[[0,0.03],[0.5,0.55],[1,0.97]],
            "rgb_h":[null,{"l":[-0.15,-0.1],"r":[0.15,0.12]},null],"interp":"tangent"})",
        // Below 0 in the shadows: the ends of a spread are held at 0 there.
        R"({"rgb":[[0,-0.2],[0.3,0.1],[1,1]],"interp":"smooth"})",
    };
    RgbaImage picture = RgbaImage::create(61, 13);
    for (std::uint64_t i = 0; i < picture.data.size(); ++i) {
        const auto u = static_cast<float>((i * 2654435761u) % 100003) / 100003.0f;
        picture.data[i] = i % 37 == 0 ? -u : std::exp2(-17.0f + 20.0f * u);
    }
    for (std::uint64_t x = 0; x < 5; ++x) {  // grey pixels and ones at and above 1
        const float grey = 0.1f * static_cast<float>(x + 1);
        picture.set_pixel(x, 0, {grey, grey, grey, 1});
        picture.set_pixel(x, 1, {1.0f + grey, 1.0f, 2.0f, 1});
    }
    // Two channels equal, at the top or the bottom of the spread, in each order, one of them at
    // or above 1 in some.
    for (std::uint64_t x = 0; x < 12; ++x) {
        const float v =
            x < 6 ? 0.05f * static_cast<float>(x + 1) : 0.9f + 0.1f * static_cast<float>(x - 6);
        const float w = x % 2 == 0 ? 0.5f * v : std::fmin(2.0f * v, 1.5f);
        const RgbaPixel ties[] = {{v, v, w, 1}, {v, w, v, 1}, {w, v, v, 1}};
        for (std::uint64_t t = 0; t < 3; ++t) picture.set_pixel(5 + 3 * x + t, 0, ties[t]);
    }
    const auto in = std::make_shared<const RgbaImage>(std::move(picture));
    for (const char* set : sets) {
        const SharedImage out = run_image(
            type_node("tervix.curves", {{"points", text(set)}, {"rgb_mode", text("hue")}}),
            in_only(in));
        const CurveModels models = curve_models(set);
        for (std::uint64_t i = 0; i < in->pixel_count(); ++i) {
            const RgbaPixel want = hue_curve_reference(*models.rgb, in->pixel(i % 61, i / 61));
            const RgbaPixel got = out->pixel(i % 61, i / 61);
            ASSERT_TRUE(within_transfer_rounding(got, want)) << set << " pixel " << i;
        }
    }
}

// Every path of the curves gives the same bits on each lane set (eight lanes, four, and the
// single values of a row's tail), and the operation gives those bits: the master curve then the
// channels' with and without the luminance curve, the hue-preserving master curve then channel
// curves, channel curves alone, curves of Bezier knots.
TEST(Curves, EveryPathGivesTheSameBitsOnEveryLaneSet) {
    const char* sets[] = {
        R"({"rgb":[[0,0.03],[0.3,0.27],[0.7,0.76],[1,0.97]],"r":[[0,0],[0.5,0.52],[1,1]],
            "g":[[0,0.01],[0.5,0.49],[1,0.99]],"luma":[[0,0],[0.4,0.42],[1,1]],
            "interp":"smooth"})",
        R"({"rgb":[[0,0.1],[1,0.9]],"b":[[0,0],[0.5,0.7],[1,1]]})",
        R"({"rgb":[[0,0.03],[0.3,0.27],[0.7,0.76],[1,0.97]],"g":[[0,0.1],[0.6,0.5],[1,1]],
            "luma":[[0,0],[0.5,0.6],[1,1]],"interp":"smooth"})",
        R"({"r":[[0,0],[0.4,0.6],[1,1]],"b":[[0,0.1],[1,0.8]],"luma":[[0,0.05],[1,0.9]]})",
        R"({"rgb":[[0,0.03],[0.5,0.55],[1,0.97]],
            "rgb_h":[null,{"l":[-0.15,-0.1],"r":[0.15,0.12]},null],
            "luma":[[0,0],[0.4,0.42],[1,1]],
            "luma_h":[{"r":[0.1,0.05]},{"l":[-0.1,-0.1],"r":[0.2,0.15]},null],
            "interp":"tangent"})",
    };
    const SharedImage in = wide_range_picture(203, 5, true);
    std::vector<vmath::LaneSet> lane_sets{vmath::LaneSet::Portable};
    for (vmath::LaneSet set : {vmath::LaneSet::Avx2, vmath::LaneSet::Avx512})
        if (vmath::lane_set_available(set)) lane_sets.push_back(set);
    for (const char* set : sets)
        for (const bool hue : {false, true}) {
            auto parsed = read_curves_points(set);
            ASSERT_TRUE(parsed) << set;
            const auto prepared = curves_lanes::prepare_curves(std::move(*parsed), hue);
            ASSERT_TRUE(prepared) << set;
            Params params{{"points", text(set)}};
            if (hue) params.emplace_back("rgb_mode", text("hue"));
            const SharedImage op = run_image(type_node("tervix.curves", params), in_only(in));
            for (const vmath::LaneSet lanes : lane_sets) {
                const RgbaImage out = curves_lanes::curves_image(*in, *prepared, lanes);
                for (std::uint64_t i = 0; i < in->data.size(); ++i) {
                    const auto want = std::bit_cast<std::uint32_t>(op->data[i]);
                    const auto got = std::bit_cast<std::uint32_t>(out.data[i]);
                    ASSERT_TRUE(got == want || (std::isnan(out.data[i]) && std::isnan(op->data[i])))
                        << set << (hue ? " (hue)" : "") << " value " << i << ": " << out.data[i]
                        << " vs " << op->data[i];
                }
            }
        }
}

// ---- split tone ----

TEST(SplitTone, TintsTheShadowsAndHighlights) {
    expect_pixel(through("tervix.split_tone", {{"shadow_hue", num(30)}}, {0.3f, 0.2f, 0.1f, 1}),
                 {0.3f, 0.2f, 0.1f, 1});
    // Red shadows (hue 0, saturation 100) on black: the whole tint, which adds no luma.
    const color::Rgb red = split_tone_tint(0.0f, 100.0f);
    EXPECT_NEAR(red.r, 0.15f * (1.0f - 0.2126f), 1e-7f);
    EXPECT_NEAR(color::luma(red.r, red.g, red.b), 0.0f, 1e-7f);
    expect_pixel(through("tervix.split_tone", {{"shadow_sat", num(100)}}, {0, 0, 0, 1}),
                 {red.r, red.g, red.b, 1});
    // Balance 0: the window 0.15 .. 0.85 of the encoded luma; at encoded 0.5 both tints half.
    const color::Rgb blue = split_tone_tint(240.0f, 50.0f);
    const float x = dec(0.5f);
    expect_pixel(
        through("tervix.split_tone",
                {{"shadow_sat", num(100)}, {"highlight_hue", num(240)}, {"highlight_sat", num(50)}},
                {x, x, x, 1}),
        {x + 0.5f * (red.r + blue.r), x + 0.5f * (red.g + blue.g), x + 0.5f * (red.b + blue.b), 1});
    EXPECT_EQ(split_tone_tint(123.0f, 0.0f), (color::Rgb{0, 0, 0}));
}

// ---- tone profile ----

TEST(ToneProfile, NeutralSettingsKeepTheInput) {
    expect_kept("tervix.tone_profile", {{"contrast", num(0)}});
    expect_kept("tervix.tone_profile", {{"mode", text("linear")}});
    expect_kept("tervix.tone_profile", {{"mode", text("custom")}, {"curve", text("  ")}});
}

TEST(ToneProfile, LinearModeWithABaselineDoublesAndClips) {
    const Params p{{"mode", text("linear")}, {"baseline_ev", num(1)}};
    expect_pixel(through("tervix.tone_profile", p, {0.2f, 0.6f, 0.05f, 1}), {0.4f, 1.0f, 0.1f, 1});
}

TEST(ToneProfile, StandardCurve) {
    // s = 0.34 at contrast 100: f = v + 0.34 (v^2 (3 - 2v) - v).
    const float v = 0.3f;
    const float f = v + 0.34f * (v * v * (3.0f - 2.0f * v) - v);
    expect_pixel(through("tervix.tone_profile", {}, {dec(v), dec(v), dec(v), 1}),
                 {dec(f), dec(f), dec(f), 1});
    // Roll-off 100: the knee at 0.4, values above it approach 1 without clipping.
    const float w = 0.9f;
    const float rolled = 0.4f + 0.6f * (1.0f - std::exp(-(w - 0.4f) / 0.6f));
    expect_pixel(
        through("tervix.tone_profile", {{"contrast", num(0)}, {"highlight_rolloff", num(100)}},
                {dec(w), 0, 0, 1}),
        {dec(rolled), 0, 0, 1});
}

TEST(ToneProfile, FilmStockIgnoresTheMode) {
    const RgbaPixel in{0.18f, 0.5f, 0.02f, 1.0f};
    const RgbaPixel a = through("tervix.tone_profile", {{"film", text("trix")}}, in);
    const RgbaPixel b =
        through("tervix.tone_profile", {{"film", text("trix")}, {"mode", text("linear")}}, in);
    EXPECT_EQ(a, b);
    // A characteristic curve: darker values stay darker, everything within 0..1.
    EXPECT_LT(a[2], a[0]);
    EXPECT_LT(a[0], a[1]);
    EXPECT_LE(a[1], 1.0f);
    EXPECT_GE(a[2], 0.0f);
    // Middle grey against the hand-worked curve of Tri-X at development 0 and contrast 1.
    const double o = -1.4, m = 0.3, slope = 0.651 * 1.0 * 1.0 * m, dmax = 2.8;
    const auto soft = [](double u) { return u > 20 ? u : std::log1p(std::exp(u)); };
    const auto density = [&](double u) {
        return -0.35 * std::log(std::exp(-soft(u) * slope / 0.35) + std::exp(-dmax / 0.35));
    };
    const double e = std::log10(0.18 / 0.18);
    const double want =
        std::pow(10.0, 1.65 * (density((e - o) / m) - density((0.7447275 - o) / m)));
    EXPECT_NEAR(a[0], want, 2e-5);
}

// The film path over a wide range of values (beyond the clamp at 1, in deep darks, zero and
// negative) against its characteristic curve in double precision: Tri-X at development 0, with
// a baseline gain.
TEST(ToneProfile, FilmStockMatchesItsCurveOverAWideRange) {
    const double o = -1.4, m = 0.3, slope = 0.651 * 1.0 * 1.0 * m, dmax = 2.8;
    const auto soft = [](double u) { return u > 20 ? u : std::log1p(std::exp(u)); };
    const auto density = [&](double u) {
        return -0.35 * std::log(std::exp(-soft(u) * slope / 0.35) + std::exp(-dmax / 0.35));
    };
    const SharedImage in = wide_range_picture();
    const Params p{{"film", text("trix")}, {"baseline_ev", num(0.5)}};
    const SharedImage out = run_image(type_node("tervix.tone_profile", p), in_only(in));
    for (std::uint64_t i = 0; i < in->data.size(); ++i) {
        if (i % 4 == 3) continue;
        const double v = std::max<double>(in->data[i], 0.0) * std::exp2(0.5f);
        const double e = std::log10(std::max(v, 0.000001) / 0.18);
        const double want = std::clamp(
            std::pow(10.0, 1.65 * (density((e - o) / m) - density((0.7447275 - o) / m))), 0.0, 1.0);
        ASSERT_NEAR(out->data[i], want, 2e-5) << in->data[i];
    }
}

TEST(ToneProfile, CustomCurve) {
    // A linear curve from (-8 stops, 0) to (8 stops, 1): middle grey reads 0.5.
    const Params p{{"mode", text("custom")},
                   {"curve", text(R"({"name":"c","interp":"linear","points":[[-8,0],[8,1]]})")}};
    expect_pixel(through("tervix.tone_profile", p, {0.18f, 0.18f, 0.18f, 1}),
                 {dec(0.5f), dec(0.5f), dec(0.5f), 1}, 1e-5f);
    // At half contrast the curve is mixed half with the encoded value.
    Params half = p;
    half.push_back({"contrast", num(50)});
    const float b = enc(0.18f);
    expect_pixel(
        through("tervix.tone_profile", half, {0.18f, 0.18f, 0.18f, 1}),
        {dec(b + 0.5f * (0.5f - b)), dec(b + 0.5f * (0.5f - b)), dec(b + 0.5f * (0.5f - b)), 1},
        1e-5f);
    // Without a known film and with an empty curve only baseline and colourfulness act.
    const Params rest{{"mode", text("custom")}, {"film", text("nope")}, {"baseline_ev", num(-1)}};
    expect_pixel(through("tervix.tone_profile", rest, {0.4f, 0.2f, 0.1f, 1}),
                 {0.2f, 0.1f, 0.05f, 1});
    auto bad = dispatch_op(
        type_node("tervix.tone_profile", {{"mode", text("custom")}, {"curve", text("{nope")}}),
        in_only(solid(2, 2, {0.5f, 0.5f, 0.5f, 1})));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().param, "curve");
    EXPECT_TRUE(bad.error().message().starts_with(
        "invalid parameter 'curve' on node 'n': bad tone curve JSON: "))
        << bad.error().message();
}

// The custom path per channel as written: encoded value, the curve's table read at the value's
// stop, mixed by the contrast, clamped and decoded; over a wide range of values (beyond both ends
// of the curve too), with contrasts that meet both clamps and a baseline gain.
TEST(ToneProfile, CustomCurveMatchesItsFormulaOverAWideRange) {
    const char* curve = R"({"name":"c","interp":"smooth","points":)"
                        R"([[-8,0],[-3,0.12],[0,0.5],[3,0.9],[8,1]]})";
    const auto tone = parse_tone_curve(curve);
    ASSERT_TRUE(tone);
    const ToneCurveLut lut = tone_curve_lut(*tone);
    const SharedImage in = wide_range_picture();
    for (const double contrast : {80.0, 35.0, 180.0, -60.0})
        for (const double baseline : {0.0, 1.5}) {
            const Params p{{"mode", text("custom")},
                           {"contrast", num(contrast)},
                           {"baseline_ev", num(baseline)},
                           {"curve", text(curve)}};
            const SharedImage out = run_image(type_node("tervix.tone_profile", p), in_only(in));
            const auto c = static_cast<float>(contrast / 100.0);
            const float gain = std::exp2(static_cast<float>(baseline));
            for (std::uint64_t i = 0; i < in->data.size(); ++i) {
                if (i % 4 == 3) continue;
                const float x = std::fmax(in->data[i], 0.0f) * gain;
                const float base = enc(std::fmin(x, 1.0f));
                const float pos = (std::log2(x) + kStopsOfUnitLinear - lut.first) / lut.step;
                const float last = static_cast<float>(lut.values.size() - 1);
                float y = lut.values.back();
                if (!(pos > 0.0f)) {
                    y = lut.values.front();
                } else if (pos < last) {
                    const auto at = static_cast<std::size_t>(pos);
                    const float f = pos - static_cast<float>(at);
                    y = lut.values[at] + f * (lut.values[at + 1] - lut.values[at]);
                }
                const float want = dec(std::clamp(base + (y - base) * c, 0.0f, 1.0f));
                ASSERT_NEAR(out->data[i], want, 1e-6f + 4e-6f * want)
                    << "contrast " << contrast << " baseline " << baseline << " value "
                    << in->data[i];
            }
        }
}

// The standard path per channel as written (encoded value, roll-off or clamp at 1, S-curve and
// lift, clamp, shadow toe, decoded) over a wide range of values, with and without each shaping
// and with a baseline gain that carries values past the top of the per-operation table.
TEST(ToneProfile, StandardCurveMatchesItsFormulaOverAWideRange) {
    struct Case {
        const char* mode;
        double contrast, rolloff, toe, baseline;
    };
    const Case cases[] = {
        {"standard", 100, 0, 0, 0},   {"standard", 60, 30, 20, 0}, {"film", 150, 100, 0, 1.5},
        {"standard", -80, 0, 100, 0}, {"film", 40, 60, 50, 5},     {"linear", 0, 45, 10, -2},
    };
    const SharedImage in = wide_range_picture();
    for (const Case& k : cases) {
        const Params p{{"mode", text(k.mode)},
                       {"contrast", num(k.contrast)},
                       {"highlight_rolloff", num(k.rolloff)},
                       {"shadow_toe", num(k.toe)},
                       {"baseline_ev", num(k.baseline)}};
        const SharedImage out = run_image(type_node("tervix.tone_profile", p), in_only(in));
        const auto c = static_cast<float>(k.contrast / 100.0);
        const std::string_view mode = k.mode;
        const float s = mode == "linear" ? 0.0f : (mode == "film" ? 0.62f * c : 0.34f * c);
        const float lift = mode == "film" ? 0.012f * c : 0.0f;
        const auto rolloff = static_cast<float>(k.rolloff / 100.0);
        const float knee = 1.0f - 0.6f * rolloff, span = 1.0f - knee;
        const auto toe = static_cast<float>(k.toe / 100.0);
        const float gain = std::exp2(static_cast<float>(k.baseline));
        for (std::uint64_t i = 0; i < in->data.size(); ++i) {
            if (i % 4 == 3) continue;
            float e = enc(std::fmax(in->data[i], 0.0f) * gain);
            if (rolloff <= 0.0f)
                e = std::fmin(e, 1.0f);
            else if (e > knee)
                e = knee + span * (1.0f - std::exp(-(e - knee) / span));
            float f =
                std::clamp(e + s * (e * e * (3.0f - 2.0f * e) - e) + lift * (1.0f - e), 0.0f, 1.0f);
            f = f - toe * f * ((1.0f - f) * (1.0f - f) * (1.0f - f));
            const float want = dec(f);
            ASSERT_NEAR(out->data[i], want, 1e-6f + 4e-6f * want)
                << k.mode << " contrast " << k.contrast << " roll-off " << k.rolloff << " toe "
                << k.toe << " baseline " << k.baseline << " value " << in->data[i];
        }
    }
}

TEST(ToneProfile, ColourfulnessPushesAwayFromTheLuma) {
    const Params p{{"mode", text("linear")}, {"colorfulness", num(100)}};
    const RgbaPixel in{0.5f, 0.25f, 0.1f, 1};
    const float y = static_cast<float>(luma_of(in));
    expect_pixel(through("tervix.tone_profile", p, in),
                 {2 * 0.5f - y, 2 * 0.25f - y, std::fmax(2 * 0.1f - y, 0.0f), 1}, 1e-5f);
}

// ---- the colour node ----

TEST(StandardColor, WhiteBalanceGains) {
    const RgbaPixel in{0.2f, 0.3f, 0.4f, 0.7f};
    expect_pixel(
        through("tervix.standard_color", {{"temperature", num(6500)}, {"tint", num(0)}}, in), in);
    // The same gains as the White Balance node's: a 3000 K light cooled to neutral, and 50,000 K
    // the hottest light the gains follow.
    expect_pixel(through("tervix.standard_color", {{"temperature", num(3000)}}, in),
                 {0.2f * 0.50680507f, 0.3f, 0.4f * 3.28755781f, 0.7f});
    for (double kelvin : {50000.0, 80000.0})
        expect_pixel(through("tervix.standard_color", {{"temperature", num(kelvin)}}, in),
                     {0.2f * 1.46503332f, 0.3f, 0.4f * 0.48080819f, 0.7f});
    expect_pixel(through("tervix.standard_color", {{"tint", num(-150)}}, in),
                 {0.2f, 0.3f * 1.45f, 0.4f, 0.7f});
}

TEST(StandardColor, SaturationAndVibrance) {
    const RgbaPixel in{0.6f, 0.3f, 0.15f, 1};
    const float y = static_cast<float>(luma_of(in));
    const float q = (0.6f - 0.15f) / 0.6f;
    const float v = ((1 - q) * 0.5f + 1) * (1 - 0.5f);  // vibrance 50, saturation -50
    const RgbaPixel got =
        through("tervix.standard_color", {{"saturation", num(-50)}, {"vibrance", num(50)}}, in);
    expect_pixel(got, {y + (0.6f - y) * v, y + (0.3f - y) * v, y + (0.15f - y) * v, 1});
}

TEST(StandardColor, DetailRunsAfterTheColour) {
    // Dehaze alone: the luminance and colour passes of the detail routine on the new colours.
    const RgbaPixel in{0.0f, 0.0f, 0.0f, 1};
    const RgbaPixel got = through("tervix.standard_color", {{"dehaze", num(-50)}}, in);
    const float lift = dec(0.05f / 1.05f);
    expect_pixel(got, {lift, lift, lift, 1});
}

// ---- channel extract and luminance range mask ----

TEST(ChannelExtract, ChannelLettersAreExact) {
    const RgbaPixel in{0.6f, 0.3f, 0.15f, 0.4f};
    const float y = static_cast<float>(luma_of(in));
    expect_pixel(through("tervix.channel_extract", {{"channel", text("r")}}, in),
                 {0.6f, 0.6f, 0.6f, 0.4f});
    expect_pixel(through("tervix.channel_extract", {{"channel", text("g")}}, in),
                 {0.3f, 0.3f, 0.3f, 0.4f});
    expect_pixel(through("tervix.channel_extract", {{"channel", text("b")}}, in),
                 {0.15f, 0.15f, 0.15f, 0.4f});
    expect_pixel(through("tervix.channel_extract", {{"channel", text("R")}}, in), {y, y, y, 0.4f});
    expect_pixel(through("tervix.channel_extract", {}, in), {y, y, y, 0.4f});
}

TEST(LuminanceRangeMask, WindowWithFeather) {
    const struct {
        float y, want;
    } cases[] = {{0.05f, 0}, {0.1f, 0},     {0.15f, 0.5f}, {0.2f, 1}, {0.4f, 1},
                 {0.6f, 1},  {0.65f, 0.5f}, {0.7f, 0},     {0.9f, 0}};
    for (bool invert : {false, true}) {
        for (const auto& c : cases) {
            const SharedImage in = solid(3, 2, {c.y, c.y, c.y, 1});
            auto out =
                dispatch_op(type_node("tervix.luminance_range_mask", {{"low", num(0.2)},
                                                                      {"high", num(0.6)},
                                                                      {"feather", num(0.1)},
                                                                      {"invert", num(invert)}}),
                            in_only(in));
            ASSERT_TRUE(out);
            const SharedMask* m = as_mask(*out);
            ASSERT_NE(m, nullptr);
            EXPECT_NEAR((*m)->data[4], invert ? 1 - c.want : c.want, 1e-5f) << c.y;
        }
    }
    EXPECT_EQ(luminance_range_pixel(0.5f, 0.5f, 0.5f, 0.0f, false), 1.0f);
    EXPECT_EQ(range_smoothstep(0.5f, 0.5f, 0.49f), 0.0f);
}

}  // namespace
}  // namespace tervix::engine::test
