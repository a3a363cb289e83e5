// libheif and libjxl stay out of the process until a file needs them, then open once with every
// call the decoders make.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/memory.h"
#include "input_support.h"
#include "io/codecs/loaded_libraries.h"
#include "io/image_decode.h"

namespace tervix::io {
namespace {

namespace fs = std::filesystem;

bool mapped(std::string_view library) {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find(library) != std::string::npos;
}

// One test, in order: whatever ran first in this process could have opened the libraries.
TEST(LoadedLibraries, OpenOnFirstUseWithEveryCall) {
    engine::MemoryBudgetOverride budget{engine::MemoryBudget::create(1ull << 30)};
    EXPECT_FALSE(mapped("libheif"));
    EXPECT_FALSE(mapped("libjxl"));
    EXPECT_FALSE(mapped("libde265"));

    const auto image =
        decode_image(fs::path(TERVIX_TESTDATA_DIR) / "io" / "heic_p3_small.heic", {});
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(image->width, 512u);
    EXPECT_TRUE(mapped("libheif"));
    EXPECT_FALSE(mapped("libjxl"));

    const JxlLibrary* jxl = jxl_library();
    ASSERT_NE(jxl, nullptr) << jxl_library_error();
    EXPECT_TRUE(jxl_library_error().empty());
    EXPECT_TRUE(mapped("libjxl"));
    EXPECT_EQ(jxl_library(), jxl);  // opened once
    ASSERT_NE(heif_library(), nullptr) << heif_library_error();
}

}  // namespace
}  // namespace tervix::io
