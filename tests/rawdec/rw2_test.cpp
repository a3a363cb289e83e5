// The RW2 reader and its codings on rawgen files: every RawFormat round trip through the front
// end's unpack and develop, the block and tile decoders' worked values, page rotation, the
// RawFormat 8 table checks, and every refusal in its words.
#include "rawdec/rw2.h"

#include <gtest/gtest.h>

#include "maker_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/rw2_codec.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace rw2_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using namespace testing;

rawgen::Rw2Options options(std::uint64_t w, std::uint64_t h, std::uint32_t raw_format,
                           std::uint32_t bits = 12) {
    rawgen::Rw2Options o;
    o.width = w;
    o.height = h;
    o.raw_format = raw_format;
    o.bits = bits;
    return o;
}

Bytes rw2(const rawgen::Rw2Options& o, Samples* mosaic_out = nullptr) {
    Samples mosaic =
        rawgen::make_mosaic(o.width, o.height, o.raw_format == 0 ? 12 : o.bits, o.width + o.bits);
    Bytes file = rawgen::make_rw2(mosaic, o);
    if (mosaic_out != nullptr) *mosaic_out = std::move(mosaic);
    return file;
}

// ---------------------------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------------------------

TEST(Rw2Develop, EveryRawFormatUnpacksToTheWrittenMosaicAndDevelops) {
    struct Case {
        std::uint32_t raw_format, bits;
        std::uint64_t width, height;
    };
    for (const Case c :
         {Case{0, 12, 100, 30}, Case{0, 14, 100, 30}, Case{2, 12, 112, 30}, Case{3, 12, 112, 30},
          Case{4, 12, 112, 30}, Case{5, 12, 100, 30}, Case{5, 14, 99, 30}, Case{6, 12, 112, 30},
          Case{6, 14, 99, 30}, Case{7, 12, 100, 30}, Case{7, 14, 99, 30}, Case{8, 12, 136, 70},
          Case{8, 14, 100, 40}, Case{8, 16, 100, 40}}) {
        const std::string name =
            "RawFormat " + std::to_string(c.raw_format) + " " + std::to_string(c.bits);
        Samples mosaic;
        const Bytes file = rw2(options(c.width, c.height, c.raw_format, c.bits), &mosaic);
        ASSERT_EQ(choose_raw_reader(file), RawReader::Rw2);
        const auto prepared = prepare_develop(file, {});
        ASSERT_TRUE(prepared) << name << ": " << prepared.error().message();
        EXPECT_EQ(prepared->crop_width, c.width - 64) << name;  // DC-G100 cuts 64 columns
        const auto unpacked = unpack_mosaic(file, *prepared, nullptr);
        ASSERT_TRUE(unpacked) << name << ": " << unpacked.error().message();
        const Samples expected = window(mosaic, c.width, *prepared);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), unpacked->data())) << name;
        const auto developed =
            develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
        ASSERT_TRUE(developed) << name << ": " << developed.error().message();
        EXPECT_EQ(developed->width, c.width - 64) << name;
    }
}

TEST(Rw2Develop, RawFormat8TilesBelowTheWindowAreNotDecoded) {
    // A window of the upper rows only: tiles starting at or below its bottom are skipped, so a
    // lower tile outside the file does not matter.
    const Bytes file = rw2(options(128, 64, 8));
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    PreparedRaw damaged = *prepared;
    damaged.frame.pieces[3].offset = std::uint64_t{1} << 40;  // the tile at (64, 32)
    EXPECT_EQ(unpack_mosaic(file, damaged, nullptr).error(), RawdecError::damaged(kRw2PastEnd));
    damaged.crop_height = 32;
    EXPECT_TRUE(unpack_mosaic(file, damaged, nullptr));
}

// ---------------------------------------------------------------------------------------------
// Worked values
// ---------------------------------------------------------------------------------------------

