// The NEF reader, its maker note and tables, the Nikon Huffman coding and the small NEF: worked
// values, the coding choice by sizes, every refusal in its words, and rawgen files of every coding
// unpacked and developed through the front end's steps.
#include "rawdec/nef.h"

#include <gtest/gtest.h>

#include <list>

#include "maker_fixtures.h"
#include "rawdec/camera_tables.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/huffman.h"
#include "rawdec/nef_codec.h"
#include "rawdec/nef_small.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using rawgen::NefCoding;
using rawgen::TiffDir;

// Width, height and coding are the fields set here; the rest keep rawgen's defaults, so a test
// edits only the field it is about.
rawgen::NefOptions options(std::uint64_t w, std::uint64_t h, NefCoding coding) {
    rawgen::NefOptions o;
    o.width = w;
    o.height = h;
    o.coding = coding;
    return o;
}

// Codings without a 12 in their name, Plain16 and Small included, fall to 14. For Plain16 this is
// the depth of the sample values, not of storage: values of at most 14 bits travel in 16-bit
// words.
std::uint32_t bits_of(NefCoding c) {
    return c == NefCoding::Lossless12 || c == NefCoding::Lossy12 || c == NefCoding::Packed12 ? 12
                                                                                             : 14;
}

// Makes the mosaic at the coding's own depth before encoding it. A caller that passes written gets
// the same samples back, to hold against what the reader unpacks.
Bytes nef(const rawgen::NefOptions& o, Samples* written = nullptr) {
    Samples mosaic = rawgen::make_mosaic(o.width, o.height, bits_of(o.coding), 3);
    Bytes file = rawgen::make_nef(mosaic, o);
    if (written) *written = mosaic;
    return file;
}

// A NEF made field by field: IFD0 (Make, Model), a CFA raw directory with the given fields and
// one strip, and a maker note directory.
struct Handmade {
    // Set after handmade's own tags 254 and 262, so an entry here for either tag comes later than
    // the default. The preview case relies on this when it states 254 as 1.
    std::vector<rawgen::TiffField> raw;
    // Left empty, no strip is attached, which lets a case state tags 273 and 279 itself, as the
    // strip past the end of the file does.
    Bytes strip;
    TiffDir note;
    bool with_note = true;
    std::string model = "NIKON D850";
    std::string make = "NIKON CORPORATION";
};

// Builds the file from the inside out: the raw directory hangs under IFD0 as a sub-directory, and
// the maker note goes into an Exif directory (tag 34665) as tag 37500. Everything is written
// big-endian, matching the MM mark put into the note.
Bytes handmade(const Handmade& h) {
    TiffDir raw;
    raw.set(254, rawgen::kLong, {0});
    raw.set(262, rawgen::kShort, {32803});
    for (const auto& f : h.raw) raw.set(f.tag, f.type, f.values);
    if (!h.strip.empty()) raw.pieces.push_back(h.strip);
    TiffDir ifd0;
    ifd0.set_ascii(271, h.make);
    ifd0.set_ascii(272, h.model);
    ifd0.sub_dirs.push_back(std::move(raw));
    if (h.with_note) {
        // The directory is written for offset 8, which leaves the first eight bytes of the body
        // for the TIFF header copied over them next. The order matters: the header has to
        // overwrite a body that already exists.
        Bytes body = rawgen::write_dir_at(h.note, false, 8);
        const Bytes head = {'M', 'M', 0, 42, 0, 0, 0, 8};
        std::copy(head.begin(), head.end(), body.begin());
        // Ten bytes stand before the embedded TIFF header, so its byte order mark falls on bytes
        // 10 and 11 of the note. Offsets inside the note count from that mark, not from the start
        // of the file.
        Bytes note = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0};
        note.insert(note.end(), body.begin(), body.end());
        TiffDir exif;
        exif.set_bytes(37500, rawgen::kUndefined, note);
        ifd0.link(34665, std::move(exif));
    }
    return rawgen::write_tiff(std::span(&ifd0, 1), false);
}

std::vector<rawgen::TiffField> raw_fields(std::uint64_t w, std::uint64_t h, std::uint32_t bits,
                                          std::uint32_t compression) {
    // Width, height, bits per sample and compression, in rising tag order. Strip offset and length
    // are absent because they come from the piece that handmade attaches.
    return {{256, rawgen::kLong, {w}},
            {257, rawgen::kLong, {h}},
            {258, rawgen::kShort, {bits}},
            {259, rawgen::kShort, {compression}}};
}

// ---------------------------------------------------------------------------------------------
// Maker note, tables and helpers
// ---------------------------------------------------------------------------------------------

TEST(NefTables, BlackByPositionWhiteLevelsAndTheFourColorCalibration) {
    // The pattern reads green, blue / red, green and the levels come as red, first green, second
    // green, blue. The green that shares its row with red takes 11, and the one beside blue takes
    // 12.
    const auto placed = black_by_position({1, 2, 0, 1}, {10, 11, 12, 13});
    EXPECT_EQ(placed, (std::array<double, 4>{12, 13, 10, 11}));  // g2, b, r, g1
    EXPECT_EQ(find_white_level("NIKON CORPORATION", "NIKON D600", 12), 4095u);
    EXPECT_EQ(find_white_level("NIKON CORPORATION", "NIKON D600", 14), 15879u);
    // A depth the table does not list gives no value; neither the 12-bit nor the 14-bit level is
    // used in its place.
    EXPECT_EQ(find_white_level("NIKON CORPORATION", "NIKON D600", 13), std::nullopt);
    // A 12-bit white level far above 4095. The reader's choice for 16-bit words turns on it: such
    // a body gets no table that shifts the words down.
    EXPECT_EQ(find_white_level("NIKON", "COOLPIX P7700", 12), 65504u);
    EXPECT_NE(find_four_color_calibration("NIKON", "E5700"), nullptr);
    // Each entry is green over the multiplier: 1 / 2 = 0.5 for red, 1 for green, 1 / 4 = 0.25 for
    // blue.
    EXPECT_EQ(neutral_from_multipliers(2.0, 1.0, 4.0), (std::vector<double>{0.5, 1.0, 0.25}));
}

