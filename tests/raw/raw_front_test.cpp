// The RAW front end's entry points over real files: camera DNGs from the shared test material and
// DNGs written by rawgen, developed end to end and compared with the reference developer
// (dcraw_emu of Debian's libraw-bin) where it is installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "io/image_decode.h"
#include "raw/raw_front.h"
#include "rawdec/camera_tables.h"
#include "rawdec/develop_fixtures.h"
#include "rawdec/dispatch.h"
#include "rawdec/peer_tools.h"
#include "rawdec/scratch_dir.h"
#include "rawgen/rawgen.h"

namespace tervix::raw {
namespace {

using rawdec::testing::have_tool;
using rawdec::testing::read_bytes;
using rawdec::testing::run;
using rawdec::testing::ScratchDir;
using rawdec::testing::write_bytes;

const std::filesystem::path kRawData = std::filesystem::path(TERVIX_TESTDATA_DIR) / "rawdec";
const std::filesystem::path kFlower =
    "/usr/share/libjxl-testdata/jxl/flower/flower_small.rgb.depth16.ppm";

std::vector<std::uint8_t> shared_file(const char* name) {
    return read_bytes(kRawData / name);
}

struct Ppm {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint16_t> samples;
};

// A 16-bit binary PPM as the reference developer writes it.
Ppm read_ppm16(const std::filesystem::path& path) {
    const std::vector<std::uint8_t> b = read_bytes(path);
    Ppm p;
    if (b.size() < 2 || b[0] != 'P' || b[1] != '6') return p;
    std::size_t pos = 2;
    std::vector<std::uint64_t> fields;
    while (fields.size() < 3 && pos < b.size()) {
        while (pos < b.size() && !std::isdigit(b[pos])) ++pos;
        std::uint64_t v = 0;
        while (pos < b.size() && std::isdigit(b[pos])) v = v * 10 + (b[pos++] - '0');
        fields.push_back(v);
    }
    if (fields.size() != 3 || fields[2] != 65535) return p;
    ++pos;
    p.width = fields[0];
    p.height = fields[1];
    const std::uint64_t n = p.width * p.height * 3;
    if (b.size() < pos + 2 * n) return {};
    p.samples.resize(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        p.samples[i] = static_cast<std::uint16_t>(b[pos + 2 * i] << 8 | b[pos + 2 * i + 1]);
    }
    return p;
}

struct Agreement {
    double within_share = 0.0;     // interior samples within the tolerance
    double mean_difference = 0.0;  // of the interior means, as a share of full scale
};

// Interior samples (a margin of 8 pixels) of two pictures of one size.
Agreement agreement(const RawDevelopOutput& ours, const Ppm& peer, double tolerance) {
    constexpr std::uint64_t kMargin = 8;
    std::uint64_t within = 0;
    std::uint64_t count = 0;
    double sum_ours = 0.0;
    double sum_peer = 0.0;
    for (std::uint64_t y = kMargin; y + kMargin < ours.height; ++y) {
        for (std::uint64_t x = kMargin; x + kMargin < ours.width; ++x) {
            for (std::uint64_t c = 0; c < 3; ++c) {
                const std::uint64_t i = (y * ours.width + x) * 3 + c;
                const double a = ours.samples[i];
                const double b = peer.samples[i];
                within += std::abs(a - b) <= tolerance * 65535.0 ? 1 : 0;
                sum_ours += a;
                sum_peer += b;
                ++count;
            }
        }
    }
    return {static_cast<double>(within) / static_cast<double>(std::max<std::uint64_t>(count, 1)),
            std::abs(sum_ours - sum_peer) / static_cast<double>(count) / 65535.0};
}

// The reference develop (AHD, camera white balance, clipped highlights, linear sRGB primaries,
// 16-bit linear output) of a file, or none when the tool is missing or refuses it.
std::optional<Ppm> peer_develop(const std::vector<std::uint8_t>& file, const std::string& flags) {
    if (!have_tool("dcraw_emu")) return std::nullopt;
    const ScratchDir dir("raw_front_peer");
    const auto in = dir.path() / "in.dng";
    write_bytes(in, file);
    run("cd '" + dir.path().string() + "' && dcraw_emu -4 -q 3 -w -H 0 -o 1 " + flags +
        " -Z peer.ppm in.dng 2>/dev/null");
    Ppm p = read_ppm16(dir.path() / "peer.ppm");
    if (p.samples.empty()) return std::nullopt;
    return p;
}

TEST(RawFront, ASetCancelFlagCancelsBeforeTheBytesAreRead) {
    const std::uint8_t stop = 1;
    const auto developed = develop_raw_file({}, rawdec::kDefaultDevelopOptions, &stop);
    ASSERT_FALSE(developed);
    EXPECT_EQ(developed.error().message(), "RAW develop canceled");
}

TEST(RawFront, DevelopSettingsKeepOnlyWhatTheDevelopHonours) {
    struct Case {
        RawDevelopOptions caller;
        RawDevelopOptions expected;
    };
    const Case cases[] = {
        {{1, 5, false, false, true, false}, {0, -1, false, false, true, true}},
        {{3, -1, true, true, false, true}, {0, -1, true, true, false, true}},
        {{2, 0, false, false, true, true}, {2, -1, false, false, true, true}},
    };
    for (const Case& c : cases) EXPECT_EQ(develop_settings(c.caller), c.expected);
}

TEST(RawFront, ProbesOfFilesThatAreNotRaw) {
    const std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(raw_demosaic_scratch_bytes(text), 0u);
    const auto size = raw_develop_size(text);
    ASSERT_FALSE(size);
    EXPECT_EQ(size.error().message(), "this RAW file is not supported (not a TIFF)");
    // A JPEG or PNG picture under a RAW file's name is no RAW data either (the decoders name it,
    // the front end's callers try their own decoders for it).
    for (const std::vector<std::uint8_t>& picture :
         {std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1},
          std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13}}) {
        const auto developed = develop_raw_file_simple(picture, rawdec::kDefaultDevelopOptions);
        ASSERT_FALSE(developed);
        EXPECT_EQ(developed.error(), RawError::not_supported("not a TIFF"));
    }
    // A first directory whose entries run past the end is no VC-5 DNG and has no size.
    const std::vector<std::uint8_t> cut = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 3, 0, 0, 1};
    EXPECT_FALSE(is_vc5_dng(cut));
    EXPECT_FALSE(gpr_frame_size(cut));
}

