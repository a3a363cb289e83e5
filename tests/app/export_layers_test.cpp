// The alpha and layer step of an export on small real graphs: what each format keeps and warns
// about (in order), the names the layers take, the alpha of finishing layers, the banded frames
// and their band writer, and the Output node's alpha set on the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/lib/export/export_layers.h"
#include "app/lib/preview/export_frames.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// Notes as "level message".
struct Notes {
    // One entry per warning in the order of arrival, so comparing the whole vector checks wording,
    // count and order together.
    std::vector<std::string> lines;
    // The returned function holds a pointer to this object, so the Notes must outlive each call
    // that was given the sink and must not be moved meanwhile.
    WarningSink sink() {
        return [this](std::string_view level, std::string_view message) {
            lines.push_back(std::string(level) + " " + std::string(message));
        };
    }
};

// A horizontal ramp: luminance rises from left to right, alpha 1.
engine::SharedImage ramp(std::uint64_t width, std::uint64_t height) {
    engine::RgbaImage image = engine::RgbaImage::create(width, height);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            // The last column reaches exactly 1: a width of 4 gives 0, 1/3, 2/3, 1. The width must
            // be at least 2, because a width of 1 would divide 0 by 0 and fill the picture with
            // NaN.
            const float v = static_cast<float>(x) / static_cast<float>(width - 1);
            image.set_pixel(x, y, {v, v, v, 1.0f});
        }
    }
    return std::make_shared<const engine::RgbaImage>(std::move(image));
}

// src -> exp -> out, with a luminance mask of the source wired into the Output node's alpha and
// the layer nodes given.
UiGraphWire masked_graph(std::vector<UiNode> layers, std::vector<UiConnection> layer_wires,
                         bool alpha = true) {
    UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"),
                  ui_node("exp", "tervix.exposure", R"({"exposure":0.5})"),
                  ui_node("lum", "tervix.luminance_range_mask", R"({"low":0.25,"high":0.75})"),
                  ui_node("out", "tervix.output")},
                 {ui_wire("src", "exp"), ui_wire("exp", "out"), ui_wire("src", "lum")});
    // The third argument names the input port the wire enters; without it the wires above use the
    // default one.
    if (alpha) graph.connections.push_back(ui_wire("lum", "out", "alpha"));
    // Layer nodes are added behind the four fixed nodes in the order given. That order decides
    // which of two equal names keeps its own and in which order the layers come out.
    for (UiNode& node : layers) graph.nodes.push_back(std::move(node));
    for (UiConnection& wire : layer_wires) graph.connections.push_back(std::move(wire));
    return graph;
}

// The mask node rendered on its own, full frame.
engine::NodeValue render_alone(const UiGraphWire& ui, const engine::SharedImage& source,
                               const std::string& node) {
    auto resolved = resolve_export_layer_graph(ui, source, {});
    EXPECT_TRUE(resolved) << resolved.error();
    // A new executor holds nothing from the export under test, so the reference values are
    // computed independently of it.
    engine::Executor executor;
    auto value =
        engine::render_node_output(executor, resolved->graph, {node, "out"}, resolved->sources);
    EXPECT_TRUE(value) << value.error().message();
    return value->value;
}

// Flattens a value so that two results can be compared with one EXPECT_EQ. A mask gives one float
// per pixel and an image four, so 16 x 4 pixels give 64 or 256 values, and a result of the wrong
// kind at the same size fails by its length. The value must be one of the two kinds.
std::vector<float> values_of(const engine::NodeValue& value) {
    if (const auto* mask = engine::as_mask(value)) {
        return {(*mask)->data.data(), (*mask)->data.data() + (*mask)->data.size()};
    }
    const auto& image = **engine::as_image(value);
    return {image.data.data(), image.data.data() + image.data.size()};
}

// ---- names and graph questions ----

TEST(ExportLayerNames, ATakenNameCountsUpWithOneWarningPerNameTried) {
    Notes notes;
    std::vector<std::string> taken;
    // The name is appended only after the call returns, so each call sees just the names taken
    // before it. The first finds "Sky" free and says nothing. The second finds it taken and warns
    // once. The third finds "Sky" and "Sky-2" taken and warns twice, which makes the three lines
    // below.
    for (int i = 0; i < 3; ++i) taken.push_back(unique_layer_name(taken, "Sky", notes.sink()));
    EXPECT_EQ(taken, (std::vector<std::string>{"Sky", "Sky-2", "Sky-3"}));
    EXPECT_EQ(notes.lines,
              (std::vector<std::string>{
                  "warn two Export Layer nodes named 'Sky'; the second writes as 'Sky-2'",
                  "warn two Export Layer nodes named 'Sky'; the second writes as 'Sky-2'",
                  "warn two Export Layer nodes named 'Sky'; the second writes as 'Sky-3'"}));
}

