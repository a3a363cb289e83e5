// Codec reads that must not depend on how a file is laid out: a TIFF kept in tiles or separate
// planes decodes to the same samples as its strip form (at its own depth, straight alpha kept
// straight, associated alpha divided out), and a lossless WebP's transparency comes from its
// pixels, not from its header's hint.
#include <gtest/gtest.h>

#include <tiffio.h>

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

// A TIFF written sample by sample through libtiff: any samples a pixel, extra-sample kinds, depth
// and layout, so the reader meets files the common tools do not write.
struct TiffForm {
    std::uint32_t width = 13, height = 9;
    std::uint16_t photometric = PHOTOMETRIC_RGB;
    std::uint16_t bits = 8;             // 8 or 16 unsigned, or 32 float
    std::vector<std::uint16_t> extras;  // ExtraSamples values
    bool planar = false;
    std::uint32_t tile = 0;  // tile side (a multiple of 16), or 0 for strips of 4 rows
};

std::uint16_t colour_samples(const TiffForm& form) {
    return form.photometric == PHOTOMETRIC_RGB ? 3 : 1;
}

// Writes the pixels (sample values in 0..1, `samples` a pixel, row-major) at the form's depth.
void write_libtiff(const fs::path& path, const TiffForm& form, const std::vector<double>& values) {
    const std::uint16_t spp = colour_samples(form) + static_cast<std::uint16_t>(form.extras.size());
    const std::size_t sample = form.bits / 8;
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, form.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, form.height);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, form.photometric);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, form.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT,
                 form.bits == 32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
                 form.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    if (!form.extras.empty()) {
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(form.extras.size()),
                     form.extras.data());
    }
    const std::uint32_t bw = form.tile ? form.tile : form.width;
    const std::uint32_t bh = form.tile ? form.tile : 4;
    if (form.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, bw);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, bh);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, bh);
    }
    const auto put = [&](std::uint8_t* to, double v) {
        if (form.bits == 32) {
            const auto f = static_cast<float>(v);
            std::memcpy(to, &f, 4);
        } else if (form.bits == 16) {
            const auto u = static_cast<std::uint16_t>(std::lround(v * 65535.0));
            std::memcpy(to, &u, 2);
        } else {
            *to = static_cast<std::uint8_t>(std::lround(v * 255.0));
        }
    };
    const std::uint16_t planes = form.planar ? spp : 1;
    const std::size_t block_pixel = form.planar ? sample : sample * spp;
    std::vector<std::uint8_t> block(std::size_t{bw} * bh * block_pixel);
    for (std::uint16_t plane = 0; plane < planes; ++plane) {
        for (std::uint32_t y0 = 0; y0 < form.height; y0 += bh) {
            for (std::uint32_t x0 = 0; x0 < form.width; x0 += bw) {
                std::fill(block.begin(), block.end(), std::uint8_t{0});
                for (std::uint32_t y = y0; y < std::min(form.height, y0 + bh); ++y) {
                    for (std::uint32_t x = x0; x < std::min(form.width, x0 + bw); ++x) {
                        const std::size_t at = (std::size_t{y} * form.width + x) * spp;
                        std::uint8_t* to =
                            block.data() + ((y - y0) * std::size_t{bw} + (x - x0)) * block_pixel;
                        if (form.planar) {
                            put(to, values[at + plane]);
                            continue;
                        }
                        for (std::uint16_t k = 0; k < spp; ++k)
                            put(to + k * sample, values[at + k]);
                    }
                }
                const auto n = static_cast<tmsize_t>(form.tile ? block.size()
                                                               : std::min(bh, form.height - y0) *
                                                                     std::size_t{bw} * block_pixel);
                const tmsize_t wrote =
                    form.tile ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane),
                                                     block.data(), n)
                              : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane),
                                                      block.data(), n);
                ASSERT_GE(wrote, 0) << path;
            }
        }
    }
    TIFFClose(tif);
}

// Straight colour and alpha of a test picture: colour ramps, alpha 0 down the first column and
// on a diagonal, full in the last column, low values in between.
std::array<double, 4> straight_pixel(std::uint32_t x, std::uint32_t y, std::uint32_t w) {
    const double a = x == 0 || (x + y) % 5 == 0 ? 0.0 : x + 1 == w ? 1.0 : 0.01 + 0.07 * x;
    return {0.9 - 0.05 * y, 0.3 + 0.04 * x, 0.15, a};
}

// The file's sample values: colour (multiplied by alpha when the alpha is associated), the alpha at
// the first extra sample that says alpha (else the first extra), other extras 0.37.
std::vector<double> tiff_values(const TiffForm& form) {
    const std::uint16_t colour = colour_samples(form);
    std::size_t alpha_at = 0;
    for (std::size_t i = 0; i < form.extras.size(); ++i) {
        if (form.extras[i] == EXTRASAMPLE_ASSOCALPHA || form.extras[i] == EXTRASAMPLE_UNASSALPHA) {
            alpha_at = i;
            break;
        }
    }
    const bool associated = !form.extras.empty() && form.extras[alpha_at] == EXTRASAMPLE_ASSOCALPHA;
    std::vector<double> values;
    for (std::uint32_t y = 0; y < form.height; ++y) {
        for (std::uint32_t x = 0; x < form.width; ++x) {
            const auto p = straight_pixel(x, y, form.width);
            for (std::uint16_t c = 0; c < colour; ++c)
                values.push_back(associated ? p[c] * p[3] : p[c]);
            for (std::size_t i = 0; i < form.extras.size(); ++i)
                values.push_back(i == alpha_at ? p[3] : 0.37);
        }
    }
    return values;
}

