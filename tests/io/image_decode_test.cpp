// The public decode entry points: their frame (path on every error), the preview's fallbacks under
// memory pressure, the size probes and the decode cost estimate.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include "decode_fixtures.h"
#include "engine/memory.h"
#include "exr_support.h"
#include "fake_raw.h"
#include "input_support.h"
#include "io/decode.h"
#include "io/image_decode.h"

namespace tervix::io {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace image_decode_cases {
namespace {

using namespace test;  // the fixtures, builders and the fake front end of these tests
namespace fs = std::filesystem;
const fs::path& kData = kIoData;
using ImageDecodeTest = DecodeFixture;

// A TIFF named as RAW with an orientation and an optional embedded JPEG.
Bytes raw_tiff(std::uint32_t w, std::uint32_t h, std::uint16_t orientation,
               const std::optional<Bytes>& jpeg = std::nullopt) {
    return test::RawTiff{w, h, orientation, false, std::nullopt, jpeg}.build();
}

// A PNG chunk with its CRC.
Bytes png_chunk(const char* type, const Bytes& data) {
    Bytes out;
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    Bytes body = test::text_bytes(type);
    body.insert(body.end(), data.begin(), data.end());
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(crc >> s));
    return out;
}

// A PNG whose header claims 30000 x 30000 pixels and that carries a JPEG in a private chunk,
// padded to a length that could hold the claim.
Bytes huge_png_with_jpeg(const Bytes& jpeg) {
    Bytes ihdr = {0, 0, 0x75, 0x30, 0, 0, 0x75, 0x30, 8, 2, 0, 0, 0};
    return test::concat({{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'},
                         png_chunk("IHDR", ihdr),
                         png_chunk("jpEG", jpeg),
                         png_chunk("paDd", Bytes(64 * 1024, 0)),
                         png_chunk("IDAT", {0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}),
                         png_chunk("IEND", {})});
}

raw::RawError memory_refusal() {
    return raw::RawError::from_memory(engine::MemoryError::not_enough("RAW develop", 1 << 20, 0));
}

std::string memory_text() {
    return engine::MemoryError::not_enough("RAW develop", 1 << 20, 0).message();
}

TEST_F(ImageDecodeTest, AMissingFileNamesItsPathFromEveryEntryPoint) {
    const fs::path missing = dir_ / "nowhere" / "photo.jpg";
    const std::string expected = "io error: no such file or directory: " + path_display(missing);
    using Call = std::function<std::expected<engine::RgbaImage, ImageIoError>()>;
    const std::pair<const char*, Call> calls[] = {
        {"decode_image_default", [&] { return decode_image_default(missing); }},
        {"decode_image", [&] { return decode_image(missing, {}); }},
        {"decode_stack_member", [&] { return decode_stack_member(missing, {}); }},
        {"decode_image_bounded", [&] { return decode_image_bounded(missing, {}); }},
        {"decode_preview", [&] { return decode_preview(missing, {}, 512); }},
        {"decode_preview_strict", [&] { return decode_preview_strict(missing, {}, 512); }},
        {"decode_thumbnail_source", [&] { return decode_thumbnail_source(missing); }},
    };
    for (const auto& [name, call] : calls) EXPECT_EQ(error_text(call()), expected) << name;
    // The cost estimate swallows the I/O error: no estimate.
    auto cost = estimate_decode_cost(missing);
    ASSERT_TRUE(cost);
    EXPECT_FALSE(*cost);
}

TEST_F(ImageDecodeTest, UnrecognisedPreviewIsReturnedWithoutNotice) {
    const fs::path path = file("notes.bin", test::text_bytes("plain text, not a picture at all"));
    EXPECT_EQ(error_text(decode_preview(path, {}, 256)),
              "unsupported or unrecognized image format: " + path_display(path));
    EXPECT_FALSE(engine::take_preview_fallback_note());
}

// The largest difference between two pictures' values (infinite when their sizes differ).
float largest_difference(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    if (a.width != b.width || a.height != b.height) return INFINITY;
    float most = 0.0f;
    for (std::size_t i = 0; i < a.data.size(); ++i)
        most = std::max(most, std::fabs(a.data[i] - b.data[i]));
    return most;
}

// A picture no larger than the preview edge previews whole, at its own size and with the values of
// its full decode, in every codec (no reduction to make, so nothing to fall back from).
TEST_F(ImageDecodeTest, SmallPicturesPreviewAtTheirOwnSize) {
    struct Case {
        const char* name;
        std::uint64_t width, height;  // oriented
    };
    const Case cases[] = {
        {"png16_rgb.png", 900, 600},
        {"png16_grayalpha.png", 0, 0},
        {"png_displayp3_8x8.png", 8, 8},
        {"tif16_rgb_deflate.tif", 100, 40},
        {"tif16_rgba_lzw.tif", 100, 40},
        {"tif_g4_o6.tif", 0, 0},
        {"tif_ycbcr_jpeg_tiled.tif", 0, 0},
        {"bigtiff_rgb.tif", 0, 0},
        {"exr_none_f16.exr", 0, 0},
        {"exr_displaywindow.exr", 0, 0},
        {"gif_static.gif", 128, 128},
        {"gif_transparent.gif", 0, 0},
        {"webp_icc_srgb_exif.webp", 300, 225},
        {"webp_exif_o6.webp", 128, 128},
        {"jpg_o6.jpg", 160, 240},
        {"jpg_cmyk_swop.jpg", 500, 333},
        {"heic_p3_small.heic", 0, 0},
    };
    for (const Case& c : cases) {
        const fs::path path = kData / c.name;
        auto whole = decode_image(path, {});
        ASSERT_TRUE(whole) << c.name << ": " << whole.error().fmt();
        if (c.width != 0) {
            EXPECT_EQ(whole->width, c.width) << c.name;
            EXPECT_EQ(whole->height, c.height) << c.name;
        }
        const std::uint64_t longer = std::max(whole->width, whole->height);
        for (const std::uint64_t edge : {longer, std::uint64_t{2048}}) {
            for (const bool strict : {false, true}) {
                auto preview =
                    strict ? decode_preview_strict(path, {}, edge) : decode_preview(path, {}, edge);
                ASSERT_TRUE(preview) << c.name << " at " << edge << ": " << preview.error().fmt();
                EXPECT_LE(largest_difference(*preview, *whole), 1e-6f)
                    << c.name << " at " << edge << " is " << preview->width << " x "
                    << preview->height;
                EXPECT_EQ(engine::take_preview_fallback_note(), std::nullopt) << c.name;
            }
        }
    }
}

TEST_F(ImageDecodeTest, MemoryFailureFallsBackToTheEmbeddedJpegTurnedOnce) {
    FakeDevelop d;
    d.refusal = memory_refusal();
    FakeRawFrontEnd fake(d);
    // IFD0 orientation 6 over an embedded JPEG that itself says 6: turned once, not twice.
    const fs::path path =
        file("pressed.dng", raw_tiff(40, 30, 6, test::read_bytes(kData / "jpg_o6.jpg")));
    auto preview = decode_preview(path, {}, 100);
    ASSERT_TRUE(preview) << preview.error().fmt();
    EXPECT_EQ(preview->width, 67u);
    EXPECT_EQ(preview->height, 100u);
    EXPECT_EQ(engine::take_preview_fallback_note(),
              "Preview uses a reduced embedded image because " + memory_text() + ": " +
                  path_display(path));
    // The stack-member form gives the memory error itself for RAW files.
    EXPECT_EQ(error_text(decode_preview_strict(path, {}, 100)),
              memory_text() + ": " + path_display(path));
    EXPECT_FALSE(engine::take_preview_fallback_note());
}

TEST_F(ImageDecodeTest, RawWithoutTiffStructureTurnsByTheEmbeddedJpegOnce) {
    FakeDevelop d;
    d.refusal = memory_refusal();
    FakeRawFrontEnd fake(d);
    const Bytes raf = test::concat({test::text_bytes("FUJIFILMCCD-RAW 0201FF383501"), Bytes(100, 0),
                                    test::read_bytes(kData / "jpg_o6.jpg")});
    auto preview = decode_preview(file("frame.raf", raf), {}, 1000);
    ASSERT_TRUE(preview) << preview.error().fmt();
    EXPECT_EQ(preview->width, 160u);
    EXPECT_EQ(preview->height, 240u);
}

TEST_F(ImageDecodeTest, WithoutEmbeddedJpegTheWholeFileIsReducedWithItsOrientation) {
    FakeDevelop d;
    d.refusal = memory_refusal();
    FakeRawFrontEnd fake(d);
    const fs::path first = file("plain.dng", raw_tiff(160, 120, 6));
    auto preview = decode_preview(first, {}, 100);
    ASSERT_TRUE(preview) << preview.error().fmt();
    EXPECT_EQ(preview->width, 75u);
    EXPECT_EQ(preview->height, 100u);
    // A second fallback on the thread before the notice is read: the first notice stays.
    const fs::path second =
        file("second.dng", raw_tiff(40, 30, 1, test::read_bytes(kData / "jpg_o6.jpg")));
    ASSERT_TRUE(decode_preview(second, {}, 100));
    EXPECT_EQ(engine::take_preview_fallback_note(),
              "Preview uses a reduced native decode because " + memory_text() + ": " +
                  path_display(first));
}

TEST_F(ImageDecodeTest, StrictStopsOnlyJpegAndRaw) {
    // A PNG too large for the budget that carries a JPEG still falls back in the strict form.
    const fs::path png =
        file("huge.png", huge_png_with_jpeg(test::read_bytes(kData / "jpg_o6.jpg")));
    auto preview = decode_preview_strict(png, {}, 100);
    ASSERT_TRUE(preview) << preview.error().fmt();
    EXPECT_EQ(preview->height, 100u);
    const auto note = engine::take_preview_fallback_note();
    ASSERT_TRUE(note);
    EXPECT_TRUE(
        note->starts_with("Preview uses a reduced embedded image because Not enough memory"))
        << *note;
    // A JPEG that does not fit gives its memory error.
    const engine::MemoryBudgetOverride tiny(engine::MemoryBudget::create(8ull << 20));
    const fs::path bomb = file(
        "huge.jpg", test::jpeg_with_padding(test::read_bytes(kData / "bomb_65500.jpg"), 200'000));
    const std::string text = error_text(decode_preview_strict(bomb, {}, 100));
    EXPECT_TRUE(text.starts_with("Not enough memory")) << text;
    EXPECT_FALSE(engine::take_preview_fallback_note());
}

TEST_F(ImageDecodeTest, OpenExrNeverFallsBack) {
    const fs::path path = file("pass.exr", test::read_bytes(kData / "exr_multipart_beachball.exr"));
    // The file fits; its 2048 x 1556 picture does not.
    const engine::MemoryBudgetOverride tiny(engine::MemoryBudget::create(12ull << 20));
    const std::string text = error_text(decode_preview(path, {}, 2048));
    EXPECT_TRUE(text.starts_with("Not enough memory for OpenEXR beauty decode")) << text;
    EXPECT_FALSE(engine::take_preview_fallback_note());
}

// The bounded decode reduces OpenEXR by a whole factor: ceil(8000 / 2048) = 4 gives 2000 x 1500.
TEST_F(ImageDecodeTest, BoundedOpenExrReducesByAWholeFactor) {
    const fs::path path = dir_ / "big.exr";
    test::write_flat_exr(path, 8000, 6000, 0.5f);
    auto image = decode_image_bounded(path, {});
    ASSERT_TRUE(image) << image.error().fmt();
    EXPECT_EQ(image->width, 2000u);
    EXPECT_EQ(image->height, 1500u);
    EXPECT_EQ(image->pixel(1999, 1499), (engine::RgbaPixel{0.5f, 0.5f, 0.5f, 1.0f}));
}

// Thumbnails reduce by ceil(longer side / 1200); the probe gives the display window's size.
TEST_F(ImageDecodeTest, OpenExrThumbnailAndProbe) {
    const fs::path path = dir_ / "wide.exr";
    test::write_flat_exr(path, 6000, 100, 0.25f);
    auto thumb = decode_thumbnail_source(path);
    ASSERT_TRUE(thumb) << thumb.error().fmt();
    EXPECT_EQ(thumb->width, 1200u);  // reduction 5
    EXPECT_EQ(thumb->height, 20u);
    const auto bytes = test::read_bytes(path);
    EXPECT_EQ(probe_dimensions(path, bytes), (ImageSize{6000, 100}));
}

TEST_F(ImageDecodeTest, OrientationSixJpegProbesTurned) {
    const fs::path path = dir_ / "wide.jpg";
    ASSERT_EQ(test::run_tool({"convert", "-size", "4000x3000", "xc:gray", "-quality", "50",
                              "-interlace", "none", path.string()})
                  .exit_code,
              0);
    ASSERT_EQ(
        test::run_tool({"exiftool", "-q", "-overwrite_original", "-Orientation#=6", path.string()})
            .exit_code,
        0);
    const Bytes bytes = test::read_bytes(path);
    const Bytes head(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), 65536));
    EXPECT_EQ(probe_dimensions(path, head), ImageSize(3000, 4000));
    EXPECT_EQ(header_dimensions(bytes), ImageSize(3000, 4000));
    auto cost = estimate_decode_cost(path);
    ASSERT_TRUE(cost && *cost);
    EXPECT_EQ((*cost)->width, 3000u);
    EXPECT_EQ((*cost)->image_bytes, 3000ull * 4000 * 16);
    // Beside the picture a sequential JPEG's decoder holds its samples.
    EXPECT_EQ((*cost)->total_bytes, bytes.size() + 3000ull * 4000 * 3 + 65536);
}

// What a decode holds beside its picture: a JPEG's decoder its samples (3 bytes a pixel), and a
// progressive one's codec its coefficients too (6 more); other files the generic 32 bytes a pixel.
TEST_F(ImageDecodeTest, TheDecodeCostFollowsTheJpegFrameKind) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::uint64_t beside;
    };
    const Case cases[] = {
        {"seq.jpg", {"-interlace", "none"}, 640ull * 480 * 3},
        {"prog.jpg", {"-interlace", "JPEG"}, 640ull * 480 * 9},
        {"plain.png", {}, 640ull * 480 * 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir_ / c.name;
        std::vector<std::string> args = {"convert", "-size", "640x480", "xc:gray"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(path.string());
        ASSERT_EQ(test::run_tool(args).exit_code, 0);
        auto cost = estimate_decode_cost(path);
        ASSERT_TRUE(cost && *cost);
        EXPECT_EQ((*cost)->total_bytes, fs::file_size(path) + c.beside + 65536);
    }
}

TEST(DecodeEstimate, ReducedDecodeBytes) {
    const DecodeEstimate e{6000ull * 4000 * 16, 0, 6000, 4000, 1000};
    struct Case {
        std::uint64_t edge, expected;
    };
    const Case cases[] = {
        {1500, e.image_bytes + 24000000 + 2000},
        {6000, e.image_bytes + e.image_bytes + 2000},
        {9000, e.image_bytes + e.image_bytes + 2000},
        {0, e.image_bytes + 2000},
    };
    for (const Case& c : cases) EXPECT_EQ(estimate_reduced_decode_bytes(e, c.edge), c.expected);
    const DecodeEstimate empty{0, 0, 0, 0, 10};
    EXPECT_EQ(estimate_reduced_decode_bytes(empty, 100), 20u);
    const DecodeEstimate huge{UINT64_MAX / 2, 0, 1ull << 40, 1ull << 40, 0};
    EXPECT_FALSE(estimate_reduced_decode_bytes(huge, 1ull << 40));
}

TEST_F(ImageDecodeTest, LargeRawCostTriesThePaddedHeaderThenTheWholeFile) {
    FakeDevelop d;
    d.frame_size = ImageSize{6000, 4000};
    d.size_needs_last_byte = true;
    d.scratch = 123;
    FakeRawFrontEnd fake(d);
    Bytes bytes(60ull << 20, 0);
    bytes.back() = 1;
    const fs::path path = file("sixty.nef", bytes);
    auto cost = estimate_decode_cost(path);
    ASSERT_TRUE(cost && *cost);
    EXPECT_EQ((*cost)->width, 6000u);
    EXPECT_EQ((*cost)->total_bytes, 123 + bytes.size() + 6000ull * 4000 * 32 + 65536);
    EXPECT_EQ(fake.calls().frame_size_inputs,
              (std::vector<std::uint64_t>{kCostHeaderWindow, bytes.size(), bytes.size()}));
}

// The bytes one process read from a file, by strace: (opens, bytes read).
std::pair<int, std::uint64_t> traced_reads(const std::string& log, const std::string& name) {
    std::istringstream in(log);
    std::string line;
    std::string fd;
    int opens = 0;
    std::uint64_t bytes = 0;
    while (std::getline(in, line)) {
        if (line.find("openat(") != std::string::npos && line.find(name) != std::string::npos) {
            ++opens;
            fd = line.substr(line.rfind("= ") + 2);
        } else if (!fd.empty() && line.find(" read(" + fd + ",") != std::string::npos) {
            bytes += std::stoull(line.substr(line.rfind("= ") + 2));
        } else if (!fd.empty() && line.find(" close(" + fd + ")") != std::string::npos) {
            fd.clear();
        }
    }
    return {opens, bytes};
}

TEST_F(ImageDecodeTest, CostReadsAFiveMegabyteJpegOnce) {
    Bytes jpeg = test::read_bytes(kData / "jpg_o6.jpg");
    jpeg.resize(5u << 20, 0);
    const fs::path path = file("five.jpg", jpeg);
    const fs::path log = dir_ / "strace.log";
    const auto r = test::run_tool({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-e",
                                   "trace=openat,read,close", "-o", log.string(), TERVIX_DEV_BIN,
                                   "image", "cost", path.string()});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("\"file_size\":5242880"), std::string::npos) << r.output;
    const std::string trace(reinterpret_cast<const char*>(test::read_bytes(log).data()),
                            test::read_bytes(log).size());
    EXPECT_EQ(traced_reads(trace, "five.jpg"), std::make_pair(1, std::uint64_t{5u << 20}));
}

// The developer tool's thumbnail answers within the edge it is given: a 6000 x 4000 JPEG at 256
// is 256 x 171 (decoded scaled in the DCT and reduced); a small PNG stays at its own size.
TEST_F(ImageDecodeTest, DevToolThumbnailKeepsToItsEdge) {
    const fs::path big = dir_ / "big.jpg";
    ASSERT_EQ(test::run_tool({"convert", "-size", "6000x4000", "gradient:white-navy", "-quality",
                              "60", big.string()})
                  .exit_code,
              0);
    auto thumb = decode_thumbnail_source(big, 256);
    ASSERT_TRUE(thumb) << thumb.error().fmt();
    EXPECT_EQ(std::max(thumb->width, thumb->height), 256u);
    struct Case {
        fs::path path;
        const char* edge;
        const char* answer;
    };
    const Case cases[] = {
        {big, "256", "{\"width\":256,\"height\":171,\"notice\":null}"},
        {big, "1000", "{\"width\":1000,\"height\":667,\"notice\":null}"},
        {kData / "gif_static.gif", "256", "{\"width\":128,\"height\":128,\"notice\":null}"},
        {kData / "png16_rgb.png", "300", "{\"width\":300,\"height\":200,\"notice\":null}"},
    };
    for (const Case& c : cases) {
        const auto r = test::run_tool({TERVIX_DEV_BIN, "image", "thumb", c.path.string(), c.edge});
        EXPECT_EQ(r.exit_code, 0) << r.output;
        EXPECT_NE(r.output.find(c.answer), std::string::npos) << c.path << " " << r.output;
    }
}

}  // namespace
}  // namespace image_decode_cases
}  // namespace tervix::io
