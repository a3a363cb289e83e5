// The ORF reader on rawgen files: the header forms, the layout choice by strip sizes (worked
// sizes), the frame's levels, pattern and balance, every refusal in its words, and whole
// unpacks and develops of every coding through the front end's steps.
#include "rawdec/orf.h"

#include <gtest/gtest.h>

#include <string_view>

#include "maker_develop.h"
#include "maker_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/orf_codec.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace orf_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using rawgen::OrfCoding;
using namespace testing;

// Other fields keep the generator's defaults. Tests change single fields afterwards, so each case
// states just what it depends on.
rawgen::OrfOptions options(std::uint64_t w, std::uint64_t h, OrfCoding coding) {
    rawgen::OrfOptions o;
    o.width = w;
    o.height = h;
    o.coding = coding;
    return o;
}

// The mosaic's depth follows the coding: 14 bits for Stream14 and 12 for the rest, Plain16
// included, whose 16-bit words carry 12-bit samples. The same seed and options give the file whose
// samples a test can rebuild.
Bytes orf(const rawgen::OrfOptions& o, std::uint64_t seed = 1) {
    const std::uint32_t bits = o.coding == OrfCoding::Stream14 ? 14 : 12;
    return rawgen::make_orf(rawgen::make_mosaic(o.width, o.height, bits, seed), o);
}

std::expected<RawFrame, RawdecError> decoded(const Bytes& file) {
    return decode_orf(file);
}

// A one-strip file of the given size and strip length: the strip is `head` then zeros.
Bytes sized(std::uint64_t w, std::uint64_t h, std::uint64_t strip_bytes, Bytes head = {},
            bool rs = false, std::uint32_t bits = 12) {
    // A tiny valid file supplies the header, directory and maker note. Its own four samples stay
    // in the file, but no strip tag points at them once the tags below are rewritten.
    const rawgen::OrfOptions o = options(2, 2, OrfCoding::Plain16);
    Bytes file = rawgen::make_orf(Samples(4, 0), o);
    // Replace the samples: a new strip appended at the end, IFD0's tags pointed at it.
    const std::uint64_t at = file.size();
    // Zeros pad the strip to exactly strip_bytes, because one byte more or less can change the
    // layout chosen. A head longer than strip_bytes would be cut.
    head.resize(strip_bytes, 0);
    file.insert(file.end(), head.begin(), head.end());
    // TIFF tags by number: 273 StripOffsets, 279 StripByteCounts, 256 ImageWidth, 257 ImageLength,
    // 258 BitsPerSample, 278 RowsPerStrip. The offset was taken before the insert, so it is the
    // new strip's first byte.
    file = with_value(file, 273, static_cast<std::uint32_t>(at));
    file = with_value(file, 279, static_cast<std::uint32_t>(strip_bytes));
    file = with_value(file, 256, static_cast<std::uint32_t>(w));
    file = with_value(file, 257, static_cast<std::uint32_t>(h));
    file = with_value(file, 258, bits);
    // One row more than the height keeps the frame in a single strip even when the reader adds a
    // row to an odd-length RS frame: 1921 rows become 1922, and 1922 rows per strip still cover
    // them.
    file = with_value(file, 278, static_cast<std::uint32_t>(h + 1));
    // The generated header is little-endian "IIRO", so its fourth byte alone turns it into "IIRS".
    // In the big-endian forms the letter that differs is the third.
    if (rs) file[3] = 'S';
    return file;
}

// Any other coding gives an empty optional, which equals the empty layout a case states for 16-bit
// pieces, so one comparison serves coded and plain frames alike.
std::optional<OrfLayout> layout_of(const RawFrame& f) {
    if (const auto* o = std::get_if<coding::OlympusCoded>(&f.coding)) {
        // The frame carries the layout as a plain number, so this cast holds only while
        // OlympusCoded::kind is filled from OrfLayout's own values.
        return static_cast<OrfLayout>(o->kind);
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Header and layout choice
// ---------------------------------------------------------------------------------------------

TEST(OrfReader, HeaderForms) {
    // The big-endian forms spell the two letters in reverse, as the same 16-bit number stored the
    // other way round.
    for (const char* head : {"IIRO", "IIRS", "MMOR", "MMSR"}) {
        EXPECT_TRUE(is_orf(std::span(reinterpret_cast<const std::uint8_t*>(head), 4))) << head;
    }
    // The lengths matter here: "II*\0" has a zero byte that would end a C string at three
    // characters, and "II" is shorter than the four bytes a header needs. The others mix
    // byte-order marks or pair a mark with the wrong letter order.
    for (const std::string_view head :
         {std::string_view("II*\0", 4), std::string_view("IMRO"), std::string_view("IIOR"),
          std::string_view("MMRO"), std::string_view("II")}) {
        EXPECT_FALSE(
            is_orf(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size())))
            << head;
    }
    // The number 42 marks an ordinary TIFF, which is refused as another format. The next header is
    // a proper ORF one whose first directory offset is 0, so it passes the header check and fails
    // on the directory.
    EXPECT_EQ(decode_orf(Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}).error(),
              RawdecError::not_here("not an ORF"));
    EXPECT_EQ(decode_orf(Bytes{'I', 'I', 'R', 'O', 0, 0, 0, 0}).error(),
              RawdecError::not_here("no directory"));
}

