// The analysis probes without the program: the sampled square and its colour readings, the gamut
// figures and their summary, curve-lookup readings and their memo, the tone levels and the
// segmentation cache of region select, which node a tool reads, the frame's geometry graph, and
// the placement's controls and trial graphs (the pixel trace and the probes' argument readers are
// in probe_trace_test.cpp).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/preview/gamut_report.h"
#include "app/lib/preview/pixel_trace.h"
#include "app/lib/preview/probes.h"
#include "app/lib/preview/region_select.h"
#include "app/lib/preview/tool_input.h"
#include "app/lib/preview/zone_placement.h"
#include "app/lib/render/session_jobs.h"
#include "engine/buffers.h"
#include "engine/executor.h"
#include "fake_shell.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

using testing::registry;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// Feeds the probes small pictures, masks and graphs made in memory, so each expected figure can be
// worked out by hand. Flat pictures from this helper give known averages, and single altered
// pixels show which samples are counted. The graph tests build UI graphs and check which node or
// control is chosen from them. The last test joins the two sides, rendering a varied graph through
// a real executor and measuring the result with the same sampler the earlier tests check.
engine::RgbaImage filled(std::uint64_t w, std::uint64_t h, float r, float g, float b) {
    return engine::RgbaImage::filled(w, h, {r, g, b, 1.0f});
}

// Each case gives a picture size, a relative point and a radius, and compares the four bounds of
// the resulting square.
TEST(ProbeSampling, TheSquareIsClampedCappedAndCutAtTheEdges) {
    struct Case {
        std::uint64_t w, h;
        float x, y, radius;
        // The bounds are listed as x0, x1, y0, y1 and both ends are included, so {0, 0, 0, 0} is
        // one pixel.
        SampleSquare square;
    };
    // The point maps to position * (size - 1), rounded down: 0.5 * 3999 gives column 1999, and the
    // capped radius of 64 makes that 1935 to 2063. The radius is rounded down as well, so 0.009 of
    // 100 pixels is 0.
    const Case cases[] = {
        {10, 10, 0.0f, 0.0f, 0.0f, {0, 0, 0, 0}},                  // the top-left pixel alone
        {10, 10, 1.5f, -0.2f, 0.0f, {9, 9, 0, 0}},                 // clamped: top-right
        {11, 11, NAN, 0.5f, 0.1f, {0, 1, 4, 6}},                   // NaN reads as 0; r = 1
        {4000, 3000, 0.5f, 0.5f, 0.5f, {1935, 2063, 1435, 1563}},  // capped at 64
        {100, 100, 0.5f, 0.5f, -1.0f, {49, 49, 49, 49}},           // a negative radius is 0
        {100, 100, 0.5f, 0.5f, 0.009f, {49, 49, 49, 49}},          // below one pixel is 0
    };
    for (const Case& c : cases) {
        const SampleSquare s = sample_square(c.w, c.h, c.x, c.y, c.radius);
        EXPECT_EQ(s.x0, c.square.x0) << c.w << " " << c.x;
        EXPECT_EQ(s.x1, c.square.x1) << c.w << " " << c.x;
        EXPECT_EQ(s.y0, c.square.y0) << c.h << " " << c.y;
        EXPECT_EQ(s.y1, c.square.y1) << c.h << " " << c.y;
    }
    const SampleSquare none = sample_square(0, 5, 0.5f, 0.5f, 0.1f);
    // An empty picture has no pixel to clamp to, so the square comes back with its start after its
    // end, and a loop over it does nothing.
    EXPECT_GT(none.x0, none.x1);
    // The index counts pixels row by row: x is clamped to column 6 and y to row 0, giving 0 * 7 +
    // 6.
    EXPECT_EQ(sample_index(7, 5, 1.5f, -0.2f), 6u);
    EXPECT_EQ(sample_index(1, 1, 0.7f, 0.3f), 0u);
}

