// Catalog nodes over a real catalog file: saved graphs read and refused, another photograph
// rendered as shot and developed (cached under the saved graph's hash), the nesting bound, the
// loader's placeholders and warnings, the windowless form over a catalog lookup, and the
// thumbnail and pane renders with their sizes and the stored thumbnail row.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include <fmt/format.h>
#include <string>
#include <vector>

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

void write_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A graph source -> exposure -> output (plus extra nodes wired nowhere).
UiGraphWire exposure_graph(double ev, std::vector<UiNode> extra = {}) {
    UiGraphWire graph;
    graph.nodes = {ui_node("src", "tervix.image_source"),
                   ui_node("exp", "tervix.exposure", {{"exposure", json_float(ev)}}),
                   ui_node("out", "tervix.output")};
    for (UiNode& node : extra) graph.nodes.push_back(std::move(node));
    graph.connections = {ui_wire("src", "out", "exp", "in"), ui_wire("exp", "out", "out", "in")};
    return graph;
}

std::string saved_document(const UiGraphWire& render) {
    return R"({"nodes":[],"render":)" + ui_graph_json(render) + R"(,"revision":1,"wires":[]})";
}

double mean_red(const engine::RgbaImage& image) {
    double sum = 0;
    for (std::uint64_t y = 0; y < image.height; ++y)
        for (std::uint64_t x = 0; x < image.width; ++x) sum += image.pixel(x, y)[0];
    return sum / static_cast<double>(image.width * image.height);
}

struct CatalogPhotos : ::testing::Test {
    test_support::TempDir dir{"tervix-catalog-nodes", test_support::TempStorage::Memory};
    NodeTestApp app{dir / "data"};
    fs::path graphs = dir / "data" / "graphs";

    void SetUp() override {
        fs::create_directories(dir / "photos");
        // Dark grey photographs, so that one stop up does not clip.
        write_photo("a", 96, 64, 60);
        write_photo("b", 90, 60, 80);
        auto opened = catalog::Catalog::open(dir / "catalog.sqlite");
        ASSERT_TRUE(opened);
        for (const char* id : {"a", "b"})
            ASSERT_TRUE(opened->insert_image(id, dir / "photos" / (std::string(id) + ".jpg"),
                                             std::nullopt));
        auto guard = app.hooks.catalog->catalog.lock();
        ASSERT_TRUE(guard);
        (*guard)->catalog.emplace(std::move(*opened));
    }

    void write_photo(const std::string& id, std::uint64_t w, std::uint64_t h, int grey) {
        const float v = io::srgb_byte_to_linear(static_cast<std::uint8_t>(grey));
        const auto jpeg = io::encode_jpeg(engine::RgbaImage::filled(w, h, {v, v, v, 1}), 95);
        ASSERT_TRUE(jpeg);
        std::ofstream(dir / "photos" / (id + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(jpeg->data()),
                   static_cast<std::streamsize>(jpeg->size()));
    }

    void save(std::string_view id, const UiGraphWire& render) {
        write_text(graphstore::graph_file_path(graphs, id), saved_document(render));
    }
};

// ---- saved graphs ----

TEST_F(CatalogPhotos, SavedGraphFilesAreReadOrRefusedByWhatTheyHold) {
    const fs::path path = graphstore::graph_file_path(graphs, "b");
    const auto nothing = read_stored_graph(graphs, "b");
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
    EXPECT_FALSE(read_stored_graph(graphs, "b"));
    // So is a file beyond the size cap, before it is read.
    fs::resize_file(path, kStoredGraphMaxBytes + 1);
    const auto huge = read_stored_graph(graphs, "b");
    ASSERT_FALSE(huge);
    EXPECT_TRUE(huge.error().starts_with(path.string() + ": ")) << huge.error();
}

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
    const auto shot = render_other_photo(app.hooks, "b", "developed", false, 1024, 0);
    ASSERT_TRUE(shot) << shot.error();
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
    EXPECT_NEAR(mean_red(*developed->image) / mean_red(*shot->image), 2.0, 0.03);
    const auto again = render_other_photo(app.hooks, "b", "developed", false, 1024, 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->image, developed->image) << "answered from the cache";
    EXPECT_EQ(again->hash, developed->hash);

