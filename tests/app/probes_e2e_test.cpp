// The colour probes through the real program (browser mode, a fresh HOME, driven with the
// tervix-ipc client) on the vips-made test chart: the colour sampler, the curve lookups and their
// memo, the recolour guard's histogram, the gamut report and zone placement.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "probes_e2e_fixture.h"

namespace {

using namespace probes_e2e;

// Starts the program once and sends it one probe command after another, each with a small graph
// built on the spot, so the sections share one process, one page and one log. Expected numbers
// come from the chart's known patch colours, while failures are compared as the "ERR" strings that
// ask() passes through. The lookup section depends on call order, because it counts log lines
// between two drains of the log; the other sections build their own graphs and could stand alone.
TEST(ProbesEndToEnd, ColourSamplerCurveLookupsGamutAndPlacement) {
    Program program;
    ASSERT_TRUE(program.start());

    // ---- the colour sampler ----
    const json plain = exposure_graph(0);
    // With no curve node chosen and an exposure of 0, the reading must equal the patch itself, and
    // its source is "original".
    for (const Patch& patch : {kRed, kGrey, kBlue}) {
        const json reading = sample(program, plain, patch);
        expect_linear(reading, patch, 1);
        EXPECT_EQ(reading["source"], "original");
    }
    const json grey = sample(program, plain, kGrey);
    // Equal channels have no spread, so hue and saturation are compared exactly with 0.
    EXPECT_EQ(grey["hue"], 0.0);
    EXPECT_EQ(grey["sat"], 0.0);
    const json doubled =
        sample(program, exposure_graph(1), kBlue, {{"curveNode", "ex"}, {"inputPort", "out"}});
    // One stop doubles linear light. The patch's blue channel is about 0.578, so it would reach
    // 1.155 and is expected clipped at 1.
    expect_linear(doubled, kBlue, 2);
    EXPECT_EQ(doubled["source"], "ex");
    // "in" of the exposure node is the photograph; a missing port reads as "in".
    const json before = sample(program, exposure_graph(1), kBlue, {{"curveNode", "ex"}});
    // The gain is 1 although the graph adds a stop, because the point read lies before the
    // exposure.
    expect_linear(before, kBlue, 1);
    EXPECT_EQ(before["source"], "src");
    const json wrong = sample(program, plain, kGrey, {{"x", "0.5"}});
    // rfind with position 0 only matches at the start, so this checks the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(
        wrong.get<std::string>().rfind("ERR invalid args `x` for command `sample_image`: ", 0), 0u)
        << wrong;
    EXPECT_NE(
        sample(program, plain, kGrey, {{"inputPort", 3}}).get<std::string>().find("`inputPort`"),
        std::string::npos);
    // x 1.5 reads the last column, as x 1 does.
    EXPECT_EQ(sample(program, plain, kGrey, {{"x", 1.5}, {"y", 0.2}}),
              sample(program, plain, kGrey, {{"x", 1.0}, {"y", 0.2}}));
    // The frame's crop counts: the crop's centre is the red patch's.
    const json cropped = chain({node("src", "tervix.image_source"),
                                node("crop", "tervix.crop_rotate",
                                     {{"crop_x", kRed.x0 / double(kWidth)},
                                      {"crop_y", kRed.y0 / double(kHeight)},
                                      {"crop_w", (kRed.x1 - kRed.x0) / double(kWidth)},
                                      {"crop_h", (kRed.y1 - kRed.y0) / double(kHeight)}}),
                                node("out", "tervix.output")});
    // The same 0.5, 0.5 on the uncropped chart is pixel 1500, 1000, inside the grey patch, so
    // ignoring the crop would give grey instead of red.
    expect_linear(
        program.ask(
            "sample_image",
            {{"graph", cropped}, {"x", 0.5}, {"y", 0.5}, {"radius", 0.02}, {"curveNode", nullptr}}),
        kRed, 1);
    // Nothing chosen under the curve: the Mask row reads what feeds "in".
    EXPECT_EQ(sample(program, plain, kGrey, {{"curveNode", "ex"}, {"inputPort", "by"}})["source"],
              "src");

