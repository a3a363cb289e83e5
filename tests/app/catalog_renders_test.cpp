// Catalog nodes over a real catalog file: the windowless form over a catalog lookup, previews and
// exports of other photographs, and the thumbnail and pane renders with their sizes and the stored
// thumbnail row.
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
#include "engine/downscale.h"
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
using catalog_nodes_testing::write_text;

// ---- without the application ----

struct FixedLookup final : CatalogImageLookup {
    // std::less<> lets find take the string_view as it is, without building a std::string.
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
    // The "a" names the photograph being edited, so the self node shows it as shot; the last
    // argument is the nesting depth. One call fills planted with an entry per node, keyed by node
    // id.
    ASSERT_TRUE(render_catalog_image(graphs, lookup, graph, planted, "a", 0));
    const double shot = mean_red(*planted.at("shot").image);
    EXPECT_NEAR(mean_red(*planted.at("dev").image) / shot, 2.0, 0.03);
    EXPECT_EQ(planted.at("off").stamp, planted.at("dev").stamp) << "disabled nodes are planted";
    EXPECT_EQ(planted.at("self").image->width, 96u);
    EXPECT_EQ(planted.at("unknown").image->width, 1u);
    // A placeholder carries stamp 0; real pictures are stamped with a fingerprint.
    EXPECT_EQ(planted.at("unknown").stamp, 0u);

    // A fresh map, so that the pictures planted at depth 0 cannot stand in for the ones rendered
    // here.
    SourceValueMap deep;
    ASSERT_TRUE(render_catalog_image(graphs, lookup, graph, deep, "a", 2));
    EXPECT_NEAR(mean_red(*deep.at("dev").image), shot, 1e-6) << "depth 2 renders as shot";
}

// One photograph of a windowless Catalog node, by what its id, mode and saved graph hold.
TEST_F(CatalogPhotos, TheWindowlessPhotographIsDevelopedShotOrNothing) {
    FixedLookup lookup;
    lookup.paths = {{"a", dir / "photos" / "a.jpg"}, {"b", dir / "photos" / "b.jpg"}};
    save("b", exposure_graph(1.0));
    // Broken JSON ends differently here than in render_other_photo: the photograph comes back as
    // shot, with no error and an empty note.
    write_text(graphstore::graph_file_path(graphs, "a"), "{not json");
    // The fingerprints are made of the mode, the id and a fixed suffix. Nothing of the saved graph
    // goes in, so two different edits of b would share a stamp.
    const std::uint64_t shot_b = base::fnv1a64("catalog|shot|b|offline");
    const std::uint64_t developed_b = base::fnv1a64("catalog|developed|b|offline");
    struct Case {
        const char* id;
        const char* mode;
        std::optional<std::uint64_t> fingerprint;  // none: no picture
        double ratio;                              // of the mean to b as shot
    };
    // A mode that is not recognised counts as developed. A ratio of 0 skips the brightness check,
    // which is made for b alone.
    const Case cases[] = {
        {"b", "developed", developed_b, 2.0},
        {"b", "anything", developed_b, 2.0},
        {"b", "shot", shot_b, 1.0},
        {"a", "developed", base::fnv1a64("catalog|shot|a|offline"), 0.0},  // broken saved JSON
        {"", "developed", std::nullopt, 0.0},
        {"nope", "developed", std::nullopt, 0.0},
    };
    // The baseline is decoded straight from the file, so the expected ratios do not depend on the
    // code under test.
    auto shot = io::decode_image_default(dir / "photos" / "b.jpg");
    ASSERT_TRUE(shot);
    const double shot_mean = mean_red(*shot);
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.id, c.mode));
        std::optional<std::string> note;
        auto photo =
            render_catalog_photo(CatalogPhotoRequest{c.id, c.mode, graphs, lookup, 0, 0}, note);
        // The note must stay empty even when no picture comes back: an unknown id is not a memory
        // failure.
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
    // Builds a graph with no source node: the other photograph goes through one stop of exposure
    // to the output.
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
    // The frame is a's own 96, not b's 90, because the picture at the bottom of the chain is a.
    EXPECT_EQ(a->image->width, 96u);
    // Two stops in a row give 2 x 2 = 4, and the tolerance is 3% of that.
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
    // 2^63 held bytes are one more than a signed 64-bit count can express.
    EXPECT_FALSE(render_catalog_photo(
        CatalogPhotoRequest{"b", "shot", graphs, lookup, 0, std::uint64_t{1} << 63}, note));
    ASSERT_TRUE(note);
    EXPECT_EQ(*note,
              "Cannot allocate working buffers: the image dimensions exceed addressable memory");
    // A failed call has to undo its reservation, or the leftover would count in the calls that
    // follow.
    EXPECT_EQ(engine::memory_reserved_offset(), 0);

    // Cleared so that the text checked next can come from the second call alone.
    note.reset();
    // The override lasts until the test ends, so the graph render further down runs under it too.
    // Even at one byte a pixel, 90 x 60 = 5400 is beyond a budget of 1024.
    const engine::MemoryBudgetOverride tiny(engine::MemoryBudget::create(1024));
    EXPECT_FALSE(render_catalog_photo(CatalogPhotoRequest{"b", "shot", graphs, lookup, 0, 0}, note));
    ASSERT_TRUE(note);
    EXPECT_TRUE(engine::is_out_of_memory_text(*note)) << *note;
    // The caller stops with it.
    UiGraphWire graph;
    graph.nodes = {catalog_node("c", {{"image", json_text("b")}, {"mode", json_text("shot")}})};
    SourceValueMap planted;
    // A node whose photograph cannot be found gets a placeholder; running out of memory instead
    // fails the whole call and passes the text on.
    auto stopped = render_catalog_image(graphs, lookup, graph, planted, "a", 0);
    ASSERT_FALSE(stopped);
    EXPECT_TRUE(engine::is_out_of_memory_text(stopped.error())) << stopped.error();
    EXPECT_EQ(engine::memory_reserved_offset(), 0);
}

