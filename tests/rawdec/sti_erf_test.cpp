// The Sinar STI and the Epson ERF and Mamiya MEF readers, on rawgen files.
#include <gtest/gtest.h>

#include "maker_fixtures.h"
#include "medium_format_fixtures.h"
#include "rawdec/dispatch.h"
#include "rawdec/erf_mef.h"
#include "rawdec/sti.h"
#include "rawgen/medium_format.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace sti_erf_cases {
namespace {

using rawgen::Bytes;
using rawgen::ErfMefOptions;
using rawgen::StiOptions;
using namespace testing;

// ---------------------------------------------------------------------------------------------
// STI
// ---------------------------------------------------------------------------------------------

TEST(StiNeutral, Lines) {
    using Wb = std::optional<std::array<float, 3>>;
    // The result is compared exactly, so the parser has to yield the very floats these literals
    // give. The cases show the rules it keeps: the line may stand after others and be indented,
    // and tabs may separate the numbers, but the keyword itself must be followed by a space.
    // Exactly three numbers are wanted, and a zero is refused.
    const Wb expected = std::array<float, 3>{0.5F, 1.0F, 0.8F};
    const std::vector<std::pair<const char*, Wb>> cases = {
        {"Neutral 0.5 1 0.8", expected},
        {"Exposure 2\nNeutral 0.5 1 0.8\n", expected},
        {"  Neutral 0.5\t1  0.8\r\n", expected},
        {"Neutral\t0.5 1 0.8", std::nullopt},
        {"Neutral 0.5 1", std::nullopt},
        {"Neutral 0.5 1 0.8 2", std::nullopt},
        {"Neutral 0.5 one 0.8", std::nullopt},
        {"Neutral 0.5 0 0.8", std::nullopt},
        {"Neutral 0.5 1\nNeutral 0.5 1 0.8", std::nullopt},  // the first line decides
        {"Neutral: 0.5 1 0.8", std::nullopt},
        {"neutral 0.5 1 0.8", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_sti_neutral(text), want) << text;
}

// A full-size frame of a constant mosaic: the one Sinar back has one frame size.
const std::vector<std::uint16_t>& sti_mosaic() {
    // Some 33.3 million samples, about 67 MB, so the vector is built on the first call and then
    // shared by reference.
    static const std::vector<std::uint16_t> m(4992 * 6668, 1000);
    return m;
}

Bytes sti_file(const StiOptions& o) {
    // The shared mosaic fits the full frame alone; another size needs a mosaic of its own width
    // times height.
    if (o.width == 4992 && o.height == 6668) return rawgen::make_sti(sti_mosaic(), o);
    return rawgen::make_sti(rawgen::make_mosaic(o.width, o.height, 14, 2), o);
}

// No geometry exists for 64 x 48, so this frame is refused even when nothing else is wrong with
// it. A refusal case that keeps this size therefore has to fail on a check made before the
// geometry lookup, or it would report the missing geometry instead.
StiOptions small_sti() {
    StiOptions o;
    o.width = 64;
    o.height = 48;
    return o;
}

TEST(Sti, ReadsTheFullFrame) {
    const Bytes file = sti_file({});
    EXPECT_EQ(choose_raw_reader(file), RawReader::Sti);
    const auto f = decode_raw_file(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->format, RawFormat::Sti);
    ASSERT_TRUE(f->as_shot_neutral);
    // The neutral is the reciprocal of each number on the line: 0.5 gives 1 / 0.5 = 2.
    EXPECT_DOUBLE_EQ((*f->as_shot_neutral)[0], 2.0);
    EXPECT_DOUBLE_EQ((*f->as_shot_neutral)[1], 1.0);
    // The divisor is the float 0.8 widened to double, as the parser stores floats. Dividing by the
    // double 0.8 would differ by about 2e-8, far more than EXPECT_DOUBLE_EQ lets pass.
    EXPECT_DOUBLE_EQ((*f->as_shot_neutral)[2], 1.0 / static_cast<double>(0.8F));
    // The line's own three numbers are kept here, not their reciprocals, and the fourth place is
    // filled with 1.
    EXPECT_EQ(f->stated_white, (std::array<float, 4>{0.5F, 1.0F, 0.8F, 1.0F}));
    EXPECT_EQ(f->white_levels, std::vector<double>{16383.0});
    EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{1, 0, 2, 1}));
    EXPECT_EQ(f->black_levels, std::vector<double>{0.0});
}