// Flat pictures make the average equal to the fill colour, so hue, saturation and luminance can be
// checked without regard to which pixels were taken.
TEST(ProbeSampling, ColourReadingsOfPicturesAndMasks) {
    struct Case {
        float r, g, b;
        float hue, sat, luma_linear;
    };
    // In the last case saturation is (2 - 1) / 2 = 0.5. Clamping first would make all channels 1
    // and the saturation 0, while the luminance does use the clamped channels and is 1, not
    // 1.2126.
    const Case cases[] = {
        {1, 0, 0, 0, 1, 0.2126f},
        {0, 1, 0, 120, 1, 0.7152f},
        {0, 0, 1, 240, 1, 0.0722f},
        {0.18f, 0.18f, 0.18f, 0, 0, 0.18f},
        {0, 0, 0, 0, 0, 0},
        {2, 1, 1, 0, 0.5f, 1},  // clamped channels, hue and saturation from the true means
    };
    for (const Case& c : cases) {
        const ColorSample s = sample_pixel_stats(filled(8, 6, c.r, c.g, c.b), 0.5f, 0.5f, 0.2f);
        EXPECT_NEAR(s.hue, c.hue, 1e-3) << c.r << c.g << c.b;
        EXPECT_NEAR(s.sat, c.sat, 1e-6) << c.r << c.g << c.b;
        EXPECT_NEAR(s.luma_linear, c.luma_linear, 1e-6) << c.r << c.g << c.b;
        EXPECT_EQ(s.r, std::clamp(c.r, 0.0f, 1.0f));
        // The sampler only sees pixels, so it leaves the source name empty.
        EXPECT_TRUE(s.source.empty());
    }
    // luma is the display-encoded luminance, unlike luma_linear: 0.18 through the sRGB curve is
    // 1.055 * 0.18^(1/2.4) - 0.055, about 0.4614.
    EXPECT_NEAR(sample_pixel_stats(filled(4, 4, 0.18f, 0.18f, 0.18f), 0, 0, 0).luma, 0.4614f, 1e-3);

    // Pixels outside the picture are left out, not clamped: a corner square averages fewer.
    auto picture = filled(4, 4, 0, 0, 0);
    // Rows hold four floats per pixel, so element 0 is the red of the first pixel.
    picture.row(0)[0] = 1.0f;
    // A radius of 0.25 on 4 pixels is 1. The square cut at the corner holds four pixels, one of
    // them with red 1, so the mean is 0.25.
    EXPECT_NEAR(sample_pixel_stats(picture, 0, 0, 0.25f).r, 0.25f, 1e-6);  // 2 x 2 at the corner
    EXPECT_NEAR(sample_pixel_stats(picture, 0, 0, 0).r, 1.0f, 1e-6);

    auto plane = engine::MaskPlane::create(4, 4);
    for (float& v : plane.values()) v = 0.25f;
    // The last mask value is out of range on purpose of the check below: point 1, 1 with radius 0
    // reads it alone and must return it clamped to 1.
    plane.row(3)[3] = 3.0f;
    const ColorSample m = sample_plane_mean(plane, 1, 1, 0);
    EXPECT_EQ(m.luma, 1.0f);
    EXPECT_EQ(m.r, m.luma);
    EXPECT_EQ(m.g, m.luma);
    EXPECT_EQ(m.b, m.luma);
    EXPECT_EQ(m.luma_linear, m.luma);
    EXPECT_EQ(m.hue, 0.0f);
    EXPECT_EQ(m.sat, 0.0f);
    // The plane is moved into the node value here, so checks on `plane` itself have to come before
    // this line.
    const engine::NodeValue mask{std::make_shared<const engine::MaskPlane>(std::move(plane))};
    // Through a node value, a mask reads as equal channels, just as the plane did directly.
    EXPECT_FLOAT_EQ(sample_node_value(mask, 0, 0, 0).r, 0.25f);
    const TraceColor traced = trace_color(mask, 0, 0);
    EXPECT_FLOAT_EQ(traced.luma, 0.25f);
    EXPECT_FLOAT_EQ(traced.g, 0.25f);
}

