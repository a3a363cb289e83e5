// Whole-image PNG, JPEG, WebP and mask encoders, checked by libpng, djpeg, exiftool and webpinfo.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include <tbb/global_control.h>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"
#include "io/encode/webp_encode.h"
#include "io/metadata/resolution.h"
#include "output_support.h"

namespace tervix::io {
namespace {

using test::kNaN;

// Each test gets its own memory budget of 1 GiB and its own temporary directory. Tests that need a
// tighter limit put a second override inside their body, after their images have been allocated
// under this one.
class Encoders : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(1ull << 30)};
    test::TempDir dir_;

    // A smooth colour ramp with a varying alpha, values slightly outside 0..1 at the edges.
    static engine::RgbaImage ramp(std::uint64_t w, std::uint64_t h) {
        // Coordinates are taken at pixel centres, so u and v stay strictly inside 0..1. Red is
        // below 0 or above 1 only when the width is over 11: at width 100 it runs from -0.0445 to
        // 1.0445, while at width 4 it stays in range. Alpha falls from near 1 to near 0.5.
        auto image = engine::RgbaImage::create(w, h);
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x) {
                const float u = (x + 0.5f) / w, v = (y + 0.5f) / h;
                image.set_pixel(x, y, {u * 1.1f - 0.05f, v, (u + v) * 0.5f, 1.0f - 0.5f * u});
            }
        return image;
    }

    // The external tools read files, not buffers, so the encoded bytes are written out first. The
    // path is usable until the fixture removes its directory.
    std::filesystem::path save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto path = dir_ / name;
        test::write_bytes(path, bytes);
        return path;
    }
};

// Worked values for 0.5: 0.5 x 255 = 127.5 rounds to 128, 0.5 x 65535 = 32767.5 rounds to 32768,
// and the sRGB curve gives about 0.7354, which is 48192. For 0.0031308 the curve is still linear:
// x 12.92 x 65535 is about 2650.9, so 2651.
struct SampleCase {
    float in;
    std::uint8_t byte;       // alpha / display byte
    std::uint16_t linear16;  // 16-bit sample without the curve
    std::uint16_t srgb16;    // 16-bit sample through the sRGB curve
};

class SampleConversions : public ::testing::TestWithParam<SampleCase> {};

// NaN needs a rule of its own, because a plain clamp passes it through and converting NaN to an
// integer is undefined. These three functions are the reference that the encoder tests below
// compare against.
TEST_P(SampleConversions, RoundToNearestAndClampWithNaNAsZero) {
    const auto c = GetParam();
    EXPECT_EQ(unit_byte(c.in), c.byte);
    EXPECT_EQ(unit_sample16(c.in), c.linear16);
    EXPECT_EQ(srgb_sample16(c.in), c.srgb16);
}

INSTANTIATE_TEST_SUITE_P(Values, SampleConversions,
                         ::testing::Values(SampleCase{0.5f, 128, 32768, 48192},
                                           SampleCase{1.2f, 255, 65535, 65535},
                                           SampleCase{kNaN, 0, 0, 0}, SampleCase{-0.5f, 0, 0, 0},
                                           SampleCase{1.0f, 255, 65535, 65535},
                                           SampleCase{0.0031308f, 1, 205, 2651}));

TEST_F(Encoders, Png16RoundTripsExactly) {
    // Every 16-bit code once through the display encoder: code / 65535 must come back as the code.
    auto image = engine::RgbaImage::create(256, 64);
    for (std::uint64_t i = 0; i < 256 * 64; ++i) {
        const float v = static_cast<float>(i * 4 % 65536) / 65535.0f;
        image.set_pixel(i % 256, i / 256, {v, 1.0f - v, static_cast<float>(i) / 65535.0f, v});
    }
    const auto display = encode_png16_display(image);
    ASSERT_TRUE(display) << display.error().fmt();
    const auto d = test::decode_png(*display);
    ASSERT_EQ(d.bit_depth, 16);
    // Colour type 6 is RGBA, which is what makes the i * 4 + c indexing below valid.
    ASSERT_EQ(d.color_type, 6);
    for (std::uint64_t i = 0; i < 256 * 64; ++i) {
        const auto px = image.pixel(i % 256, i / 256);
        for (int c = 0; c < 4; ++c)
            ASSERT_EQ(d.samples[i * 4 + c], unit_sample16(px[c])) << i << " " << c;
    }

    // The same image through the sRGB encoder: the three colour samples take the curve, while
    // alpha stays linear and is compared with unit_sample16.
    const auto srgb = encode_png16(image);
    ASSERT_TRUE(srgb);
    const auto s = test::decode_png(*srgb);
    for (std::uint64_t i = 0; i < 256 * 64; ++i) {
        const auto px = image.pixel(i % 256, i / 256);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(s.samples[i * 4 + c], srgb_sample16(px[c]));
        ASSERT_EQ(s.samples[i * 4 + 3], unit_sample16(px[3]));
    }
}

