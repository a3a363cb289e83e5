// HEIC through libheif and the system-codec decode, against the reference tools: heif-convert's
// PNG of the same file, heif-enc of a JPEG with EXIF orientation only, and our own decode of the
// libjxl test JPEGs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/downscale.h"
#include "engine/memory.h"
#include "input_support.h"
#include "io/codecs/heic.h"
#include "io/decode.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "io/image_work.h"
#include "io/orientation.h"

namespace tervix::io {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";

class Heic : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(4ull << 30)};
    test::TempDir dir_;
};

float max_difference(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    float most = 0.0f;
    for (std::size_t i = 0; i < a.data.size(); ++i)
        most = std::max(most, std::fabs(a.data[i] - b.data[i]));
    return most;
}

float mean_difference(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.data.size(); ++i) sum += std::fabs(a.data[i] - b.data[i]);
    return static_cast<float>(sum / static_cast<double>(a.data.size()));
}

std::optional<engine::RgbaImage> system_decode(
    std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> edge,
    SystemOrientation turn = SystemOrientation::FromFile) {
    std::optional<engine::RgbaImage> out;
    auto r = run_in_image_work_scope([&]() -> std::expected<int, ImageIoError> {
        // Callers hold the file's bytes under a reservation, which the codec's copy counts against.
        const auto held = engine::reserve_memory_scoped(bytes.size(), "image file bytes");
        if (!held) return std::unexpected(held.error());
        out = decode_with_system_codec(bytes, edge, turn);
        return 0;
    });
    EXPECT_TRUE(r) << r.error().fmt();
    return out;
}

TEST_F(Heic, RealFilesMatchHeifConvertsPng) {
    // The phone picture's rotation box set to a quarter and a half turn anticlockwise (same size).
    Bytes turned_file = test::read_bytes(kData / "heic_p3_exif_o6.heic");
    const std::string_view irot = "irot";
    const auto at = std::search(turned_file.begin(), turned_file.end(), irot.begin(), irot.end());
    ASSERT_NE(at, turned_file.end());
    ASSERT_EQ(at[4], 3);  // three quarters: turned while converting, as the EXIF tag says too
    for (std::uint8_t angle : {1, 2}) {
        at[4] = angle;
        test::write_bytes(dir_ / ("irot" + std::to_string(angle) + ".heic"), turned_file);
    }
    for (const fs::path& path : {kData / "heic_p3_exif_o6.heic", kData / "heic_p3_small.heic",
                                 dir_ / "irot1.heic", dir_ / "irot2.heic"}) {
        const std::string name = path.filename().string();
        const fs::path png = dir_ / (name + ".png");
        auto converted = test::run_tool({"heif-convert", path.string(), png.string()});
        ASSERT_EQ(converted.exit_code, 0) << converted.output;
        // heif-convert keeps the EXIF orientation tag although it has turned the pixels.
        ASSERT_EQ(
            test::run_tool({"exiftool", "-q", "-overwrite_original", "-Orientation=", png.string()})
                .exit_code,
            0);
        auto ours = decode_image(path, {});
        auto reference = decode_image(png, {});
        ASSERT_TRUE(ours) << ours.error().fmt();
        ASSERT_TRUE(reference) << reference.error().fmt();
        ASSERT_EQ(ours->width, reference->width) << name;
        ASSERT_EQ(ours->height, reference->height) << name;
        EXPECT_LE(max_difference(*ours, *reference), 1e-6f) << name;
        // The phone picture turned upright, as its rotation box says (read from this decode: a
        // second one of the whole picture would cost as much as the check above).
        if (path == kData / "heic_p3_exif_o6.heic") {
            EXPECT_EQ(ours->width, 3024u);
            EXPECT_EQ(ours->height, 4032u);
        }
    }
}

