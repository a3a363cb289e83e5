// Codec reads that must not depend on how a file is laid out: a TIFF kept in tiles or separate
// planes decodes to the same samples as its strip form (at its own depth, straight alpha kept
// straight, associated alpha divided out), and a lossless WebP's transparency comes from its
// pixels, not from its header's hint.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "engine/memory.h"
#include "input_support.h"
#include "io/color/srgb.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "io/encode/tiff_encode.h"
#include "io/image_work.h"

namespace tervix::io {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";

class CodecLayouts : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(2ull << 30)};
};

engine::RgbaImage decode_data(const Bytes& bytes, const std::string& what) {
    auto image = run_in_image_work_scope([&] { return decode_image_bytes(bytes); });
    EXPECT_TRUE(image) << what << ": " << (image ? "" : image.error().fmt());
    return image ? std::move(*image) : engine::RgbaImage{};
}

bool same_bits(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    return a.width == b.width && a.height == b.height && !a.data.empty() &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// Half-transparent gradients with some fully transparent pixels, so premultiplying shows.
engine::RgbaImage translucent_picture(std::uint64_t w, std::uint64_t h) {
    engine::RgbaImage image = engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const float a = (x + y) % 7 == 0 ? 0.0f : static_cast<float>(x) / static_cast<float>(w);
            image.set_pixel(x, y, {static_cast<float>(y) / static_cast<float>(h), 0.6f, 0.2f, a});
        }
    }
    return image;
}

// The translucent picture as an 8-bit PNG written to the folder (and its bytes).
Bytes translucent_png(std::uint64_t w, std::uint64_t h, const fs::path& path) {
    auto png = encode_png8(translucent_picture(w, h));
    EXPECT_TRUE(png);
    test::write_bytes(path, *png);
    return *png;
}

// Runs a tool whose last argument is the file it writes, and reads that file.
Bytes tool_output(std::vector<std::string> argv, const fs::path& out) {
    argv.push_back(out.string());
    const auto r = test::run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return test::read_bytes(out);
}

// ImageMagick's TIFF of the PNG at a depth, with unassociated (straight) or associated
// (premultiplied) alpha, in a layout.
Bytes magick_tiff(const fs::path& png, int depth, const std::vector<std::string>& layout,
                  const fs::path& out, std::string_view alpha = "unassociated") {
    std::vector<std::string> argv = {"convert", png.string(),
                                     "-depth",  std::to_string(depth),
                                     "-define", "tiff:alpha=" + std::string(alpha)};
    argv.insert(argv.end(), layout.begin(), layout.end());
    return tool_output(argv, out);
}

TEST_F(CodecLayouts, TiledAndPlanarTiffsEqualTheirStripForm) {
    test::TempDir dir;
    translucent_png(70, 45, dir / "in.png");
    const std::vector<std::vector<std::string>> layouts = {
        {"-define", "tiff:tile-geometry=32x16", "-compress", "lzw"},
        {"-interlace", "plane", "-compress", "zip"},
        {"-define", "tiff:tile-geometry=16x32", "-interlace", "plane", "-compress", "zip"},
        {"-define", "tiff:rows-per-strip=7", "-interlace", "plane"},
    };
    for (int depth : {8, 16}) {
        const std::string label = std::to_string(depth) + "-bit";
        const engine::RgbaImage strips =
            decode_data(magick_tiff(dir / "in.png", depth, {}, dir / (label + ".tif")), label);
        // Straight alpha stays straight: the colour of a half-transparent pixel is not darkened
        // (the PNG holds 0.6 through the sRGB curve; the data decode reads the codes as they are).
        EXPECT_NEAR(strips.pixel(35, 10)[1], static_cast<float>(srgb_byte(0.6f)) / 255.0f,
                    1.0f / 255.0f)
            << label;
        for (std::size_t n = 0; n < layouts.size(); ++n) {
            const std::string name = label + std::to_string(n) + ".tif";
            const Bytes bytes = magick_tiff(dir / "in.png", depth, layouts[n], dir / name);
            EXPECT_TRUE(same_bits(decode_data(bytes, name), strips)) << name;
        }
    }
    // A real tiled, planar 16-bit file with associated alpha against the same picture in strips.
    const engine::RgbaImage real_strips =
        decode_data(test::read_bytes(kData / "tif16_rgba_lzw.tif"), "strips");
    const engine::RgbaImage real_tiles =
        decode_data(test::read_bytes(kData / "tif16_rgba_tiled_planar.tif"), "tiles");
    EXPECT_TRUE(same_bits(real_tiles, real_strips));
}

float largest_difference(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    if (a.width != b.width || a.height != b.height || a.data.empty()) return INFINITY;
    float most = 0.0f;
    for (std::size_t i = 0; i < a.data.size(); ++i)
        most = std::max(most, std::fabs(a.data[i] - b.data[i]));
    return most;
}