TEST_F(Encoders, Png8UsesTheSrgbTableAndAlphaBytes) {
    // The width is one more than a multiple of eight and wide enough for red to leave 0..1, so
    // leftover pixels and clamping are both covered.
    const auto image = ramp(33, 17);
    const auto png = encode_png8(image);
    ASSERT_TRUE(png);
    const auto d = test::decode_png(*png);
    ASSERT_EQ(d.bit_depth, 8);
    for (std::uint64_t i = 0; i < 33 * 17; ++i) {
        const auto px = image.pixel(i % 33, i / 33);
        for (int c = 0; c < 3; ++c) ASSERT_EQ(d.samples[i * 4 + c], srgb_byte(px[c]));
        ASSERT_EQ(d.samples[i * 4 + 3], unit_byte(px[3]));
    }
}

TEST_F(Encoders, ProfileOnlyInSrgbPngs) {
    const auto image = ramp(4, 4);
    const std::vector<std::uint8_t> mask(16, 7);
    // All five results are made up front from the same small image, so the table differs only in
    // the encoder and in whether a profile is expected.
    struct Case {
        const char* name;
        EncodeResult result;
        bool profile;
    } cases[] = {{"png8", encode_png8(image), true},
                 {"png16", encode_png16(image), true},
                 {"png8_display", encode_png8_display(image), false},
                 {"png16_display", encode_png16_display(image), false},
                 {"mask", encode_mask_png(mask, 4, 4), false}};
    for (auto& c : cases) {
        ASSERT_TRUE(c.result) << c.name;
        const auto chunks = test::png_chunk_types(*c.result);
        // The count must be exactly 1 or 0, so a profile written twice fails as well as a missing
        // one.
        EXPECT_EQ(std::count(chunks.begin(), chunks.end(), "iCCP"), c.profile ? 1 : 0) << c.name;
        if (c.profile) {
            // exiftool has to unpack the profile to name it, so a chunk of the right type with
            // damaged contents still fails.
            const auto path = save(std::string(c.name) + ".png", *c.result);
            EXPECT_EQ(test::exiftool_value(path, "ProfileDescription"),
                      "Tervix sRGB (IEC 61966-2-1)")
                << c.name;
        }
    }
}

TEST_F(Encoders, PngBytesRefusesAShortBuffer) {
    // A 2 by 2 RGB image at 8 bits needs 12 bytes and gets 11. The encoder has to compare the
    // sizes itself, since reading the last sample would run past the end.
    const std::vector<std::uint8_t> samples(2 * 2 * 3 - 1);
    const auto r = encode_png_bytes(samples, 2, 2, PngColor::Rgb, 8);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().fmt().starts_with("image decode/encode failed: ")) << r.error().fmt();
}

TEST_F(Encoders, MaskRoundTripAndRefusals) {
    std::vector<std::uint8_t> mask(7 * 5);
    // The values run from 0 to 238 without wrapping, so all 35 are different. With unequal sides
    // as well, a swapped row and column cannot go unnoticed.
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(i * 7);
    const auto png = encode_mask_png(mask, 7, 5);
    ASSERT_TRUE(png);
    const auto back = decode_mask_png(*png);
    ASSERT_TRUE(back) << back.error().fmt();
    EXPECT_EQ(back->width, 7u);
    EXPECT_EQ(back->height, 5u);
    EXPECT_EQ(back->bytes, mask);

    // A surplus is refused too: 35 bytes are not 6 x 5 = 30 pixels, and the length has to match
    // exactly.
    const auto wrong = encode_mask_png(mask, 6, 5);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().fmt(), "unsupported: one byte a pixel expected");

    // A colour PNG becomes grey: white stays 255, black 0.
    auto image = engine::RgbaImage::create(2, 1);
    image.set_pixel(0, 0, {1, 1, 1, 1});
    image.set_pixel(1, 0, {0, 0, 0, 1});
    const auto color = encode_png8_display(image);
    ASSERT_TRUE(color);
    const auto grey = decode_mask_png(*color);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->bytes, (std::vector<std::uint8_t>{255, 0}));

    // The first four bytes match the PNG signature, but the data ends before its eighth byte.
    const std::vector<std::uint8_t> junk{0x89, 'P', 'N', 'G', 1, 2, 3};
    const auto bad = decode_mask_png(junk);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().fmt().starts_with("image decode/encode failed: ")) << bad.error().fmt();
    // The failed decode must also have closed any memory scope it opened.
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

