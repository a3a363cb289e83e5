// Print resolution stamped into finished PNG, JPEG and WebP bytes, read back by exiftool and
// webpinfo; anything not understood stays byte-for-byte unchanged.
#include "io/metadata/resolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"
#include "io/encode/webp_encode.h"
#include "io/metadata/metadata_embed.h"
#include "output_support.h"

#include <webp/encode.h>

namespace tervix::io {
namespace {

// Checks how a requested dpi becomes a whole number and how that number is written into encoded
// PNG, JPEG and WebP bytes. The Stamp tests encode a small image, pass the byte vector to a setter
// that edits it in place, then check fixed offsets and let outside tools or decoders read the
// result. Stamping the same bytes twice shows that PNG and WebP replace the earlier value. Input
// that a setter cannot parse, or whose sizes disagree, must come back unchanged.
TEST(Resolution, ResolveDpi) {
    const double inf = std::numeric_limits<double>::infinity();
    // Absent and non-finite values fall back to 300. The rest are rounded, then held within 1 to
    // 65535, the largest value a 16-bit density field can store: 0.4 rounds to 0 and is raised to
    // 1.
    const std::pair<std::optional<double>, std::uint32_t> cases[] = {
        {std::nullopt, 300}, {std::nan(""), 300}, {inf, 300}, {0.4, 1},
        {72.5, 73},          {100000, 65535},     {-5, 1},    {299.49, 299}};
    for (const auto& [in, out] : cases) EXPECT_EQ(resolve_dpi(in), out) << in.value_or(-1);
}

class Stamp : public ::testing::Test {
protected:
    // Members are built in declaration order, so the budget is in force before image_ is allocated
    // and outlives it.
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(1ull << 28)};
    test::TempDir dir_;
    engine::RgbaImage image_ = [] {
        auto im = engine::RgbaImage::create(10, 6);
        for (std::uint64_t i = 0; i < im.pixel_count(); ++i)
            im.set_pixel(i % 10, i / 10, {0.3f, 0.3f, 0.3f, 1.0f});
        return im;  // opaque: libwebp writes a simple lossy file
    }();

    // The file stays in dir_ under the given name until the fixture ends, and a later call with
    // that name overwrites it.
    std::string exif(const std::vector<std::uint8_t>& bytes, const std::string& name,
                     const std::string& tag) {
        const auto path = dir_ / name;
        test::write_bytes(path, bytes);
        return test::exiftool_value(path, tag);
    }
};

TEST_F(Stamp, PngInsertsThenReplacesPhys) {
    auto png = *encode_png8(image_);
    const auto plain_size = png.size();
    set_png_dpi(png, 300);
    // A pHYs chunk takes 21 bytes: 4 length, 4 type, 9 data and 4 CRC.
    ASSERT_EQ(png.size(), plain_size + 21);
    auto chunks = test::png_chunk_types(png);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[1], "pHYs") << "directly after IHDR";
    // The signature (8) and the IHDR chunk (25) end at 33, and 8 more bytes skip the pHYs length
    // and type. The unit is pixels per metre: 300 / 0.0254 = 11811.02, stored as 11811.
    EXPECT_EQ(test::be32(png, 33 + 8), 11811u);
    set_png_dpi(png, 72);
    EXPECT_EQ(png.size(), plain_size + 21) << "replaced in place";
    EXPECT_EQ(test::be32(png, 33 + 8), 2835u);
    EXPECT_EQ(exif(png, "a.png", "PixelsPerUnitX"), "2835");
    set_png_dpi(png, 0);
    EXPECT_EQ(test::be32(png, 33 + 8), 39u) << "dpi 0 is treated as 1";
    const auto decoded = test::decode_png(png);
    EXPECT_EQ(decoded.width, 10u) << "the PNG stays valid (CRC checked by libpng)";
}

TEST_F(Stamp, JpegPatchesJfifOrInsertsIt) {
    auto jpeg = *encode_jpeg(image_, 80);
    const auto size = jpeg.size();
    set_jpeg_dpi(jpeg, 300);
    // The encoder already wrote a JFIF segment, so its density is patched without moving other
    // bytes.
    EXPECT_EQ(jpeg.size(), size);
    EXPECT_EQ(exif(jpeg, "a.jpg", "XResolution"), "300");
    EXPECT_EQ(exif(jpeg, "a.jpg", "ResolutionUnit"), "1");  // JFIF units: 1 = inches

    // A JPEG that starts with an Exif APP1 and no JFIF gets the APP0 right after SOI.
    std::vector<std::uint8_t> no_jfif{0xFF, 0xD8};
    std::vector<std::uint8_t> body(jpeg.begin() + 2 + 18,
                                   jpeg.end());  // drop the 18-byte JFIF APP0
    no_jfif.insert(no_jfif.end(), body.begin(), body.end());
    // Puts the Exif segment first, so the check below proves that the new APP0 goes ahead of it.
    jpeg_insert_exif(no_jfif, build_exif_block({}, {10, 6, 72}));
    set_jpeg_dpi(no_jfif, 0);
    EXPECT_EQ(test::jpeg_markers(no_jfif)[0], 0xE0);
    // The high and low bytes of the X density follow SOI (2), marker (2), length (2), identifier
    // (5), version (2) and units (1).
    EXPECT_EQ(no_jfif[14], 0);
    EXPECT_EQ(no_jfif[15], 1) << "density 1 for dpi 0";
    // Reads the a.jpg left by the exif calls above, so it covers the patched file and not no_jfif.
    EXPECT_EQ(
        test::run_tool({"djpeg", "-outfile", "/dev/null", (dir_ / "a.jpg").string()}).exit_code, 0);
}