TEST_F(Heic, ExifOrientationAppliesWhenTheItemHasNoRotation) {
    const fs::path jpeg = kData / "jpg_o6.jpg";
    const fs::path heic = dir_ / "o6.heic";
    auto made = test::run_tool({"heif-enc", "-q", "95", "-o", heic.string(), jpeg.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    auto from_heic = decode_image(heic, {});
    auto from_jpeg = decode_image(jpeg, {});
    ASSERT_TRUE(from_heic && from_jpeg);
    EXPECT_EQ(from_heic->width, 160u);
    EXPECT_EQ(from_heic->height, 240u);
    // The same picture the same way round (lossy coding apart).
    EXPECT_LT(mean_difference(*from_heic, *from_jpeg), 0.03f);
    EXPECT_EQ(header_dimensions(test::read_bytes(heic)), ImageSize(160, 240));
    // Reduced to an edge whose scale is not exact in floating point: never past the edge.
    for (const auto& [edge, w, h] : {std::tuple{62u, 42u, 62u}, std::tuple{100u, 67u, 100u}}) {
        const auto reduced = system_decode(test::read_bytes(heic), edge);
        ASSERT_TRUE(reduced);
        EXPECT_EQ(reduced->width, w) << edge;
        EXPECT_EQ(reduced->height, h) << edge;
    }
}

// The JPEG of a decoded picture is the whole decode encoded, byte for byte, whether its rows were
// compressed a band at a time (HEIF, turned by libheif or by EXIF) or the picture was decoded
// whole (a JPEG); a missing file gives decode_image's error.
TEST_F(Heic, WrittenAsJpegEqualsTheWholeDecodeEncoded) {
    const fs::path made = dir_ / "o6.heic";
    auto encoded = test::run_tool(
        {"heif-enc", "-q", "90", "-o", made.string(), (kData / "jpg_o6.jpg").string()});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.output;
    for (const fs::path& path : {kData / "heic_p3_exif_o6.heic", kData / "heic_p3_small.heic", made,
                                 kData / "jpg_o6.jpg"}) {
        for (std::uint8_t quality : {94, 60}) {
            const auto streamed = decode_image_as_jpeg(path, {}, quality);
            ASSERT_TRUE(streamed) << path << ": " << streamed.error().fmt();
            const auto whole = decode_image(path, {});
            ASSERT_TRUE(whole) << path;
            EXPECT_EQ(streamed->width, whole->width) << path;
            EXPECT_EQ(streamed->height, whole->height) << path;
            const auto expected = encode_jpeg(*whole, quality);
            ASSERT_TRUE(expected) << path;
            EXPECT_TRUE(streamed->bytes == *expected) << path << " quality " << int{quality};
        }
    }
    const fs::path missing = dir_ / "missing.heic";
    const auto none = decode_image_as_jpeg(missing, {}, 94);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().fmt(), decode_image(missing, {}).error().fmt());
    EXPECT_EQ(none.error().fmt(), "io error: no such file or directory: " + path_display(missing));
}

// A HEIF preview is fitted while its samples convert: the values of the whole decode fitted to
// the edge, bit for bit, turned by the item's rotation or by EXIF; an edge past the picture keeps
// the whole decode.
TEST_F(Heic, PreviewEqualsTheWholeDecodeFitted) {
    const fs::path made = dir_ / "o6.heic";
    auto encoded = test::run_tool(
        {"heif-enc", "-q", "90", "-o", made.string(), (kData / "jpg_o6.jpg").string()});
    ASSERT_EQ(encoded.exit_code, 0) << encoded.output;
    struct Case {
        fs::path path;
        std::uint64_t edge;
    };
    const Case cases[] = {{kData / "heic_p3_exif_o6.heic", 2048},
                          {kData / "heic_p3_exif_o6.heic", 333},
                          {kData / "heic_p3_small.heic", 100},
                          {kData / "heic_p3_small.heic", 100000},
                          {made, 97}};
    for (const Case& c : cases) {
        const auto whole = decode_image(c.path, {});
        ASSERT_TRUE(whole) << c.path;
        const engine::RgbaImage expected = engine::fit_to_long_side(*whole, c.edge);
        const auto preview = decode_preview(c.path, {}, c.edge);
        ASSERT_TRUE(preview) << c.path << ": " << preview.error().fmt();
        ASSERT_EQ(preview->width, expected.width) << c.path << " edge " << c.edge;
        ASSERT_EQ(preview->height, expected.height) << c.path << " edge " << c.edge;
        EXPECT_EQ(std::memcmp(preview->data.data(), expected.data.data(),
                              expected.data.size() * sizeof(float)),
                  0)
            << c.path << " edge " << c.edge;
    }
}

TEST_F(Heic, FormatGuessDoesNotNameHeif) {
    const Bytes bytes = test::read_bytes(kData / "heic_p3_small.heic");
    EXPECT_EQ(guess_image_format(bytes), 255);
    EXPECT_EQ(header_dimensions(bytes), ImageSize(512, 300));
    EXPECT_EQ(header_dimensions(test::read_bytes(kData / "heic_p3_exif_o6.heic")),
              ImageSize(3024, 4032));
}

TEST_F(Heic, ThumbnailsAreReducedToTwelveHundred) {
    auto thumb = decode_thumbnail_source(kData / "heic_p3_exif_o6.heic");
    ASSERT_TRUE(thumb) << thumb.error().fmt();
    EXPECT_EQ(thumb->width, 900u);
    EXPECT_EQ(thumb->height, 1200u);
}

TEST_F(Heic, SystemCodecJpegsEqualTheCodecDecode) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(test::kJxlTestdata / "flower")) {
        if (e.path().extension() == ".jpg") files.push_back(e.path());
    }
    ASSERT_EQ(files.size(), 17u);
    files.push_back(kData / "jpg_o6.jpg");
    files.push_back(kData / "jpg_cmyk_swop.jpg");
    for (const fs::path& file : files) {
        const Bytes bytes = test::read_bytes(file);
        const auto system = system_decode(bytes, std::nullopt);
        auto codec = run_in_image_work_scope(
            [&] { return decode_from_bytes(bytes, true, image_orientation(bytes)); });
        ASSERT_TRUE(system && codec) << file;
        ASSERT_EQ(system->width, codec->width) << file;
        EXPECT_EQ(std::memcmp(system->data.data(), codec->data.data(),
                              codec->data.size() * sizeof(float)),
                  0)
            << file;
    }
}

