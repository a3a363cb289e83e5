// File nodes and layer files: the page selector, the scale of a layer request, and layers loaded
// from real TIFF and OpenEXR files at preview, scale and full size with the session's caches.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "app/file_layers_fixture.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/preview_source.h"
#include "base/fnv.h"
#include "engine/memory.h"
#include "io/image_decode.h"
#include "node_picture_fixtures.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "vision/prepare.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::NodeTestApp;
using testing::SolidPage;
using testing::ui_node;
using testing::ui_wire;
using file_layers_testing::kData;
using file_layers_testing::LayerFiles;

// ---- the page selector ----

TEST(PageSelector, ReadsPageNumbersOfTiffFilesOnly) {
    const std::string no_page = "the file has no page or channel named '{}'";
    const std::string from_one = "the file's pages count from 1, '{}' is not one";
    // Pages are zero-based in the result, so "page 2" gives 1, and nullopt means that no page was
    // chosen. The largest 64-bit number is still read, while one more overflows and counts as no
    // page at all. Files without a TIFF extension ignore the selector without an error, as does
    // the bare name "tif", which has no extension.
    const struct {
        const char* path;
        std::string layer;
        std::optional<std::uint64_t> page;
        std::string error;  // with {} for the selector
    } cases[] = {
        {"a.tiff", "page 2", 1, ""},
        {"a.tif", "page 3", 2, ""},
        {"a.TIF", "page +3", 2, ""},
        {"a.tif", "page 18446744073709551615", 18446744073709551614ull, ""},
        {"a.tiff", "Page 2", std::nullopt, no_page},
        {"a.tif", "page ", std::nullopt, no_page},
        {"a.tif", "page +", std::nullopt, no_page},
        {"a.tif", "page -2", std::nullopt, no_page},
        {"a.tif", "page ++2", std::nullopt, no_page},
        {"a.tif", "page 2x", std::nullopt, no_page},
        {"a.tif", "page  2", std::nullopt, no_page},
        {"a.tif", "page 18446744073709551616", std::nullopt, no_page},
        {"a.tif", "beauty", std::nullopt, no_page},
        {"a.tif", "page 0", std::nullopt, from_one},
        {"a.tif", "page 1", std::nullopt, from_one},
        {"a.tif", "page +1", std::nullopt, from_one},
        {"a.tif", "", std::nullopt, ""},
        {"a.tif", "A", std::nullopt, ""},
        {"a.tif", "a", std::nullopt, ""},
        {"a.png", "page 2", std::nullopt, ""},
        {"a.exr", "page 2", std::nullopt, ""},
        {"tif", "page 2", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto chosen = select_exr_page_channel(c.path, c.layer);
        // An empty error marks a row that must succeed, including those whose expected page is
        // nullopt.
        if (c.error.empty()) {
            ASSERT_TRUE(chosen) << c.path << " " << c.layer << ": " << chosen.error();
            EXPECT_EQ(*chosen, c.page) << c.path << " " << c.layer;
        } else {
            ASSERT_FALSE(chosen) << c.path << " " << c.layer;
            std::string expected = c.error;
            // Puts the selector into the template, so "page 0" expects "the file's pages count
            // from 1, 'page 0' is not one". Both templates hold one pair of braces, so the find
            // succeeds.
            expected.replace(expected.find("{}"), 2, c.layer);
            EXPECT_EQ(chosen.error(), expected);
        }
    }
}

TEST(LayerScale, TheEdgeOfAScaleRequestStaysWithinTheFile) {
    const struct {
        double factor;
        std::uint64_t longer;
        std::uint64_t edge;
    } cases[] = {
        {0.25, 6000, 1500},      {0.0, 6000, 1},      {2.0, 6000, 6000}, {-1.0, 6000, 1},
        {std::nan(""), 6000, 1}, {1e300, 6000, 6000}, {0.5, 5, 3},
    };
    // The edge is rounded and kept between 1 and the longer side: 0.25 of 6000 is 1500, and 0.5 of
    // 5 is 2.5, which becomes 3. NaN and negative factors give 1, and 1e300 must be capped because
    // a double that large does not fit the integer type.
    for (const auto& c : cases)
        EXPECT_EQ(scaled_layer_edge(c.factor, c.longer), c.edge) << c.factor << " " << c.longer;
}

TEST(ExrLayer, OnlyNamedLayersOfExrFilesAreReadAsLayers) {
    // The result has two levels. An empty outer value means the request is not for a named EXR
    // layer; a filled one holds either the layer or an error.
    EXPECT_FALSE(read_exr_rgb_layer(kData / "exr_layers_crypto.exr", "a"));
    EXPECT_FALSE(read_exr_rgb_layer(kData / "exr_layers_crypto.exr", ""));
    EXPECT_FALSE(read_exr_rgb_layer(kData / "tif16_rgba_lzw.tif", "beauty"));
    const auto missing = read_exr_rgb_layer(kData / "exr_layers_crypto.exr", "no such layer");
    ASSERT_TRUE(missing);
    // The outer value is present because the file and the selector qualify; the inner one fails
    // because the name is not in the file.
    ASSERT_FALSE(*missing);
    EXPECT_EQ(missing->error(), "the file has no RGB layer named 'no such layer'");
}

// ---- layers of real files ----


TEST_F(LayerFiles, EveryRequestKindLoadsTheSelectedPage) {
    // Fitting 60 x 40 to a longer edge of 30 gives 30 x 20. The colour tells which page was read:
    // the first is red, the second green and the third blue.
    const auto preview = load_file_layer(&app.hooks, pages, SourcePreviewEdge{30}, "page 2");
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ(preview->image->width, 30u);
    EXPECT_EQ(preview->image->height, 20u);
    // Only scale and full requests report a scale; an edge request leaves it empty.
    EXPECT_FALSE(preview->scale);
    EXPECT_NEAR(first_pixel(preview->image)[1], 1.0f, 1e-3f);
    EXPECT_NEAR(first_pixel(preview->image)[0], 0.0f, 1e-3f);

    // A quarter of 60 x 40 is 15 x 10, and the factor comes back with the picture.
    const auto scaled = load_file_layer(&app.hooks, pages, SourceScale{0.25}, "page 3");
    ASSERT_TRUE(scaled) << scaled.error();
    EXPECT_EQ(scaled->image->width, 15u);
    EXPECT_EQ(scaled->image->height, 10u);
    ASSERT_TRUE(scaled->scale);
    EXPECT_DOUBLE_EQ(*scaled->scale, 0.25);
    EXPECT_NEAR(first_pixel(scaled->image)[2], 1.0f, 1e-3f);

    // An empty selector reads the first page, and the full size counts as scale 1.
    const auto full = load_file_layer(&app.hooks, pages, SourceFull{}, "");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->image->width, 60u);
    EXPECT_EQ(full->scale, 1.0);
    EXPECT_NEAR(first_pixel(full->image)[0], 1.0f, 1e-3f);
    // The hash covers the file's cache key and the kind of request, so changing the key or the
    // suffix format breaks this line.
    EXPECT_EQ(full->hash, base::fnv1a64(file_layer_cache_key(pages, "") + "|full"));
}