TEST(OrfReader, LayoutBySizes) {
    struct Case {
        const char* name;
        std::uint64_t w, h, strip;
        Bytes head;
        bool rs;
        std::optional<OrfLayout> layout;  // none: the 16-bit pieces
        std::string_view refusal;         // or this not-here reason
        std::uint32_t bits;
    };
    // The stream's depth is told by the zeros before the byte 1: four mean 12 bits and five mean
    // 14. Three or six zeros, or a 2 in place of the 1, are refused below.
    const Bytes stream12 = {0, 0, 0, 0, 1, 0, 0};
    const Bytes stream14 = {0, 0, 0, 0, 0, 1, 0, 0};
    // Worked sizes: Blocks10 packs 10 samples in 16 bytes, 3280 * 2464 / 10 * 16 = 12931072.
    // SwappedWords takes 1.5 bytes a sample, 4032 * 3024 * 3 / 2 = 18289152. The interlaced strip
    // is 2560 * 3 / 2 = 3840 bytes, one row, below a full frame. Pieces take 2 bytes a sample.
    const Case cases[] = {
        {"blocks10", 3280, 2464, 12931072, {}, false, OrfLayout::Blocks10, "", 12},
        {"blocks10 one more",
         3280,
         2464,
         12931073,
         {},
         false,
         std::nullopt,
         "an ORF layout not read here",
         0},
        {"blocks10 one less",
         3280,
         2464,
         12931071,
         {},
         false,
         std::nullopt,
         "an ORF layout not read here",
         0},
        {"swapped", 4032, 3024, 18289152, {}, false, OrfLayout::SwappedWords, "", 12},
        {"swapped width 4020",
         4020,
         3024,
         4020ull * 3024 * 3 / 2,
         {},
         false,
         std::nullopt,
         "an ORF layout not read here",
         0},
        {"stream 12", 64, 32, 500, stream12, false, OrfLayout::Stream, "", 12},
        {"stream 14", 64, 32, 500, stream14, false, OrfLayout::Stream, "", 14},
        {"three zeros",
         64,
         32,
         500,
         {0, 0, 0, 1, 0, 0},
         false,
         std::nullopt,
         "an ORF stream header not read here",
         0},
        {"six zeros",
         64,
         32,
         500,
         {0, 0, 0, 0, 0, 0, 1, 0, 0},
         false,
         std::nullopt,
         "an ORF stream header not read here",
         0},
        {"02 header",
         64,
         32,
         500,
         {0, 0, 0, 0, 2, 0, 0},
         false,
         std::nullopt,
         "an ORF stream header not read here",
         0},
        {"interlaced short a row", 2560, 1920, 7368960, {}, true, OrfLayout::Interlaced, "", 12},
        {"pieces", 64, 32, 64 * 32 * 2, {}, false, std::nullopt, "", 16},
    };
    for (const Case& c : cases) {
        // The bits argument is left at its default, so every file's tag says 12 while the cases
        // expect 12, 14 or 16: the frame's depth must come from the chosen layout and stream
        // header, not from the tag.
        const auto f = decoded(sized(c.w, c.h, c.strip, c.head, c.rs));
        if (!c.refusal.empty()) {
            ASSERT_FALSE(f) << c.name;
            EXPECT_EQ(f.error().kind, RawdecError::Kind::NotHere) << c.name;
            EXPECT_EQ(f.error().reason, c.refusal) << c.name << ": " << f.error().message();
            // A refused file has no frame to look at, so the layout and bits in such a case (none
            // and 0) are never compared.
            continue;
        }
        ASSERT_TRUE(f) << c.name << ": " << f.error().message();
        EXPECT_EQ(layout_of(*f), c.layout) << c.name;
        EXPECT_EQ(f->bits_per_sample, c.bits) << c.name;
        if (c.layout == OrfLayout::Stream) {
            // For a stream, param is the length of the strip header, 7 or 8 bytes here, which is
            // where the coded bits begin.
            EXPECT_EQ(std::get<coding::OlympusCoded>(f->coding).param, c.head.size()) << c.name;
        }
        if (c.layout == OrfLayout::Interlaced) {
            ASSERT_EQ(f->pieces.size(), 1u);
            // This is 7372800 bytes, a full frame, where the strip's tag says 7368960.
            EXPECT_EQ(f->pieces[0].length, 2560u * 1920 * 3 / 2);  // computed, not stated
        }
    }
}