TEST(ExportLayerNames, TheNameIsTheTrimmedTextElseTheNodeId) {
    struct Case {
        const char* params;
        const char* name;
    };
    // Text is trimmed at both ends, and the node id stands in when nothing is left, when the value
    // is not a string or when the name is absent. A slash is kept at this stage.
    const Case cases[] = {
        {R"({"name":"  Sky "})", "Sky"},      {R"({"name":"   "})", "layer1"},
        {R"({"name":7})", "layer1"},          {"{}", "layer1"},
        {R"({"name":"Sky/Top"})", "Sky/Top"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(layer_node_name(ui_node("layer1", "tervix.export_layer", c.params)), c.name)
            << c.params;
    }
}

// The answer depends on the port name first: "out" counts even for a node that does not exist.
// "image" and "mask" count only when the wire starts at an Export Layer node, so they are refused
// for "exp" and for the unknown "ghost".
TEST(ExportLayerNames, RenderedOutputsAreOutPortsAndTheExportLayersOwnPorts) {
    auto graph = resolve_export_layer_graph(
        masked_graph({ui_node("l", "tervix.export_layer")}, {ui_wire("exp", "l", "image")}),
        ramp(4, 2), {});
    ASSERT_TRUE(graph) << graph.error();
    struct Case {
        const char* from;
        const char* port;
        bool rendered;
    };
    const Case cases[] = {
        {"exp", "out", true},     {"ghost", "out", true},  {"l", "image", true},
        {"l", "mask", true},      {"exp", "image", false}, {"exp", "depth", false},
        {"ghost", "mask", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wire_leaves_rendered_output(graph->graph, {c.from, c.port, "x", "in"}),
                  c.rendered)
            << c.from << "." << c.port;
    }
}

TEST(ExportLayerNames, TheBatchLineNamesLevelContextAndMessage) {
    EXPECT_EQ(stderr_warning_line("warn", "img_1", "layer 'Sky' needs TIFF or EXR; not written"),
              "export warn: img_1: layer 'Sky' needs TIFF or EXR; not written");
}

// ---- what each format keeps ----

TEST(ExportAlphaAndLayers,
     AFormatWithoutLayersWarnsDuplicatesThenAlphaThenLayersAndRendersNothing) {
    // Only a and b lead to messages. The switched-off c and the unwired d are passed over in
    // silence, before the names are given out and before the format is asked.
    const auto graph = masked_graph(
        {ui_node("a", "tervix.export_layer", R"({"name":"Sky"})"),
         ui_node("b", "tervix.export_layer", R"({"name":"Sky"})"),
         ui_node("c", "tervix.export_layer", R"({"name":"Off"})", false),
         ui_node("d", "tervix.export_layer", R"({"name":"Empty"})")},
        {ui_wire("exp", "a", "image"), ui_wire("lum", "b", "mask"), ui_wire("exp", "c", "image")});
    Notes notes;
    // No photograph is given: a format that keeps nothing must not need one.
    auto result = export_alpha_and_layers(graph, nullptr, {}, "/o/a.jpg", "jpeg", notes.sink());
    ASSERT_TRUE(result) << result.error();
    // The alpha port is wired here, so an empty alpha shows that the format decided it and not the
    // graph.
    EXPECT_FALSE(result->alpha);
    EXPECT_TRUE(result->layers.empty());
    EXPECT_FALSE(result->picture);
    // The order is part of the check: names are settled first, so the layer lines at the end can
    // already use 'Sky-2'.
    EXPECT_EQ(notes.lines,
              (std::vector<std::string>{
                  "warn two Export Layer nodes named 'Sky'; the second writes as 'Sky-2'",
                  "warn the Output node's alpha port is wired, but this format carries no alpha; "
                  "exported opaque (alpha needs PNG, TIFF or EXR)",
                  "warn layer 'Sky' needs TIFF or EXR; not written",
                  "warn layer 'Sky-2' needs TIFF or EXR; not written"}));
}

TEST(ExportAlphaAndLayers, APngKeepsTheAlphaValueAndThePictureButNoLayers) {
    const auto source = ramp(64, 16);
    const auto graph = masked_graph({ui_node("a", "tervix.export_layer", R"({"name":"Sky"})")},
                                    {ui_wire("exp", "a", "image")});
    Notes notes;
    // PNG sits between the other formats: it takes the alpha but no layers, so the result has an
    // alpha and a picture, plus one warning for the layer.
    auto result = export_alpha_and_layers(graph, source, {}, "/o/a.png", "png", notes.sink());
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->alpha);
    // The comparison is exact, with no tolerance: the export's alpha must hold the very values the
    // mask node gives when rendered alone.
    EXPECT_EQ(values_of(*result->alpha), values_of(render_alone(graph, source, "lum")));
    ASSERT_TRUE(result->picture);
    // The picture is what enters the Output node, here the result of "exp", still without the mask
    // applied to it.
    EXPECT_EQ(values_of(result->picture), values_of(render_alone(graph, source, "exp")));
    EXPECT_TRUE(result->layers.empty());
    EXPECT_EQ(notes.lines,
              (std::vector<std::string>{"warn layer 'Sky' needs TIFF or EXR; not written"}));
}