// The first directory entry of the tag whose inline value is `from` (a LONG, little-endian), given
// the value `to`: the raw directories are SubIFDs that IFD0's helpers do not reach.
void retag(Bytes& file, std::uint16_t tag, std::uint32_t from, std::uint32_t to) {
    // The scan goes byte by byte and follows no directory offsets; the bound keeps a whole 12-byte
    // entry inside the file.
    for (std::size_t i = 0; i + 12 <= file.size(); ++i) {
        // An entry holds the tag, the type (4 is LONG), the count and the value, in that order.
        // Tag 325 is 0x0145, so the bytes sought are 45 01 04 00, with the old value 8 bytes after
        // the start. The count is not compared.
        if (file[i] == (tag & 0xFF) && file[i + 1] == tag >> 8 && file[i + 2] == 4 &&
            file[i + 3] == 0 && le32_at(file, i + 8) == from) {
            // The value is overwritten in place, low byte first, so the file keeps its length and
            // its offsets stay valid.
            for (int k = 0; k < 4; ++k) file[i + 8 + k] = static_cast<std::uint8_t>(to >> (8 * k));
            return;
        }
    }
    // FAIL returns from this helper only; the calling test runs on with the file unchanged.
    FAIL() << "no tag " << tag << " of value " << from;
}

TEST(Sti, Refusals) {
    using Case = RefusalCase<StiOptions>;
    // Each case gives a name, a change to the options, a change to the written bytes and the
    // expected message. "other size" changes nothing, since the small frame is itself the reason.
    const std::vector<Case> cases = {
        {"no neutral line",
         [](StiOptions& o) { o.text = "Neutral 1 2\n"; },
         {},
         "not developed here: no stated white balance"},
        {"no text",
         [](StiOptions& o) { o.text.clear(); },
         {},
         "not developed here: no stated white balance"},
        {"other size", {}, {}, "not developed here: a camera and frame size without geometry"},
        {"orientation 9",
         [](StiOptions& o) {
             o = StiOptions{};  // the full frame: the orientation is read after the geometry
             o.orientation = 9;
         },
         {},
         "not developed here: an orientation tag outside 1 to 8"},
        {"tile one byte short",
         {},
         [](Bytes& b) { retag(b, 325, 64 * 48 * 2, 64 * 48 * 2 - 1); },
         "not developed here: an STI frame of this size or layout"},
        {"tile width",
         {},
         [](Bytes& b) { retag(b, 256, 64, 66); },
         "not developed here: an STI frame of this size or layout"},
        {"two tiles",
         [](StiOptions& o) { o.two_tiles = true; },
         {},
         "not developed here: not an STI"},
    };
    expect_refusals(cases, small_sti(), sti_file, decode_sti);
    // The Make test is exact: a capital Make leaves the file to the later tests.
    StiOptions caps = small_sti();
    caps.make = "SINAR AG";
    EXPECT_NE(choose_raw_reader(sti_file(caps)), RawReader::Sti);
}

TEST(Sti, UnpacksTheTile) {
    // The full frame is used because a smaller one is refused before there is anything to unpack.
    expect_window_matches(sti_file({}), sti_mosaic(), 4992);
}

// ---------------------------------------------------------------------------------------------
// ERF and MEF
// ---------------------------------------------------------------------------------------------

ErfMefOptions small_erf(bool mamiya = false) {
    ErfMefOptions o;
    o.width = 3040;
    o.height = 8;
    o.mamiya = mamiya;
    return o;
}

Bytes erf_file(const ErfMefOptions& o) {
    return rawgen::make_erf_mef(rawgen::make_mosaic(o.width, o.height, 12, 4), o);
}

TEST(ErfMef, RowLengths) {
    // Epson rows take 16 bytes for each group of ten samples, and a started group counts whole:
    // 3040 samples make 304 groups or 4864 bytes, 3041 make 305. Mamiya rows are plain 12-bit
    // packing rounded up to a byte: 4017 samples need 6025.5 bytes, hence 6026.
    EXPECT_EQ(erf_mef_row_bytes(ErfMefKind::Epson, 3040), 4864u);
    EXPECT_EQ(erf_mef_row_bytes(ErfMefKind::Epson, 3041), 305u * 16);
    EXPECT_EQ(erf_mef_row_bytes(ErfMefKind::Mamiya, 4016), 6024u);
    EXPECT_EQ(erf_mef_row_bytes(ErfMefKind::Mamiya, 4017), 6026u);
    // The writer must agree with the reader on the row length, both for full groups and for one
    // sample over.
    for (const std::uint64_t w : {3040u, 3041u}) {
        const auto rows = rawgen::pack_erf_mef_rows(std::vector<std::uint16_t>(w, 7), w, false);
        EXPECT_EQ(rows.size(), erf_mef_row_bytes(ErfMefKind::Epson, w));
    }
}

