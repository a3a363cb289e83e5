// Pictures a file declares but cannot hold: what each format's header declares, which claims are
// refused against the file's length, that no real photograph is, and that every decode entry
// point refuses such a file before it decodes or reserves anything for it.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "decode_fixtures.h"
#include "engine/memory.h"
#include "input_support.h"
#include "output_support.h"
#include "io/declared_size.h"
#include "io/image_decode.h"

namespace tervix::io {
namespace declared_size_cases {
namespace {

using test::Bytes;
namespace fs = std::filesystem;
const fs::path& kData = test::kIoData;

void put_be(Bytes& out, std::uint64_t value, int bytes) {
    for (int s = 8 * (bytes - 1); s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> s));
}
void put_le(Bytes& out, std::uint64_t value, int bytes) {
    for (int s = 0; s < 8 * bytes; s += 8) out.push_back(static_cast<std::uint8_t>(value >> s));
}

// SOI, an APP0 segment, then the frame header `marker` (C0 baseline, C2 progressive, C3
// lossless, C9 arithmetic) of a three-component picture, and the start of a scan.
Bytes jpeg_header(std::uint8_t marker, std::uint32_t width, std::uint32_t height) {
    Bytes out = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F',
                 0,    1,    1,    0,    0,    1,    0,   1,   0,   0};
    out.insert(out.end(), {0xFF, marker, 0x00, 0x11, 0x08});
    put_be(out, height, 2);
    put_be(out, width, 2);
    out.insert(out.end(), {3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x0C, 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0});
    return out;
}

// The signature and the IHDR chunk (its CRC left zero: only the header is read).
Bytes png_header(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                 std::uint8_t colour) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    put_be(out, width, 4);
    put_be(out, height, 4);
    out.insert(out.end(), {depth, colour, 0, 0, 0, 0, 0, 0, 0});
    return out;
}

Bytes gif_header(std::uint32_t width, std::uint32_t height) {
    Bytes out = test::text_bytes("GIF89a");
    put_le(out, width, 2);
    put_le(out, height, 2);
    out.insert(out.end(), {0, 0, 0, ';'});
    return out;
}

// A RIFF WebP of the chunks given.
Bytes webp(std::initializer_list<Bytes> chunks) {
    Bytes body = test::text_bytes("WEBP");
    for (const Bytes& c : chunks) body.insert(body.end(), c.begin(), c.end());
    Bytes out = test::text_bytes("RIFF");
    put_le(out, body.size(), 4);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes webp_chunk(const char* fourcc, const Bytes& payload) {
    Bytes out = test::text_bytes(fourcc);
    put_le(out, payload.size(), 4);
    out.insert(out.end(), payload.begin(), payload.end());
    if (payload.size() % 2 != 0) out.push_back(0);
    return out;
}

Bytes vp8_payload(std::uint32_t width, std::uint32_t height) {
    Bytes out = {0x10, 0x02, 0x00, 0x9D, 0x01, 0x2A};
    put_le(out, width, 2);
    put_le(out, height, 2);
    out.insert(out.end(), 6, 0);
    return out;
}

Bytes vp8l_payload(std::uint32_t width, std::uint32_t height) {
    Bytes out = {0x2F};
    put_le(out, (width - 1) | (height - 1) << 14, 4);
    out.insert(out.end(), 4, 0);
    return out;
}

Bytes vp8x_payload(std::uint32_t width, std::uint32_t height) {
    Bytes out = {0x10, 0, 0, 0};
    put_le(out, width - 1, 3);
    put_le(out, height - 1, 3);
    return out;
}

// A classic TIFF whose IFD0 declares the picture, with `data` bytes of strip.
Bytes tiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
           std::uint16_t samples, std::uint16_t depth, std::size_t data) {
    test::TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    b.add_long(ifd0, 256, width);
    b.add_long(ifd0, 257, height);
    b.add_short(ifd0, 258, depth);
    b.add_short(ifd0, 259, compression);
    b.add_short(ifd0, 277, samples);
    b.add_blob_offset(ifd0, 273, b.add_blob(Bytes(data, 0)));
    b.add_long(ifd0, 279, static_cast<std::uint32_t>(data));
    return b.build();
}

