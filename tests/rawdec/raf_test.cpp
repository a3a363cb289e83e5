// The RAF reader and its container: the frame of every coding rawgen writes, levels, balance,
// orientation and the X-Trans pattern, the turned SuperCCD frames, every refusal in its words, and
// the files unpacked and developed through the front end's steps.
#include "rawdec/raf.h"

#include <gtest/gtest.h>

#include "maker_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/fuji.h"
#include "rawgen/raf.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace raf_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using rawgen::RafCoding;
using namespace testing;

// The defaults give a 96 x 48 frame, two 48-sample blocks wide. Packed12 and Earlier override the
// depth because their layouts imply it; the other codings keep the depth RafOptions starts with,
// which the tests below read back as 14. A test that wants another depth sets bits after this
// call.
rawgen::RafOptions options(RafCoding coding, std::uint64_t w = 96, std::uint64_t h = 48) {
    rawgen::RafOptions o;
    o.width = w;
    o.height = h;
    o.coding = coding;
    o.block_size = 48;
    if (coding == RafCoding::Packed12) o.bits = 12;
    if (coding == RafCoding::Earlier) o.bits = 16;
    return o;
}

// A 16-bit file still gets 14-bit sample values, so nothing in its mosaic exceeds 16383. The
// mosaic is moved to the caller after make_raf has run, so a caller compares against the samples
// as they stand after coding, not before.
Bytes raf(const rawgen::RafOptions& o, Samples* written = nullptr) {
    Samples mosaic = rawgen::make_mosaic(o.width, o.height, o.bits == 16 ? 14 : o.bits, 5);
    Bytes file = rawgen::make_raf(mosaic, o);
    if (written) *written = std::move(mosaic);
    return file;
}

// The outer RAF header is big-endian while the TIFF inside the raw section is little-endian, so
// the tests need both kinds of helper. The casts to 32 bits come before the shifts, as a byte of
// 0x80 or more shifted by 24 would not fit an int. There is no bounds check: the four bytes at the
// offset must exist.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Overwrites four bytes in place, highest first: 0x01020304 shifts by 24, 16, 8 and 0 and is
// stored as 01 02 03 04. The file keeps its size, so offsets found earlier stay valid.
void set_be32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// The inner TIFF's raw directory entry with the tag: its value field (little-endian).
std::size_t raw_entry_value(const Bytes& file, std::uint16_t tag) {
    // Header bytes 100 to 103 hold where the raw section starts, and bytes 104 to 107 its length.
    // Offsets within the inner TIFF count from that start, so raw is added to each one before it
    // indexes the file.
    const std::size_t raw = be32(file, 100);
    const std::size_t ifd0 = raw + le32_at(file, raw + 4);
    const auto find = [&](std::size_t dir, std::uint16_t t) -> std::size_t {
        // A TIFF directory is a two-byte entry count followed by 12-byte entries: tag (2), type
        // (2), count (4), value (4). Entry 1 therefore starts at dir + 14 and its value field at
        // dir + 22.
        const std::size_t n = file[dir] | file[dir + 1] << 8;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t e = dir + 2 + 12 * i;
            if ((file[e] | file[e + 1] << 8) == t) return e + 8;
        }
        // ADD_FAILURE marks the test as failed but does not stop it, so the lambda still has to
        // return something; 0 is never a real value field, since that always follows a directory.
        ADD_FAILURE() << "no tag " << t;
        return 0;
    };
    // The first directory holds tag 0xF000, whose value is the offset of the raw directory; the
    // tags the tests edit are in that second directory.
    const std::size_t sub = raw + le32_at(file, find(ifd0, 0xF000));
    // The result is a position in the file, not the value itself, so a test can overwrite the
    // field in place. Where the values do not fit in four bytes the field holds an offset to them
    // instead.
    return find(sub, tag);
}