TEST(RawFront, AVc5DngAnswersItsFrameSizeFromTheFirstDirectory) {
    const auto gpr = shared_file("gpr_vc5_hero6.gpr");
    ASSERT_FALSE(gpr.empty());
    EXPECT_TRUE(is_vc5_dng(gpr));
    const auto size = raw_frame_size(gpr);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, (FrameSize{4000, 3000}));
    // Cut short, the file no longer decodes, but its first directory still answers; the develop's
    // refusal is damaged data, worded as every reader's damage.
    const std::vector<std::uint8_t> head(gpr.begin(), gpr.begin() + 4096);
    EXPECT_EQ(raw_frame_size(head), (FrameSize{4000, 3000}));
    const auto developed = develop_raw_file_simple(head, rawdec::kDefaultDevelopOptions);
    ASSERT_FALSE(developed);
    EXPECT_EQ(developed.error().kind, RawError::Kind::Damaged);
    EXPECT_EQ(developed.error().message(),
              "damaged RAW data: a tile or strip past the end of the file");
}

TEST(RawFront, CameraDngsDevelopWithTheirKind) {
    struct Case {
        const char* file;
        std::uint64_t width;
        std::uint64_t height;
        bool mosaic;
    };
    const Case cases[] = {
        {"dng_uncompressed_colorchart.dng", 1734, 1156, true},
        {"dng_lossy_linear_1mp.dng", 600, 338, false},
        // A body whose table row holds no calibration yet: the file's own matrices serve.
        {"gpr_vc5_hero6.gpr", 4000, 3000, true},
    };
    for (const Case& c : cases) {
        const auto bytes = shared_file(c.file);
        ASSERT_FALSE(bytes.empty()) << c.file;
        const auto size = raw_develop_size(bytes);
        ASSERT_TRUE(size) << c.file << ": " << size.error().message();
        EXPECT_EQ(*size, (FrameSize{c.width, c.height})) << c.file;
        std::array<double, 3> seconds{-1, -1, -1};
        const auto developed =
            develop_raw_file(bytes, rawdec::kDefaultDevelopOptions, nullptr, &seconds);
        ASSERT_TRUE(developed) << c.file << ": " << developed.error().message();
        EXPECT_EQ(developed->width, c.width) << c.file;
        EXPECT_EQ(developed->height, c.height) << c.file;
        EXPECT_EQ(developed->samples.size(), c.width * c.height * 3) << c.file;
        EXPECT_EQ(developed->mosaic, c.mosaic) << c.file;
        EXPECT_EQ(developed->highlight_gain, 1.0f) << c.file;
        for (const double s : seconds) EXPECT_GE(s, 0.0) << c.file;
        const auto half = develop_raw_half_default(bytes);
        ASSERT_TRUE(half) << c.file;
        EXPECT_EQ(half->samples.size(), half->width * half->height * 3) << c.file;
    }
}