// Both files have the same 1921-row tag and a strip with room for 1922 rows of 16-bit samples, so
// the header letter alone decides the height.
TEST(OrfReader, RsFramesOfOddLengthGainARow) {
    Bytes rs = sized(16, 1921, 16 * 1922 * 2, {}, true);
    const auto f = decode_orf(rs);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->height, 1922u);
    Bytes ro = sized(16, 1921, 16 * 1922 * 2, {}, false);
    EXPECT_EQ(decode_orf(ro)->height, 1921u);
}

// ---------------------------------------------------------------------------------------------
// The frame's facts
// ---------------------------------------------------------------------------------------------

TEST(OrfReader, LevelsBalanceAndPatternOfTheNoteAndTables) {
    auto o = options(64, 32, OrfCoding::Stream12);
    o.black = {100, 101, 102, 103};
    const auto f = decode_orf(orf(o));
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->make, "OLYMPUS CORPORATION");
    EXPECT_EQ(f->unique_camera_model, "E-M10MarkIV");
    EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    EXPECT_EQ(f->black_levels, (std::vector<double>{100, 101, 102, 103}));
    EXPECT_EQ(f->white_levels, std::vector<double>{4000});
    // Neutral values are the inverse of the white balance gains, with 256 as one: a blue gain of
    // 384 gives 256 / 384, about 0.667, and green stays at 1.
    EXPECT_EQ(*f->as_shot_neutral, (std::vector<double>{0.5, 1.0, 256.0 / 384}));
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{0, 0, 32, 64}));
    EXPECT_EQ(f->format, RawFormat::Orf);
    EXPECT_FALSE(f->linearization);

    // 14-bit streams shift the note's levels by 2; the table's are taken as they are.
    o.coding = OrfCoding::Stream14;
    // Shifted by 2, the note's 100 becomes 400 and 101 becomes 404. Without the note's levels the
    // reader falls back to the camera table, whose 254 is already on the 14-bit scale and must not
    // be shifted again.
    EXPECT_EQ(decode_orf(orf(o))->black_levels, (std::vector<double>{400, 404, 408, 412}));
    o.black_in_note = false;
    EXPECT_EQ(decode_orf(orf(o))->black_levels, (std::vector<double>{254, 254, 254, 254}));

    // 16-bit pieces: the table drops the low 4 bits (little-endian files).
    auto p = options(64, 32, OrfCoding::Plain16);
    const auto pieces = decode_orf(orf(p));
    ASSERT_TRUE(pieces);
    EXPECT_TRUE(std::holds_alternative<coding::Plain>(pieces->coding));
    // 0xFFF0 >> 4 = 0xFFF, the largest 12-bit sample. The 12-bit stream above needs no such table,
    // so its linearization is empty.
    EXPECT_EQ(pieces->linearization->at(0xFFF0), 0xFFF);
}

TEST(OrfReader, ARowWithoutAPatternTakesTheFilesAndRefusesWithoutOne) {
    // E-M1MarkII's geometry row has no pattern and cuts 32 columns.
    auto o = options(96, 32, OrfCoding::Stream12);
    o.model = "E-M1MarkII";
    const auto f = decode_orf(orf(o));
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{0, 0, 32, 64}));
    // With neither a pattern in the row nor one in the file, the colour of each photosite is
    // unknown, so the frame is refused, not given a default pattern.
    o.cfa_tag = false;
    EXPECT_EQ(decode_orf(orf(o)).error(),
              RawdecError::not_here("a camera and frame size without geometry"));
}

