// Camera metadata and keywords embedded in JPEG and PNG outputs: the EXIF block's layout, the
// splicing rules, and exiftool, exiv2 and our own reader reading the result back.
#include "io/metadata/metadata_embed.h"

#include <gtest/gtest.h>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"
#include "io/metadata/exif.h"
#include "io/metadata/render_xmp.h"
#include "output_support.h"

namespace tervix::io {
namespace {

// Shared sample record whose values have exact readings on the far side: 28/10 must come back as
// 2.8 and 1/250 as 0.004. The exposure bias is negative so that the signed path is covered too.
ExportMetadata camera_metadata() {
    ExportMetadata m;
    m.make = "Canon";
    m.model = "Canon EOS R5";
    m.lens_model = "RF50mm F1.2 L USM";
    m.date_time = "2024:05:01 12:34:56";
    m.iso = 400;
    m.f_number = Rational{28, 10};
    m.exposure_time = Rational{1, 250};
    m.focal_length = Rational{50, 1};
    m.focal_length_35mm = 50;
    m.exposure_bias = Rational{-1, 3};
    m.artist = "A. Photographer";
    m.copyright = "(c) 2024";
    return m;
}

// Each test gets its own budget override and temporary directory. Both are members, so they are in
// place before the test body runs and last until it ends.
class Embed : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(1ull << 30)};
    test::TempDir dir_;

    // Width and height differ, so swapped dimensions would show in the EXIF pixel sizes.
    static engine::RgbaImage small_image() {
        auto image = engine::RgbaImage::create(8, 6);
        for (auto& v : image.values()) v = 0.4f;
        return image;
    }
};

TEST_F(Embed, JpegAndPngCarryCameraFactsAndKeywordsForIndependentReaders) {
    const auto meta = camera_metadata();
    // The second keyword holds characters that XML must escape, and the third a non-ASCII letter,
    // so both the escaping and the UTF-8 have to survive the round trip.
    const std::vector<std::string> keywords{"holiday", "a<b & c", "Zürich"};
    // The last argument is width, height and dpi. The same block and packet go into both
    // containers; only the insert functions differ.
    const auto block = build_exif_block(meta, {8, 6, 300});
    const auto packet = build_keywords_xmp(keywords);

    auto jpeg = *encode_jpeg(small_image(), 90);
    jpeg_insert_exif(jpeg, block);
    jpeg_insert_xmp(jpeg, packet);
    auto png = *encode_png8(small_image());
    png_insert_exif(png, block);
    png_insert_xmp(png, packet);
    // IEND has to stay the last chunk of a PNG, so the metadata chunks must land before it.
    EXPECT_EQ(test::png_chunk_types(png).back(), "IEND");

    for (const auto& [name, bytes] : {std::pair{"out.jpg", jpeg}, std::pair{"out.png", png}}) {
        const auto path = dir_ / name;
        test::write_bytes(path, bytes);
        // Doubling -s prints bare "Tag: value" lines without column padding, and -n prints raw
        // numbers, which is why the checks below look for 0.004 rather than 1/250 and for
        // orientation 1 rather than a phrase.
        const auto exif =
            test::run_tool({"exiftool", "-s", "-s", "-n", "-Make", "-Model", "-ISO", "-FNumber",
                            "-LensModel", "-Subject", "-ExposureTime", "-ExposureCompensation",
                            "-XResolution", "-Orientation", "-Software", path.string()});
        EXPECT_NE(exif.output.find("Make: Canon\n"), std::string::npos) << name << exif.output;
        EXPECT_NE(exif.output.find("Model: Canon EOS R5\n"), std::string::npos) << exif.output;
        EXPECT_NE(exif.output.find("ISO: 400\n"), std::string::npos) << exif.output;
        EXPECT_NE(exif.output.find("FNumber: 2.8\n"), std::string::npos) << exif.output;
        EXPECT_NE(exif.output.find("LensModel: RF50mm F1.2 L USM\n"), std::string::npos)
            << exif.output;
        // exiftool joins list items with a comma and a space, so this one line proves the number,
        // order and unescaped text of the keywords.
        EXPECT_NE(exif.output.find("Subject: holiday, a<b & c, Zürich\n"), std::string::npos)
            << exif.output;
        EXPECT_NE(exif.output.find("ExposureTime: 0.004\n"), std::string::npos) << exif.output;
        EXPECT_NE(exif.output.find("XResolution: 300\n"), std::string::npos) << exif.output;
        EXPECT_NE(exif.output.find("Orientation: 1\n"), std::string::npos) << exif.output;
        EXPECT_NE(exif.output.find("Software: Tervix\n"), std::string::npos) << exif.output;
        EXPECT_EQ(exif.output.find("Warning"), std::string::npos) << exif.output;

        // The "kt" flags print each key with its translated value, and -q silences exiv2's own
        // warnings.
        const auto exiv2 = test::run_tool({"exiv2", "-q", "-P", "kt", path.string()});
        for (const char* expected :
             {"Exif.Image.Make", "Exif.Image.Model", "Exif.Photo.ISOSpeedRatings",
              "Exif.Photo.FNumber", "Exif.Photo.LensModel", "Xmp.dc.subject"})
            EXPECT_NE(exiv2.output.find(expected), std::string::npos)
                << name << " " << expected << exiv2.output;
        EXPECT_NE(exiv2.output.find("RF50mm F1.2 L USM"), std::string::npos) << exiv2.output;
        EXPECT_NE(exiv2.output.find("holiday"), std::string::npos) << exiv2.output;

        // Our reader works on the bytes in memory, for the JPEG and the PNG alike, and must return
        // the fields as they were given, rationals included.
        const auto back = read_embedded_exif(bytes);
        EXPECT_EQ(back.make, meta.make);
        EXPECT_EQ(back.model, meta.model);
        EXPECT_EQ(back.lens_model, meta.lens_model);
        EXPECT_EQ(back.iso, meta.iso);
        EXPECT_EQ(back.f_number, meta.f_number);
        EXPECT_EQ(back.exposure_bias, meta.exposure_bias);
        EXPECT_EQ(back.date_time, meta.date_time);
        EXPECT_EQ(back.artist, meta.artist);
        EXPECT_EQ(back.copyright, meta.copyright);
        EXPECT_EQ(back.focal_length_35mm, meta.focal_length_35mm);
        EXPECT_EQ(back.pixel_width, 8u);
        // The Software tag checked above names Tervix, yet that alone must not make the reader
        // take the file for a render.
        EXPECT_FALSE(back.rendered) << "exports are not marked as renders";
    }
}

