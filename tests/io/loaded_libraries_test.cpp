// libheif and libjxl stay out of the process until a file needs them, then open once with every
// call the decoders make; libtiff, libpng, libwebp and giflib likewise through their first-call
// stubs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/memory.h"
#include "input_support.h"
#include "io/codecs/lazy_libraries.h"
#include "io/codecs/loaded_libraries.h"
#include "io/encode/png_encode.h"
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

// One test, in order: each library maps when the first file of its kind is read or written, and
// the codecs' calls (variadic ones and floating-point arguments included) go through.
TEST(LoadedLibraries, CodecLibrariesOpenOnTheirFirstFile) {
    engine::MemoryBudgetOverride budget{engine::MemoryBudget::create(1ull << 30)};
    const fs::path data = fs::path(TERVIX_TESTDATA_DIR) / "io";
    struct Step {
        fs::path file;
        std::string_view library;
        CodecLibrary row;
        std::uint64_t width, height;
    };
    const Step steps[] = {
        {data / "gif_transparent.gif", "libgif", CodecLibrary::Gif, 200, 150},
        {data / "webp_icc_srgb_exif.webp", "libwebp", CodecLibrary::Webp, 0, 0},
        {data / "tif16_rgba_tiled_planar.tif", "libtiff", CodecLibrary::Tiff, 100, 40},
    };
    // In this order: libtiff brings libwebp along for its WebP compression.
    for (const Step& step : steps) {
        EXPECT_FALSE(mapped(step.library)) << step.library;
        const auto image = decode_image(step.file, {});
        ASSERT_TRUE(image) << step.file << ": " << image.error().fmt();
        if (step.width != 0) {
            EXPECT_EQ(image->width, step.width) << step.file;
            EXPECT_EQ(image->height, step.height) << step.file;
        }
        EXPECT_TRUE(mapped(step.library)) << step.library;
        EXPECT_TRUE(codec_library_loaded(step.row));
        EXPECT_TRUE(codec_library_error(step.row).empty());
    }
    // libpng is linked into this program by the test support, so only its calls are checked: the
    // decoder and the encoder reach it through the same stubs.
    const auto decoded = decode_image(data / "png16_grayalpha.png", {});
    ASSERT_TRUE(decoded) << decoded.error().fmt();
    EXPECT_EQ(decoded->width, 32u);
    EXPECT_TRUE(codec_library_loaded(CodecLibrary::Png));
    const auto png = encode_png8(engine::RgbaImage::create(3, 2));
    ASSERT_TRUE(png) << png.error().fmt();
    EXPECT_GT(png->size(), 8u);
}

}  // namespace
}  // namespace tervix::io
