// What the layer-file tests share: the folder of small real pictures and a program with a
// three-page TIFF beside its data folder.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "app/lib/preview/file_layers.h"
#include "node_picture_fixtures.h"
#include "support/temp_dir.h"

namespace tervix::app::file_layers_testing {

// The io tests' pictures.
extern const std::filesystem::path kData;

struct LayerFiles : ::testing::Test {
    test_support::TempDir dir{"tervix-layers"};
    testing::NodeTestApp app{dir / "data"};
    std::filesystem::path pages = dir / "pages.tif";
    void SetUp() override;

    static engine::RgbaPixel first_pixel(const SharedImage& image) { return image->pixel(0, 0); }
};

}  // namespace tervix::app::file_layers_testing
