// Bodies the geometry table has no row for at their frame size: every maker reader that can takes
// the usable area and the colour pattern its file states (RAF directory crop and X-Trans layout
// or the preview EXIF's CFAPattern, RW2 sensor borders and pattern, the raw directory's DefaultCrop
// and CFAPattern of ARW, NEF and PEF, the ORF image-processing crop), unpacks that window and develops it; a file that states no
// pattern is refused for want of geometry, and a body the tables know keeps the tables' row. The
// coverage the readers' rules give (tervix-dev raw cameras) agrees with what the readers give on
// the real files and on rawgen files of each reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "canon_fixtures.h"
#include "maker_fixtures.h"
#include "peer_tools.h"
#include "rawdec/coverage.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/stated_frame.h"
#include "rawgen/kodak.h"
#include "rawgen/mrw.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/raf.h"
#include "rawgen/rawgen.h"
#include "rawgen/sony.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace stated_frame_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using namespace testing;

// A written file and the mosaic a decoder reads back from it.
struct Written {
    Bytes file;
    Samples mosaic;
    std::uint64_t width = 0;
};

// One reader's file of a body without a row: written with or without what it states.
struct Case {
    const char* name;
    std::function<Written(std::optional<rawgen::StatedCrop>, bool pattern)> write;
    rawgen::StatedCrop crop;                // top, left, width, height
    std::vector<std::uint8_t> cfa_at_crop;  // the frame's pattern at the crop's origin
};

// A RAF of 768 x 516 (14 bits, lossless compressed): an X-Trans X-T5 stating its layout in the
// RAF directory, or a Bayer GFX100S II stating red, green / green, blue at the frame's origin in
// the preview EXIF's CFAPattern.
Written raf_of(bool xtrans, std::optional<rawgen::StatedCrop> crop, bool pattern) {
    rawgen::RafOptions o;
    o.width = 768;
    o.height = 516;
    o.model = xtrans ? "X-T5" : "GFX100S II";
    o.xtrans = xtrans && pattern;
    if (!xtrans && pattern) o.exif_cfa = std::array<std::uint8_t, 4>{0, 1, 1, 2};
    o.stated_crop = crop;
    Samples m = rawgen::make_mosaic(o.width, o.height, o.bits, xtrans ? 5 : 11);
    Bytes file = rawgen::make_raf(m, o);
    return {std::move(file), std::move(m), o.width};
}

Written raf(std::optional<rawgen::StatedCrop> crop, bool pattern) {
    return raf_of(true, crop, pattern);
}

Written raf_bayer(std::optional<rawgen::StatedCrop> crop, bool pattern) {
    return raf_of(false, crop, pattern);
}

Written arw(std::optional<rawgen::StatedCrop> crop, bool pattern) {
    rawgen::ArwOptions o;
    o.width = 640;
    o.height = 480;
    o.coding = rawgen::ArwCoding::Plain16;
    o.model = "ZV-E10M2";
    o.white = 16383;
    o.stated_crop = crop;
    o.cfa_tag = pattern;
    Samples m = rawgen::make_mosaic(o.width, o.height, 14, 6);
    Bytes file = rawgen::make_arw(m, o);
    return {std::move(file), std::move(m), o.width};
}

Written nef(std::optional<rawgen::StatedCrop> crop, bool pattern) {
    rawgen::NefOptions o;
    o.width = 640;
    o.height = 480;
    o.model = "NIKON Z6_3";
    o.stated_crop = crop;
    o.cfa_tag = pattern;
    Samples m = rawgen::make_mosaic(o.width, o.height, 14, 7);
    Bytes file = rawgen::make_nef(m, o);
    return {std::move(file), std::move(m), o.width};
}

Written orf(std::optional<rawgen::StatedCrop> crop, bool pattern) {
    rawgen::OrfOptions o;
    o.width = 640;
    o.height = 480;
    o.make = "OM Digital Solutions";
    o.model = "OM-5MarkII";
    o.stated_crop = crop;
    o.cfa_tag = pattern;
    Samples m = rawgen::make_mosaic(o.width, o.height, 12, 8);
    Bytes file = rawgen::make_orf(m, o);
    return {std::move(file), std::move(m), o.width};
}