TEST(Rw2Codec, RotatedBlocksComeFromTheirTurnedPlaces) {
    Bytes piece(3 * kRw2Page);
    for (std::size_t i = 0; i < piece.size(); ++i)
        piece[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    const auto bytes_at = [&](std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> runs) {
        std::array<std::uint8_t, 16> out{};
        std::size_t k = 0;
        for (const auto& [from, to] : runs) {
            for (std::uint64_t i = from; i <= to; ++i) out[k++] = piece[i];
        }
        return out;
    };
    EXPECT_EQ(fetch_rw2_block(piece, 0, true), bytes_at({{8184, 8199}}));
    EXPECT_EQ(fetch_rw2_block(piece, 512, true), bytes_at({{16376, 16383}, {0, 7}}));
    EXPECT_EQ(fetch_rw2_block(piece, 513, true), bytes_at({{8, 23}}));
    EXPECT_EQ(fetch_rw2_block(piece, 1024, true), bytes_at({{24568, 24583}}));
    EXPECT_EQ(fetch_rw2_block(piece, 3, false), bytes_at({{48, 63}}));
    // The delta blocks of RawFormats 2 and 3 are stored in turned pages like those of 4 (the peer
    // reads them so, as real files of those bodies are written); the plain layouts other than 5
    // are not.
    for (const std::uint32_t rf : {2u, 3u, 4u, 5u}) EXPECT_TRUE(rw2_rotated(rf)) << rf;
    for (const std::uint32_t rf : {0u, 6u, 7u, 8u}) EXPECT_FALSE(rw2_rotated(rf)) << rf;
    EXPECT_EQ(rw2_samples_per_block(2, 12), 14u);
}

TEST(Rw2Codec, BlockDecoders) {
    const std::array<std::uint8_t, 16> zeros{};
    std::array<std::uint16_t, 14> out{};
    decode_rw2_block_delta(zeros, out);
    EXPECT_EQ(out, (std::array<std::uint16_t, 14>{}));
    // From the top: 0x12 then the four bits 0x3 start the even parity at 0x123.
    std::array<std::uint8_t, 16> start{};
    start[15] = 0x12;
    start[14] = 0x30;
    decode_rw2_block_delta(start, out);
    EXPECT_EQ(out[0], 0x123);
    EXPECT_EQ(out[1], 0);
    // RawFormat 6: a first sample below 15 gives 0; the rest of a zero block is 0.
    std::array<std::uint16_t, 14> rf6{};
    std::array<std::uint8_t, 16> low{};
    low[15] = 0x00;
    low[14] = 0xA0;  // first 12 bits: 0x00A = 10
    decode_rw2_block_rf6(low, 12, rf6);
    EXPECT_EQ(rf6[0], 0);
    // Plain fields: 9 samples of 14 bits in the low 126 bits.
    std::array<std::uint8_t, 16> plain{};
    plain[0] = 0xFF;
    plain[1] = 0x3F;   // sample 0 = 0x3FFF
    plain[15] = 0x3F;  // bits 120-125: the top 6 bits of sample 8
    std::array<std::uint16_t, 9> nine{};
    decode_rw2_block_plain(plain, 14, nine);
    EXPECT_EQ(nine[0], 0x3FFF);
    EXPECT_EQ(nine[8], 0x3F << 8);
    EXPECT_EQ(rw2_samples_per_block(7, 12), 10u);
    EXPECT_EQ(rw2_samples_per_block(7, 14), 9u);
}

// The delta block read one field at a time from the top, as the format is laid out: a parity
// starts at its first non-zero eight bits (with four more below them), a two-bit shift code comes
// before samples 2, 5, 8 and 11, and a field that no longer fits ends the reading (later samples
// repeat their parity's value).
std::array<std::uint16_t, 14> delta_block_by_fields(const std::array<std::uint8_t, 16>& block) {
    std::array<int, 128> bit{};  // bit[0] is the block's most significant
    for (int k = 0; k < 128; ++k) bit[k] = (block[15 - k / 8] >> (7 - k % 8)) & 1;
    int at = 0;
    bool ended = false;
    const auto take = [&](int n) {
        if (ended || at + n > 128) {
            ended = true;
            return -1;
        }
        int v = 0;
        for (int k = 0; k < n; ++k) v = v * 2 + bit[at++];
        return v;
    };
    const std::array<int, 4> shifts = {0, 1, 2, 4};
    std::array<std::int64_t, 2> p{};
    std::array<bool, 2> started{};
    int s = 0;
    std::array<std::uint16_t, 14> out{};
    for (int i = 0; i < 14; ++i) {
        const int j = i % 2;
        if (i % 3 == 2 && !ended) s = std::max(take(2), 0);
        const int b = ended ? -1 : take(8);
        if (b > 0 && !started[j]) {
            started[j] = true;
            p[j] = std::int64_t{b} * 16 + std::max(take(4), 0);
        } else if (b > 0) {
            const int t = shifts[s];
            if (s == 3 || p[j] < (std::int64_t{128} << t)) {
                p[j] = (std::int64_t{b} << t) | (p[j] & ((std::int64_t{1} << t) - 1));
            } else {
                p[j] += (std::int64_t{b} - 128) * (std::int64_t{1} << t);
            }
        }
        out[i] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(p[j], 0, 65535));
    }
    return out;
}