    const auto deep = render_other_photo(app.hooks, "b", "developed", false, 1024, 2);
    ASSERT_TRUE(deep);
    EXPECT_NEAR(mean_red(*deep->image), mean_red(*shot->image), 1e-6);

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
    for (const std::string& text :
         {std::string(R"({"tervixReset":true,"render":)") + ui_graph_json(exposure_graph(2)) + "}",
          std::string(R"({"render":{"nodes":"none"}})")}) {
        write_text(graphstore::graph_file_path(graphs, "b"), text);
        const auto other = render_other_photo(app.hooks, "b", "developed", false, 512, 0);
        ASSERT_TRUE(other) << other.error();
        EXPECT_EQ(other->hash, shot->hash) << text;
    }
    write_text(graphstore::graph_file_path(graphs, "b"), "not json");
    const auto broken = render_other_photo(app.hooks, "b", "developed", false, 512, 0);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("invalid saved JSON"), std::string::npos);
}

// ---- the loader ----

UiNode catalog_node(std::string id, json::JsonValue::Object params) {
    return ui_node(std::move(id), "tervix.catalog", std::move(params));
}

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
    EXPECT_EQ(planted.at("numeric").stamp, planted.at("dev").stamp);
    const auto own = render_other_photo(app.hooks, "a", "shot", false, 1024, 0);
    ASSERT_TRUE(own);
    EXPECT_EQ(planted.at("self").stamp, own->hash) << "a photograph shows itself as shot";
    for (const char* id : {"empty", "none", "unknown"}) {
        EXPECT_EQ(planted.at(id).image->width, 1u) << id;
        EXPECT_EQ(planted.at(id).image->pixel(0, 0), (engine::RgbaPixel{0, 0, 0, 0})) << id;
    }
    const auto lines = app.logged();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Catalog node unknown: nope: "), std::string::npos) << lines[0];
}

