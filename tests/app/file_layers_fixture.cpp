/*
 * Defines the shared picture folder and writes a 60 x 40 three-page TIFF before each test.
 */
#include "app/file_layers_fixture.h"

namespace tervix::app::file_layers_testing {

const std::filesystem::path kData =
    std::filesystem::path(TERVIX_SOURCE_DIR) / "tests" / "data" / "io";

void LayerFiles::SetUp() {
    testing::write_three_page_tiff(pages, 60, 40);
}

}  // namespace tervix::app::file_layers_testing