// Five layer nodes, two results. a has an image with its own alpha and b a mask. c is switched
// off, d has no wire, and e refers to a node that does not exist although its image port is wired.
TEST(ExportAlphaAndLayers, ATiffKeepsLayersInNodeOrderWithUniqueNamesAndTheirParts) {
    const auto source = ramp(32, 8);
    const auto graph = masked_graph(
        {ui_node("a", "tervix.export_layer", R"({"name":"Sky"})"),
         ui_node("b", "tervix.export_layer", R"({"name":"Sky","part":""})"),
         ui_node("c", "tervix.export_layer", R"({"name":"Hidden"})", false),
         ui_node("d", "tervix.export_layer", R"({"name":"Unwired"})"),
         ui_node("e", "tervix.export_layer", R"({"source":"layermask:ghost"})")},
        {ui_wire("exp", "a", "image"), ui_wire("lum", "a", "alpha"), ui_wire("lum", "b", "mask"),
         ui_wire("exp", "c", "image"), ui_wire("exp", "e", "image")},
        false);
    Notes notes;
    auto result = export_alpha_and_layers(graph, source, {}, "/o/a.tif", "tiff", notes.sink());
    ASSERT_TRUE(result) << result.error();
    EXPECT_FALSE(result->alpha) << "the alpha port is not wired";
    ASSERT_EQ(result->layers.size(), 2u);
    const ExportLayer& image = result->layers[0];
    EXPECT_EQ(image.name, "Sky");
    // a sets no part, so this is the default for colour content; b sets an empty part explicitly
    // and must keep it.
    EXPECT_EQ(image.part, "rgb");
    EXPECT_FALSE(image.depth);
    EXPECT_FALSE(image.style);
    EXPECT_EQ(values_of(image.value), values_of(render_alone(graph, source, "exp")));
    ASSERT_TRUE(image.alpha);
    EXPECT_EQ(values_of(*image.alpha), values_of(render_alone(graph, source, "lum")));
    const ExportLayer& mask = result->layers[1];
    EXPECT_EQ(mask.name, "Sky-2");
    EXPECT_EQ(mask.part, "") << "an empty part stays empty";
    EXPECT_TRUE(engine::as_mask(mask.value));
    EXPECT_FALSE(mask.alpha) << "an alpha only counts for content entering \"image\"";
    // The three nodes that were left out cause no message; the single line comes from the name
    // that a and b share.
    EXPECT_EQ(notes.lines,
              (std::vector<std::string>{
                  "warn two Export Layer nodes named 'Sky'; the second writes as 'Sky-2'"}));
    ASSERT_TRUE(result->picture) << "the picture comes with the layers";
}

