// The pixel trace of the probes (its rows, coverage and the geometry nodes it carries a point
// back through) and the probes' argument readers.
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

TEST(ProbeTrace, RowsCoverageAndADisabledGeometryNode) {
    const UiGraphWire ui = ui_graph(
        {ui_node("src", "tervix.image_source"),
         ui_node("ex", "tervix.exposure", R"({"exposure":1})"), ui_node("m", "tervix.radial_mask"),
         ui_node("crop", "tervix.crop_rotate", R"({"crop_x":0.5,"crop_w":0.5})", false),
         ui_node("out", "tervix.output")},
        {ui_wire("src", "ex"), ui_wire("m", "ex", "mask"), ui_wire("ex", "crop"),
         ui_wire("crop", "out")});
    ProbeSource probe;
    // The picture is one flat colour, so the expected 0.1 holds wherever the trace reads it.
    probe.picture = std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(80, 60, {0.1f, 0.1f, 0.1f, 1.0f}));
    // The key has to equal the id of the image source node; that is how the source finds its
    // picture.
    probe.sources["src"] = engine::RegisteredSource{probe.picture, 11, false};
    auto graph = build_engine_graph(ui, registry());
    ASSERT_TRUE(graph) << graph.error();
    probe.graph = std::move(*graph);
    engine::Executor executor;
    const AppHooks hooks;
    const auto rows = trace_pixel_through_chain(hooks, ui, 0.5f, 0.5f, executor, probe);
    // Five nodes give four rows: src, ex, crop and out along the main wires. The mask node m
    // enters through a side port and gets no row of its own.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].id, "src");
    EXPECT_FALSE(rows[0].input);
    ASSERT_TRUE(rows[0].output);
    EXPECT_NEAR(rows[0].output->r, 0.1f, 1e-6);
    // Coverage is present on the exposure because a mask is wired into it, and absent on the
    // source below. It is a fraction from 0 to 1.
    ASSERT_TRUE(rows[1].input && rows[1].output && rows[1].coverage);
    EXPECT_NEAR(rows[1].input->r, 0.1f, 1e-6);
    EXPECT_GE(*rows[1].coverage, 0.0f);
    EXPECT_LE(*rows[1].coverage, 1.0f);
    EXPECT_FALSE(rows[0].coverage);
    // A switched-off crop moves nothing: the point stays where it is.
    EXPECT_FALSE(rows[2].moves);
    EXPECT_FALSE(rows[2].enabled);
    ASSERT_TRUE(rows[2].input && rows[3].output);
    // The disabled crop passes its input through, so the output node shows exactly the value that
    // left the exposure.
    EXPECT_FLOAT_EQ(rows[3].output->r, rows[1].output->r);
    // The rows follow the interface graph passed in: an empty one gives no rows although the probe
    // still holds a built graph.
    EXPECT_TRUE(
        trace_pixel_through_chain(hooks, ui_graph({}), 0.5f, 0.5f, executor, probe).empty());
    // This looks at the type alone. A row's `moves` also depends on the node being enabled, as the
    // crop above shows.
    EXPECT_TRUE(is_moving_type("tervix.perspective"));
    EXPECT_FALSE(is_moving_type("tervix.exposure"));
}

// A probe over an 80 x 60 picture whose left half is dark red and right half bright red.
ProbeSource halves_probe(const UiGraphWire& ui) {
    ProbeSource probe;
    // Green and blue stay at 0.1 over the whole picture. Only red differs between the halves, so
    // the tests can tell from red alone which half was read.
    auto picture = engine::RgbaImage::filled(80, 60, {0.1f, 0.1f, 0.1f, 1.0f});
    for (std::uint64_t y = 0; y < 60; ++y) {
        // Four floats make a pixel, so 4 * x is the red sample of column x.
        for (std::uint64_t x = 40; x < 80; ++x) picture.row(y)[4 * x] = 0.6f;
    }
    // From here on the picture is shared and const, so all painting has to be done before this
    // line.
    probe.picture = std::make_shared<const engine::RgbaImage>(std::move(picture));
    probe.sources["src"] = engine::RegisteredSource{probe.picture, 13, false};
    auto graph = build_engine_graph(ui, registry());
    // The ASSERT macros of gtest work only in functions returning void, hence EXPECT here and the
    // separate check before the graph is taken.
    EXPECT_TRUE(graph) << (graph ? "" : graph.error());
    if (graph) probe.graph = std::move(*graph);
    return probe;
}