// The maker note of a hand-made file, parsed; the file stays alive for the test program's life.
std::optional<MakerNoteIfd> note_of(Bytes bytes) {
    // A list does not move its elements as it grows, so the reference taken below, and whatever
    // the returned note points to in earlier files, stays valid through later calls.
    static std::list<Bytes> kept;
    const Bytes& file = kept.emplace_back(std::move(bytes));
    // The result is dereferenced without a check, so callers must pass bytes with a readable TIFF
    // header.
    const TiffView view = *TiffHeader::parse(file);
    return find_nikon_maker_note(view, TiffReader::collect_ifds(view));
}

TEST(NikonMakerNote, WhiteBalanceSources) {
    // Wraps one maker note tag in a complete file, so the white balance is read through the same
    // search for the note that a real file goes through. The strip of 96 bytes is 8 x 8 samples at
    // 12 bits.
    const auto with = [](std::uint16_t tag, Bytes data) {
        Handmade h;
        h.raw = raw_fields(8, 8, 12, 1);
        h.strip = Bytes(96, 0);
        h.note.set_bytes(tag, rawgen::kUndefined, data);
        return note_of(handmade(h));
    };
    Bytes v0102(40, 0);
    std::copy_n("0102", 4, v0102.begin());
    v0102[11] = 2;  // red 2 at 10 (big-endian)
    v0102[13] = 1;  // green 1 at 12
    v0102[17] = 3;  // blue 3 at 16
    v0102[15] = 4;  // second green 4 at 14
    // Stored order is red, green, second green, blue (2, 1, 4, 3), while the multipliers are
    // ordered red, green, blue, second green, hence 2, 1, 3, 4.
    EXPECT_EQ(nikon_wb_from_notes(*with(0x0097, v0102)), (WhiteBalanceMultipliers{2, 1, 3, 4}));
    Bytes zero_green = v0102;
    // The green word at 12 becomes 0. A balance without a green to measure against counts as
    // absent, not as a multiplier of zero.
    zero_green[13] = 0;
    EXPECT_EQ(nikon_wb_from_notes(*with(0x0097, zero_green)), std::nullopt);
    // In a block of this size the words at 14 and 16 are red and blue in units of 1/256: 0x0180 =
    // 384 gives 1.5 and 0x0200 = 512 gives 2.0. Both greens are 1.
    Bytes block(2560, 0);
    block[14] = 0x01;
    block[15] = 0x80;
    block[16] = 0x02;
    block[17] = 0x00;
    EXPECT_EQ(nikon_wb_from_notes(*with(0x0014, block)), (WhiteBalanceMultipliers{1.5, 1, 2.0, 1}));
    // The version text decides: 0100 yields no balance from this tag, while 0101 below is read
    // from offset 56.
    Bytes nrw(1000, 0);
    std::copy_n("NRW 0100", 8, nrw.begin());
    EXPECT_EQ(nikon_wb_from_notes(*with(0x0014, nrw)), std::nullopt);
    Bytes nrw56(80, 0);
    std::copy_n("NRW 0101", 8, nrw56.begin());
    // Four 32-bit words from offset 56 hold 1, 2, 3, 4, least significant byte first. They stand
    // for red, green, second green and blue, with red and blue doubled: 1 x 2 = 2, 2, 4 x 2 = 8
    // and 3, which gives 2, 2, 8, 3 in the order of the multipliers.
    for (std::size_t i = 0; i < 4; ++i) nrw56[56 + 4 * i] = static_cast<std::uint8_t>(i + 1);
    EXPECT_EQ(nikon_wb_from_notes(*with(0x0014, nrw56)), (WhiteBalanceMultipliers{2, 2, 8, 3}));
}