// The inner TIFF's counterpart of set_be32, lowest byte first: 6000 (0x1770) is stored as 70 17 00
// 00.
void set_le32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Goes through decode_raw_file rather than decode_raf, so the choice of reader by file content is
// tested together with the reader.
TEST(RafReader, EveryCodingGivesItsFrame) {
    struct Case {
        RafCoding coding;
        std::uint32_t bits_per_sample;
        std::size_t variant;
    };
    // The expected alternative is taken from a default-built value, so reordering the RawCoding
    // variant does not break the table. Three codings share HeaderlessPacked, and the index cannot
    // tell them apart; the packing tests below check pitch and byte group.
    const Case cases[] = {
        {RafCoding::Plain16, 16, RawCoding(coding::HeaderlessPacked{}).index()},
        {RafCoding::Words, 16, RawCoding(coding::HeaderlessPacked{}).index()},
        {RafCoding::Packed12, 12, RawCoding(coding::Plain{}).index()},
        {RafCoding::Lossless, 16, RawCoding(coding::FujiCompressed{}).index()},
        {RafCoding::Lossy, 16, RawCoding(coding::FujiCompressed{}).index()},
        {RafCoding::Earlier, 16, RawCoding(coding::HeaderlessPacked{}).index()},
    };
    for (const Case& c : cases) {
        const Bytes file = raf(options(c.coding));
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << int(c.coding) << ": " << f.error().message();
        EXPECT_EQ(f->format, RawFormat::Raf);
        EXPECT_EQ(f->make, "FUJIFILM");
        EXPECT_EQ(f->model, "X-A3");
        EXPECT_EQ(f->width, 96u);
        EXPECT_EQ(f->height, 48u);
        EXPECT_EQ(f->coding.index(), c.variant);
        // This is not the stated depth: Plain16 and Words both hold 14-bit samples and report 16.
        EXPECT_EQ(f->bits_per_sample, c.bits_per_sample);
        EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
        // The order is top, left, bottom, right, with the last two exclusive.
        EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{0, 0, 48, 96}));
        // White: the white-level table's X-A3 row at 14 bits, else its geometry's white.
        EXPECT_EQ(f->white_levels, std::vector<double>{16383.0});
        EXPECT_EQ(f->black_levels, std::vector<double>(4, 64.0));
        ASSERT_TRUE(f->as_shot_neutral);
        // The file states its balance as green, red, blue: 302, 590, 410. The neutral is green
        // divided by the channel, so red gives 302 / 590, about 0.512, and blue 302 / 410, about
        // 0.737.
        EXPECT_DOUBLE_EQ((*f->as_shot_neutral)[0], 302.0 / 590.0);
        EXPECT_DOUBLE_EQ((*f->as_shot_neutral)[2], 302.0 / 410.0);
    }
}

TEST(RafReader, PackingsByTheInnerTiffTags) {
    // 6000 x 4000 at 14 bits packed in words: 10500 bytes a row; one byte short of the rows
    // refuses. Only the header is read, so the samples are left out of the file.
    Bytes file = raf(options(RafCoding::Words));
    // The frame is enlarged by editing tags in place, which avoids coding 24 million samples.
    set_le32(file, raw_entry_value(file, 0xF001), 6000);
    set_le32(file, raw_entry_value(file, 0xF002), 4000);
    const std::size_t count = raw_entry_value(file, 0xF008);
    const std::uint32_t raw_length = be32(file, 104);
    // 6000 samples of 14 bits are 84000 bits or 10500 bytes, times 4000 rows is 42,000,000. The
    // section length and the file grow by the same amount, so the larger byte count passes the
    // bounds checks and the packing is what gets tested.
    set_be32(file, 104, raw_length + 42'000'000);
    file.resize(file.size() + 42'000'000, 0);
    set_le32(file, count, 42'000'000);
    const auto layout = read_raf_header(file);
    ASSERT_TRUE(layout) << layout.error().message();
    const auto* rows = std::get_if<coding::HeaderlessPacked>(&layout->coding);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows->row_pitch, 10500u);
    EXPECT_EQ(rows->byte_group, 4u);
    EXPECT_EQ(rows->bits, 14u);
    set_le32(file, count, 41'999'999);
    EXPECT_EQ(read_raf_header(file).error(), RawdecError::not_here("a RAF coding not read here"));

    // Packing 4 without the form tag: 12 bits is the packed strip, 14 bits is refused; packing 0
    // keeps the stated 14 bits with 16-bit samples.
    Bytes packed = raf(options(RafCoding::Packed12));
    const auto p12 = read_raf_header(packed);
    ASSERT_TRUE(p12);
    EXPECT_TRUE(std::holds_alternative<coding::Plain>(p12->coding));
    set_le32(packed, raw_entry_value(packed, 0xF003), 14);
    EXPECT_EQ(read_raf_header(packed).error(),
              RawdecError::not_here("a RAF packing not read here"));
    const auto p16 = read_raf_header(raf(options(RafCoding::Plain16)));
    ASSERT_TRUE(p16);
    EXPECT_EQ(p16->bits, 14u);
    // 96 samples of two bytes make the 192-byte row.
    EXPECT_EQ(std::get<coding::HeaderlessPacked>(p16->coding).row_pitch, 192u);
    // A compression header wins over packing tags that would refuse.
    Bytes compressed = raf(options(RafCoding::Lossless));
    set_le32(compressed, raw_entry_value(compressed, 0xF004), 7);
    const auto c = read_raf_header(compressed);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_TRUE(std::holds_alternative<coding::FujiCompressed>(c->coding));
}

