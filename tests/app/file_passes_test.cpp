// What a file offers beside its picture, as the layer menus list it: the pages and alpha of
// TIFF files, the layers and channels of OpenEXR files, and nothing for everything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/file_layers_fixture.h"
#include "app/lib/vision/file_passes.h"
#include "node_picture_fixtures.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using file_layers_testing::kData;

// What a file offers beside its picture, as the layer menus list it: JSON text or null.
TEST(FilePassesOfFiles, TiffPagesAlphaAndExrLayersOrNothing) {
    const test_support::TempDir dir("tervix-file-passes");
    testing::write_three_page_tiff(dir / "pages.tif");
    testing::write_tiff_pages(dir / "rgb.tif", {testing::SolidPage{}});
    testing::write_tiff_pages(dir / "rgba.TIFF",
                              {testing::SolidPage{6, 4, {9, 9, 9, 255}, true, std::nullopt}});
    fs::copy_file(dir / "pages.tif", dir / "pages");
    std::ofstream(dir / "text.exr") << "not an OpenEXR file";
    fs::copy_file(
        fs::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "rawdec" / "dng_lossy_linear_1mp.dng",
        dir / "raw.TIF");
    const std::string none = "null";
    const struct {
        fs::path file;
        std::string json;
    } cases[] = {
        {dir / "pages.tif",
         R"({"depth":null,"mattes":[],"channels":[],"normals":null,"camera":false,)"
         R"("pages":["page 2","page 3"],"layers":[],"layered":false})"},
        {dir / "rgb.tif", none},
        {dir / "rgba.TIFF",
         R"({"depth":null,"mattes":[],"channels":["A"],"normals":null,"camera":false,)"
         R"("pages":[],"layers":[],"layered":false})"},
        {dir / "raw.TIF", none},
        {dir / "pages", none},
        {dir / "missing.tif", none},
        {kData / "exr_rgbaz.exr",
         R"({"depth":"Z","mattes":[],"channels":["A"],"normals":null,"camera":false,)"
         R"("pages":[],"layers":[""],"layered":false})"},
        {kData / "jpg_o6.jpg", none},
        {dir / "text.exr", none},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_passes_json(describe_file_passes(c.file)), c.json) << c.file;
    const auto beachball = describe_file_passes(kData / "exr_multipart_beachball.exr");
    ASSERT_TRUE(beachball);
    ASSERT_GE(beachball->layers.size(), 2u);
    EXPECT_EQ(beachball->layers[0], "") << "the beauty picture first";
    EXPECT_EQ(beachball->layers[1], "rgba_right");
}

}  // namespace
}  // namespace tervix::app