// A fax-coded classic TIFF (compression 2 Modified Huffman, 3 T.4 with its options, 4 T.6)
// declaring a bilevel picture (0 is white) in one strip of `data`.
Bytes fax_tiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
               std::uint32_t group3_options, const Bytes& data) {
    test::TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    b.add_long(ifd0, 256, width);
    b.add_long(ifd0, 257, height);
    b.add_short(ifd0, 258, 1);
    b.add_short(ifd0, 259, compression);
    b.add_short(ifd0, 262, 0);
    b.add_blob_offset(ifd0, 273, b.add_blob(data));
    b.add_short(ifd0, 277, 1);
    b.add_long(ifd0, 278, height);
    b.add_long(ifd0, 279, static_cast<std::uint32_t>(data.size()));
    if (compression == 3) b.add_long(ifd0, 292, group3_options);
    return b.build();
}
Bytes fax_tiff(std::uint32_t width, std::uint32_t height, std::uint16_t compression,
               std::uint32_t group3_options, std::size_t zero_bytes) {
    return fax_tiff(width, height, compression, group3_options, Bytes(zero_bytes, 0));
}

// A little-endian BigTIFF whose first directory holds the (tag, type, value) entries, each value in
// the entry itself (tags in increasing order), then `data`: with `strip`, its one strip, whose
// offset and length entries are added.
Bytes bigtiff(std::vector<std::array<std::uint64_t, 3>> entries, const Bytes& data,
              bool strip = false) {
    constexpr std::uint64_t kHeader = 16;
    const std::uint64_t count = entries.size() + (strip ? 2 : 0);
    if (strip) {
        entries.push_back({273, 16, kHeader + 8 + 20 * count + 8});
        entries.push_back({279, 16, data.size()});
    }
    std::sort(entries.begin(), entries.end());
    Bytes out = {'I', 'I', 43, 0, 8, 0, 0, 0};
    put_le(out, kHeader, 8);
    put_le(out, count, 8);
    for (const auto& [tag, type, value] : entries) {
        put_le(out, tag, 2);
        put_le(out, type, 2);
        put_le(out, 1, 8);
        put_le(out, value, 8);
    }
    put_le(out, 0, 8);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}
Bytes bigtiff(std::vector<std::array<std::uint64_t, 3>> entries, std::size_t zero_bytes) {
    return bigtiff(std::move(entries), Bytes(zero_bytes, 0));
}

// The T.6 (group 4) data of `rows` white rows: each row one vertical code ("1") against the white
// row above it, then the end of the facsimile block (two end-of-line codes).
Bytes g4_white_rows(std::uint32_t rows) {
    Bytes out(rows / 8, 0xFF);
    if (rows % 8 != 0) out.push_back(static_cast<std::uint8_t>(0xFF << (8 - rows % 8)));
    out.insert(out.end(), {0x00, 0x10, 0x01});
    return out;
}

// A BigTIFF declaring a grey picture of the compression (3: short, 4: long, 16: long8 fields).
Bytes bigtiff_grey(std::uint64_t width, std::uint64_t height, std::uint64_t compression,
                   std::size_t data) {
    return bigtiff({{256, 16, width}, {257, 4, height}, {258, 3, 8}, {259, 3, compression},
                    {262, 3, 1}, {277, 3, 1}},
                   data);
}

// The refusal's text for a claim of width x height in `size` bytes.
std::string refusal(const char* format, std::uint64_t width, std::uint64_t height,
                    std::uint64_t size) {
    return fmt::format(
        "unsupported: the {} file claims a {} x {} picture in only {} bytes, far too few to hold "
        "it; it is damaged or not a real photograph",
        format, width, height, size);
}