TEST_F(Embed, JpegSegmentOrderExifFirstThenXmpThenJfif) {
    auto jpeg = *encode_jpeg(small_image(), 80);
    // The encoder's output starts with JFIF's APP0, so the order checked below is the work of the
    // insert calls.
    ASSERT_EQ(test::jpeg_markers(jpeg)[0], 0xE0);
    // EXIF goes in first and XMP second; the XMP segment must then follow the EXIF one instead of
    // displacing it from the front.
    jpeg_insert_exif(jpeg, build_exif_block({}, {8, 6, 72}));
    jpeg_insert_xmp(jpeg, build_keywords_xmp(std::vector<std::string>{"k"}));
    const auto markers = test::jpeg_markers(jpeg);
    ASSERT_GE(markers.size(), 4u);
    EXPECT_EQ(markers[0], 0xE1);
    EXPECT_EQ(markers[1], 0xE1);
    EXPECT_EQ(markers[2], 0xE0);
    EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 10), "Exif");
    // A segment's length counts its own two bytes but not the marker. The EXIF length sits at
    // offset 4, after SOI and the marker, so 4 plus that length is where the next segment starts.
    // Its payload begins 4 bytes later, with the 28-character XMP identifier.
    const std::size_t xmp_at = 4 + test::be32(std::vector<std::uint8_t>{0, 0, jpeg[4], jpeg[5]}, 0);
    EXPECT_EQ(std::string(jpeg.begin() + xmp_at + 4, jpeg.begin() + xmp_at + 32),
              "http://ns.adobe.com/xap/1.0/");
}

TEST_F(Embed, SizeLimitsOfJpegSegments) {
    // Only the start and end markers, so any growth is the inserted segment, whose length field
    // lies at bytes 4 and 5.
    const std::vector<std::uint8_t> soi{0xFF, 0xD8, 0xFF, 0xD9};
    struct Case {
        std::size_t size;
        bool inserted;
    };
    // The 16-bit length covers itself (2 bytes), the "Exif" identifier with two NULs (6) and the
    // block: 2 + 6 + 65527 = 65535. One byte more cannot be expressed, and the file stays as it
    // was.
    for (auto c : {Case{65527, true}, Case{65528, false}}) {
        auto jpeg = soi;
        jpeg_insert_exif(jpeg, std::vector<std::uint8_t>(c.size, 1));
        EXPECT_EQ(jpeg.size() > soi.size(), c.inserted) << c.size;
        if (c.inserted) {
            EXPECT_EQ((jpeg[4] << 8 | jpeg[5]), 65535);
        }
    }
    // XMP has a longer identifier, 28 characters and a NUL, so less room is left: 2 + 29 + 65504 =
    // 65535.
    for (auto c : {Case{65504, true}, Case{65505, false}}) {
        auto jpeg = soi;
        jpeg_insert_xmp(jpeg, std::string(c.size, 'x'));
        EXPECT_EQ(jpeg.size() > soi.size(), c.inserted) << c.size;
        if (c.inserted) {
            EXPECT_EQ((jpeg[4] << 8 | jpeg[5]), 65535);
        }
    }
    // Without the FF D8 start marker, both functions must leave the buffer alone.
    std::vector<std::uint8_t> not_jpeg{1, 2, 3, 4};
    jpeg_insert_exif(not_jpeg, std::vector<std::uint8_t>{1});
    jpeg_insert_xmp(not_jpeg, "x");
    EXPECT_EQ(not_jpeg, (std::vector<std::uint8_t>{1, 2, 3, 4}));
    // An APP1 whose length runs past the end: no XMP inserted.
    std::vector<std::uint8_t> torn{0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 0, 0};
    // The length 0x4000 claims 16384 bytes in a buffer of 8.
    const auto before = torn;
    jpeg_insert_xmp(torn, "x");
    EXPECT_EQ(torn, before);
}

