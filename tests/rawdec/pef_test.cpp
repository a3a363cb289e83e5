// The PEF reader and the Pentax Huffman coding: the codings by Compression and sizes, levels and
// balance, every refusal in its words, the decode's table checks and clamps, and rawgen files of
// every coding unpacked and developed through the front end's steps.
#include "rawdec/pef.h"

#include <gtest/gtest.h>

#include "maker_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/pef_codec.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace pef_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using rawgen::PefCoding;
using namespace testing;

rawgen::PefOptions options(std::uint64_t w, std::uint64_t h, PefCoding coding) {
    rawgen::PefOptions o;
    o.width = w;
    o.height = h;
    o.coding = coding;
    return o;
}

std::uint32_t depth(const rawgen::PefOptions& o) {
    return o.coding == PefCoding::Huffman ? o.bits : o.coding == PefCoding::Packed12 ? 12 : 14;
}

Bytes pef(const rawgen::PefOptions& o, Samples* written = nullptr) {
    const Samples mosaic = rawgen::make_mosaic(o.width, o.height, depth(o), 11);
    if (written) *written = mosaic;
    return rawgen::make_pef(mosaic, o);
}

coding::PentaxHuffman rawgen_table() {
    coding::PentaxHuffman t;
    for (const auto& [length, code] : rawgen::pentax_codes()) t.codes.push_back({length, code});
    return t;
}

using Frame = testing::WholeFrame;

TEST(PentaxHuffmanDecode, RoundTripsAndRefusesInItsOwnWords) {
    for (const auto& [w, h] : {std::pair{1u, 7u}, std::pair{2u, 5u}, std::pair{333u, 41u}}) {
        const Samples mosaic = rawgen::make_mosaic(w, h, 14, w);
        const Bytes coded = rawgen::encode_pentax(mosaic, w, h);
        Frame f(w, h);
        ASSERT_TRUE(decode_pentax_huffman(coded, w, h, rawgen_table(), f.sink)) << w;
        EXPECT_EQ(f.samples, mosaic) << w << "x" << h;
        Frame cut(w, h);
        EXPECT_EQ(decode_pentax_huffman(std::span(coded).first(coded.size() / 2), w, h,
                                        rawgen_table(), cut.sink)
                      .error(),
                  RawdecError::damaged(kPentaxStreamEndsEarly));
    }
    Frame f(4, 1);
    // rawgen's codes leave 111111111111 unused: twelve one bits are no code.
    EXPECT_EQ(decode_pentax_huffman(Bytes(4, 0xFF), 4, 1, rawgen_table(), f.sink).error(),
              RawdecError::damaged(kPentaxCodeNotInTable));
    coding::PentaxHuffman bad;
    bad.codes = {{4, 16}};
    EXPECT_EQ(decode_pentax_huffman(Bytes(4, 0), 4, 1, bad, f.sink).error(),
              RawdecError::damaged("a Huffman code past its length"));
    EXPECT_EQ(decode_pentax_huffman(Bytes(4, 0), 4, 1, coding::PentaxHuffman{}, f.sink).error(),
              RawdecError::damaged("an empty Huffman code"));
}

TEST(PentaxHuffmanDecode, AnAccumulatorBelowZeroStoresZeroAndGoesOn) {
    // Symbols by position: code "0" is length 0 (difference 0), "1" + 4 bits is length 4... here
    // a table of two codes: position 0 ("0") and position 1 ("10"), position 2 ("11").
    coding::PentaxHuffman t;
    t.codes = {{1, 0b0}, {2, 0b10}, {2, 0b11}};
    // Row of 4: column 0 difference -3 (length 2: "11" then bits 00), column 1 +1 ("10" then 1),
    // column 2 +2 ("11" then 10) -> -1, column 3 0 ("0").
    Bytes data = {0b11001011, 0b11000000};
    Frame f(4, 1);
    ASSERT_TRUE(decode_pentax_huffman(data, 4, 1, t, f.sink));
    EXPECT_EQ(f.samples, (Samples{0, 1, 0, 1}));
}