TEST(RawFront, AFileWithItsOwnMatricesDevelopsWhereTheTablesRefuseItsBody) {
    const auto gpr = shared_file("gpr_vc5_hero6.gpr");
    ASSERT_FALSE(gpr.empty());
    const auto frame = rawdec::decode_raw_file(gpr);
    ASSERT_TRUE(frame) << frame.error().message();
    ASSERT_EQ(frame->model, "HERO6 Black");
    EXPECT_TRUE(frame->color_matrices[0]);
    EXPECT_FALSE(rawdec::require_calibration(frame->make, frame->model));
    // Its develop is in CameraDngsDevelopWithTheirKind.
}

// Every make and model the built-in tables refuse for lack of a calibration (both tables).
std::vector<std::pair<std::string, std::string>> bodies_without_calibrations() {
    std::vector<std::pair<std::string, std::string>> keys;
    for (const auto table :
         {rawdec::main_calibration_table(), rawdec::supplementary_calibration_table()}) {
        for (const rawdec::CameraCalibration& row : table) {
            if (!rawdec::require_calibration(row.make, row.model)) {
                keys.emplace_back(std::string(row.make), std::string(row.model));
            }
        }
    }
    return keys;
}

// The samples of the file's default develop; fails the test when it does not develop.
std::vector<std::uint16_t> developed_samples(const std::vector<std::uint8_t>& file,
                                             const std::string& what) {
    const auto developed = develop_raw_file_simple(file, rawdec::kDefaultDevelopOptions);
    EXPECT_TRUE(developed) << what << ": " << developed.error().message();
    return developed ? std::vector<std::uint16_t>(developed->samples.begin(), developed->samples.end())
                     : std::vector<std::uint16_t>{};
}

// A DNG names its body, but carries its own matrices: a body the tables refuse develops exactly
// as the same file under a name the tables do not know.
TEST(RawFront, DngsOfEveryBodyWithoutCalibrationsDevelopWithTheirOwnMatrices) {
    const auto keys = bodies_without_calibrations();
    ASSERT_FALSE(keys.empty());
    ASSERT_NE(std::find(keys.begin(), keys.end(),
                        std::pair<std::string, std::string>("GoPro", "HERO7 Black")),
              keys.end());
    constexpr std::uint64_t kW = 48;
    constexpr std::uint64_t kH = 32;
    std::vector<std::uint16_t> mosaic(kW * kH);
    for (std::uint64_t i = 0; i < mosaic.size(); ++i) {
        mosaic[i] = static_cast<std::uint16_t>(600 + (i * 2654435761u) % 15000);
    }
    rawgen::PlainDngOptions o = rawdec::testing::develop_options(kW, kH);
    o.black = 512;
    o.white = 16383;
    ASSERT_FALSE(rawdec::find_calibration(o.make, o.model));
    const std::vector<std::uint16_t> unnamed =
        developed_samples(rawgen::make_plain_dng(mosaic, o), o.make + " / " + o.model);
    ASSERT_EQ(unnamed.size(), kW * kH * 3);
    for (const auto& [make, model] : keys) {
        o.make = make;
        o.model = model;
        const std::string what = make + " / " + model;
        EXPECT_EQ(developed_samples(rawgen::make_plain_dng(mosaic, o), what), unnamed) << what;
    }
}