TEST(ErfMef, ReadsEpsonAndMamiya) {
    const auto erf = decode_raw_file(erf_file(small_erf()));
    ASSERT_TRUE(erf) << erf.error().message();
    EXPECT_EQ(erf->format, RawFormat::Erf);
    EXPECT_TRUE(std::holds_alternative<coding::Packed12Groups>(erf->coding));
    EXPECT_EQ(erf->black_levels, (std::vector<double>{63, 64, 65, 66}));
    EXPECT_EQ(erf->white_levels, std::vector<double>{4095.0});
    ASSERT_TRUE(erf->stated_white);
    EXPECT_FLOAT_EQ((*erf->stated_white)[0], 283.5F);
    EXPECT_FLOAT_EQ((*erf->stated_white)[2], 215.5F);
    // Again the reciprocals of the stated balance: 1 / 283.5 is about 0.0035 and 1 / 215.5 about
    // 0.0046.
    EXPECT_NEAR((*erf->as_shot_neutral)[0], 0.0035, 1e-4);
    EXPECT_NEAR((*erf->as_shot_neutral)[2], 0.0046, 1e-4);
    ErfMefOptions big_endian = small_erf();
    big_endian.little_endian = false;
    const auto mm = decode_erf_mef(erf_file(big_endian));
    ASSERT_TRUE(mm) << mm.error().message();
    // The same balance has to come out of either byte order.
    EXPECT_EQ(mm->stated_white, erf->stated_white);
    const auto mef = decode_raw_file(erf_file(small_erf(true)));
    ASSERT_TRUE(mef) << mef.error().message();
    EXPECT_EQ(mef->format, RawFormat::Mef);
    EXPECT_TRUE(std::holds_alternative<coding::Plain>(mef->coding));
    EXPECT_EQ(mef->black_levels, (std::vector<double>{0, 0, 0, 0}));
    // A Mamiya frame opens without a white balance, whereas an Epson file with an unusable one is
    // refused.
    EXPECT_FALSE(mef->as_shot_neutral);
    EXPECT_EQ(mef->white_levels, std::vector<double>{4000.0});
}

TEST(ErfMef, MakeClasses) {
    for (const auto& [make, reader] :
         {std::pair{"SEIKO EPSON CORP.", true}, std::pair{"seiko epson corp.", true},
          std::pair{"EPSON", false}, std::pair{"Mamiya-OP Co.,Ltd.", true}}) {
        ErfMefOptions o = small_erf();
        o.make = make;
        // The writer's layout has to follow the make, so the flag is derived from it.
        o.mamiya = std::string_view(make).starts_with("Mamiya");
        EXPECT_EQ(choose_raw_reader(erf_file(o)) == RawReader::ErfMef, reader) << make;
    }
}

TEST(ErfMef, Refusals) {
    using Case = RefusalCase<ErfMefOptions>;
    const std::vector<Case> cases = {
        {"no maker note",
         [](ErfMefOptions& o) { o.maker_note = false; },
         {},
         "not developed here: no Epson maker notes"},
        {"three black levels",
         [](ErfMefOptions& o) {
             o.black = {1, 2, 3};
         },
         {},
         "not developed here: no stated black level"},
        {"zero red word",
         [](ErfMefOptions& o) {
             // A zero has no reciprocal, so no neutral could be formed from it.
             o.wb = {0, 32768};
         },
         {},
         "not developed here: no stated white balance"},
        {"unknown body",
         [](ErfMefOptions& o) { o.model = "R-D9"; },
         {},
         "not developed here: a camera and frame size without geometry"},
        {"orientation 0",
         [](ErfMefOptions& o) { o.orientation = 0; },
         {},
         "not developed here: an orientation tag outside 1 to 8"},
    };
    expect_refusals(cases, small_erf(), erf_file, decode_erf_mef);
}

TEST(ErfMef, StripOneByteShort) {
    for (const bool mamiya : {false, true}) {
        Bytes file = erf_file(small_erf(mamiya));
        const auto f = decode_erf_mef(file);
        ASSERT_TRUE(f);
        // The strip's length is taken from a first decode because retag finds an entry by its
        // present value. It also reads little-endian only, which the default options satisfy.
        const auto count = static_cast<std::uint32_t>(f->pieces[0].length);
        retag(file, 279, count, count - 1);
        EXPECT_EQ(reason(decode_erf_mef(file)),
                  "not developed here: a frame of this size or layout");
    }
}

TEST(ErfMef, UnpackGivesTheMosaic) {
    for (const bool mamiya : {false, true}) {
        ErfMefOptions o = small_erf(mamiya);
        // One sample past a multiple of ten: the last Epson group holds a single sample, and a
        // Mamiya row ends in the middle of a byte.
        o.width = 3041;
        o.height = 6;
        const auto mosaic = rawgen::make_mosaic(o.width, o.height, 12, 4);
        const Bytes file = rawgen::make_erf_mef(mosaic, o);
        expect_window_matches(file, mosaic, o.width);
    }
}

TEST(ErfMef, ErfDevelops) {
    ErfMefOptions o = small_erf();
    // The Epson body is accepted at this size as well as at 3040 x 8, so its geometry is not tied
    // to one frame size as the Sinar's is.
    o.width = 200;
    o.height = 120;
    expect_developed_size(erf_file(o), 200, 120);
}

}  // namespace
}  // namespace sti_erf_cases
}  // namespace tervix::rawdec