// Checks the shares measured on single pictures first, then how a chain of such shares is reduced
// to a report.
TEST(ProbeGamut, StridedSharesAndTheChainsCulprits) {
    auto small = filled(100, 100, 0.5f, 0.5f, 0.5f);
    small.row(0)[0] = -0.5f;  // pixel 0: below range
    // A picture this small is counted in full, so one bad pixel is 1 in 10,000.
    EXPECT_FLOAT_EQ(gamut_stats(small).out_of_gamut, 1.0f / 10000.0f);
    // 1000 x 1000: every fifth pixel, 200,000 samples; pixel 1 is not among them.
    auto large = filled(1000, 1000, 0.5f, 0.5f, 0.5f);
    // Element 4 is the red of pixel 1 and element 20 that of pixel 5. With a stride of 5 only the
    // second is seen, giving one hit in 200,000 samples.
    large.row(0)[4] = 2.0f;
    large.row(0)[20] = 2.0f;
    EXPECT_FLOAT_EQ(gamut_stats(large).over_range, 1.0f / 200000.0f);
    // (1.0, 0.5, -0.001): out of gamut and near clip, not over range; NaN channels never decide.
    const GamutStats one = gamut_stats(filled(1, 1, 1.0f, 0.5f, -0.001f));
    EXPECT_EQ(one.out_of_gamut, 1.0f);
    // A channel at exactly 1.0 counts as near clip, while over range needs a value above 1.
    EXPECT_EQ(one.near_clip, 1.0f);
    EXPECT_EQ(one.over_range, 0.0f);
    const GamutStats nan = gamut_stats(filled(1, 1, NAN, 0.5f, NAN));
    // Comparisons with NaN are false, so such channels add to no share; the sum of three shares is
    // 0 only if each is 0.
    EXPECT_EQ(nan.out_of_gamut + nan.over_range + nan.near_clip, 0.0f);
    const GamutStats empty = gamut_stats(engine::RgbaImage::create(0, 0));
    // With no pixels the shares must be 0 and not the NaN that 0 / 0 would give.
    EXPECT_EQ(empty.out_of_gamut + empty.over_range + empty.near_clip, 0.0f);

    const GamutReport none = summarize_gamut_chain({});
    EXPECT_EQ(none.fraction, 0.0f);
    // Both names are optional and stay unset when there is no chain.
    EXPECT_FALSE(none.first_node || none.first_clip_node);

    // The three figures are the out-of-gamut, over-range and near-clip shares. "ex" raises the
    // first by 0.001, which is too little to name it, while the 0.01 of "sat" is enough.
    const std::vector<ChainFigure> chain = {
        {"src", {0.0f, 0.0f, 0.1f}},
        {"ex", {0.001f, 0.05f, 0.2f}},  // over range rises, but not past the source's near clip
        {"sat", {0.01f, 0.2f, 0.3f}},   // both rise: the culprits
        {"more", {0.5f, 0.9f, 0.9f}},   // later rises replace nothing
        {"out", {0.5f, 0.9f, 0.9f}},
    };
    const GamutReport report = summarize_gamut_chain(chain);
    EXPECT_EQ(report.first_node, "sat");
    EXPECT_EQ(report.first_clip_node, "sat");
    // The plain fractions come from the last node and the source fractions from the first,
    // whichever node is named as the culprit.
    EXPECT_EQ(report.fraction, 0.5f);
    EXPECT_EQ(report.clip_fraction, 0.9f);
    EXPECT_EQ(report.source_fraction, 0.0f);
    EXPECT_EQ(report.source_clip_fraction, 0.1f);
    // One node is both ends and names no culprit.
    const GamutReport single = summarize_gamut_chain(std::span(chain).first(1));
    EXPECT_EQ(single.source_clip_fraction, 0.1f);
    EXPECT_FALSE(single.first_node || single.first_clip_node);
    // The text fixes the key order and the number format: 0.1f is written as 0.1, not with the
    // extra digits it has as a double.
    EXPECT_EQ(write_result(single),
              R"({"fraction":0.0,"clip_fraction":0.0,"source_fraction":0.0,"first_node":null,)"
              R"("source_clip_fraction":0.1,"first_clip_node":null})");
}