Written rw2(std::optional<rawgen::StatedCrop> crop, bool pattern) {
    rawgen::Rw2Options o;
    o.width = 640;
    o.height = 480;
    o.raw_format = 5;
    o.model = "DC-G9";
    o.sensor_pattern = pattern ? 2 : 0;  // green, red / blue, green
    o.stated_crop = crop;
    Samples m = rawgen::make_mosaic(o.width, o.height, 12, 9);
    Bytes file = rawgen::make_rw2(m, o);
    return {std::move(file), std::move(m), o.width};
}

Written pef(std::optional<rawgen::StatedCrop> crop, bool pattern) {
    rawgen::PefOptions o;
    o.width = 640;
    o.height = 480;
    o.make = "SAMSUNG TECHWIN";
    o.model = "GX-1S";
    o.stated_crop = crop;
    o.cfa_tag = pattern;
    Samples m = rawgen::make_mosaic(o.width, o.height, 14, 10);
    Bytes file = rawgen::make_pef(m, o);
    return {std::move(file), std::move(m), o.width};
}

const Case kCases[] = {
    // rawgen's X-Trans pattern seen from row 7, column 2.
    {"RAF X-T5", raf, {7, 2, 744, 504}, {2, 1, 1, 0}},
    {"RAF GFX100S II", raf_bayer, {2, 3, 760, 508}, {1, 0, 2, 1}},
    {"ARW ZV-E10M2", arw, {3, 5, 620, 470}, {2, 1, 1, 0}},
    {"NEF Z6_3", nef, {1, 0, 636, 476}, {1, 2, 0, 1}},
    {"ORF OM-5MarkII", orf, {0, 1, 630, 470}, {1, 0, 2, 1}},
    {"RW2 DC-G9", rw2, {4, 9, 620, 470}, {0, 1, 1, 2}},
    {"PEF GX-1S", pef, {2, 2, 630, 470}, {0, 1, 1, 2}},
};

TEST(StatedFrame, BodiesWithoutARowReadTheFrameTheirFilesState) {
    for (const Case& c : kCases) {
        const Written w = c.write(c.crop, true);
        const auto frame = decode_raw_file(w.file);
        ASSERT_TRUE(frame) << c.name << ": " << frame.error().message();
        const auto [top, left, width, height] = c.crop;
        EXPECT_EQ(frame->active_area,
                  (std::array<std::uint64_t, 4>{top, left, top + height, left + width}))
            << c.name;
        EXPECT_EQ(frame->sources.area, ValueSource::File) << c.name;
        EXPECT_EQ(frame->sources.cfa, ValueSource::File) << c.name;
        const auto prepared = prepare_develop(w.file, {});
        ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().message();
        EXPECT_EQ(prepared->crop_top, top) << c.name;
        EXPECT_EQ(prepared->crop_left, left) << c.name;
        EXPECT_EQ(prepared->crop_width, width) << c.name;
        EXPECT_EQ(prepared->crop_height, height) << c.name;
        const std::vector<std::uint8_t> corner =
            frame->cfa_rows == 6
                ? std::vector<std::uint8_t>{frame->cfa_pattern[0], frame->cfa_pattern[1],
                                            frame->cfa_pattern[6], frame->cfa_pattern[7]}
                : frame->cfa_pattern;
        EXPECT_EQ(corner, c.cfa_at_crop) << c.name;
        const auto unpacked = unpack_mosaic(w.file, *prepared, nullptr);
        ASSERT_TRUE(unpacked) << c.name << ": " << unpacked.error().message();
        const Samples expected = window(w.mosaic, w.width, *prepared);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), unpacked->data())) << c.name;
        const auto developed =
            develop_raw(w.file, *prepared, prepared->options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << c.name << ": " << developed.error().message();
        EXPECT_EQ(developed->width, width) << c.name;
    }
}

TEST(StatedFrame, WithoutAStatedCropTheWholeFrameIsTheArea) {
    for (const Case& c : kCases) {
        const Written w = c.write(std::nullopt, true);
        const auto frame = decode_raw_file(w.file);
        ASSERT_TRUE(frame) << c.name << ": " << frame.error().message();
        EXPECT_EQ(frame->active_area,
                  (std::array<std::uint64_t, 4>{0, 0, frame->height, frame->width}))
            << c.name;
        EXPECT_EQ(frame->sources.area, ValueSource::File) << c.name;
    }
}

