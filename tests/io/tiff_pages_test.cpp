// Multi-page TIFF: the page lister over real and crafted files, and the decode of one page against
// its source file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "engine/memory.h"
#include "input_support.h"
#include "io/color/icc_extract.h"
#include "io/color/input_color.h"
#include "io/decode.h"
#include "io/encode/tiff_encode.h"
#include "io/tiff_pages.h"

namespace tervix::io {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TiffBuilder;

// Both the listing and the decoding tests read their sample files from here; TERVIX_TESTDATA_DIR
// has to be defined by the build as a string literal.
const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";

// --- listing
// --------------------------------------------------------------------------------------

TEST(TiffPageList, RealMultiPageFileListsEachDirectory) {
    const auto pages = list_tiff_pages(test::read_bytes(kData / "tif_multipage3.tif"));
    ASSERT_EQ(pages.size(), 3u);
    const std::uint32_t sides[] = {10, 10, 20};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pages[i].index, i);
        EXPECT_EQ(pages[i].width, sides[i]);
        EXPECT_EQ(pages[i].height, sides[i]);
        // One bit per sample matters further down: these same pages are listed here but refused by
        // decode_tiff_page in the last test.
        EXPECT_EQ(pages[i].bits_per_sample, 1);
        EXPECT_EQ(pages[i].samples_per_pixel, 1);
        EXPECT_FALSE(pages[i].has_alpha);
    }
}

// The lister stops by count and does not notice a directory it has already seen, so a loop fills
// the list with repeated pages, numbered on to the limit. Remembering visited directories would
// give a shorter list and fail here.
TEST(TiffPageList, LoopingChainIsCutAtTheLimit) {
    const auto pages = list_tiff_pages(test::read_bytes(kData / "tif_ifd_loop.tif"));
    ASSERT_EQ(pages.size(), kTiffPagesMax);
    EXPECT_EQ(pages.back().index, kTiffPagesMax - 1);
}

TEST(TiffPageList, BigEndianChainOfThree) {
    // Passing false makes the builder write big-endian. Page 0 has its width as a LONG and its
    // height as a SHORT, and both forms must be read.
    TiffBuilder b(false);
    const auto i0 = b.add_ifd();
    const auto i1 = b.add_ifd();
    const auto i2 = b.add_ifd();
    b.add_long(i0, 256, 640);
    b.add_short(i0, 257, 480);
    b.add_short(i1, 277, 4);  // four samples, no ExtraSamples: alpha
    const std::uint16_t bps[] = {16, 16, 16};
    b.add_shorts(i2, 258, bps);        // three SHORTs at an offset: the first is listed
    b.add_rational(i2, 256, 5, 7, 1);  // RATIONAL width counts as absent
    // The presence of tag 37724 is what sets the last flag of the page; the other two directories
    // lack it and expect false.
    b.add_long(i2, 37724, 1);
    b.link(i0, i1);
    b.link(i1, i2);
    const auto pages = list_tiff_pages(b.build());
    ASSERT_EQ(pages.size(), 3u);
    // The fields run index, width, height, samples, bits, alpha and the flag for tag 37724. Absent
    // tags show up as width and height 0, one sample and 8 bits, so a page with missing sizes is
    // still listed.
    EXPECT_EQ(pages[0], (TiffPageInfo{0, 640, 480, 1, 8, false, false}));
    EXPECT_EQ(pages[1], (TiffPageInfo{1, 0, 0, 4, 8, true, false}));
    EXPECT_EQ(pages[2], (TiffPageInfo{2, 0, 0, 1, 16, false, true}));
}

TEST(TiffPageList, MalformedStructuresEndTheList) {
    TiffBuilder b;
    const auto i0 = b.add_ifd();
    b.add_long(i0, 256, 8);
    Bytes file = b.build();
    // A second directory claiming 5,000 entries appended and linked: the list ends before it.
    const std::uint32_t second = static_cast<std::uint32_t>(file.size());
    // 5,000 is 0x1388, written low byte first.
    file.push_back(0x88);
    file.push_back(0x13);
    // Room for all 5,000 entries of 12 bytes and the 4-byte next offset is really there, so it is
    // the count itself that ends the list and not a read past the end.
    file.resize(file.size() + 5000 * 12 + 4, 0);
    const std::uint32_t first = test::le32(file, 4);
    // The next-directory offset follows the 2-byte count and the 12-byte entries; with one entry
    // that is 14 bytes after the start of the directory.
    const std::size_t next_at = first + 2 + 12 * test::le16(file, first);
    for (int k = 0; k < 4; ++k) file[next_at + k] = static_cast<std::uint8_t>(second >> (8 * k));
    EXPECT_EQ(list_tiff_pages(file).size(), 1u);

    // In order: no bytes, half a byte-order mark, a header cut after the magic's first byte, a
    // wrong magic number, a wrong byte-order mark, and the BigTIFF magic 43 with only 8 of the 16
    // header bytes.
    const Bytes not_tiff[] = {{},
                              {'I'},
                              {'I', 'I', 42},
                              {'I', 'I', 44, 0, 8, 0, 0, 0},
                              {'X', 'X', 42, 0, 8, 0, 0, 0},
                              {'I', 'I', 43, 0, 8, 0, 0, 0}};
    for (const Bytes& bytes : not_tiff) EXPECT_TRUE(list_tiff_pages(bytes).empty());
}

// --- decoding a page
// ------------------------------------------------------------------------------

