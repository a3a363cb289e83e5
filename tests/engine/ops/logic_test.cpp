// The mask logic and arithmetic operations: conditional, channel join, math, logic, remap,
// compare and measure.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "../executor_fixtures.h"
#include "../non_finite.h"
#include "engine/dispatch.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// Builds a node "n" holding just the given parameters: what type_node put in is cleared, so an
// operation must supply its own default for each name a test leaves out. The id "n" turns up in
// the error texts. A type that find_op does not know comes back as a not_implemented error instead
// of a call through an empty OpFn.
OpResult run(std::string_view type, const Params& given, const GatheredInputs& inputs) {
    graph::Node n = type_node(type, {}, "n");
    n.params.clear();
    for (const auto& [k, v] : given) n.params.insert_or_assign(k, v);
    OpFn op = find_op(type);
    if (!op) return std::unexpected(EngineError::not_implemented(type));
    return op(n, inputs);
}

// Flattens a result into plain floats, a mask as one value per pixel and an image as four
// interleaved values per pixel. An error is recorded as a test failure and gives an empty vector;
// ADD_FAILURE is used because a fatal assertion cannot stand in a function that returns a value.
std::vector<float> values(const OpResult& r) {
    if (!r) {
        ADD_FAILURE() << r.error().message();
        return {};
    }
    if (const SharedMask* m = as_mask(*r)) return {(*m)->values().begin(), (*m)->values().end()};
    const RgbaImage& img = **as_image(*r);
    return {img.values().begin(), img.values().end()};
}

// A mask one pixel high. The length is read before the call because function arguments are
// evaluated in no fixed order, so v might already be moved from when its size is taken.
NodeValue row(std::vector<float> v) {
    const std::uint64_t n = v.size();
    return mask_value(mask_of(n, 1, std::move(v)));
}

// ---- math ----

struct MathCase {
    const char* op;
    // a goes to "in" and b to "fg"; expected is the bare operator's result, before scale and
    // offset.
    float a, b, expected;
};

TEST(MathOp, EveryOperatorOnTwoPlanes) {
    // The edge rules: a divisor as small as 1e-10 of either sign gives 0, min and max skip a NaN
    // operand, and a negative base counts as 0, so (-2)^2 is 0 while (-2)^0 is 1. An unknown
    // operator name adds.
    const MathCase cases[] = {
        {"add", 0.25f, 0.5f, 0.75f},      {"subtract", 0.25f, 0.5f, -0.25f},
        {"multiply", 0.5f, 3.0f, 1.5f},   {"divide", 1.0f, 4.0f, 0.25f},
        {"divide", 1.0f, 1e-10f, 0.0f},   {"divide", 1.0f, -1e-10f, 0.0f},
        {"min", 0.2f, 0.7f, 0.2f},        {"min", kNaN, 0.7f, 0.7f},
        {"min", 0.3f, kNaN, 0.3f},        {"max", 0.2f, 0.7f, 0.7f},
        {"max", kNaN, 0.7f, 0.7f},        {"power", 0.25f, 0.5f, 0.5f},
        {"power", -2.0f, 2.0f, 0.0f},     {"power", -2.0f, 0.0f, 1.0f},
        {"difference", 0.2f, 0.7f, 0.5f}, {"unknown", 0.25f, 0.5f, 0.75f},
        {"ADD", 0.25f, 0.5f, 0.75f},
    };
    for (const MathCase& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.a) + " " + std::to_string(c.b));
        const auto v = values(run("tervix.math",
                                  {{"op", text(c.op)}, {"scale", num(2)}, {"offset", num(0.125)}},
                                  {{"in", row({c.a})}, {"fg", row({c.b})}}));
        ASSERT_EQ(v.size(), 1u);
        // Scale comes before offset: add gives 0.75, then 0.75 * 2 + 0.125 = 1.625.
        EXPECT_NEAR(v[0], c.expected * 2.0f + 0.125f, 1e-6);
    }
}