TEST_F(Embed, PngWithoutIendIsLeftUnchanged) {
    auto png = *encode_png8(small_image());
    // An IEND chunk has no data, so it is 12 bytes: length, type and CRC of 4 each.
    png.resize(png.size() - 12);  // drop IEND
    const auto before = png;
    png_insert_exif(png, std::vector<std::uint8_t>{1, 2, 3});
    png_insert_xmp(png, "x");
    EXPECT_EQ(png, before);
}

// Each field is picked to meet one rule of the block: inline or separate storage, clamping to the
// field's range, or the sign. Entries are checked by index, so their order in the directory
// matters.
TEST(ExifBlock, LayoutAndValueLimits) {
    ExportMetadata m;
    m.make = "AB";     // 3 bytes with NUL: inline
    m.model = "ABCD";  // 5 bytes: data area, then padded
    m.iso = 102400;
    m.exposure_bias = Rational{-1, 3};
    m.f_number = Rational{-28, 10};
    // The dpi is held between 1 and 65535.
    for (auto [dpi, expected] : {std::pair{0u, 1u}, {300u, 300u}, {100000u, 65535u}}) {
        const auto block = build_exif_block(m, {640, 480, dpi});
        // The explicit length keeps the NUL, which would otherwise end the string.
        ASSERT_EQ(std::string(block.begin(), block.begin() + 4), std::string("II*\0", 4));
        // The first directory follows the 8-byte TIFF header.
        const auto ifd0 = test::tiff_directory(block, 8);
        // Make, Model, Orientation, XRes, YRes, Unit, Software, pointer
        ASSERT_EQ(ifd0.size(), 8u);
        EXPECT_EQ(ifd0[0].tag, 0x010F);
        EXPECT_EQ(ifd0[0].count, 3u);
        // Values of up to 4 bytes sit in the entry itself; 'A', 'B' and NUL read as a
        // little-endian number give 0x004241.
        EXPECT_EQ(ifd0[0].value, 0x004241u);
        EXPECT_EQ(ifd0[1].count, 5u);
        EXPECT_EQ(ifd0[3].tag, 0x011A);
        // A rational takes 8 bytes, so the entry holds an offset to the numerator, with the
        // denominator 4 bytes after it.
        EXPECT_EQ(test::le32(block, ifd0[3].value), expected);
        EXPECT_EQ(test::le32(block, ifd0[3].value + 4), 1u);
        EXPECT_EQ(ifd0[7].tag, 0x8769);
        // This equals 110: header 8, entry count 2, eight entries of 12 and the 4-byte
        // next-directory offset. The sub-directory thus follows directly, with none of the first
        // directory's data in between.
        EXPECT_EQ(ifd0[7].value, 12u * 7 + 26);
        const auto sub = test::tiff_directory(block, ifd0[7].value);
        // FNumber, ISO, ExposureBias, PixelX, PixelY
        ASSERT_EQ(sub.size(), 5u);
        EXPECT_EQ(sub[0].tag, 0x829D);
        EXPECT_EQ(test::le32(block, sub[0].value), 0u) << "negative numerator limited to 0";
        EXPECT_EQ(test::le32(block, sub[0].value + 4), 10u);
        EXPECT_EQ(sub[1].tag, 0x8827);
        // ISO 102400 does not fit a 16-bit field and is stored as the largest value that does.
        EXPECT_EQ(sub[1].value, 65535u);
        EXPECT_EQ(sub[2].tag, 0x9204);
        // Unlike the f-number, the bias is a signed rational, so its numerator keeps the minus
        // sign.
        EXPECT_EQ(static_cast<std::int32_t>(test::le32(block, sub[2].value)), -1);
        EXPECT_EQ(test::le32(block, sub[2].value + 4), 3u);
        EXPECT_EQ(sub[3].value, 640u);
        EXPECT_EQ(sub[4].value, 480u);
        EXPECT_EQ(block.size() % 2, 0u);
    }
}

TEST(ExifBlock, EmptyRecordStillGivesAValidBlock) {
    const auto block = build_exif_block({}, {1, 1, 72});
    const auto ifd0 = test::tiff_directory(block, 8);
    // Make and Model are left out when empty, which takes the eight entries of the previous test
    // down to six.
    ASSERT_EQ(ifd0.size(), 6u);
    // The pointer has the highest tag, so it comes last whatever optional entries are present.
    const auto sub = test::tiff_directory(block, ifd0.back().value);
    EXPECT_EQ(sub.size(), 2u);
    const auto parsed = parse_exif_ifds(block);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->orientation, 1);
    EXPECT_EQ(parsed->pixel_width, 1u);
}

}  // namespace
}  // namespace tervix::io