TEST(OrfReader, Refusals) {
    // Cases about strip layout need the two-strip file; those that remove or overstate a strip tag
    // use the one-strip file, where each strip tag has a single value.
    const Bytes good = orf(options(64, 32, OrfCoding::Plain16));  // two strips of 16 rows
    const Bytes one = orf(options(64, 32, OrfCoding::Stream12));  // one strip
    auto no_wb = options(64, 32, OrfCoding::Stream12);
    // A gain of 0 counts as not stated, even though the other gain is present.
    no_wb.wb = {0, 384};
    auto unknown = options(64, 32, OrfCoding::Stream12);
    unknown.model = "E-M99";
    unknown.cfa_tag = false;  // a body without a row, whose file states no pattern
    auto no_black = options(64, 32, OrfCoding::Stream12);
    no_black.model = "C5060WZ";
    // The camera table has no black level for this model, so with the note's levels gone too there
    // is no source left. The file keeps its pattern tag, so the geometry check does not refuse it
    // first.
    no_black.black_in_note = false;
    // The strip starts after the header, so a byte count equal to the whole file's size must run
    // past its end.
    const Bytes past_end = with_value(one, 279, static_cast<std::uint32_t>(one.size()));
    struct Case {
        const char* name;
        Bytes file;
        RawdecError error;
    };
    // The expected errors are compared whole, so a file damaged in itself stays distinct from one
    // that is merely not read here. Example for the strips: 32 rows at 8 per strip need four
    // strips, but the file lists two.
    const Case cases[] = {
        {"ImageWidth", without(good, 256), RawdecError::damaged("ImageWidth")},
        {"ImageLength", without(good, 257), RawdecError::damaged("ImageLength")},
        {"width 0", with_value(good, 256, 0),
         RawdecError::not_here("an ORF frame of this size or compression")},
        {"compression 7", with_value(good, 259, 7),
         RawdecError::not_here("an ORF frame of this size or compression")},
        {"no compression", without(good, 259),
         RawdecError::not_here("an ORF frame of this size or compression")},
        {"StripOffsets", without(one, 273), RawdecError::damaged("StripOffsets")},
        {"StripByteCounts", without(one, 279), RawdecError::damaged("StripByteCounts")},
        {"strip past the end", past_end,
         RawdecError::damaged("a raw strip past the end of the file")},
        {"rows per strip 0", with_value(good, 278, 0), RawdecError::damaged("the strip layout")},
        {"too few strips", with_value(good, 278, 8), RawdecError::damaged("the strip layout")},
        {"white balance", orf(no_wb), RawdecError::not_here("no stated white balance")},
        {"geometry", orf(unknown),
         RawdecError::not_here("a camera and frame size without geometry")},
        {"black", orf(no_black), RawdecError::not_here("no stated black level")},
        {"orientation 0", with_value(good, 274, 0),
         RawdecError::not_here("an orientation tag outside 1 to 8")},
        {"orientation 9", with_value(good, 274, 9),
         RawdecError::not_here("an orientation tag outside 1 to 8")},
    };
    for (const Case& c : cases) {
        const auto f = decode_orf(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // A missing orientation tag is not an error as 0 and 9 are: it reads as 1, upright.
    EXPECT_EQ(decode_orf(without(good, 274))->orientation, 1);
}

// ---------------------------------------------------------------------------------------------
// Through the front end's steps
// ---------------------------------------------------------------------------------------------

TEST(OrfDevelop, EveryCodingUnpacksToTheWrittenMosaicAndDevelops) {
    // The sizes suit the codings: Blocks10 gets a width of 100, whole blocks of ten in each row,
    // since 96 would leave a block straddling two rows.
    struct Case {
        OrfCoding coding;
        bool little_endian;
        std::uint64_t w, h;
    };
    for (const Case c :
         {Case{OrfCoding::Stream12, true, 96, 40}, Case{OrfCoding::Stream14, false, 96, 40},
          Case{OrfCoding::Blocks10, true, 100, 40}, Case{OrfCoding::SwappedWords, false, 96, 40},
          Case{OrfCoding::Interlaced, true, 96, 70}, Case{OrfCoding::Plain16, false, 96, 40},
          Case{OrfCoding::Plain16, true, 96, 40}}) {
        auto o = options(c.w, c.h, c.coding);
        o.little_endian = c.little_endian;
        o.model = "E-M1MarkII";  // a window narrower than the frame
        const std::uint32_t bits = c.coding == OrfCoding::Stream14 ? 14 : 12;
        const Samples mosaic = rawgen::make_mosaic(c.w, c.h, bits, c.w + c.h);
        const Bytes file = rawgen::make_orf(mosaic, o);
        // The front end must pick this reader from the file's bytes alone, or the steps below
        // would test another one.
        ASSERT_EQ(choose_raw_reader(file), RawReader::Orf);
        const auto prepared = prepare_develop(file, {});
        ASSERT_TRUE(prepared) << prepared.error().message();
        // The camera's row cuts 32 columns, so 96 becomes 64 and 100 becomes 68. A reader that
        // ignored the window would fail here and in the sample comparison.
        EXPECT_EQ(prepared->crop_width, c.w - 32);
        const auto unpacked = unpack_mosaic(file, *prepared, nullptr);
        ASSERT_TRUE(unpacked) << unpacked.error().message();
        Samples expected = window(mosaic, c.w, *prepared);
        // Big-endian 16-bit words keep just the low ten bits of a sample, so a written 0xABC comes
        // back as 0x2BC. The other codings return all their bits.
        if (c.coding == OrfCoding::Plain16 && !c.little_endian) {
            for (std::uint16_t& s : expected) s = static_cast<std::uint16_t>(s & 0x3FF);
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), unpacked->data()))
            << static_cast<int>(c.coding);
        const auto developed =
            develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << developed.error().message();
        EXPECT_EQ(developed->width, c.w - 32);
        EXPECT_EQ(developed->height, c.h);
    }
}