TEST(MathOp, ConstantsStandInForMissingPlanes) {
    // With no plane at all the constant itself is scaled and offset into a single value, 2 * 3 + 1
    // = 7. Multiplying it by an "in" of 0 would leave just the offset, 1.
    const auto seven = values(
        run("tervix.math",
            {{"op", text("multiply")}, {"constant", num(2)}, {"scale", num(3)}, {"offset", num(1)}},
            {}));
    EXPECT_EQ(seven, std::vector<float>{7.0f});
    // The constant takes the place of "fg". Division by 0 gives 0 for both values, so the offset
    // alone remains.
    const auto offset = values(
        run("tervix.math", {{"op", text("divide")}, {"constant", num(0)}, {"offset", num(0.3)}},
            {{"in", row({0.5f, 2.0f})}}));
    EXPECT_EQ(offset, (std::vector<float>{0.3f, 0.3f}));
    // Only "fg": "in" reads as 0.
    const auto fg_only =
        values(run("tervix.math", {{"op", text("subtract")}}, {{"fg", row({0.25f})}}));
    // 0 - 0.25: the result is not clamped at 0.
    EXPECT_EQ(fg_only, std::vector<float>{-0.25f});
    // An image on "fg" counts as unconnected.
    const auto image_fg =
        values(run("tervix.math", {{"constant", num(0.5)}},
                   {{"in", row({0.25f})}, {"fg", image_value(solid(1, 1, {1, 1, 1, 1}))}}));
    // 0.25 + 0.5 from the constant, with add as the default operator; had the image's ones been
    // used, the sum would be 1.25.
    EXPECT_EQ(image_fg, std::vector<float>{0.75f});
    // A single value is not spread over a longer row; planes of different widths are an error.
    auto mismatch = run("tervix.math", {}, {{"in", row({1, 2})}, {"fg", row({1})}});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message(), "inputs to node 'n' have mismatched dimensions");
}

// ---- logic ----

