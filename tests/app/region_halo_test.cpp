// The region halo of a UI graph: each node type's term, the frame's axes, the passes that count
// without a frame, and the region planner's helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/lib/preview/region_halo.h"
#include "base/json_write.h"
#include "engine/grain.h"

namespace tervix::app {
namespace {

// Checks how far each node of a UI graph reaches past a region, and the planner helpers that go
// with it. Nodes are built from a type and a JSON text, then asked for a term, which is a fraction
// of the length s; multiplying by s gives pixels back. The graph tests pass whole node lists and
// expect a pair of fractions, one for each axis of the frame. The engine's grain and displacement
// functions are also called directly, in pixels.
UiNode halo_node(std::string type, std::string_view params = "{}", bool enabled = true) {
    auto value = json::parse_json_value(params);
    // A failed expectation does not leave the function, so bad JSON is recorded here and the node
    // falls back to an empty object below instead of dereferencing an empty result.
    EXPECT_TRUE(value) << params;
    return UiNode{"n", "tervix." + std::move(type), enabled,
                  value ? std::move(*value) : json::JsonValue{json::JsonValue::Object{}}};
}

TEST(RegionHalo, TermsOfEachType) {
    const double s = 2000.0;
    struct Case {
        const char* type;
        const char* params;
        double pixels;  // the term times s
    };
    // Worked rows: a default-kind blur of radius 10 gives 2.5 * 10 + 1 = 26, a motion one 2 * 10 +
    // 1 = 21. Median radius 500 stops at 201. Grain with a text "size" is expected to use 25, not
    // the 3 in grain_size, while grain_size 0 counts when size is absent. The curves value is JSON
    // inside a JSON string, hence the escaped quotes; a single-point curve adds no halo.
    const Case cases[] = {
        {"blur", "{}", 1},
        {"blur", R"({"radius":10})", 26},
        {"blur", R"({"radius":10,"kind":"motion"})", 21},
        {"blur", R"({"radius":2.5,"kind":"box"})", 4},
        {"blur", R"({"radius":-4})", 1},
        {"grain", R"({"size":"big","grain_size":3})", 1 + std::ceil(2.5f * (25.0f / 45 + 0.35f))},
        {"grain", R"({"grain_size":0,"pattern":"cinema"})", 1 + std::ceil(2.5f * 0.35f * 2.6f)},
        {"noise", R"({"size":45,"pattern":"coarse"})", 1 + std::ceil(2.5f * 1.35f * 2)},
        {"median", "{}", 3},
        {"median", R"({"radius":500})", 201},
        {"median", R"({"radius":0})", 0},
        {"median_mask", R"({"radius":1.2})", 3},
        {"sharpen", "{}", 4},
        {"high_pass", "{}", 9},
        {"sharpening", R"({"radius":2})", 6},
        {"fx_glow", "{}", 16},
        {"fx_shadow", "{}", 24},
        {"fx_bevel", "{}", 10},
        {"soft_clip", "{}", 0},
        {"recolor", "{}", 21},
        {"recolor", R"({"smoothing":0,"curves":"{\"around_hue\":[[0,0],[1,1]]}"})", 301},
        {"recolor", R"({"smoothing":0,"curves":"{\"around_hue\":[[0,0]]}"})", 0},
        {"color_console", R"({"smoothing":100})", 41},
        {"morphology", "{}", 3},
        {"morphology", R"({"mode":"open","radius":3})", 7},
        {"edge_field", "{}", 5},
        {"skin_soften", "{}", 32},
        {"guided_filter", "{}", 17},
        {"guided_filter_mask", R"({"radius":0})", 0},
        {"depth_normals", "{}", 2},
        {"distance_field", "{}", 22},
        {"displacement_map", "{}", 52},
        {"displacement_map", R"({"strength":0})", 0},
    };
    for (const Case& c : cases) {
        const auto term = node_halo_term(halo_node(c.type, c.params), s);
        // Must be fatal: the next line dereferences the term.
        ASSERT_TRUE(term) << c.type << " " << c.params;
        EXPECT_NEAR(*term * s, c.pixels, 1e-6) << c.type << " " << c.params;
    }
    // No value differs from a value of 0: soft_clip above has a term of 0, while exposure and a
    // disabled blur have none.
    EXPECT_FALSE(node_halo_term(halo_node("exposure"), s));
    EXPECT_FALSE(node_halo_term(halo_node("blur", R"({"radius":10})", false), s));
}

TEST(RegionHalo, DetailTermsAndBands) {
    const double s = 3000.0;
    const auto term = [&](const char* type, const char* params) {
        // Dereferenced unchecked, so use it only with types that yield a term even for empty
        // params.
        return *node_halo_term(halo_node(type, params), s);
    };
    EXPECT_EQ(term("detail", "{}"), 0.0);
    EXPECT_FLOAT_EQ(term("detail", R"({"clarity":10})"),
                    detail_halo_fraction(3000, false, true, false));
    // Both types read the same params, and only which amounts are set matters, not their size.
    EXPECT_FLOAT_EQ(term("clarity", R"({"local_contrast":5,"texture":1})"),
                    detail_halo_fraction(3000, true, false, true));
    // 0.014652015 * 3000 * 1.7320508 is about 76.13, rounded to 76, so 2 * 76 + 2 = 154 pixels of
    // 3000.
    EXPECT_FLOAT_EQ(detail_halo_fraction(3000, false, true, false),
                    (2 * std::round(0.014652015f * 3000 * 1.7320508f) + 2) / 3000);
    // Bands: the view's band, else the coarsest band with an amount.
    EXPECT_EQ(term("detail_eq", "{}"), 0.0);
    // A viewed band needs its halo even with every amount unset.
    const double band2 = term("detail_eq", R"({"view":"band:+2"})");
    EXPECT_GT(band2, 0.0);
    // An unreadable band name falls through to the amounts; small alone matches band +2.
    EXPECT_EQ(term("detail_eq", R"({"view":"band:x","small":10})"), band2);
    EXPECT_GT(term("detail_eq", R"({"broad":5,"small":10})"), band2);
}

TEST(RegionHalo, FrameAxesAndPassesWithoutAFrame) {
    const std::vector<UiNode> blur = {halo_node("blur", R"({"radius":10})")};
    const auto [mx, my] = graph_region_halo(blur, FrameSize{4000, 2000});
    // The same 26 pixels become 0.0065 of the width and 0.013 of the height.
    EXPECT_DOUBLE_EQ(mx, 26.0 / 4000);
    EXPECT_DOUBLE_EQ(my, 26.0 / 2000);
    // One unusable side, zero or NaN, drops the blur's halo on both axes, just as a missing frame
    // does.
    for (const auto frame : {std::optional<FrameSize>(), std::optional(FrameSize{0, 2000}),
                             std::optional(FrameSize{NAN, 2000})}) {
        EXPECT_EQ(graph_region_halo(blur, frame), (std::pair{0.0, 0.0}));
    }
    const std::vector<UiNode> lights = {halo_node("halation", R"({"format":"8mm","radius":10})"),
                                        halo_node("halation", R"({"format":"65mm"})"),
                                        halo_node("dof", R"({"aperture":200,"glow":1})"),
                                        halo_node("dof", R"({"aperture":0,"glow":1})"),
                                        halo_node("halation", "{}", false)};
    const auto [lx, ly] = graph_region_halo(lights, std::nullopt);
    // Terms of successive nodes add up, here to 0.4895; the disabled halation contributes nothing.
    EXPECT_NEAR(lx, 0.35 + 0.072 + 0.03 + 0.0375, 1e-6);
    EXPECT_EQ(lx, ly);
    EXPECT_EQ(graph_region_halo({}, FrameSize{10, 10}), (std::pair{0.0, 0.0}));
}

TEST(RegionHalo, GrainAndDisplacementServices) {
    using engine::grain_halo_rows;
    // Size 0 still reaches: 2.5 * 0.35 = 0.875 rounds up to 1, plus 1.
    EXPECT_EQ(grain_halo_rows(0, "standard", false, 4000, "35mm"), 2.0f);
    // By frame: scaled to the short side and the film format, at least half a pixel.
    EXPECT_EQ(grain_halo_rows(45, "standard", true, 8000, "35mm"), std::ceil(2.5f * 2.7f) + 1);
    EXPECT_EQ(grain_halo_rows(45, "standard", true, 8000, "4x5"),
              std::ceil(2.5f * 2.7f * 0.28f) + 1);
    // The half-pixel floor gives 2.5 * 0.5 = 1.25, rounded up to 2, plus 1.
    EXPECT_EQ(grain_halo_rows(0, "fine", true, 100, "35mm"), 3.0f);
    // NaN arguments must give a finite default, not spread into the result.
    EXPECT_EQ(displacement_halo_px(NAN, NAN), 51.0);
    EXPECT_EQ(displacement_halo_px(-1, 50), 0.0);
    EXPECT_EQ(displacement_halo_px(5, 0), 0.0);
    EXPECT_EQ(displacement_halo_px(5, 20000), 10001.0);
}

TEST(RegionHalo, PlannerHelpers) {
    const UiNode n = halo_node("blur", R"({"kind":"box","radius":3})");
    EXPECT_EQ(ui_node_text_param_or(n, "kind", "gauss"), "box");
    // A radius that is a number is not text, so it gets the fallback like a missing key.
    EXPECT_EQ(ui_node_text_param_or(n, "radius", "gauss"), "gauss");
    EXPECT_EQ(ui_node_text_param_or(n, "missing", "gauss"), "gauss");

    // a, b and c form a loop, so the upstream walk has to stop at nodes it has already met; d and
    // e are unconnected to it.
    const std::vector<UiConnection> wires = {{{"a", "out"}, {"b", "in"}},
                                             {{"b", "out"}, {"c", "in"}},
                                             {{"c", "out"}, {"a", "in"}},
                                             {{"d", "out"}, {"e", "in"}}};
    EXPECT_EQ(upstream_node_ids(wires, "c"), (std::unordered_set<std::string>{"a", "b", "c"}));
    // The starting id is in the result even when no wire mentions it.
    EXPECT_EQ(upstream_node_ids(wires, "z"), (std::unordered_set<std::string>{"z"}));

    // Comparing text pins the key order and number format too; the input order is x, y, width,
    // height.
    EXPECT_EQ(json::to_json_text(spliced_crop_params({0.25, 0.5, 0.5, 0.25}, false)),
              R"({"__spliced":true,"crop_h":0.25,"crop_w":0.5,"crop_x":0.25,"crop_y":0.5})");
    EXPECT_EQ(
        json::to_json_text(spliced_crop_params({0, 0, 1, 1}, true)),
        R"({"__spliced":true,"angle":0.0,"crop_h":1.0,"crop_w":1.0,"crop_x":0.0,"crop_y":0.0})");
}

}  // namespace
}  // namespace tervix::app