// A blend node "bl" finishing a layer: its content "exp" on "blend", its base "src".
UiGraphWire finish_graph(std::string_view blend_params, bool with_mask) {
    // The layer "l" is tied to the blend by its source text "finish:bl" and takes its own pixels
    // from "exp", the same node that feeds the blend's upper input. "small" has no input yet: a
    // test that passes with_mask has to wire one.
    UiGraphWire graph = ui_graph(
        {ui_node("src", "tervix.image_source"),
         ui_node("exp", "tervix.exposure", R"({"exposure":0.25})"),
         ui_node("bl", "tervix.blend", blend_params),
         ui_node("small", "tervix.luminance_range_mask"), ui_node("out", "tervix.output"),
         ui_node("l", "tervix.export_layer",
                 R"({"name":"Paint","source":"finish:bl","group":"G"})")},
        {ui_wire("src", "exp"), ui_wire("src", "bl", "base"), ui_wire("exp", "bl", "blend"),
         ui_wire("bl", "out"), ui_wire("exp", "l", "image")});
    // Without this wire the blend has no mask, and the layer's alpha then depends on the opacity
    // alone.
    if (with_mask) graph.connections.push_back(ui_wire("small", "bl", "mask"));
    return graph;
}

// The opacity is a percentage that ends up in two places, in the style as given and in the alpha
// divided by 100 and clamped.
TEST(ExportAlphaAndLayers, AFinishingLayerCarriesItsStyleAndAnAlphaScaledByItsOpacity) {
    const auto source = ramp(20, 20);
    struct Case {
        const char* params;
        float opacity;
        float alpha;
    };
    // 50 gives an alpha of 0.5. 150 would give 1.5 and is held at 1.0, while the style still says
    // 150. A missing opacity counts as 100.
    const Case cases[] = {
        {R"({"mode":"screen","opacity":50})", 50, 0.5f},
        {R"({"mode":"screen","opacity":150})", 150, 1.0f},
        {R"({"mode":"screen"})", 100, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        auto result = export_alpha_and_layers(finish_graph(c.params, false), source, {}, "/o/a.exr",
                                              "exr", {});
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(result->layers.size(), 1u);
        const ExportLayer& layer = result->layers[0];
        ASSERT_TRUE(layer.style);
        // The mode and the opacity come from the blend node, the group "G" from the Export Layer
        // node.
        EXPECT_EQ(*layer.style, (LayerStyle{"screen", "G", c.opacity}));
        ASSERT_TRUE(layer.alpha);
        for (float a : values_of(*layer.alpha)) ASSERT_FLOAT_EQ(a, c.alpha);
    }
}

TEST(ExportAlphaAndLayers, ABlendMaskOfAnotherSizeLeavesTheFinishingLayerTransparent) {
    // The blend mask comes from a 10 x 10 planted picture; the layer's frame is 20 x 20.
    auto graph = finish_graph(R"({"opacity":100})", true);
    graph.nodes.push_back(ui_node("file", "tervix.file"));
    graph.connections.push_back(ui_wire("file", "small"));
    engine::SourceTable planted;
    // The table is keyed by node id. The second value is the stamp that goes with the picture.
    planted.insert_or_assign("file", engine::RegisteredSource{ramp(10, 10), 7});
    auto result = export_alpha_and_layers(graph, ramp(20, 20), planted, "/o/a.tif", "tiff", {});
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->layers.size(), 1u);
    ASSERT_TRUE(result->layers[0].alpha);
    // The mask is not stretched to fit the frame: each alpha value is exactly 0. The opacity is
    // 100 here, so the zeros cannot come from it.
    for (float a : values_of(*result->layers[0].alpha)) ASSERT_EQ(a, 0.0f);
}

TEST(ExportAlphaAndLayers, AFinishedMaskLayerIsTheBlendsCoverageAsAnAlphaMask) {
    const auto source = ramp(16, 4);
    auto graph = finish_graph(R"({"opacity":50})", true);
    // This node has no wire at all. Its content is found through "finishmask:bl", which asks for
    // the coverage of the blend and not for its pixels.
    graph.nodes.push_back(
        ui_node("fm", "tervix.export_layer", R"({"name":"Cover","source":"finishmask:bl"})"));
    // "gone" gets an image wire below, so it is dropped because of its unknown reference and not
    // for lack of content.
    graph.nodes.push_back(
        ui_node("gone", "tervix.export_layer", R"({"name":"Gone","source":"finishmask:nope"})"));
    // finish_graph leaves the mask node without an input; this wire gives it the photograph, so
    // mask and frame have the same size.
    graph.connections.push_back(ui_wire("src", "small"));
    graph.connections.push_back(ui_wire("exp", "gone", "image"));
    auto result = export_alpha_and_layers(graph, source, {}, "/o/a.tif", "tiff", {});
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(result->layers.size(), 2u) << "a reference to a missing node is passed over";
    // Index 0 is the "Paint" layer that finish_graph adds itself.
    const ExportLayer& cover = result->layers[1];
    EXPECT_EQ(cover.name, "Cover");
    EXPECT_EQ(cover.part, "alpha");
    ASSERT_TRUE(engine::as_mask(cover.value));
    // Opacity 50 times the luminance mask of the source.
    const auto mask = values_of(render_alone(graph, source, "small"));
    const auto coverage = values_of(cover.value);
    ASSERT_EQ(coverage.size(), mask.size());
    for (std::size_t i = 0; i < mask.size(); ++i) {
        // A fully selected pixel gives 0.5 * 1 = 0.5. The small tolerance allows for the rounding
        // of the extra multiplication, which the exact comparisons of untouched values do without.
        ASSERT_NEAR(coverage[i], 0.5f * std::clamp(mask[i], 0.0f, 1.0f), 1e-6f) << i;
    }
}