TEST(RafReader, ContainerRefusals) {
    const Bytes good = raf(options(RafCoding::Plain16));
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        RawdecError error;
    };
    // Returns an edit to run later, so tag and value are captured by copy. The entry is looked up
    // when the edit runs, in the file it is given.
    const auto entry = [](std::uint16_t tag, std::uint32_t v) {
        return [tag, v](Bytes& f) { set_le32(f, raw_entry_value(f, tag), v); };
    };
    // The edges are chosen to be tight. 107 bytes cut the last byte off the raw length at 104, and
    // 6 bytes cannot hold the 8-byte header of a TIFF.
    const Case cases[] = {
        {"107 bytes", [](Bytes& f) { f.resize(107); }, RawdecError::damaged("the RAF header")},
        {"raw section one byte past the end",
         [](Bytes& f) {
             // Size minus section start is the longest section that fits. For a 1000-byte file
             // with the section at 200 that is 800, and 801 must be refused.
             set_be32(f, 104, static_cast<std::uint32_t>(f.size() - be32(f, 100) + 1));
         },
         RawdecError::damaged("a RAF raw section past the end of the file")},
        {"inner TIFF without 0xF000",
         [](Bytes& f) {
             const std::size_t raw = be32(f, 100);
             const std::size_t ifd0 = raw + le32_at(f, raw + 4);
             // Skips the entry count and changes the low byte of the first tag, turning 0xF000
             // into 0xF001, so the pointer to the raw directory is no longer found.
             f[ifd0 + 2] = 0x01;
         },
         RawdecError::damaged("the RAF raw directory")},
        {"raw section of 6 TIFF bytes", [](Bytes& f) { set_be32(f, 104, 6); },
         RawdecError::damaged("the RAF raw directory")},
        {"odd width", entry(0xF001, 95),
         RawdecError::not_here("a RAF frame of this size or depth")},
        {"11 bits", entry(0xF003, 11), RawdecError::not_here("a RAF frame of this size or depth")},
        {"samples past the section", entry(0xF008, 1u << 30),
         RawdecError::damaged("RAF samples past the end of the raw section")},
        {"packing 2", entry(0xF004, 2), RawdecError::not_here("a RAF packing not read here")},
    };
    for (const Case& c : cases) {
        // A fresh copy for every case keeps one edit from causing the next case's refusal.
        Bytes f = good;
        c.change(f);
        const auto r = read_raf_header(f);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what << ": " << r.error().message();
    }
    // A raw section that ends exactly at the end of the file passes.
    Bytes exact = good;
    // The counterpart of the one-byte-past case: the file is cut to section start plus length, so
    // the bound is shown to be inclusive.
    exact.resize(be32(exact, 100) + be32(exact, 104));
    EXPECT_TRUE(read_raf_header(exact));
}

