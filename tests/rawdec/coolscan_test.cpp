// The Coolscan film-scan reader and unpacker, the grey-world block sums a linear scan develops
// with, display-encoded scans linearised through their profile or stated colour space, and the
// real-list filters other readers share.
#include "rawdec/coolscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "maker_fixtures.h"
#include "rawdec/block_sums.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/real_lists.h"
#include "rawdec/scan_encoding.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using testing::with_value_where;

// Scans smaller than rawgen's 16 x 12 thumbnail are written without it.
rawgen::CoolscanOptions options(std::uint64_t w, std::uint64_t h, std::uint32_t bits) {
    rawgen::CoolscanOptions o;
    o.width = w;
    o.height = h;
    o.bits = bits;
    // The test compares areas and is strict: 20 x 20 gives 400 > 192 and gets the thumbnail, while
    // 8 x 8, 1 x 1 and the empty 0 x 20 scan do not.
    o.thumbnail = w * h > 16 * 12;
    return o;
}

TEST(CoolscanScan, SamplesInEitherDepthAndByteOrder) {
    // 8 bits: 128 becomes 32896. 16 bits: bytes 12 34 are 0x1234 in MM, 0x3412 in II.
    const Samples eight = {128, 0, 255};
    // The file is built twice, once to unpack and once to find the layout. The layout found in one
    // fits the other only because both calls get the same samples and options.
    const auto e = unpack_coolscan_scan(
        rawgen::make_coolscan(eight, options(1, 1, 8)),
        *std::get<coding::CoolscanRgb>(
             decode_coolscan_nef(rawgen::make_coolscan(eight, options(1, 1, 8)))->coding)
             .layout);
    ASSERT_TRUE(e);
    // Eight-bit samples are scaled by 257, so the ends of the range stay the ends: 255 * 257 =
    // 65535 and 128 * 257 = 32896.
    EXPECT_EQ(Samples(e->begin(), e->end()), (Samples{32896, 0, 65535}));
    for (const bool le : {false, true}) {
        auto o = options(1, 1, 16);
        o.little_endian = le;
        // Words written in the file's order read back unchanged; the raw bytes are 12 34.
        const Samples words = {static_cast<std::uint16_t>(le ? 0x3412 : 0x1234), 1, 2};
        const Bytes file = rawgen::make_coolscan(words, o);
        const auto frame = decode_coolscan_nef(file);
        ASSERT_TRUE(frame) << frame.error().message();
        const auto& scan = *std::get<coding::CoolscanRgb>(frame->coding).layout;
        // Both passes find the same two bytes here, so the differing value expected below can come
        // only from the byte order the file states.
        EXPECT_EQ(file[scan.offset], 0x12);
        EXPECT_EQ(file[scan.offset + 1], 0x34);
        const auto got = unpack_coolscan_scan(file, scan);
        ASSERT_TRUE(got);
        EXPECT_EQ((*got)[0], le ? 0x3412 : 0x1234);
    }
}

TEST(CoolscanScan, TheLargestRgbImageAndTheFrame) {
    // The mosaic is made three times as wide as the scan, so each of its 30 rows supplies 40 RGB
    // triples.
    const Samples rgb = rawgen::make_mosaic(40 * 3, 30, 16, 2);
    const Bytes file = rawgen::make_coolscan(rgb, options(40, 30, 16));
    ASSERT_EQ(choose_raw_reader(file), RawReader::CoolscanNef);
    const auto f = decode_coolscan_nef(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->width, 40u);  // not the 16 x 12 thumbnail
    EXPECT_EQ(f->photometric, 34892u);
    EXPECT_EQ(f->samples_per_pixel, 3u);
    EXPECT_EQ(f->white_levels, (std::vector<double>{65535.0}));
    EXPECT_EQ(f->format, RawFormat::Nef);
    const auto& scan = *std::get<coding::CoolscanRgb>(f->coding).layout;
    const auto got = unpack_coolscan_scan(file, scan);
    ASSERT_TRUE(got);
    EXPECT_EQ(Samples(got->begin(), got->end()), rgb);
    // A scan whose last byte is the file's last byte passes; one byte less does not.
    coding::CoolscanLayout moved = scan;
    // Three samples of two bytes make 6 bytes a pixel, so 40 x 30 pixels take 7200 bytes and this
    // offset makes them end exactly at the end of the file. The bytes there are no longer the
    // scan's own, which is why only success is checked and not the samples.
    moved.offset = file.size() - 40 * 30 * 6;
    EXPECT_TRUE(unpack_coolscan_scan(file, moved));
    moved.offset += 1;
    // The unpacker checks the range itself, whatever layout it is handed; the "cut" case in
    // Refusals covers the same check in the decoder.
    EXPECT_EQ(unpack_coolscan_scan(file, moved).error(), RawdecError::damaged(kScanPastEnd));
}