TEST(StatedFrame, AFileThatStatesNoPatternIsRefusedForWantOfGeometry) {
    for (const Case& c : kCases) {
        const Written w = c.write(c.crop, false);
        const auto frame = decode_raw_file(w.file);
        ASSERT_FALSE(frame) << c.name;
        EXPECT_EQ(frame.error(), RawdecError::not_here("a camera and frame size without geometry"))
            << c.name << ": " << frame.error().message();
    }
}

TEST(StatedFrame, ATableRowWinsOverTheStatedCrop) {
    // The X-T3 has a row at 6384 x 4182; the shared lookup keeps it and marks nothing the file's.
    const CameraGeometry row{
        "FUJIFILM", "X-T3", 6384, 4182, 6, 0, 6246, 4170, std::array<std::uint8_t, 4>{1, 1, 1, 1},
        0,          0,      0,    ""};
    const StatedFrame stated{StatedFrame::Crop{0, 0, 6000, 4000},
                             std::array<std::uint8_t, 4>{0, 1, 1, 2}};
    const auto kept =
        geometry_or_stated(std::span(&row, 1), "FUJIFILM", "X-T3", 6384, 4182, stated);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->geometry.active_width, 6246u);
    EXPECT_EQ(kept->geometry.cfa, row.cfa);
    EXPECT_FALSE(kept->area_from_file);
    EXPECT_FALSE(kept->cfa_from_file);
    // A row without a pattern takes the stated one, moved to the row's origin.
    CameraGeometry bare = row;
    bare.cfa.reset();
    bare.left = 1;
    const auto filled =
        geometry_or_stated(std::span(&bare, 1), "FUJIFILM", "X-T3", 6384, 4182, stated);
    ASSERT_TRUE(filled);
    EXPECT_EQ(filled->geometry.cfa, (std::array<std::uint8_t, 4>{1, 0, 2, 1}));
    EXPECT_FALSE(filled->area_from_file);
    EXPECT_TRUE(filled->cfa_from_file);
    // A stated crop outside the frame gives way to the whole frame.
    const StatedFrame outside{StatedFrame::Crop{10, 10, 6384, 4182}, stated.cfa};
    const auto whole = geometry_or_stated({}, "FUJIFILM", "X-T9", 6384, 4182, outside);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->geometry.top, 0u);
    EXPECT_EQ(whole->geometry.active_width, 6384u);
    EXPECT_EQ(whole->geometry.active_height, 4182u);
}

// ---------------------------------------------------------------------------------------------
// The coverage table against the readers
// ---------------------------------------------------------------------------------------------

// A file's frame agrees with its body's coverage: the reader opens it where the coverage says the
// body opens, and takes every value from where the coverage says (the black levels from the file
// where it states them, else as the coverage says of files that state none).
void expect_coverage_agrees(const std::string& name, const Bytes& file) {
    const auto frame = decode_raw_file(file);
    if (!frame) {
        // The refusal names a want the coverage lists, or a file the coverage cannot know of.
        return;
    }
    const CameraCoverage c = camera_coverage(frame->make, frame->model);
    EXPECT_TRUE(c.opens) << name;
    EXPECT_EQ(coverage_source_of(frame->sources.area), c.frame) << name;
    EXPECT_EQ(coverage_source_of(frame->sources.cfa), c.cfa) << name;
    const CoverageSource white = coverage_source_of(frame->sources.white);
    EXPECT_TRUE(white == c.white || white == c.white_unstated)
        << name << ": " << coverage_source_name(white) << " against "
        << coverage_source_name(c.white) << " / " << coverage_source_name(c.white_unstated);
    const CoverageSource black = coverage_source_of(frame->sources.black);
    EXPECT_TRUE(black == c.black || black == c.black_unstated)
        << name << ": " << coverage_source_name(black) << " against "
        << coverage_source_name(c.black) << " / " << coverage_source_name(c.black_unstated);
}

TEST(Coverage, AgreesWithTheReadersOnTheRealFiles) {
    const auto data = std::filesystem::path(TERVIX_TESTDATA_DIR) / "rawdec";
    for (const char* name : {"nef_nikon_d1_uncompressed.nef", "crw_canon_d30.crw",
                             "gpr_vc5_hero6.gpr", "gpr_vc5_hero8.gpr", "kdc_kodak_dc50.kdc"}) {
        const Bytes file = read_bytes(data / name);
        ASSERT_FALSE(file.empty()) << name;
        expect_coverage_agrees(name, file);
    }
    // The DC50 is refused, and the coverage says so.
    EXPECT_FALSE(
        camera_coverage("Eastman Kodak Company", "Kodak Digital Science DC50 Zoom Camera").opens);
}

