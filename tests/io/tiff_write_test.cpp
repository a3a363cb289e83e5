// The TIFF writer: byte layout of the one directory, the EXIF sub-directory, long values and the
// strip; the 4 GiB refusal; memory refusals; and libtiff's tools reading what it writes.
#include "io/tiff/tiff_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "engine/memory.h"
#include "output_support.h"

namespace tervix::io {
namespace {

using test::le16;
using test::le32;

// One row of the layout table. The sample count decides both results: BitsPerSample and
// SampleFormat hold one two-byte value per sample, so they fit inside their directory entries for
// one sample and move to the long-value area for three or four.
struct BaseLayoutCase {
    std::uint16_t samples;
    std::size_t entries;
    std::uint32_t pixel_offset;
};

class BaseLayout : public ::testing::TestWithParam<BaseLayoutCase> {};

TEST_P(BaseLayout, PixelsStartAfterDirectoryAndLongValues) {
    const auto c = GetParam();
    const std::uint32_t w = 3, h = 2;
    std::vector<std::uint8_t> pixels(w * h * c.samples * 2);
    // Counting from 1 keeps every byte non-zero (the largest case has 48 bytes), so a strip left
    // zeroed cannot compare equal to the pixels.
    std::iota(pixels.begin(), pixels.end(), 1);
    auto entries = base_tiff_entries(w, h, pixels.size(), c.samples == 1 ? 1 : 2, c.samples, 16, 1);
    // Checked before the write because the entries are moved into write_tiff and their count is
    // gone afterwards.
    ASSERT_EQ(entries.size(), c.entries);
    const auto file = write_tiff(pixels, std::move(entries));

    // An ASSERT, not an EXPECT: the reads below index the file at fixed offsets and need it to
    // have its full length.
    ASSERT_EQ(file.size(), c.pixel_offset + pixels.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 2), "II");
    EXPECT_EQ(le16(file, 2), 42);
    EXPECT_EQ(le32(file, 4), 8u);
    const auto dir = test::tiff_directory(file, 8);
    ASSERT_EQ(dir.size(), c.entries);
    EXPECT_TRUE(
        std::is_sorted(dir.begin(), dir.end(), [](auto& a, auto& b) { return a.tag < b.tag; }));
    // Tag 273 is StripOffsets. Its value can only be known once the directory and the long values
    // have their sizes, so the writer has to fill it in itself.
    const auto strip = std::find_if(dir.begin(), dir.end(), [](auto& e) { return e.tag == 273; });
    ASSERT_NE(strip, dir.end());
    EXPECT_EQ(strip->value, c.pixel_offset);
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + c.pixel_offset));
    // The link to the next directory follows the 8 header bytes, the 2 count bytes and the
    // entries. With 14 entries it is at 178, and the long values start at 182.
    EXPECT_EQ(le32(file, 8 + 2 + 12 * c.entries), 0u) << "no next directory";
}

// Each offset is 14 fixed bytes (8 of header, 2 of entry count, 4 of next-directory link), 12 per
// entry, then the long values. Three samples need 6 + 6 bytes for the per-sample values and 8 for
// Software, so 20; four need 8 + 8 + 8 = 24; one sample leaves only the 8 of Software.
INSTANTIATE_TEST_SUITE_P(Samples, BaseLayout,
                         ::testing::Values(BaseLayoutCase{3, 14, 14 + 168 + 20},
                                           BaseLayoutCase{4, 15, 14 + 180 + 24},
                                           BaseLayoutCase{1, 14, 14 + 168 + 8}));

TEST(TiffWriter, SortsStablyAndKeepsDuplicateTags) {
    // Tag 300 appears twice with different values, so the result shows both that neither entry is
    // dropped and that equal tags keep the order they were passed in.
    std::vector<IfdEntry> entries{short_entry(300, 1), short_entry(5, 7), short_entry(300, 2),
                                  long_entry(273, 0)};
    const std::vector<std::uint8_t> pixels{9, 9};
    const auto file = write_tiff(pixels, std::move(entries));
    const auto dir = test::tiff_directory(file, 8);
    ASSERT_EQ(dir.size(), 4u);
    EXPECT_EQ(dir[0].tag, 5);
    EXPECT_EQ(dir[1].tag, 273);
    EXPECT_EQ(dir[2].tag, 300);
    EXPECT_EQ(dir[2].value, 1u);
    EXPECT_EQ(dir[3].tag, 300);
    EXPECT_EQ(dir[3].value, 2u);
    // Four entries take 48 bytes, so the strip starts at 62; the 0 given for tag 273 is only a
    // placeholder.
    EXPECT_EQ(dir[1].value, 14u + 48u) << "strip right after the directory: no long values";
}