TEST(DeclaredSize, EachHeaderDeclaresItsPictureAndItsCeiling) {
    struct Case {
        const char* name;
        Bytes bytes;
        DeclaredPicture expected;
    };
    const Case cases[] = {
        {"baseline JPEG", jpeg_header(0xC0, 640, 480), {"JPEG", 640, 480, 512}},
        {"progressive JPEG", jpeg_header(0xC2, 65500, 65500), {"JPEG", 65500, 65500, 512}},
        {"lossless JPEG", jpeg_header(0xC3, 4000, 3000), {"JPEG", 4000, 3000, 8}},
        {"arithmetic JPEG", jpeg_header(0xC9, 65500, 65500), {"JPEG", 65500, 65500, 0}},
        {"PNG RGBA 8", png_header(300, 200, 8, 6), {"PNG", 300, 200, 1032.0 * 8 / 32}},
        {"PNG grey 1", png_header(30000, 30000, 1, 0), {"PNG", 30000, 30000, 1032.0 * 8}},
        {"GIF", gif_header(65535, 65535), {"GIF", 65535, 65535, 4096.0 / 12 * 8}},
        {"lossy WebP",
         webp({webp_chunk("VP8 ", vp8_payload(16383, 16383))}),
         {"WebP", 16383, 16383, 2048}},
        {"lossless WebP",
         webp({webp_chunk("VP8L", vp8l_payload(16384, 9))}),
         {"WebP", 16384, 9, 0}},
        {"extended lossy WebP",
         webp({webp_chunk("VP8X", vp8x_payload(16383, 16383)),
               webp_chunk("VP8 ", vp8_payload(4, 4))}),
         {"WebP", 16383, 16383, 2048}},
        {"extended lossless WebP",
         webp({webp_chunk("VP8X", vp8x_payload(9000, 7000)),
               webp_chunk("VP8L", vp8l_payload(9000, 7000))}),
         {"WebP", 9000, 7000, 0}},
        {"TIFF uncompressed RGB 8",
         tiff(20000, 20000, 1, 3, 8, 16),
         {"TIFF", 20000, 20000, 8.0 / 24}},
        {"TIFF LZW grey 8",
         tiff(20000, 20000, 5, 1, 8, 16),
         {"TIFF", 20000, 20000, 4096.0 / 12 * 8}},
        {"TIFF deflate RGB 16", tiff(100, 100, 8, 3, 16, 16), {"TIFF", 100, 100, 1032.0 * 8 / 48}},
        {"TIFF PackBits grey 8", tiff(100, 100, 32773, 1, 8, 16), {"TIFF", 100, 100, 64}},
        {"TIFF JPEG", tiff(100, 100, 7, 3, 8, 16), {"TIFF", 100, 100, 512}},
        // Fax rows: at least 12 bits for every 2560 pixels and 4 more one-dimensionally (whole
        // bytes for Modified Huffman), at least 1 bit two-dimensionally.
        {"TIFF CCITT group 4", tiff(65000, 65000, 4, 1, 1, 16), {"TIFF", 65000, 65000, 65000 * 8}},
        {"TIFF CCITT group 3 one-dimensional",
         fax_tiff(65500, 65500, 3, 0, 16),
         {"TIFF", 65500, 65500, 65500 * 8.0 / (12 * 25 + 4)}},
        {"TIFF CCITT group 3 two-dimensional",
         fax_tiff(65500, 100, 3, 1, 16),
         {"TIFF", 65500, 100, 65500 * 8}},
        {"TIFF CCITT Modified Huffman, narrow", fax_tiff(1728, 100, 2, 0, 16), {"TIFF", 1728, 100, 1728}},
        {"TIFF CCITT Modified Huffman, wide",
         fax_tiff(30000, 100, 2, 0, 16),
         {"TIFF", 30000, 100, 30000 * 8.0 / (12 * 11 + 4)}},
        {"BigTIFF deflate grey 8",
         bigtiff_grey(20000, 20000, 8, 16),
         {"TIFF", 20000, 20000, 1032.0}},
        {"BigTIFF group 4", bigtiff({{256, 3, 300}, {257, 3, 200}, {259, 3, 4}}, 16),
         {"TIFF", 300, 200, 300 * 8}},
        // The primary item's extent; HEVC sets no ceiling.
        {"HEIF", test::read_bytes(kData / "heic_p3_small.heic"), {"HEIF", 512, 300, 0}},
        {"HEIF claiming 30000 x 30000",
         test::heif_claiming(test::read_bytes(kData / "heic_p3_small.heic"), 30000, 30000),
         {"HEIF", 30000, 30000, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto picture = declared_picture(c.bytes);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->format, c.expected.format);
        EXPECT_EQ(picture->width, c.expected.width);
        EXPECT_EQ(picture->height, c.expected.height);
        EXPECT_DOUBLE_EQ(picture->pixels_per_byte, c.expected.pixels_per_byte);
    }
    // No header to read: other formats, a JPEG scan before any frame, cut-off headers.
    const Bytes png = png_header(10, 10, 8, 2);
    const Bytes none[] = {test::text_bytes("hello"),
                          Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0, 2},
                          Bytes(png.begin(), png.begin() + 20),
                          png_header(10, 10, 8, 5),
                          test::text_bytes("GIF89a\x01"),
                          webp({webp_chunk("VP8 ", {0x10, 0x02, 0x00, 1, 2, 3})}),
                          {}};
    for (const Bytes& bytes : none) EXPECT_FALSE(declared_picture(bytes)) << bytes.size();
}