// ---- the preview and the export ----

// The JPEG of a preview, decoded through a file.
engine::RgbaImage decoded_jpeg(const std::vector<std::uint8_t>& bytes, const fs::path& scratch) {
    // The bytes travel in a string whose length is carried along, so zero bytes inside the JPEG
    // are written too.
    write_text(scratch, std::string(bytes.begin(), bytes.end()));
    auto decoded = io::decode_image_default(scratch);
    EXPECT_TRUE(decoded);
    // The function returns a value, so it cannot use ASSERT, which returns void. After a failed
    // decode the clear pixel lets the test run on to its own checks.
    return decoded ? std::move(*decoded) : engine::RgbaImage::filled(1, 1, {0, 0, 0, 0});
}

TEST_F(CatalogPhotos, PreviewsShowFilePagesAndFollowTheOtherPhotographsSavedEdits) {
    const fs::path pages = dir / "pages.tif";
    testing::write_three_page_tiff(pages, 60, 40);
    PreviewRequest request;
    request.image_id = "a";
    // src is wired nowhere: the output shows the File node's page, which is why the preview takes
    // the page's width of 60 and not the photograph's 96.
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
    // (30, 20) is the middle of the 60 x 40 page, and the loose bounds leave room for JPEG loss.
    EXPECT_GT(page.pixel(30, 20)[1], 0.9f);
    EXPECT_LT(page.pixel(30, 20)[0], 0.05f);

    save("b", exposure_graph(1.0));
    // The Catalog node takes the File node's place under the same id, so the wire from f to the
    // output still holds.
    request.graph.nodes[1] = catalog_node("f", {{"image", json_text("b")}});
    const auto bright = render_preview_body(app.hooks, request);
    ASSERT_TRUE(bright) << bright.error();
    save("b", exposure_graph(0.0));
    // The request is unchanged since the last render; what differs is b's graph file on disk. A
    // preview answered from the earlier result would give a ratio of 1.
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
    // The photograph is the base, so the blend takes its 96 x 64 frame and the 60 x 40 page is
    // stretched to it. The Catalog node is left unwired, yet its picture is planted below.
    graph.connections = {ui_wire("src", "out", "bl", "base"), ui_wire("f", "out", "bl", "blend"),
                         ui_wire("bl", "out", "out", "in")};
    auto planted = export_prepare_sources(app.hooks, graph, "a");
    ASSERT_TRUE(planted) << planted.error();
    EXPECT_EQ(planted->at("f").image->width, 60u);
    EXPECT_EQ(planted->at("c").image->width, 90u) << "the other photograph at its full size";
    auto photo = io::decode_image_default(dir / "photos" / "a.jpg");
    ASSERT_TRUE(photo);
    // Rendering takes its File and Catalog pictures from the map that export_prepare_sources
    // filled, so that step has to come first.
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
    // The notice is dereferenced for the message, which GoogleTest evaluates only when the check
    // fails, that is, when there is a notice.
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
    // A missing size means 480; given sizes are held to the range 240 to 1200.
    EXPECT_EQ(requested_thumbnail_edge(std::nullopt), 480u);
    EXPECT_EQ(requested_thumbnail_edge(100), 240u);
    EXPECT_EQ(requested_thumbnail_edge(5000), 1200u);
    // The working edge is twice the asked one, held to 480 to 2400: 100 gives 200 and is raised to
    // 480, 600 gives 1200, and 2000 gives 4000 and is cut to 2400.
    EXPECT_EQ(thumbnail_work_edge(100), 480u);
    EXPECT_EQ(thumbnail_work_edge(600), 1200u);
    EXPECT_EQ(thumbnail_work_edge(2000), 2400u);
    EXPECT_EQ(pane_edge(50), 128u);
    EXPECT_EQ(pane_edge(4000), 1600u);
    // One and a half times the pane: 1600 gives 2400, cut to 2048, and 128 gives 192.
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
    // bits collects six bits per character, and count says how many of them are not yet written.
    // Over four characters count runs 6, 12 down to 4, 10 down to 2, 8 down to 0, which makes
    // three bytes. Older bits shift out at the top, and the mask drops those still above the byte.
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : std::string_view(url).substr(prefix.size())) {
        // Padding ends the data; the two or four bits still waiting are filler.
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
    // After a failed decode the 0 x 0 answer makes the caller's size check fail as well.
    return decoded ? std::pair(decoded->width, decoded->height) : std::pair(0ul, 0ul);
}

