// The matte files on a real vision folder: names, the raster and recipe writers, the mask bake's
// pair of rasters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/lib/graph/planes.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/readers/matte_inputs.h"
#include "base/fs.h"
#include "io/encode/png_encode.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Runs the matte file writers on temporary vision folders and reads the results back from disk.
// Rasters are compared as decoded PNG bytes, recipes as exact text and as the parsed step, and
// folder listings show that no temporary file stays behind. The bake tests tie these together: one
// mask yields a preview file named by the bake key and, for a full bake, a second raster whose
// name is hashed from that key. A file that cannot be read fails the test and gives empty bytes,
// so the decoder is still called.
std::vector<std::uint8_t> file_bytes(const fs::path& file) {
    auto text = base::read_file(file);
    EXPECT_TRUE(text) << file;
    if (!text) return {};
    return {text->begin(), text->end()};
}

// Sorted because a directory iterator gives entries in no fixed order, and callers compare whole
// lists.
std::vector<std::string> folder_names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MatteFiles, Names) {
    // FNV-1a 64 of "fullres|0000000000000000".
    EXPECT_EQ(full_matte_raster_hash(0), 0xb58606cadcbd5ca2ull);
    // The raster's name is the hash of its key in hexadecimal, whereas the recipe below uses the
    // key itself, padded to 16 digits. The two can therefore share a folder under one key.
    EXPECT_EQ(full_matte_raster_path("/v", 0), fs::path("/v/smartinputs/b58606cadcbd5ca2.png"));
    EXPECT_EQ(matte_recipe_path("/v", 0x1f),
              fs::path("/v/smartinputs/000000000000001f.matte.json"));
}

TEST(MatteFiles, RasterIsAWholeGreyPng) {
    TempDir vision("tervix-matte");
    MatteRaster raster{{0, 64, 128, 255, 1, 2}, 3, 2};
    ASSERT_TRUE(write_full_matte_raster(vision.path(), 7, raster));
    const fs::path file = full_matte_raster_path(vision.path(), 7);
    auto decoded = io::decode_mask_png(file_bytes(file));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 3u);
    EXPECT_EQ(decoded->height, 2u);
    EXPECT_EQ(decoded->bytes, raster.bytes);
    // Nothing but the raster is left in the folder.
    EXPECT_EQ(folder_names(file.parent_path()), std::vector<std::string>{file.filename().string()});
    // A second write replaces it.
    raster.bytes = {9, 9, 9, 9, 9, 9};
    ASSERT_TRUE(write_full_matte_raster(vision.path(), 7, raster));
    EXPECT_EQ(io::decode_mask_png(file_bytes(file))->bytes, raster.bytes);
}

TEST(MatteFiles, FailedWritesLeaveNoFinalName) {
    TempDir vision("tervix-matte");
    // "smartinputs" is a file: the folder cannot be made.
    std::ofstream(vision / "smartinputs") << "x";
    auto written = write_full_matte_raster(vision.path(), 7, MatteRaster{{1}, 1, 1});
    ASSERT_FALSE(written);
    // The error has to name the path that could not be made.
    EXPECT_NE(written.error().find("smartinputs"), std::string::npos) << written.error();
    EXPECT_FALSE(write_matte_recipe(vision.path(), 7, MatteStep{}));
    // A raster whose bytes do not match its size is the encoder's refusal.
    TempDir other("tervix-matte");
    // A 3 x 3 raster needs nine bytes and gets two.
    auto bad = write_full_matte_raster(other.path(), 7, MatteRaster{{1, 2}, 3, 3});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("one byte a pixel expected"), std::string::npos) << bad.error();
    // The refusal must come before anything appears under the final name, or a reader could pick
    // up a broken raster.
    EXPECT_FALSE(fs::exists(full_matte_raster_path(other.path(), 7)));
}

TEST(MatteFiles, RecipeIsCompactJsonThatReadsBack) {
    TempDir vision("tervix-matte");
    MatteStep step;
    step.parent = "";
    // Regions and strokes are strings that hold JSON text, not nested arrays, so their quotes are
    // escaped once more in the recipe.
    step.regions = "[{\"a\":1}]";
    step.strokes = "[]";
    step.reach = 50;
    step.contrast = 25;
    // Compares the exact text, which fixes the key order and the absence of spaces as well as the
    // values.
    EXPECT_EQ(matte_recipe_text(step),
              R"({"parent":"","regions":"[{\"a\":1}]","strokes":"[]","reach":50,"contrast":25})");
    ASSERT_TRUE(write_matte_recipe(vision.path(), 0x1f, step));
    auto text = base::read_file(matte_recipe_path(vision.path(), 0x1f));
    ASSERT_TRUE(text);
    auto read = read_matte_step(*text);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, step);
    // Rewriting leaves only the recipe (no temporary beside it).
    ASSERT_TRUE(write_matte_recipe(vision.path(), 0x1f, step));
    EXPECT_EQ(folder_names(vision / "smartinputs"),
              std::vector<std::string>{"000000000000001f.matte.json"});
}

