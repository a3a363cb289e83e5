// The Kodak readers over rawgen files: DCS TIFFs (lossless and 8-bit, the Canon-badged body) and
// DCR files, their frames, refusals, unpacked windows and developed sizes, and the white-balance
// rule the readers share (KDC, DC120, patched files and the dispatch: kodak_readers_test.cpp).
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
namespace kodak_cases {
namespace {

using namespace testing;
using namespace kodak_test;

// A Kodak maker directory alone, for the white-balance rule.
struct KodakDir {
    Bytes file;
    TiffView view;
    Ifd ifd;
};
KodakDir kodak_dir(std::optional<std::uint32_t> mode, std::vector<std::uint32_t> values) {
    rawgen::TiffDir d;
    if (mode) d.set(1020, rawgen::kLong, {*mode});
    // Mode n keeps its values under tag 2120 + n, so mode 2 writes 2122. Mode 6 gets its values
    // too, which makes its refusal one of the mode and not of missing values. With no mode the
    // directory has no entries.
    if (mode && *mode < 50) {
        d.set(static_cast<std::uint16_t>(2120 + *mode), rawgen::kLong,
              std::vector<std::uint64_t>(values.begin(), values.end()));
    }
    KodakDir out;
    out.file = rawgen::write_tiff(std::vector<rawgen::TiffDir>{d}, true);
    // The view is parsed from out.file, once the bytes have reached the struct that keeps them,
    // not from a temporary.
    out.view = *TiffHeader::parse(out.file);
    out.ifd = TiffReader::collect_ifds(out.view).front();
    return out;
}

TEST(KodakWhiteBalance, MultipliersFromTheModesValues) {
    struct Case {
        std::optional<std::uint32_t> mode;
        std::vector<std::uint32_t> values;
        std::array<float, 4> multipliers;
        std::array<double, 3> neutral;
    };
    // The multipliers are the three values in reverse with the middle one repeated: {3, 4, 5}
    // gives {5, 4, 3, 4}. The neutral is the middle multiplier over each: 4 / 5 = 0.8, 1 and 4 /
    // 3. {2, 4, 8} would come out the same from scaled reciprocals, 16 over each value; {3, 4, 5}
    // tells the two rules apart.
    for (const Case& c : {Case{2, {2, 4, 8}, {8, 4, 2, 4}, {0.5, 1.0, 2.0}},
                          Case{0, {3, 4, 5}, {5, 4, 3, 4}, {0.8, 1.0, 4.0 / 3.0}},
                          Case{5, {4, 4, 4}, {4, 4, 4, 4}, {1.0, 1.0, 1.0}}}) {
        const KodakDir d = kodak_dir(c.mode, c.values);
        const auto wb = kodak_white_balance(d.view, d.ifd);
        ASSERT_TRUE(wb) << wb.error().message();
        EXPECT_EQ(wb->multipliers, c.multipliers);
        ASSERT_EQ(wb->neutral.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(wb->neutral[i], c.neutral[i]);
    }
    struct Refusal {
        std::optional<std::uint32_t> mode;
        std::vector<std::uint32_t> values;
        const char* expect;
    };
    // Mode 5 is read above and mode 6 is not. Mode 1 passes as a mode and fails on its values: a
    // fourth value is refused like a missing one, and a zero cannot serve as a divisor in the
    // neutral.
    for (const Refusal& r : {Refusal{6, {2, 4, 8}, "a Kodak white balance mode not read here"},
                             Refusal{std::nullopt, {}, "a Kodak white balance mode not read here"},
                             Refusal{1, {2, 4, 8, 9}, "no stated white balance"},
                             Refusal{1, {2, 0, 8}, "no stated white balance"}}) {
        const KodakDir d = kodak_dir(r.mode, r.values);
        const auto wb = kodak_white_balance(d.view, d.ifd);
        ASSERT_FALSE(wb);
        EXPECT_EQ(wb.error().reason, r.expect);
    }
}

TEST(KodakDcs, BlackLevelsOfTheLosslessBodies) {
    struct Case {
        const char* make;
        const char* model;
        std::optional<std::uint32_t> first, second;
        std::optional<double> black;  // none: refused
    };
    // For the Canon body a first value of 0 leaves the second as the level; otherwise the level is
    // their mean cut to a whole number: (250 + 257) / 2 = 253.5 gives 253. The Kodak bodies have a
    // level fixed by model: DCS560C gives 177 although its file states 0 and 256.
    for (const Case& c :
         {Case{"Canon", "EOS D2000C", 0, 256, 256.0}, Case{"Canon", "EOS D2000C", 250, 257, 253.0},
          Case{"Canon", "EOS D2000C", 250, std::nullopt, std::nullopt},
          Case{"Kodak", "DCS560C", 0, 256, 177.0},
          Case{"Kodak", "DCS520C", std::nullopt, std::nullopt, 178.0},
          Case{"Kodak", "DCS760C", std::nullopt, std::nullopt, std::nullopt}}) {
        KodakOptions o = small();
        o.make = c.make;
        o.model = c.model;
        o.black_first = c.first;
        o.black_second = c.second;
        const auto frame = decode_dcs(dcs(o));
        if (!c.black) {
            ASSERT_FALSE(frame) << c.model;
            EXPECT_EQ(frame.error().reason, "a Kodak camera without a known black level");
            continue;
        }
        ASSERT_TRUE(frame) << c.model << ": " << frame.error().message();
        EXPECT_EQ(frame->black_levels, std::vector<double>{*c.black}) << c.model;
    }
}

TEST(KodakDcs, LosslessAndEightBitFrames) {
    const auto lossless = decode_dcs(dcs(small()));
    ASSERT_TRUE(lossless) << lossless.error().message();
    EXPECT_EQ(lossless->format, RawFormat::KodakDcsTif);
    EXPECT_EQ(lossless->compression, 7u);
    EXPECT_EQ(lossless->bits_per_sample, 12u);
    // One entry for each 12-bit code, 0 to 4095.
    EXPECT_EQ(lossless->linearization->size(), 4096u);
    EXPECT_EQ(lossless->white_levels, std::vector<double>{4095});
    EXPECT_EQ(lossless->stated_white, (std::array<float, 4>{8, 4, 2, 4}));
    EXPECT_EQ(lossless->black_rows, 1u);

    KodakOptions o = small();
    o.eight_bit = true;
    o.curve_size = 256;
    const auto eight = decode_dcs(dcs(o));
    ASSERT_TRUE(eight) << eight.error().message();
    EXPECT_EQ(eight->compression, 1u);
    EXPECT_EQ(eight->bits_per_sample, 8u);
    // White is what the curve maps the top code, 255, to, so the expected number is taken from the
    // frame's own curve. Unlike the lossless form, the 8-bit one yields neither a stated white nor
    // a neutral.
    EXPECT_EQ(eight->white_levels, std::vector<double>{double(eight->linearization->back())});
    EXPECT_EQ(eight->black_levels, std::vector<double>{0});
    EXPECT_FALSE(eight->stated_white);
    EXPECT_FALSE(eight->as_shot_neutral);
}

TEST(KodakDcs, Refusals) {
    KodakOptions base = small();
    const std::vector<RefusalCase<KodakOptions>> cases = {
        {"not Kodak", [](KodakOptions& o) { o.make = "Kodax"; }, no_patch,
         "not developed here: not a Kodak DCS TIFF"},
        {"odd width",
         [](KodakOptions& o) {
             o.width = 1735;
             o.height = 2;
         },
         no_patch, "not developed here: a Kodak frame of this size or layout"},
        {"curve of 4095", [](KodakOptions& o) { o.curve_size = 4095; }, no_patch,
         "not developed here: no Kodak curve"},
        {"8-bit curve of 255",
         [](KodakOptions& o) {
             // The curve must cover each code: 8 bits need 256 entries and 12 bits 4096, so this
             // case and the one before stop one entry short.
             o.eight_bit = true;
             o.curve_size = 255;
         },
         no_patch, "not developed here: no Kodak curve"},
        {"mode 6", [](KodakOptions& o) { o.wb_mode = 6; }, no_patch,
         "not developed here: a Kodak white balance mode not read here"},
        {"wb of two values",
         [](KodakOptions& o) {
             o.wb_values = {2, 4};
         },
         no_patch, "not developed here: no stated white balance"},
        {"a body without a black level", [](KodakOptions& o) { o.model = "DCS560X"; }, no_patch,
         "not developed here: a Kodak camera without a known black level"},
        {"no geometry row",
         [](KodakOptions& o) {
             // DCS520C has a known black level, so the reader gets past the check that stops
             // DCS560X and fails at the geometry row, where the make's case matters. The DCS
             // reader itself accepts KODAK as a make; the DCR reader does not.
             o.model = "DCS520C";
             o.make = "KODAK";
         },
         no_patch, "not developed here: a camera and frame size without geometry"},
    };
    expect_refusals(cases, base, dcs, decode_dcs);
    // Orientation outside 1 to 8 becomes 1.
    KodakOptions o = small();
    // The KDC and DC120 readers refuse such a tag instead.
    o.orientation = 9;
    EXPECT_EQ(decode_dcs(dcs(o))->orientation, 1);
}

TEST(KodakDcs, UnpackedWindowsAndDevelopedSize) {
    for (const bool eight : {false, true}) {
        KodakOptions o = small(96, 64);
        o.eight_bit = eight;
        // The curve's length has to follow the sample width, or the reader refuses the file before
        // anything is unpacked.
        o.curve_size = eight ? 256 : 4096;
        Samples mosaic = rawgen::make_mosaic(o.width, o.height, eight ? 8 : 12, 7);
        const Bytes file = rawgen::make_dcs(mosaic, o);
        expect_window_matches(file, mosaic, o.width);
    }
    expect_developed_size(dcs(small(96, 64)), 96, 64);
}

TEST(KodakDcr, FrameAndSegmentCount) {
    const auto frame = decode_dcr(dcr(small()));
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->format, RawFormat::Dcr);
    EXPECT_EQ(frame->compression, 65000u);
    const auto& layout = *std::get<coding::Kodak65000>(frame->coding).layout;
    EXPECT_EQ(layout.second, 256u);
    EXPECT_EQ(layout.params.size(), 48u);  // one segment a row, the last offset ending the data
    // The table's offsets count from the start of the data, not of the file, so the last one is
    // also the piece's length.
    EXPECT_EQ(frame->pieces.front().length, layout.params.back());
    EXPECT_FALSE(frame->linearization);
    // The frame carries no linearization, yet the curve still sets the white: the one-entry curve
    // of dcr_tags gives 3700.
    EXPECT_EQ(frame->white_levels, std::vector<double>{4095});
}

// A DCR of tags only: 4516 x 3012 in segments of 256 needs 18 x 3012 - 1 offsets.
Bytes dcr_tags(std::uint64_t offsets, std::uint64_t last = 0) {
    rawgen::TiffDir ifd0;
    ifd0.set_ascii(271, "Kodak");
    ifd0.set_ascii(272, "DCS Pro 14N");
    rawgen::TiffDir raw;
    raw.set(256, rawgen::kLong, {4516});
    raw.set(257, rawgen::kLong, {3012});
    raw.set(259, rawgen::kShort, {65000});
    // Offset 8 is right behind the 8-byte TIFF header; last is counted from here.
    raw.set(273, rawgen::kLong, {8});
    // 17 whole segments cover 4352 columns, and an 18th the other 164.
    raw.set(65000, rawgen::kLong, {256});
    // All offsets are zero but the last, which sets where the data ends. The count must be at
    // least 1, since back() on an empty vector is undefined.
    std::vector<std::uint64_t> values(offsets, 0);
    values.back() = last;
    raw.set(65001, rawgen::kLong, values);
    ifd0.sub_dirs.push_back(raw);
    rawgen::TiffDir kodak;
    // A mode with three nonzero values and a curve entry get past the balance and curve refusals,
    // leaving the segment table to decide.
    kodak.set(1020, rawgen::kLong, {0});
    kodak.set(2120, rawgen::kLong, {1, 1, 1});
    kodak.set(2317, rawgen::kShort, {3700});
    ifd0.link(33424, kodak);
    return rawgen::write_tiff(std::vector<rawgen::TiffDir>{ifd0}, true);
}

TEST(KodakDcr, SegmentTableLengthAndRefusals) {
    // 18 segments x 3012 rows make 54,216, and the reader asks for one offset less, so 54,214 is
    // the longest table it refuses.
    EXPECT_EQ(reason(decode_dcr(dcr_tags(54214))),
              "not developed here: a DCR frame of this size or layout");
    const auto enough = decode_dcr(dcr_tags(54215));
    ASSERT_TRUE(enough) << enough.error().message();
    EXPECT_EQ(enough->white_levels, std::vector<double>{3700});  // a curve of one entry
    // The data's end (offset 8 + the last offset) at the file's end, then one byte past it.
    const std::uint64_t size = dcr_tags(54215).size();
    EXPECT_TRUE(decode_dcr(dcr_tags(54215, size - 8)));
    EXPECT_EQ(reason(decode_dcr(dcr_tags(54215, size - 7))),
              "not developed here: a DCR frame of this size or layout");
    // A 64 x 48 frame has one segment a row, 48 in all, and needs 47 offsets; with two missing, 46
    // are left.
    const std::vector<RefusalCase<KodakOptions>> cases = {
        {"upper-case make", [](KodakOptions& o) { o.make = "KODAK"; }, no_patch,
         "not developed here: not a DCR"},
        {"one offset short", [](KodakOptions& o) { o.missing_segments = 2; }, no_patch,
         "not developed here: a DCR frame of this size or layout"},
        {"empty curve", [](KodakOptions& o) { o.curve_size = 0; }, no_patch,
         "not developed here: no Kodak curve"},
        {"mode 7", [](KodakOptions& o) { o.wb_mode = 7; }, no_patch,
         "not developed here: a Kodak white balance mode not read here"},
        {"no geometry row", [](KodakOptions& o) { o.model = "DCS Pro 99"; }, no_patch,
         "not developed here: a camera and frame size without geometry"},
    };
    expect_refusals(cases, small(), dcr, decode_dcr);
}

TEST(KodakDcr, UnpackedWindowAndDevelopedSize) {
    KodakOptions o = small(600, 40);  // two whole segments and a narrower one a row
    Samples mosaic = rawgen::make_mosaic(o.width, o.height, 12, 8);
    const Bytes file = rawgen::make_dcr(mosaic, o);
    expect_window_matches(file, mosaic, o.width);
    expect_developed_size(file, 600, 40);
}

// Windows that start below the first row and end above the last: the rows of the window come out
// whole (three segments a row, bands of rows decoded side by side), whatever lies outside it.
TEST(KodakDcr, WindowsInsideTheFrame) {
    KodakOptions o = small(600, 90);
    Samples mosaic = rawgen::make_mosaic(o.width, o.height, 12, 9);
    const Bytes file = rawgen::make_dcr(mosaic, o);
    auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    // {37, 40, 260, 300} takes rows 37 to 76 and columns 260 to 559. It starts 4 columns into the
    // second segment (256 to 511) and ends in the narrow third; the table has no offset for column
    // 260, so the cut has to fall inside decoded segments. {89, 1, 2, 2} takes two columns of the
    // last row alone.
    for (const auto& [top, height, left, width] : std::vector<std::array<std::uint64_t, 4>>{
             {1, 89, 0, 600}, {37, 40, 260, 300}, {89, 1, 2, 2}}) {
        // The same prepared object is changed on each pass, and window() reads its crop too, so
        // the unpacked samples and the expected ones are cut alike. The windows must stay inside
        // the 600 x 90 frame.
        prepared->crop_top = top;
        prepared->crop_height = height;
        prepared->crop_left = left;
        prepared->crop_width = width;
        const auto m = unpack_mosaic(file, *prepared, nullptr);
        ASSERT_TRUE(m) << m.error().message();
        EXPECT_TRUE(Samples(m->data(), m->data() + m->size()) == window(mosaic, o.width, *prepared))
            << top << " " << height;
    }
}

}  // namespace
}  // namespace kodak_cases
}  // namespace tervix::rawdec