TEST(Rw2Codec, DeltaBlocksMatchTheirFieldByFieldReading) {
    // Random blocks (most with both first samples set, the common case), and the same blocks with
    // the first or second sample zero, so both parities start late.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next_byte = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint8_t>(state >> 56);
    };
    for (int n = 0; n < 3000; ++n) {
        std::array<std::uint8_t, 16> block{};
        for (auto& b : block) b = next_byte();
        if (n % 3 == 1) block[15] = 0;  // the first sample's eight bits zero
        if (n % 3 == 2) {               // the second sample's
            block[14] &= 0xF0;
            block[13] &= 0x0F;
        }
        std::array<std::uint16_t, 14> out{};
        decode_rw2_block_delta(block, out);
        ASSERT_EQ(out, delta_block_by_fields(block)) << "block " << n;
    }
}

TEST(Rw2Codec, WordsDropTheirLowFourBits) {
    const Bytes file = {0xF0, 0xFF, 0x35, 0x12};
    Samples mosaic(2);
    const MosaicSink sink{mosaic, 0, 0, 2, 1, {}};
    coding::PanasonicCoded c;
    c.raw_format = 0;
    c.bits = 12;
    const std::vector<RawPiece> pieces = {{0, 4}};
    ASSERT_TRUE(unpack_rw2(file, pieces, 2, 1, c, sink, nullptr));
    EXPECT_EQ(mosaic, (Samples{4095, 0x123}));
    EXPECT_EQ(unpack_rw2(file, pieces, 2, 2, c, sink, nullptr).error(),
              RawdecError::damaged(kRw2EndEarly));
    // The unpacking step's own refusals: no piece, a piece past the file, codes that form no
    // table.
    EXPECT_EQ(unpack_rw2(file, {}, 2, 1, c, sink, nullptr).error(),
              RawdecError::damaged("no RW2 samples"));
    const std::vector<RawPiece> past = {{2, 4}};
    EXPECT_EQ(unpack_rw2(file, past, 2, 1, c, sink, nullptr).error(),
              RawdecError::damaged("RW2 samples past the end of the file"));
    coding::PanasonicCoded rf8;
    rf8.raw_format = 8;
    rf8.bits = 12;
    rf8.codes = {{2, 4}};  // a value that does not fit its length
    EXPECT_EQ(unpack_rw2(file, pieces, 2, 1, rf8, sink, nullptr).error(),
              RawdecError::damaged("a RawFormat 8 code"));
}

// Fields most significant bit first into bytes filled from their least significant bit.
Bytes rf8_bits(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> fields) {
    Bytes out;
    std::uint32_t count = 0;
    for (const auto& [value, n] : fields) {
        for (std::uint32_t i = n; i-- > 0;) {
            if (count % 8 == 0) out.push_back(0);
            out.back() =
                static_cast<std::uint8_t>(out.back() | (((value >> i) & 1u) << (count % 8)));
            ++count;
        }
    }
    return out;
}

TEST(Rw2Codec, Rf8DifferencesAndANegativePredictor) {
    // Four 2-bit codes: symbol k is code k, k difference bits. Symbol 3 with 2 gives -5, with 5
    // gives 5; a predictor at -5 stores 0 and keeps -5 (then + 7 stores 2).
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> codes = {
        {2, 0}, {2, 1}, {2, 2}, {2, 3}};
    const auto table = build_rw2_code_table(codes);
    ASSERT_TRUE(table);
    const Bytes data = rf8_bits({{3, 2},
                                 {2, 3},
                                 {3, 2},
                                 {5, 3},
                                 {3, 2},
                                 {5, 3},
                                 {3, 2},
                                 {5, 3},
                                 {3, 2},
                                 {7, 3},
                                 {0, 2},
                                 {3, 2},
                                 {5, 3},
                                 {0, 2}});
    Samples mosaic(8);
    const MosaicSink sink{mosaic, 0, 0, 4, 2, {}};
    ASSERT_TRUE(decode_rw2_tile(data, {0, 0, 4, 2}, 2, *table, sink, nullptr));
    EXPECT_EQ(mosaic, (Samples{0, 5, 2, 10, 5, 5, 5, 5}));
    // The same tile cut to 4 of its 5 bytes reads zeros past its end and fails after the pair.
    EXPECT_EQ(
        decode_rw2_tile(std::span(data).first(4), {0, 0, 4, 2}, 2, *table, sink, nullptr).error(),
        RawdecError::damaged(kRf8TileEndsEarly));
    // A prefix no code starts.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> sparse = {{2, 0}};
    EXPECT_EQ(decode_rw2_tile(rf8_bits({{3, 2}}), {0, 0, 2, 2}, 2, *build_rw2_code_table(sparse),
                              sink, nullptr)
                  .error(),
              RawdecError::damaged(kRf8CodeNotInTable));
}