TEST_F(CatalogPhotos, ScaleRequestsFollowTheCatalogRecordsSize) {
    {
        auto guard = app.hooks.catalog->catalog.lock();
        ASSERT_TRUE(guard);
    }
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
    EXPECT_DOUBLE_EQ(scales->at("b"), 60.0 / 600.0);

    const auto full = load_catalog_node_image(app.hooks, nodes, planted, "a", SourceFull{}, 0);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->at("b"), 1.0);
    EXPECT_EQ(scaled_catalog_edge(0.25, 6000), 1500u);
    EXPECT_EQ(scaled_catalog_edge(0.0, 6000), 1u);
    EXPECT_EQ(scaled_catalog_edge(-3, 6000), 1u);
    EXPECT_EQ(scaled_catalog_edge(1e30, 6000), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(CatalogPhotos, NestedCatalogNodesStopAtTheDepthBound) {
    // b shows a developed; a shows b developed: rendering b's picture at depth 0 renders a at
    // depth 1 (developed), whose Catalog node renders b at depth 2 (as shot).
    save("a", exposure_graph(1.0, {catalog_node("inner", {{"image", json_text("b")}})}));
    save("b", exposure_graph(1.0, {catalog_node("inner", {{"image", json_text("a")}})}));
    const auto rendered = render_other_photo(app.hooks, "b", "developed", false, 512, 0);
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_TRUE(app.logged().empty());
}

// ---- without the application ----

struct FixedLookup final : CatalogImageLookup {
    std::map<std::string, fs::path, std::less<>> paths;
    std::optional<fs::path> image_path(std::string_view id) const override {
        const auto found = paths.find(id);
        if (found == paths.end()) return std::nullopt;
        return found->second;
    }
};

TEST_F(CatalogPhotos, TheWindowlessFormPlantsShotDevelopedAndEmptyPictures) {
    FixedLookup lookup;
    lookup.paths = {{"a", dir / "photos" / "a.jpg"}, {"b", dir / "photos" / "b.jpg"}};
    save("b", exposure_graph(1.0));
    UiGraphWire graph;
    graph.nodes = {
        catalog_node("dev", {{"image", json_text("b")}}),
        catalog_node("shot", {{"image", json_text("b")}, {"mode", json_text("shot")}}),
        catalog_node("self", {{"image", json_text("a")}}),
        catalog_node("unknown", {{"image", json_text("nope")}}),
        ui_node("off", "tervix.catalog", {{"image", json_text("b")}}, false),
    };
    SourceValueMap planted;
    ASSERT_TRUE(render_catalog_image(graphs, lookup, graph, planted, "a", 0));
    const double shot = mean_red(*planted.at("shot").image);
    EXPECT_NEAR(mean_red(*planted.at("dev").image) / shot, 2.0, 0.03);
    EXPECT_EQ(planted.at("off").stamp, planted.at("dev").stamp) << "disabled nodes are planted";
    EXPECT_EQ(planted.at("self").image->width, 96u);
    EXPECT_EQ(planted.at("unknown").image->width, 1u);
    EXPECT_EQ(planted.at("unknown").stamp, 0u);

    SourceValueMap deep;
    ASSERT_TRUE(render_catalog_image(graphs, lookup, graph, deep, "a", 2));
    EXPECT_NEAR(mean_red(*deep.at("dev").image), shot, 1e-6) << "depth 2 renders as shot";
}

// One photograph of a windowless Catalog node, by what its id, mode and saved graph hold.
TEST_F(CatalogPhotos, TheWindowlessPhotographIsDevelopedShotOrNothing) {
    FixedLookup lookup;
    lookup.paths = {{"a", dir / "photos" / "a.jpg"}, {"b", dir / "photos" / "b.jpg"}};
    save("b", exposure_graph(1.0));
    write_text(graphstore::graph_file_path(graphs, "a"), "{not json");
    const std::uint64_t shot_b = base::fnv1a64("catalog|shot|b|offline");
    const std::uint64_t developed_b = base::fnv1a64("catalog|developed|b|offline");
    struct Case {
        const char* id;
        const char* mode;
        std::optional<std::uint64_t> fingerprint;  // none: no picture
        double ratio;                              // of the mean to b as shot
    };
    const Case cases[] = {
        {"b", "developed", developed_b, 2.0},
        {"b", "anything", developed_b, 2.0},
        {"b", "shot", shot_b, 1.0},
        {"a", "developed", base::fnv1a64("catalog|shot|a|offline"), 0.0},  // broken saved JSON
        {"", "developed", std::nullopt, 0.0},
        {"nope", "developed", std::nullopt, 0.0},
    };
    auto shot = io::decode_image_default(dir / "photos" / "b.jpg");
    ASSERT_TRUE(shot);
    const double shot_mean = mean_red(*shot);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.id, c.mode));
        std::optional<std::string> note;
        auto photo =
            render_catalog_photo(CatalogPhotoRequest{c.id, c.mode, graphs, lookup, 0, 0}, note);
        EXPECT_EQ(note, std::nullopt);
        ASSERT_EQ(photo.has_value(), c.fingerprint.has_value());
        if (!photo) continue;
        EXPECT_EQ(photo->stamp, *c.fingerprint);
        if (c.ratio > 0) {
            EXPECT_NEAR(mean_red(*photo->image) / shot_mean, c.ratio, 0.03);
        }
    }
    EXPECT_EQ(catalog_photo_fingerprint(true, "b"), developed_b);
    EXPECT_EQ(catalog_photo_fingerprint(false, "b"), shot_b);

    // A reset document.
    write_text(graphstore::graph_file_path(graphs, "a"),
               R"({"tervixReset":true,"render":)" + ui_graph_json(exposure_graph(1.0)) + "}");
    std::optional<std::string> note;
    auto reset = render_catalog_photo(CatalogPhotoRequest{"a", "", graphs, lookup, 0, 0}, note);
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->stamp, base::fnv1a64("catalog|shot|a|offline"));
    EXPECT_EQ(note, std::nullopt);
}