TEST(CoolscanScan, Refusals) {
    const Samples rgb(20 * 20 * 3, 100);
    // Builds a 20 x 20, 16-bit scan after one change to its options, so a case differs from a
    // readable file in a single respect. An edit that changes nothing gives the intact file that
    // the patched cases start from.
    const auto with = [&](auto edit) {
        auto o = options(20, 20, 16);
        edit(o);
        return rawgen::make_coolscan(rgb, o);
    };
    struct Case {
        std::string name;
        Bytes file;
        RawdecError error;
    };
    // The numbers patched below are TIFF tags: 256 and 257 are width and height, 258 the bits per
    // sample, 262 the photometric interpretation and 284 the planar configuration. "No RGB image"
    // uses an 8 x 8 scan because it has no thumbnail that could be considered instead. In "a scan
    // this large" the pixel count, (2^32 - 1)^2, still fits 64 bits, but six bytes for each pixel
    // do not, so an unchecked product would wrap to a smaller size.
    const Case cases[] = {
        {"lower-case coolscan", with([](auto& o) { o.model = "Nikon coolscan"; }),
         RawdecError::not_here("not a scanner NEF")},
        {"compressed", with([](auto& o) { o.compression = 7; }),
         RawdecError::not_here("a compressed scan")},
        {"planes", with([](auto& o) { o.planar = 2; }), RawdecError::not_here("a scan in planes")},
        {"12 bits", with([](auto& o) { o.bits = 12; }),
         RawdecError::not_here("a scan of this depth")},
        {"orientation 9", with([](auto& o) { o.orientation = 9; }),
         RawdecError::not_here("an orientation tag outside 1 to 8")},
        {"an empty scan", rawgen::make_coolscan({}, options(0, 20, 16)),
         RawdecError::damaged("an empty scan")},
        {"no RGB image",
         with_value_where(rawgen::make_coolscan(Samples(8 * 8 * 3, 100), options(8, 8, 16)), 284,
                          262, 1),
         RawdecError::not_here("no RGB image")},
        {"8, 16 and 16 bits", with_value_where(with([](auto&) {}), 284, 258, 8),
         RawdecError::not_here("a scan of this depth")},
        {"a scan this large",
         with_value_where(with_value_where(with([](auto&) {}), 284, 256, 0xFFFFFFFF), 284, 257,
                          0xFFFFFFFF),
         RawdecError::damaged("a scan this large")},
        {"cut",
         [&] {
             Bytes f = with([](auto&) {});
             // The intact file is decoded first to learn where its samples start. Keeping 10 of
             // the 2400 sample bytes leaves the directories readable, so the refusal is about the
             // samples and not about a broken TIFF.
             const std::uint64_t at =
                 std::get<coding::CoolscanRgb>(decode_coolscan_nef(f)->coding).layout->offset;
             f.resize(at + 10);
             return f;
         }(),
         RawdecError::damaged(kScanPastEnd)},
    };
    for (const Case& c : cases) {
        // The refusals come from decoding alone; no case has to reach the unpacker.
        const auto f = decode_coolscan_nef(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // A camera NEF is no scanner NEF.
    Samples mosaic = rawgen::make_mosaic(64, 16, 14, 1);
    rawgen::NefOptions nef;
    nef.width = 64;
    nef.height = 16;
    EXPECT_EQ(choose_raw_reader(rawgen::make_nef(mosaic, nef)), RawReader::Nef);
}

TEST(CoolscanScan, DevelopsWithGreyWorldMultipliers) {
    // A scan with a strong blue cast develops to a picture of near-equal channel means.
    Samples rgb(64 * 48 * 3);
    // The channels stand at 1 : 2 : 4. The largest sample, 40000, is far below white less 25, so
    // no block is left out of the grey-world sums for being too bright.
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = 10000;
        rgb[i + 1] = 20000;
        rgb[i + 2] = 40000;
    }
    const Bytes file = rawgen::make_coolscan(rgb, options(64, 48, 16));
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    const auto developed =
        develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
    ASSERT_TRUE(developed) << developed.error().message();
    EXPECT_EQ(developed->width, 64u);
    EXPECT_EQ(developed->height, 48u);
    const auto& s = developed->samples;
    // All pixels are alike, so the first one stands for the channel means. Without the multipliers
    // blue would come out well above red, far outside the 5 percent allowed here.
    EXPECT_NEAR(s[0], s[2], 0.05 * s[0] + 2);
    EXPECT_NEAR(s[0], s[1], 0.05 * s[0] + 2);
}

// ---------------------------------------------------------------------------------------------
// Display-encoded scans
// ---------------------------------------------------------------------------------------------

double srgb_encode(double x) {
    x = std::clamp(x, 0.0, 1.0);
    // The straight part meets the power curve at 0.0031308, where both give about 0.04045.
    return x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055;
}

TEST(ScanEncoding, ProfileCurvesAndTheirValues) {
    struct Case {
        const char* name;
        Bytes profile;
        double at_half;  // linear light of a stored 0.5
    };
    // With three entries an input of 0.5 falls exactly on the middle one, so the expected value is
    // 10000 / 65535 with no interpolation involved.
    const std::vector<std::uint16_t> table = {0, 10000, 65535};
    const Case cases[] = {
        {"sRGB parametric", rawgen::icc_profile_srgb_curve(), 0.21404},
        {"gamma 2.2", rawgen::icc_profile_gamma(2.2), 0.21764},
        {"table", rawgen::icc_profile_table(table), 10000.0 / 65535},
    };
    for (const Case& c : cases) {
        const auto curves = icc_tone_curves(c.profile);
        ASSERT_TRUE(curves) << c.name;
        EXPECT_TRUE(display_encoded(*curves)) << c.name;
        for (const ScanToneCurve& curve : *curves) {
            EXPECT_NEAR(eval_tone_curve(curve, 0.5), c.at_half, 2e-4) << c.name;
            EXPECT_NEAR(eval_tone_curve(curve, 0.0), 0.0, 1e-6) << c.name;
            EXPECT_NEAR(eval_tone_curve(curve, 1.0), 1.0, 2e-4) << c.name;
            // Inputs above 1 are held at the curve's end and not extrapolated.
            EXPECT_NEAR(eval_tone_curve(curve, 7.0), eval_tone_curve(curve, 1.0), 1e-12);
        }
    }
    // Bytes that are no profile, a tag table past the profile, a curve outside it, too many tags.
    Bytes good = rawgen::icc_profile_srgb_curve();
    Bytes no_signature = good;
    // An ICC header carries the signature "acsp" in bytes 36 to 39; changing its first letter is
    // enough for the profile to be refused.
    no_signature[36] = 'x';
    Bytes short_table = Bytes(good.begin(), good.begin() + 150);
    // Byte 3 is the low byte of the profile's big-endian size, set to the cut length. Three tags
    // of 12 bytes need 128 + 4 + 36 = 168 bytes, so the table runs past the 150 that are left.
    short_table[3] = 150;
    Bytes outside = good;
    // The 128-byte header and the 4-byte tag count come first, then the first tag's 4-byte
    // signature; its offset starts at byte 136. Setting the second-highest byte to 0x7F makes the
    // offset at least 0x7F0000.
    outside[128 + 4 + 4 + 1] = 0x7F;  // rTRC's offset far past the end
    Bytes many = good;
    many[128 + 1] = 0x10;  // 4096 + 3 tags
    Bytes unknown = good;
    // A parametric curve with five parameters takes 12 + 5 * 4 = 32 bytes, so this hits its type
    // only while the curve is the last thing in the profile.
    unknown[good.size() - 32] = 'q';  // the curve's type "para" becomes "qara"
    for (const Bytes& bad : {no_signature, short_table, outside, many, unknown, Bytes(40, 0)}) {
        EXPECT_FALSE(icc_tone_curves(bad));
    }
}

// A scan stored display-encoded develops, unedited, to its stored picture once the develop's
// linear output is encoded as sRGB: through an embedded sRGB profile, or the EXIF colour space
// without one. A linear scan keeps its samples as they are.
TEST(ScanEncoding, ADisplayEncodedScanDevelopsAsStored) {
    constexpr std::uint64_t kW = 40;
    constexpr std::uint64_t kH = 30;
    Samples rgb = rawgen::make_mosaic(kW * 3, kH, 8, 5);
    // Halving blue gives the channels unequal means. Grey-world multipliers would therefore shift
    // the colours, and the comparison with the stored picture below would fail if they were
    // applied to a display-encoded scan.
    for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i + 2] /= 2;  // a cast grey world removes
    struct Case {
        const char* name;
        bool profile;
        bool exif;
    };
    // Each case supplies exactly one source of the curves, so neither can pass on the strength of
    // the other. The linear scan after the loop has neither.
    for (const Case c : {Case{"profile", true, false}, Case{"EXIF", false, true}}) {
        auto o = options(kW, kH, 8);
        if (c.profile) o.icc_profile = rawgen::icc_profile_srgb_curve();
        o.exif_srgb = c.exif;
        const Bytes file = rawgen::make_coolscan(rgb, o);
        const auto frame = decode_coolscan_nef(file);
        ASSERT_TRUE(frame) << c.name;
        ASSERT_TRUE(display_encoded(std::get<coding::CoolscanRgb>(frame->coding).layout->curves));
        const auto prepared = prepare_develop(file, {});
        ASSERT_TRUE(prepared) << prepared.error().message();
        const auto developed =
            develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << developed.error().message();
        ASSERT_EQ(developed->samples.size(), rgb.size());
        double worst = 0.0;
        for (std::size_t i = 0; i < rgb.size(); ++i) {
            // The developed sample is 16-bit linear light; it is encoded and brought to the 0 to
            // 255 scale of the stored samples, so the error is counted in 8-bit steps.
            const double shown = srgb_encode(developed->samples[i] / 65535.0) * 255.0;
            worst = std::max(worst, std::abs(shown - rgb[i]));
        }
        // Near black one 16-bit count is 12.92 * 255 / 65535, about 0.05 of an 8-bit step, so the
        // limit leaves room for rounding but hardly for a whole count there.
        EXPECT_LE(worst, 0.05) << c.name;
    }
    const Bytes linear = rawgen::make_coolscan(rgb, options(kW, kH, 8));
    const auto scan = decode_coolscan_nef(linear);
    ASSERT_TRUE(scan);
    const auto& layout = *std::get<coding::CoolscanRgb>(scan->coding).layout;
    EXPECT_FALSE(display_encoded(layout.curves));
    const auto samples = unpack_coolscan_scan(linear, layout);
    ASSERT_TRUE(samples);
    // Without curves the unpacked sample is only widened by 257.
    EXPECT_EQ((*samples)[0], rgb[0] * 257);
}