TEST(MatteFiles, GreyPictureOfAMask) {
    // Three values for four pixels: the pixel without a value stays fully transparent, while the
    // others are opaque grey clamped to 0..1.
    const auto image = mask_to_grey_rgba(std::vector<float>{-1.0f, 0.25f, 2.0f}, 2, 2);
    const engine::RgbaPixel expected[] = {
        {0, 0, 0, 1}, {0.25f, 0.25f, 0.25f, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image.pixel(i % 2, i / 2), expected[i]) << i;
}

TEST(MatteFiles, PreviewSizes) {
    const struct {
        // The longer side is capped at 2048 and the other follows in proportion: 4000 * 2048 /
        // 6000 = 1365.3, so 1365. Smaller pictures are not enlarged, and a side never drops to
        // zero: 1 x 5000 would give 0.4 but keeps 1.
        std::uint64_t w, h, pw, ph;
    } cases[] = {{6000, 4000, 2048, 1365},
                 {1000, 800, 1000, 800},
                 {1, 5000, 1, 2048},
                 {2048, 2048, 2048, 2048},
                 {4096, 4096, 2048, 2048}};
    for (const auto& c : cases) {
        EXPECT_EQ(capped_matte_size(c.w, c.h), std::make_pair(c.pw, c.ph)) << c.w << "x" << c.h;
    }
    // 127.5 rounds away from zero; below 0, above 1 and NaN are clamped.
    const std::vector<float> matte = {0.5f, -0.1f, 1.5f, std::nanf("")};
    EXPECT_EQ(quantise_matte(matte), (std::vector<std::uint8_t>{128, 0, 255, 0}));
}

TEST(MatteBake, AFullBakeWritesBothRasters) {
    TempDir vision("tervix-matte");
    // Larger than 2048 on the long side, so that the full raster and the preview differ in size.
    const std::uint64_t w = 2100, h = 1400;
    std::vector<float> mask(w * h);
    // The left half is 1 and the right half 0.2, which is stored as 0.2 * 255 = 51. The first and
    // last pixels of a row therefore tell the two halves apart.
    for (std::uint64_t i = 0; i < mask.size(); ++i) mask[i] = (i % w) < w / 2 ? 1.0f : 0.2f;
    auto baked = bake_full_matte_raster(vision.path(), mask, w, h, 7, true);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_EQ(baked->key, 0xe74ac147730bcb58ull);  // "bake|full|7"
    EXPECT_EQ(baked->preview.width, 2048u);
    EXPECT_EQ(baked->preview.height, 1365u);
    ASSERT_TRUE(baked->full);
    EXPECT_EQ(baked->full->width, w);
    EXPECT_EQ(baked->full->bytes[0], 255);
    EXPECT_EQ(baked->full->bytes[w - 1], 51);
    // The preview shows the raster's bytes: 51 / 255 on the right.
    EXPECT_NEAR(baked->preview.pixel(2047, 0)[0], 51.0f / 255.0f, 1e-6);
    auto full = io::decode_mask_png(file_bytes(full_matte_raster_path(vision.path(), baked->key)));
    ASSERT_TRUE(full);
    // The returned raster and the one on disk must agree, so a caller may use either.
    EXPECT_EQ(full->bytes, baked->full->bytes);
    const fs::path preview = vision / "smartinputs" / "e74ac147730bcb58.png";
    auto shown = io::decode_mask_png(file_bytes(preview));
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 2048u);
    EXPECT_EQ(shown->height, 1365u);
    // Exactly the two files: the preview under the key and the full raster under the key's hash.
    EXPECT_EQ(folder_names(vision / "smartinputs").size(), 2u);
}

TEST(MatteBake, APreviewBakeWritesOnlyThePreviewAtItsOwnSize) {
    TempDir vision("tervix-matte");
    std::vector<float> mask(3000 * 2, 0.5f);
    // The last ten pixels of the second row, columns 2990 to 2999, have no value.
    mask.resize(3000 * 2 - 10);  // fewer values than pixels
    auto baked = bake_full_matte_raster(vision.path(), mask, 3000, 2, 7, false);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_EQ(baked->key, 0xa031a4db54968c39ull);  // "bake|7"
    EXPECT_FALSE(baked->full);
    // Without the full raster the preview is not capped at 2048 but keeps the mask's width.
    EXPECT_EQ(baked->preview.width, 3000u);
    EXPECT_EQ(baked->preview.pixel(2999, 1), (engine::RgbaPixel{0, 0, 0, 0}));
    // The first pixel of the same row has a value and so is opaque, which shows that only the
    // missing tail is transparent.
    EXPECT_EQ(baked->preview.pixel(0, 1)[3], 1.0f);
    EXPECT_EQ(folder_names(vision / "smartinputs"),
              std::vector<std::string>{"a031a4db54968c39.png"});
}

}  // namespace
}  // namespace tervix::app