// The first half reads points from ready-made planes; the second half builds planes through the
// memo and follows which pictures it still holds.
TEST(ProbeCurveLookup, ReadingsKindsAndTheTwoEntryMemo) {
    // Two planes of three points each, read as pairs: (0, -1), (-1, 0) and (0.3, 0.4).
    const std::vector<std::vector<float>> around = {{0.0f, -1.0f, 0.3f}, {-1.0f, 0.0f, 0.4f}};
    const CurveLookup down = read_curve_lookup("around", around, 0);
    // The value is the pair's angle in degrees, brought into the range from 0: (0, -1) is 270, not
    // -90. The chroma is its length, so the third pair gives 0.5.
    EXPECT_NEAR(down.value, 270.0f, 1e-4);
    EXPECT_NEAR(down.chroma, 1.0f, 1e-6);
    EXPECT_NEAR(read_curve_lookup("around", around, 1).value, 180.0f, 1e-4);
    EXPECT_NEAR(read_curve_lookup("around", around, 2).chroma, 0.5f, 1e-6);
    // A tone lookup has a single plane; its value passes through unchanged and its chroma is 0.
    const CurveLookup tone = read_curve_lookup("tone", {{-1.5f}}, 0);
    EXPECT_EQ(tone.value, -1.5f);
    EXPECT_EQ(tone.chroma, 0.0f);
    EXPECT_EQ(unknown_curve_lookup_text("Tone"), "no curve lookup named Tone");

    // A flat picture of linear 0.09 sits one stop under middle grey on the tone axis.
    const auto a = std::make_shared<const engine::RgbaImage>(filled(40, 30, 0.09f, 0.09f, 0.09f));
    const auto b = std::make_shared<const engine::RgbaImage>(filled(40, 30, 0.36f, 0.36f, 0.36f));
    const auto c = std::make_shared<const engine::RgbaImage>(filled(40, 30, 0.18f, 0.18f, 0.18f));
    const graph::ParamMap params;
    // The count is read first and compared as a difference, so lookups built earlier in the same
    // process do not matter.
    const std::uint64_t before = curve_lookup_builds();
    bool built = false;
    auto first = memo_curve_lookup("tone|k", "tone", params, a, built);
    ASSERT_TRUE(first);
    EXPECT_TRUE(built);
    // Index 600 is the first pixel of row 15 in a picture 40 wide; log2(0.09 / 0.18) is -1. The
    // first star opens the result and the second the pointer to the planes.
    EXPECT_NEAR(read_curve_lookup("tone", **first, 600).value, -1.0f, 1e-3);
    ASSERT_TRUE(memo_curve_lookup("tone|k", "tone", params, a, built));
    EXPECT_FALSE(built);  // the same picture object: nothing computed
    EXPECT_EQ(curve_lookup_builds(), before + 1);
    // Equal pixels in another object are computed again; a third picture evicts the oldest.
    ASSERT_TRUE(memo_curve_lookup("tone|k", "tone", params, b, built));
    EXPECT_TRUE(built);
    ASSERT_TRUE(memo_curve_lookup("tone|k", "tone", params, c, built));
    EXPECT_TRUE(built);
    // The memo holds b and c by now, so a is built again and pushes out b. That leaves c in place
    // for the hit that follows.
    ASSERT_TRUE(memo_curve_lookup("tone|k", "tone", params, a, built));
    EXPECT_TRUE(built);
    ASSERT_TRUE(memo_curve_lookup("tone|k", "tone", params, c, built));
    EXPECT_FALSE(built);
    ASSERT_TRUE(memo_curve_lookup("tone|other", "tone", params, c, built));
    EXPECT_TRUE(built);  // another key
}