TEST(PentaxHuffmanDecode, AOneColumnFrameRunsTheSumsOfItsRowParity) {
    coding::PentaxHuffman t;
    t.codes = {{1, 0b0}, {2, 0b10}, {2, 0b11}};
    // Rows 0..3 take +3 ("11" "11"), +1 ("10" "1"), -2 ("11" "01") and 0 ("0"): row 2 goes on
    // from row 0 (3 - 2) and row 3 from row 1 (1 + 0), not from the row just above.
    const Bytes data = {0b11111011, 0b10100000};
    Frame f(1, 4);
    ASSERT_TRUE(decode_pentax_huffman(data, 1, 4, t, f.sink));
    EXPECT_EQ(f.samples, (Samples{3, 1, 1, 1}));
    // The row decoder words its table refusals as Pentax codes.
    coding::PentaxHuffman bad;
    bad.codes = {{4, 16}};
    EXPECT_EQ(decode_pentax_huffman(data, 1, 4, bad, f.sink).error(),
              RawdecError::damaged("a Pentax code"));
    EXPECT_EQ(decode_pentax_huffman(data, 1, 4, coding::PentaxHuffman{}, f.sink).error(),
              RawdecError::damaged("an empty Pentax code"));
    EXPECT_EQ(decode_pentax_huffman(Bytes(1, 0), 1, 16, t, f.sink).error(),
              RawdecError::damaged(kPentaxStreamEndsEarly));
}

TEST(PefReader, CodingsLevelsAndBalance) {
    struct Case {
        PefCoding coding;
        bool little_endian;
        bool big_endian_words;  // PlainBigEndian (Packed14) whatever the file's order
        std::uint32_t bits;
    };
    for (const Case c :
         {Case{PefCoding::Huffman, false, false, 14}, Case{PefCoding::Huffman, true, false, 12},
          Case{PefCoding::Packed12, false, false, 12}, Case{PefCoding::Plain16, false, false, 16},
          Case{PefCoding::Plain16, true, true, 16}}) {
        auto o = options(320, 64, c.coding);
        o.little_endian = c.little_endian;
        o.bits = c.bits == 16 ? 14 : c.bits;
        const Bytes file = pef(o);
        ASSERT_EQ(choose_raw_reader(file), RawReader::Pef);
        const auto f = decode_pef(file);
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->bits_per_sample, c.bits);
        EXPECT_EQ(std::holds_alternative<coding::Packed14>(f->coding), c.big_endian_words);
        EXPECT_EQ(f->format, RawFormat::Pef);
        EXPECT_EQ(f->black_levels, std::vector<double>(4, 512.0));
        EXPECT_EQ(f->as_shot_neutral, (std::vector<double>{4096.0 / 8000, 1.0, 4096.0 / 6000}));
        EXPECT_EQ(f->white_levels, (std::vector<double>{16316.0}));  // the K-1's row
    }
}