TEST(ExportAlphaAndLayers, AMemoryRefusalNamesTheStepsLabel) {
    // The override has to be a named object: a temporary would be gone before the export runs. The
    // budget is 8 MiB, and one 512 x 512 frame of four floats per pixel already takes 512 * 512 *
    // 16 bytes, which is 4 MiB.
    const engine::MemoryBudgetOverride tiny(engine::MemoryBudget::create(8 << 20));
    auto result =
        export_alpha_and_layers(masked_graph({}, {}), ramp(512, 512), {}, "/o/a.png", "png", {});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("export alpha and layers"), std::string::npos) << result.error();
}

// ---- the picture's alpha ----

TEST(PictureAlpha, TheValuesPlaneIsResampledAndClampedIntoTheAlpha) {
    engine::RgbaImage picture = engine::RgbaImage::filled(4, 2, {0.5f, 0.5f, 0.5f, 1.0f});
    engine::MaskPlane mask = engine::MaskPlane::create(4, 2);
    // Besides ordinary values the plane holds one below the range, one above it and a NaN. They
    // must arrive as 0, 1 and 0, since a plain clamp could let the NaN through. At equal size the
    // other values stay exact.
    const float values[] = {-1.0f, 0.0f, 0.25f, 2.0f, NAN, 1.0f, 0.5f, 0.75f};
    std::copy(std::begin(values), std::end(values), mask.data.data());
    set_picture_alpha(picture, engine::make_mask_value(std::move(mask)));
    const float expected[] = {0.0f, 0.0f, 0.25f, 1.0f, 0.0f, 1.0f, 0.5f, 0.75f};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(picture.data.data()[i * 4 + 3], expected[i]) << i;
    EXPECT_EQ(picture.data.data()[0], 0.5f) << "colour untouched";

    // An image's alpha at half the size, resampled; an empty value changes nothing.
    set_picture_alpha(picture,
                      engine::make_image_value(engine::RgbaImage::filled(2, 1, {0, 0, 0, 0.5f})));
    for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(picture.data.data()[i * 4 + 3], 0.5f);
    // A plane of no pixels has nothing to sample from, so the alpha of the step before has to
    // survive.
    set_picture_alpha(picture, engine::make_mask_value(engine::MaskPlane::create(0, 0)));
    EXPECT_FLOAT_EQ(picture.data.data()[3], 0.5f);
}