// Every copy of `from` in the file (a string value with its closing zero) overwritten by `to`,
// padded with zeros to the same length.
std::size_t replace_text(std::vector<std::uint8_t>& file, std::string from, const std::string& to) {
    from.push_back('\0');
    std::size_t replaced = 0;
    for (auto it = file.begin();
         (it = std::search(it, file.end(), from.begin(), from.end())) != file.end(); ++replaced) {
        std::fill(it, it + static_cast<std::ptrdiff_t>(from.size()), 0);
        std::copy(to.begin(), to.end(), it);
        it += static_cast<std::ptrdiff_t>(from.size());
    }
    return replaced;
}

TEST(RawFront, ACameraDngRenamedToABodyWithoutCalibrationsStillDevelops) {
    const auto original = shared_file("dng_uncompressed_colorchart.dng");
    ASSERT_FALSE(original.empty());
    auto renamed = original;
    ASSERT_GT(replace_text(renamed, "Canon EOS Kiss X4", "HERO7 Black"), 0u);
    ASSERT_GT(replace_text(renamed, "Canon", "GoPro"), 0u);
    const auto frame = rawdec::decode_raw_file(renamed);
    ASSERT_TRUE(frame) << frame.error().message();
    ASSERT_EQ(frame->make, "GoPro");
    ASSERT_EQ(frame->model, "HERO7 Black");
    ASSERT_FALSE(rawdec::require_calibration(frame->make, frame->model));
    const std::vector<std::uint16_t> developed = developed_samples(renamed, "renamed");
    ASSERT_FALSE(developed.empty());
    EXPECT_EQ(developed, developed_samples(original, "original"));
}

TEST(RawFront, TheCameraDngAgreesWithTheReferenceDeveloper) {
    const auto bytes = shared_file("dng_uncompressed_colorchart.dng");
    const auto peer = peer_develop(bytes, "");
    if (!peer) GTEST_SKIP() << "dcraw_emu is not installed";
    const auto ours = develop_raw_full_default(bytes);
    ASSERT_TRUE(ours) << ours.error().message();
    ASSERT_EQ(ours->width, peer->width);
    ASSERT_EQ(ours->height, peer->height);
    // The file's neutral is not the colour matrix's daylight white, where the reference developer
    // adapts no white point: 99% of the samples within 1.4% of full scale, means within 0.09%.
    const Agreement a = agreement(*ours, *peer, 0.015);
    EXPECT_GE(a.within_share, 0.99);
    EXPECT_LE(a.mean_difference, 0.001);
}

// A 14-bit mosaic of an unscaled crop of a detailed photograph: each photosite takes its colour's
// 16-bit value of the picture shifted to 12 bits (two stops below white) above a black level of
// 512.
std::vector<std::uint16_t> flower_mosaic(std::uint64_t w, std::uint64_t h,
                                         const std::array<std::uint8_t, 4>& cfa) {
    const Ppm flower = read_ppm16(kFlower);
    std::vector<std::uint16_t> m;
    if (flower.width < w + 100 || flower.height < h + 100) return m;
    m.resize(w * h);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint8_t c = cfa[(y & 1) * 2 + (x & 1)];
            const std::uint16_t v = flower.samples[((y + 100) * flower.width + x + 100) * 3 + c];
            m[y * w + x] = static_cast<std::uint16_t>(512 + (v >> 4));
        }
    }
    return m;
}

// The camera's answer to the D65 white through its XYZ-to-camera matrix, green 1: the as-shot
// neutral of a daylight picture.
std::vector<double> daylight_neutral(const std::vector<double>& m) {
    const std::array<double, 3> d65 = {0.95047, 1.0, 1.08883};
    std::vector<double> n(3);
    for (std::size_t r = 0; r < 3; ++r) {
        n[r] = m[r * 3] * d65[0] + m[r * 3 + 1] * d65[1] + m[r * 3 + 2] * d65[2];
    }
    return {n[0] / n[1], 1.0, n[2] / n[1]};
}