TEST(TiffWriter, OddLongValueIsPaddedToEvenOffset) {
    const std::vector<std::uint8_t> profile{1, 2, 3, 4,
                                            5};  // odd length, stored in the long-value area
    // The profile is passed first but stored second: long values follow the sorted tag order (305
    // before 34675), not the order of this list.
    std::vector<IfdEntry> entries{icc_profile_entry(profile), ascii_entry(305, "Tervix"),
                                  long_entry(273, 0)};
    const auto file = write_tiff(std::vector<std::uint8_t>{0xAB}, std::move(entries));
    const auto dir = test::tiff_directory(file, 8);
    // 3 entries: area starts at 14 + 36 = 50; Software (7 bytes -> 8) then the profile (5 -> 6).
    ASSERT_EQ(dir[1].tag, 305);
    EXPECT_EQ(dir[1].value, 50u);
    ASSERT_EQ(dir[2].tag, 34675);
    EXPECT_EQ(dir[2].value, 58u);
    // The count stays at the true 5 bytes. Padding moves the next offset but must not show up in
    // the count, or a reader would take the pad byte for profile data.
    EXPECT_EQ(dir[2].count, 5u);
    EXPECT_EQ(file[63], 0) << "pad byte after the odd profile";
    EXPECT_EQ(dir[0].value, 64u);
    EXPECT_EQ(file[64], 0xAB);
}

TEST(TiffWriter, IfdBlockPlacesShortValuesInlineAndPadsTheArea) {
    std::vector<std::uint8_t> area{
        0xEE};  // already one byte long: the next value starts at base + 1
    std::vector<IfdEntry> entries{ascii_entry(0x010F, "AB"), ascii_entry(0x0110, "ABCD")};
    // The base of 100 is the file offset where the area will start, so a stored offset is 100 plus
    // the area's length when the value is appended. The block itself comes back as 2 count bytes,
    // two entries of 12 and a 4-byte link.
    const auto dir = write_ifd_block(std::move(entries), 100, area);
    ASSERT_EQ(dir.size(), 2u + 24u + 4u);
    EXPECT_EQ(le32(dir, 2 + 4), 3u);  // count of "AB" + NUL
    // Values of up to four bytes sit in the entry's own last field. The first entry starts at byte
    // 2, so its value is at 10 to 13: three bytes of text with the NUL, then a zero fill. The
    // explicit length keeps the NUL in the expected string.
    EXPECT_EQ(std::string(dir.begin() + 10, dir.begin() + 13), std::string("AB\0", 3));
    EXPECT_EQ(dir[13], 0);
    EXPECT_EQ(le32(dir, 14 + 4), 5u);
    // "ABCD" with its NUL is five bytes, one too many for the inline field, so the second entry
    // (at byte 14) holds an offset: 100 + 1 byte already in the area.
    EXPECT_EQ(le32(dir, 14 + 8), 101u);
    ASSERT_EQ(area.size(), 6u) << "1 + 5 bytes, already even";
    EXPECT_EQ(std::string(area.begin() + 1, area.end()), std::string("ABCD\0", 5));
}