TEST(ProbeTrace, AnEnabledGeometryNodeCarriesThePointBackAndADisabledOneDoesNot) {
    // The click is at 0.25 of the output. The enabled crop keeps the right half, so the point goes
    // back to 0.5 + 0.25 * 0.5 = 0.625 of the source, column 50 of 80, in the bright half. A
    // disabled node leaves it at 0.25, column 20, in the dark half.
    const struct {
        const char* type;
        const char* params;
        bool enabled;
        float source_red;  // at the point carried back to the source
    } cases[] = {
        {"tervix.crop_rotate", R"({"crop_x":0.5,"crop_w":0.5})", true, 0.6f},
        {"tervix.crop_rotate", R"({"crop_x":0.5,"crop_w":0.5})", false, 0.1f},
        {"tervix.perspective", R"({"vertical":0.4})", false, 0.1f},
    };
    for (const auto& c : cases) {
        const UiGraphWire ui =
            ui_graph({ui_node("src", "tervix.image_source"),
                      ui_node("geo", c.type, c.params, c.enabled), ui_node("out", "tervix.output")},
                     {ui_wire("src", "geo"), ui_wire("geo", "out")});
        const ProbeSource probe = halves_probe(ui);
        engine::Executor executor;
        testing::FakeShell shell;
        const auto rows =
            trace_pixel_through_chain(shell.hooks(), ui, 0.25f, 0.5f, executor, probe);
        ASSERT_EQ(rows.size(), 3u) << c.type;
        // All the types in the table can move a point, so `moves` must follow the enabled flag
        // exactly.
        EXPECT_EQ(rows[1].moves, c.enabled) << c.type;
        ASSERT_TRUE(rows[0].output) << c.type;
        EXPECT_NEAR(rows[0].output->r, c.source_red, 1e-5) << c.type << " " << c.enabled;
        ASSERT_TRUE(rows[1].input) << c.type;
        // The input of the geometry node is read at the point already carried back, so it matches
        // the source's output and not the pixel at the clicked position.
        EXPECT_FLOAT_EQ(rows[1].input->r, rows[0].output->r);
        EXPECT_FALSE(rows[0].input);
        EXPECT_FALSE(rows[1].coverage);
        // The fake shell records events, and a trace that succeeds must not send one.
        EXPECT_TRUE(shell.wait_events(0).empty());
    }
}

TEST(ProbeTrace, AFailingInputOfAGeometryNodeLeavesTheRowsBeforeItEmptyWithoutAWarning) {
    // "ghost" has no source: everything up to the crop fails to render.
    const UiGraphWire ui =
        ui_graph({ui_node("ghost", "tervix.image_source"), ui_node("ex", "tervix.exposure"),
                  ui_node("crop", "tervix.crop_rotate", R"({"crop_x":0.5,"crop_w":0.5})"),
                  ui_node("out", "tervix.output")},
                 {ui_wire("ghost", "ex"), ui_wire("ex", "crop"), ui_wire("crop", "out")});
    // The probe registers a picture only under "src", so "ghost" builds as a node but fails when
    // it is rendered.
    const ProbeSource probe = halves_probe(ui);
    engine::Executor executor;
    testing::FakeShell shell;
    const auto rows = trace_pixel_through_chain(shell.hooks(), ui, 0.5f, 0.5f, executor, probe);
    ASSERT_EQ(rows.size(), 4u);
    // The failure does not shorten the trace. Every node keeps its row, with empty values in place
    // of colours.
    for (const TraceStep& row : rows) {
        EXPECT_FALSE(row.input) << row.id;
        EXPECT_FALSE(row.output) << row.id;
    }
    // `moves` comes from the node's type and enabled state, so it is set even when nothing could
    // be rendered.
    EXPECT_TRUE(rows[2].moves);
    EXPECT_TRUE(shell.wait_events(0).empty());
}