// a shows b through exposure +1 and b shows a the same way: a at depth 0 develops b at depth 1,
// whose Catalog node is forced to a as shot at depth 2, so a's picture is four times a as shot.
TEST_F(CatalogPhotos, TheWindowlessNestingEndsWithTheFirstPhotographAsShotAtDepthTwo) {
    FixedLookup lookup;
    lookup.paths = {{"a", dir / "photos" / "a.jpg"}, {"b", dir / "photos" / "b.jpg"}};
    const auto shows = [](const char* other) {
        UiGraphWire graph;
        graph.nodes = {catalog_node("other", {{"image", json_text(other)}}),
                       ui_node("exp", "tervix.exposure", {{"exposure", json_float(1.0)}}),
                       ui_node("out", "tervix.output")};
        graph.connections = {ui_wire("other", "out", "exp", "in"),
                             ui_wire("exp", "out", "out", "in")};
        return graph;
    };
    save("a", shows("b"));
    save("b", shows("a"));
    auto a_shot = io::decode_image_default(dir / "photos" / "a.jpg");
    ASSERT_TRUE(a_shot);
    std::optional<std::string> note;
    auto a = render_catalog_photo(CatalogPhotoRequest{"a", "developed", graphs, lookup, 0, 0}, note);
    ASSERT_TRUE(a);
    EXPECT_EQ(note, std::nullopt);
    EXPECT_EQ(a->image->width, 96u);
    EXPECT_NEAR(mean_red(*a->image) / mean_red(*a_shot), 4.0, 0.12);
    // One level deeper the chain is one step shorter: b shows a as shot.
    auto b = render_catalog_photo(CatalogPhotoRequest{"b", "developed", graphs, lookup, 1, 0}, note);
    ASSERT_TRUE(b);
    EXPECT_NEAR(mean_red(*b->image) / mean_red(*a_shot), 2.0, 0.06);
}

// Held bytes the offset cannot take, and a decode the budget refuses, leave their memory text in
// the note and give no picture; the offset is back where it was.
TEST_F(CatalogPhotos, TheWindowlessPhotographKeepsMemoryFailuresInTheNote) {
    FixedLookup lookup;
    lookup.paths = {{"b", dir / "photos" / "b.jpg"}};
    std::optional<std::string> note;
    EXPECT_FALSE(render_catalog_photo(
        CatalogPhotoRequest{"b", "shot", graphs, lookup, 0, std::uint64_t{1} << 63}, note));
    ASSERT_TRUE(note);
    EXPECT_EQ(*note,
              "Cannot allocate working buffers: the image dimensions exceed addressable memory");
    EXPECT_EQ(engine::memory_reserved_offset(), 0);

    note.reset();
    const engine::MemoryBudgetOverride tiny(engine::MemoryBudget::create(1024));
    EXPECT_FALSE(render_catalog_photo(CatalogPhotoRequest{"b", "shot", graphs, lookup, 0, 0}, note));
    ASSERT_TRUE(note);
    EXPECT_TRUE(engine::is_out_of_memory_text(*note)) << *note;
    // The caller stops with it.
    UiGraphWire graph;
    graph.nodes = {catalog_node("c", {{"image", json_text("b")}, {"mode", json_text("shot")}})};
    SourceValueMap planted;
    auto stopped = render_catalog_image(graphs, lookup, graph, planted, "a", 0);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(engine::is_out_of_memory_text(stopped.error())) << stopped.error();
    EXPECT_EQ(engine::memory_reserved_offset(), 0);
}

// ---- the preview and the export ----

// The JPEG of a preview, decoded through a file.
engine::RgbaImage decoded_jpeg(const std::vector<std::uint8_t>& bytes, const fs::path& scratch) {
    write_text(scratch, std::string(bytes.begin(), bytes.end()));
    auto decoded = io::decode_image_default(scratch);
    EXPECT_TRUE(decoded);
    return decoded ? std::move(*decoded) : engine::RgbaImage::filled(1, 1, {0, 0, 0, 0});
}

TEST_F(CatalogPhotos, PreviewsShowFilePagesAndFollowTheOtherPhotographsSavedEdits) {
    const fs::path pages = dir / "pages.tif";
    testing::write_three_page_tiff(pages, 60, 40);
    PreviewRequest request;
    request.image_id = "a";
    request.graph.nodes = {
        ui_node("src", "tervix.image_source"),
        ui_node("f", "tervix.file",
                {{"layer", json_text("page 2")}, {"path", json_text(pages.string())}}),
        ui_node("out", "tervix.output")};
    request.graph.connections = {ui_wire("f", "out", "out", "in")};
    const auto green = render_preview_body(app.hooks, request);
    ASSERT_TRUE(green) << green.error();
    const engine::RgbaImage page = decoded_jpeg(green->image, dir / "g.jpg");
    EXPECT_EQ(page.width, 60u);
    EXPECT_GT(page.pixel(30, 20)[1], 0.9f);
    EXPECT_LT(page.pixel(30, 20)[0], 0.05f);

    save("b", exposure_graph(1.0));
    request.graph.nodes[1] = catalog_node("f", {{"image", json_text("b")}});
    const auto bright = render_preview_body(app.hooks, request);
    ASSERT_TRUE(bright) << bright.error();
    save("b", exposure_graph(0.0));
    const auto plain = render_preview_body(app.hooks, request);
    ASSERT_TRUE(plain) << plain.error();
    const double ratio = mean_red(decoded_jpeg(bright->image, dir / "b1.jpg")) /
                         mean_red(decoded_jpeg(plain->image, dir / "b0.jpg"));
    EXPECT_NEAR(ratio, 2.0, 0.1) << "the saved edit changed, so the preview renders again";
}