// Plain DNGs of the photograph with a D65 colour matrix and a daylight neutral, in each of the four
// Bayer phases and each of the eight orientations, developed at full and at half size against the
// reference developer.
TEST(RawFront, DngsOfAPhotographAgreeWithTheReferenceDeveloper) {
    if (!have_tool("dcraw_emu")) GTEST_SKIP() << "dcraw_emu is not installed";
    if (!std::filesystem::exists(kFlower)) GTEST_SKIP() << "libjxl-testdata is not installed";
    constexpr std::uint64_t kW = 320;
    constexpr std::uint64_t kH = 240;
    struct Case {
        std::array<std::uint8_t, 4> cfa;
        std::uint16_t orientation;
    };
    std::vector<Case> cases = {
        {{0, 1, 1, 2}, 1}, {{1, 0, 2, 1}, 1}, {{1, 2, 0, 1}, 1}, {{2, 1, 1, 0}, 1}};
    for (std::uint16_t o = 2; o <= 8; ++o) cases.push_back({{0, 1, 1, 2}, o});
    for (const Case& c : cases) {
        const std::vector<std::uint16_t> mosaic = flower_mosaic(kW, kH, c.cfa);
        ASSERT_FALSE(mosaic.empty());
        rawgen::PlainDngOptions o = rawdec::testing::develop_options(kW, kH);
        o.cfa = c.cfa;
        o.white = 16383;
        o.black = 512;
        o.as_shot_neutral = daylight_neutral(o.color_matrix1);
        o.orientation = c.orientation;
        const rawgen::Bytes file = rawgen::make_plain_dng(mosaic, o);
        for (const bool half : {false, true}) {
            const std::string what = "phase " + std::to_string(c.cfa[0]) +
                                     std::to_string(c.cfa[1]) + " orientation " +
                                     std::to_string(c.orientation) + (half ? " half" : " full");
            const auto peer = peer_develop(file, half ? "-h" : "");
            ASSERT_TRUE(peer) << what;
            RawDevelopOptions options = rawdec::kDefaultDevelopOptions;
            options.half_size = half;
            const auto ours = develop_raw_file_simple(file, options);
            ASSERT_TRUE(ours) << what << ": " << ours.error().message();
            ASSERT_EQ(ours->width, peer->width) << what;
            ASSERT_EQ(ours->height, peer->height) << what;
            // Measured: every sample within 0.22% of full scale, 99% equal, means within 0.00002%.
            const Agreement a = agreement(*ours, *peer, 0.0001);
            EXPECT_GE(a.within_share, 0.995) << what;
            EXPECT_LE(a.mean_difference, 0.000005) << what;
        }
    }
}

// The image decode entry points reach the front end: a DNG opens as its develop (sample / 65535),
// and the preview is the half-size develop fitted to the edge.
TEST(RawFront, TheDecodeEntryPointsDevelopADng) {
    if (!std::filesystem::exists(kFlower)) GTEST_SKIP() << "libjxl-testdata is not installed";
    constexpr std::uint64_t kW = 320;
    constexpr std::uint64_t kH = 240;
    rawgen::PlainDngOptions o = rawdec::testing::develop_options(kW, kH);
    o.white = 16383;
    o.black = 512;
    o.orientation = 6;
    const rawgen::Bytes file = rawgen::make_plain_dng(flower_mosaic(kW, kH, o.cfa), o);
    const ScratchDir dir("raw_front_decode");
    const auto path = dir.path() / "flower.dng";
    write_bytes(path, file);
    const auto developed = develop_raw_full_default(file);
    ASSERT_TRUE(developed) << developed.error().message();
    ASSERT_EQ(developed->width, kH);  // a quarter turn
    io::ImageDecodeOptions options;
    options.sharpen_percent = 0;
    const auto image = io::decode_image(path, options);
    ASSERT_TRUE(image) << image.error().fmt();
    ASSERT_EQ(image->width, developed->width);
    ASSERT_EQ(image->height, developed->height);
    for (std::uint64_t i = 0; i < developed->width * developed->height; i += 97) {
        for (std::uint64_t c = 0; c < 3; ++c) {
            ASSERT_FLOAT_EQ(image->row(0)[i * 4 + c], developed->samples[i * 3 + c] / 65535.0f);
        }
    }
    const auto preview = io::decode_preview(path, options, 100);
    ASSERT_TRUE(preview) << preview.error().fmt();
    EXPECT_EQ(preview->width, 75u);
    EXPECT_EQ(preview->height, 100u);
}

}  // namespace
}  // namespace tervix::raw