// A big-endian file's words are cut two bits further down than a little-endian file's: its levels
// follow, so the same picture stored either way develops alike (the tables' white level and the
// maker note's black levels are stated for the little-endian reading).
TEST(OrfDevelop, BigEndianWordsDevelopAsLittleEndianOnes) {
    constexpr std::uint64_t kW = 96;
    constexpr std::uint64_t kH = 40;
    Samples mosaic = rawgen::make_mosaic(kW, kH, 12, 7);
    // Samples become multiples of four below the white level, so that the later shift by 2 loses
    // nothing: 3999 becomes 3996, then exactly 999, still below the big-endian white of 1000.
    for (std::uint16_t& v : mosaic) v = static_cast<std::uint16_t>(std::min<int>(v, 3999) & ~3);
    auto o = options(kW, kH, OrfCoding::Plain16);
    o.model = "E-M10MarkIV";  // a row white level of 4000
    // These are multiples of four as well, so the big-endian levels come out whole: 64, 65, 66 and
    // 67.
    o.black = {256, 260, 264, 268};
    const Bytes little = rawgen::make_orf(mosaic, o);
    Samples quarter = mosaic;
    for (std::uint16_t& v : quarter) v = static_cast<std::uint16_t>(v >> 2);
    // The options are switched only after the little-endian file is made. The note's black levels
    // stay as they were, and the reader has to scale them down itself.
    o.little_endian = false;
    const Bytes big = rawgen::make_orf(quarter, o);

    const auto fl = decode_orf(little);
    const auto fb = decode_orf(big);
    ASSERT_TRUE(fl && fb);
    EXPECT_EQ(fl->white_levels, std::vector<double>{4000});
    EXPECT_EQ(fb->white_levels, std::vector<double>{1000});
    // Exact comparison of doubles is sound here, as both sides are small whole numbers.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(fb->black_levels[i] * 4, fl->black_levels[i]);

    const auto a = developed_of(little);
    const auto b = developed_of(big);
    ASSERT_TRUE(a && b);
    // The sizes must match before the loop, which indexes both pictures by the first one's length.
    ASSERT_EQ(a->samples.size(), b->samples.size());
    double difference = 0.0;
    for (std::size_t i = 0; i < a->samples.size(); ++i) {
        difference += std::abs(static_cast<double>(a->samples[i]) - b->samples[i]);
    }
    // The limit is on the mean absolute difference as a share of full scale: 0.002 * 65535 is
    // about 131 steps per sample. Single samples may differ by more.
    EXPECT_LE(difference / static_cast<double>(a->samples.size()) / 65535.0, 0.002);
}

// Preparing succeeds because it does not decode the stream; the shortage shows only when rows are
// read. The frame's 96 * 40 = 3840 samples take at least 3 bits each, 11520 in all, and 200 bytes
// hold 1600.
TEST(OrfDevelop, AStreamCutShortFailsInTheUnpack) {
    Bytes file = orf(options(96, 40, OrfCoding::Stream12));
    // Only the stated strip length shrinks; the bytes stay in the file. The reader must therefore
    // stop at the strip's end, not at the file's.
    file = with_value(file, 279, 200);
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(unpack_mosaic(file, *prepared, nullptr).error(),
              RawdecError::damaged(kOrfStreamEndsEarly));
}

}  // namespace
}  // namespace orf_cases
}  // namespace tervix::rawdec
