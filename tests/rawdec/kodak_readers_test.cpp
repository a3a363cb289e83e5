// The Kodak readers over rawgen files: KDC and DC120 files, their frames, refusals and stretched
// develops; the structure refusals of patched files, and the dispatch reaching each reader.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kodak_fixtures.h"
#include "medium_format_fixtures.h"
#include "rawdec/dcr.h"
#include "rawdec/dcs.h"
#include "rawdec/dispatch.h"
#include "rawgen/kodak.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace kodak_readers_cases {
namespace {

using namespace testing;
using namespace kodak_test;

// Little-endian, because retag and revalue write entries low byte first. Mode 3 comes with three
// nonzero values, so the balance is accepted unless a case changes it.
KodakOptions kdc_options(std::uint64_t width = 64, std::uint64_t height = 48) {
    KodakOptions o = small(width, height);
    o.wb_mode = 3;
    o.wb_values = {400, 512, 600};
    o.little_endian = true;
    return o;
}

TEST(KodakKdc, FrameWithItsStatedBalanceAndEvenHeight) {
    KodakOptions o = kdc_options(3664, 2742);
    // The stated height is one row short of the mosaic's, and the reader rounds the odd 2741 up to
    // 2742. At 12 bits, 3664 x 2742 samples are 10,046,688 x 3 / 2 = 15,070,032 bytes, the length
    // expected below; 2741 rows would give 5,496 fewer.
    o.stated_height = 2741;
    Samples mosaic = rawgen::make_mosaic(o.width, o.height, 12, 2);
    Bytes file = rawgen::make_kdc(mosaic, o);
    const auto frame = decode_kdc(file);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->height, 2742u);
    EXPECT_EQ(frame->pieces.front().length, 15'070'032u);
    // A KDC keeps its three values in stored order and repeats the middle one as the fourth. The
    // neutral is the middle value over each channel: 512 / 400 = 1.28, and 512 / 600 is about
    // 0.853.
    EXPECT_EQ(frame->stated_white, (std::array<float, 4>{400, 512, 600, 512}));
    EXPECT_NEAR((*frame->as_shot_neutral)[0], 1.28, 1e-12);
    EXPECT_NEAR((*frame->as_shot_neutral)[2], 512.0 / 600.0, 1e-12);
    EXPECT_EQ(frame->white_levels, std::vector<double>{3963});  // the P880's row
    expect_window_matches(file, mosaic, o.width);
    // The samples reach exactly to the end of the file, so one byte less is enough for the
    // refusal. The cut comes last because the window check needs the whole file.
    file.pop_back();
    EXPECT_EQ(reason(decode_kdc(file)), "damaged raw data: KDC samples past the end of the file");
}

TEST(KodakKdc, Refusals) {
    const std::vector<RefusalCase<KodakOptions>> cases = {
        {"odd width",
         [](KodakOptions& o) {
             // At 12 bits, 3665 x 2 samples still fill 10,995 whole bytes, so the case turns on
             // the odd width and not on a half-filled last byte.
             o.width = 3665;
             o.height = 2;
         },
         no_patch, "not developed here: a KDC frame of this size"},
        {"mode 1", [](KodakOptions& o) { o.wb_mode = 1; }, no_patch,
         "not developed here: a Kodak white balance mode not read here"},
        {"no mode", [](KodakOptions& o) { o.wb_mode.reset(); }, no_patch,
         "not developed here: a Kodak white balance mode not read here"},
        {"a zero value",
         [](KodakOptions& o) {
             o.wb_values = {400, 0, 600};
         },
         no_patch, "not developed here: no stated white balance"},
        {"orientation 0", [](KodakOptions& o) { o.orientation = 0; }, no_patch,
         "not developed here: an orientation tag outside 1 to 8"},
        {"orientation 9", [](KodakOptions& o) { o.orientation = 9; }, no_patch,
         "not developed here: an orientation tag outside 1 to 8"},
        {"no geometry", [](KodakOptions& o) { o.model = "KODAK P999"; }, no_patch,
         "not developed here: a camera and frame size without geometry"},
        {"no sub-IFD", no_change<KodakOptions>, [](Bytes& b) { b = without(std::move(b), 330); },
         "not developed here: no KDC sub-IFD"},
    };
    expect_refusals(cases, kdc_options(), kdc, decode_kdc);
}