    // ---- curve lookups ----
    const json tone = chain({node("src", "tervix.image_source"), node("tq", "tervix.tone_eq"),
                             node("out", "tervix.output")});
    // The graph stays the same between calls, so a repeated kind differs only in the point asked
    // for, which is what lets the second tone lookup come from the memo.
    const auto lookup = [&](const std::string& kind, const Patch& at) {
        return program.ask("curve_lookup", {{"graph", tone},
                                            {"node", "tq"},
                                            {"x", centre_x(at)},
                                            {"y", centre_y(at)},
                                            {"kind", kind}});
    };
    (void)debug_lines(program.page());
    // The log was drained just before this, so the counts below start with this lookup.
    const json grey_tone = lookup("tone", kGrey);
    ASSERT_TRUE(grey_tone.is_object()) << grey_tone;
    // The tone value is in stops from middle grey: code 128 is about 0.216 linear, and log2(0.216
    // / 0.18) is about 0.26.
    EXPECT_NEAR(grey_tone["value"].get<double>(), std::log2(linear(128) / 0.18), 0.02);
    EXPECT_EQ(grey_tone["chroma"], 0.0);
    const json red_tone = lookup("tone", kRed);
    // Pure red has only the red luminance weight, 0.2126, which gives log2(0.2126 / 0.18), about
    // 0.24.
    EXPECT_NEAR(red_tone["value"].get<double>(), std::log2(0.2126 / 0.18), 0.02);
    int built = 0;
    int memo = 0;
    // Whole lines are matched, kind and node included, so other log output does not disturb the
    // counts. Further lookups must come after this loop or they would be counted too.
    for (const std::string& line : debug_lines(program.page())) {
        built += line == "curve lookup tone tq: built" ? 1 : 0;
        memo += line == "curve lookup tone tq: memo" ? 1 : 0;
    }
    EXPECT_EQ(built, 1);  // the second point of the same picture computes no plane
    EXPECT_EQ(memo, 1);
    EXPECT_EQ(lookup("hue", kGrey), "ERR no curve lookup named hue");
    const json around = lookup("around", kRed);
    ASSERT_TRUE(around.is_object()) << around;
    EXPECT_GT(around["chroma"].get<double>(), 0.1);
    EXPECT_EQ(
        program.ask("curve_lookup",
                    {{"graph", tone}, {"node", "nope"}, {"x", 0.5}, {"y", 0.5}, {"kind", "tone"}}),
        "ERR the node is missing");

    // ---- the recolour guard's histogram ----
    const json recolor = chain({node("src", "tervix.image_source"), node("rc", "tervix.recolor"),
                                node("out", "tervix.output")});
    const json histogram = program.ask("chroma_histogram", {{"graph", recolor}, {"node", "rc"}});
    ASSERT_TRUE(histogram.is_array()) << histogram;
    ASSERT_EQ(histogram.size(), 500u);
    double total = 0;
    for (const auto& bin : histogram) total += bin.get<double>();
    // The bins are shares of the picture, not pixel counts, so they add up to 1 whatever its size.
    EXPECT_NEAR(total, 1.0, 1e-3);
    // A copy, because the unmasked graph is used again below.
    json masked = recolor;
    masked["nodes"].push_back(node("mask", "tervix.radial_mask"));
    // Connection 0 was the wire from the photograph to the recolour node. Replacing it feeds the
    // node a mask, and the answer is then an empty array, not an error.
    masked["connections"][0] = wire("mask", "rc");
    EXPECT_EQ(program.ask("chroma_histogram", {{"graph", masked}, {"node", "rc"}}), json::array());
    EXPECT_EQ(program.ask("chroma_histogram", {{"graph", recolor}, {"node", "nope"}}),
              "ERR Recolor node is missing");

