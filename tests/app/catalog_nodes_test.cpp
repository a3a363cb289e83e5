// Catalog nodes over a real catalog file: saved graphs read and refused, another photograph
// rendered as shot and developed (cached under the saved graph's hash), the nesting bound and the
// loader's placeholders and warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "app/catalog_nodes_fixture.h"
#include "app/graphstore/graph_store.h"
#include "app/lib/export/export_job.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/library/thumbnail_lookup.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/thumbnail_render.h"
#include "base/fnv.h"
#include "catalog/catalog.h"
#include "io/color/srgb.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "node_picture_fixtures.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::NodeTestApp;
using testing::ui_node;
using testing::ui_wire;
using catalog_nodes_testing::catalog_node;
using catalog_nodes_testing::CatalogPhotos;
using catalog_nodes_testing::exposure_graph;
using catalog_nodes_testing::mean_red;
using catalog_nodes_testing::saved_document;
using catalog_nodes_testing::write_text;

// ---- saved graphs ----

TEST_F(CatalogPhotos, SavedGraphFilesAreReadOrRefusedByWhatTheyHold) {
    const fs::path path = graphstore::graph_file_path(graphs, "b");
    const auto nothing = read_stored_graph(graphs, "b");
    // The result has two layers: the outer one says whether reading worked, the inner optional
    // whether there is a document. A missing file is therefore a success that holds nothing.
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing) << "no file";
    const struct {
        std::string text;
        bool present;
    } cases[] = {
        {R"({"tervixReset":true})", false},
        {R"({"tervixReset":false,"render":{}})", true},
        {R"({"tervixReset":"true"})", true},
        {R"([1,2])", true},
    };
    // The marker's type counts as well as its name: the boolean true makes the document absent,
    // while false, the string "true" and a bare array come back as present, text unchanged.
    // Whether the text holds a usable graph is not decided here.
    for (const auto& c : cases) {
        write_text(path, c.text);
        const auto read = read_stored_graph(graphs, "b");
        ASSERT_TRUE(read) << c.text;
        EXPECT_EQ(read->has_value(), c.present) << c.text;
        if (c.present) {
            EXPECT_EQ(**read, c.text);
        }
    }
    write_text(path, "{\"render\": ");
    const auto broken = read_stored_graph(graphs, "b");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().starts_with(path.string() + ": invalid saved JSON: "))
        << broken.error();
    // Nesting beyond the reader's bound is refused, not walked.
    write_text(path, std::string(100000, '[') + std::string(100000, ']'));
    // The brackets balance, so the text is well-formed JSON and its depth alone gets it refused.
    EXPECT_FALSE(read_stored_graph(graphs, "b"));
    // So is a file beyond the size cap, before it is read.
    fs::resize_file(path, kStoredGraphMaxBytes + 1);
    const auto huge = read_stored_graph(graphs, "b");
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().starts_with(path.string() + ": ")) << huge.error();
}

// The library's thumbnail reads a saved graph through the same size cap: a graph file beyond it
// is no graph to render, however good a graph it holds.
TEST_F(CatalogPhotos, TheThumbnailReadsSavedGraphsWithinTheSizeCap) {
    const fs::path path = graphstore::graph_file_path(graphs, "b");
    const std::string graph = ui_graph_json(exposure_graph(0.5));
    // This out-parameter tells two empty answers apart: no graph to use, and a graph file that
    // could not be understood.
    bool unreadable = false;
    EXPECT_FALSE(thumbnail_stored_graph(graphs, "b", unreadable)) << "no file";
    write_text(path, graph);
    EXPECT_TRUE(thumbnail_stored_graph(graphs, "b", unreadable));
    EXPECT_FALSE(unreadable);
    write_text(path, R"({"nodes":3})");
    EXPECT_FALSE(thumbnail_stored_graph(graphs, "b", unreadable));
    EXPECT_TRUE(unreadable);
    // The padding brings the file to size + (cap - size + 1) = cap + 1 bytes. Trailing spaces are
    // legal after a JSON value, so the graph accepted above is now refused for its length alone.
    write_text(path, graph + std::string(kStoredGraphMaxBytes - graph.size() + 1, ' '));
    // The previous call left the flag raised. It has to be lowered by hand, or the check below
    // could not show that an oversized file leaves it alone.
    unreadable = false;
    EXPECT_FALSE(thumbnail_stored_graph(graphs, "b", unreadable));
    EXPECT_FALSE(unreadable);
}

// The graph is looked up under render, so a document with nodes at its top level yields nothing,
// and neither does a render whose nodes is a number.
TEST(StoredRender, TheRenderMemberIsTheGraphAndItsHashFollowsEveryParameter) {
    EXPECT_FALSE(stored_render_graph(R"({"nodes":[],"wires":[]})"));
    EXPECT_FALSE(stored_render_graph(R"({"render":{"nodes":3}})"));
    const auto one = stored_render_graph(saved_document(exposure_graph(1.0)));
    const auto other = stored_render_graph(saved_document(exposure_graph(0.5)));
    ASSERT_TRUE(one && other);
    EXPECT_EQ(one->graph.nodes.size(), 3u);
    EXPECT_NE(one->hash, other->hash);
    EXPECT_EQ(one->hash, stored_render_graph(saved_document(exposure_graph(1.0)))->hash);
}