TEST_F(CatalogPhotos, ExportsRenderFileAndCatalogPicturesAtFullSize) {
    const fs::path pages = dir / "pages.tif";
    testing::write_three_page_tiff(pages, 60, 40);
    save("b", exposure_graph(1.0));
    UiGraphWire graph;
    graph.nodes = {ui_node("src", "tervix.image_source"),
                   ui_node("f", "tervix.file",
                           {{"layer", json_text("page 3")}, {"path", json_text(pages.string())}}),
                   catalog_node("c", {{"image", json_text("b")}}), ui_node("bl", "tervix.blend"),
                   ui_node("out", "tervix.output")};
    graph.connections = {ui_wire("src", "out", "bl", "base"), ui_wire("f", "out", "bl", "blend"),
                         ui_wire("bl", "out", "out", "in")};
    auto planted = export_prepare_sources(app.hooks, graph, "a");
    ASSERT_TRUE(planted) << planted.error();
    EXPECT_EQ(planted->at("f").image->width, 60u);
    EXPECT_EQ(planted->at("c").image->width, 90u) << "the other photograph at its full size";
    auto photo = io::decode_image_default(dir / "photos" / "a.jpg");
    ASSERT_TRUE(photo);
    auto rendered = render_export_image(
        graph, std::make_shared<const engine::RgbaImage>(std::move(*photo)), {}, *planted);
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ((*rendered)->width, 96u) << "the photograph's size";
    EXPECT_GT((*rendered)->pixel(48, 32)[2], 0.9f) << "the blue page stretched over it";
}

// The loaders run inside the preview's memory scope, which holds no room of its own once a
// render has been: their pictures reserve what they allocate.
TEST_F(CatalogPhotos, APlaceholderAfterAPreviewNeedsNoSmallerPreview) {
    PreviewRequest request;
    request.image_id = "a";
    request.graph = exposure_graph(0.5);
    ASSERT_TRUE(render_preview_body(app.hooks, request));
    request.graph.nodes[1] = catalog_node("exp", {{"image", json_text("")}});
    const auto tiny = render_preview_body(app.hooks, request);
    ASSERT_TRUE(tiny) << tiny.error();
    EXPECT_FALSE(tiny->render.memory_notice) << *tiny->render.memory_notice;
    const fs::path pages = dir / "pages.tif";
    testing::write_tiff_pages(pages, {testing::SolidPage{8, 4, {9, 9, 9, 255}, true, 0}});
    request.graph.nodes[1] =
        ui_node("exp", "tervix.file",
                {{"path", json_text(pages.string())}, {"space", json_text("display")}});
    request.graph.nodes.push_back(ui_node("bl", "tervix.blend"));
    // The file's frame is the blend's: the photograph shows through where the file is clear.
    request.graph.connections = {
        ui_wire("exp", "out", "bl", "base"), ui_wire("src", "out", "bl", "blend"),
        ui_wire("exp", "mask", "bl", "mask"), ui_wire("bl", "out", "out", "in")};
    const auto masked = render_preview_body(app.hooks, request);
    ASSERT_TRUE(masked) << masked.error();
    EXPECT_FALSE(masked->render.memory_notice) << *masked->render.memory_notice;
    EXPECT_EQ(app.logged(), std::vector<std::string>());
}

// ---- thumbnails and panes ----

