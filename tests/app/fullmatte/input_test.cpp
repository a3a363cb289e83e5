// Full-resolution mattes as render inputs: the plane sizes, the two session caches with their
// eviction, the planting into a render's table, and find_matte_node on real raster files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "app/lib/preview/full_matte_input.h"
#include "engine/memory.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using Size = std::pair<std::uint64_t, std::uint64_t>;

// Each pixel gets the same byte, one byte per pixel, so a test can read a plane made from this
// raster at any position and expect value / 255 there.
std::shared_ptr<const MatteRaster> raster(std::uint64_t w, std::uint64_t h, std::uint8_t value) {
    auto r = std::make_shared<MatteRaster>();
    r->bytes.assign(w * h, value);
    r->width = w;
    r->height = h;
    return r;
}

// Sizing 0 follows the target, sizing 1 ignores it, and 2 and 7 give the capped size. The cap is
// 2048 on the long side: 6000 x 4000 becomes 2048 x 1365, since 4000 * 2048 / 6000 = 1365.3, while
// 1800 x 1200 is already below it and stays. A target larger than the raster gives the raster's
// own size even though 7000 / 5000 = 1.4 disagrees with 1.5, so a plane is not enlarged. The last
// row shows that the ratio check has a tolerance: 2048 / 1365 = 1.5004 still passes as 1.5.
TEST(FullMatteSizes, ByTheRendersSizing) {
    const struct {
        std::uint32_t sizing;
        std::optional<Size> target;
        Size raster, plane;
    } cases[] = {
        {0, Size{1500, 1000}, {6000, 4000}, {1500, 1000}},
        // 1500 / 1100 = 1.36 against 1.5: the ratios disagree, so the capped size.
        {0, Size{1500, 1100}, {6000, 4000}, {2048, 1365}},
        {0, Size{7000, 5000}, {6000, 4000}, {6000, 4000}},
        {0, Size{0, 1000}, {6000, 4000}, {2048, 1365}},
        {0, std::nullopt, {6000, 4000}, {6000, 4000}},
        {1, Size{1500, 1000}, {6000, 4000}, {6000, 4000}},
        {2, std::nullopt, {6000, 4000}, {2048, 1365}},
        {7, std::nullopt, {6000, 4000}, {2048, 1365}},
        {2, std::nullopt, {1800, 1200}, {1800, 1200}},
        {0, Size{2048, 1365}, {6000, 4000}, {2048, 1365}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(full_matte_plane_size(c.raster.first, c.raster.second, {c.sizing, c.target}),
                  c.plane)
            << c.sizing << " " << (c.target ? c.target->first : 0);
    }
}

TEST(FullMatteCaches, TheRasterCacheKeepsTwo) {
    TempDir vision("tervix-matte-input");
    Session session;
    // Three mattes, one after another: the first is gone from the cache and read from its file.
    for (std::uint64_t id = 1; id <= 3; ++id) remember_full_matte(session, id, raster(4, 2, 10));
    // The newest entry is at the back, so after ids 1, 2 and 3 the cache holds 2 and 3 in that
    // order.
    ASSERT_EQ(session.full_matte_rasters.size(), 2u);
    EXPECT_EQ(session.full_matte_rasters[0].first, 2u);
    EXPECT_EQ(session.full_matte_rasters[1].first, 3u);
    engine::SourceTable table;
    // Matte 1 has left the cache and has no file yet, so neither a folder without its raster nor
    // the lack of a folder can supply it.
    EXPECT_FALSE(full_matte_input(session, vision.path(), "sel", 1, {1, {}}, table));
    EXPECT_FALSE(full_matte_input(session, std::nullopt, "sel", 1, {1, {}}, table));
    // The file holds 255 where the evicted raster held 10, so the pixel check below can pass only
    // if the values came from the file.
    ASSERT_TRUE(write_full_matte_raster(vision.path(), 1, *raster(4, 2, 255)));
    ASSERT_TRUE(full_matte_input(session, vision.path(), "sel", 1, {1, {}}, table));
    // Reading matte 1 back puts it at the newest end and pushes out 2, which was the oldest: [2,
    // 3] becomes [3, 1].
    EXPECT_EQ(session.full_matte_rasters.back().first, 1u);
    EXPECT_EQ(session.full_matte_rasters.front().first, 3u);
    const engine::RegisteredSource& planted = table.at("sel");
    // The stamp is the key of matte id and plane size, so a change of either gives the planted
    // source another stamp.
    EXPECT_EQ(planted.stamp, full_matte_plane_key(1, 4, 2));
    EXPECT_FALSE(planted.measured);
    // Pixel (3, 1) is the last one of the 4 x 2 raster, and byte 255 becomes 1.0 in the colour
    // channels with alpha 1.
    EXPECT_EQ(planted.image->pixel(3, 1), (engine::RgbaPixel{1, 1, 1, 1}));
    // Using a cached one moves it to the newest end.
    ASSERT_TRUE(full_matte_input(session, std::nullopt, "sel", 3, {1, {}}, table));
    EXPECT_EQ(session.full_matte_rasters.back().first, 3u);
    // Storing the same id again keeps one entry of it.
    remember_full_matte(session, 3, raster(4, 2, 20));
    EXPECT_EQ(session.full_matte_rasters.size(), 2u);
}

TEST(FullMatteCaches, ThePlaneCacheKeepsThreeAndOneFullSizePlaneAFrame) {
    Session session;
    remember_full_matte(session, 1, raster(600, 400, 51));
    remember_full_matte(session, 2, raster(600, 400, 102));
    engine::SourceTable table;
    // Both targets have the raster's ratio of 1.5, so each gets a plane of its own size. With the
    // full-size plane that follows, matte 1 alone fills the cache to its limit of three.
    ASSERT_TRUE(full_matte_input(session, std::nullopt, "a", 1, {0, Size{300, 200}}, table));
    ASSERT_TRUE(full_matte_input(session, std::nullopt, "a", 1, {0, Size{150, 100}}, table));
    ASSERT_TRUE(full_matte_input(session, std::nullopt, "a", 1, {1, {}}, table));
    EXPECT_EQ(session.full_matte_planes.size(), 3u);
    // The same request again reuses its plane.
    const SharedImage first = table.at("a").image;
    ASSERT_TRUE(full_matte_input(session, std::nullopt, "b", 1, {1, {}}, table));
    // The key holds the matte and the size but not the node, so nodes "a" and "b" share one image
    // in memory and no fourth plane is made.
    EXPECT_EQ(table.at("b").image, first);
    EXPECT_EQ(session.full_matte_planes.size(), 3u);
    // Matte 2 at full size: matte 1's full-size plane of the same frame goes first.
    ASSERT_TRUE(full_matte_input(session, std::nullopt, "b", 2, {1, {}}, table));
    // The full-size plane of matte 1 is dropped ahead of its older 300 x 200 and 150 x 100 planes.
    // Those two stay, and matte 2's full-size plane makes the third.
    ASSERT_EQ(session.full_matte_planes.size(), 3u);
    for (const auto& [key, plane] : session.full_matte_planes) {
        EXPECT_NE(key, full_matte_plane_key(1, 600, 400));
    }
    EXPECT_EQ(session.full_matte_planes.back().first, full_matte_plane_key(2, 600, 400));
    // Planting for "b" again replaces its entry in the table, so it now reads matte 2's value.
    EXPECT_NEAR(table.at("b").image->pixel(10, 10)[0], 102.0f / 255.0f, 1e-6);
    // A scaled plane holds the raster's values.
    EXPECT_NEAR(table.at("a").image->pixel(5, 5)[0], 51.0f / 255.0f, 1e-5);
    // The oldest plane goes once a fourth is made.
    ASSERT_TRUE(full_matte_input(session, std::nullopt, "c", 2, {0, Size{60, 40}}, table));
    // The 300 x 200 plane of matte 1 is the oldest and makes room, which leaves 150 x 100 of matte
    // 1 and the 600 x 400 and 60 x 40 planes of matte 2.
    EXPECT_EQ(session.full_matte_planes.size(), 3u);
    EXPECT_EQ(session.full_matte_planes.back().first, full_matte_plane_key(2, 60, 40));
}

TEST(FullMatteCaches, AnUnusableRasterPlantsNothing) {
    TempDir vision("tervix-matte-input");
    Session session;
    engine::SourceTable table;
    // Not a PNG.
    fs::create_directories(vision / "smartinputs");
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the next line tries to read it.
    std::ofstream(full_matte_raster_path(vision.path(), 5)) << "not a png";
    EXPECT_FALSE(full_matte_input(session, vision.path(), "sel", 5, {1, {}}, table));
    // A plane the budget refuses.
    remember_full_matte(session, 6, raster(600, 400, 1));
    {
        // A 600 x 400 plane has 960,000 channel values, far past a budget of 1024 bytes. The
        // raster itself was stored before the override, so only the making of the plane can fail.
        // The braces keep the small budget to this one call.
        const engine::MemoryBudgetOverride tiny(engine::MemoryBudget::create(1024));
        EXPECT_FALSE(full_matte_input(session, std::nullopt, "sel", 6, {1, {}}, table));
    }
    // A failed request leaves no entry behind in the table or in the plane cache, so a later
    // request starts afresh.
    EXPECT_TRUE(table.empty());
    EXPECT_TRUE(session.full_matte_planes.empty());
}

TEST(FullMatteCaches, TheSelectionsPlaneWhateverItsStamp) {
    Session session;
    auto plane = std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(2, 2));
    // The key joins image and node with a bar. The lookup takes no stamp, so 77 has no influence
    // on the answer.
    session.vision_rasters["img|sel"] = SharedRasterEntry{plane, 77};
    EXPECT_EQ(session_find_plane(session, "img", "sel"), plane);
    EXPECT_EQ(session_find_plane(session, "img", "other"), nullptr);
}