// ---- another photograph ----

TEST_F(CatalogPhotos, APhotographWithoutSavedEditsRendersAsShot) {
    // The trailing arguments are the full-size flag, the preview edge and the nesting depth.
    // Developed is asked for, but b has no saved graph yet, so the result falls back to as shot.
    const auto shot = render_other_photo(app.hooks, "b", "developed", false, 1024, 0);
    ASSERT_TRUE(shot) << shot.error();
    // The hash covers the shot form, the identity of the source with default develop options, and
    // the preview edge; changing the order or the separators changes the hash.
    const std::string identity = fmt::format(
        "catalog|shot|{}|preview1024", source_identity_key(app.hooks, "b", SourceDevelopOptions{}));
    EXPECT_EQ(shot->hash, base::fnv1a64(identity));
    EXPECT_EQ(shot->image->width, 90u);
}

TEST_F(CatalogPhotos, DevelopedPhotographsAreCachedUnderTheirGraphAndShotPastDepthOne) {
    const auto shot = render_other_photo(app.hooks, "b", "shot", false, 1024, 0);
    ASSERT_TRUE(shot) << shot.error();
    save("b", exposure_graph(1.0));
    const auto developed = render_other_photo(app.hooks, "b", "developed", false, 1024, 0);
    ASSERT_TRUE(developed) << developed.error();
    // One stop doubles the light. Dividing by the as-shot mean cancels the photograph's own grey,
    // so the expected ratio is 2^1 = 2.
    EXPECT_NEAR(mean_red(*developed->image) / mean_red(*shot->image), 2.0, 0.03);
    const auto again = render_other_photo(app.hooks, "b", "developed", false, 1024, 1);
    ASSERT_TRUE(again);
    // This compares pointers, not pixels: depth 1 must hand back the very picture rendered at
    // depth 0.
    EXPECT_EQ(again->image, developed->image) << "answered from the cache";
    EXPECT_EQ(again->hash, developed->hash);

    // At depth 2 the saved graph is ignored although "developed" is asked for. No edit runs, hence
    // the much tighter tolerance.
    const auto deep = render_other_photo(app.hooks, "b", "developed", false, 1024, 2);
    ASSERT_TRUE(deep);
    EXPECT_NEAR(mean_red(*deep->image), mean_red(*shot->image), 1e-6);

    // Exposure 0 changes the graph's hash but leaves the picture as shot, so a stale cached
    // picture would show up as a ratio near 2 instead of 1.
    save("b", exposure_graph(0.0));
    const auto changed = render_other_photo(app.hooks, "b", "developed", false, 1024, 0);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->hash, developed->hash);
    EXPECT_NEAR(mean_red(*changed->image) / mean_red(*shot->image), 1.0, 0.03);

    // The full-size render is another key in the other cache.
    const auto full = render_other_photo(app.hooks, "b", "developed", true, 0, 0);
    ASSERT_TRUE(full);
    auto guard = app.hooks.session->session.lock();
    ASSERT_TRUE(guard);
    const auto has_catalog_key = [](const auto& cache) {
        return std::ranges::any_of(cache,
                                   [](const auto& e) { return e.first.starts_with("catalog|"); });
    };
    EXPECT_TRUE(has_catalog_key((*guard)->render_cache_a));
    EXPECT_TRUE(has_catalog_key((*guard)->render_cache_b));
}

TEST_F(CatalogPhotos, AResetMarkerOrAnUnusableGraphRendersAsShot) {
    const auto shot = render_other_photo(app.hooks, "b", "shot", false, 512, 0);
    ASSERT_TRUE(shot);
    // The first document carries a good graph at exposure 2 next to the marker, so an equal hash
    // proves that the marker wins. The second parses, but its nodes is a string.
    for (const std::string& text :
         {std::string(R"({"tervixReset":true,"render":)") + ui_graph_json(exposure_graph(2)) + "}",
          std::string(R"({"render":{"nodes":"none"}})")}) {
        write_text(graphstore::graph_file_path(graphs, "b"), text);
        const auto other = render_other_photo(app.hooks, "b", "developed", false, 512, 0);
        ASSERT_TRUE(other) << other.error();
        EXPECT_EQ(other->hash, shot->hash) << text;
    }
    // Text that is not JSON is treated more strictly than an unusable graph: the render fails
    // instead of falling back to as shot.
    write_text(graphstore::graph_file_path(graphs, "b"), "not json");
    const auto broken = render_other_photo(app.hooks, "b", "developed", false, 512, 0);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("invalid saved JSON"), std::string::npos);
}

// ---- the loader ----

