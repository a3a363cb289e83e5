// Decoding through the image codecs and the fast JPEG decode, checked against the reference tools:
// djpeg for JPEG samples and libpng for 16-bit PNG (orientation, colour and strips:
// decode_orientation_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>

#include "decode_test_fixture.h"
#include "engine/frame_pool.h"
#include "input_support.h"
#include "io/codecs/codecs.h"
#include "io/codecs/fast_jpeg.h"
#include "io/color/input_color.h"
#include "io/color/srgb.h"
#include "io/current_source.h"
#include "io/decode.h"
#include "io/exr/exr_decode.h"
#include "io/image_work.h"
#include "io/orientation.h"

namespace tervix::io {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace decode_cases {
namespace {

using namespace decode_test;

TEST_F(Decode, JxlJpegVariantsEqualDjpegBeforeLinearisation) {
    const auto files = jxl_jpeg_variants();
    ASSERT_EQ(files.size(), 17u);
    test::TempDir dir;
    for (const fs::path& file : files) {
        const Bytes bytes = test::read_bytes(file);
        const Pnm reference = djpeg(file, dir);
        auto record = decode_with_image_codecs(bytes, false, 1, false);
        ASSERT_TRUE(record) << file << ": " << record.error().fmt();
        EXPECT_EQ(record->width, reference.width) << file;
        EXPECT_EQ(record->height, reference.height) << file;
        EXPECT_EQ(record->channels, reference.channels) << file;
        ASSERT_EQ(record->samples.size(), reference.samples.size()) << file;
        EXPECT_TRUE(
            std::equal(reference.samples.begin(), reference.samples.end(), record->samples.begin()))
            << file;
    }
}

TEST_F(Decode, FastJpegEqualsDjpegThroughTheSrgbTable) {
    test::TempDir dir;
    const auto files = jxl_jpeg_variants();
    for (const fs::path& file :
         {files[0], files[8], files[13]}) {  // 4:2:0, grey, a partially interleaved one
        const Bytes bytes = test::read_bytes(file);
        const Pnm reference = djpeg(file, dir);
        auto image = decode_jpeg_fast(bytes, false, 0);
        ASSERT_TRUE(image && *image) << file;
        const engine::RgbaImage& img = **image;
        ASSERT_EQ(img.width, reference.width);
        ASSERT_EQ(img.height, reference.height);
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < std::size_t{img.width} * img.height; ++i) {
            for (int c = 0; c < 3; ++c) {
                const std::uint8_t b =
                    reference.samples[i * reference.channels + (reference.channels == 3 ? c : 0)];
                mismatches += img.data[4 * i + c] != srgb_byte_to_linear(b);
            }
            mismatches += img.data[4 * i + 3] != 1.0f;
        }
        EXPECT_EQ(mismatches, 0u) << file;
    }
}

TEST_F(Decode, FastJpegBoxReducesOnlyPlainFiles) {
    const Bytes bytes = test::read_bytes(test::kJxlTestdata / "flower/flower.png.im_q85_444.jpg");
    auto reduced = decode_jpeg_fast(bytes, true, 500);
    ASSERT_TRUE(reduced && *reduced);
    EXPECT_EQ(std::max((*reduced)->width, (*reduced)->height), 500u);
    auto full = decode_jpeg_fast(bytes, false, 500);
    ASSERT_TRUE(full && *full);
    EXPECT_EQ((*full)->width, 2268u);
    // With an ICC profile the reduce flag is ignored and the profile is applied.
    test::TempDir dir;
    test::write_bytes(dir / "p3.icc", test::display_p3_profile());
    test::write_bytes(dir / "in.jpg", bytes);
    ASSERT_EQ(test::run_tool({"exiftool", "-q", "-icc_profile<=" + (dir / "p3.icc").string(), "-o",
                              (dir / "tagged.jpg").string(), (dir / "in.jpg").string()})
                  .exit_code,
              0);
    const Bytes tagged_bytes = test::read_bytes(dir / "tagged.jpg");
    auto tagged = decode_jpeg_fast(tagged_bytes, true, 500);
    ASSERT_TRUE(tagged && *tagged);
    EXPECT_EQ((*tagged)->width, 2268u);
    // The profile's values are those of the codes scaled to 0..1 and put through the transform.
    auto codes = decode_with_image_codecs(tagged_bytes, false, 1, false);
    ASSERT_TRUE(codes);
    auto scaled = samples_to_rgba(*codes);
    ASSERT_TRUE(scaled);
    apply_input_transform(prepare_input_color(read_jpeg_icc(tagged_bytes)), scaled->values());
    EXPECT_EQ(std::memcmp(scaled->data.data(), (*tagged)->data.data(),
                          scaled->data.size() * sizeof(float)),
              0);
    // CMYK is not handled here.
    auto cmyk = decode_jpeg_fast(test::read_bytes(kData / "jpg_cmyk_swop.jpg"), false, 0);
    ASSERT_TRUE(cmyk);
    EXPECT_FALSE(*cmyk);
    auto not_jpeg = decode_jpeg_fast(test::text_bytes("GIF89a"), false, 0);
    ASSERT_TRUE(not_jpeg);
    EXPECT_FALSE(*not_jpeg);
    auto broken = decode_jpeg_fast(test::read_bytes(kData / "corrupt_header.jpg"), false, 0);
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().fmt().find("libjpeg error"), std::string::npos)
        << broken.error().fmt();
}

TEST_F(Decode, Png16IsExactlyValueOver65535) {
    const Bytes bytes = test::read_bytes(test::kJxlTestdata / "hdr_room.png");
    const test::DecodedPng reference = test::decode_png(bytes);
    ASSERT_EQ(reference.bit_depth, 16);
    auto image = decode_image_bytes(bytes);
    ASSERT_TRUE(image) << image.error().fmt();
    ASSERT_EQ(image->width, reference.width);
    ASSERT_EQ(image->height, reference.height);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < std::size_t{reference.width} * reference.height; ++i) {
        for (int c = 0; c < 3; ++c)
            mismatches += image->data[4 * i + c] != reference.samples[3 * i + c] / 65535.0f;
        mismatches += image->data[4 * i + 3] != 1.0f;
    }
    EXPECT_EQ(mismatches, 0u);
}