TEST(DeclaredSize, ClaimsFarBeyondWhatTheBytesHoldAreRefused) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::uint64_t file_size;  // 0: the bytes' own length
        std::optional<std::string> refusal;
    };
    // A one-bit PNG carries at most 8256 pixels a byte; a file of 1000 bytes is opened up to 64
    // times that.
    constexpr std::uint64_t kPngLimit = 1000 * 8256 * 64;  // 16512 x 32000
    static_assert(kPngLimit == 16512ull * 32000);
    const Bytes progressive = jpeg_header(0xC2, 30000, 30000);
    const Bytes uncompressed = tiff(20000, 20000, 1, 3, 8, 16);
    const Bytes lzw = tiff(20000, 20000, 5, 1, 8, 16);
    const Bytes g3 = fax_tiff(65500, 65500, 3, 0, 54);
    const Bytes big_deflate = bigtiff_grey(20000, 20000, 8, 200);
    const Case cases[] = {
        {"the 735-byte JPEG bomb", test::read_bytes(kData / "bomb_65500.jpg"), 0,
         "unsupported: the JPEG file claims a 65500 x 65500 picture in only 735 bytes, far too few "
         "to hold it; it is damaged or not a real photograph"},
        {"the 76-byte WebP bomb", test::read_bytes(kData / "webp_bomb.webp"), 0,
         refusal("WebP", 16383, 16383, 76)},
        {"a JPEG cut short", test::read_bytes(kData / "trunc_jpeg.jpg"), 0, std::nullopt},
        {"progressive JPEG", progressive, 0, refusal("JPEG", 30000, 30000, progressive.size())},
        {"baseline JPEG of 16 MiB", jpeg_header(0xC0, 65500, 65500), 16u << 20, std::nullopt},
        {"lossless JPEG", jpeg_header(0xC3, 4000, 3000), 20000, refusal("JPEG", 4000, 3000, 20000)},
        {"arithmetic JPEG (no ceiling)", jpeg_header(0xC9, 65500, 65500), 0, std::nullopt},
        {"PNG at the limit", png_header(16512, 32000, 1, 0), 1000, std::nullopt},
        {"PNG a row past it", png_header(16512, 32001, 1, 0), 1000,
         refusal("PNG", 16512, 32001, 1000)},
        {"GIF", gif_header(65535, 65535), 0, refusal("GIF", 65535, 65535, 14)},
        {"small GIF", gif_header(300, 300), 0, std::nullopt},
        {"lossless WebP (no ceiling)", webp({webp_chunk("VP8L", vp8l_payload(16384, 16384))}), 0,
         std::nullopt},
        {"TIFF uncompressed", uncompressed, 0, refusal("TIFF", 20000, 20000, uncompressed.size())},
        {"TIFF LZW", lzw, 0, refusal("TIFF", 20000, 20000, lzw.size())},
        // 114 bytes hold 912 rows at a bit a row, opened up to 64 times that.
        {"TIFF group 4 at the limit", tiff(65000, 58368, 4, 1, 1, 16), 0, std::nullopt},
        {"TIFF group 4 a row past it", tiff(65000, 58369, 4, 1, 1, 16), 0,
         refusal("TIFF", 65000, 58369, 114)},
        {"a group 3 TIFF of 188 bytes", g3, 0, refusal("TIFF", 65500, 65500, g3.size())},
        {"group 3 two-dimensional, a bit a row", fax_tiff(65500, 65500, 3, 1, 54), 0,
         std::nullopt},
        {"Modified Huffman, a byte a row", fax_tiff(1728, 100000, 2, 0, 54), 1563,
         std::nullopt},
        {"Modified Huffman, a row past it", fax_tiff(1728, 100033, 2, 0, 54), 1563,
         refusal("TIFF", 1728, 100033, 1563)},
        {"BigTIFF deflate", big_deflate, 0, refusal("TIFF", 20000, 20000, big_deflate.size())},
        {"BigTIFF deflate of 12 MiB", bigtiff_grey(20000, 20000, 8, 16), 12u << 20, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused =
            impossible_size_refusal(c.bytes, c.file_size != 0 ? c.file_size : c.bytes.size());
        ASSERT_EQ(refused.has_value(), c.refusal.has_value()) << (refused ? refused->fmt() : "");
        if (refused) {
            EXPECT_EQ(refused->fmt(), *c.refusal);
        }
    }
}