TEST(PefReader, Refusals) {
    const auto with = [](auto edit) {
        auto o = options(320, 64, PefCoding::Huffman);
        edit(o);
        return pef(o);
    };
    // The edits below work on little-endian files.
    const auto little = [](PefCoding c) {
        auto o = options(320, 64, c);
        o.little_endian = true;
        return o;
    };
    const Bytes good = pef(little(PefCoding::Plain16));
    struct Case {
        std::string name;
        Bytes file;
        RawdecError error;
    };
    const Case cases[] = {
        {"no table", with([](auto& o) { o.table_tag = false; }),
         RawdecError::not_here("a Pentax Huffman code not read here")},
        {"16-bit Huffman", with_value(pef(little(PefCoding::Huffman)), 258, 16),
         RawdecError::not_here("a Pentax coding not read here")},
        {"another compression", with([](auto& o) { o.compression = 7; }),
         RawdecError::not_here("a Pentax coding not read here")},
        {"a short 16-bit strip", with_value(good, 279, 320 * 64 * 2 - 1),
         RawdecError::not_here("a Pentax coding not read here")},
        {"packed 14-bit", with_value(pef(little(PefCoding::Packed12)), 258, 14),
         RawdecError::not_here("a Pentax coding not read here")},
        {"no balance", with([](auto& o) { o.wb_tag = false; }),
         RawdecError::not_here("no stated white balance")},
        {"a zero balance", with([](auto& o) { o.wb[2] = 0; }),
         RawdecError::not_here("no stated white balance")},
        {"no black", with([](auto& o) { o.black_tag = false; }),
         RawdecError::not_here("no stated black level")},
        {"no geometry", with([](auto& o) {
             o.model = "PENTAX K-1000000";
             o.cfa_tag = false;
         }),
         RawdecError::not_here("a camera and frame size without geometry")},
        {"no row, a stated pattern", with([](auto& o) { o.model = "PENTAX K-1000000"; }),
         RawdecError::not_here("a camera without calibrations")},
        {"orientation 0", with([](auto& o) { o.orientation = 0; }),
         RawdecError::not_here("an orientation tag outside 1 to 8")},
        {"no width", without(good, 256), RawdecError::damaged("ImageWidth")},
        {"no strips", without(good, 273), RawdecError::damaged("StripOffsets")},
        {"an empty frame", with_value(good, 257, 0),
         RawdecError::not_here("a PEF frame of this size or layout")},
        {"strip past the end", with_value(good, 279, 1u << 30),
         RawdecError::damaged("a raw strip past the end of the file")},
    };
    for (const Case& c : cases) {
        const auto f = decode_pef(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // The exact 16-bit strip size is accepted; a linear frame needs neither balance nor matrix.
    EXPECT_TRUE(decode_pef(good));
    auto linear = little(PefCoding::Plain16);
    linear.wb_tag = false;
    const auto lin = decode_pef(with_value(pef(linear), 262, 34892));
    ASSERT_TRUE(lin) << lin.error().message();
    EXPECT_EQ(lin->photometric, 34892u);
    EXPECT_EQ(lin->as_shot_neutral, std::nullopt);
}

TEST(PefReader, MakesAndModelsItRecognises) {
    struct Case {
        std::string make;
        std::string model;
        bool pef;
    };
    const Case cases[] = {
        {"pentax", "PENTAX K-1", true},  // the make's case is ignored here only
        {"RICOH", "PENTAX K-1", true},
        {"RICOHX", "PENTAX K-1", true},
        {"RICO", "PENTAX K-1", false},
        {"SAMSUNG TECHWIN", "GX-10", true},
        {"SAMSUNG TECHWIN", "GX10", false},
        {"SAMSUNG TECHWIN", "gx-10", false},
        {"SAMSUNG TECHWIN", "", false},
    };
    for (const Case& c : cases) {
        auto o = options(64, 32, PefCoding::Plain16);
        o.make = c.make;
        o.model = c.model;
        EXPECT_EQ(choose_raw_reader(pef(o)) == RawReader::Pef, c.pef) << c.make << " / " << c.model;
    }
    // The tables are asked with the make as stored: a lower-case make finds no row.
    auto lower = options(320, 64, PefCoding::Plain16);
    lower.make = "ricoh imaging company, ltd.";
    lower.cfa_tag = false;
    EXPECT_EQ(decode_pef(pef(lower)).error(),
              RawdecError::not_here("a camera and frame size without geometry"));
    // A GX-1 body states neither balance nor black: it reaches the geometry lookup without them,
    // opens with the frame its file states and is refused when the file states no pattern.
    auto gx = options(64, 32, PefCoding::Plain16);
    gx.make = "SAMSUNG TECHWIN";
    gx.model = "GX-1S";
    gx.wb_tag = false;
    gx.black_tag = false;
    const auto opened = decode_pef(pef(gx));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->sources.black, ValueSource::Reader);
    gx.cfa_tag = false;
    EXPECT_EQ(decode_pef(pef(gx)).error(),
              RawdecError::not_here("a camera and frame size without geometry"));
}

TEST(PefDevelop, EveryCodingUnpacksToTheWrittenMosaicAndDevelops) {
    for (const PefCoding c : {PefCoding::Huffman, PefCoding::Packed12, PefCoding::Plain16}) {
        for (const bool le : {false, true}) {
            auto o = options(320, 48, c);
            o.little_endian = le;
            Samples mosaic;
            const Bytes file = pef(o, &mosaic);
            const auto prepared = prepare_develop(file, {});
            ASSERT_TRUE(prepared) << prepared.error().message();
            const auto unpacked = unpack_mosaic(file, *prepared, nullptr);
            ASSERT_TRUE(unpacked) << unpacked.error().message();
            const Samples expected = window(mosaic, 320, *prepared);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), unpacked->data()))
                << static_cast<int>(c) << " " << le;
            const auto developed =
                develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
            ASSERT_TRUE(developed) << developed.error().message();
            EXPECT_EQ(developed->width, prepared->crop_width);
        }
    }
}

}  // namespace
}  // namespace pef_cases
}  // namespace tervix::rawdec