    // ---- the gamut report ----
    const json pushed = program.ask("gamut_report", {{"graph", exposure_graph(3)}});
    ASSERT_TRUE(pushed.is_object()) << pushed;
    EXPECT_EQ(pushed["first_clip_node"], "ex");
    // The chart already holds channels at full value, so the clip share is compared with the
    // source's own and not with zero.
    EXPECT_GT(pushed["clip_fraction"].get<double>(), pushed["source_clip_fraction"].get<double>());
    const json flat = program.ask("gamut_report", {{"graph", exposure_graph(0)}});
    // An exposure of 0 changes nothing, so no node can be named as the one that raised a share.
    EXPECT_TRUE(flat["first_node"].is_null());
    EXPECT_TRUE(flat["first_clip_node"].is_null());
    const json nothing = program.ask(
        "gamut_report",
        {{"graph", {{"graph_id", "g"}, {"nodes", json::array()}, {"connections", json::array()}}}});
    // Comparing the dumped text also pins the order of the keys, which ordered_json keeps as
    // received.
    EXPECT_EQ(nothing.dump(),
              R"({"fraction":0.0,"clip_fraction":0.0,"source_fraction":0.0,"first_node":null,)"
              R"("source_clip_fraction":0.0,"first_clip_node":null})");

    // ---- zone placement ----
    const auto place = [&](const json& graph, json spots) {
        return program.ask("place_zone", {{"graph", graph}, {"spots", std::move(spots)}});
    };
    // The outer braces make a list of one spot and the inner ones its object; dropping a level
    // would change the JSON that is sent.
    const json one =
        place(exposure_graph(1),
              json::array({{{"x", centre_x(kGrey)}, {"y", centre_y(kGrey)}, {"target", 0.5}}}));
    ASSERT_TRUE(one.is_object()) << one;
    // One target is met with exposure alone, so the second control stays null.
    EXPECT_TRUE(one["contrast"].is_null());
    EXPECT_TRUE(one["development"].is_null());
    ASSERT_EQ(one["landed"].size(), 1u);
    EXPECT_NEAR(one["landed"][0].get<double>(), 0.5, 0.05);
    // Rendering with the answer lands the spot where the answer says.
    const json landed = sample(program, exposure_graph(one["exposure"].get<double>()), kGrey,
                               {{"curveNode", "ex"}, {"inputPort", "out"}});
    EXPECT_NEAR(landed["luma"].get<double>(), 0.5, 0.05);
    // This compares the prediction with a real rendering and is tighter than the 0.05 allowed for
    // reaching the target.
    EXPECT_NEAR(landed["luma"].get<double>(), one["landed"][0].get<double>(), 0.01);
    // Two spots move the contrast too; a third is ignored; the array form reads alike.
    const json two =
        place(exposure_graph(0), json::array({json::array({centre_x(kGrey), centre_y(kGrey), 0.45}),
                                              json::array({centre_x(kBlue), centre_y(kBlue), 0.3}),
                                              json::array({0.1, 0.1, 0.9})}));
    ASSERT_TRUE(two.is_object()) << two;
    EXPECT_TRUE(two["contrast"].is_number());
    EXPECT_TRUE(two["development"].is_null());
    // Three spots were sent, but only the two that are used have a landing value.
    EXPECT_EQ(two["landed"].size(), 2u);
    EXPECT_EQ(place(exposure_graph(1), json::array()), "ERR no spot to place");
    const json off = chain({node("src", "tervix.image_source"),
                            node("ex", "tervix.exposure", {{"exposure", 1}}, false),
                            node("out", "tervix.output")});
    // The graph does contain an exposure node, but it is disabled and so does not count.
    EXPECT_EQ(place(off, json::array({json::array({0.5, 0.5, 0.5})})),
              "ERR no Exposure in the graph to place with");
    const json no_target = place(exposure_graph(1), json::array({{{"x", 0.5}, {"y", 0.5}}}));
    EXPECT_NE(no_target.get<std::string>().find("missing field `target`"), std::string::npos)
        << no_target;

    // The program stops here, before `program` and its temporary folder go out of scope.
    test::quit_program(program.running);
}

}  // namespace
