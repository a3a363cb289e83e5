// File nodes of a graph planted with their transparency, their warnings and their placeholders
// (tervix-dev's image passes and the layer probe are in layer_probe_test.cpp, plane files and the
// decodes that count what their caller holds in plane_files_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_layers_fixture.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/node_cards.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/preview/tool_input.h"
#include "base/fnv.h"
#include "engine/memory.h"
#include "graph/node.h"
#include "node_picture_fixtures.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using file_layers_testing::kData;
using file_layers_testing::LayerFiles;
using testing::NodeTestApp;
using testing::SolidPage;
using testing::ui_node;
using testing::ui_wire;

// ---- File nodes of a graph ----

json::JsonValue::Object file_params(const fs::path& path, std::string layer = {}) {
    json::JsonValue::Object params;
    if (!layer.empty()) params.emplace_back("layer", json_text(std::move(layer)));
    params.emplace_back("path", json_text(path.string()));
    return params;
}

TEST_F(LayerFiles, FileNodesPlantTheirPagesAndPlaceholdersWithOneWarningPerFailure) {
    UiGraphWire graph;
    graph.nodes = {
        ui_node("green", "tervix.file", file_params(pages, "page 2")),
        ui_node("green2", "tervix.file", file_params(pages, "page 2")),
        ui_node("zero", "tervix.file", file_params(pages, "page 0")),
        ui_node("gone", "tervix.file", file_params(dir / "missing.tif")),
        ui_node("blank", "tervix.file", {{"path", json_text("  \t ")}}),
        ui_node("jpeg_page", "tervix.file", file_params(kData / "jpg_o6.jpg", "page 3")),
    };
    SourceValueMap planted;
    const auto scales =
        load_file_node_image(&app.hooks, graph, planted, SourcePreviewEdge{1024}, true);
    ASSERT_TRUE(scales) << scales.error();
    EXPECT_TRUE(scales->empty()) << "a preview edge reports no scale";

    EXPECT_NEAR(planted.at("green").image->pixel(0, 0)[1], 1.0f, 1e-3f);
    EXPECT_EQ(planted.at("green").stamp, planted.at("green2").stamp);
    EXPECT_NE(planted.at("green").stamp, 0u);
    // A JPEG ignores the page text and shows its picture.
    EXPECT_GT(planted.at("jpeg_page").image->width, 1u);
    for (const char* id : {"zero", "gone", "blank"}) {
        const auto& entry = planted.at(id);
        EXPECT_EQ(entry.image->width, 1u) << id;
        EXPECT_EQ(entry.image->pixel(0, 0), (engine::RgbaPixel{0, 0, 0, 0})) << id;
        EXPECT_EQ(entry.stamp, 0u) << id;
    }
    const auto lines = app.logged();
    ASSERT_EQ(lines.size(), 2u) << "the blank path warns nothing";
    EXPECT_NE(lines[0].find("File node zero: " + pages.string() +
                            ": the file's pages count from 1, 'page 0' is not one"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("\"warn\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("File node gone: " + (dir / "missing.tif").string()), std::string::npos)
        << lines[1];
    EXPECT_FALSE(planted.contains("green@mask"));
}

TEST_F(LayerFiles, TheFullSizeRoadIsSilentAndKeepsWhatIsPlanted) {
    UiGraphWire graph;
    graph.nodes = {ui_node("kept", "tervix.file", file_params(pages, "page 2")),
                   ui_node("gone", "tervix.file", file_params(dir / "missing.tif"))};
    SourceValueMap planted;
    const SharedImage mine = transparent_placeholder();
    planted["kept"] = engine::RegisteredSource{mine, 7};
    ASSERT_TRUE(load_file_node_layers(&app.hooks, graph, planted));
    EXPECT_EQ(planted.at("kept").image, mine) << "a planted node is not decoded again";
    EXPECT_EQ(planted.at("gone").image->width, 1u);
    EXPECT_TRUE(app.logged().empty());
}

TEST_F(LayerFiles, TheMaskIsPlantedOnlyWhenWiredAndSomeAlphaIsBelowOne) {
    const fs::path opaque = dir / "opaque.tif";
    const fs::path one_clear = dir / "one_clear.tif";
    testing::write_tiff_pages(opaque, {SolidPage{4, 2, {10, 20, 30, 255}, true, std::nullopt}});
    testing::write_tiff_pages(one_clear, {SolidPage{4, 2, {10, 20, 30, 255}, true, 0}});
    const struct {
        fs::path path;
        bool wired;
        bool mask;
    } cases[] = {
        {opaque, true, false},
        {one_clear, true, true},
        {one_clear, false, false},
        {kData / "tif16_rgba_lzw.tif", true, true},
    };
    for (const auto& c : cases) {
        UiGraphWire graph;
        graph.nodes = {ui_node("f", "tervix.file", file_params(c.path)),
                       ui_node("b", "tervix.blend")};
        if (c.wired) graph.connections.push_back(ui_wire("f", "mask", "b", "mask"));
        graph.connections.push_back(ui_wire("f", "out", "b", "blend"));
        SourceValueMap planted;
        ASSERT_TRUE(load_file_node_image(nullptr, graph, planted, SourceFull{}, false));
        ASSERT_EQ(planted.contains("f@mask"), c.mask) << c.path;
        if (!c.mask) continue;
        const auto& picture = *planted.at("f").image;
        const auto& mask = *planted.at("f@mask").image;
        ASSERT_EQ(mask.width, picture.width);
        for (std::uint64_t y = 0; y < picture.height; y += 7) {
            for (std::uint64_t x = 0; x < picture.width; x += 5) {
                const float a = picture.pixel(x, y)[3];
                EXPECT_EQ(mask.pixel(x, y), (engine::RgbaPixel{a, a, a, 1.0f})) << x << "," << y;
            }
        }
        EXPECT_EQ(planted.at("f@mask").stamp, planted.at("f").stamp);
    }
}

TEST_F(LayerFiles, AScaleRequestReportsTheScaleOfEachLoadedNode) {
    UiGraphWire graph;
    graph.nodes = {ui_node("f", "tervix.file", file_params(pages, "page 2")),
                   ui_node("gone", "tervix.file", file_params(dir / "missing.tif"))};
    SourceValueMap planted;
    const auto scales = load_file_node_image(&app.hooks, graph, planted, SourceScale{0.5}, false);
    ASSERT_TRUE(scales);
    EXPECT_EQ(*scales, (SourceScaleTable{{"f", 0.5}}));
}

TEST_F(LayerFiles, APreviewLoadsFilePicturesAtItsScaleOfThePhotographAndReportsIt) {
    // The photograph is 60 x 40 and the File node's picture twice as large; the preview's source
    // is half the photograph, so the File picture comes at half its own size.
    const fs::path photo = dir / "photo.tif";
    const fs::path large = dir / "large.tif";
    testing::write_tiff_pages(photo, {{60, 40, {90, 90, 90, 255}, false, std::nullopt}});
    testing::write_tiff_pages(large, {{120, 80, {200, 20, 20, 255}, false, std::nullopt}});
    ASSERT_TRUE(with_session(app.hooks, [&](Session& session) {
        session_add_listed_photo(session, "img_photo", photo.string());
    }));
    UiGraphWire graph;
    graph.nodes = {ui_node("src", "tervix.image_source"),
                   ui_node("f", "tervix.file", file_params(large)),
                   ui_node("out", "tervix.output")};
    graph.connections = {ui_wire("f", "out", "out", "in")};
    SourceValueMap planted;
    auto prepared = plant_render_inputs(app.hooks, graph, "img_photo", planted,
                                        PlantedInputs{false, 30, 20, false});
    ASSERT_TRUE(prepared) << prepared.error();
    EXPECT_EQ(planted.at("f").image->width, 60u);
    EXPECT_EQ(planted.at("f").image->height, 40u);
    EXPECT_EQ(prepared->scales, (SourceScaleTable{{"f", 0.5}}));
}

TEST_F(LayerFiles, ProbesLoadFilePicturesAtTheirScaleOfThePhotographAndScaleTheNodesBelow) {
    // The photograph is 1024 x 512 and the File node's picture 1536 x 768. A probe (the sampling
    // tools, the preview-size bakes, tone placement) opened at edge 512 holds half the photograph,
    // so the File picture comes at half its own size (not fitted to the probe's edge), the pixels
    // a preview of that size plants, and the nodes below it work at that half.
    const fs::path photo = dir / "photo.tif";
    const fs::path large = dir / "large.tif";
    testing::write_tiff_pages(photo, {{1024, 512, {90, 90, 90, 255}, false, std::nullopt}});
    testing::write_tiff_pages(large, {{1536, 768, {200, 20, 20, 255}, false, std::nullopt}});
    ASSERT_TRUE(with_session(app.hooks, [&](Session& session) {
        session_add_listed_photo(session, "img_photo", photo.string());
    }));
    UiGraphWire graph;
    graph.nodes = {ui_node("src", "tervix.image_source"),
                   ui_node("f", "tervix.file", file_params(large)),
                   ui_node("below_file", "tervix.grain"), ui_node("below_photo", "tervix.grain"),
                   ui_node("out", "tervix.output")};
    graph.connections = {ui_wire("f", "out", "below_file", "in"),
                         ui_wire("src", "out", "below_photo", "in"),
                         ui_wire("below_photo", "out", "out", "in")};
    auto probe = open_probe_source(app.hooks, graph, "img_photo", 512, true);
    ASSERT_TRUE(probe) << probe.error();
    ASSERT_EQ(probe->picture->width, 512u);
    EXPECT_EQ(probe->sources.at("f").image->width, 768u);
    EXPECT_EQ(probe->sources.at("f").image->height, 384u);
    EXPECT_EQ(probe->scales, (SourceScaleTable{{"f", 0.5}}));
    EXPECT_DOUBLE_EQ(probe->scale, 0.5);
    ASSERT_TRUE(probe->graph);
    for (const char* below : {"below_file", "below_photo"}) {
        const std::string params = probe->graph->node(below)->params_json();
        EXPECT_NE(params.find("\"px_scale\":0.5"), std::string::npos) << below << ": " << params;
    }

    // Around the full-resolution picture the File picture comes whole and nothing is scaled.
    auto full = open_preview_source(app.hooks, "img_photo", source_develop_options(graph), 1024);
    ASSERT_TRUE(full) << full.error();
    ASSERT_EQ((*full)->width, 1024u);
    auto whole = probe_source_for_picture(app.hooks, graph, "img_photo", *full, true, true);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->sources.at("f").image->width, 1536u);
    EXPECT_EQ(whole->graph->node("below_file")->params_json().find("px_scale"), std::string::npos);
}

// A 64 x 32 grey photograph listed in the session as "img_photo".
bool list_grey_photograph(NodeTestApp& app, const fs::path& dir) {
    const fs::path photo = dir / "photo.tif";
    testing::write_tiff_pages(photo, {{64, 32, {90, 90, 90, 255}, false, std::nullopt}});
    return with_session(app.hooks,
                        [&](Session& session) {
                            session_add_listed_photo(session, "img_photo", photo.string());
                        })
        .has_value();
}

// The photograph into the output, beside a File node whose file is gone.
UiGraphWire photograph_beside_gone_file(const fs::path& dir) {
    UiGraphWire graph;
    graph.nodes = {ui_node("src", "tervix.image_source"),
                   ui_node("gone", "tervix.file", file_params(dir / "missing.tif")),
                   ui_node("out", "tervix.output")};
    graph.connections = {ui_wire("src", "out", "out", "in")};
    return graph;
}

// The logged lines holding `text`.
std::ptrdiff_t logged_count(NodeTestApp& app, std::string_view text) {
    const auto lines = app.logged();
    return std::ranges::count_if(
        lines, [&](const std::string& line) { return line.find(text) != line.npos; });
}

// The colour sampler on the framed photograph reads the preview alone: a File node whose file is
// gone is neither loaded nor warned about. Sampling what enters a node renders the graph, which
// plants the File node and warns once.
TEST_F(LayerFiles, FramedPhotographSamplesLoadNoFileNode) {
    ASSERT_TRUE(list_grey_photograph(app, dir.path()));
    const UiGraphWire graph = photograph_beside_gone_file(dir.path());
    const auto warned = [&] { return logged_count(app, "File node gone"); };
    const auto framed =
        sample_image_point(app.hooks, graph, "img_photo", 0.5f, 0.5f, 0.01f, std::nullopt, {});
    ASSERT_TRUE(framed) << framed.error();
    EXPECT_EQ(framed->source, "original");
    EXPECT_NEAR(framed->r, framed->g, 1e-6f);
    EXPECT_EQ(warned(), 0);

    const auto entering = sample_image_point(app.hooks, graph, "img_photo", 0.5f, 0.5f, 0.01f,
                                             std::string("out"), std::string("in"));
    ASSERT_TRUE(entering) << entering.error();
    EXPECT_EQ(entering->source, "src");
    EXPECT_EQ(warned(), 1);
}

// A probe of a node's input chooses its node on the engine graph before it loads what a render
// of the graph plants beside the photograph (File pictures here): a graph that cannot be built
// fails with the builder's text and loads (and warns about) no File node. A graph that builds
// plants the File node for the render and warns once.
TEST_F(LayerFiles, NodeInputProbesLoadNoFileNodeBeforeTheGraphBuilds) {
    ASSERT_TRUE(list_grey_photograph(app, dir.path()));
    UiGraphWire graph;
    graph.nodes = {ui_node("src", "tervix.image_source"),
                   ui_node("gone", "tervix.file", file_params(dir / "missing.tif")),
                   ui_node("teq", "tervix.tone_eq"), ui_node("rc", "tervix.recolor")};
    graph.connections = {ui_wire("src", "out", "teq", "in"), ui_wire("teq", "out", "rc", "in")};
    UiGraphWire broken = graph;
    broken.nodes.push_back(ui_node("odd", "tervix.no_such_operation"));
    const graph::NodeRegistry& registry = graph::engine_node_registry();
    const auto build_text = build_engine_graph(broken, registry);
    ASSERT_FALSE(build_text);
    const auto warned = [&] { return logged_count(app, "File node gone"); };
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const UiGraphWire&)> probe;  // failure text
    };
    const std::vector<Case> cases = {
        {"sample_image",
         [&](const UiGraphWire& g) -> std::optional<std::string> {
             auto got = sample_image_point(app.hooks, g, "img_photo", 0.5f, 0.5f, 0.01f,
                                           std::string("rc"), std::string("in"));
             if (!got) return got.error();
             return std::nullopt;
         }},
        {"curve_lookup",
         [&](const UiGraphWire& g) -> std::optional<std::string> {
             auto got = lookup_curve_input(app.hooks, g, "img_photo", "teq", 0.5f, 0.5f, "tone");
             if (!got) return got.error();
             return std::nullopt;
         }},
        {"chroma_histogram",
         [&](const UiGraphWire& g) -> std::optional<std::string> {
             auto got = recolor_guard_histogram(app.hooks, g, "img_photo", "rc");
             if (!got) return got.error();
             return std::nullopt;
         }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.probe(broken), build_text.error()) << c.name;
        EXPECT_EQ(warned(), 0) << c.name;
    }
    EXPECT_EQ(cases[1].probe(graph), std::nullopt);
    EXPECT_EQ(warned(), 1);
}

