// The export's steps between its planted rasters and its render, on their own: windowless hooks
// (their photograph listed, no catalog ever reached, not even the active one the application-data
// folder points at), and the steps in order over a raster planted below a crop, with a mark that
// ends the export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "app/lib/export/export_inputs.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/preview/source_identity.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using tervix::test_support::TempDir;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

TEST(WindowlessExportHooks, ListTheirPhotographAndReachNoCatalog) {
    TempDir dir("tervix-windowless-hooks");
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    const fs::path active = dir.path() / "active.sqlite";
    // The pointer file names active.sqlite, but the test does not create it. If a call below
    // followed the pointer and made a catalog there, the file would appear and the last check
    // would fail.
    std::ofstream(data / "active-catalog.txt") << active.string();
    const AppHooks hooks = windowless_export_hooks(data, "img_a", "/photos/a.jpg");

    // The hooks list one photograph, the id they were built with. "img_a" gives back the path
    // exactly as passed, though the test makes no such file, and "img_b" gives no path.
    const auto listed = photo_source_path(hooks, "img_a");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->path, "/photos/a.jpg");
    EXPECT_FALSE(photo_source_path(hooks, "img_b"));
    EXPECT_EQ(app_data_folder(hooks), data);
    EXPECT_TRUE(source_identity_key(hooks, "img_a", SourceDevelopOptions{}).ends_with("|g0"));
    // The callback returns 1, so a catalog that was reached would show up as a value here instead
    // of the error.
    const auto asked = with_catalog(hooks, [](catalog::Catalog&) { return 1; });
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error(), missing_catalog_state_text());
    EXPECT_FALSE(fs::exists(active)) << "the active catalog is never opened or made";
}

// An 8 x 4 raster: 0 on the left half, 1 on the right.
engine::SharedImage halves() {
    auto image = engine::RgbaImage::create(8, 4);
    for (std::uint64_t y = 0; y < 4; ++y)
        for (std::uint64_t x = 0; x < 8; ++x) {
            // Columns 0 to 3 become 0 and columns 4 to 7 become 1, so the pixels alone tell which
            // half a crop kept.
            const float v = x < 4 ? 0.0f : 1.0f;
            image.set_pixel(x, y, {v, v, v, 1.0f});
        }
    return std::make_shared<const engine::RgbaImage>(std::move(image));
}

TEST(PrepareExportInputs, StepsInOrderOverARasterBelowACropAndAMarkThatEndsThem) {
    // With crop_x 0.5 and crop_w 0.5, the crop keeps columns 4 to 7 of an 8-column frame. The mask
    // node "sm" hangs below the crop, so a raster planted for it has to go through the same crop
    // to line up with its input.
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"),
                  ui_node("crop", "tervix.crop_rotate", R"({"crop_x":0.5,"crop_w":0.5})"),
                  ui_node("sm", "tervix.smart_mask", R"({"mode":"subject"})"),
                  ui_node("out", "tervix.output")},
                 {ui_wire("src", "crop"), ui_wire("crop", "sm"), ui_wire("crop", "out")});
    const AppHooks hooks = windowless_export_hooks(std::nullopt, "img_a", "/photos/a.jpg");
    const ExportInputs inputs{.image_id = "img_a",
                              .source_file = "/photos/a.jpg",
                              .vision = std::nullopt,
                              .frame = PlantFrame{8, 4},
                              .caps = {},
                              .notes = {}};
    // The steps change the request in place: the raster under "sm" is 8 wide before and 4 wide
    // after. Each run therefore gets a fresh request, or the second would start from a raster
    // already cropped.
    const auto request_of = [&] {
        ExportRequest request;
        request.graph = std::make_shared<const UiGraphWire>(graph);
        request.source = halves();
        request.planted["sm"] = engine::RegisteredSource{halves(), 7};
        return request;
    };

    std::vector<std::string> marks;
    ExportRequest request = request_of();
    const auto done = prepare_export_inputs(hooks, inputs, request, [&](std::string_view step) {
        marks.emplace_back(step);
        return std::expected<void, std::string>();
    });
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(marks, (std::vector<std::string>{"planted rasters", "depth refinement", "mattes",
                                               "normals", "denoise", "export layers"}));
    // The raster was made for the whole frame: the crop above its node keeps the right half.
    const engine::SharedImage& aligned = request.planted.at("sm").image;
    // Half of 8 columns leaves 4, and the height stays 4. An untouched raster would still be 8
    // wide, and one cut to the wrong half would read 0 in the loop below.
    ASSERT_EQ(aligned->width, 4u);
    ASSERT_EQ(aligned->height, 4u);
    for (std::uint64_t x = 0; x < 4; ++x) EXPECT_FLOAT_EQ(aligned->pixel(x, 2)[0], 1.0f) << x;

    marks.clear();
    ExportRequest ended = request_of();
    const auto stopped = prepare_export_inputs(hooks, inputs, ended, [&](std::string_view step) {
        marks.emplace_back(step);
        // The mark's error ends the preparation and comes back unchanged as its result. "mattes"
        // is the third of six marks, so a step that ran on would leave a later name at the end of
        // the list.
        if (step == "mattes") return std::expected<void, std::string>(std::unexpect, "canceled");
        return std::expected<void, std::string>();
    });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "canceled");
    EXPECT_EQ(marks.back(), "mattes") << "no step runs after the mark that ended them";
}

}  // namespace
}  // namespace tervix::app