TEST_F(CatalogPhotos, CatalogNodesPlantPhotographsPlaceholdersAndOneWarningPerFailure) {
    save("b", exposure_graph(1.0));
    save("a", exposure_graph(1.0));
    const std::vector<UiNode> nodes = {
        catalog_node("dev", {{"image", json_text(" b ")}}),
        catalog_node("numeric", {{"image", json_text("b")}, {"mode", json_float(3)}}),
        catalog_node("shot", {{"image", json_text("b")}, {"mode", json_text("shot")}}),
        catalog_node("self", {{"image", json_text("a")}}),
        catalog_node("empty", {{"image", json_text("   ")}}),
        catalog_node("none", {}),
        catalog_node("unknown", {{"image", json_text("nope")}}),
    };
    SourceValueMap planted;
    const auto scales =
        load_catalog_node_image(app.hooks, nodes, planted, "a", SourcePreviewEdge{1024}, 0);
    ASSERT_TRUE(scales) << scales.error();
    EXPECT_TRUE(scales->empty());
    const double shot = mean_red(*planted.at("shot").image);
    EXPECT_NEAR(mean_red(*planted.at("dev").image) / shot, 2.0, 0.03);
    // A mode that is not text counts as developed, so the stamp equals that of dev, whose image id
    // is also trimmed of the spaces around it.
    EXPECT_EQ(planted.at("numeric").stamp, planted.at("dev").stamp);
    const auto own = render_other_photo(app.hooks, "a", "shot", false, 1024, 0);
    ASSERT_TRUE(own);
    EXPECT_EQ(planted.at("self").stamp, own->hash) << "a photograph shows itself as shot";
    // Nodes without a usable photograph still get an entry, a single transparent pixel.
    for (const char* id : {"empty", "none", "unknown"}) {
        EXPECT_EQ(planted.at(id).image->width, 1u) << id;
        EXPECT_EQ(planted.at(id).image->pixel(0, 0), (engine::RgbaPixel{0, 0, 0, 0})) << id;
    }
    const auto lines = app.logged();
    // Leaving the image unset is not a failure, so the empty and none nodes stay silent; the id
    // the catalog does not hold is the one that logs.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Catalog node unknown: nope: "), std::string::npos) << lines[0];
}

TEST_F(CatalogPhotos, ScaleRequestsFollowTheCatalogRecordsSize) {
    {
        auto guard = app.hooks.catalog->catalog.lock();
        ASSERT_TRUE(guard);
    }
    // The record now claims ten times the file's 90 x 60, so the results tell whether a size comes
    // from the record or from the file.
    ASSERT_EQ(
        test_support::sqlite_exec(dir / "catalog.sqlite",
                                  "UPDATE images SET width = 900, height = 600 WHERE id = 'b'"),
        "");
    const std::vector<UiNode> nodes = {catalog_node("b", {{"image", json_text("b")}})};
    SourceValueMap planted;
    const auto scales =
        load_catalog_node_image(app.hooks, nodes, planted, "a", SourceScale{0.25}, 0);
    ASSERT_TRUE(scales) << scales.error();
    // 900 x 0.25 = 225 asks the 512 preview of a 90 x 60 file: all of it, 60 / 600 of the record.
    ASSERT_TRUE(scales->contains("b"));
    // The map reports the scale really reached, 0.1, not the 0.25 asked for.
    EXPECT_DOUBLE_EQ(scales->at("b"), 60.0 / 600.0);

    const auto full = load_catalog_node_image(app.hooks, nodes, planted, "a", SourceFull{}, 0);
    ASSERT_TRUE(full);
    // A full request reports 1 although the file is a tenth of its record.
    EXPECT_EQ(full->at("b"), 1.0);
    EXPECT_EQ(scaled_catalog_edge(0.25, 6000), 1500u);
    EXPECT_EQ(scaled_catalog_edge(0.0, 6000), 1u);
    EXPECT_EQ(scaled_catalog_edge(-3, 6000), 1u);
    // The product, 6e33, does not fit 64 bits, so the edge saturates; the zero and negative scales
    // above are raised to 1.
    EXPECT_EQ(scaled_catalog_edge(1e30, 6000), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(CatalogPhotos, NestedCatalogNodesStopAtTheDepthBound) {
    // b shows a developed; a shows b developed: rendering b's picture at depth 0 renders a at
    // depth 1 (developed), whose Catalog node renders b at depth 2 (as shot).
    save("a", exposure_graph(1.0, {catalog_node("inner", {{"image", json_text("b")}})}));
    save("b", exposure_graph(1.0, {catalog_node("inner", {{"image", json_text("a")}})}));
    const auto rendered = render_other_photo(app.hooks, "b", "developed", false, 512, 0);
    ASSERT_TRUE(rendered) << rendered.error();
    // Without the bound, a and b would ask for each other endlessly. The empty log shows that the
    // chain ended without a failed photograph.
    EXPECT_TRUE(app.logged().empty());
}

}  // namespace
}  // namespace tervix::app