TEST(LogicOp, OperatorsAndPassThrough) {
    // Each position pairs a with b: a smaller, a larger, a NaN against 0.4, and two equal values.
    const NodeValue a = row({0.2f, 0.9f, kNaN, 0.5f});
    const NodeValue b = row({0.6f, 0.3f, 0.4f, 0.5f});
    // "and" is the minimum, "or" the maximum, "xor" the absolute difference and "subtract" the
    // difference held at 0, so 0.2 - 0.6 gives 0. The unknown "nand" acts as "and". With a NaN
    // operand, "and" and "or" return the other value, 0.4.
    const struct {
        const char* op;
        std::vector<float> expected;
    } cases[] = {
        {"and", {0.2f, 0.3f, 0.4f, 0.5f}},  {"or", {0.6f, 0.9f, 0.4f, 0.5f}},
        {"xor", {0.4f, 0.6f, kNaN, 0.0f}},  {"subtract", {0.0f, 0.6f, kNaN, 0.0f}},
        {"nand", {0.2f, 0.3f, 0.4f, 0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        const auto v = values(run("tervix.logic", {{"op", text(c.op)}}, {{"in", a}, {"fg", b}}));
        ASSERT_EQ(v.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            // A NaN in the table means that the difference operators may answer either NaN or 0
            // there.
            if (std::isnan(c.expected[i]))
                EXPECT_TRUE(std::isnan(v[i]) || v[i] == 0.0f) << i;
            else
                EXPECT_NEAR(v[i], c.expected[i], 1e-6) << i;
        }
    }
    for (const char* op : {"and", "or", "xor", "subtract"}) {
        auto only = run("tervix.logic", {{"op", text(op)}}, {{"fg", b}});
        ASSERT_TRUE(only);
        // The very buffer of "fg" is returned, not a copy. This holds for "subtract" too, where
        // taking the missing "in" as 0 would give zeros.
        EXPECT_EQ(value_buffer(*only), value_buffer(b));
    }
    EXPECT_EQ(values(run("tervix.logic", {}, {})), std::vector<float>{0.0f});
    auto mismatch = run("tervix.logic", {}, {{"in", a}, {"fg", row({1})}});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, EngineError::Kind::MismatchedDimensions);
}

// ---- remap and compare ----

TEST(RemapOp, LevelsGammaAndClamp) {
    EXPECT_EQ(values(run("tervix.remap", {}, {})), std::vector<float>{0.0f});
    // The input range becomes t in 0..1, t is raised to 1 / gamma, and the result is spread over
    // the output range. 0.0 lies below in_low, so t is 0 and gives 0.1; 1.0 would be t = 2, is
    // held at 1 and gives 0.9.
    const auto v = values(run("tervix.remap",
                              {{"in_low", num(0.2)},
                               {"in_high", num(0.6)},
                               {"gamma", num(0.5)},
                               {"out_low", num(0.1)},
                               {"out_high", num(0.9)}},
                              {{"in", row({0.0f, 0.4f, 0.6f, 1.0f})}}));
    ASSERT_EQ(v.size(), 4u);
    EXPECT_NEAR(v[0], 0.1f, 1e-6);
    EXPECT_NEAR(v[1], 0.25f * 0.8f + 0.1f, 1e-6);  // t 0.5, exponent 2
    EXPECT_NEAR(v[3], 0.9f, 1e-6);
    // in_low = in_high divides by 1e-6; gamma 0 is 0.01.
    const auto step =
        values(run("tervix.remap", {{"in_low", num(0.5)}, {"in_high", num(0.5)}, {"gamma", num(0)}},
                   {{"in", row({0.4999f, 0.5000005f, 0.6f})}}));
    // The middle value has t near 0.5, but the exponent 1 / 0.01 = 100 pushes it to practically 0.
    // For 0.6, t is about 100000 and is held at 1, so the remap acts as a step at 0.5.
    EXPECT_EQ(step[0], 0.0f);
    EXPECT_NEAR(step[1], std::pow(0.5f, 100.0f), 1e-6);
    EXPECT_EQ(step[2], 1.0f);
    const auto unclamped = values(
        run("tervix.remap", {{"out_low", num(-1)}, {"out_high", num(3)}, {"clamp", flag(false)}},
            {{"in", row({0.0f, 1.0f})}}));
    EXPECT_EQ(unclamped, (std::vector<float>{-1.0f, 3.0f}));
    // The text "no" is not a flag, so clamping stays on and -1 and 3 end as 0 and 1.
    const auto clamped = values(
        run("tervix.remap", {{"out_low", num(-1)}, {"out_high", num(3)}, {"clamp", text("no")}},
            {{"in", row({0.0f, 1.0f})}}));
    EXPECT_EQ(clamped, (std::vector<float>{0.0f, 1.0f}));
}

TEST(CompareOp, HardAndSoftComparisons) {
    EXPECT_EQ(values(run("tervix.compare", {}, {})), std::vector<float>{0.0f});
    // The values lie evenly on both sides of the default level 0.5, with one exactly on it to tell
    // "gt" from "ge" and "lt" from "le".
    const NodeValue x = row({0.3f, 0.4f, 0.5f, 0.6f, 0.7f});
    // Softness is the full width of a smoothstep centred on the level: 0.2 runs from 0.4 to 0.6.
    // At width 1 the ramp covers 0..1, so 0.3 gives 0.3 * 0.3 * (3 - 0.6) = 0.216. An unknown
    // operator acts as "gt".
    const struct {
        const char* op;
        double softness;
        std::vector<float> expected;
    } cases[] = {
        {"gt", 0.2, {0.0f, 0.0f, 0.5f, 1.0f, 1.0f}},
        {"lt", 0.2, {1.0f, 1.0f, 0.5f, 0.0f, 0.0f}},
        {"gt", 0, {0, 0, 0, 1, 1}},
        {"ge", 0, {0, 0, 1, 1, 1}},
        {"lt", 0, {1, 1, 0, 0, 0}},
        {"le", 0, {1, 1, 1, 0, 0}},
        {"eq", 0, {0, 0, 1, 0, 0}},
        {"neq", 0, {1, 1, 0, 1, 1}},
        {"other", 0, {0, 0, 0, 1, 1}},
        {"gt", 5, {0.216f, 0.352f, 0.5f, 0.648f, 0.784f}},  // softness clamped to 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.softness));
        const auto v = values(run(
            "tervix.compare", {{"op", text(c.op)}, {"softness", num(c.softness)}}, {{"in", x}}));
        ASSERT_EQ(v.size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(v[i], c.expected[i], 1e-5) << i;
    }
    // "eq" with softness 0 is 1 at the level and 0 beyond 0.001 away.
    const auto eq = values(
        run("tervix.compare", {{"op", text("eq")}}, {{"in", row({0.5f, 0.5015f, 0.4985f})}}));
    // Both neighbours are 0.0015 off, one on each side, so the tolerance is checked in both
    // directions.
    EXPECT_EQ(eq, (std::vector<float>{1.0f, 0.0f, 0.0f}));
}

// ---- measure ----

TEST(MeasureOp, MetricsOfEachPixel) {
    // Four different channel values, so a metric that reads the wrong channel cannot pass by
    // chance. The alpha of 0.6 must not scale the colour metrics.
    const SharedImage px = solid(1, 1, {0.8f, 0.4f, 0.1f, 0.6f});
    // Saturation is (max - min) / max = (0.8 - 0.1) / 0.8 = 0.875. Luma is the weighted sum of the
    // values as they stand, about 0.463.
    const struct {
        const char* metric;
        float expected;
    } cases[] = {
        {"luma", 0.2126f * 0.8f + 0.7152f * 0.4f + 0.0722f * 0.1f},
        {"red", 0.8f},
        {"green", 0.4f},
        {"blue", 0.1f},
        {"alpha", 0.6f},
        {"saturation", 0.875f},
        {"LUMA", 0.2126f * 0.8f + 0.7152f * 0.4f + 0.0722f * 0.1f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.metric);
        const auto v = values(run("tervix.measure", {{"metric", text(c.metric)}}, in_only(px)));
        ASSERT_EQ(v.size(), 1u);
        EXPECT_NEAR(v[0], c.expected, 1e-6);
    }
    // Hue and chroma from Oklab: an orange sits between 0 and 90 degrees.
    const float hue = values(run("tervix.measure", {{"metric", text("hue")}}, in_only(px)))[0];
    // Hue is a fraction of a full turn, so these bounds are 18 and 90 degrees.
    EXPECT_GT(hue, 0.05f);
    EXPECT_LT(hue, 0.25f);
    EXPECT_GT(values(run("tervix.measure", {{"metric", text("chroma")}}, in_only(px)))[0], 0.2f);
    // A grey has no hue, but rounding in the Oklab conversion can leave a tiny colour part with an
    // arbitrary angle. The result must be exactly 0, above 1 as well.
    for (float g : {0.0f, 0.18f, 1.0f, 4.0f}) {
        SCOPED_TRACE(g);
        EXPECT_EQ(values(run("tervix.measure", {{"metric", text("hue")}},
                             in_only(solid(1, 1, {g, g, g, 1}))))[0],
                  0.0f);
    }
    // The maximum is 0 for black, so the saturation quotient would be 0 / 0; the answer is 0, not
    // NaN.
    EXPECT_EQ(values(run("tervix.measure", {{"metric", text("saturation")}},
                         in_only(solid(1, 1, {0, 0, 0, 1}))))[0],
              0.0f);
    // A mask is refused, since the metrics need an image's channels.
    auto wrong = run("tervix.measure", {}, {{"in", row({1})}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, EngineError::Kind::WrongValueType);
}

TEST(MeasureOp, SmoothingBoxBlursThePlane) {
    // One white pixel in the middle of a black row, so the blur's width can be read off the
    // result.
    RgbaImage img = RgbaImage::create(5, 1);
    img.set_pixel(2, 0, {1, 1, 1, 1});
    const auto v = values(run("tervix.measure", {{"metric", text("red")}, {"smoothing", num(0.6)}},
                              in_only(std::make_shared<const RgbaImage>(std::move(img)))));
    ASSERT_EQ(v.size(), 5u);
    // A smoothing of 0.6 reaches one pixel to each side: the 1 is shared among three pixels, and
    // v[0], two away from it, stays 0.
    EXPECT_NEAR(v[1], 1.0f / 3.0f, 1e-6);
    EXPECT_NEAR(v[2], 1.0f / 3.0f, 1e-6);
    EXPECT_NEAR(v[0], 0.0f, 1e-6);
}

// ---- conditional and channel join ----

TEST(ConditionalOp, ChoosesFgOnlyWithAMaskAndAMatchingSize) {
    const SharedImage in = solid(2, 2, {0.1f, 0.1f, 0.1f, 1});
    const SharedImage fg = solid(2, 2, {0.9f, 0.9f, 0.9f, 1});
    const SharedImage small = solid(1, 1, {0.9f, 0.9f, 0.9f, 1});
    const NodeValue m = mask_value(solid_mask(2, 2, 1.0f));
    auto chosen = run("tervix.conditional", {},
                      {{"in", image_value(in)}, {"fg", image_value(fg)}, {"mask", m}});
    ASSERT_TRUE(chosen);
    // The chosen image is passed on as the same buffer, so comparing addresses also shows that
    // nothing was copied.
    EXPECT_EQ(value_buffer(*chosen), fg.get());
    auto no_mask =
        run("tervix.conditional", {}, {{"in", image_value(in)}, {"fg", image_value(fg)}});
    EXPECT_EQ(value_buffer(*no_mask), in.get());
    auto misfit = run("tervix.conditional", {},
                      {{"in", image_value(in)}, {"fg", image_value(small)}, {"mask", m}});
    // An "fg" of another size falls back to "in" without an error, unlike the mismatched planes of
    // math and logic.
    EXPECT_EQ(value_buffer(*misfit), in.get());
    // "in" is required even when "fg" could be used.
    auto missing = run("tervix.conditional", {}, {{"fg", image_value(fg)}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EngineError::Kind::InputNotConnected);
}

TEST(ChannelJoinOp, PlanesIntoChannels) {
    // With nothing connected the result is one opaque black pixel: missing colour planes read as
    // 0, a missing alpha as 1.
    EXPECT_EQ(values(run("tervix.channel_join", {}, {})), (std::vector<float>{0, 0, 0, 1}));
    const auto alpha =
        values(run("tervix.channel_join", {}, {{"alpha", row({-0.5f, 0.5f, 2.0f})}}));
    // Alpha is clamped to 0..1: -0.5 becomes 0 and 2.0 becomes 1. The lone alpha plane also sets
    // the image's size, three pixels.
    EXPECT_EQ(alpha, (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0, 0, 1}));
    const auto rgb = values(run(
        "tervix.channel_join", {},
        {{"r", row({1.5f})}, {"b", row({-0.25f})}, {"g", image_value(solid(1, 1, {1, 1, 1, 1}))}}));
    // Colour channels are not clamped, so 1.5 and -0.25 pass through. The image on "g" counts as
    // unconnected and gives 0.
    EXPECT_EQ(rgb, (std::vector<float>{1.5f, 0.0f, -0.25f, 1.0f}));
    auto mismatch = run("tervix.channel_join", {}, {{"r", row({1})}, {"alpha", row({1, 1})}});
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().kind, EngineError::Kind::MismatchedDimensions);
}

// ---- long rows ----

// The tools' loops run on the vector lanes with a scalar tail: on a row of 23 values with NaN,
// infinities, zeros of both signs and ordinary values, each result has the bits of the same pair
// run alone.
TEST(MaskTools, ALongRowGivesTheBitsOfEachPairAlone) {
    const float inf = std::numeric_limits<float>::infinity();
    // 23 is a multiple of neither 4 nor 8, so lanes of either width leave a tail.
    const std::vector<float> a = {0.2f, kNaN, 0.5f, -0.0f, 1.5f, inf,   -inf,  0.5f,
                                  0.0f, 0.7f, kNaN, 0.3f,  2.0f, -1.0f, 0.25f, 1e-10f,
                                  0.6f, 0.4f, kNaN, 0.9f,  0.1f, 0.5f,  0.8f};
    // The reversed row sets each special value against an ordinary one from both sides: NaN at
    // index 1 meets 0.5, and at index 21 the 0.5 meets the NaN. 1e-10 becomes a divisor at index
    // 7.
    std::vector<float> b(a.rbegin(), a.rend());
    const struct {
        const char* type;
        Params params;
    } cases[] = {
        {"tervix.math", {{"op", text("add")}}},
        {"tervix.math", {{"op", text("subtract")}}},
        {"tervix.math", {{"op", text("multiply")}, {"scale", num(0.8)}}},
        {"tervix.math", {{"op", text("divide")}}},
        {"tervix.math", {{"op", text("min")}}},
        {"tervix.math", {{"op", text("max")}}},
        {"tervix.math", {{"op", text("power")}}},
        {"tervix.math", {{"op", text("difference")}, {"offset", num(0.1)}}},
        {"tervix.logic", {{"op", text("and")}}},
        {"tervix.logic", {{"op", text("or")}}},
        {"tervix.logic", {{"op", text("xor")}}},
        {"tervix.logic", {{"op", text("subtract")}}},
        {"tervix.compare", {{"softness", num(0.2)}}},
        {"tervix.compare", {{"op", text("lt")}, {"softness", num(0.3)}}},
        {"tervix.compare", {{"op", text("gt")}}},
        {"tervix.compare", {{"op", text("ge")}}},
        {"tervix.compare", {{"op", text("lt")}}},
        {"tervix.compare", {{"op", text("le")}}},
        {"tervix.compare", {{"op", text("eq")}, {"softness", num(0.1)}}},
        {"tervix.compare", {{"op", text("neq")}}},
    };
    for (const auto& c : cases) {
        // Many cases share a type, so the trace gives the index in the table.
        SCOPED_TRACE(std::string(c.type) + " case " + std::to_string(&c - cases));
        const auto whole = values(run(c.type, c.params, {{"in", row(a)}, {"fg", row(b)}}));
        ASSERT_EQ(whole.size(), a.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            // A row of one value cannot fill a vector, which makes the scalar code the reference
            // for the long row.
            const auto alone =
                values(run(c.type, c.params, {{"in", row({a[i]})}, {"fg", row({b[i]})}}));
            ASSERT_EQ(alone.size(), 1u);
            // Comparing bits tells -0 from 0, which == treats as equal, and lets a NaN match an
            // identical NaN, which == never does.
            EXPECT_EQ(std::bit_cast<std::uint32_t>(whole[i]),
                      std::bit_cast<std::uint32_t>(alone[0]))
                << "value " << i << ": " << whole[i] << " against " << alone[0];
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
