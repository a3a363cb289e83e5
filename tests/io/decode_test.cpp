// Decoding through the image codecs and the fast JPEG decode, checked against the reference tools:
// djpeg for JPEG samples, libpng for 16-bit PNG, exiftool for orientation, transicc for colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include <fmt/format.h>
#include <oneapi/tbb/task_arena.h>

#include "engine/frame_pool.h"
#include "input_support.h"
#include "io/codecs/codecs.h"
#include "io/codecs/fast_jpeg.h"
#include "io/color/srgb.h"
#include "io/current_source.h"
#include "io/decode.h"
#include "io/exr/exr_decode.h"
#include "io/image_work.h"
#include "io/orientation.h"

namespace tervix::io {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";

// A private budget of known size for every decode test.
class Decode : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(2ull << 30)};
};

// The pixel bytes of a binary PPM/PGM (djpeg's output).
struct Pnm {
    int channels = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes samples;
};

Pnm read_pnm(const Bytes& file) {
    Pnm out;
    std::size_t pos = 0;
    std::vector<std::string> fields;
    while (fields.size() < 4) {
        while (pos < file.size() && std::isspace(file[pos])) ++pos;
        std::string f;
        while (pos < file.size() && !std::isspace(file[pos]))
            f.push_back(static_cast<char>(file[pos++]));
        fields.push_back(f);
    }
    ++pos;
    out.channels = fields[0] == "P6" ? 3 : 1;
    out.width = static_cast<std::uint32_t>(std::stoul(fields[1]));
    out.height = static_cast<std::uint32_t>(std::stoul(fields[2]));
    out.samples.assign(file.begin() + static_cast<std::ptrdiff_t>(pos), file.end());
    return out;
}

