// Orientation, colour profiles and strip decoding through the image codecs, checked against the
// reference tools: exiftool for orientation, transicc for colour, djpeg for JPEG samples.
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
#include "io/color/srgb.h"
#include "io/current_source.h"
#include "io/decode.h"
#include "io/exr/exr_decode.h"
#include "io/image_work.h"
#include "io/orientation.h"

namespace tervix::io {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace decode_orientation_cases {
namespace {

using namespace decode_test;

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
    for (int threads : {1, 4}) {
        std::optional<std::expected<engine::RgbaImage, ImageIoError>> strips;
        tbb::task_arena(threads).execute(
            [&] { strips.emplace(decode_from_bytes(bytes, input_color, orientation)); });
        // A file both roads refuse (cut short within its top rows) is refused alike.
        if (!reference) {
            EXPECT_NE(reference.error().fmt().find("cut short"), std::string::npos) << label;
            ASSERT_FALSE(*strips) << label;
            EXPECT_EQ((*strips).error().fmt(), reference.error().fmt()) << label;
            continue;
        }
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
    // CMYK with a printing profile (converted through it), and a truncated file the decoder
    // completes.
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
    // The library's "two SOF markers" is told as damage.
    EXPECT_EQ(whole.error().fmt(),
              "image decode/encode failed: the JPEG file is damaged: its picture data cannot be "
              "read");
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
}  // namespace decode_orientation_cases
}  // namespace tervix::io