// ---------------------------------------------------------------------------------------------
// Block sums and real lists
// ---------------------------------------------------------------------------------------------

TEST(BlockSums, BandsBlocksAndTheThreshold) {
    // 13 x 10 pixels of 100: band 1 is rows 8 and 9; blocks of 8 and 5 columns.
    Samples img(13 * 10 * 3, 100);
    // The height is passed before the width, and the result holds the pixel count followed by the
    // red, green and blue sums: 26 pixels of 100 give 2600. Samples equal to the threshold still
    // count.
    EXPECT_EQ(awb_block_sums(img, 10, 13, 100, 1), (BlockSums{13 * 2, 2600, 2600, 2600}));
    EXPECT_EQ(awb_block_sums(img, 10, 13, 100, 0), (BlockSums{13 * 8, 10400, 10400, 10400}));
    // Band 2 would start at row 16, past the 10 rows, and gives empty sums and no error.
    EXPECT_EQ(awb_block_sums(img, 10, 13, 100, 2), BlockSums{});
    // One sample one above the threshold drops its whole block, the pixels before it too.
    img[(9 * 13 + 10) * 3 + 1] = 101;
    EXPECT_EQ(awb_block_sums(img, 10, 13, 100, 1), (BlockSums{8 * 2, 1600, 1600, 1600}));
    EXPECT_EQ(awb_block_sums(Samples(12, 0), 2, 2, 0, 0), (BlockSums{4, 0, 0, 0}));
    // Every block holding one pixel above white - 25: multipliers 1.
    Samples bright(16 * 16 * 3, 1000);
    // One red sample of 4095 in each of the four blocks exceeds 4095 - 25 = 4070, so no block is
    // left to measure and the balance falls back to ones.
    for (std::uint64_t y = 0; y < 16; y += 8) {
        for (std::uint64_t x = 0; x < 16; x += 8) bright[(y * 16 + x) * 3] = 4095;
    }
    EXPECT_EQ(measure_grey_world_balance(bright, 16, 16, 4095),
              (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    Samples cast(8 * 8 * 3);
    for (std::size_t i = 0; i < cast.size(); i += 3) {
        cast[i] = 100;
        cast[i + 1] = 200;
        cast[i + 2] = 400;
    }
    // Each multiplier is the reciprocal of its channel's mean, 1 / 100, 1 / 200 and 1 / 400, not
    // scaled to make green 1; the fourth repeats green. The comparison is exact, so a change in
    // the order of the float arithmetic can break it.
    EXPECT_EQ(measure_grey_world_balance(cast, 8, 8, 65535),
              (std::array<float, 4>{0.01f, 0.005f, 0.0025f, 0.005f}));
}

TEST(RealLists, PositiveValuesAndFourOrMoreReals) {
    EXPECT_EQ(keep_positive_values(std::vector<double>{0.5, 2.0}), (std::vector<double>{0.5, 2.0}));
    // One value that is not above zero, or is NaN as in the next line, rejects the whole list; it
    // is not filtered out.
    EXPECT_EQ(keep_positive_values(std::vector<double>{1.0, 0.0}), std::nullopt);
    EXPECT_EQ(keep_positive_values(std::vector<double>{1.0, std::nan("")}), std::nullopt);
    // An empty list stays an empty list, which is distinct from having no list at all.
    EXPECT_EQ(keep_positive_values(std::vector<double>{}), std::vector<double>{});
    EXPECT_EQ(keep_positive_values(std::nullopt), std::nullopt);

    rawgen::TiffDir dir;
    // Tag 1 holds the minimum of four values, tag 2 shows that longer lists are returned whole,
    // and tag 3 is one short. Tag 4 has five values, enough by count, but is refused as text. Tag
    // 5, asked for below, is not in the directory.
    dir.set(1, rawgen::kShort, {1, 2, 3, 4});
    dir.set(2, rawgen::kShort, {1, 2, 3, 4, 5, 6, 7});
    dir.set(3, rawgen::kShort, {1, 2, 3});
    dir.set(4, rawgen::kAscii, {65, 66, 67, 68, 0});
    const Bytes file = rawgen::write_tiff(std::span(&dir, 1), true);
    const TiffView view = *TiffHeader::parse(file);
    const Ifd ifd = TiffReader::collect_ifds(view).front();
    EXPECT_EQ(four_or_more_reals_of_tag(ifd.entries, view, 1)->size(), 4u);
    EXPECT_EQ(four_or_more_reals_of_tag(ifd.entries, view, 2)->size(), 7u);
    EXPECT_EQ(four_or_more_reals_of_tag(ifd.entries, view, 3), std::nullopt);
    EXPECT_EQ(four_or_more_reals_of_tag(ifd.entries, view, 4), std::nullopt);
    EXPECT_EQ(four_or_more_reals_of_tag(ifd.entries, view, 5), std::nullopt);
}

}  // namespace
}  // namespace tervix::rawdec