// The JPEG standard's example luminance and chrominance tables (Annex K).
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

int scaled(int base, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    return std::clamp((base * scale + 50) / 100, 1, 255);
}

TEST_F(Encoders, JpegHasJfifOneIccSegmentFullChromaAndBaselineTables) {
    const auto jpeg = encode_jpeg(ramp(40, 30), 90);
    ASSERT_TRUE(jpeg) << jpeg.error().fmt();
    const auto markers = test::jpeg_markers(*jpeg);
    ASSERT_GE(markers.size(), 2u);
    EXPECT_EQ(markers[0], 0xE0) << "JFIF APP0 first";
    EXPECT_EQ(markers[1], 0xE2) << "then the ICC APP2";
    EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE2), 1);
    // Offset 24 is the 2-byte SOI, the 18-byte JFIF segment, then the APP2 marker and its length.
    // The tag ends in a NUL followed by 1 and 1, chunk one of one. The explicit length of 14 keeps
    // that NUL from ending the string.
    EXPECT_EQ(std::string(jpeg->begin() + 24, jpeg->begin() + 38),
              std::string("ICC_PROFILE\0\1\1", 14));

    const auto path = save("q90.jpg", *jpeg);
    // The second -verbose makes djpeg print the quantization tables as well as the markers.
    const auto verbose =
        test::run_tool({"djpeg", "-verbose", "-verbose", "-outfile", "/dev/null", path.string()});
    ASSERT_EQ(verbose.exit_code, 0) << verbose.output;
    EXPECT_NE(verbose.output.find("JFIF APP0 marker"), std::string::npos) << verbose.output;
    // 1hx1v for all three components means that chroma is stored at full resolution.
    for (int comp = 1; comp <= 3; ++comp)
        EXPECT_NE(verbose.output.find("Component " + std::to_string(comp) + ": 1hx1v"),
                  std::string::npos)
            << verbose.output;
    // The first row of table 0 as djpeg prints it.
    std::string row0;
    // At quality 90 this builds "3 2 2 3 5 8 10 12".
    for (int i = 0; i < 8; ++i)
        row0 += std::string(i ? " " : "") + std::to_string(scaled(kLuma[i], 90));
    // djpeg pads the table columns, so runs of spaces are reduced to one before searching for the
    // row.
    std::string squeezed;
    for (char ch : verbose.output)
        if (ch != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed += ch;
    EXPECT_NE(squeezed.find(row0), std::string::npos) << row0 << "\n" << verbose.output;

    EXPECT_EQ(test::exiftool_value(path, "YCbCrSubSampling"), "1 1");
    EXPECT_EQ(test::exiftool_value(path, "ProfileDescription"), "Tervix sRGB (IEC 61966-2-1)");
    EXPECT_EQ(test::exiftool_value(path, "EncodingProcess"), "0") << "baseline DCT";
}

TEST_F(Encoders, JpegQualityIsClampedAndAlphaIgnored) {
    auto image = ramp(24, 16);
    // 0 must behave as 1 and 250 as 100. The later check that 1 and 100 differ rules out an
    // encoder that ignores quality altogether.
    const auto q0 = encode_jpeg(image, 0), q1 = encode_jpeg(image, 1);
    const auto q250 = encode_jpeg(image, 250), q100 = encode_jpeg(image, 100);
    ASSERT_TRUE(q0 && q1 && q250 && q100);
    EXPECT_EQ(*q0, *q1);
    EXPECT_EQ(*q250, *q100);
    EXPECT_NE(*q1, *q100);
    // Only every fourth float changes, so the colours stay identical and any difference in the
    // output could come only from alpha.
    for (std::uint64_t i = 0; i < image.pixel_count(); ++i) image.data[i * 4 + 3] = 0.25f;
    const auto other_alpha = encode_jpeg(image, 100);
    ASSERT_TRUE(other_alpha);
    EXPECT_EQ(*other_alpha, *q100);
}