TEST(Coverage, AgreesWithTheReadersOnRawgenFiles) {
    for (const Case& c : kCases) {
        expect_coverage_agrees(c.name, c.write(c.crop, true).file);
        expect_coverage_agrees(std::string(c.name) + " whole", c.write(std::nullopt, true).file);
    }
    // A PowerShot of the ColorData layout without a white level.
    rawgen::Cr2Options cr2o = cr2_options(64, 16, "Canon PowerShot G7 X");
    cr2o.color_data_size = 2560;
    cr2o.color_data_version = -3;
    Bytes g7x = cr2(cr2o);
    set_cr2_frame(g7x, 3710, 5632 / 2);
    ASSERT_TRUE(decode_raw_file(g7x));
    expect_coverage_agrees("G7 X", g7x);
    // A scan: its black is the reader's 0, as the coverage says.
    rawgen::CoolscanOptions scan;
    scan.width = 64;
    scan.height = 48;
    const Bytes coolscan =
        rawgen::make_coolscan(rawgen::make_mosaic(scan.width * 3, scan.height, 16, 2), scan);
    const auto scanned = decode_raw_file(coolscan);
    ASSERT_TRUE(scanned) << scanned.error().message();
    EXPECT_EQ(scanned->sources.black, ValueSource::Reader);
    expect_coverage_agrees("Coolscan", coolscan);
}

// An MRW states no crop: a body without a row takes the whole frame of PRD and the pattern of its
// Bayer pattern byte, and a file whose byte names no pattern is refused.
TEST(StatedFrame, AnMrwBodyWithoutARowTakesPrdsFrameAndPattern) {
    struct MrwCase {
        std::uint8_t byte;
        std::optional<std::vector<std::uint8_t>> pattern;
    };
    const MrwCase cases[] = {{1, std::vector<std::uint8_t>{0, 1, 1, 2}},
                             {4, std::vector<std::uint8_t>{1, 2, 0, 1}},
                             {0, std::nullopt},
                             {2, std::nullopt}};
    for (const MrwCase& c : cases) {
        rawgen::MrwOptions o;
        o.width = 640;
        o.height = 480;
        o.model = "ALPHA-7 DIGITAL";
        o.bayer_pattern = c.byte;
        const Samples m = rawgen::make_mosaic(o.width, o.height, 12, 12);
        const Bytes file = rawgen::make_mrw(m, o);
        const auto frame = decode_raw_file(file);
        if (!c.pattern) {
            ASSERT_FALSE(frame) << int{c.byte};
            EXPECT_EQ(frame.error(),
                      RawdecError::not_here("a camera and frame size without geometry"));
            continue;
        }
        ASSERT_TRUE(frame) << int{c.byte} << ": " << frame.error().message();
        EXPECT_EQ(frame->active_area, (std::array<std::uint64_t, 4>{0, 0, 480, 640}));
        EXPECT_EQ(frame->cfa_pattern, *c.pattern);
        EXPECT_EQ(frame->sources.area, ValueSource::File);
        EXPECT_EQ(frame->sources.cfa, ValueSource::File);
        const auto prepared = prepare_develop(file, {});
        ASSERT_TRUE(prepared) << prepared.error().message();
        const auto unpacked = unpack_mosaic(file, *prepared, nullptr);
        ASSERT_TRUE(unpacked) << unpacked.error().message();
        EXPECT_TRUE(std::equal(m.begin(), m.end(), unpacked->data()));
        const auto developed =
            develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << developed.error().message();
        expect_coverage_agrees("MRW " + std::to_string(c.byte), file);
    }
}

