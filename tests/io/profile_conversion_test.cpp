// Pictures whose profile is not RGB: CMYK files through their embedded profile against vips
// (Little CMS, relative colorimetric, into sRGB) on every decode road, and grey files through their
// grey tone curve against transicc; profiles that do not fit the pixels still fall back to sRGB
// with their notice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "decode_test_fixture.h"
#include "input_support.h"
#include "io/codecs/fast_jpeg.h"
#include "io/codecs/heic.h"
#include "io/color/icc_extract.h"
#include "io/color/input_color.h"
#include "io/color/input_color_key.h"
#include "io/color/srgb.h"
#include "io/current_source.h"
#include "io/decode.h"
#include "io/oriented_reduce.h"
#include "output_support.h"

namespace tervix::io {
namespace profile_conversion_cases {
namespace {

using namespace decode_test;

// The notices of the ICC fallback while it lives.
class Notices {
public:
    Notices() {
        set_icc_fallback_sink([this](const std::string& line) { lines.push_back(line); });
    }
    ~Notices() { set_icc_fallback_sink({}); }
    std::vector<std::string> lines;
};

// The 8-bit sRGB codes vips gives the file through its embedded profile.
std::vector<std::uint8_t> vips_srgb_codes(const fs::path& file, const test::TempDir& dir) {
    const fs::path out = dir / (file.stem().string() + "_vips.png");
    const auto run = test::run_tool({"vips", "icc_transform", file.string(), out.string(), "srgb",
                                     "--embedded", "--intent", "relative"});
    if (run.exit_code != 0) throw std::runtime_error("vips icc_transform failed: " + run.output);
    auto codes = decode_image_bytes(test::read_bytes(out));
    if (!codes) throw std::runtime_error("cannot read the vips output");
    std::vector<std::uint8_t> rgb;
    for (std::uint64_t i = 0; i < codes->width * codes->height; ++i)
        for (int c = 0; c < 3; ++c)
            rgb.push_back(static_cast<std::uint8_t>(std::lround(codes->data[4 * i + c] * 255.0f)));
    return rgb;
}

struct CodeDistance {
    double mean = 0;
    int largest = 0;
};

// How far the picture's values, encoded as sRGB codes, lie from the codes.
CodeDistance distance(const engine::RgbaImage& image, const std::vector<std::uint8_t>& codes) {
    CodeDistance d;
    std::uint64_t n = 0;
    for (std::uint64_t i = 0; i < image.width * image.height; ++i) {
        for (int c = 0; c < 3; ++c, ++n) {
            const int diff = std::abs(int{srgb_byte(image.data[4 * i + c])} - codes[3 * i + c]);
            d.mean += diff;
            d.largest = std::max(d.largest, diff);
        }
    }
    d.mean /= static_cast<double>(std::max<std::uint64_t>(n, 1));
    return d;
}

bool same_values(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// A SWOP JPEG (inverted Adobe CMYK) and a FOGRA39 TIFF: the values are vips's sRGB codes (on
// average within a tenth of a level, never more than two levels off), with no fallback notice;
// the plain formula they were read with before is 18 and 32 levels off on average. The strip
// road, the codec road, the system road and a reduction give the same picture.
TEST_F(Decode, CmykPicturesGoThroughTheirProfile) {
    test::TempDir dir;
    for (const char* name : {"jpg_cmyk_swop.jpg", "tif_cmyk_fogra39.tif"}) {
        SCOPED_TRACE(name);
        const fs::path file = kData / name;
        CurrentSourceGuard source(file.string());
        const Bytes bytes = test::read_bytes(file);
        Notices notices;
        auto image = decode_live_view_frame(bytes);
        ASSERT_TRUE(image) << image.error().fmt();
        const std::vector<std::uint8_t> reference = vips_srgb_codes(file, dir);
        ASSERT_EQ(reference.size(), image->width * image->height * 3);
        const CodeDistance d = distance(*image, reference);
        EXPECT_LT(d.mean, 0.1);
        EXPECT_LE(d.largest, 2);
        EXPECT_TRUE(notices.lines.empty()) << notices.lines.front();
        // Read without input colour, the inks take the plain formula: far from the profile.
        auto plain = decode_image_bytes(bytes);
        ASSERT_TRUE(plain);
        for (float& v : plain->values()) v = srgb_decode_value(v);
        EXPECT_GT(distance(*plain, reference).mean, 10.0);

        auto samples = decode_with_image_codecs(bytes, true, 1, false);
        ASSERT_TRUE(samples);
        EXPECT_FALSE(samples->transform && samples->transform->profile);
        auto codec = samples_to_rgba(*samples);
        ASSERT_TRUE(codec);
        EXPECT_TRUE(same_values(*codec, *image));
        if (std::string_view(name).ends_with(".jpg")) {
            auto system = decode_with_system_codec(bytes, std::nullopt, SystemOrientation::None);
            ASSERT_TRUE(system);
            EXPECT_TRUE(same_values(*system, *image));
        }
        auto reduced = decode_from_bytes_reduced(
            bytes, true, 1, ReduceTarget{ReduceTarget::Kind::CeilToEdge, 100}, 1.0f);
        ASSERT_TRUE(reduced);
        double full_mean = 0, reduced_mean = 0;
        for (std::uint64_t i = 0; i < image->width * image->height; ++i)
            full_mean += image->data[4 * i];
        for (std::uint64_t i = 0; i < reduced->width * reduced->height; ++i)
            reduced_mean += reduced->data[4 * i];
        EXPECT_NEAR(full_mean / static_cast<double>(image->width * image->height),
                    reduced_mean / static_cast<double>(reduced->width * reduced->height), 2e-3);
        EXPECT_TRUE(notices.lines.empty());
    }
}

// A decode with input colour, the same picture's codes read as sRGB (alpha as decoded), and the
// fallback notices of the decode.
struct SrgbReading {
    engine::RgbaImage image;
    engine::RgbaImage as_srgb;
    std::vector<std::string> notices;
};
SrgbReading read_against_srgb(const fs::path& file) {
    CurrentSourceGuard source(file.string());
    Notices notices;
    const Bytes bytes = test::read_bytes(file);
    auto image = decode_live_view_frame(bytes);
    auto codes = decode_image_bytes(bytes);
    if (!image || !codes) throw std::runtime_error("cannot decode " + file.string());
    for (std::uint64_t i = 0; i < codes->width * codes->height; ++i) {
        for (int c = 0; c < 3; ++c)
            codes->data[4 * i + c] = srgb_decode_value(codes->data[4 * i + c]);
        codes->data[4 * i + 3] = image->data[4 * i + 3];
    }
    return {std::move(*image), std::move(*codes), notices.lines};
}

// A CMYK JPEG without a profile keeps the plain formula, silently; a 16-bit RGB TIFF that carries a
// CMYK profile cannot use it: its samples are read as sRGB, with the notice.
TEST_F(Decode, InksWithoutTheirProfileAndProfilesWithoutTheirInks) {
    const SrgbReading untagged = read_against_srgb(kData / "jpg_cmyk_noprofile.jpg");
    EXPECT_TRUE(same_values(untagged.image, untagged.as_srgb));
    EXPECT_TRUE(untagged.notices.empty());
    const fs::path mismatch = kData / "tif16_rgb_cmyk_icc_mismatch.tif";
    const SrgbReading rgb = read_against_srgb(mismatch);
    EXPECT_TRUE(same_values(rgb.image, rgb.as_srgb));
    ASSERT_EQ(rgb.notices.size(), 1u);
    EXPECT_EQ(rgb.notices[0],
              "ICC fallback (" + mismatch.string() + "); assuming sRGB: non-RGB ICC profile");
}

// A TIFF of CMYK samples, strips of one row each, without a profile: `bits` 8 or 16, the inks of
// each pixel (four, or five with an unassociated alpha).
Bytes ink_tiff(std::uint16_t bits, std::uint32_t width, std::uint32_t height,
               const std::vector<std::uint16_t>& samples, bool alpha) {
    test::TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    const std::uint16_t spp = alpha ? 5 : 4;
    Bytes pixels;
    for (const std::uint16_t v : samples) {
        pixels.push_back(static_cast<std::uint8_t>(v));
        if (bits == 16) pixels.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    const auto blob = b.add_blob(pixels);
    b.add_long(ifd0, 256, width);
    b.add_long(ifd0, 257, height);
    const std::vector<std::uint16_t> depth(spp, bits);
    b.add_shorts(ifd0, 258, depth);
    b.add_short(ifd0, 259, 1);
    b.add_short(ifd0, 262, 5);  // separated
    b.add_blob_offset(ifd0, 273, blob);
    b.add_short(ifd0, 277, spp);
    b.add_long(ifd0, 278, height);
    b.add_long(ifd0, 279, static_cast<std::uint32_t>(pixels.size()));
    if (alpha) b.add_short(ifd0, 338, 2);  // unassociated alpha
    return b.build();
}

// Without a profile the inks take the plain formula of libtiff's RGBA reader, code = (max - K)
// (max - C) / max truncated, at the file's depth: 8-bit files as they read before, 16-bit files
// (which that reader refuses) with their alpha.
TEST_F(Decode, InksWithoutAProfileTakeThePlainFormulaAtTheirDepth) {
    struct Case {
        std::uint16_t bits;
        bool alpha;
    };
    for (const Case c : {Case{8, false}, Case{16, true}}) {
        SCOPED_TRACE(c.bits);
        const std::uint32_t max = c.bits == 8 ? 255 : 65535;
        const std::vector<std::array<std::uint32_t, 5>> inks = {
            {0, 0, 0, 0, max},           {max, 0, 0, 0, max / 2}, {0, max, max / 3, 0, 0},
            {max / 2, 7, 0, max / 4, 1}, {0, 0, 0, max, max},     {max / 5, max / 7, max, 3, max}};
        std::vector<std::uint16_t> samples;
        for (const auto& p : inks)
            for (int k = 0; k < (c.alpha ? 5 : 4); ++k)
                samples.push_back(static_cast<std::uint16_t>(p[k]));
        const auto image = decode_image_bytes(ink_tiff(c.bits, 3, 2, samples, c.alpha));
        ASSERT_TRUE(image) << image.error().fmt();
        for (std::size_t i = 0; i < inks.size(); ++i) {
            const auto& p = inks[i];
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t code = (max - p[3]) * (max - p[k]) / max;
                EXPECT_EQ(image->data[4 * i + k],
                          static_cast<float>(code) / static_cast<float>(max))
                    << "pixel " << i << " channel " << k;
            }
            EXPECT_EQ(image->data[4 * i + 3],
                      c.alpha ? static_cast<float>(p[4]) / static_cast<float>(max) : 1.0f)
                << "pixel " << i;
        }
    }
}

// Grey pictures with a grey profile (a gamma 2.2 JPEG, a 16-bit grey and alpha PNG, a 16-bit TIFF
// with a dot-gain table) read through the profile's tone curve: neutral values within 1e-3 of
// transicc's, with no notice; alpha as stored.
TEST_F(Decode, GreyPicturesGoThroughTheirGreyProfile) {
    test::TempDir dir;
    test::write_bytes(dir / "lin709.icc", test::linear_rec709_profile());
    for (const char* name :
         {"jpg_gray_gamma22.jpg", "png16_grayalpha_icc.png", "tif16_gray_dotgain.tif"}) {
        SCOPED_TRACE(name);
        const fs::path file = kData / name;
        CurrentSourceGuard source(file.string());
        const Bytes bytes = test::read_bytes(file);
        Notices notices;
        auto image = decode_live_view_frame(bytes);
        auto codes = decode_image_bytes(bytes);
        ASSERT_TRUE(image && codes);
        auto profile = file_input_color_extraction(file);
        ASSERT_TRUE(profile.is_profile());
        test::write_bytes(dir / "grey.icc", profile.profile);
        // Up to 64 pixels spread over the picture.
        std::vector<std::uint64_t> at;
        std::vector<double> grey;
        const std::uint64_t n = image->width * image->height;
        for (std::uint64_t k = 0; k < 64; ++k) {
            at.push_back(k * (n - 1) / 63);
            grey.push_back(codes->data[4 * at.back()] * 255.0);
        }
        std::ostringstream input;
        for (const double v : grey) input << v << '\n';
        const auto theirs =
            test::transicc_triples(dir / "grey.icc", dir / "lin709.icc", input.str());
        ASSERT_EQ(theirs.size(), grey.size());
        for (std::size_t k = 0; k < at.size(); ++k) {
            const float* ours = image->data.data() + 4 * at[k];
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(ours[ch], theirs[k][ch] / 255.0, 1e-3) << "pixel " << at[k];
            EXPECT_EQ(ours[3], codes->data[4 * at[k] + 3]);
        }
        EXPECT_TRUE(notices.lines.empty()) << notices.lines.front();
        // The fast JPEG decode reads the grey file's codes through the same curve.
        if (std::string_view(name).ends_with(".jpg")) {
            auto fast = decode_jpeg_fast(bytes, false, 0);
            ASSERT_TRUE(fast && *fast);
            EXPECT_TRUE(same_values(**fast, *image));
        }
    }
}

}  // namespace
}  // namespace profile_conversion_cases
}  // namespace tervix::io