TEST_F(Encoders, JpegFromFloatsEqualsJpegFromConvertedBytes) {
    const auto image = ramp(123, 150);  // several strips, the last one partial
    // The conversion runs separately here, so equality below shows that converting strip by strip
    // gives the same file as converting the whole image first.
    const auto rgb = rgba_to_rgb8_parallel(image);
    ASSERT_TRUE(rgb);
    const auto from_bytes = encode_jpeg_rgb8({rgb->data(), rgb->size()}, 123, 150, 77);
    ASSERT_TRUE(from_bytes);
    EXPECT_EQ(*encode_jpeg(image, 77), *from_bytes);
    EXPECT_EQ(*encode_jpeg_fast(image, 77), *from_bytes);
}

// The float path converts strips on the pool while libjpeg compresses the previous strip; its
// bytes must equal libjpeg's own compression of the whole converted image, whatever the size (one
// strip, a partial last strip, widths off the 8-pixel blocks) and the number of threads. The
// pixels hold noise and the values that test the conversion: NaN, infinities, negatives, > 1.
TEST_F(Encoders, JpegFromFloatsEqualsLibjpegOnConvertedBytesForAnyThreadCount) {
    const float specials[] = {kNaN, std::numeric_limits<float>::infinity(), -0.25f, 1.5f, 0.0f,
                              1.0f};
    struct Size {
        std::uint64_t w, h;
    } sizes[] = {{1, 1}, {7, 33}, {64, 32}, {203, 150}, {517, 97}};
    for (const Size size : sizes) {
        auto image = engine::RgbaImage::create(size.w, size.h);
        // The seed depends only on the size, so a failure repeats with the same pixels. The
        // unsigned arithmetic wraps by definition.
        std::uint32_t seed = static_cast<std::uint32_t>(size.w * 131 + size.h);
        for (float& v : image.values()) {
            seed = seed * 1664525u + 1013904223u;
            // About one value in sixteen, when the top four bits are zero, is a special. The rest
            // keep 24 bits divided by 2^24, which a float holds exactly and which gives values
            // from 0 up to but not including 1.
            v = (seed >> 28) == 0 ? specials[(seed >> 8) % 6]
                                  : static_cast<float>(seed >> 8) / 16777216.0f;
        }
        const auto rgb = rgba_to_rgb8_parallel(image);
        ASSERT_TRUE(rgb);
        // One reference for each size, made outside the thread loop, serves every thread count and
        // both encoders.
        const auto reference =
            libjpeg_encode_rgb8({rgb->data(), rgb->size()}, static_cast<std::uint32_t>(size.w),
                                static_cast<std::uint32_t>(size.h), 90);
        ASSERT_TRUE(reference);
        for (std::size_t threads : {1, 2, 3, 0}) {
            // The limit lives in an optional so that it ends with each pass. TBB applies the
            // smallest active limit, so one left over from an earlier pass would hold the later
            // ones down. The entry 0 sets no limit at all.
            std::optional<tbb::global_control> limit;
            if (threads != 0) limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
            const auto jpeg = encode_jpeg(image, 90);
            ASSERT_TRUE(jpeg) << jpeg.error().fmt();
            EXPECT_EQ(*jpeg, *reference)
                << size.w << "x" << size.h << " on " << threads << " threads";
            const auto fast = encode_jpeg_fast(image, 90);
            ASSERT_TRUE(fast) << fast.error().fmt();
            EXPECT_EQ(*fast, *reference)
                << size.w << "x" << size.h << " on " << threads << " threads";
        }
    }
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

// The converted bytes themselves: every sample through srgb_byte, alpha dropped or kept as the
// alpha byte, on rows whose widths leave every tail of the eight-pixel groups.
TEST_F(Encoders, WholeImageConversionsMatchTheScalarRules) {
    for (std::uint64_t w : {1u, 8u, 13u, 31u}) {
        auto image = ramp(w, 5);
        // One pixel with values the ramp does not have: NaN must give 0 in colour and in alpha, -1
        // gives 0 and 2 gives 255.
        image.set_pixel(0, 0, {kNaN, -1.0f, 2.0f, kNaN});
        const auto rgb = rgba_to_bytes_srgb(image, false);
        const auto rgba = rgba_to_bytes_srgb(image, true);
        ASSERT_TRUE(rgb && rgba);
        // The sizes are asserted before the loop because the indexing below relies on them.
        ASSERT_EQ(rgb->size(), w * 5 * 3);
        ASSERT_EQ(rgba->size(), w * 5 * 4);
        for (std::uint64_t i = 0; i < w * 5; ++i) {
            const auto px = image.pixel(i % w, i / w);
            for (int c = 0; c < 3; ++c) {
                ASSERT_EQ((*rgb)[i * 3 + c], srgb_byte(px[c])) << w << " " << i;
                ASSERT_EQ((*rgba)[i * 4 + c], srgb_byte(px[c])) << w << " " << i;
            }
            ASSERT_EQ((*rgba)[i * 4 + 3], unit_byte(px[3])) << w << " " << i;
        }
    }
}

TEST_F(Encoders, JpegLargerThanTheStagingBufferArrivesWhole) {
    // Noise at quality 100 hardly compresses, which pushes the file past 64 KiB. The size check
    // below confirms that the test really reaches that range.
    auto image = engine::RgbaImage::create(300, 300);
    std::uint32_t seed = 1;
    for (auto& v : image.values()) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float>(seed >> 8) / 16777216.0f;
    }
    const auto jpeg = encode_jpeg(image, 100);
    ASSERT_TRUE(jpeg);
    ASSERT_GT(jpeg->size(), 65536u);
    // FF D9 is the end-of-image marker. If the last part of the output were lost, the file would
    // not end with it.
    EXPECT_EQ((*jpeg)[jpeg->size() - 2], 0xFF);
    EXPECT_EQ((*jpeg)[jpeg->size() - 1], 0xD9);
    const auto path = save("noise.jpg", *jpeg);
    const auto decoded = test::run_tool({"djpeg", "-outfile", "/dev/null", path.string()});
    EXPECT_EQ(decoded.exit_code, 0);
    EXPECT_EQ(decoded.output, "") << "no warnings";
}