// A float TIFF with associated alpha reads as colour / alpha (no colour where alpha is 0, values
// above 1 kept), in strips, tiles and separate planes, beside the same picture's straight form.
TEST_F(CodecLayouts, FloatAssociatedAlphaIsDividedOut) {
    test::TempDir dir;
    const TiffForm layouts[] = {
        {.extras = {EXTRASAMPLE_ASSOCALPHA}},
        {.extras = {EXTRASAMPLE_ASSOCALPHA}, .tile = 16},
        {.extras = {EXTRASAMPLE_ASSOCALPHA}, .planar = true},
        {.extras = {EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_UNSPECIFIED}, .tile = 16},
    };
    int n = 0;
    for (TiffForm form : layouts) {
        form.bits = 32;
        const std::string name = "float" + std::to_string(n++);
        std::vector<double> values = tiff_values(form);
        const std::size_t spp = 3 + form.extras.size();
        values[(2 * form.width + 12) * spp] = 3.5;  // a scene value above 1 at full alpha
        write_libtiff(dir / (name + ".tif"), form, values);
        const engine::RgbaImage image = decode_data(test::read_bytes(dir / (name + ".tif")), name);
        ASSERT_EQ(image.width, form.width) << name;
        for (std::uint32_t y = 0; y < form.height; ++y) {
            for (std::uint32_t x = 0; x < form.width; ++x) {
                auto want = straight_pixel(x, y, form.width);
                if (x == 12 && y == 2) want[0] = 3.5;
                const engine::RgbaPixel got = image.pixel(x, y);
                for (int c = 0; c < 4; ++c) {
                    const double expected = want[3] == 0.0 && c < 3 ? 0.0 : want[c];
                    EXPECT_NEAR(got[c], expected, 1e-5) << name << " " << x << "," << y << " " << c;
                }
            }
        }
    }
}

// Samples beyond the alpha (a fifth sample of RGB, a third of grey) are left out and the alpha
// read as the file says, at the file's depth: associated divided out, unassociated kept. The
// values equal the same picture written with no further sample, and vips' read of the file's
// colour and alpha bands.
TEST_F(CodecLayouts, ExtraSamplesBeyondTheAlphaAreLeftOut) {
    if (test::run_tool({"sh", "-c", "command -v vips"}).exit_code != 0)
        GTEST_SKIP() << "vips is not installed";
    test::TempDir dir;
    const std::uint16_t kAssoc = EXTRASAMPLE_ASSOCALPHA;
    const std::uint16_t kUnassoc = EXTRASAMPLE_UNASSALPHA;
    const std::uint16_t kOther = EXTRASAMPLE_UNSPECIFIED;
    struct Case {
        TiffForm form;
        std::vector<std::uint16_t> alone;  // the extra samples of the form without the others
    };
    const Case cases[] = {
        {{.extras = {kAssoc, kOther}}, {kAssoc}},
        {{.extras = {kUnassoc, kOther}}, {kUnassoc}},
        {{.extras = {kOther, kAssoc}}, {kAssoc}},
        {{.extras = {kAssoc, kOther, kOther}, .tile = 16}, {kAssoc}},
        {{.extras = {kAssoc, kOther}, .planar = true}, {kAssoc}},
        {{.extras = {kUnassoc, kOther}, .planar = true, .tile = 16}, {kUnassoc}},
        {{.photometric = PHOTOMETRIC_MINISBLACK, .extras = {kAssoc, kOther}}, {kAssoc}},
        {{.photometric = PHOTOMETRIC_MINISBLACK, .extras = {kUnassoc, kOther}, .tile = 16},
         {kUnassoc}},
    };
    int n = 0;
    for (const Case& c : cases) {
        for (const std::uint16_t bits : {8, 16}) {
            TiffForm form = c.form;
            form.bits = bits;
            const std::string name = "extras" + std::to_string(n++);
            const fs::path tif = dir / (name + ".tif");
            write_libtiff(tif, form, tiff_values(form));
            TiffForm alone = form;
            alone.extras = c.alone;
            write_libtiff(dir / (name + "-alone.tif"), alone, tiff_values(alone));
            const engine::RgbaImage image = decode_data(test::read_bytes(tif), name);
            EXPECT_TRUE(same_bits(
                image, decode_data(test::read_bytes(dir / (name + "-alone.tif")), name + " alone")))
                << name;
            // vips' read of the colour and the alpha, written as a PNG of the file's depth (vips
            // reads no tiles kept in separate planes).
            if (form.planar && form.tile) continue;
            const std::uint16_t colour = colour_samples(form);
            const int alpha_band = colour + (c.form.extras[0] == kOther ? 1 : 0);
            const fs::path png = dir / (name + ".vips.png");
            const std::string script = fmt::format(
                "cd '{0}' && vips extract_band '{1}' c.v 0 --n {2} && vips extract_band '{1}' a.v "
                "{3} && vips bandjoin 'c.v a.v' '{4}'",
                dir.path().string(), tif.string(), colour, alpha_band, png.string());
            const auto r = test::run_tool({"sh", "-c", script});
            ASSERT_EQ(r.exit_code, 0) << r.output;
            EXPECT_LE(largest_difference(image, decode_data(test::read_bytes(png), name + " vips")),
                      1e-4f)
                << name;
        }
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