// Colour stored multiplied by alpha (extra sample 1) is divided back out, in strips, tiles and
// separate planes, at 8 and 16 bits, RGB and grey: the values equal vips' read of the same file
// (which vips writes out as a PNG of the file's depth, read here as stored). vips reads no tiles
// kept in separate planes; those equal their strip form (TiledAndPlanarTiffsEqualTheirStripForm).
TEST_F(CodecLayouts, AssociatedAlphaTiffsEqualVipsRead) {
    if (test::run_tool({"sh", "-c", "command -v vips"}).exit_code != 0)
        GTEST_SKIP() << "vips is not installed";
    test::TempDir dir;
    translucent_png(70, 45, dir / "in.png");
    const std::vector<std::vector<std::string>> layouts = {
        {},
        {"-define", "tiff:tile-geometry=32x16", "-compress", "lzw"},
        {"-define", "tiff:rows-per-strip=7", "-interlace", "plane", "-compress", "zip"},
        {"-colorspace", "Gray", "-define", "tiff:tile-geometry=16x16"},
    };
    for (int depth : {8, 16}) {
        for (std::size_t n = 0; n < layouts.size(); ++n) {
            const std::string name = std::to_string(depth) + "-bit" + std::to_string(n);
            const fs::path tif = dir / (name + ".tif");
            const Bytes bytes = magick_tiff(dir / "in.png", depth, layouts[n], tif, "associated");
            const Bytes vips_read =
                tool_output({"vips", "copy", tif.string()}, dir / (name + ".vips.png"));
            EXPECT_LE(largest_difference(decode_data(bytes, name), decode_data(vips_read, name)),
                      1e-4f)
                << name;
        }
    }
    const fs::path real = kData / "tif16_rgba_lzw.tif";
    const Bytes vips_read = tool_output({"vips", "copy", real.string()}, dir / "real.png");
    EXPECT_LE(largest_difference(decode_data(test::read_bytes(real), "real"),
                                 decode_data(vips_read, "vips")),
              1e-4f);
}

// The same on a real 16-bit file without the peer: pixels of its first two rows as vips reads
// them (red, green, blue, alpha), and a transparent pixel without colour.
TEST_F(CodecLayouts, AssociatedAlphaRealFileKnownPixels) {
    const engine::RgbaImage image =
        decode_data(test::read_bytes(kData / "tif16_rgba_lzw.tif"), "tif16_rgba_lzw.tif");
    ASSERT_EQ(image.width, 100u);
    struct Known {
        std::uint64_t x, y;
        std::array<std::uint16_t, 4> vips;
    };
    const Known known[] = {
        {0, 0, {0, 0, 0, 0}},
        {1, 0, {51613, 26146, 13921, 193}},
        {5, 0, {51810, 24360, 12503, 912}},
        {0, 1, {44142, 26485, 16298, 193}},
        {3, 1, {45230, 26558, 16043, 723}},
        {5, 1, {45880, 25278, 14859, 1107}},
    };
    for (const Known& k : known) {
        const engine::RgbaPixel p = image.pixel(k.x, k.y);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(p[c], k.vips[c] / 65535.0f, 1e-4f) << k.x << "," << k.y << " channel " << c;
    }
}

TEST_F(CodecLayouts, TiledTiffKeepsSixteenBitSamples) {
    test::TempDir dir;
    // A real tiled 16-bit file (256 x 256 tiles over a 100 x 40 picture) and its strip form.
    const Bytes tiled = test::read_bytes(kData / "tif16_rgb_deflate.tif");
    test::write_bytes(dir / "tiled.tif", tiled);
    const Bytes strip_bytes = tool_output(
        {"tiffcp", "-s", "-c", "zip", (dir / "tiled.tif").string()}, dir / "strips.tif");
    const engine::RgbaImage a = decode_data(strip_bytes, "strips");
    const engine::RgbaImage b = decode_data(tiled, "tiled");
    EXPECT_TRUE(same_bits(a, b));
    // Not 8-bit values: some sample is not a multiple of 1/255.
    bool wide = false;
    for (std::size_t i = 0; i < b.data.size() && !wide; ++i) {
        const float v = b.data[i] * 255.0f;
        wide = std::fabs(v - std::round(v)) > 1e-3f;
    }
    EXPECT_TRUE(wide);
}

// Clears the alpha hint of a lossless WebP: bit 28 of the VP8L header, and the VP8X alpha flag.
Bytes without_alpha_hint(Bytes webp) {
    for (std::size_t p = 12; p + 8 <= webp.size();) {
        const std::string type(webp.begin() + p, webp.begin() + p + 4);
        const std::uint32_t size = test::le32(webp, p + 4);
        if (type == "VP8X") webp[p + 8] &= static_cast<std::uint8_t>(~0x10);
        if (type == "VP8L") webp[p + 8 + 4] &= static_cast<std::uint8_t>(~0x10);
        p += 8 + size + (size & 1);
    }
    return webp;
}

TEST_F(CodecLayouts, LosslessWebpAlphaComesFromThePixels) {
    test::TempDir dir;
    const Bytes png = translucent_png(33, 20, dir / "in.png");
    const Bytes hinted =
        tool_output({"cwebp", "-quiet", "-lossless", "-exact", (dir / "in.png").string(), "-o"},
                    dir / "a.webp");
    const Bytes unhinted = without_alpha_hint(hinted);
    ASSERT_NE(hinted, unhinted);
    const engine::RgbaImage from_png = decode_data(png, "png");
    for (const Bytes* bytes : {&hinted, &unhinted}) {
        const engine::RgbaImage image = decode_data(*bytes, "webp");
        ASSERT_EQ(image.width, 33u);
        EXPECT_TRUE(same_bits(image, from_png));
        EXPECT_EQ(image.pixel(0, 0)[3], 0.0f);
    }
}

}  // namespace
}  // namespace tervix::io