TEST(PictureAlpha, TheMatteOfTheFirstSmartMaskMultipliesTheAlpha) {
    // The first Smart-mask node in node order, whatever comes before it; none without one.
    const UiGraphWire graph = ui_graph({ui_node("src", "tervix.image_source"),
                                        ui_node("lum", "tervix.luminance_range_mask"),
                                        ui_node("b", "tervix.smart_mask"),
                                        ui_node("a", "tervix.smart_mask"),
                                        ui_node("out", "tervix.output")},
                                       {});
    // The pointer is checked with ASSERT because the next line reads through it.
    ASSERT_NE(find_smart_mask_node(graph), nullptr);
    // "b" stands before "a" in the node list, so this result shows that the list order counts and
    // not the order of the ids.
    EXPECT_EQ(find_smart_mask_node(graph)->id, "b");
    EXPECT_EQ(find_smart_mask_node(ui_graph({ui_node("out", "tervix.output")}, {})), nullptr);
    engine::SourceTable planted;
    planted["b"] = engine::RegisteredSource{
        std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(2, 2)), 7};
    // The lookup gives back the very same shared picture, compared by pointer. An id that was not
    // planted gives null, which the caller has to expect.
    EXPECT_EQ(find_node_entry(planted, "b"), planted["b"].image);
    EXPECT_EQ(find_node_entry(planted, "a"), nullptr) << "a mask that was not computed";

    // The raster's first channel multiplies the alpha there was, clamped, NaN as 0.
    engine::RgbaImage picture = engine::RgbaImage::filled(4, 2, {0.5f, 0.5f, 0.5f, 0.5f});
    // The first pixel starts at alpha 1, the other seven at 0.5, so a result that ignored the old
    // alpha would be noticed.
    picture.data.data()[3] = 1.0f;
    engine::RgbaImage matte = engine::RgbaImage::create(4, 2);
    const float values[] = {0.5f, -1.0f, 0.25f, 2.0f, NAN, 1.0f, 0.5f, 0.75f};
    for (std::size_t i = 0; i < 8; ++i) matte.data.data()[i * 4] = values[i];
    multiply_picture_alpha(picture, matte);
    // Old alpha times clamped matte: 1 * 0.5 = 0.5, then 0.5 * 0 for the -1, 0.5 * 0.25 = 0.125,
    // and 0.5 * 1 for the 2. The NaN counts as 0.
    const float expected[] = {0.5f, 0.0f, 0.125f, 0.5f, 0.0f, 0.5f, 0.25f, 0.375f};
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(picture.data.data()[i * 4 + 3], expected[i]) << i;
    EXPECT_EQ(picture.data.data()[4], 0.5f) << "colour untouched";

    // A raster of another size is resampled to the picture's; one of no pixels changes nothing.
    engine::RgbaImage even = engine::RgbaImage::filled(8, 4, {0.5f, 0.5f, 0.5f, 1.0f});
    // The raster has 0.5 in its first channel but 1 in its alpha, so a result of 0.5 shows that
    // the first channel is the one used.
    multiply_picture_alpha(even, engine::RgbaImage::filled(2, 1, {0.5f, 0.0f, 0.0f, 1.0f}));
    for (std::size_t i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(even.data.data()[i * 4 + 3], 0.5f) << i;
    multiply_picture_alpha(even, engine::RgbaImage::create(0, 0));
    EXPECT_FLOAT_EQ(even.data.data()[3], 0.5f);
}

// ---- banded frames ----

TEST(ExportFrames, TheBandWriterCopiesRowsIntoThePlaneOfItsKindOnly) {
    // The three lists run in parallel: entry i of nodes names the output, and one of images[i] and
    // masks[i] is set while the other is null. Which one is set tells the writer the kind of band
    // it must accept.
    OutputPlanes planes;
    planes.nodes = {"img", "msk"};
    planes.images = {std::make_shared<engine::RgbaImage>(engine::RgbaImage::create(100, 20)),
                     nullptr};
    planes.masks = {nullptr,
                    std::make_shared<engine::MaskPlane>(engine::MaskPlane::create(100, 20))};
    engine::MaskPlane band = engine::MaskPlane::create(100, 3);
    for (float& v : band.values()) v = 1.0f;
    const auto value = engine::make_mask_value(std::move(band));
    // Arguments 1 and 10 are the output's index and the first row. Three rows of 100 values from
    // row 10 on fill the floats 1000 to 1299, and the rest of the plane must stay 0.
    ASSERT_TRUE(write_band_to_outputs(planes, 1, 10, value));
    const auto written = planes.masks[1]->values();
    for (std::size_t i = 0; i < written.size(); ++i) {
        ASSERT_EQ(written[i], (i >= 1000 && i < 1300) ? 1.0f : 0.0f) << i;
    }
    // The same mask band sent to the image output is refused, and the error names the node and its
    // port so that the message can point to it.
    auto wrong = write_band_to_outputs(planes, 0, 0, value);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), engine::EngineError::wrong_value_type("img", "out"));
    // Rows 18 to 20 would need 21 rows and the plane has 20; the whole band is refused.
    EXPECT_FALSE(write_band_to_outputs(planes, 1, 18, value)) << "below the frame";
}