// The photograph without edits (the before view) renders its source alone: a File node of the
// graph is neither loaded nor warned about.
TEST_F(LayerFiles, OriginalRenderPlantsNoFileNode) {
    ASSERT_TRUE(list_grey_photograph(app, dir.path()));
    const UiGraphWire graph = photograph_beside_gone_file(dir.path());
    const auto envelope =
        render_original_blocking(app.hooks, graph, "img_photo", RenderGate::Guard{});
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_FALSE(envelope->empty());
    EXPECT_EQ(logged_count(app, "File node"), 0);
}

TEST_F(LayerFiles, DisplaySpaceNodesGetEncodedPixelsAndANewStamp) {
    UiGraphWire graph;
    auto params = file_params(pages, "page 2");
    params.emplace_back("space", json_text("display"));
    graph.nodes = {ui_node("f", "tervix.file", params),
                   ui_node("g", "tervix.file", file_params(pages, "page 2"))};
    SourceValueMap planted;
    ASSERT_TRUE(load_file_node_image(nullptr, graph, planted, SourcePreviewEdge{64}, false));
    EXPECT_NE(planted.at("f").stamp, planted.at("g").stamp);
    EXPECT_NE(planted.at("f").image, planted.at("g").image);
}

TEST_F(LayerFiles, AMemoryRefusalStopsTheLoading) {
    const fs::path big = dir / "big.tif";
    testing::write_three_page_tiff(big, 900, 900);
    UiGraphWire graph;
    graph.nodes = {ui_node("f", "tervix.file", file_params(big, "page 2")),
                   ui_node("later", "tervix.file", file_params(pages))};
    const auto budget = engine::MemoryBudget::create(1ull << 20);
    const engine::MemoryBudgetOverride over(budget);
    SourceValueMap planted;
    const auto loaded = load_file_node_image(nullptr, graph, planted, SourceFull{}, true);
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(engine::is_out_of_memory_text(loaded.error())) << loaded.error();
    EXPECT_FALSE(planted.contains("later"));
}

}  // namespace
}  // namespace tervix::app