TEST(Rw2Codec, CodeTables) {
    using Codes = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
    EXPECT_FALSE(build_rw2_code_table(Codes{}));
    EXPECT_FALSE(build_rw2_code_table(Codes{{17, 0}}));
    EXPECT_FALSE(build_rw2_code_table(Codes{{2, 4}}));
    const auto t = build_rw2_code_table(Codes{{2, 1}, {1, 1}, {2, 1}});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bits, 2u);
    // The 1-bit code claims 10 and 11 first; code 01 goes to the first 2-bit entry in list order.
    EXPECT_EQ(t->entries[2], (std::array<std::uint8_t, 2>{1, 1}));
    EXPECT_EQ(t->entries[1], (std::array<std::uint8_t, 2>{0, 2}));
    EXPECT_EQ(t->entries[0], (std::array<std::uint8_t, 2>{0, 0}));
}

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

TEST(Rw2Reader, LevelsBalanceAndPattern) {
    auto o = options(112, 20, 4);
    o.model = "DMC-GH4";  // active area from (8, 8)
    o.width = 308;
    o.sensor_pattern = 1;
    const auto f = decode_rw2(rw2(o));
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{8, 8, 12, 108}));
    EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));  // moved by (8, 8)
    EXPECT_EQ(f->black_levels, (std::vector<double>{75, 76, 76, 77}));   // RawFormat 4: + 15
    EXPECT_EQ(*f->as_shot_neutral, (std::vector<double>{256.0 / 500, 1.0, 256.0 / 400}));
    EXPECT_EQ(f->compression, 34316u);
    EXPECT_EQ(f->pieces[0].length, kRw2Page);  // 22 x 20 x 16 = 7,040 bytes: one whole page

    o.black = {0, 0, 0};
    EXPECT_EQ(decode_rw2(rw2(o))->black_levels, (std::vector<double>{142, 142, 142, 142}));
    o.black = {0, 1, 0};
    EXPECT_EQ(decode_rw2(rw2(o))->black_levels, (std::vector<double>{15, 16, 16, 15}));
    o.raw_format = 6;
    o.black = {0, 0, 0};
    EXPECT_EQ(decode_rw2(rw2(o))->black_levels, (std::vector<double>{0, 0, 0, 0}));

    auto p = options(100, 20, 7);
    p.sensor_pattern = 4;  // B G / G R at the sensor origin, DC-G100 starts at (0, 0)
    const auto g = decode_rw2(rw2(p));
    ASSERT_TRUE(g);
    EXPECT_EQ(g->cfa_pattern, (std::vector<std::uint8_t>{2, 1, 1, 0}));
    EXPECT_EQ(g->white_levels, std::vector<double>{4095});  // the row's
    EXPECT_EQ(std::get<coding::PanasonicCoded>(g->coding).coded_rows, 4u);
}

TEST(Rw2Reader, OldWhiteBalanceTags) {
    // Tags 36 and 38 renamed 17 and 18: red and blue from them, green 256.
    Bytes file = renamed(renamed(rw2(options(112, 20, 2)), 36, 17), 38, 18);
    const auto f = decode_rw2(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(*f->as_shot_neutral, (std::vector<double>{256.0 / 500, 1.0, 256.0 / 400}));
}

TEST(Rw2Reader, SizesOfTheCodedPieces) {
    // RawFormat 3 at width 5000 is refused, 5012 read; RawFormat 4's 21,766,400 bytes at
    // 5012 x 3800 round up to whole pages.
    Bytes rf3 = rw2(options(5012, 2, 3));
    ASSERT_TRUE(decode_rw2(rf3)) << decode_rw2(rf3).error().message();
    // Its turned pages are whole too: two rows of 358 blocks take one page.
    EXPECT_EQ(decode_rw2(rf3)->pieces[0].length, 16384u);
    EXPECT_EQ(decode_rw2(with_value(rf3, 2, 5000)).error(),
              RawdecError::not_here("an RW2 frame of this size"));
    Bytes rf4 = with_value(rw2(options(5012, 2, 4)), 3, 3800);
    rf4.resize(rf4.size() + 21774336, 0);
    const auto f = decode_rw2(rf4);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->pieces[0].length, 21774336u);
}