TEST(ExportFrames, MaskUnionKeepsTheLargerValueAndIgnoresNaN) {
    std::vector<float> into = {0.1f, 0.9f, NAN, 0.5f, 0.2f, 0.3f, 0.3f, 0.3f};
    // The second list is shorter, so the last three values stay as they were. A NaN loses on
    // either side: NaN against 0.7 gives 0.7, and 0.5 against NaN keeps 0.5.
    mask_union_max(into, {0.5f, 0.1f, 0.7f, NAN, 0.4f});
    const std::vector<float> expected = {0.5f, 0.9f, 0.7f, 0.5f, 0.4f, 0.3f, 0.3f, 0.3f};
    for (std::size_t i = 0; i < into.size(); ++i) EXPECT_EQ(into[i], expected[i]) << i;
    EXPECT_EQ(rename_failed_text("Trips", "Permission denied"),
              "Could not rename Trips: Permission denied");
    EXPECT_EQ(backup_schedule_failed_text("/b/x.db", "disk I/O error"),
              "Backup saved at /b/x.db, but its schedule could not be recorded: disk I/O error");
}

TEST(ExportFrames, OneBandedPassGivesThePixelsOfTheWholeFrameRender) {
    const auto source = ramp(300, 700);
    const auto graph = masked_graph({}, {});
    auto resolved = resolve_export_layer_graph(graph, source, {});
    ASSERT_TRUE(resolved) << resolved.error();
    // Each target names a node, the size of its frame and the floats per pixel: 4 for the picture
    // and 1 for the mask. Both are filled in the same pass.
    const std::vector<FrameTarget> targets = {{"exp", 300, 700, 4}, {"lum", 300, 700, 1}};
    // The note keeps its value between renders, so it is reset first; otherwise the checks below
    // could pass on what an earlier render left.
    export_render_note() = ExportRenderNote{};
    auto frames = render_export_frames(resolved->graph, targets, resolved->sources);
    ASSERT_TRUE(frames) << frames.error();
    // There are two levels of result: the outer one fails on an error, the inner one is empty when
    // the graph cannot be rendered in bands.
    ASSERT_TRUE(*frames) << "a graph of pointwise nodes bands";
    // The banded pass names itself for the export's timing summary.
    const ExportRenderNote note = export_render_note();
    EXPECT_EQ(note.mode, kBandedRenderMode);
    // This must stop the test when it fails, because the next line divides by the number of rows.
    ASSERT_GT(note.band_rows, 0u);
    // The division rounds up so that a shorter last band counts: bands of 256 rows, for example,
    // would give (700 + 255) / 256 = 3.
    EXPECT_EQ(note.bands, (700 + note.band_rows - 1) / note.band_rows);
    // Equality is exact, so a seam between two bands or a row written one place off would show.
    EXPECT_EQ(values_of((*frames)->at("exp")), values_of(render_alone(graph, source, "exp")));
    EXPECT_EQ(values_of((*frames)->at("lum")), values_of(render_alone(graph, source, "lum")));
    // A graph without nodes cannot be resolved and gives an error, not an empty result.
    EXPECT_FALSE(resolve_export_layer_graph(ui_graph({}), source, {}));
}

TEST(ExportFrames, TheResolvedGraphNamesThePhotographsNodes) {
    const auto source = ramp(8, 4);
    const auto graph = masked_graph({}, {});
    engine::SourceTable planted;
    // An entry under another id stands for a picture the caller has already registered. It must
    // come through with its own stamp 9 next to the photograph's.
    planted["file@pic"] = engine::RegisteredSource{source, 9, false};
    auto decoded = resolve_export_layer_graph(graph, source, planted);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->source_nodes, std::vector<std::string>{"src"});
    ASSERT_TRUE(decoded->sources.contains("src"));
    // The photograph is registered under a stamp of its own, so it can be told apart from the
    // planted entries.
    EXPECT_EQ(decoded->sources.at("src").stamp, kExportPhotographStamp);
    EXPECT_EQ(decoded->sources.at("file@pic").stamp, 9u);
    // Without a decoded photograph the caller registers the rows itself: nothing is planted.
    auto streamed = resolve_export_layer_graph(graph, nullptr, planted);
    ASSERT_TRUE(streamed) << streamed.error();
    // The names are filled in without a photograph too, because the caller needs them to know
    // under which ids to register its rows.
    EXPECT_EQ(streamed->source_nodes, std::vector<std::string>{"src"});
    EXPECT_FALSE(streamed->sources.contains("src"));
    // The one entry left is "file@pic", taken over from the planted table.
    EXPECT_EQ(streamed->sources.size(), 1u);
}

}  // namespace
}  // namespace tervix::app