// Covers the rounding of the tolerance, the limits of the grid side and the cache's behaviour
// around its capacity.
TEST(ProbeRegionSelect, LevelsGridsAndTheCacheEmptiedWhenFull) {
    struct Case {
        double tolerance;
        std::uint32_t level;
    };
    // A level is a step of 0.05: 0.52 * 20 = 10.4 rounds to 10 and 0.53 * 20 = 10.6 to 11. A
    // tolerance of 3 is held at level 20, and NaN becomes level 0.
    for (const Case& c : {Case{0, 0}, Case{0.004, 0}, Case{0.5, 10}, Case{0.52, 10}, Case{0.53, 11},
                          Case{3, 20}, Case{NAN, 0}}) {
        EXPECT_EQ(region_tolerance(c.tolerance).level, c.level) << c.tolerance;
    }
    EXPECT_NEAR(region_tolerance(0).scale, 0.0530f, 1e-3);
    EXPECT_NEAR(region_tolerance(1).scale, 20.0f, 1e-3);
    // No requested side gives 160; a requested one is kept within 32 to 512.
    EXPECT_EQ(region_grid_side(std::nullopt), 160u);
    EXPECT_EQ(region_grid_side(8), 32u);
    EXPECT_EQ(region_grid_side(1000), 512u);
    EXPECT_EQ(region_grid_side(224), 224u);

    SegmentCache cache;
    // One shared object serves for all entries, since the checks compare pointers and never look
    // inside.
    const auto made = std::make_shared<const Segmentation>();
    // This inserts keys 0 to 63, one fewer than the cache may hold.
    for (std::uint32_t i = 0; i < kSegmentCacheEntries - 1; ++i) cache.insert("photo", i, made);
    cache.insert("photo", 3, made);  // an equal key replaces
    EXPECT_EQ(cache.size(), 64u);
    // The sixty-fifth key still fits, so the limit itself does not trigger emptying.
    cache.insert("photo", 64, made);
    EXPECT_EQ(cache.size(), 65u);
    EXPECT_EQ(cache.lookup("photo", 64), made);
    cache.insert("other", 0, made);  // the sixty-sixth distinct key empties the cache first
    EXPECT_EQ(cache.size(), 1u);
    // A miss returns a null pointer, and here it shows that the newest of the old entries went
    // too.
    EXPECT_EQ(cache.lookup("photo", 64), nullptr);
    EXPECT_EQ(cache.lookup("other", 0), made);
}

// Both the UI graph and the engine graph built from it go into each lookup, and the answer is a
// node id.
TEST(ProbeToolInput, TheNodeAToolReadsFollowsTheWires) {
    // "curve" has wires on two ports, so the port asked for decides between "src" and "ref". The
    // wire from "ghost" starts at a node that does not exist.
    const UiGraphWire ui =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("ref", "tervix.image_source"),
                  ui_node("m", "tervix.radial_mask"), ui_node("curve", "tervix.curves"),
                  ui_node("lone", "tervix.exposure"), ui_node("out", "tervix.output")},
                 {ui_wire("src", "curve"), ui_wire("ref", "curve", "ref"), ui_wire("curve", "out"),
                  ui_wire("ghost", "lone")});
    auto graph = build_engine_graph(ui, registry());
    // The stray wire must not make the build fail, or none of the cases below could run.
    ASSERT_TRUE(graph) << graph.error();
    struct Case {
        std::string node, port;
        std::optional<std::string> chosen;
    };
    // Port "out" means the node itself and another port the node wired to it. An unwired port
    // falls back to the source of "in", and when that gives nothing, as for "src", the output node
    // is used.
    const Case cases[] = {
        {"curve", "out", "curve"}, {"curve", "in", "src"},
        {"curve", "ref", "ref"},   {"curve", "by", "src"},     // nothing on "by": the "in" source
        {"curve", "other", "src"}, {"nothing", "out", "out"},  // no such node: the output node
        {"lone", "in", "out"},                                 // its wire comes from no node
        {"src", "in", "out"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tool_input_node(ui, *graph, c.node, c.port), c.chosen) << c.node << c.port;

    const UiGraphWire bare = ui_graph({});
    auto empty = build_engine_graph(bare, registry());
    ASSERT_TRUE(empty);
    // Without any nodes there is no output node to fall back on either, so the result is empty.
    EXPECT_EQ(tool_input_node(bare, *empty, "x", "by"), std::nullopt);
}