// Every real file the tests hold, the large and the damaged ones among them, is within its
// format's ceiling: only the two bombs are refused.
TEST(DeclaredSize, NoRealPictureIsRefused) {
    std::vector<std::string> refused;
    std::size_t read = 0;
    for (const auto& entry : fs::recursive_directory_iterator(kData.parent_path())) {
        if (!entry.is_regular_file() || entry.file_size() > (256u << 20)) continue;
        const Bytes bytes = test::read_bytes(entry.path());
        if (declared_picture(bytes)) ++read;
        if (impossible_size_refusal(bytes, bytes.size()))
            refused.push_back(entry.path().filename().string());
    }
    std::sort(refused.begin(), refused.end());
    EXPECT_EQ(refused, (std::vector<std::string>{"bomb_65500.jpg", "webp_bomb.webp"}));
    // The headers of the JPEG, PNG, GIF, WebP and TIFF files among them were read.
    EXPECT_GT(read, 40u);
}

using DecodeEntryPoints = test::DecodeFixture;

// Each entry point gives the refusal with the path, without a fallback notice, also under a
// budget far smaller than the declared picture: nothing is reserved for it.
TEST_F(DecodeEntryPoints, RefuseABombBeforeDecodingIt) {
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(64ull << 20));
    for (const char* name : {"bomb_65500.jpg", "webp_bomb.webp"}) {
        SCOPED_TRACE(name);
        const fs::path bomb = file(name, test::read_bytes(kData / name));
        const std::string expected =
            impossible_size_refusal(test::read_bytes(bomb), fs::file_size(bomb))->fmt() + ": " +
            path_display(bomb);
        const ImageDecodeOptions options;
        EXPECT_EQ(test::error_text(decode_preview(bomb, options, 2048)), expected);
        EXPECT_EQ(test::error_text(decode_preview_strict(bomb, options, 2048)), expected);
        EXPECT_EQ(test::error_text(decode_thumbnail_source(bomb, 400)), expected);
        EXPECT_EQ(test::error_text(decode_thumbnail_source(bomb)), expected);
        EXPECT_EQ(test::error_text(decode_image(bomb, options)), expected);
        EXPECT_EQ(test::error_text(decode_stack_member(bomb, options)), expected);
        EXPECT_EQ(test::error_text(decode_image_bounded(bomb, options)), expected);
        EXPECT_FALSE(engine::take_preview_fallback_note());
        const auto rows = open_row_source(bomb, options);
        EXPECT_TRUE(rows.has_value() && !*rows);  // no row source: the whole decode refuses it
    }
}

// --- Files that claim a picture their coding sets no ceiling to ----------------------------------