TEST(RafReader, EarlierLayout) {
    auto o = options(RafCoding::Earlier);
    const Bytes file = raf(o);
    const auto l = read_raf_header(file);
    ASSERT_TRUE(l) << l.error().message();
    EXPECT_TRUE(l->earlier_layout);
    EXPECT_EQ(l->earlier_black, (std::array<std::uint32_t, 4>{64, 64, 64, 64}));
    EXPECT_EQ(l->white_balance, (std::vector<std::uint32_t>{302, 590, 410}));
    // A byte group of 2 is what this model gets; the S2Pro below gets 1 from its name alone, as
    // its options differ in nothing else.
    EXPECT_EQ(std::get<coding::HeaderlessPacked>(l->coding).byte_group, 2u);
    const RawdecError earlier = RawdecError::not_here("an earlier RAF layout not read here");
    // The raw section must hold exactly the frame.
    Bytes longer = file;
    // Only the length field changes. The earlier layout is recognised with a frame that no longer
    // matches, so the refusal is its own and not a general bounds error.
    set_be32(longer, 104, be32(longer, 104) + 1);
    EXPECT_EQ(read_raf_header(longer).error(), earlier);
    for (const char* model : {"FinePix F700", "DBP for GX680"}) {
        auto m = o;
        m.model = model;
        EXPECT_EQ(read_raf_header(raf(m)).error(), earlier) << model;
    }
    auto s2 = o;
    s2.model = "FinePixS2Pro";
    EXPECT_EQ(std::get<coding::HeaderlessPacked>(read_raf_header(raf(s2))->coding).byte_group, 1u);
    s2.model = "FinePixS2Pro ";
    EXPECT_EQ(std::get<coding::HeaderlessPacked>(read_raf_header(raf(s2))->coding).byte_group, 1u)
        << "the EXIF text is trimmed";
}

TEST(RafReader, DirectoryRecordsAndTheExifWalk) {
    // The odd fifth byte is dropped, not read as half a value.
    EXPECT_EQ(be_u16_values(Bytes{1, 2, 3, 4, 5}), (std::vector<std::uint32_t>{0x102, 0x304}));
    auto o = options(RafCoding::Plain16);
    o.xtrans = true;
    o.model = "X-T3";
    Bytes file = raf(o);
    const auto pattern = read_raf_xtrans_pattern(file);
    ASSERT_TRUE(pattern);
    EXPECT_EQ(*pattern, rawgen::kRafXTransPattern);
    // Find the record and break it: a colour 3 gives no pattern.
    const std::size_t dir = be32(file, 92);
    // The directory starts with a four-byte count, then records of tag (2), length (2) and
    // payload, all big-endian. A record with a 36-byte payload is stepped over by 40. The search
    // has no end check and relies on the pattern having been read from this same file just before.
    std::size_t at = dir + 4;
    while ((file[at] << 8 | file[at + 1]) != 0x0131) at += 4 + (file[at + 2] << 8 | file[at + 3]);
    Bytes three = file;
    // The payload starts four bytes into the record, so this replaces its first colour; valid
    // colours are 0 to 2.
    three[at + 4] = 3;
    EXPECT_FALSE(read_raf_xtrans_pattern(three));
    // No EXIF: no make and model; a JPEG whose byte 2 is not 0xFF has no EXIF block either.
    auto bare = options(RafCoding::Plain16);
    bare.exif = false;
    EXPECT_FALSE(read_raf_make_model(raf(bare)));
    Bytes broken = file;
    // Header bytes 84 to 87 hold where the embedded JPEG starts. Its bytes 0 and 1 are the start
    // marker and byte 2 must open the next marker.
    broken[be32(broken, 84) + 2] = 0;
    EXPECT_FALSE(find_raf_exif(broken));
    const auto names = read_raf_make_model(file);
    ASSERT_TRUE(names);
    EXPECT_EQ(names->second, "X-T3");
}