TEST_F(Encoders, JpegSideLimits) {
    // 65500 is libjpeg's largest side, so this is the last width that both paths accept.
    auto wide = engine::RgbaImage::create(65500, 1);
    EXPECT_TRUE(encode_jpeg_fast(wide, 80));
    EXPECT_TRUE(encode_jpeg(wide, 80));
    struct Case {
        std::uint64_t w, h;
    } refused[] = {{65501, 1}, {0, 10}};
    // Both paths refuse the same sizes, an empty side included, but with different errors: the
    // fast one reports a dimension failure, the general one an unsupported size with the allowed
    // range.
    for (auto c : refused) {
        auto image = engine::RgbaImage::create(c.w, c.h);
        const auto fast = encode_jpeg_fast(image, 80);
        ASSERT_FALSE(fast);
        EXPECT_EQ(
            fast.error().fmt(),
            "Cannot allocate JPEG dimensions: the image dimensions exceed addressable memory");
        const auto general = encode_jpeg(image, 80);
        ASSERT_FALSE(general);
        EXPECT_EQ(general.error().fmt(), "unsupported: a JPEG of " + std::to_string(c.w) + " by " +
                                             std::to_string(c.h) +
                                             " pixels cannot be written; each side must be 1 to "
                                             "65500 pixels");
    }
}

TEST_F(Encoders, WebpCarriesItsResolutionExif) {
    const auto image = ramp(64, 48);
    // Not const, because set_webp_dpi changes these encoded bytes in place.
    auto webp = encode_webp(image, 90);
    ASSERT_TRUE(webp) << webp.error().fmt();
    set_webp_dpi(*webp, 240, 64, 48);
    const auto path = save("ramp.webp", *webp);
    // webpinfo walks the chunk structure, so sizes or flags that no longer fit after the EXIF was
    // added would be reported here.
    const auto info = test::run_tool({"webpinfo", path.string()});
    EXPECT_EQ(info.exit_code, 0) << info.output;
    EXPECT_NE(info.output.find("Chunk EXIF"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("No error detected"), std::string::npos) << info.output;
    EXPECT_EQ(test::exiftool_value(path, "XResolution"), "240");
    EXPECT_EQ(test::exiftool_value(path, "ImageWidth"), "64");
}

TEST_F(Encoders, WebpQualityClampAndRefusals) {
    const auto image = ramp(16, 16);
    const auto q0 = encode_webp(image, 0), q1 = encode_webp(image, 1);
    const auto q250 = encode_webp(image, 250), q100 = encode_webp(image, 100);
    ASSERT_TRUE(q0 && q1 && q250 && q100);
    EXPECT_EQ(*q0, *q1);
    EXPECT_EQ(*q250, *q100);

    const auto empty = encode_webp(engine::RgbaImage::create(0, 10), 80);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().fmt(), "unsupported or unrecognized image format");
    // WebP stores each side in 14 bits, so 16383 is the largest and 16384 is one too many. The
    // error has to name that limit.
    const auto wide = encode_webp(engine::RgbaImage::create(16384, 1), 80);
    ASSERT_FALSE(wide);
    EXPECT_NE(wide.error().fmt().find("16383"), std::string::npos) << wide.error().fmt();
}