// A 16 x 16 grey JPEG, arithmetic-coded by cjpeg, whose frame header then claims width x height.
Bytes arithmetic_jpeg_claiming(const test::TempDir& dir, std::uint16_t width,
                               std::uint16_t height) {
    const fs::path pgm = dir / "small.pgm";
    Bytes grey = test::text_bytes("P5 16 16 255\n");
    for (int i = 0; i < 256; ++i) grey.push_back(static_cast<std::uint8_t>(i));
    test::write_bytes(pgm, grey);
    const fs::path out = dir / "arithmetic.jpg";
    const auto run = test::run_tool(
        {"cjpeg", "-arithmetic", "-grayscale", "-outfile", out.string(), pgm.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    Bytes jpeg = test::read_bytes(out);
    for (std::size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC9) {
            jpeg[i + 5] = static_cast<std::uint8_t>(height >> 8);
            jpeg[i + 6] = static_cast<std::uint8_t>(height);
            jpeg[i + 7] = static_cast<std::uint8_t>(width >> 8);
            jpeg[i + 8] = static_cast<std::uint8_t>(width);
            break;
        }
    }
    return jpeg;
}

using HostileFiles = test::DecodeFixture;

// Pictures far beyond what a small budget holds whole, in codings that leave no ceiling to refuse
// them by: a preview and a thumbnail decode them a band of rows at a time within the budget, or
// refuse at once, in plain words, a file whose data ends within its top rows; never an empty
// picture. A white fax page of 8000 x 8000 pixels is 1 KB and real: its whole picture (1 GB of
// floats) would not fit, its preview does; the claims of 65500 x 65500 would hold 4 GB of samples.
TEST_F(HostileFiles, PreviewsAndThumbnailsStayWithinASmallBudget) {
    const auto codec = [](std::string text) { return "image decode/encode failed: " + text; };
    const std::string damaged =
        codec("the TIFF file is damaged or cut short: its picture cannot be read");
    const std::string cut_short = codec("the TIFF file is cut short: its picture data ends early");
    const Bytes white = g4_white_rows(8000);
    struct Case {
        std::string name;
        Bytes bytes;
        std::optional<std::string> refusal;  // none: a white picture
    };
    const Case cases[] = {
        {"white_g4.tif", fax_tiff(8000, 8000, 4, 0, white), std::nullopt},
        {"white_g4_bigtiff.tif",
         bigtiff({{256, 3, 6000}, {257, 4, 9000}, {258, 3, 1}, {259, 3, 4}, {262, 3, 0},
                  {277, 3, 1}, {278, 4, 9000}},
                 g4_white_rows(9000), true),
         std::nullopt},
        // 188 bytes of two-dimensional group 3 claiming 65500 x 65500, its rows all zero bits.
        {"g3_2d.tif", fax_tiff(65500, 65500, 3, 1, 54), damaged},
        // The white page cut after its first 80 rows.
        {"white_g4_cut.tif", fax_tiff(8000, 8000, 4, 0, Bytes(white.begin(), white.begin() + 10)),
         cut_short},
        {"arithmetic.jpg", arithmetic_jpeg_claiming(dir_, 65500, 65500),
         codec("the JPEG file is cut short: its picture data ends early")},
    };
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(256ull << 20));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name, c.bytes);
        for (const bool thumbnail : {false, true}) {
            auto picture = thumbnail ? decode_thumbnail_source(path, 480)
                                     : decode_preview(path, {}, 2048);
            EXPECT_FALSE(engine::take_preview_fallback_note());
            if (c.refusal) {
                EXPECT_EQ(test::error_text(picture), *c.refusal + ": " + path_display(path));
                continue;
            }
            ASSERT_TRUE(picture) << picture.error().fmt();
            EXPECT_EQ(std::max(picture->width, picture->height), thumbnail ? 480u : 2048u);
            const float* middle = picture->row(picture->height / 2) + 4 * (picture->width / 2);
            EXPECT_NEAR(middle[0], 1.0f, 1e-5f);
            EXPECT_NEAR(middle[3], 1.0f, 1e-5f);
        }
        // The whole picture is refused for lack of memory, before any of it is decoded.
        if (!c.refusal) {
            EXPECT_TRUE(is_memory_text(decode_image(path, {}).error()));
        }
    }
}