TEST(TiffWriter, ExifLayoutPointsAtTheSubDirectory) {
    std::vector<std::uint8_t> pixels(2 * 1 * 6, 0x11);
    auto entries = base_tiff_entries(2, 1, pixels.size(), 2, 3, 16, 1);
    // Taken before the move; the writer adds one entry of its own, the pointer to the
    // sub-directory, so directory 0 ends up with n + 1.
    const std::size_t n = entries.size();
    std::vector<IfdEntry> exif{long_entry(0xA002, 2), long_entry(0xA003, 1),
                               ascii_entry(0xA434, "Lens 50mm")};
    const auto file = write_tiff_with_exif(pixels, std::move(entries), std::move(exif));
    const auto dir0 = test::tiff_directory(file, 8);
    ASSERT_EQ(dir0.size(), n + 1);
    const auto ptr = std::find_if(dir0.begin(), dir0.end(), [](auto& e) { return e.tag == 34665; });
    ASSERT_NE(ptr, dir0.end());
    // The sub-directory comes straight after directory 0: 8 + 2 + 12 * (n + 1) + 4 = 26 + 12n,
    // which is 194 for the 14 entries of a three-sample image.
    EXPECT_EQ(ptr->value, 26 + 12 * n);
    const auto sub = test::tiff_directory(file, ptr->value);
    ASSERT_EQ(sub.size(), 3u);
    // The shared long-value area follows both directories. The sub-directory adds 2 + 36 + 4 bytes
    // to 26 + 12n, so the area starts at 236 when n is 14.
    const std::uint32_t area = 32 + 12 * n + 12 * 3;
    EXPECT_EQ(sub[2].tag, 0xA434);
    // directory 0's long values (BitsPerSample 6, SampleFormat 6, Software 8) come first.
    EXPECT_EQ(sub[2].value, area + 20);
    const auto strip = std::find_if(dir0.begin(), dir0.end(), [](auto& e) { return e.tag == 273; });
    // The lens name takes 9 characters and a NUL, so 10 bytes and no padding. The strip therefore
    // starts at 236 + 20 + 10 = 266 and the file ends at 278.
    EXPECT_EQ(strip->value, area + 20 + 10);
    EXPECT_EQ(file.size(), strip->value + pixels.size());

    test::TempDir dir;
    const auto path = dir / "exif.tif";
    test::write_bytes(path, file);
    // The checks above only prove agreement with this test's own arithmetic; independent readers
    // must also follow the pointer and find the tags behind it.
    const auto info = test::run_tool({"tiffinfo", path.string()});
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_EQ(test::exiftool_value(path, "LensModel"), "Lens 50mm");
    EXPECT_EQ(test::exiftool_value(path, "ExifImageWidth"), "2");
}

// A strip written in place must give the file a copied strip gives: the writer sees exactly the
// strip (zeroed, right after the long values), and nothing before it moves.
TEST(TiffWriter, StripWrittenInPlaceMatchesTheCopiedStrip) {
    std::vector<std::uint8_t> pixels(5 * 3 * 8);
    std::iota(pixels.begin(), pixels.end(), 7);
    // The lists are built afresh for each call, so the in-place and the copied write start from
    // equal entries.
    const auto entries = [&] { return base_tiff_entries(5, 3, pixels.size(), 2, 4, 16, 1); };
    const auto exif = [] {
        return std::vector<IfdEntry>{long_entry(0xA002, 5), ascii_entry(0xA434, "Lens 50mm")};
    };
    for (const bool with_exif : {false, true}) {
        std::size_t calls = 0;
        bool zeroed = true;
        std::size_t seen = 0;
        const TiffStrip strip(pixels.size(), [&](std::span<std::uint8_t> out) {
            ++calls;
            seen = out.size();
            // This must run before the copy below, which overwrites the bytes being checked.
            zeroed = std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; });
            std::copy(pixels.begin(), pixels.end(), out.begin());
        });
        const auto in_place = with_exif ? write_tiff_with_exif(strip, entries(), exif())
                                        : write_tiff(strip, entries());
        const auto copied = with_exif ? write_tiff_with_exif(pixels, entries(), exif())
                                      : write_tiff(pixels, entries());
        EXPECT_EQ(calls, 1u) << with_exif;
        EXPECT_EQ(seen, pixels.size()) << with_exif;
        EXPECT_TRUE(zeroed) << with_exif;
        EXPECT_EQ(in_place, copied) << with_exif;
        const auto dir = test::tiff_directory(copied, 8);
        const auto offset =
            std::find_if(dir.begin(), dir.end(), [](auto& e) { return e.tag == 273; })->value;
        EXPECT_EQ(copied.size(), offset + pixels.size()) << with_exif;
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), copied.begin() + offset)) << with_exif;
    }
}