// 16-bit samples with a profile (the picture is large enough for the code tables) and without
// one convert to the values of the scaled samples put through the transform, bit for bit, in
// every orientation and in a band of rows.
TEST_F(Decode, SixteenBitCodesThroughTablesEqualTheTransformOfTheScaledSamples) {
    CurrentSourceGuard source("/photos/scan.tif");
    const Bytes bytes = test::read_bytes(kData / "tif16_adobergb.tif");
    auto record = decode_with_image_codecs(bytes, true, 1, false);
    ASSERT_TRUE(record) << record.error().fmt();
    ASSERT_EQ(record->bytes_per_channel, 2);
    ASSERT_GE(std::uint64_t{record->width} * record->height, kWordTableMinPixels);
    ASSERT_TRUE(record->transform && record->transform->profile);
    const InputColorTransform plain = prepare_input_color(IccExtraction::none());
    const InputColorTransform* const transforms[] = {&*record->transform, &plain};
    for (const InputColorTransform* transform : transforms) {
        for (const std::uint16_t o : {1, 6}) {
            SampleView view = sample_view(*record);
            view.transform = nullptr;
            view.orientation = o;
            auto scaled = samples_to_rgba(view);
            ASSERT_TRUE(scaled);
            apply_input_transform(*transform, scaled->values());
            view.transform = transform;
            auto tabled = samples_to_rgba(view);
            ASSERT_TRUE(tabled);
            EXPECT_EQ(std::memcmp(scaled->data.data(), tabled->data.data(),
                                  scaled->data.size() * sizeof(float)),
                      0)
                << "orientation " << o << (transform == &plain ? ", no profile" : "");
            // A band too small for the tables takes the conversion on the floats.
            auto band = samples_rows_to_rgba(view, 3, 5);
            ASSERT_TRUE(band);
            EXPECT_EQ(std::memcmp(scaled->row(3), band->data.data(),
                                  band->data.size() * sizeof(float)),
                      0);
        }
    }
}

TEST_F(Decode, GreyAlpha16AndPlainValues) {
    const Bytes bytes = test::read_bytes(kData / "png16_grayalpha.png");
    const test::DecodedPng reference = test::decode_png(bytes);
    auto image = decode_image_bytes(bytes);
    ASSERT_TRUE(image);
    for (std::size_t i = 0; i < std::size_t{reference.width} * reference.height; i += 97) {
        const float v = reference.samples[2 * i] / 65535.0f;
        EXPECT_EQ(image->data[4 * i], v);
        EXPECT_EQ(image->data[4 * i + 1], v);
        EXPECT_EQ(image->data[4 * i + 2], v);
        EXPECT_EQ(image->data[4 * i + 3], reference.samples[2 * i + 1] / 65535.0f);
    }
    // Input colour off leaves 8-bit 128 at 128/255.
    test::TempDir dir;
    const Bytes rgb = {128, 0, 255};
    test::write_png_rgb8(dir / "one.png", 1, 1, rgb);
    auto plain = decode_image_bytes(test::read_bytes(dir / "one.png"));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->data[0], 128.0f / 255.0f);
    auto linear = decode_live_view_frame(test::read_bytes(dir / "one.png"));
    ASSERT_TRUE(linear);
    EXPECT_EQ(linear->data[0], srgb_byte_to_linear(128));
}

