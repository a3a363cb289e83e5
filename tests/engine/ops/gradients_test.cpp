// Gradient stops, their table and placement, and the overlays, gradient, fill and gradient map
// through the dispatch.
#include <cmath>

#include <gtest/gtest.h>

#include "engine/gradient.h"
#include "ops_test_util.h"

namespace tervix::engine {
namespace {

using test::num;
using test::text;

graph::Node stops_node(const test::Params& params) {
    return test::bare_node("tervix.gradient", params);
}

void expect_rgba(const std::array<float, 4>& got, const std::array<float, 4>& want, float tol) {
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(got[k], want[k], tol) << k;
}

TEST(GradientStops, SortedByPositionWithHardStepsAndFallbacks) {
    struct Case {
        std::string stops;
        std::vector<float> positions;
        std::vector<std::string> colours;
    };
    const Case cases[] = {
        {R"([{"pos":80,"color":"#ffffff"},{"pos":10,"color":"#000000"},)"
         R"({"pos":50,"color":"#ff0000"},{"pos":50,"color":"#0000ff","x":1}])",
         {10, 50, 50, 80},
         {"#000000", "#ff0000", "#0000ff", "#ffffff"}},
        // One stop, an empty array, broken JSON, a stop without a colour: the two-stop fallback.
        {R"([{"pos":10,"color":"#ff0000"}])", {0, 100}, {"#102030", "#ffffff"}},
        {"[]", {0, 100}, {"#102030", "#ffffff"}},
        {"  ", {0, 100}, {"#102030", "#ffffff"}},
        {R"([{"pos":10,"color":"#ff0000"},{"pos":20}])", {0, 100}, {"#102030", "#ffffff"}},
        {R"([{"pos":10,"color":"#ff0000"},{"pos":20,"color":"#00ff00","pos":30}])",
         {0, 100},
         {"#102030", "#ffffff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stops);
        const auto stops = read_gradient_stops(
            stops_node({{"stops", text(c.stops)}, {"color_a", text("#102030")}}));
        ASSERT_EQ(stops.size(), c.positions.size());
        for (std::size_t i = 0; i < stops.size(); ++i) {
            EXPECT_EQ(stops[i].pos, c.positions[i]);
            EXPECT_EQ(stops[i].color, c.colours[i]);
        }
    }
    // The hard step: just below 50 the mix toward red, at and above 50 the blue side.
    const GradientTable t =
        build_gradient_table(read_gradient_stops(stops_node({{"stops", text(cases[0].stops)}})));
    EXPECT_GT(eval_gradient(t, 0.4999f)[0], 0.9f);
    expect_rgba(eval_gradient(t, 0.5001f), {0, 0, 1, 1}, 2e-3f);
}

TEST(GradientTable, EndsMidpointsAndAlpha) {
    const GradientTable t =
        build_gradient_table({{20, "#000000", 100, 0}, {60, "#ffffff", 50, 50}});
    // Beyond the end stops: their colour and alpha unchanged.
    expect_rgba(eval_gradient(t, 0.0f), {0, 0, 0, 1}, 0);
    expect_rgba(eval_gradient(t, 1.0f), {1, 1, 1, 0.5f}, 0);
    // A midpoint of 0 acts as 5: at 5 % of the gap the mix is halfway.
    expect_rgba(eval_gradient(t, 0.22f), {0.5f, 0.5f, 0.5f, 0.75f}, 1e-5f);
    // Positions too large for a float (read as infinities) still give finite colours.
    const GradientTable wide = build_gradient_table(read_gradient_stops(stops_node(
        {{"stops", text(R"([{"pos":1e39,"color":"#ffffff"},{"pos":-1e39,"color":"#ff0000"}])")}})));
    expect_rgba(eval_gradient(wide, 0.3f), {1, 0, 0, 1}, 0);
    // A colour that does not parse is black.
    EXPECT_EQ(build_gradient_table({{0, "white", 100, 50}}).colours[0], (std::array<float, 3>{}));
}

TEST(GradientGeometry, LinearRunsAcrossAndRadialReachesOneAtTheSides) {
    const std::uint64_t w = 200, h = 100;
    const graph::Node n = stops_node({});
    const GradientGeometry lin = gradient_geometry(n, w, h, false, 0.0f);
    EXPECT_NEAR(gradient_position(lin, w, h, 0, 50), 0.0f, 0.01f);
    EXPECT_NEAR(gradient_position(lin, w, h, 199, 50), 1.0f, 0.01f);
    EXPECT_NEAR(gradient_position(lin, w, h, 100, 0), 0.5f + 0.5f / w, 1e-5f);
    // 90 degrees: top to bottom.
    const GradientGeometry down = gradient_geometry(n, w, h, false, 1.5707964f);
    EXPECT_NEAR(gradient_position(down, w, h, 10, 0), 0.0f, 0.02f);
    EXPECT_NEAR(gradient_position(down, w, h, 10, 99), 1.0f, 0.02f);
    const GradientGeometry rad = gradient_geometry(n, w, h, true, 0.0f);
    EXPECT_NEAR(gradient_position(rad, w, h, 99, 49), 0.0f, 0.02f);
    EXPECT_NEAR(gradient_position(rad, w, h, 0, 49), 1.0f, 0.01f);
    EXPECT_NEAR(gradient_position(rad, w, h, 100, 0), 1.0f, 0.02f);
    EXPECT_EQ(gradient_position(rad, w, h, 0, 0), 1.0f);
}

TEST(GradientRows, EveryLaneSetGivesTheBitsOfThePixelFunctionsAndTheOverlay) {
    // Stops with a hard step, a midpoint at each clamp, positions not spanning 0..100 and a
    // half-transparent end; widths that leave a partial lane group; roi placements and angles.
    const test::Params stop_sets[] = {
        {},
        {{"stops", text(R"([{"pos":10,"color":"#ff0000","mid":0},{"pos":40,"color":"#00ff00"},)"
                        R"({"pos":40,"color":"#0000ff","mid":100},)"
                        R"({"pos":85,"color":"#ffffff","alpha":30}])")}},
    };
    struct Place {
        bool radial;
        float angle;
        double roi_x, roi_w;
    };
    const Place places[] = {
        {false, 0.0f, 0.0, 1.0},   {false, 0.5236f, 0.0, 1.0}, {false, -2.0f, 0.25, 0.5},
        {true, 0.0f, 0.0, 1.0},    {true, 0.0f, 0.5, 0.25},    {false, 3.1416f, 0.0, 1.0},
    };
    for (const test::Params& stops : stop_sets) {
        const GradientTable table = build_gradient_table(read_gradient_stops(stops_node(stops)));
        for (const Place& pl : places) {
            test::Params params = stops;
            params.emplace_back("roi_x", num(pl.roi_x));
            params.emplace_back("roi_w", num(pl.roi_w));
            for (const std::uint64_t w : {1u, 7u, 8u, 29u}) {
                const std::uint64_t h = 5;
                const GradientGeometry g =
                    gradient_geometry(stops_node(params), w, h, pl.radial, pl.angle);
                for (const vmath::LaneSet set : {vmath::LaneSet::Portable, vmath::LaneSet::Avx2}) {
                    if (!vmath::lane_set_available(set)) continue;
                    std::vector<float> row(4 * w), over(4 * w), under(4 * w);
                    for (std::uint64_t i = 0; i < 4 * w; ++i)
                        under[i] = static_cast<float>((7 * i) % 11) / 10.0f - 0.1f;
                    for (std::uint64_t y = 0; y < h; ++y) {
                        gradient_row(table, g, w, h, y, row.data(), set);
                        gradient_overlay_row(table, g, w, h, y, under.data(), 0.7f, over.data(),
                                             set);
                        for (std::uint64_t x = 0; x < w; ++x) {
                            SCOPED_TRACE(testing::Message() << "w " << w << " x " << x << " y " << y);
                            const auto want =
                                eval_gradient(table, gradient_position(g, w, h, x, y));
                            const float* s = under.data() + 4 * x;
                            const float k = 0.7f * want[3];
                            for (int c = 0; c < 4; ++c) {
                                ASSERT_EQ(row[4 * x + c], want[c]) << c;
                                ASSERT_EQ(over[4 * x + c], c < 3 ? s[c] + k * (want[c] - s[c]) : s[3])
                                    << c;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(GradientOperations, RegionRenderStaysFixedToTheWholePicture) {
    const test::Params full = {{"stops", text(R"([{"pos":0,"color":"#ff0000"},)"
                                              R"({"pos":100,"color":"#0000ff"}])")},
                               {"angle", num(30)}};
    const RgbaImage whole =
        test::image_from_op("tervix.gradient", full, test::solid(100, 80, {0, 0, 0, 1}));
    test::Params region = full;
    region.emplace_back("roi_x", num(0.5));
    region.emplace_back("roi_y", num(0.25));
    region.emplace_back("roi_w", num(0.5));
    region.emplace_back("roi_h", num(0.5));
    const RgbaImage part =
        test::image_from_op("tervix.gradient", region, test::solid(50, 40, {0, 0, 0, 1}));
    for (const auto& [x, y] : {std::pair{0, 0}, {49, 39}, {20, 10}})
        expect_rgba(part.pixel(x, y), whole.pixel(50 + x, 20 + y), 1e-5f);
}

TEST(GradientOperations, OverlaysToneGradientFillAndMap) {
    const SharedImage clear = test::solid(4, 3, {0.2f, 0.4f, 0.6f, 0.0f});
    const SharedImage half = test::solid(4, 3, {0.2f, 0.4f, 0.6f, 0.5f});
    struct Case {
        std::string_view type;
        test::Params params;
        SharedImage in;
        RgbaPixel want;
    };
    const Case cases[] = {
        // The colour overlay at full opacity sets the colour even of transparent pixels.
        {"tervix.fx_color_overlay", {{"color", text("#ff0000")}}, clear, {1, 0, 0, 0}},
        {"tervix.fx_color_overlay",
         {{"color", text("bad")}, {"opacity", num(50)}},
         half,
         {0.35f, 0.45f, 0.55f, 0.5f}},
        // The gradient overlay replaces colour, keeps alpha.
        {"tervix.fx_gradient_overlay",
         {{"stops", text(R"([{"pos":0,"color":"#00ff00"},{"pos":100,"color":"#00ff00"}])")}},
         half,
         {0, 1, 0, 0.5f}},
        // The tone gradient of transparent black: the first stop everywhere.
        {"tervix.gradient",
         {{"shape", text("tone")}, {"color_a", text("#336699")}, {"alpha_a", num(40)}},
         test::solid(4, 3, {0, 0, 0, 0}),
         {0.2f, 0.4f, 0.6f, 0.4f}},
        {"tervix.fill", {{"color", text("#ff8000")}}, clear, {1, 128.0f / 255, 0, 1}},
        {"tervix.fill", {}, clear, {0, 0, 0, 1}},
        // The gradient map: luminance 0, the midpoint and 1 take the three colours.
        {"tervix.gradient_map",
         {{"color_lo", text("#ff0000")}},
         test::solid(4, 3, {0, 0, 0, 0.3f}),
         {1, 0, 0, 0.3f}},
        {"tervix.gradient_map",
         {{"color_mid", text("#00ff00")}},
         test::solid(4, 3, {0.5f, 0.5f, 0.5f, 1}),
         {0, 1, 0, 1}},
        {"tervix.gradient_map",
         {{"color_hi", text("#0000ff")}},
         test::solid(4, 3, {2, 2, 2, 1}),
         {0, 0, 1, 1}},
        // midpoint 0 acts as 1: luminance 0.01 is the middle colour.
        {"tervix.gradient_map",
         {{"midpoint", num(0)}},
         test::solid(4, 3, {0.01f, 0.01f, 0.01f, 1}),
         {0.5f, 0.5f, 0.5f, 1}},
        {"tervix.gradient_map", {{"amount", num(0)}}, half, {0.2f, 0.4f, 0.6f, 0.5f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type));
        const RgbaImage out = test::image_from_op(c.type, c.params, c.in);
        expect_rgba(out.pixel(3, 2), c.want, 1e-5f);
    }
}

}  // namespace
}  // namespace tervix::engine