// The input mixes geometry with other nodes, puts the crop after the warp in the list and leaves
// it unwired, so the result cannot simply follow the list or the wires.
TEST(ProbeToolInput, TheFramesGeometryGraphPutsTheCropFirst) {
    const UiGraphWire ui =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("ex", "tervix.exposure"),
                  ui_node("warp", "tervix.grid_warp"), ui_node("out", "tervix.output"),
                  ui_node("crop", "tervix.crop_rotate", R"({"crop_x":0.1})"),
                  ui_node("off", "tervix.crop_rotate", "{}", false)},
                 {ui_wire("src", "ex"), ui_wire("ex", "warp"), ui_wire("warp", "out")});
    const UiGraphWire frame = frame_geometry_graph(ui);
    EXPECT_EQ(frame.graph_id, "original");
    // Only the source, the enabled crop and the warp remain; the exposure, the output and the
    // disabled crop are dropped.
    ASSERT_EQ(frame.nodes.size(), 3u);
    EXPECT_EQ(frame.nodes[0].id, "src");
    EXPECT_EQ(frame.nodes[1].id, "geometry0");
    EXPECT_EQ(frame.nodes[1].type, "tervix.crop_rotate");  // the unwired crop still counts
    EXPECT_EQ(frame.nodes[2].id, "geometry1");
    EXPECT_EQ(frame.nodes[2].type, "tervix.grid_warp");
    // The wires are made afresh between the renamed nodes, since the old ones named nodes that are
    // gone.
    EXPECT_EQ(testing::wires_text(frame), "src.out>geometry0.in geometry0.out>geometry1.in");
    EXPECT_EQ(frame_geometry_graph(ui_graph({ui_node("src", "tervix.image_source")})).nodes.size(),
              1u);
}

// Two graphs, one with a known film and one without, lead to the two possible second controls; the
// second graph then serves for the trial settings.
TEST(ProbeZonePlacement, ControlsAndTrialSettings) {
    // The unsuitable node comes first in each pair: a disabled exposure before "ex" and an unknown
    // film before "tp". Taking simply the first of a type would fail.
    const UiGraphWire with_film = ui_graph(
        {ui_node("off", "tervix.exposure", R"({"exposure":2})", false),
         ui_node("ex", "tervix.exposure", R"({"exposure":1,"contrast":12})"),
         ui_node("bad", "tervix.tone_profile", R"({"film":"no such film","development":1})"),
         ui_node("tp", "tervix.tone_profile", R"({"film":"hp5","development":0.5})")});
    const UiNode* exposure = placement_exposure_node(with_film);
    ASSERT_NE(exposure, nullptr);
    EXPECT_EQ(exposure->id, "ex");
    const PlacementControl control = placement_control(with_film, *exposure);
    EXPECT_EQ(control.node_id, "tp");  // the unknown stock is passed over
    // With a known film, development is the control and the exposure node's contrast of 12 is left
    // alone. The start value is the 0.5 already set on the node.
    EXPECT_EQ(control.param, "development");
    EXPECT_EQ(control.min, -2.0f);
    EXPECT_EQ(control.max, 2.0f);
    EXPECT_EQ(control.start, 0.5f);
    const UiGraphWire no_film =
        ui_graph({ui_node("ex", "tervix.exposure", R"({"exposure":1})"),
                  ui_node("bad", "tervix.tone_profile", R"({"film":"no such film"})")});
    const PlacementControl contrast = placement_control(no_film, no_film.nodes[0]);
    // Without a known film the control falls back to contrast on the exposure node itself.
    EXPECT_EQ(contrast.node_id, "ex");
    EXPECT_EQ(contrast.param, "contrast");
    EXPECT_EQ(contrast.max, 100.0f);
    EXPECT_EQ(contrast.start, 0.0f);  // a parameter the node does not have yet starts at 0

    // The exposure of 1 is replaced by -1.25, not added to, and the missing contrast is created
    // with 30.
    const UiGraphWire trial = trial_graph(no_film, "ex", contrast, -1.25f, 30.0f);
    EXPECT_EQ(node_param_number(trial.nodes, "ex", "exposure"), -1.25f);
    EXPECT_EQ(node_param_number(trial.nodes, "ex", "contrast"), 30.0f);
    EXPECT_EQ(node_param_number(no_film.nodes, "ex", "contrast"), 0.0f);  // the input is kept
    EXPECT_EQ(node_param_number(trial.nodes, "bad", "film"), 0.0f);       // not a number
    // Asking for a node that does not exist gives 0 as well, so a 0 does not prove that the
    // parameter is there.
    EXPECT_EQ(node_param_number(trial.nodes, "none", "exposure"), 0.0f);
    EXPECT_EQ(placement_exposure_node(ui_graph({ui_node("off", "tervix.exposure", "{}", false)})),
              nullptr);
}