TEST(RafReader, ReaderRefusalsInTheirWords) {
    struct Case {
        const char* what;
        std::function<void(rawgen::RafOptions&)> change;
        RawdecError error;
    };
    const Case cases[] = {
        {"no EXIF", [](auto& o) { o.exif = false; },
         RawdecError::not_here("a RAF without Make and Model")},
        {"unknown camera", [](auto& o) { o.model = "X-Q99"; },
         RawdecError::not_here("a camera and frame size without geometry")},
        {"zero green",
         [](auto& o) {
             o.wb = {302, 0, 500};
         },
         RawdecError::not_here("no stated white balance")},
        {"short balance",
         [](auto& o) {
             o.wb = {302, 590};
         },
         RawdecError::not_here("no stated white balance")},
        {"36 levels on Bayer", [](auto& o) { o.black_count = 36; },
         RawdecError::not_here("no stated black level")},
        {"orientation 9", [](auto& o) { o.orientation = 9; },
         RawdecError::not_here("an orientation tag outside 1 to 8")},
        {"X-Trans earlier layout",
         [](auto& o) {
             o.coding = RafCoding::Earlier;
             o.bits = 16;
             o.xtrans = true;
         },
         RawdecError::not_here("no stated black level")},
    };
    for (const Case& c : cases) {
        // Starting from Plain16 options that decode without error, each case changes just what its
        // refusal is about.
        auto o = options(RafCoding::Plain16);
        c.change(o);
        const auto f = decode_raf(raf(o));
        ASSERT_FALSE(f) << c.what;
        EXPECT_EQ(f.error(), c.error) << c.what << ": " << f.error().message();
    }
    // Extra balance values pass; no EXIF refuses before a damaged header is read.
    auto o = options(RafCoding::Plain16);
    // The fourth value is ignored; two values, as in the table above, are too few.
    o.wb = {302, 590, 410, 7};
    EXPECT_TRUE(decode_raf(raf(o)));
    auto bare = options(RafCoding::Plain16);
    bare.exif = false;
    Bytes damaged = raf(bare);
    set_be32(damaged, 104, 0xFFFFFFF0u);
    EXPECT_EQ(decode_raf(damaged).error(), RawdecError::not_here("a RAF without Make and Model"));
}

// A fixture geometry row.
CameraGeometry row(std::string_view model, std::uint32_t w, std::uint32_t h, std::uint32_t top,
                   std::uint32_t left, std::uint32_t aw, std::uint32_t ah,
                   std::array<std::uint8_t, 4> cfa, std::uint16_t white = 0) {
    CameraGeometry g;
    // The make is fixed because the fixtures' EXIF says FUJIFILM; a row is matched to a file by
    // camera and raw size.
    g.make = "FUJIFILM";
    g.model = model;
    g.raw_width = w;
    g.raw_height = h;
    g.top = top;
    g.left = left;
    g.active_width = aw;
    g.active_height = ah;
    g.cfa = cfa;
    g.white = white;
    return g;
}

// Fixture geometry rows (the built-in SuperCCD rows state no pattern).
std::vector<CameraGeometry> fixture_rows() {
    // A model may appear twice when its raw sizes differ, as the full-size and small SuperCCD rows
    // do. The turned rows state the upright grid, so their active area can exceed the stored
    // frame: 3551 rows from 1444.
    return {
        row("X-T3", 96, 48, 6, 0, 90, 36, {1, 1, 1, 1}, 16383),
        row("X-T30", 96, 48, 1, 0, 90, 36, {1, 1, 1, 1}),
        row("X-A3", 96, 48, 1, 0, 94, 46, {1, 2, 0, 1}),
        row("FinePix S5Pro", 4352, 1444, 10, 48, 3552, 3551, {1, 0, 2, 1}, 15872),
        row("FinePixS2Pro", 2944, 2192, 24, 32, 3584, 3583, {1, 0, 2, 1}, 4095),
        row("FinePix S5Pro", 40, 12, 1, 4, 26, 25, {1, 0, 2, 1}),
        row("FinePixS2Pro", 12, 40, 4, 1, 26, 25, {1, 0, 2, 1}),
        row("X-A5", 96, 48, 1, 4, 90, 89, {1, 0, 2, 1}),
    };
}