TEST_F(CatalogPhotos, ThumbnailsAndPanesRenderTheGraphAtTheirSizeAndStoreTheThumbnail) {
    const UiGraphWire graph = exposure_graph(1.0);
    const auto thumb = render_thumbnail_blocking(app.hooks, graph, "a", 100);
    ASSERT_TRUE(thumb) << thumb.error();
    // The photograph is 96 x 64: the thumbnail is no larger than its source.
    EXPECT_EQ(data_url_size(*thumb, dir / "t.jpg"),
              (std::pair<std::uint64_t, std::uint64_t>(96, 64)));
    // The row is read from the database file itself, which shows that the blocking render stored
    // the thumbnail as well as returning it.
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
    // Replacing the connections takes the exposure node out of the picture: the photograph and b
    // meet in the blend directly.
    blended.connections = {ui_wire("src", "out", "bl", "base"), ui_wire("c", "out", "bl", "blend"),
                           ui_wire("bl", "out", "out", "in")};
    const auto other = render_thumbnail_blocking(app.hooks, blended, "a", 240);
    ASSERT_TRUE(other) << other.error();
    // A photograph that could not be loaded would log a warning and leave a placeholder, which
    // need not fail the thumbnail, so the log is checked as well.
    EXPECT_TRUE(app.logged().empty());
    // Nor is the other photograph's source kept for a thumbnail.
    auto after = app.hooks.session->session.lock();
    ASSERT_TRUE(after);
    EXPECT_TRUE(std::ranges::none_of((*after)->render_cache_a, [](const auto& entry) {
        return !is_full_source_key(entry.first);
    }));
}

// A 600 x 450 photograph: a small render shrinks the 2048 preview source to its working size,
// the pane's one and a half times its edge, not a source decoded straight to that size.
TEST_F(CatalogPhotos, SmallRendersShrinkThePreviewSourceToTheirWorkingSize) {
    // The fixture's own photographs are narrower than the smallest pane, 128, and would not be
    // shrunk at all.
    fs::copy_file(fs::path(TERVIX_TESTDATA_DIR) / "ui" / "land_1.jpg", dir / "photos" / "c.jpg");
    {
        auto guard = app.hooks.catalog->catalog.lock();
        ASSERT_TRUE(guard);
        ASSERT_TRUE((*guard)->catalog->insert_image("c", dir / "photos" / "c.jpg", std::nullopt));
    }
    const UiGraphWire graph = exposure_graph(0.0);
    const auto source = open_preview_source(app.hooks, "c", {}, 2048);
    ASSERT_TRUE(source) << source.error();
    ASSERT_EQ((*source)->width, 600u);
    // The working edges are 192 and 300, so the 600 wide source shrinks in two steps: 600 to 192
    // to 128, and 600 to 300 to 200.
    for (const std::uint64_t pane : {128u, 200u}) {
        const std::uint64_t work = pane_work_edge(pane);
        const auto got = render_small_picture(app.hooks, graph, "c", work, pane);
        ASSERT_TRUE(got) << got.error();
        const engine::RgbaImage want =
            engine::fit_to_long_side(engine::fit_to_long_side(**source, work), pane);
        ASSERT_EQ(got->width, want.width) << pane;
        ASSERT_EQ(got->height, want.height) << pane;
        // Exposure 0 leaves the values as they are, so the result can be compared exactly, and a
        // render that skipped the middle size would be caught by its differently averaged pixels.
        EXPECT_TRUE(std::ranges::equal(got->data, want.data)) << pane;
    }
}

TEST_F(CatalogPhotos, AnUnknownPhotographFailsWithTheOpenersText) {
    const UiGraphWire graph = exposure_graph(0.0);
    // The opener's own error is the reference, so the test holds whatever its wording; both small
    // renders must pass it on unchanged.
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