TEST(TiffWriter, RefusedOutputNeverRunsTheStripWriter) {
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1024));
    bool ran = false;
    // The 4096-byte strip alone is past the 1024-byte budget, so the refusal has to come before
    // the callback is given any memory to fill.
    const TiffStrip strip(4096, [&](std::span<std::uint8_t>) { ran = true; });
    EXPECT_THROW((void)write_tiff(strip, base_tiff_entries(64, 64, 4096, 1, 1, 8, 1)),
                 engine::MemoryError);
    EXPECT_FALSE(ran);
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

struct PixelBytesCase {
    std::uint64_t w, h, bpp;
    bool accepted;
};

class PixelBytes : public ::testing::TestWithParam<PixelBytesCase> {};

TEST_P(PixelBytes, RefusesFourGibibytesAndMore) {
    const auto c = GetParam();
    // The result holds the byte count on success and an error otherwise; the count is compared
    // only for accepted sizes.
    const auto r = check_tiff_pixel_bytes(c.w, c.h, c.bpp);
    EXPECT_EQ(r.has_value(), c.accepted);
    if (r) {
        EXPECT_EQ(*r, c.w * c.h * c.bpp);
    }
}

// The limit sits between the first two rows: 4294967295 bytes still fit a 32-bit offset, while
// 65536 * 65536 is exactly 2^32 and is refused. The third row reaches the same 2^32 only through
// its bytes per pixel.
INSTANTIATE_TEST_SUITE_P(Limits, PixelBytes,
                         ::testing::Values(PixelBytesCase{4294967295ull, 1, 1, true},
                                           PixelBytesCase{65536, 65536, 1, false},
                                           PixelBytesCase{32768, 32768, 4, false},
                                           PixelBytesCase{1000, 1000, 6, true}));

TEST(TiffWriter, PixelByteRefusalTexts) {
    const auto big = check_tiff_pixel_bytes(65536, 65536, 1);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().fmt(),
              "unsupported: 65536 by 65536 is 4294967296 bytes of pixels, past the 4 GB a TIFF "
              "directory can point "
              "at; this writer does not write BigTIFF");
    // This product is 2^84. Wrapped to 64 bits it would be 0 and look like a tiny image, so the
    // overflow needs its own check and its own text.
    const auto overflow = check_tiff_pixel_bytes(1ull << 40, 1ull << 40, 16);
    ASSERT_FALSE(overflow);
    EXPECT_NE(overflow.error().fmt().find("exceed addressable memory"), std::string::npos);
}

TEST(TiffWriter, MemoryRefusalIsThrownAsTheMemoryError) {
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1024));
    std::vector<std::uint8_t> pixels(4096);
    try {
        (void)write_tiff(pixels, base_tiff_entries(64, 64, pixels.size(), 1, 1, 8, 1));
        // Reached only if the write succeeds. A try block is used because the test also reads the
        // exception's message.
        FAIL() << "expected a refusal";
    } catch (const engine::MemoryError& e) {
        EXPECT_NE(e.message().find("TIFF output and metadata"), std::string::npos) << e.message();
    }
    EXPECT_EQ(engine::memory_scope_depth(), 0u) << "nothing left reserved";
}

TEST(TiffWriter, ResolutionEntriesClampDpi) {
    // Both ends of the clamp are covered: 0 becomes 1, 70000 becomes 65535, and 300 passes through
    // unchanged.
    for (auto [dpi, expected] : {std::pair{0u, 1u}, {300u, 300u}, {70000u, 65535u}}) {
        const auto r = resolution_entries(dpi);
        EXPECT_EQ(r[0].tag, 282);
        // A resolution is a rational, stored as numerator then denominator, four bytes each; the
        // denominator stays 1. Tag 296 with value 2 gives the unit as inches.
        EXPECT_EQ(le32(r[0].value, 0), expected);
        EXPECT_EQ(le32(r[0].value, 4), 1u);
        EXPECT_EQ(r[2].tag, 296);
        EXPECT_EQ(le16(r[2].value, 0), 2);
    }
}

}  // namespace
}  // namespace tervix::io