TEST(RafReader, XTransPatternShiftedToTheCrop) {
    auto o = options(RafCoding::Lossless);
    o.xtrans = true;
    o.model = "X-T3";
    const auto rows = fixture_rows();
    const auto f = decode_raf_with(raf(o), rows);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->cfa_rows, 6u);
    // Top 6 is one whole period of the 6 x 6 pattern, so the shifted pattern equals the stored
    // one.
    EXPECT_EQ(f->cfa_pattern, std::vector<std::uint8_t>(rawgen::kRafXTransPattern.begin(),
                                                        rawgen::kRafXTransPattern.end()));
    // Top 6 plus 36 rows ends at 42, and left 0 plus 90 columns ends at 90.
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{6, 0, 42, 90}));
    EXPECT_EQ(f->white_levels, std::vector<double>{16383.0});
    // An X-Trans frame carries one level for each cell of the 6 x 6 pattern, which is why four
    // levels are refused below.
    EXPECT_EQ(f->black_levels.size(), 36u);
    // Shifted by one row the corner is no longer all green.
    o.model = "X-T30";
    EXPECT_EQ(decode_raf_with(raf(o), rows).error(),
              RawdecError::not_here("an X-Trans pattern off LibRaw's"));
    // Four levels on an X-Trans frame.
    o.model = "X-T3";
    o.black_count = 4;
    EXPECT_EQ(decode_raf_with(raf(o), rows).error(),
              RawdecError::not_here("no stated black level"));
}

TEST(RafReader, BlackLevelsFollowTheCrop) {
    // Bayer levels 10, 20, 30, 40 at top 1: 30, 40, 10, 20.
    Bytes file = raf(options(RafCoding::Plain16));
    // Four 32-bit levels take 16 bytes and do not fit in the entry, so its value field is an
    // offset from the start of the raw section.
    const std::size_t levels = raw_entry_value(file, 0xF00A);
    const std::size_t list = be32(file, 100) + le32_at(file, levels);
    for (std::uint32_t i = 0; i < 4; ++i) set_le32(file, list + 4 * i, 10 * (i + 1));
    const auto rows = fixture_rows();
    const auto f = decode_raf_with(file, rows);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->black_levels, (std::vector<double>{30, 40, 10, 20}));
    EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{1, 2, 0, 1}));
    // The earlier layout's record order through the pattern G B / R G.
    CameraGeometry g = row("x", 0, 0, 0, 0, 0, 0, {1, 2, 0, 1});
    EXPECT_EQ(black_by_bayer_colour(g, {1, 2, 3, 4}), (std::array<std::uint32_t, 4>{3, 4, 2, 1}));
    // Moving the crop down one row swaps the two halves of the result: 3, 4, 2, 1 becomes 2, 1, 3,
    // 4.
    g.top = 1;
    EXPECT_EQ(black_by_bayer_colour(g, {1, 2, 3, 4}), (std::array<std::uint32_t, 4>{2, 1, 3, 4}));
}

TEST(RafReader, WhiteLevelsFromTheTables) {
    // GFX 100 at 16 bits: the white-level table's 65535 (its geometry states none); at 14 bits
    // 15872; at 12 bits neither table knows it: 4095.
    struct Case {
        const char* model;
        std::uint32_t bits;
        double white;
    };
    // The model stays the same, so the depth alone selects the level. 4095 is the full range of 12
    // bits, 2^12 - 1.
    for (const Case& c : {Case{"GFX 100", 16, 65535.0}, Case{"GFX 100", 14, 15872.0},
                          Case{"GFX 100", 12, 4095.0}}) {
        auto o = options(RafCoding::Lossless, 192, 48);
        o.model = c.model;
        o.bits = c.bits;
        const auto f = decode_raf(raf(o));
        ASSERT_TRUE(f) << c.model << ": " << f.error().message();
        EXPECT_EQ(f->white_levels, std::vector<double>{c.white}) << c.model << " " << c.bits;
    }
}