TEST(Rw2Reader, HeaderForms) {
    EXPECT_TRUE(is_rw2(Bytes{'I', 'I', 'U', 0}));
    EXPECT_FALSE(is_rw2(Bytes{'M', 'M', 0, 'U'}));
    EXPECT_EQ(decode_rw2(Bytes{'M', 'M', 0, 'U', 0, 0, 0, 0}).error(),
              RawdecError::not_here("no directory"));
    EXPECT_EQ(decode_rw2(Bytes{'I', 'I', 42, 0, 8, 0, 0, 0}).error(),
              RawdecError::not_here("not an RW2"));
}

TEST(Rw2Reader, Refusals) {
    const Bytes good = rw2(options(112, 20, 2));
    const Bytes rf8 = rw2(options(128, 64, 8));
    auto unknown = options(112, 20, 2);
    unknown.model = "DC-G999";
    unknown.sensor_pattern = 0;  // a body without a row, whose file states no pattern
    auto no_pattern = options(112, 20, 2);
    no_pattern.sensor_pattern = 0;
    auto borders = options(100, 20, 7);
    borders.borders = {12, 9};

    // RawFormat 8 tables edited in place: a tile moved one column left (sharing a column and
    // leaving one uncovered), a code of length 17, a code too large for its length, a non-zero
    // check value.
    Bytes shared = rf8;
    shared[entry_data(shared, 69) + 2 + 4] -= 2;  // tile 1 starts at x = 62
    Bytes long_code = rf8;
    long_code[entry_data(long_code, 64) + 2] = 17;
    Bytes big_code = rf8;
    big_code[entry_data(big_code, 64) + 2] = 2;
    big_code[entry_data(big_code, 64) + 4] = 4;
    big_code[entry_data(big_code, 64) + 5] = 0;
    Bytes check = rf8;
    check[entry_data(check, 65) + 2] = 1;

    struct Case {
        const char* name;
        Bytes file;
        RawdecError error;
    };
    const Case cases[] = {
        {"SensorWidth", without(good, 2), RawdecError::damaged("SensorWidth")},
        {"SensorHeight", without(good, 3), RawdecError::damaged("SensorHeight")},
        {"RawFormat 1", with_value(good, 45, 1),
         RawdecError::not_here("a Panasonic coding not read here")},
        {"RawFormat 3 at 14 bits", with_value(with_value(good, 45, 3), 10, 14),
         RawdecError::not_here("a Panasonic coding not read here")},
        {"RawFormat 0 at 16 bits", with_value(with_value(good, 45, 0), 10, 16),
         RawdecError::not_here("a Panasonic coding not read here")},
        {"width", with_value(good, 2, 95), RawdecError::not_here("an RW2 frame of this size")},
        {"borders", rw2(borders), RawdecError::not_here("a RawFormat 7 frame of this size")},
        {"RawDataOffset", without(without(good, 280), 273), RawdecError::damaged("RawDataOffset")},
        {"past the end", with_value(good, 280, static_cast<std::uint32_t>(good.size())),
         RawdecError::damaged("RW2 samples past the end of the file")},
        {"white balance", with_value(good, 37, 0),
         RawdecError::not_here("no stated white balance")},
        {"black", without(good, 29), RawdecError::not_here("no stated black level")},
        {"geometry", rw2(unknown),
         RawdecError::not_here("a camera and frame size without geometry")},
        {"no pattern", rw2(no_pattern),
         RawdecError::not_here("a camera and frame size without geometry")},
        {"orientation", with_value(good, 274, 9),
         RawdecError::not_here("an orientation tag outside 1 to 8")},
        {"shared column", shared, RawdecError::not_here(kRf8LayoutNotRead)},
        {"code length 17", long_code, RawdecError::not_here(kRf8CodeNotRead)},
        {"code 4 of length 2", big_code, RawdecError::not_here(kRf8CodeNotRead)},
        {"check value", check, RawdecError::not_here(kRf8CodeNotRead)},
        {"no tile widths", without(rf8, 71), RawdecError::not_here(kRf8LayoutNotRead)},
    };
    for (const Case& c : cases) {
        const auto f = decode_rw2(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // StripOffsets stands in for a missing RawDataOffset.
    EXPECT_TRUE(decode_rw2(without(good, 280)));
}

}  // namespace
}  // namespace rw2_cases
}  // namespace tervix::rawdec