TEST(NikonMakerNote, HeaderFormsAndOnlyTheFirstNoteCounts) {
    // A "Nikon\0" note whose bytes 10 and 11 are not a byte order gives no note at all.
    Bytes bad = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0};
    TiffDir ifd0;
    ifd0.set_ascii(271, "NIKON CORPORATION");
    TiffDir exif;
    exif.set_bytes(37500, rawgen::kUndefined, bad);
    ifd0.link(34665, std::move(exif));
    TiffDir second;
    TiffDir plain;
    plain.set(0x0093, rawgen::kShort, {9});
    // A note without the "Nikon" prefix is a bare directory, here written for offset 0. A search
    // that went on after the unusable first note would arrive at this one, so an empty result
    // shows that it stops at the first.
    second.set_bytes(37500, rawgen::kUndefined, rawgen::write_dir_at(plain, false, 0));
    std::vector<TiffDir> chain{ifd0, second};
    EXPECT_EQ(note_of(rawgen::write_tiff(chain, false)), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The linearisation table
// ---------------------------------------------------------------------------------------------

std::expected<NefLinearization, RawdecError> linearization(Bytes data, std::uint32_t bits,
                                                           std::uint32_t count = 0) {
    // The table is read through a whole file and its maker note, not from loose bytes, so the
    // entry's offset and the note's byte order take part in the test.
    Handmade h;
    h.raw = raw_fields(8, 8, bits, 34713);
    h.strip = Bytes(96, 0);
    if (count > data.size()) data.resize(count, 0);
    h.note.set_bytes(0x0096, rawgen::kUndefined, data);
    const auto note = note_of(handmade(h));
    return read_nef_linearization(*note, *note->ifd.find(0x0096), bits);
}

// Builds a tag of the 'D' kind, all words big-endian: version in bytes 0 and 1, four predictors
// from 2, the point count at 10, the points from 12 and the split row at 562. Only the first
// predictor is set; the other three stay 0.
Bytes curve_tag(std::uint8_t v1, std::span<const std::uint16_t> points, std::uint16_t split = 0) {
    // At least 600 bytes, so that the split row at 562 lies inside the tag even when the points
    // end earlier: 257 points end at 12 + 514 = 526.
    Bytes b(std::max<std::size_t>(600, 12 + 2 * points.size()), 0);
    b[0] = 'D';
    b[1] = v1;
    b[2] = 0x01;  // P0 = 0x0102
    b[3] = 0x02;
    b[10] = static_cast<std::uint8_t>(points.size() >> 8);
    b[11] = static_cast<std::uint8_t>(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        b[12 + 2 * i] = static_cast<std::uint8_t>(points[i] >> 8);
        b[13 + 2 * i] = static_cast<std::uint8_t>(points[i]);
    }
    // Written after the points, so a split row would overwrite point 275, which starts at 12 + 550
    // = 562. The calls that pass one use 257 points and stay clear of it; the 300-point curve
    // passes none.
    if (split != 0) {
        b[562] = static_cast<std::uint8_t>(split >> 8);
        b[563] = static_cast<std::uint8_t>(split);
    }
    return b;
}

TEST(NefLinearizationTable, KindsCurvesAndTheSplit) {
    // The lossless kind carries its predictors, 1 to 4, as big-endian words from byte 2, and no
    // curve.
    const auto f0 = linearization({'F', '0', 0, 1, 0, 2, 0, 3, 0, 4, 0, 0}, 12);
    ASSERT_TRUE(f0);
    EXPECT_EQ(f0->table, NikonTable::Lossless12);
    EXPECT_EQ(f0->curve, std::nullopt);
    EXPECT_EQ(f0->predictors, (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
    // The same version bytes at another depth: bits per sample alone chooses between the two
    // lossless tables.
    EXPECT_EQ(linearization({'F', '0', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 14)->table,
              NikonTable::Lossless14);
    // A wrong second byte, an unread 'D' version, an unknown letter and a tag too short to hold a
    // version all get the same refusal. The one-byte tag is therefore reported as a kind not read,
    // not as damage.
    for (const Bytes& refused :
         {Bytes{'F', '1', 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{'D', 0x30, 0, 0, 0, 0, 0, 0, 0, 0},
          Bytes{'X', '0', 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{'F'}}) {
        EXPECT_EQ(linearization(refused, 12).error(), RawdecError::not_here(kNikonKindNotRead));
    }
    // A known version does not help at a depth other than 12 or 14. The error names the kind
    // although the tag is also too short for its predictors.
    EXPECT_EQ(linearization({'F', '0', 0, 0}, 13).error(),
              RawdecError::not_here(kNikonKindNotRead));

    // 257 points at 0x40 and 14 bits: 4097 curve entries, then entries equal to their index.
    std::vector<std::uint16_t> points(257);
    // 257 points bound 256 segments of 16 steps each, so the last point lands on entry 256 x 16 =
    // 4096.
    for (std::size_t j = 0; j < points.size(); ++j) points[j] = static_cast<std::uint16_t>(40 * j);
    // These two make the one falling segment: without them points 20 and 21 would be 800 and 840.
    points[20] = 1000;
    points[21] = 900;
    const auto lossy = linearization(curve_tag(0x40, points), 14);
    ASSERT_TRUE(lossy) << lossy.error().message();
    EXPECT_EQ(lossy->table, NikonTable::Lossy14);
    ASSERT_EQ(lossy->curve->size(), 16384u);
    EXPECT_EQ((*lossy->curve)[16], 40u);             // step 16: point 1
    EXPECT_EQ((*lossy->curve)[8], 20u);              // half way between points 0 and 1
    // Straight interpolation would give 1000 - 100 x 5 / 16, about 969, here; the segment keeps
    // its starting value until the next point takes over at entry 336.
    EXPECT_EQ((*lossy->curve)[20 * 16 + 5], 1000u);  // a falling segment stays flat
    EXPECT_EQ((*lossy->curve)[21 * 16], 900u);
    EXPECT_EQ((*lossy->curve)[4096], 40u * 256u);
    EXPECT_EQ((*lossy->curve)[4097], 4097u);
    EXPECT_EQ((*lossy->curve)[16383], 16383u);
    // Version 0x40 has no second table, so one table serves every row.
    EXPECT_EQ(lossy->second, NikonTable::None);

    // For version 0x10 the points are the curve entries themselves, one to an index: entry 299 is
    // the last point, and from 300 on an entry equals its index. The curve has 16384 entries at 12
    // bits too.
    std::vector<std::uint16_t> p300(300, 7);
    const auto long_curve = linearization(curve_tag(0x10, p300), 12);
    ASSERT_EQ(long_curve->curve->size(), 16384u);
    EXPECT_EQ((*long_curve->curve)[299], 7u);
    EXPECT_EQ((*long_curve->curve)[300], 300u);
    // One point spans no segment, so the curve is refused as too short.
    EXPECT_EQ(linearization(curve_tag(0x10, std::vector<std::uint16_t>(1, 5)), 12).error(),
              RawdecError::not_here(kNefCurveTooShort));

    // For version 0x20 a split row other than 0 brings in a second table, which follows the bit
    // depth; a split row of 0 leaves a single table.
    const auto split = linearization(curve_tag(0x20, points, 2000), 12);
    EXPECT_EQ(split->second, NikonTable::AfterSplit12);
    EXPECT_EQ(split->split_row, 2000u);
    EXPECT_EQ(linearization(curve_tag(0x20, points, 0), 12)->second, NikonTable::None);
    EXPECT_EQ(linearization(curve_tag(0x20, points, 2000), 14)->second, NikonTable::AfterSplit14);
    // A point count past the note is damage.
    Bytes cut = {'D', 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0};
    // The count 0x1000 asks for 4096 points, 8192 bytes, from a tag of 12 bytes.
    EXPECT_EQ(linearization(cut, 12).error(), RawdecError::damaged(kNefLinearizationTable));
}

// ---------------------------------------------------------------------------------------------
// The Huffman decode into a mosaic
// ---------------------------------------------------------------------------------------------

using Frame = testing::WholeFrame;

TEST(NikonHuffmanDecode, RunningValuesGoOnPastTheClamp) {
    // Lossless 14-bit codes: P0 = 0, P1 = 16000; differences -5, +4000, +10, -4000.
    const auto codes = nikon_table_codes(NikonTable::Lossless14);
    // Finds the prefix code for a category, the number of value bits that follow it. The category
    // must be in the table, since the search result is dereferenced unchecked.
    const auto code_of = [&](std::uint8_t k) {
        return *std::find_if(codes.begin(), codes.end(),
                             [k](const coding::PrefixCode& c) { return c.symbol == k; });
    };
    Bytes out;
    std::uint32_t used = 0;
    // Appends the low n bits of v, most significant first. A new zero byte is started whenever the
    // bit count reaches a multiple of 8, so unused bits at the end stay 0.
    const auto put = [&](std::uint32_t v, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0; ++used) {
            if (used % 8 == 0) out.push_back(0);
            if ((v >> i) & 1u) out.back() |= static_cast<std::uint8_t>(0x80u >> (used % 8));
        }
    };
    for (const int d : {-5, 4000, 10, -4000}) {
        // The category is the smallest k with |d| below 2^k: 3 for -5, 12 for 4000 and -4000, 4
        // for 10.
        std::uint32_t k = 0;
        while ((d < 0 ? -d : d) >= (1 << k)) ++k;
        const auto c = code_of(static_cast<std::uint8_t>(k));
        put(c.code, c.length);
        // A negative difference is stored as d + 2^k - 1, so its top bit is 0: -5 in three bits is
        // 2, or 010. Positive ones go in unchanged with the top bit set.
        put(static_cast<std::uint32_t>(d >= 0 ? d : d + (1 << k) - 1), k);
    }
    NefLinearization lin;
    lin.table = NikonTable::Lossless14;
    lin.predictors = {0, 16000, 0, 0};
    Frame f(4, 1);
    ASSERT_TRUE(decode_nikon_huffman(out, 4, 1, nikon_huffman_coding(lin), f.sink));
    // Columns 0 and 2 share one running value, columns 1 and 3 the other. The first goes 0, -5, 5
    // and the second 16000, 20000, 16000; just the written samples are clamped, to 0 and 16383.
    // Carrying the clamped values on would give 10 and 12383 at the end.
    EXPECT_EQ(f.samples, (Samples{0, 16383, 5, 16000}));
}

// Bits most significant first, padded with zeros.
Bytes bits_of_text(std::string_view text) {
    Bytes out((text.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

TEST(NikonHuffmanDecode, OneColumnAndTheSplitRow) {
    // One column: each row's difference goes to the running value of its row parity, from P0 or
    // P2 (12-bit lossless codes: 1100 category 2, 11110 category 0, 11100 category 1).
    NefLinearization lin;
    lin.table = NikonTable::Lossless12;
    lin.predictors = {100, 0, 200, 0};
    Frame column(1, 4);
    ASSERT_TRUE(decode_nikon_huffman(bits_of_text("110011" "11110" "110000" "111001"), 1, 4,
                                     nikon_huffman_coding(lin), column.sink));
    // Row 0 reads +3 from 100 and row 1 reads 0 from 200. Row 2 reads 00 in category 2, which is
    // -3, and returns from 103 to 100; row 3 reads +1 and gives 201.
    EXPECT_EQ(column.samples, (Samples{103, 200, 100, 201}));
    // From the split row on the after-split table applies: row 1's 110 is category 5 and 101
    // category 6 with shift 1 (u = 20 gives 41), where the first table's 110 is category 7.
    lin.table = NikonTable::Lossy12;
    lin.second = NikonTable::AfterSplit12;
    lin.split_row = 1;
    // The first two predictors start the even row and the last two the odd one, so row 1 begins
    // from 200 and 300 even though the table changes there.
    lin.predictors = {100, 100, 200, 300};
    Frame split(2, 2);
    ASSERT_TRUE(decode_nikon_huffman(bits_of_text("11110" "11110" "110" "10001" "101" "10100"), 2,
                                     2, nikon_huffman_coding(lin), split.sink));
    // Row 0 has two differences of 0. In row 1 the bits 10001 add 17 to 200, and 10100 with one
    // bit shifted out stands for 2 x 20 + 1 = 41, added to 300.
    EXPECT_EQ(split.samples, (Samples{100, 100, 217, 341}));
}

TEST(NikonHuffmanDecode, RawgenStreamsOfEveryWidthRoundTrip) {
    // The sizes cover a single column, the narrowest row with two running values, an odd width
    // whose last column has no partner, and a plain even frame.
    for (const auto& [w, h, bits] : {std::tuple{1u, 9u, 12u}, std::tuple{2u, 3u, 14u},
                                     std::tuple{97u, 31u, 12u}, std::tuple{256u, 64u, 14u}}) {
        const Samples mosaic = rawgen::make_mosaic(w, h, bits, w);
        // The stream holds differences only, so encoder and decoder must start from the same four
        // values.
        const std::array<std::uint16_t, 4> p{100, 200, 300, 400};
        const Bytes coded = rawgen::encode_nikon_lossless(mosaic, w, h, bits, p);
        NefLinearization lin;
        lin.table = bits == 12 ? NikonTable::Lossless12 : NikonTable::Lossless14;
        lin.predictors = p;
        Frame f(w, h);
        ASSERT_TRUE(decode_nikon_huffman(coded, w, h, nikon_huffman_coding(lin), f.sink)) << w;
        EXPECT_EQ(f.samples, mosaic) << w << "x" << h;
        Frame cut(w, h);
        // Half a stream must fail: bits missing at the end are not taken as zeros, and the frame
        // is called damaged.
        const auto early = decode_nikon_huffman(std::span(coded).first(coded.size() / 2), w, h,
                                                nikon_huffman_coding(lin), cut.sink);
        ASSERT_FALSE(early);
        EXPECT_EQ(early.error(), RawdecError::damaged(kNikonDataEndsEarly));
    }
}

TEST(NikonHuffmanDecode, ACodeNotInTheTableIsNotReadHere) {
    NefLinearization lin;
    lin.table = NikonTable::Lossy12;  // 11111110 and 111111111 are no codes
    Frame f(4, 1);
    const Bytes ones(8, 0xFF);
    // The decode stops at the unknown code and reports it as not read here, not as damage. Eight
    // bytes are more than the longest code needs, so running out of data is not what ends it.
    EXPECT_EQ(decode_nikon_huffman(ones, 4, 1, nikon_huffman_coding(lin), f.sink).error(),
              RawdecError::not_here(kNikonCodeNotRead));
}

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

RawFrame ok(const std::expected<RawFrame, RawdecError>& f) {
    // Reports a failed decode and then hands back an empty frame, so the caller's comparisons
    // still run and fail plainly instead of reading a value that is not there.
    EXPECT_TRUE(f) << (f ? "" : f.error().message());
    return f ? *f : RawFrame{};
}

TEST(NefReader, CodingsBySize) {
    // Rows of 4864 bytes at width 3034 are ten samples in every 16 bytes: the width becomes 3040.
    Handmade h;
    // 3040 samples at ten in 16 bytes fill 304 x 16 = 4864 bytes. The padded width is accepted
    // only while it is less than 10 above the stated one, as 3040 is above 3034.
    h.raw = raw_fields(3034, 64, 12, 34713);
    h.strip = Bytes(64 * 4864, 0);
    const RawFrame widened = ok(decode_nef(handmade(h)));
    EXPECT_EQ(widened.width, 3040u);
    EXPECT_TRUE(std::holds_alternative<coding::Packed12Groups>(widened.coding));
    // The strip stays the same and just the width changes. With the packed layout ruled out by
    // size, the file is treated as Huffman coded, which needs the table that the note lacks.
    h.raw = raw_fields(3030, 64, 12, 34713);  // 3040 is not below 3030 + 10
    EXPECT_EQ(decode_nef(handmade(h)).error(), RawdecError::not_here("no NEFLinearizationTable"));

    // A high-efficiency stream is refused even with a linearisation table.
    Handmade he;
    he.raw = raw_fields(640, 64, 14, 34713);
    // The first bytes of the stream mark it. The table of 600 zeros names no readable kind, so
    // this error also shows that the stream is examined before the table.
    he.strip = {0xFF, 0x10, 0xFF, 0x50, 0, 0, 0, 0};
    he.note.set_bytes(0x0096, rawgen::kUndefined, Bytes(600, 0));
    EXPECT_EQ(decode_nef(handmade(he)).error(),
              RawdecError::not_here("a Nikon High Efficiency NEF"));

    // Compression 7 words: a linearisation table v >> 4 unless the camera's 12-bit white is high.
    Handmade big;
    big.raw = raw_fields(640, 64, 12, 34713);
    // Exactly two bytes a sample, though the directory says 12 bits. Together with compression 7
    // in the note this selects 16-bit words.
    big.strip = Bytes(640 * 64 * 2, 0);
    big.note.set(0x0093, rawgen::kShort, {7});
    const RawFrame words = ok(decode_nef(handmade(big)));
    // The Packed14 alternative also carries whole words; bits_per_sample is what tells the two
    // apart.
    EXPECT_TRUE(std::holds_alternative<coding::Packed14>(words.coding));
    EXPECT_EQ(words.bits_per_sample, 16u);
    ASSERT_TRUE(words.linearization);
    // The table brings words down to 12 bits: 4095 >> 4 = 255 and 65535 >> 4 = 4095.
    EXPECT_EQ((*words.linearization)[4095], 255u);
    EXPECT_EQ((*words.linearization)[65535], 4095u);
}

TEST(NefReader, RawDirectoryChoice) {
    // The CFA directory with the most pixels, the later one on a tie; NewSubfileType 1 is never
    // the raw frame.
    const auto dir = [](std::uint64_t w, std::uint64_t h) {
        TiffDir d;
        d.set(256, rawgen::kLong, {w});
        d.set(257, rawgen::kLong, {h});
        return d;
    };
    for (const bool larger_first : {false, true}) {
        std::vector<TiffDir> dirs = {dir(2000, 1500), dir(4000, 3000), dir(4000, 3000)};
        // Swapped, the order becomes large, large, small, and the second of the equal pair is at
        // index 1. Unswapped it is at index 2, so neither "first" nor "last directory" passes both
        // rounds.
        if (larger_first) std::swap(dirs[0], dirs[2]);
        const Bytes file = rawgen::write_tiff(dirs, true);
        const TiffView view = *TiffHeader::parse(file);
        const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
        ASSERT_EQ(ifds.size(), 3u);
        const std::vector<const Ifd*> all = {&ifds[0], &ifds[1], &ifds[2]};
        const Ifd* chosen = largest_cfa_ifd(view, all);
        EXPECT_EQ(chosen, larger_first ? &ifds[1] : &ifds[2]) << larger_first;
    }
    Handmade preview;
    preview.raw = raw_fields(640, 64, 14, 1);
    // Takes the place of the 0 that handmade gives tag 254. The size, depth and strip would
    // otherwise do for a frame, so the mark alone causes the refusal.
    preview.raw.push_back({254, rawgen::kLong, {1}});
    preview.strip = Bytes(640 * 64 * 2, 0);
    EXPECT_EQ(decode_nef(handmade(preview)).error(), RawdecError::not_here("no CFA raw frame"));
}

TEST(NefReader, ModelRules) {
    // An uncompressed 12-bit COOLPIX strip takes the COOLPIX layout only when W x 3 / 2 is a
    // multiple of 4 (640), else plain 12-bit pieces (642).
    for (const std::uint64_t w : {640u, 642u}) {
        Handmade coolpix;
        coolpix.make = "NIKON";
        coolpix.model = "COOLPIX P7700";
        coolpix.raw = raw_fields(w, 4, 12, 1);
        // At 640 a row is 960 bytes, a multiple of 4; at 642 it is 963, which is not. The strip is
        // full in both rounds, so the row length alone decides the layout.
        coolpix.strip = Bytes(w * 4 * 3 / 2, 0);
        const RawFrame f = ok(decode_nef(handmade(coolpix)));
        EXPECT_EQ(std::holds_alternative<coding::OlympusCoded>(f.coding), w == 640) << w;
        EXPECT_EQ(f.bits_per_sample, 12u);
    }
    // Compression 7 words of a body whose 12-bit white level is 65504: no linearisation table.
    Handmade words;
    words.make = "NIKON";
    words.model = "COOLPIX P7700";
    words.raw = raw_fields(640, 4, 12, 34713);
    words.strip = Bytes(640 * 4 * 2, 0);
    words.note.set(0x0093, rawgen::kShort, {7});
    const RawFrame w = ok(decode_nef(handmade(words)));
    EXPECT_TRUE(std::holds_alternative<coding::Packed14>(w.coding));
    // The white level of 65504 already belongs to full 16-bit words; shifting them down by 4 would
    // leave every sample far below it.
    EXPECT_FALSE(w.linearization);
    // Tag 0x000C of (2.0, 0.0) is passed over for tag 0x0097.
    Handmade balance;
    // Two fractions, red 2/1 and blue 0/1. The zero blue makes the whole tag unusable, its valid
    // red included, and the balance comes from 0x0097.
    balance.raw = raw_fields(640, 64, 14, 1);
    balance.strip = Bytes(640 * 64 * 2, 0);
    balance.note.set(0x000C, rawgen::kRational, {2, 1, 0, 1});
    Bytes v0102(40, 0);
    std::copy_n("0102", 4, v0102.begin());
    v0102[11] = 2;
    v0102[13] = 1;
    v0102[17] = 4;
    v0102[15] = 1;
    balance.note.set_bytes(0x0097, rawgen::kUndefined, v0102);
    const RawFrame b = ok(decode_nef(handmade(balance)));
    EXPECT_EQ(b.stated_white, (std::array<float, 4>{2, 1, 4, 1}));
    EXPECT_EQ(b.as_shot_neutral, (std::vector<double>{0.5, 1.0, 0.25}));
    // With both fractions above zero, 3/2 and 5/4, this tag goes before 0x0097, which is still in
    // the note.
    balance.note.set(0x000C, rawgen::kRational, {3, 2, 5, 4});
    EXPECT_EQ(ok(decode_nef(handmade(balance))).stated_white,
              (std::array<float, 4>{1.5, 1, 1.25, 1}));
    // The D1 takes unit multipliers whatever its note says; the D1X a vertical scale of 2 (each
    // at its table's frame size, 12-bit strips).
    Handmade d1 = balance;
    d1.model = "NIKON D1";
    d1.raw = raw_fields(2000, 1312, 12, 1);
    d1.strip = Bytes(2000 * 1312 * 3 / 2, 0);
    const RawFrame one = ok(decode_nef(handmade(d1)));
    EXPECT_EQ(one.stated_white, (std::array<float, 4>{1, 1, 1, 1}));
    EXPECT_EQ(one.default_scale, (std::array<double, 2>{1.0, 1.0}));
    d1.model = "NIKON D1X";
    d1.raw = raw_fields(4024, 1324, 12, 1);
    d1.strip = Bytes(4024 * 1324 * 3 / 2, 0);
    const RawFrame x = ok(decode_nef(handmade(d1)));
    EXPECT_EQ(x.default_scale, (std::array<double, 2>{1.0, 2.0}));
    EXPECT_EQ(x.stated_white, (std::array<float, 4>{1.5, 1, 1.25, 1}));
    // Without maker-note black levels the camera table's are used (400 for the D850), and four
    // zeros for a body it does not list.
    EXPECT_EQ(b.black_levels, (std::vector<double>{400, 400, 400, 400}));
    EXPECT_EQ(one.black_levels, (std::vector<double>{0, 0, 0, 0}));
}

TEST(NefReader, RawgenFilesOfEveryCoding) {
    struct Case {
        NefCoding coding;
        std::uint32_t bits;
        std::uint32_t compression;
        bool curve;
    };
    // Only the lossy codings come with a curve; the lossless ones have a table tag but no curve in
    // it.
    for (const Case c :
         {Case{NefCoding::Lossless12, 12, 34713, false},
          Case{NefCoding::Lossless14, 14, 34713, false}, Case{NefCoding::Lossy12, 12, 34713, true},
          Case{NefCoding::Lossy14, 14, 34713, true}, Case{NefCoding::Packed12, 12, 1, false},
          Case{NefCoding::Packed14, 14, 1, false}, Case{NefCoding::Plain16, 16, 1, false}}) {
        const Bytes file = nef(options(640, 64, c.coding));
        ASSERT_EQ(choose_raw_reader(file), RawReader::Nef);
        const RawFrame f = ok(decode_nef(file));
        EXPECT_EQ(f.bits_per_sample, c.bits) << static_cast<int>(c.coding);
        EXPECT_EQ(f.compression, c.compression);
        EXPECT_EQ(f.linearization.has_value(), c.curve);
        EXPECT_EQ(f.format, RawFormat::Nef);
        // rawgen's default balance is red 2 and blue 1.5, so the neutral is 1 / 2, 1 and 1 / 1.5.
        EXPECT_EQ(f.as_shot_neutral, (std::vector<double>{0.5, 1.0, 1.0 / 1.5}));
        const std::uint32_t b = bits_of(c.coding);
        // The black level is stated at 14-bit scale and follows the depth of the samples: 600 at
        // 14 bits, 600 >> 2 = 150 at 12. Plain16 counts as 14 here, so its white level is 16383
        // and not 65535.
        EXPECT_EQ(f.black_levels, std::vector<double>(4, static_cast<double>(600u >> (14 - b))));
        EXPECT_EQ(f.white_levels, (std::vector<double>{b == 12 ? 4095.0 : 16383.0}));
    }
}

TEST(NefReader, TheFourColorBodyTakesItsOwnRecord) {
    auto o = options(2576, 1924, NefCoding::Packed12);
    o.make = "NIKON";
    o.model = "E5700";
    Samples mosaic;
    const Bytes file = nef(o, &mosaic);
    const RawFrame f = ok(decode_nef(file));
    EXPECT_TRUE(std::holds_alternative<coding::Plain>(f.coding));  // the E-series 12-bit strip
    EXPECT_EQ(f.cfa_rows, 8u);
    EXPECT_EQ(f.cfa_cols, 2u);
    // One entry for each cell of the 8 x 2 pattern; the black levels are spread over the same 16
    // cells.
    EXPECT_EQ(f.cfa_pattern.size(), 16u);
    EXPECT_EQ(f.black_levels.size(), 16u);
    EXPECT_EQ(f.white_levels, (std::vector<double>{4095.0}));
    ASSERT_TRUE(f.color_matrices[0]);
    // Four colours by three, where a three-colour body would have nine entries.
    EXPECT_EQ(f.color_matrices[0]->size(), 12u);
    EXPECT_EQ(f.as_shot_neutral, std::nullopt);
    EXPECT_EQ(f.stated_white, (std::array<float, 4>{1, 1, 1, 1}));  // E5700: unit multipliers
    EXPECT_EQ(f.illuminants, (std::array<std::uint32_t, 3>{21, 0, 0}));
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    const auto unpacked = unpack_mosaic(file, *prepared, nullptr);
    ASSERT_TRUE(unpacked);
    // Unpacking yields just the window that the prepared frame asks for, so the written mosaic, in
    // rows of 2576, is cut to the same window before the two are compared.
    const Samples expected = testing::window(mosaic, 2576, *prepared);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), unpacked->data()));
}

TEST(NefReader, Refusals) {
    const Bytes good = nef(options(640, 64, NefCoding::Lossless14));
    // Each case starts from a lossless file that differs from the good one by its edit alone, so
    // the expected words can be traced to that edit.
    const auto with_options = [](auto edit) {
        auto o = options(640, 64, NefCoding::Lossless14);
        edit(o);
        return nef(o);
    };
    struct Case {
        std::string name;
        Bytes file;
        RawdecError error;
    };
    Handmade three;
    three.raw = raw_fields(640, 64, 14, 1);
    three.strip = Bytes(640 * 64 * 2, 0);
    // One level for each of the four positions would be needed; three are refused rather than
    // filled up.
    three.note.set(0x003D, rawgen::kShort, {1, 2, 3});
    Handmade depth;
    // The depth is checked before the strip's size: eight bytes are far too few for the frame, yet
    // the error names the size or depth.
    depth.raw = raw_fields(640, 64, 16, 1);
    depth.strip = Bytes(8, 0);
    Handmade past;
    past.raw = raw_fields(640, 64, 14, 1);
    past.raw.push_back({273, rawgen::kLong, {8}});
    // No strip is attached, so these two tags stand: 2^30 bytes from offset 8, well beyond a file
    // this small.
    past.raw.push_back({279, rawgen::kLong, {1u << 30}});
    Handmade coding;
    coding.raw = raw_fields(640, 64, 14, 99);
    coding.strip = Bytes(8, 0);
    Handmade zero_rows;
    zero_rows.raw = raw_fields(640, 64, 14, 1);
    // The strip itself holds every sample. Zero rows in a strip still describe no layout, and that
    // counts as damage.
    zero_rows.raw.push_back({278, rawgen::kLong, {0}});
    zero_rows.strip = Bytes(640 * 64 * 2, 0);
    const Case cases[] = {
        {"not a TIFF", Bytes{'I', 'I', 43, 0, 0, 0, 0, 0}, RawdecError::not_here("not a TIFF")},
        {"no linearisation", with_options([](auto& o) { o.linearization_tag = false; }),
         RawdecError::not_here("no NEFLinearizationTable")},
        {"F1", with_options([](auto& o) { o.version = "F1"; }),
         RawdecError::not_here(kNikonKindNotRead)},
        {"orientation 9", with_options([](auto& o) { o.orientation = 9; }),
         RawdecError::not_here("an orientation tag outside 1 to 8")},
        {"no geometry", with_options([](auto& o) {
             o.model = "NIKON D9999";
             // Without a table row for the camera the file's own pattern could still serve. With
             // that tag gone as well, nothing gives the geometry.
             o.cfa_tag = false;
         }),
         RawdecError::not_here("a camera and frame size without geometry")},
        // A body without a row whose file states its pattern: what it lacks next.
        {"no row", with_options([](auto& o) { o.model = "NIKON D9999"; }),
         RawdecError::not_here("a camera without calibrations")},
        {"mixed-case make",
         [&] {
             // The CFA tag is dropped so that a failed camera lookup shows up as missing geometry.
             // The changed letter keeps the text's length, so no offset in the file moves.
             Bytes f = with_options([](auto& o) { o.cfa_tag = false; });
             const std::string needle = "NIKON CORPORATION";
             auto at = std::search(f.begin(), f.end(), needle.begin(), needle.end());
             // Turns the make into "NiKON CORPORATION", which the table does not match: the lookup
             // respects letter case.
             at[1] = 'i';
             return f;
         }(),
         RawdecError::not_here("a camera and frame size without geometry")},
        {"three black levels", handmade(three),
         RawdecError::not_here("a black level not read here")},
        {"depth", handmade(depth), RawdecError::not_here("a NEF frame of this size or depth")},
        {"strip past the end", handmade(past),
         RawdecError::damaged("a raw strip past the end of the file")},
        {"coding", handmade(coding), RawdecError::not_here("a Nikon coding not read here")},
        {"rows per strip 0", handmade(zero_rows), RawdecError::damaged("the strip layout")},
    };
    for (const Case& c : cases) {
        const auto f = decode_nef(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
}

// ---------------------------------------------------------------------------------------------
// Small NEF
// ---------------------------------------------------------------------------------------------

TEST(SmallNef, CurveAndConversion) {
    const auto& curve = small_nef_curve();
    EXPECT_EQ(curve[60], 0u);
    // Every 128th entry.
    constexpr std::array<std::uint16_t, 25> kEvery128 = {
        0,     44,    220,   485,   806,   1162,  1548,  1968,  2434,  2968,  3595,  4341, 5230,
        6273,  7464,  8774,  10152, 11523, 12804, 13918, 14811, 15465, 15898, 16153, 16287};
    for (std::size_t k = 0; k < kEvery128.size(); ++k) {
        EXPECT_EQ(curve[128 * k], kEvery128[k]) << 128 * k;
    }
    // The samples above leave 127 entries unseen between each two. A curve that never falls and
    // never rises by more than 11 leaves no room for a stray value among them.
    for (std::size_t i = 1; i < curve.size(); ++i) {
        ASSERT_LE(curve[i] - curve[i - 1], 11) << i;
        ASSERT_GE(curve[i], curve[i - 1]) << i;
    }
    // Two pairs: Y 2047 (bright: grey from curve[2467]), Y 2046 with grey chroma; then a pair
    // whose own chroma is used for both of its pixels.
    const auto pair = [](std::uint32_t y1, std::uint32_t y2, std::uint32_t cb, std::uint32_t cr) {
        // Two pixels take six bytes: four 12-bit values, low bits first, as y1, y2, cb, cr. For
        // 2047 and 2046 (0x7FF, 0x7FE) the first three bytes are FF, E7, 7F.
        return Bytes{static_cast<std::uint8_t>(y1),
                     static_cast<std::uint8_t>((y1 >> 8) | (y2 & 15) << 4),
                     static_cast<std::uint8_t>(y2 >> 4),
                     static_cast<std::uint8_t>(cb),
                     static_cast<std::uint8_t>((cb >> 8) | (cr & 15) << 4),
                     static_cast<std::uint8_t>(cr >> 4)};
    };
    Bytes row = pair(2047, 2046, 2048, 2048);
    // Chroma 100 above and 100 below the grey value of 2048, so a pixel that takes in any of it is
    // no longer grey.
    const Bytes last = pair(1000, 1000, 2148, 1948);
    row.insert(row.end(), last.begin(), last.end());
    Samples out(12, 0);
    convert_small_nef_row(row, 4, out);
    // 2047 x 3072 / 2549 is just above 2467, the entry that all three colours of a bright pixel
    // take.
    EXPECT_EQ(out[0], curve[2467]);
    EXPECT_EQ(out[1], curve[2467]);
    EXPECT_EQ(out[2], curve[2467]);
    // The second pixel averages with the next pair's chroma (2098, 1998).
    EXPECT_NE(out[3], out[5]);
    // The last pair's pixels share its chroma: equal luma gives equal colour.
    EXPECT_EQ(out[6], out[9]);
    EXPECT_EQ(out[7], out[10]);
    EXPECT_EQ(out[8], out[11]);
    // Grey chroma on both pairs: both pixels of the first pair are grey; Y 2046 goes through the
    // colour formulas (y = 2046 x 3072 / 2549) and lands on the same entry.
    Bytes grey = pair(2046, 1000, 2048, 2048);
    const Bytes next = pair(500, 500, 2048, 2048);
    grey.insert(grey.end(), next.begin(), next.end());
    convert_small_nef_row(grey, 4, out);
    // The index is cut, not rounded: 2046 gives 2465.8 and so entry 2465, and 1000 below gives
    // 1205.
    const std::uint16_t g = curve[static_cast<std::size_t>(2046 * (3072.0 / 2549))];
    EXPECT_EQ((Samples{out[0], out[1], out[2]}), (Samples{g, g, g}));
    const std::uint16_t g2 = curve[static_cast<std::size_t>(1000 * (3072.0 / 2549))];
    EXPECT_EQ((Samples{out[3], out[4], out[5]}), (Samples{g2, g2, g2}));
}

TEST(SmallNef, OnlyWholeEvenStripsAreSmall) {
    // An odd width, or a strip one byte longer than W x H x 3, is no small NEF.
    for (const auto& [w, extra, small] :
         {std::tuple{64u, 0u, true}, std::tuple{63u, 0u, false}, std::tuple{64u, 1u, false}}) {
        Handmade h;
        h.raw = raw_fields(w, 4, 12, 34713);
        // Two pixels in six bytes make three bytes a pixel, 64 x 4 x 3 = 768 for the whole strip.
        // Compression and depth are those of an ordinary Huffman-coded file, so the size is what
        // sets a small NEF apart.
        h.strip = Bytes(w * 4 * 3 + extra, 0);
        EXPECT_EQ(find_small_nef(handmade(h)).has_value(), small) << w << " " << extra;
    }
}

TEST(SmallNef, ReaderUnpackAndDevelop) {
    auto o = options(64, 16, NefCoding::Small);
    // An ordinary NEF with this orientation is refused; a small one ignores the tag and reports 1.
    o.orientation = 9;
    // A row of 64 pixels is 192 bytes, which is 128 values of 12 bits, so the mosaic is made twice
    // as wide as the picture. Values of 11 bits stay below 2048.
    Samples ycc = rawgen::make_mosaic(128, 16, 11, 4);
    const Bytes file = rawgen::make_nef(ycc, o);
    const RawFrame f = ok(decode_nef(file));
    EXPECT_EQ(f.format, RawFormat::SmallNef);
    EXPECT_EQ(f.orientation, 1);
    EXPECT_EQ(f.samples_per_pixel, 3u);
    const auto& small = std::get<coding::NikonSmall>(f.coding);
    const auto samples = unpack_small_nef(file, small);
    ASSERT_TRUE(samples);
    EXPECT_EQ(samples->size(), 64u * 16u * 3u);
    // Ends the file ten bytes into the strip while the coding still describes all of it. The
    // unpacker has to check the range against the bytes it is given, not rely on the earlier
    // decode.
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(small.offset + 10));
    EXPECT_EQ(unpack_small_nef(cut, small).error(), RawdecError::damaged(kSmallNefPastEnd));
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    const auto developed =
        develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
    ASSERT_TRUE(developed) << developed.error().message();
    EXPECT_EQ(developed->width, 64u);
    EXPECT_EQ(developed->height, 16u);
}

// ---------------------------------------------------------------------------------------------
// Through the front end's steps
// ---------------------------------------------------------------------------------------------

TEST(NefDevelop, EveryCodingUnpacksToTheWrittenMosaicAndDevelops) {
    for (const NefCoding c :
         {NefCoding::Lossless12, NefCoding::Lossless14, NefCoding::Lossy12, NefCoding::Lossy14,
          NefCoding::Packed12, NefCoding::Packed14, NefCoding::Plain16}) {
        auto o = options(640, 48, c);
        // Row 20 of 48 puts rows on both sides of the change of table. The lossless codings have
        // no second table and get 0.
        o.split_row = c == NefCoding::Lossy12 || c == NefCoding::Lossy14 ? 20 : 0;
        // The other codings are written big-endian; whole 16-bit words are where a mistaken byte
        // order would show directly in the samples.
        o.little_endian = c == NefCoding::Plain16;
        Samples mosaic;
        const Bytes file = nef(o, &mosaic);
        const auto prepared = prepare_develop(file, {});
        ASSERT_TRUE(prepared) << prepared.error().message();
        const auto unpacked = unpack_mosaic(file, *prepared, nullptr);
        ASSERT_TRUE(unpacked) << unpacked.error().message();
        const Samples expected = testing::window(mosaic, 640, *prepared);
        // Exact equality holds for the lossy codings as well, so rawgen's curve must map its codes
        // back to the very samples that were written.
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), unpacked->data()))
            << static_cast<int>(c);
        const auto developed =
            develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << developed.error().message();
        // Only the width is checked after developing, against the crop; the sample values were
        // already compared before it.
        EXPECT_EQ(developed->width, prepared->crop_width);
    }
}

}  // namespace
}  // namespace tervix::rawdec