TEST(SmallRenderSizes, EdgesAreClampedAsTheCommandsAsk) {
    EXPECT_EQ(requested_thumbnail_edge(std::nullopt), 480u);
    EXPECT_EQ(requested_thumbnail_edge(100), 240u);
    EXPECT_EQ(requested_thumbnail_edge(5000), 1200u);
    EXPECT_EQ(thumbnail_work_edge(100), 480u);
    EXPECT_EQ(thumbnail_work_edge(600), 1200u);
    EXPECT_EQ(thumbnail_work_edge(2000), 2400u);
    EXPECT_EQ(pane_edge(50), 128u);
    EXPECT_EQ(pane_edge(4000), 1600u);
    EXPECT_EQ(pane_work_edge(1600), 2048u);
    EXPECT_EQ(pane_work_edge(128), 192u);
}

// The picture size of a JPEG data URL, through a file.
std::pair<std::uint64_t, std::uint64_t> data_url_size(const std::string& url,
                                                      const fs::path& scratch) {
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : std::string_view(url).substr(prefix.size())) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<char>((bits >> count) & 0xff));
        }
    }
    write_text(scratch, bytes);
    const auto decoded = io::decode_image_default(scratch);
    EXPECT_TRUE(decoded);
    return decoded ? std::pair(decoded->width, decoded->height) : std::pair(0ul, 0ul);
}

TEST_F(CatalogPhotos, ThumbnailsAndPanesRenderTheGraphAtTheirSizeAndStoreTheThumbnail) {
    const UiGraphWire graph = exposure_graph(1.0);
    const auto thumb = render_thumbnail_blocking(app.hooks, graph, "a", 100);
    ASSERT_TRUE(thumb) << thumb.error();
    // The photograph is 96 x 64: the thumbnail is no larger than its source.
    EXPECT_EQ(data_url_size(*thumb, dir / "t.jpg"),
              (std::pair<std::uint64_t, std::uint64_t>(96, 64)));
    EXPECT_EQ(test_support::sqlite_query_text(dir / "catalog.sqlite",
                                              "SELECT kind FROM thumbnails WHERE image_id = 'a'"),
              "rendered");
    const auto pane = render_pane_blocking(app.hooks, graph, "a", 50);
    ASSERT_TRUE(pane) << pane.error();
    EXPECT_EQ(data_url_size(*pane, dir / "p.jpg"),
              (std::pair<std::uint64_t, std::uint64_t>(96, 64)));

    // The thumbnail's source is not kept: the edited photograph's preview source stays.
    {
        auto guard = app.hooks.session->session.lock();
        ASSERT_TRUE(guard);
        EXPECT_TRUE(std::ranges::none_of((*guard)->render_cache_a, [](const auto& entry) {
            return !is_full_source_key(entry.first);
        }));
    }
    // Catalog nodes render into thumbnails too.
    const UiGraphWire with_other = exposure_graph(
        0.0, {catalog_node("c", {{"image", json_text("b")}}), ui_node("bl", "tervix.blend")});
    UiGraphWire blended = with_other;
    blended.connections = {ui_wire("src", "out", "bl", "base"), ui_wire("c", "out", "bl", "blend"),
                           ui_wire("bl", "out", "out", "in")};
    const auto other = render_thumbnail_blocking(app.hooks, blended, "a", 240);
    ASSERT_TRUE(other) << other.error();
    EXPECT_TRUE(app.logged().empty());
    // Nor is the other photograph's source kept for a thumbnail.
    auto after = app.hooks.session->session.lock();
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::ranges::none_of((*after)->render_cache_a, [](const auto& entry) {
        return !is_full_source_key(entry.first);
    }));
}

TEST_F(CatalogPhotos, AnUnknownPhotographFailsWithTheOpenersText) {
    const UiGraphWire graph = exposure_graph(0.0);
    const auto opened = open_preview_source(app.hooks, "nope", {}, 2048);
    ASSERT_FALSE(opened);
    const auto thumb = render_thumbnail_blocking(app.hooks, graph, "nope", 100);
    ASSERT_FALSE(thumb);
    EXPECT_EQ(thumb.error(), opened.error());
    const auto pane = render_pane_blocking(app.hooks, graph, "nope", 400);
    ASSERT_FALSE(pane);
    EXPECT_EQ(pane.error(), opened.error());
}

}  // namespace
}  // namespace tervix::app