TEST_F(LayerFiles, RepeatedLoadsComeFromTheSessionAndAChangedFileIsAnotherKey) {
    const auto first = load_file_layer(&app.hooks, pages, SourcePreviewEdge{20}, "page 2");
    ASSERT_TRUE(first) << first.error();
    const auto again = load_file_layer(&app.hooks, pages, SourcePreviewEdge{20}, "page 2");
    ASSERT_TRUE(again);
    // Compares the shared handles, not the pixels: a second decode would give equal pixels in
    // another image.
    EXPECT_EQ(first->image, again->image) << "shared from the cache, not decoded again";
    EXPECT_EQ(first->hash, again->hash);

    const std::string before = file_layer_cache_key(pages, "page 2");
    // Only the modification time moves and the bytes stay the same, so the key has to include that
    // time for the old entry to be passed over.
    fs::last_write_time(pages, fs::last_write_time(pages) + std::chrono::seconds(5));
    EXPECT_NE(file_layer_cache_key(pages, "page 2"), before);
    EXPECT_NE(file_layer_cache_key(pages, "page 3"), file_layer_cache_key(pages, "page 2"));
    const auto changed = load_file_layer(&app.hooks, pages, SourcePreviewEdge{20}, "page 2");
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->hash, first->hash);
    EXPECT_NE(changed->image, first->image);

    // Without a session nothing is kept.
    const auto loose = load_file_layer(nullptr, pages, SourcePreviewEdge{20}, "page 2");
    // With null hooks there is no session to hold the picture, so both loads decode and return
    // separate images.
    const auto loose_again = load_file_layer(nullptr, pages, SourcePreviewEdge{20}, "page 2");
    ASSERT_TRUE(loose && loose_again);
    EXPECT_NE(loose->image, loose_again->image);
}

// Five masters are loaded one after another and three may remain. The order list, the pictures and
// the table of sizes must shrink together, or sizes would pile up for pictures already dropped.
TEST_F(LayerFiles, TheMasterCacheKeepsThreeFilePictures) {
    std::vector<fs::path> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(dir / ("p" + std::to_string(i) + ".tif"));
        testing::write_three_page_tiff(files.back());
        ASSERT_TRUE(load_layer_file_master(&app.hooks, files.back(),
                                           file_layer_cache_key(files.back(), "page 2"), "page 2"));
    }
    // The guard lasts to the end of the test, so all the containers are read under one lock.
    auto guard = app.hooks.session->session.lock();
    ASSERT_TRUE(guard);
    Session& session = **guard;
    EXPECT_EQ(session.master_image_use_order.size(), 3u);
    EXPECT_EQ(session.image_cache_c.size(), 3u);
    EXPECT_EQ(session.master_dims_table.size(), 3u);
    // The last file loaded must be among the three kept. Its entry is stored under the layer's
    // cache key with "|master" appended.
    EXPECT_TRUE(
        session.master_dims_table.contains(file_layer_cache_key(files[4], "page 2") + "|master"));
}

TEST_F(LayerFiles, AnExrMasterKeepsTheUnreducedSize) {
    const fs::path exr = kData / "exr_multipart_beachball.exr";
    const auto master = load_layer_file_master(nullptr, exr, file_layer_cache_key(exr, ""), "");
    ASSERT_TRUE(master) << master.error();
    EXPECT_LE(std::max(master->image->width, master->image->height), kLayerMasterEdge);
    // The master carries a width of its own beside that of its image. The two agree here because
    // this picture already fits within kLayerMasterEdge.
    EXPECT_EQ(master->width, master->image->width) << "a picture within the edge is not fitted";
}

}  // namespace
}  // namespace tervix::app