TEST(RafReader, TurnedSuperCcdFrames) {
    const auto rows = fixture_rows();
    auto s5 = options(RafCoding::Earlier, 4352, 1444);
    s5.model = "FinePix S5Pro";
    const Bytes s5_file = raf(s5);
    // The built-in row of the body places its pattern on the turned grid.
    const auto built_in = decode_raf(s5_file);
    ASSERT_TRUE(built_in) << built_in.error().message();
    EXPECT_EQ(built_in->cfa_pattern, (std::vector<std::uint8_t>{1, 2, 0, 1}));
    EXPECT_EQ(built_in->active_area, (std::array<std::uint64_t, 4>{0, 0, 3551, 3552}));
    const auto f = decode_raf_with(s5_file, rows);
    ASSERT_TRUE(f) << f.error().message();
    // The frame reports the upright grid, while the layout keeps the stored width of 4352. The
    // active area starts at 0, 0 because the row's top and left apply to the stored samples, not
    // to the grid.
    EXPECT_EQ(f->width, 3552u);
    EXPECT_EQ(f->height, 3551u);
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{0, 0, 3551, 3552}));
    const auto& layout = *std::get<coding::SuperCcd>(f->coding).layout;
    // The numbers fit together: (4352 - 2 * 48) / 2 = 2128, 1444 - 2 * 10 = 1424, and 2128 + 1424
    // = 3552, the width of the grid, which is one row less high.
    EXPECT_EQ(layout.diagonal_width, 2128u);
    EXPECT_EQ(layout.diagonal_height, 1424u);
    EXPECT_EQ(layout.rotated_layout, 0);
    EXPECT_EQ(layout.frame_width, 4352u);
    EXPECT_EQ(f->black_levels, std::vector<double>(4, 64.0));

    auto s2 = options(RafCoding::Earlier, 2944, 2192);
    s2.model = "FinePixS2Pro";
    s2.big_endian_samples = true;
    const auto g = decode_raf_with(raf(s2), rows);
    ASSERT_TRUE(g) << g.error().message();
    // The test sets no orientation before this check. A tag outside the range is still refused for
    // this body, as the next case shows.
    EXPECT_EQ(g->orientation, 6);
    EXPECT_EQ(std::get<coding::SuperCcd>(g->coding).layout->byte_group, 1u);
    s2.orientation = 9;
    EXPECT_EQ(decode_raf_with(raf(s2), rows).error(),
              RawdecError::not_here("an orientation tag outside 1 to 8"));

    // A turned geometry with a compressed or an X-Trans frame.
    const RawdecError turned = RawdecError::not_here("a RAF sensor turned 45 degrees");
    auto compressed = options(RafCoding::Lossless, 96, 48);
    compressed.model = "X-A5";
    EXPECT_EQ(decode_raf_with(raf(compressed), rows).error(), turned);
    // Back to an uncompressed coding, so that the X-Trans pattern alone causes the second refusal.
    compressed.coding = RafCoding::Plain16;
    compressed.xtrans = true;
    EXPECT_EQ(decode_raf_with(raf(compressed), rows).error(), turned);
}

// Unpacks and develops a file through the front end's steps; the unpacked window must equal the
// written mosaic's.
void expect_unpacks_and_develops(const Bytes& file, const Samples& mosaic, std::uint64_t width,
                                 const char* what) {
    // The ASSERT macros return from this helper only, so a loop over codings goes on with the next
    // one after a failure.
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << what << ": " << prepared.error().message();
    const auto unpacked = unpack_mosaic(file, *prepared, nullptr);
    ASSERT_TRUE(unpacked) << what << ": " << unpacked.error().message();
    // Comparing whole vectors also catches a window of the wrong size, which comparing a fixed
    // number of samples would miss.
    EXPECT_EQ(Samples(unpacked->data(), unpacked->data() + unpacked->size()),
              window(mosaic, width, *prepared))
        << what;
    const auto developed =
        develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
    ASSERT_TRUE(developed) << what << ": " << developed.error().message();
    EXPECT_EQ(developed->width, prepared->crop_width) << what;
    EXPECT_EQ(developed->height, prepared->crop_height) << what;
}