TEST_F(Stamp, WebpBecomesExtendedWithOneResolutionExif) {
    auto webp = *encode_webp(image_, 80);
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8 ") << "a simple lossy file";
    set_webp_dpi(webp, 300, 10, 6);
    EXPECT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8X");
    // Byte 20 is the VP8X flags byte, after the 12-byte RIFF header and the 8-byte chunk header;
    // 0x08 announces Exif.
    EXPECT_EQ(webp[20], 0x08);
    // The RIFF size leaves out the first 8 bytes, so it must grow with the added chunks.
    EXPECT_EQ(test::le32(webp, 4) + 8, webp.size());
    // The Exif chunk comes last: an 8-byte header and 66 bytes of payload.
    EXPECT_EQ(std::string(webp.end() - 74, webp.end() - 70), "EXIF");
    set_webp_dpi(webp, 96, 10, 6);  // the old EXIF chunk is replaced, not repeated
    const auto path = dir_ / "a.webp";
    test::write_bytes(path, webp);
    const auto info = test::run_tool({"webpinfo", path.string()});
    EXPECT_EQ(info.exit_code, 0) << info.output;
    std::size_t exif_chunks = 0;
    for (std::size_t p = info.output.find("Chunk EXIF"); p != std::string::npos;
         p = info.output.find("Chunk EXIF", p + 1))
        ++exif_chunks;
    EXPECT_EQ(exif_chunks, 1u) << info.output;
    EXPECT_EQ(test::exiftool_value(path, "XResolution"), "96");
}

TEST_F(Stamp, LosslessWebpWithAlphaGetsTheAlphaFlag) {
    std::vector<std::uint8_t> rgba(4 * 4 * 4, 0x80);
    rgba[3] = 0;  // one transparent pixel
    std::uint8_t* out = nullptr;
    const std::size_t n = WebPEncodeLosslessRGBA(rgba.data(), 4, 4, 16, &out);
    ASSERT_GT(n, 0u);
    // libwebp allocated the output, so it is copied before WebPFree releases it.
    std::vector<std::uint8_t> webp(out, out + n);
    WebPFree(out);
    ASSERT_EQ(std::string(webp.begin() + 12, webp.begin() + 16), "VP8L");
    set_webp_dpi(webp, 300, 4, 4);
    // 0x18 joins the Exif flag 0x08 and the alpha flag 0x10. A VP8L stream carries its alpha
    // itself, with no separate alpha chunk to go by.
    EXPECT_EQ(webp[20], 0x18);
}

TEST_F(Stamp, ForeignOrMismatchedBytesStayUnchanged) {
    const std::vector<std::uint8_t> junk{1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                         12, 13, 14, 15, 16, 17, 18, 19, 20, 21};
    auto a = junk, b = junk, c = junk;
    set_png_dpi(a, 300);
    set_jpeg_dpi(b, 300);
    set_webp_dpi(c, 300, 1, 1);
    EXPECT_EQ(a, junk);
    EXPECT_EQ(b, junk);
    EXPECT_EQ(c, junk);

    auto webp = *encode_webp(image_, 80);
    const auto before = webp;
    set_webp_dpi(webp, 300, 11, 6);  // the size does not match the bitstream
    EXPECT_EQ(webp, before);
    webp.push_back(0);  // the RIFF size no longer matches the length
    const auto longer = webp;
    // The dimensions are right this time, so the extra byte alone causes the refusal.
    set_webp_dpi(webp, 300, 10, 6);
    EXPECT_EQ(webp, longer);

    auto png = *encode_png8(image_);
    // A whole signature and IHDR chunk need 33 bytes, so the type is still readable but the CRC is
    // incomplete.
    png.resize(30);  // IHDR cut short
    const auto cut = png;
    set_png_dpi(png, 300);
    EXPECT_EQ(png, cut);
}

}  // namespace
}  // namespace tervix::io