// The left and right halves differ in brightness, so the two measured spots can be told apart in
// the rendered result.
TEST(ProbeZonePlacement, ATrialRendersTheVariedGraphAndMeasuresTheSpots) {
    const UiGraphWire ui = ui_graph(
        {ui_node("src", "tervix.image_source"),
         ui_node("ex", "tervix.exposure", R"({"exposure":3})"), ui_node("out", "tervix.output")},
        {ui_wire("src", "ex"), ui_wire("ex", "out")});
    ProbeSource probe;
    auto picture = filled(64, 48, 0.05f, 0.05f, 0.05f);
    for (std::uint64_t y = 0; y < 48; ++y) {
        // Four floats per pixel make 4 * x the red channel. The loop has to finish before the
        // picture is moved into the shared pointer below.
        for (std::uint64_t x = 32; x < 64; ++x) picture.row(y)[4 * x] = 0.2f;  // a redder half
    }
    probe.picture = std::make_shared<const engine::RgbaImage>(std::move(picture));
    // The picture is registered under the id of the graph's source node, which ties the two
    // together for the render.
    probe.sources["src"] = engine::RegisteredSource{probe.picture, 7, false};
    engine::Executor executor;
    // A spot is x, y and target. The x values 0.25 and 0.75 lie in the plain and the redder half.
    const std::vector<ZoneSpot> spots = {{0.25f, 0.5f, 0.4f}, {0.75f, 0.5f, 0.6f}};
    // The context holds pointers to the graph, the executor and the probe and a view of the spots,
    // so these must outlive it.
    const TrialContext trial{&ui,    "ex", placement_control(ui, ui.nodes[1]), "out", &executor,
                             &probe, spots};
    // The exposure varies and the second control stays at 0, which leaves exposure as the one
    // thing that changes.
    const auto at = [&](float e) { return render_trial_spots(trial, e, 0.0f); };
    const auto base = sample_pixel_stats(*probe.picture, 0.25f, 0.5f, 0.01f);
    // One stop turns 0.05 into 0.1. Had the graph's own three stops been kept, the trial at 0
    // would already show 0.4.
    const auto brighter = sample_pixel_stats(filled(4, 4, 0.1f, 0.1f, 0.1f), 0, 0, 0);
    ASSERT_TRUE(at(0));
    EXPECT_NEAR(at(0)->first, base.luma, 1e-4);  // the graph's own +3 EV is replaced
    EXPECT_NEAR(at(1)->first, brighter.luma, 1e-3);
    // Both halves have the same green and blue, so the higher red alone makes the second spot
    // brighter.
    EXPECT_GT(at(0)->second, at(0)->first);
    // A setting that is not finite gives no result instead of a picture full of NaN, whichever of
    // the two controls it is.
    EXPECT_FALSE(render_trial_spots(trial, NAN, 0));
    EXPECT_FALSE(render_trial_spots(trial, 0, INFINITY));
    const TrialContext single{
        &ui, "ex", trial.control, "out", &executor, &probe, std::span(spots).first(1)};
    // With a single spot the second reading has nothing to measure and stays 0.
    EXPECT_EQ(render_trial_spots(single, 0, 0)->second, 0.0f);
}

}  // namespace
}  // namespace tervix::app