TEST(RafDevelop, EveryCodingUnpacksToTheWrittenMosaicAndDevelops) {
    for (const RafCoding c : {RafCoding::Plain16, RafCoding::Packed12, RafCoding::Words,
                              RafCoding::Lossless, RafCoding::Lossy, RafCoding::Earlier}) {
        // Declared inside the loop because raf replaces it with the samples of the file just
        // written.
        Samples mosaic;
        const Bytes file = raf(options(c), &mosaic);
        expect_unpacks_and_develops(file, mosaic, 96, "coding");
    }
    // The GFX 100 crop (top 4, right and bottom cut) of a compressed frame.
    auto gfx = options(RafCoding::Lossless, 240, 48);
    gfx.model = "GFX 100";
    // The file states 16 bits, but raf still fills it with 14-bit values.
    gfx.bits = 16;
    Samples mosaic;
    const Bytes file = raf(gfx, &mosaic);
    expect_unpacks_and_develops(file, mosaic, 240, "GFX 100");
}

TEST(RafDevelop, SuperCcdFramesDevelopUpright) {
    const auto rows = fixture_rows();
    struct Case {
        const char* model;
        std::uint64_t w, h;
        bool big_endian;
    };
    for (const Case& c :
         {Case{"FinePix S5Pro", 40, 12, false}, Case{"FinePixS2Pro", 12, 40, true}}) {
        auto o = options(RafCoding::Earlier, c.w, c.h);
        o.model = c.model;
        o.big_endian_samples = c.big_endian;
        Samples mosaic;
        const Bytes file = raf(o, &mosaic);
        // The small sizes exist only in the fixture rows, so the frame is decoded with them and
        // passed to prepare_frame; prepare_develop has no parameter for rows.
        auto frame = decode_raf_with(file, rows);
        ASSERT_TRUE(frame) << c.model << ": " << frame.error().message();
        // Copied out before the frame is moved into prepare_frame, since the checks below still
        // need it.
        const auto layout = *std::get<coding::SuperCcd>(frame->coding).layout;
        auto prepared = prepare_frame(std::move(*frame), file, {});
        ASSERT_TRUE(prepared) << c.model << ": " << prepared.error().message();
        // The grid holds the region's samples where the placement puts them.
        const auto grid = unpack_mosaic(file, *prepared, nullptr);
        ASSERT_TRUE(grid) << grid.error().message();
        ASSERT_EQ(grid->size(), 26u * 25u);
        const std::uint64_t a = layout.diagonal_width;
        // The region's first stored sample lands in column 0 of grid row a - 1, at the left corner
        // of the diamond. For the S5Pro row, top 1 and left 4 in a 40-wide frame make it mosaic
        // sample 1 * 40 + 4 = 44.
        EXPECT_EQ((*grid)[(a - 1) * 26], mosaic[layout.top * c.w + layout.left]) << c.model;
        const auto developed =
            develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << c.model << ": " << developed.error().message();
        // 0.7071 is the cosine of 45 degrees: one step along the upright image covers that much of
        // a grid row and column. The cast drops the fraction, so a diagonal width of 16 gives 15 /
        // 0.7071 = 21.2 and a width of 21.
        const std::uint64_t wide = static_cast<std::uint64_t>((a - 1) / 0.7071067811865476);
        const std::uint64_t high =
            static_cast<std::uint64_t>(layout.diagonal_height / 0.7071067811865476);
        // Bit 4 of the flip swaps rows and columns, so the expected width and height change
        // places.
        const bool transposed = prepared->flip & 4;
        EXPECT_EQ(developed->width, transposed ? high : wide) << c.model;
        EXPECT_EQ(developed->height, transposed ? wide : high) << c.model;
        // A half-size SuperCCD develop stays refused.
        RawDevelopOptions half_size;
        half_size.half_size = true;
        // Decodes again because the first frame was moved away. The refusal comes from
        // prepare_frame, before any samples are unpacked.
        auto half = prepare_frame(*decode_raf_with(file, rows), file, half_size);
        EXPECT_FALSE(half) << c.model;
    }
}

}  // namespace
}  // namespace raf_cases
}  // namespace tervix::rawdec