TEST_F(Encoders, MemoryRefusalsNameTheirLabelAndLeaveNothingReserved) {
    const auto image =
        ramp(100, 100);  // allocated first: the small budget only limits the encoders
    // 128 KiB is 131072 bytes. The JPEG encoder alone asks for 100 x 100 x 13 + 65536 = 195536, so
    // it is refused whatever the image holds.
    engine::MemoryBudgetOverride small(engine::MemoryBudget::create(128 * 1024));
    for (auto result : {encode_png8(image), encode_jpeg(image, 90), encode_webp(image, 90)}) {
        ASSERT_FALSE(result);
        EXPECT_NE(
            result.error().fmt().find("Not enough memory for image encoding, metadata and output"),
            std::string::npos)
            << result.error().fmt();
    }
    // A refused reservation must not leave its scope open, or later work on this thread would
    // start inside it.
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

// The strip buffers of the float JPEG path live inside the encoder's own reservation
// (w x h x 13 + 64 KiB): a budget of exactly that size suffices for planes (tall images), RGB
// strips (low ones) and the widest single row; one byte less is refused before any work.
TEST_F(Encoders, JpegStripsFitTheEncodersOwnReservation) {
    struct Case {
        std::uint64_t w, h;
    } cases[] = {{517, 64}, {517, 63}, {65500, 1}, {9, 200}};
    for (const Case c : cases) {
        // The image is allocated under the fixture's large budget, so the exact one below has to
        // cover the encoder alone.
        const auto image = ramp(c.w, c.h);
        // For 517 x 64 this is 430144 + 65536 = 495680 bytes. A change to the encoder's
        // reservation has to be made here too.
        const std::uint64_t reservation = c.w * c.h * 13 + 65536;
        {
            // The inner block ends this override before the one that is a byte short is installed,
            // so the two never overlap.
            engine::MemoryBudgetOverride exact(engine::MemoryBudget::create(reservation));
            const auto jpeg = encode_jpeg(image, 90);
            ASSERT_TRUE(jpeg) << c.w << "x" << c.h << ": " << jpeg.error().fmt();
        }
        engine::MemoryBudgetOverride short_by_one(engine::MemoryBudget::create(reservation - 1));
        const auto refused = encode_jpeg(image, 90);
        ASSERT_FALSE(refused) << c.w << "x" << c.h;
        EXPECT_NE(
            refused.error().fmt().find("Not enough memory for image encoding, metadata and output"),
            std::string::npos)
            << refused.error().fmt();
    }
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

TEST_F(Encoders, OneThreadAndManyThreadsWriteTheSameBytes) {
    const auto image = ramp(301, 97);
    // This run has to come before the limit below, which stays in force until the end of the test.
    const auto many = std::vector{*encode_png8(image), *encode_png16(image),
                                  *encode_jpeg(image, 90), *encode_webp(image, 90)};
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const auto single = std::vector{*encode_png8(image), *encode_png16(image),
                                    *encode_jpeg(image, 90), *encode_webp(image, 90)};
    EXPECT_EQ(many, single);
}

TEST_F(Encoders, HugeSideIsRefusedBeforeAnyPixel) {
    // With a height of 0 the image has no pixels, so a width of 2^32 costs no memory. The width
    // alone, one past the 32-bit range, must cause the refusal.
    auto image = engine::RgbaImage::create(1ull << 32, 0);
    const auto r = encode_png8(image);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().fmt(),
              "Cannot allocate encoder dimensions: the image dimensions exceed addressable memory");
}

}  // namespace
}  // namespace tervix::io