TEST_F(Heic, SystemCodecReducesToTheEdgeAndMayLeaveTheTurn) {
    const fs::path jpeg = dir_ / "frame.jpg";
    ASSERT_EQ(test::run_tool({"convert", "-size", "4000x3000", "gradient:red-blue", "-quality",
                              "80", jpeg.string()})
                  .exit_code,
              0);
    const Bytes bytes = test::read_bytes(jpeg);
    struct Case {
        std::optional<std::uint64_t> edge;
        std::uint64_t w, h;
    };
    for (const Case& c : {Case{1200, 1200, 900}, Case{333, 333, 250}, Case{5000, 4000, 3000}}) {
        const auto image = system_decode(bytes, c.edge);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->width, c.w);
        EXPECT_EQ(image->height, c.h);
    }
    // A reduced decode is close to the full decode fitted the same way.
    const auto reduced = system_decode(bytes, 1000);
    const auto full = system_decode(bytes, std::nullopt);
    ASSERT_TRUE(reduced && full);
    const engine::RgbaImage fitted = engine::resize_rgba(*full, 1000, 750);
    EXPECT_LT(mean_difference(*reduced, fitted), 0.01f);
    // The file's own orientation, or none when the caller turns the picture itself.
    const Bytes o6 = test::read_bytes(kData / "jpg_o6.jpg");
    EXPECT_EQ(system_decode(o6, 100)->height, 100u);
    EXPECT_EQ(system_decode(o6, 100, SystemOrientation::None)->width, 100u);
    // Nothing a codec can read: no picture.
    EXPECT_FALSE(system_decode(test::text_bytes("nothing to see"), 100));
}

}  // namespace
}  // namespace tervix::io