CallMessage message_with(std::string command, std::string payload) {
    CallMessage m;
    m.command = std::move(command);
    m.payload.data = std::move(payload);
    return m;
}

// This text goes into fmt::format as an argument, so its braces stay single. Only the braces in
// the format strings themselves are doubled.
constexpr std::string_view kGraph =
    R"({"graph_id":"g","nodes":[{"id":"src","type":"tervix.image_source","enabled":true,)"
    R"("params":{}}],"connections":[]})";

TEST(ProbeArguments, ReadInOrderWithTheFramesTexts) {
    // The fields are pasted in as raw JSON, so a case can leave one out or give it the wrong type.
    const auto sample = [](std::string fields) {
        auto m = message_with("sample_image",
                              fmt::format(R"({{"graph":{},"imageId":"i",{}}})", kGraph, fields));
        return read_command_args(m, sample_image_arg_fields());
    };
    auto good = sample(R"("x":1,"y":0.5,"radius":0.01,"curveNode":null)");
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->x, 1.0f);
    // An explicit null, as for curveNode, and an absent key, as for the input port, both read as
    // an empty optional.
    EXPECT_FALSE(good->curve_node);
    EXPECT_FALSE(good->input_port);
    auto wrong = sample(R"("x":"0.5","y":0.5,"radius":0.01)");
    ASSERT_FALSE(wrong);
    // The message names the argument and the command, so the start of the text is part of what
    // callers see.
    EXPECT_TRUE(wrong.error().starts_with("invalid args `x` for command `sample_image`: "))
        << wrong.error();
    auto missing = sample(R"("y":0.5,"radius":0.01)");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("x"), std::string::npos) << missing.error();

    const auto spots = [](std::string value) {
        auto m = message_with(
            "place_zone", fmt::format(R"({{"graph":{},"imageId":"i","spots":{}}})", kGraph, value));
        return read_command_args(m, place_zone_arg_fields());
    };
    auto object = spots(R"([{"x":0.5,"y":0.5,"target":3,"extra":1}])");
    auto array = spots("[[0.5,0.5,3]]");
    ASSERT_TRUE(object && array);
    // A spot may be an object with named fields or an array in the order x, y, target; both must
    // read to equal values. The unknown key "extra" is ignored.
    EXPECT_EQ(object->spots, array->spots);
    auto no_target = spots(R"([{"x":0.5,"y":0.5}])");
    ASSERT_FALSE(no_target);
    EXPECT_TRUE(no_target.error().starts_with("invalid args `spots` for command `place_zone`"));
    EXPECT_NE(no_target.error().find("missing field `target`"), std::string::npos)
        << no_target.error();
    // The list itself is required, so null is refused, and an array of two numbers lacks its third
    // value.
    EXPECT_FALSE(spots("null"));
    EXPECT_FALSE(spots("[[1,2]]"));

    // The grid text brings its own leading comma, so an empty string leaves the key out
    // altogether.
    const auto region = [](std::string grid) {
        auto m = message_with("region_select",
                              R"({"imageId":"i","x":0.5,"y":0.5,"tolerance":0.3)" + grid + "}");
        return read_command_args(m, region_select_arg_fields());
    };
    ASSERT_TRUE(region(""));
    EXPECT_FALSE(region("")->grid);
    // The reader hands over 10 as it stands. The end-to-end test gets 32 x 32 cells for the same
    // request, so the lower limit is applied after reading.
    EXPECT_EQ(region(R"(,"grid":10)")->grid, 10u);
    auto fraction = region(R"(,"grid":2.5)");
    ASSERT_FALSE(fraction);
    EXPECT_NE(fraction.error().find("`grid`"), std::string::npos);
    auto negative = region(R"(,"grid":-1)");
    ASSERT_FALSE(negative);
    EXPECT_NE(negative.error().find("`grid`"), std::string::npos);
    // A fraction and a negative number are refused with different texts, though both name the
    // argument.
    EXPECT_NE(negative.error(), fraction.error());
}

}  // namespace
}  // namespace tervix::app