Pnm djpeg(const fs::path& jpeg, const test::TempDir& dir) {
    const fs::path out = dir / "djpeg.pnm";
    const auto r =
        test::run_tool({"djpeg", "-dct", "int", "-pnm", "-outfile", out.string(), jpeg.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return read_pnm(test::read_bytes(out));
}

std::vector<fs::path> jxl_jpeg_variants() {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(test::kJxlTestdata / "flower")) {
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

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
    auto tagged = decode_jpeg_fast(test::read_bytes(dir / "tagged.jpg"), true, 500);
    ASSERT_TRUE(tagged && *tagged);
    EXPECT_EQ((*tagged)->width, 2268u);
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

TEST_F(Decode, DecompressionBombsAreMemoryRefusals) {
    engine::MemoryBudgetOverride small(engine::MemoryBudget::create(256ull << 20));
    auto bomb = run_in_image_work_scope(
        [&] { return decode_from_bytes(test::read_bytes(kData / "bomb_65500.jpg"), true, 1); });
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().fmt(),
              "Not enough memory to allocate image decoder. Close other images and try again");
    // libwebp refuses this canvas itself, before any pixel memory is asked for.
    auto webp = run_in_image_work_scope(
        [&] { return decode_from_bytes(test::read_bytes(kData / "webp_bomb.webp"), true, 1); });
    ASSERT_FALSE(webp);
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

// --- orientation
// -----------------------------------------------------------------------------------

// A 3 x 2 RGB picture whose six pixels are all different.
const Bytes kSixPixels = {10, 0, 0, 20, 0, 0, 30, 0, 0, 40, 0, 0, 50, 0, 0, 60, 0, 0};

// Where source pixel (x, y) of a w x h picture lands for each orientation (the EXIF table).
std::pair<std::uint64_t, std::uint64_t> landing(int o, std::uint64_t x, std::uint64_t y,
                                                std::uint64_t w, std::uint64_t h) {
    switch (o) {
        case 2:
            return {w - 1 - x, y};
        case 3:
            return {w - 1 - x, h - 1 - y};
        case 4:
            return {x, h - 1 - y};
        case 5:
            return {y, x};
        case 6:
            return {h - 1 - y, x};
        case 7:
            return {h - 1 - y, w - 1 - x};
        case 8:
            return {y, w - 1 - x};
        default:
            return {x, y};
    }
}

Bytes uncompressed_tiff(std::uint32_t w, std::uint32_t h, const Bytes& rgb) {
    test::TiffBuilder b;
    const auto ifd = b.add_ifd();
    b.add_long(ifd, 256, w);
    b.add_long(ifd, 257, h);
    const std::uint16_t bits[] = {8, 8, 8};
    b.add_shorts(ifd, 258, bits);
    b.add_short(ifd, 259, 1);
    b.add_short(ifd, 262, 2);
    b.add_blob_offset(ifd, 273, b.add_blob(rgb));
    b.add_short(ifd, 277, 3);
    b.add_long(ifd, 278, h);
    b.add_long(ifd, 279, static_cast<std::uint32_t>(rgb.size()));
    return b.build();
}

TEST_F(Decode, ExiftoolOrientationsOfJpegAndTiff) {
    test::TempDir dir;
    test::write_jpeg_rgb8(dir / "base.jpg", 3, 2, kSixPixels);
    test::write_bytes(dir / "base.tif", uncompressed_tiff(3, 2, kSixPixels));
    // One exiftool run writes the sixteen files, one more reads their orientation back.
    std::string args;
    std::vector<fs::path> files;
    for (const char* ext : {"jpg", "tif"}) {
        for (int o = 1; o <= 8; ++o) {
            files.push_back(dir / fmt::format("o{}.{}", o, ext));
            args += "-q\n-n\n-Orientation=" + std::to_string(o) + "\n-o\n" + files.back().string() +
                    "\n" + (dir / (std::string("base.") + ext)).string() + "\n-execute\n";
        }
    }
    test::write_text(dir / "args.txt", args);
    const auto written = test::run_tool({"exiftool", "-@", (dir / "args.txt").string()});
    ASSERT_EQ(written.exit_code, 0) << written.output;
    std::vector<std::string> read_args = {"exiftool", "-T", "-n", "-Orientation"};
    for (const fs::path& f : files) read_args.push_back(f.string());
    const auto read = test::run_tool(read_args);
    ASSERT_EQ(read.exit_code, 0) << read.output;
    std::istringstream values(read.output);
    for (const fs::path& file : files) {
        std::string exif;
        ASSERT_TRUE(values >> exif) << file;
        const Bytes bytes = test::read_bytes(file);
        const std::uint16_t orientation = image_orientation(bytes);
        ASSERT_EQ(std::to_string(orientation), exif) << file;
        auto oriented = decode_from_bytes(bytes, false, orientation);
        auto stored = decode_from_bytes(bytes, false, 1);
        ASSERT_TRUE(oriented && stored) << file;
        const int o = orientation;
        EXPECT_EQ(oriented->width, o >= 5 ? 2u : 3u) << file;
        for (std::uint64_t y = 0; y < 2; ++y) {
            for (std::uint64_t x = 0; x < 3; ++x) {
                const auto [lx, ly] = landing(o, x, y, 3, 2);
                EXPECT_EQ(oriented->pixel(lx, ly), stored->pixel(x, y))
                    << file << " " << x << "," << y;
            }
        }
        // apply_orientation on a decoded image gives the same picture as the direct conversion.
        const engine::RgbaImage turned = apply_orientation(std::move(*stored), orientation);
        EXPECT_EQ(std::vector<float>(turned.data.begin(), turned.data.end()),
                  std::vector<float>(oriented->data.begin(), oriented->data.end()))
            << file;
    }
}

// --- input colour through the decoders ---------------------------------------------------------

std::vector<std::array<double, 3>> samples_of(const Bytes& rgb) {
    std::vector<std::array<double, 3>> out;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
        out.push_back({double(rgb[i]), double(rgb[i + 1]), double(rgb[i + 2])});
    return out;
}

TEST_F(Decode, DisplayP3JpegAndPngMatchTransicc) {
    test::TempDir dir;
    test::write_bytes(dir / "p3.icc", test::display_p3_profile());
    test::write_bytes(dir / "lin709.icc", test::linear_rec709_profile());
    Bytes rgb;
    for (int i = 0; i < 64; ++i) {
        rgb.push_back(static_cast<std::uint8_t>((i * 37) % 256));
        rgb.push_back(static_cast<std::uint8_t>((i * 91 + 40) % 256));
        rgb.push_back(static_cast<std::uint8_t>((i * 53 + 100) % 256));
    }
    test::write_png_rgb8(dir / "plain.png", 8, 8, rgb);
    test::write_jpeg_rgb8(dir / "plain.jpg", 8, 8, rgb);
    for (const char* ext : {"png", "jpg"}) {
        const fs::path tagged = dir / (std::string("p3.") + ext);
        const auto r =
            test::run_tool({"exiftool", "-q", "-icc_profile<=" + (dir / "p3.icc").string(), "-o",
                            tagged.string(), (dir / (std::string("plain.") + ext)).string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        // What the file really holds: the PNG's bytes, or the JPEG's samples as djpeg gives them.
        const Bytes held = std::string(ext) == "png" ? rgb : djpeg(tagged, dir).samples;
        const auto expected =
            test::transicc_rgb(dir / "p3.icc", dir / "lin709.icc", samples_of(held));
        CurrentSourceGuard source(tagged.string());
        auto image = decode_from_bytes(test::read_bytes(tagged), true, 1);
        ASSERT_TRUE(image) << image.error().fmt();
        ASSERT_EQ(expected.size(), 64u);
        for (std::size_t i = 0; i < 64; ++i) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_NEAR(image->data[4 * i + c], expected[i][c] / 255.0, 1e-3)
                    << ext << " pixel " << i;
            }
        }
    }
}

TEST_F(Decode, RealDisplayP3PngIsConverted) {
    const Bytes bytes = test::read_bytes(kData / "png_displayp3_8x8.png");
    auto tagged = decode_from_bytes(bytes, true, 1);
    auto codes = decode_image_bytes(bytes);
    ASSERT_TRUE(tagged && codes);
    // A saturated P3 colour leaves the Rec.709 range somewhere in the picture; sRGB decoding would
    // not.
    bool differs = false;
    for (std::size_t i = 0; i < tagged->data.size(); ++i) {
        if (i % 4 != 3 && std::abs(tagged->data[i] - srgb_decode_value(codes->data[i])) > 1e-3f)
            differs = true;
    }
    EXPECT_TRUE(differs);
}

// --- JPEG decoded in strips against the whole-picture samples ------------------------------------

// The road every other format takes: all samples first, then the conversion.
std::expected<engine::RgbaImage, ImageIoError> via_whole_samples(const Bytes& bytes,
                                                                 bool input_color,
                                                                 std::uint16_t orientation) {
    auto record = decode_with_image_codecs(bytes, input_color, orientation, true);
    if (!record) return std::unexpected(record.error());
    return samples_to_rgba(*record);
}

// decode_from_bytes on one thread and on four gives the whole-picture road's values bit for bit.
void expect_strips_match(const Bytes& bytes, bool input_color, std::uint16_t orientation,
                         const std::string& what) {
    const std::string label =
        what + " colour " + std::to_string(input_color) + " o" + std::to_string(orientation);
    auto reference = via_whole_samples(bytes, input_color, orientation);
    ASSERT_TRUE(reference) << label << ": " << reference.error().fmt();
    for (int threads : {1, 4}) {
        std::optional<std::expected<engine::RgbaImage, ImageIoError>> strips;
        tbb::task_arena(threads).execute(
            [&] { strips.emplace(decode_from_bytes(bytes, input_color, orientation)); });
        ASSERT_TRUE(*strips) << label << ": " << (*strips).error().fmt();
        const engine::RgbaImage& image = **strips;
        ASSERT_EQ(image.width, reference->width) << label;
        ASSERT_EQ(image.height, reference->height) << label;
        EXPECT_EQ(std::memcmp(image.data.data(), reference->data.data(),
                              image.data.size() * sizeof(float)),
                  0)
            << label << " on " << threads << " threads";
    }
}

// A picture with gradients and noise, so every turn and every strip boundary shows.
Bytes noisy_rgb(std::uint32_t w, std::uint32_t h) {
    Bytes rgb(std::size_t{w} * h * 3);
    std::uint32_t noise = 777;
    for (std::size_t i = 0; i < rgb.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const std::size_t pixel = i / 3;
        const std::size_t x = pixel % w;
        const std::size_t y = pixel / w;
        rgb[i] = static_cast<std::uint8_t>((x * 7 + y * 3 + (i % 3) * 80 + (noise >> 27)) % 256);
    }
    return rgb;
}

TEST_F(Decode, JpegStripsEqualWholeSamplesOnRealFiles) {
    const auto files = jxl_jpeg_variants();
    ASSERT_EQ(files.size(), 17u);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const Bytes bytes = test::read_bytes(files[i]);
        // Each file in one orientation of the eight, input colour on and off.
        const auto orientation = static_cast<std::uint16_t>(i % 8 + 1);
        expect_strips_match(bytes, i % 2 == 0, orientation, files[i].filename().string());
    }
    // CMYK with a printing profile (refused, so sRGB), and a truncated file the decoder completes.
    for (const char* name : {"jpg_cmyk_swop.jpg", "trunc_jpeg.jpg"}) {
        for (bool input_color : {true, false})
            expect_strips_match(test::read_bytes(kData / name), input_color, 6, name);
    }
}

TEST_F(Decode, JpegStripsEqualWholeSamplesInEveryOrientation) {
    test::TempDir dir;
    // Sizes around the strip rows (short and long strips): several strips with a short last one,
    // one strip, one pixel.
    struct Size {
        std::uint32_t w, h;
    };
    const Size sizes[] = {{20, 150}, {45, 70}, {70, 45}, {9, 31}, {1, 1}};
    // cjpeg options: 4:2:0, 4:4:4, grey, progressive 4:2:0, restart markers.
    const std::vector<std::vector<std::string>> variants = {
        {}, {"-sample", "1x1"}, {"-grayscale"}, {"-progressive"}, {"-restart", "1"}};
    // A refused profile (Lab connection space): values go through the sRGB table after all.
    test::IccProfileFields lab;
    lab.pcs = "Lab ";
    lab.colorants = test::d50_colorants({0.64, 0.33, 0.30, 0.60, 0.15, 0.06});
    lab.trc = {test::para_srgb(), test::para_srgb(), test::para_srgb()};
    test::write_bytes(dir / "lab.icc", test::build_icc(lab));
    test::write_bytes(dir / "p3.icc", test::display_p3_profile());
    for (const Size& size : sizes) {
        const std::string stem = std::to_string(size.w) + "x" + std::to_string(size.h);
        const fs::path ppm = dir / (stem + ".ppm");
        Bytes file = test::text_bytes("P6\n" + std::to_string(size.w) + " " +
                                      std::to_string(size.h) + "\n255\n");
        const Bytes rgb = noisy_rgb(size.w, size.h);
        file.insert(file.end(), rgb.begin(), rgb.end());
        test::write_bytes(ppm, file);
        for (std::size_t v = 0; v < variants.size(); ++v) {
            const fs::path jpeg = dir / (stem + "_" + std::to_string(v) + ".jpg");
            std::vector<std::string> args = {"cjpeg", "-quality", "90"};
            args.insert(args.end(), variants[v].begin(), variants[v].end());
            args.insert(args.end(), {"-outfile", jpeg.string(), ppm.string()});
            const auto made = test::run_tool(args);
            ASSERT_EQ(made.exit_code, 0) << made.output;
            const Bytes bytes = test::read_bytes(jpeg);
            for (std::uint16_t o = 0; o <= 9; ++o) {  // 0 and 9 are read as 1
                expect_strips_match(bytes, o % 2 == 1, o, jpeg.filename().string());
            }
        }
        // Profiles: a matrix one applied after the conversion, a refused one.
        for (const char* profile : {"p3.icc", "lab.icc"}) {
            const fs::path tagged = dir / (stem + "_" + profile + ".jpg");
            const auto r =
                test::run_tool({"exiftool", "-q", "-icc_profile<=" + (dir / profile).string(), "-o",
                                tagged.string(), (dir / (stem + "_0.jpg")).string()});
            ASSERT_EQ(r.exit_code, 0) << r.output;
            const Bytes bytes = test::read_bytes(tagged);
            for (std::uint16_t o : {1, 5, 7})
                expect_strips_match(bytes, true, o, tagged.filename().string());
        }
    }
}

TEST_F(Decode, JpegStripErrorsMatchTheWholeSampleRoad) {
    // A second frame header after the scan: the decoder fails only once every row is out.
    test::TempDir dir;
    test::write_jpeg_rgb8(dir / "base.jpg", 40, 40, noisy_rgb(40, 40));
    Bytes bytes = test::read_bytes(dir / "base.jpg");
    ASSERT_GE(bytes.size(), 4u);
    const std::size_t sof = [&] {
        for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) return i;
        }
        return std::size_t{0};
    }();
    ASSERT_NE(sof, 0u);
    const std::size_t length = std::size_t{bytes[sof + 2]} << 8 | bytes[sof + 3];
    const Bytes frame(bytes.begin() + static_cast<std::ptrdiff_t>(sof),
                      bytes.begin() + static_cast<std::ptrdiff_t>(sof + 2 + length));
    bytes.insert(bytes.end() - 2, frame.begin(), frame.end());
    auto whole = via_whole_samples(bytes, true, 1);
    ASSERT_FALSE(whole);
    EXPECT_NE(whole.error().fmt().find("two SOF markers"), std::string::npos)
        << whole.error().fmt();
    for (int threads : {1, 4}) {
        std::optional<std::expected<engine::RgbaImage, ImageIoError>> strips;
        tbb::task_arena(threads).execute(
            [&] { strips.emplace(decode_from_bytes(bytes, true, 6)); });
        ASSERT_FALSE(*strips);
        EXPECT_EQ((*strips).error().fmt(), whole.error().fmt());
    }
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

}  // namespace
}  // namespace tervix::io