class TiffPageDecode : public ::testing::Test {
protected:
    // 2ull << 30 is 2 GiB. As a fixture member it is set up before each test body and lives until
    // that test ends.
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(2ull << 30)};
    test::TempDir dir_;
};

// The sizes are compared first so that one index is valid for both images. A failed ASSERT leaves
// only this function, not the calling test. A tolerance of 0 demands equal values.
void expect_same_pixels(const engine::RgbaImage& got, const engine::RgbaImage& want, float tol) {
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    const auto a = got.values();
    const auto b = want.values();
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], tol) << "value " << i;
}

// tiffcp -8 joins a float32 RGB page (our encoder), a 16-bit Adobe RGB page and an 8-bit page into
// one BigTIFF; each page decodes to its source: floats unchanged, integer pages through the first
// directory's profile.
TEST_F(TiffPageDecode, BigTiffPagesDecodeToTheirSources) {
    // 7 x 5 pixels of four values make 140. The colour values run from -0.25 to about 1.41 (at i =
    // 96), so clamping to 0..1 anywhere on the way would be seen; alpha stays 1.
    auto floats = engine::RgbaImage::create(7, 5);
    for (std::size_t i = 0; i < floats.values().size(); ++i)
        floats.values()[i] = (i % 4 == 3) ? 1.0f : -0.25f + 0.0173f * static_cast<float>(i % 97);
    const auto float_tiff = encode_tiff32f(floats, std::nullopt, false);
    ASSERT_TRUE(float_tiff.has_value());
    test::write_bytes(dir_ / "f.tif", *float_tiff);
    const fs::path adobe = kData / "tif16_adobergb.tif";
    const fs::path eight = kData / "bigtiff_rgb.tif";
    // The argument order fixes the page numbers used below: floats 0, 16-bit 1, 8-bit 2. The
    // suffix ",0" takes only the first directory of that source, so further ones cannot shift the
    // 8-bit page.
    const auto joined =
        test::run_tool({"tiffcp", "-8", (dir_ / "f.tif").string(), adobe.string() + ",0",
                        eight.string(), (dir_ / "joined.tif").string()});
    ASSERT_EQ(joined.exit_code, 0) << joined.output;
    const Bytes file = test::read_bytes(dir_ / "joined.tif");
    ASSERT_EQ(list_tiff_pages(file).size(), 3u);

    auto page0 = decode_tiff_page(file, 0);
    ASSERT_TRUE(page0.has_value()) << page0.error().fmt();
    expect_same_pixels(*page0, floats, 0.0f);

    const IccExtraction first_profile = extract_tiff_icc(file);
    for (const auto& [page, source] : {std::pair{1, adobe}, std::pair{2, eight}}) {
        auto want = decode_image_bytes(test::read_bytes(source));  // samples without colour
        ASSERT_TRUE(want.has_value());
        // The profile comes from the joined file and not from the source, because that is what
        // decode_tiff_page has to work with for every integer page.
        apply_input_color(*want, first_profile);
        auto got = decode_tiff_page(file, page);
        ASSERT_TRUE(got.has_value()) << got.error().fmt();
        expect_same_pixels(*got, *want, 1e-6f);
    }
    // A page number past the end gives the same error as a format that cannot be read.
    EXPECT_EQ(decode_tiff_page(file, 5).error().fmt(), "unsupported or unrecognized image format");
}

// A palette page is expanded through its colour map (not read as grey levels of its indices).
TEST_F(TiffPageDecode, PalettePageIsExpandedThroughItsColorMap) {
    TiffBuilder b;
    const auto i0 = b.add_ifd();
    b.add_long(i0, 256, 2);
    b.add_long(i0, 257, 1);
    b.add_short(i0, 258, 8);
    b.add_short(i0, 259, 1);
    b.add_short(i0, 262, 3);
    // The strip is two index bytes, one per pixel. Its file position is settled only when the
    // builder lays out the file, so the offset is entered by reference to the blob.
    b.add_blob_offset(i0, 273, b.add_blob(Bytes{0, 1}));
    b.add_short(i0, 277, 1);
    b.add_long(i0, 278, 1);
    b.add_long(i0, 279, 2);
    // The map holds 256 reds, then 256 greens, then 256 blues, so 256 + 1 is the green of index 1.
    // Read as grey levels, the pixels would come out as 0 and 1/255 instead.
    std::vector<std::uint16_t> map(768, 0);
    map[0] = 0xFFFF;        // index 0: red
    map[256 + 1] = 0xFFFF;  // index 1: green
    b.add_shorts(i0, 320, map);
    auto image = decode_tiff_page(b.build(), 0);
    ASSERT_TRUE(image.has_value()) << image.error().fmt();
    const float* p = image->row(0);
    const float want[] = {1, 0, 0, 1, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(p[i], want[i], 1e-6f) << i;
}

TEST_F(TiffPageDecode, OneBitAndMissingPagesAreUnsupported) {
    const Bytes file = test::read_bytes(kData / "tif_multipage3.tif");
    // Pages 0 and 2 exist but are one-bit; 5 and UINT64_MAX lie past the end. The largest value
    // also checks that the page number is not narrowed or wrapped on its way to the lookup.
    for (const std::uint64_t page : std::initializer_list<std::uint64_t>{0, 2, 5, UINT64_MAX}) {
        const auto result = decode_tiff_page(file, page);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().fmt(), "unsupported or unrecognized image format");
    }
}

}  // namespace
}  // namespace tervix::io