// The 12 bytes of the first entry with the tag in any directory of a little-endian file.
std::uint8_t* entry_of(Bytes& file, std::uint16_t tag) {
    // The tag must be present: with no match the result is null, and retag and revalue write
    // through it untested. The pointer goes into the file's own bytes, so it holds only until the
    // file is resized.
    const auto view = TiffHeader::parse(file);
    std::vector<Ifd> ifds = TiffReader::collect_ifds(*view);
    // The Kodak and KDC directories are linked by a tag, not walked: add them.
    for (const std::uint16_t link : {std::uint16_t{33424}, std::uint16_t{65024}}) {
        // Links are looked up in the first directory only; an absent link, or a directory that
        // does not parse, is passed over. push_back can move the elements, so front() is called
        // anew on each turn.
        if (const auto at = TiffEntry::find_u32(ifds.front().entries, link, *view)) {
            if (auto d = TiffReader::parse_ifd(*view, *at)) ifds.push_back(d->ifd);
        }
    }
    for (const Ifd& ifd : ifds) {
        for (std::size_t i = 0; i < ifd.entries.size(); ++i) {
            // A classic TIFF directory is a 2-byte entry count followed by 12-byte entries, so
            // entry 3 lies at the directory's offset + 2 + 36. This relies on ifd.entries keeping
            // the file's order with no entry left out.
            if (ifd.entries[i].tag == tag) return file.data() + ifd.offset + 2 + 12 * i;
        }
    }
    return nullptr;
}
// The entry's tag changed, or its value field (the inline value or the data offset) set.
std::function<void(Bytes&)> retag(std::uint16_t tag, std::uint16_t to) {
    // The first two bytes of an entry are its tag; 0xFFF0 is written as F0 FF. Type, count and
    // value stay, and so does the entry's place, so the tags may no longer ascend.
    return [=](Bytes& b) {
        std::uint8_t* e = entry_of(b, tag);
        e[0] = static_cast<std::uint8_t>(to);
        e[1] = static_cast<std::uint8_t>(to >> 8);
    };
}
std::function<void(Bytes&)> revalue(std::uint16_t tag, std::uint32_t value) {
    return [=](Bytes& b) {
        // The value field follows the tag (2 bytes), type (2) and count (4), hence byte 8.
        // 0xFFFFFF00 goes in as 00 FF FF FF, an offset far past the end of these small files.
        std::uint8_t* e = entry_of(b, tag);
        for (int i = 0; i < 4; ++i) e[8 + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
}
std::function<void(Bytes&)> revalue_from_end(std::uint16_t tag, std::uint32_t back) {
    // The file's length is known only when the patch runs, so revalue is called inside the lambda.
    // back must not exceed the length, or the subtraction wraps.
    return [=](Bytes& b) { revalue(tag, static_cast<std::uint32_t>(b.size() - back))(b); };
}

KodakOptions little(KodakOptions o) {
    o.little_endian = true;
    return o;
}

TEST(KodakReaders, StructureRefusalsOfPatchedFiles) {
    // Retagging to 0xFFF0 hides an entry from a lookup by tag without moving a byte, so offsets
    // elsewhere in the file stay right and the case loses just that entry.
    const std::vector<RefusalCase<KodakOptions>> dcs_cases = {
        {"no StripByteCounts", no_change<KodakOptions>, retag(279, 0xFFF0),
         "damaged raw data: StripByteCounts"},
        {"a curve tag but no Kodak directory", no_change<KodakOptions>, retag(33424, 291),
         "not developed here: no Kodak directory"},
        {"a Kodak directory outside the file", no_change<KodakOptions>, revalue(33424, 0xFFFFFF00),
         "damaged raw data: Kodak's directory"},
        {"a Canon body with tag 1008 absent",
         [](KodakOptions& o) {
             // For the Canon body a first value of 250 is not taken as the level by itself; with
             // 257 as the second, the same body is accepted in kodak_test.cpp.
             o.make = "Canon";
             o.model = "EOS D2000C";
             o.black_first = 250;
         },
         no_patch, "not developed here: a Kodak camera without a known black level"},
    };
    expect_refusals(dcs_cases, little(small()), dcs, decode_dcs);
    const std::vector<RefusalCase<KodakOptions>> dcr_cases = {
        {"no StripOffsets", no_change<KodakOptions>, retag(273, 0xFFF0),
         "damaged raw data: StripOffsets"},
        {"no segment width", no_change<KodakOptions>, retag(65000, 0xFFF0),
         "not developed here: a DCR frame of this size or layout"},
        {"no Kodak directory", no_change<KodakOptions>, retag(33424, 0xFFF0),
         "not developed here: not a DCR"},
    };
    expect_refusals(dcr_cases, little(small()), dcr, decode_dcr);
    const std::vector<RefusalCase<KodakOptions>> kdc_cases = {
        {"another make", [](KodakOptions& o) { o.make = "EASTMAN KODAX COMPANY"; }, no_patch,
         "not developed here: not a KDC"},
        {"a strip directory outside the file", no_change<KodakOptions>, revalue(330, 0xFFFFFF00),
         "damaged raw data: the KDC sub-IFD"},
        {"no strip block", no_change<KodakOptions>, retag(64772, 0xFFF0),
         "not developed here: no KDC strips"},
        {"a strip block cut by the end", no_change<KodakOptions>, revalue_from_end(64772, 67),
         "damaged raw data: the KDC strips"},
        // 1,684,887,088 x 3,649,452,082 x 3 is 2^64 + 32: counted in 64 bits it would be 16 bytes.
        {"a frame whose sample bytes pass 64 bits", no_change<KodakOptions>,
         [](Bytes& b) {
             // Both sides are even and fit a 32-bit entry, so the odd-width refusal does not catch
             // the case before the size arithmetic does.
             revalue(64019, 1'684'887'088)(b);
             revalue(64020, 3'649'452'082)(b);
         },
         "damaged raw data: KDC samples past the end of the file"},
    };
    expect_refusals(kdc_cases, kdc_options(), kdc, decode_kdc);
}

TEST(KodakDc120, AGeometryRowWithoutCalibrationIsRefused) {
    const std::array<CameraGeometry, 1> geometry = {
        {{"Eastman Kodak Company", "Kodak DC120 ZOOM Digital Camera", 848, 976, 0, 0, 848, 976,
          std::array<std::uint8_t, 4>{1, 0, 2, 1}, 0, 0, 0, ""}}};
    // The row matches the fixture's make, model and size, so the geometry lookup succeeds and the
    // empty calibration list is what stops the reader.
    EXPECT_EQ(reason(decode_dc120_with(dc120(KodakOptions{}), geometry, {})),
              "not developed here: a camera without calibrations");
}

TEST(KodakDc120, WithoutAGeometryRowItIsRefused) {
    // decode_dc120 is given no rows, and the built-in ones hold none for this camera: both forms
    // are recognized and then stop at the geometry.
    for (const bool jpeg : {false, true}) {
        KodakOptions o;
        o.jpeg = jpeg;
        EXPECT_EQ(reason(decode_dc120(dc120(o))),
                  "not developed here: a camera and frame size without geometry");
    }
    KodakOptions upper;
    // The make is compared with its case, and before the geometry is looked up, so upper case
    // gives a different refusal from the one above.
    upper.make = "EASTMAN KODAK COMPANY";
    EXPECT_EQ(reason(decode_dc120(dc120(upper))), "not developed here: not a DC120 KDC");
}

TEST(KodakDc120, FixtureRowsGiveTheStretchedFrame) {
    const std::array<CameraGeometry, 1> geometry = {
        {{"Eastman Kodak Company", "Kodak DC120 ZOOM Digital Camera", 848, 976, 0, 0, 848, 976,
          std::array<std::uint8_t, 4>{1, 0, 2, 1}, 0, 0, 0, ""}}};
    CameraCalibration cal;
    cal.make = "Eastman Kodak Company";
    cal.model = "Kodak DC120 ZOOM Digital Camera";
    cal.color_matrix1 = Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1};
    cal.illuminant1 = 21;
    const std::array<CameraCalibration, 1> calibration = {cal};
    for (const bool jpeg : {false, true}) {
        KodakOptions o;
        o.jpeg = jpeg;
        o.orientation = 8;
        const auto frame = decode_dc120_with(dc120(o), geometry, calibration);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->width, 848u);
        EXPECT_EQ(frame->height, 976u);
        // Full scale depends on the form: 255 for plain rows and twice that, 510, for the JPEG.
        EXPECT_EQ(frame->white_levels, std::vector<double>{jpeg ? 510.0 : 255.0});
        // The stretch brings the frame to 4:3: 976 x 4 / 3 is 1301.33 columns, and 1301.33 / 848
        // is 1.53459.
        EXPECT_DOUBLE_EQ(frame->default_scale[0], 1.5345911949685536);
        EXPECT_EQ(std::get<coding::Dc120>(frame->coding).jpeg_framed, jpeg ? 1 : 0);
        EXPECT_EQ(frame->orientation, 8);
        EXPECT_FALSE(frame->stated_white);
    }
    // An orientation outside 1 to 8 is an error here, while the DCS reader turns it into 1.
    KodakOptions bad;
    bad.orientation = 12;
    EXPECT_EQ(reason(decode_dc120_with(dc120(bad), geometry, calibration)),
              "not developed here: an orientation tag outside 1 to 8");
}

// With fixture rows the DC120's two forms unpack to their mosaics and develop stretched to square
// pixels.
TEST(KodakDc120, FixtureFramesUnpackAndDevelopStretched) {
    const std::array<CameraGeometry, 1> geometry = {
        {{"Eastman Kodak Company", "Kodak DC120 ZOOM Digital Camera", 848, 976, 0, 0, 848, 976,
          std::array<std::uint8_t, 4>{1, 0, 2, 1}, 0, 0, 0, ""}}};
    CameraCalibration cal;
    cal.make = "Eastman Kodak Company";
    cal.model = "Kodak DC120 ZOOM Digital Camera";
    cal.color_matrix1 = Matrix3{1, 0, 0, 0, 1, 0, 0, 0, 1};
    cal.illuminant1 = 21;
    const std::array<CameraCalibration, 1> calibration = {cal};
    for (const bool jpeg : {false, true}) {
        KodakOptions o;
        o.jpeg = jpeg;
        Samples mosaic = rawgen::make_mosaic(848, 976, 8, 21);
        const Bytes file = rawgen::make_dc120(mosaic, o);
        auto frame = decode_dc120_with(file, geometry, calibration);
        ASSERT_TRUE(frame) << frame.error().message();
        const auto prepared = prepare_frame(std::move(*frame), file, {});
        ASSERT_TRUE(prepared) << prepared.error().message();
        const auto ours = unpack_mosaic(file, *prepared, nullptr);
        ASSERT_TRUE(ours) << ours.error().message();
        EXPECT_TRUE(Samples(ours->data(), ours->data() + ours->size()) ==
                    window(mosaic, 848, *prepared))
            << jpeg;
        const auto developed =
            develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << developed.error().message();
        // 848 x 1.53459 is 1301.33, which gives 1301 whole columns; the height is not scaled.
        EXPECT_EQ(developed->width, 1301u) << jpeg;
        EXPECT_EQ(developed->height, 976u) << jpeg;
        if (!jpeg) continue;
        // A JPEG wiped out is the coding's damage, never the decoder's own words.
        Bytes cut = file;
        // Only the piece's bytes are zeroed, and in a copy: the file's length and the offsets
        // still agree with prepared, so the failure comes from decoding the JPEG and not from a
        // bounds check.
        const RawPiece piece = prepared->frame.pieces.front();
        for (std::uint64_t i = piece.offset; i < piece.offset + piece.length; ++i) cut[i] = 0;
        const auto broken = unpack_mosaic(cut, *prepared, nullptr);
        ASSERT_FALSE(broken);
        EXPECT_EQ(broken.error().message(), "damaged raw data: a DC120 frame that does not decode");
    }
}

TEST(KodakReaders, TheDispatchReachesEachReader) {
    KodakOptions eight = small();
    eight.eight_bit = true;
    eight.curve_size = 256;
    for (const Bytes& file : {dcs(small()), dcs(eight), dcr(small()), kdc(kdc_options())}) {
        const auto frame = decode_raw_file(file);
        EXPECT_TRUE(frame) << frame.error().message();
    }
    // With no built-in DC120 row there can be no frame, so arrival at the reader shows as its
    // geometry refusal.
    EXPECT_EQ(reason(decode_raw_file(dc120(KodakOptions{}))),
              "not developed here: a camera and frame size without geometry");
}

}  // namespace
}  // namespace kodak_readers_cases
}  // namespace tervix::rawdec