TEST_F(Decode, APictureFillsARecycledFrameWhole) {
    // An odd width, so that runs of four pixels leave a tail; large enough for the frame pool.
    constexpr std::uint32_t w = 1501, h = 1400;
    Bytes rgb(std::size_t{w} * h * 3);
    for (std::size_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>(i * 7 + i / 4501);
    test::TempDir dir;
    test::write_png_rgb8(dir / "big.png", w, h, rgb);
    const Bytes bytes = test::read_bytes(dir / "big.png");
    // A frame of the picture's size full of NaN goes back to the pool, and the decode takes it.
    engine::RgbaImage::filled(w, h, {NAN, NAN, NAN, NAN});
    const std::uint64_t reused = engine::frame_pool_stats().reused;
    auto image = decode_image_bytes(bytes);
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(engine::frame_pool_stats().reused, reused + 1);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
        for (int c = 0; c < 3; ++c) mismatches += image->data[4 * i + c] != rgb[3 * i + c] / 255.0f;
        mismatches += image->data[4 * i + 3] != 1.0f;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(Decode, UnrecognisedAndDamagedInputsGiveErrors) {
    auto unknown = decode_image_bytes(test::text_bytes("hello, this is not an image"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().fmt(), "unsupported or unrecognized image format");
    for (const char* name : {"trunc_png.png", "broken_png.png", "bad_gif_header.gif",
                             "gif_zero_width.gif", "corrupt_header.jpg", "bigtiff_bad_ifd.tif"}) {
        auto r = decode_from_bytes(test::read_bytes(kData / name), true, 1);
        EXPECT_FALSE(r) << name;
    }
    // Loops and truncation that the codecs tolerate still give a picture, never a crash.
    for (const char* name : {"trunc_jpeg.jpg", "tif_ifd_loop.tif"}) {
        (void)decode_from_bytes(test::read_bytes(kData / name), true, 1);
    }
}

// A bomb's claim its bytes cannot hold is refused for what it is; the same claim in a file long
// enough to hold it is a picture too large for the budget, refused by the decoder's limit.
TEST_F(Decode, DecompressionBombsAreRefusedAndHugePicturesAreMemoryRefusals) {
    engine::MemoryBudgetOverride small(engine::MemoryBudget::create(256ull << 20));
    const Bytes bomb = test::read_bytes(kData / "bomb_65500.jpg");
    auto refused = run_in_image_work_scope([&] { return decode_from_bytes(bomb, true, 1); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fmt(),
              "unsupported: the JPEG file claims a 65500 x 65500 picture in only 735 bytes, far "
              "too few to hold it; it is damaged or not a real photograph");
    auto webp = run_in_image_work_scope(
        [&] { return decode_from_bytes(test::read_bytes(kData / "webp_bomb.webp"), true, 1); });
    ASSERT_FALSE(webp);
    EXPECT_TRUE(webp.error().fmt().starts_with(
        "unsupported: the WebP file claims a 16383 x 16383 picture in only 76 bytes"))
        << webp.error().fmt();
    auto huge = run_in_image_work_scope(
        [&] { return decode_from_bytes(test::jpeg_with_padding(bomb, 200'000), true, 1); });
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().fmt(),
              "Not enough memory to allocate image decoder. Close other images and try again");
}

TEST_F(Decode, RefusalsNameTheirWorkingSet) {
    engine::MemoryBudgetOverride small(engine::MemoryBudget::create(32ull << 20));
    const Bytes jpeg = test::read_bytes(test::kJxlTestdata / "flower/flower.png.im_q85_444.jpg");
    auto fast = run_in_image_work_scope([&]() -> std::expected<int, ImageIoError> {
        auto r = decode_jpeg_fast(jpeg, false, 0);
        if (!r) return std::unexpected(r.error());
        return 0;
    });
    ASSERT_FALSE(fast);
    EXPECT_TRUE(fast.error().fmt().starts_with("Not enough memory for JPEG decoder workspace"))
        << fast.error().fmt();
    auto general = run_in_image_work_scope([&] { return decode_from_bytes(jpeg, true, 1); });
    ASSERT_FALSE(general);
    EXPECT_TRUE(general.error().fmt().starts_with(
        "Not enough memory for image decode, conversion and orientation"))
        << general.error().fmt();
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

TEST_F(Decode, OtherFormats) {
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {
        {"gif_static.gif", 128, 128},      {"gif_transparent.gif", 0, 0},
        {"webp_icc_srgb_exif.webp", 0, 0}, {"webp_anim_loop3.webp", 0, 0},
        {"bigtiff_rgb.tif", 0, 0},         {"tif16_rgb_deflate.tif", 0, 0},
        {"tif16_adobergb.tif", 0, 0},      {"tif_ycbcr_jpeg_tiled.tif", 0, 0},
        {"tif_g4_o6.tif", 0, 0},           {"jpg_cmyk_swop.jpg", 0, 0},
    };
    for (const Case& c : cases) {
        auto image = run_in_image_work_scope(
            [&] { return decode_from_bytes(test::read_bytes(kData / c.name), true, 1); });
        ASSERT_TRUE(image) << c.name << ": " << image.error().fmt();
        EXPECT_GT(image->width, 0u) << c.name;
        if (c.width) {
            EXPECT_EQ(image->width, c.width) << c.name;
            EXPECT_EQ(image->height, c.height) << c.name;
        }
    }
    EXPECT_EQ(guess_image_format(test::read_bytes(kData / "gif_static.gif")), 2);
    EXPECT_EQ(guess_image_format(test::text_bytes("nope")), 255);
}

// The format numbers travel outside the image code and never change; a probe needs its whole
// signature, and the rows are tried in order.
TEST(FormatGuess, EachFormatKeepsItsNumberAndName) {
    struct Case {
        const char* what;
        Bytes bytes;
        std::uint8_t number;
        std::string_view name;
    };
    const Case cases[] = {
        {"PNG file", test::read_bytes(kData / "png_displayp3_8x8.png"), 0, "Png"},
        {"JPEG file", test::read_bytes(kData / "1x1_exif_xmp.jpg"), 1, "Jpeg"},
        {"GIF file", test::read_bytes(kData / "gif_static.gif"), 2, "Gif"},
        {"GIF87a", {'G', 'I', 'F', '8', '7', 'a'}, 2, "Gif"},
        {"WebP file", test::read_bytes(kData / "webp_icc_srgb_exif.webp"), 3, "WebP"},
        {"TIFF file", test::read_bytes(kData / "tif16_rgb_deflate.tif"), 4, "Tiff"},
        {"BigTIFF file", test::read_bytes(kData / "bigtiff_rgb.tif"), 4, "Tiff"},
        {"big-endian TIFF", {'M', 'M', 0, 42}, 4, "Tiff"},
        {"OpenEXR magic", {0x76, 0x2F, 0x31, 0x01}, 5, "OpenExr"},
        // HEIF has a row of its own (the decode reads it), but the guess does not name it.
        {"HEIF file", test::read_bytes(kData / "heic_p3_small.heic"), 255, "Heic"},
        {"PNG signature cut short", {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A}, 255, "unknown"},
        {"JPEG start without a marker", {0xFF, 0xD8, 0x00}, 255, "unknown"},
        {"RIFF without WEBP", test::text_bytes("RIFF....WAVE"), 255, "unknown"},
        {"TIFF version 44", {'I', 'I', 44, 0}, 255, "unknown"},
        {"OpenEXR magic cut short", {0x76, 0x2F, 0x31}, 255, "unknown"},
        {"no bytes", {}, 255, "unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(guess_image_format(c.bytes), c.number) << c.what;
        EXPECT_EQ(guess_codec(c.bytes).format.name, c.name) << c.what;
    }
    // A new row comes with its cases here.
    for (const CodecRow& row : codec_rows()) {
        const auto has_case = [&](const Case& c) { return c.name == row.format.name; };
        EXPECT_TRUE(std::ranges::any_of(cases, has_case)) << row.format.name << " has no case";
    }
}

// OpenEXR bytes go to the OpenEXR reader: its beauty at full size, never turned by an orientation
// and equal to the reader's own bounded decode with no edge. The codecs never open OpenEXR; a
// damaged header is refused with the reader's text.
TEST_F(Decode, OpenExrBytesGoToTheOpenExrReader) {
    const Bytes exr = test::read_bytes(kData / "exr_displaywindow.exr");  // 501 x 401
    auto image = decode_from_bytes(exr, true, 6);
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(image->width, 501u);  // not turned by orientation 6
    EXPECT_EQ(image->height, 401u);
    const auto reader = run_in_image_work_scope([&] { return decode_exr_bounded(exr, 0); });
    ASSERT_TRUE(reader) << reader.error().fmt();
    ASSERT_EQ(reader->data.size(), image->data.size());
    EXPECT_EQ(
        std::memcmp(reader->data.data(), image->data.data(), image->data.size() * sizeof(float)),
        0);
    auto opened = open_codec(exr, guess_codec(exr), 1 << 20);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "The image format could not be determined");

    const Bytes damaged = {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0};
    auto refused = decode_from_bytes(damaged, true, 6);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().fmt().starts_with("unsupported: OpenEXR header: "))
        << refused.error().fmt();
}

}  // namespace
}  // namespace decode_cases
}  // namespace tervix::io