// A memory refusal no closed image would mend says what the file claims and what to do, where
// the photographer reads it: the whole picture of the white page (1 GB of floats) and a HEIF file
// claiming 30000 x 30000 pixels (decoded whole by its library) under a budget of 256 MiB. The
// refusal itself stays the budget's (a smaller preview may still fit), and one that only meets
// memory held elsewhere keeps the budget's own words with their advice.
TEST_F(HostileFiles, APictureBeyondTheWholeBudgetIsToldWhatTheFileClaims) {
    const Bytes heif = test::read_bytes(kData / "heic_p3_small.heic");
    const fs::path page = file("page.tif", fax_tiff(8000, 8000, 4, 0, g4_white_rows(8000)));
    const fs::path claim = file("claim.heic", test::heif_claiming(heif, 30000, 30000));
    const fs::path small = file("small.heic", heif);
    const auto beyond = [](const char* size, const fs::path& path) {
        return std::pair<std::string, std::string>{
            fmt::format("the file claims a picture of {} pixels, more than this computer's memory "
                        "can hold (opening it takes about ",
                        size),
            " MiB, and Tervix can use 256 MiB in all); if the picture is real, save a smaller copy "
            "of it in another program and open that: " + path_display(path)};
    };
    struct Case {
        const char* name;
        std::function<std::expected<engine::RgbaImage, ImageIoError>()> decode;
        std::uint64_t held_mib;  // reserved elsewhere in the budget meanwhile
        std::optional<std::pair<std::string, std::string>> words;  // none: the budget's own
    };
    const Case cases[] = {
        {"whole white page", [&] { return decode_image(page, {}); }, 0, beyond("8000 x 8000", page)},
        {"HEIF claim, preview", [&] { return decode_preview(claim, {}, 2048); }, 0,
         beyond("30000 x 30000", claim)},
        {"HEIF claim, whole", [&] { return decode_image(claim, {}); }, 0,
         beyond("30000 x 30000", claim)},
        {"small HEIF, memory held", [&] { return decode_preview(small, {}, 2048); }, 255,
         std::nullopt},
    };
    const auto budget = engine::MemoryBudget::create(256ull << 20);
    const engine::MemoryBudgetOverride capped(budget);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<engine::MemoryScope> held;
        if (c.held_mib > 0) held = *budget->open_scope(c.held_mib << 20, "held elsewhere");
        const auto picture = c.decode();
        ASSERT_FALSE(picture);
        ASSERT_TRUE(is_memory_text(picture.error()));
        const auto words = beyond_memory_words(picture.error());
        if (!c.words) {
            EXPECT_FALSE(words) << *words;
            EXPECT_NE(picture.error().fmt().find("Close other images"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(words);
        EXPECT_TRUE(words->starts_with(c.words->first)) << *words;
        EXPECT_TRUE(words->ends_with(c.words->second)) << *words;
        EXPECT_TRUE(is_beyond_memory_text(*words));
    }
    // Without a path the picture's size is not read; other refusals have no such words.
    EXPECT_EQ(beyond_memory_words(engine::MemoryError::not_enough("x", 300ull << 20, 0)),
              "the file's picture needs more than this computer's memory can hold (opening it "
              "takes about 300 MiB, and Tervix can use 256 MiB in all); if the picture is real, "
              "save a smaller copy of it in another program and open that");
    EXPECT_FALSE(beyond_memory_words(engine::MemoryError::not_enough("x", 200ull << 20, 0)));
    EXPECT_FALSE(beyond_memory_words(engine::MemoryError::alloc_failed("image decoder")));
}

// A thumbnail holds at most kThumbnailMemoryBytes whatever the budget has free: a white page of
// 12000 x 12000 pixels decodes in bands within it; its whole picture (2.3 GB of floats) would not.
TEST_F(HostileFiles, AThumbnailStaysWithinItsOwnBound) {
    const fs::path page = file("page.tif", fax_tiff(12000, 12000, 4, 0, g4_white_rows(12000)));
    const engine::MemoryBudgetOverride roomy(engine::MemoryBudget::create(64ull << 30));
    auto thumbnail = decode_thumbnail_source(page, 240);
    ASSERT_TRUE(thumbnail) << thumbnail.error().fmt();
    EXPECT_EQ(thumbnail->width, 240u);
    // Without an edge the thumbnail source is the whole picture: more than the bound.
    EXPECT_TRUE(is_memory_text(decode_thumbnail_source(page).error()));
}

}  // namespace
}  // namespace declared_size_cases
}  // namespace tervix::io