// A Kodak TIFF states no crop: a body without a row takes the whole frame and the CFAPattern of
// its directories (the DCR of the DCS Pro SLR/c, the KDC of the P712), and a file without one is
// refused.
TEST(StatedFrame, KodakBodiesWithoutARowTakeTheirCfaPattern) {
    struct KodakCase {
        const char* name;
        Bytes (*make)(Samples&, const rawgen::KodakOptions&);
        const char* make_name;
        const char* model;
    };
    const KodakCase cases[] = {
        {"DCR", &rawgen::make_dcr, "Kodak", "DCS Pro SLR/c"},
        {"KDC", &rawgen::make_kdc, "EASTMAN KODAK COMPANY", "KODAK P712 ZOOM DIGITAL CAMERA"},
    };
    for (const KodakCase& c : cases) {
        for (const bool stated : {true, false}) {
            rawgen::KodakOptions o;
            o.width = 512;
            o.height = 342;
            o.make = c.make_name;
            o.model = c.model;
            if (stated) o.cfa = std::array<std::uint8_t, 4>{1, 2, 0, 1};
            if (c.make == &rawgen::make_kdc) {
                o.wb_mode = 3;  // the balance KDC files keep under tag 64040
                o.wb_values = {400, 512, 600};
                o.little_endian = true;
            }
            Samples m = rawgen::make_mosaic(o.width, o.height, 12, 13);
            const Bytes file = c.make(m, o);
            const auto frame = decode_raw_file(file);
            if (!stated) {
                ASSERT_FALSE(frame) << c.name;
                EXPECT_EQ(frame.error(),
                          RawdecError::not_here("a camera and frame size without geometry"))
                    << c.name << ": " << frame.error().message();
                continue;
            }
            ASSERT_TRUE(frame) << c.name << ": " << frame.error().message();
            EXPECT_EQ(frame->active_area, (std::array<std::uint64_t, 4>{0, 0, 342, 512})) << c.name;
            EXPECT_EQ(frame->cfa_pattern, (std::vector<std::uint8_t>{1, 2, 0, 1})) << c.name;
            EXPECT_EQ(frame->sources.area, ValueSource::File) << c.name;
            EXPECT_EQ(frame->sources.cfa, ValueSource::File) << c.name;
            const auto prepared = prepare_develop(file, {});
            ASSERT_TRUE(prepared) << c.name << ": " << prepared.error().message();
            const auto unpacked = unpack_mosaic(file, *prepared, nullptr);
            ASSERT_TRUE(unpacked) << c.name << ": " << unpacked.error().message();
            EXPECT_TRUE(std::equal(m.begin(), m.end(), unpacked->data())) << c.name;
            const auto developed =
                develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
            ASSERT_TRUE(developed) << c.name << ": " << developed.error().message();
            // The coverage says the body opens from the frame and pattern its files state.
            const CameraCoverage k = camera_coverage(c.make_name, c.model);
            EXPECT_TRUE(k.opens) << c.name;
            EXPECT_EQ(k.frame, CoverageSource::File) << c.name;
            EXPECT_EQ(k.cfa, CoverageSource::File) << c.name;
        }
    }
}

TEST(Coverage, RefusedBodiesAreRefusedByTheirReaders) {
    // The DiMAGE G600 has no geometry row and its reader states no frame of its own.
    const auto g600 = rawgen::make_headerless(rawgen::HeaderlessOptions{});
    ASSERT_TRUE(g600);
    EXPECT_EQ(decode_raw_file(g600->bytes).error(),
              RawdecError::not_here("a camera and frame size without geometry"));
    const CameraCoverage c = camera_coverage("Minolta", "DiMAGE G600");
    EXPECT_EQ(c.reader, "headerless");
    EXPECT_EQ(c.frame, CoverageSource::Missing);
    EXPECT_FALSE(c.opens);
    // The S2 IS is read through the A610's file size and frame.
    const CameraCoverage s2 = camera_coverage("Canon", "Canon PowerShot S2 IS");
    EXPECT_EQ(s2.reader, "headerless");
    EXPECT_EQ(s2.frame, CoverageSource::Reader);
    // Black levels a file states win over the table's row, which serves files that state none.
    const CameraCoverage d850 = camera_coverage("NIKON CORPORATION", "NIKON D850");
    EXPECT_EQ(d850.black, CoverageSource::File);
    EXPECT_EQ(d850.black_unstated, CoverageSource::Table);
    // Every Canon key with a reader opens or lacks only its calibration.
    for (const CameraCoverage& k : all_camera_coverage()) {
        if (k.make != "Canon" || k.opens) continue;
        EXPECT_FALSE(k.calibration) << k.model;
    }
}

}  // namespace
}  // namespace stated_frame_cases
}  // namespace tervix::rawdec