TEST(FindMatteNode, ByTypeAndRasterFile) {
    TempDir vision("tervix-matte-input");
    using testing::ui_node;
    const auto graph = std::make_optional(
        testing::ui_graph({ui_node("sel", "tervix.selection_mask", R"({"matte_id":"baked:1f"})"),
                           ui_node("num", "tervix.selection_mask", R"({"matte_id":31})"),
                           ui_node("empty", "tervix.selection_mask", R"({"matte_id":""})"),
                           ui_node("grade", "tervix.grade")}));
    const UiNode& sel = graph->nodes[0];
    // The digits after "baked:" are read as hexadecimal, so "1f" is matte 31.
    EXPECT_EQ(full_matte_id(*graph, "img", sel), 0x1fu);
    // The id alone is not enough: the same call answers true only once the raster file exists.
    EXPECT_FALSE(find_matte_node(vision.path(), *graph, "img", "sel"));
    ASSERT_TRUE(write_full_matte_raster(vision.path(), 0x1f, *raster(2, 2, 9)));
    EXPECT_TRUE(find_matte_node(vision.path(), *graph, "img", "sel"));
    // The number 31 equals 0x1f, whose raster is now on disk, yet it is refused because the id has
    // to be text in the baked form.
    EXPECT_FALSE(find_matte_node(vision.path(), *graph, "img", "num"));
    EXPECT_FALSE(find_matte_node(vision.path(), *graph, "img", "empty"));
    EXPECT_FALSE(find_matte_node(vision.path(), *graph, "img", "grade"));
    EXPECT_FALSE(find_matte_node(vision.path(), *graph, "img", "missing"));
}

}  // namespace
}  // namespace tervix::app
