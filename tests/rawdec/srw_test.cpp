// The Samsung SRW reader and its codings: 32770, 32772 and 32773 round trips and every failure in
// the decoders' own words; the reader's codings, maker-note levels, measured black and refusals
// on rawgen files; every coding unpacked and developed through the front end's steps.
#include "rawdec/srw.h"

#include <gtest/gtest.h>

#include "maker_develop.h"
#include "maker_fixtures.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/srw_codec.h"
#include "rawgen/bit_writer.h"
#include "rawgen/rawgen.h"
#include "rawgen/srw.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace srw_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using rawgen::SrwCoding;
using namespace testing;

// ---------------------------------------------------------------------------------------------
// Codings
// ---------------------------------------------------------------------------------------------

TEST(SamsungCodings, RoundTripTheEncoders) {
    // Widths 48 and 16 are whole 16-sample blocks, while 40 leaves half a block at the row's end.
    // The 16 x 2 frame has no row 2, so its 32773 rows can't be predicted from above.
    for (const auto& [w, h] : {std::pair{48u, 6u}, std::pair{40u, 4u}, std::pair{16u, 2u}}) {
        const Samples mosaic = rawgen::make_mosaic(w, h, 14, w);
        const auto rows = rawgen::encode_samsung_32770(mosaic, w, h);
        Samples out(w * h, 0);
        ASSERT_TRUE(decode_samsung_32770(rows.strip, rows.table, w, h, nullptr, out));
        EXPECT_EQ(out, mosaic) << "32770 " << w;
        const Samples twelve = rawgen::make_mosaic(w, h, 12, w);
        Samples code(w * h, 0);
        ASSERT_TRUE(decode_samsung_32772(rawgen::encode_samsung_32772(twelve, w, h), w, h,
                                         nullptr, code));
        EXPECT_EQ(code, twelve) << "32772 " << w;
        for (const bool quantised : {false, true}) {
            Samples blocks(w * h, 0);
            const auto done = decode_samsung_32773(
                rawgen::encode_samsung_32773(mosaic, w, h, quantised), w, h, 14, nullptr, blocks);
            // GoogleTest evaluates the streamed text just when the assertion fails, so error()
            // isn't called on a result that holds no error.
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(blocks, mosaic) << "32773 " << quantised << " " << w;
        }
    }
}

// Takes the writer by reference because finish() acts on it. Call this once, after the last put.
Bytes words(rawgen::WordWriter& bits) {
    return bits.finish();
}

// A 32773 row of one 16-sample block with lengths (7, 7, 7, n): kind E adds the quantiser code
// and the block flag. Bits: 2 + 1 + 1 + 8 (+ 4 for a replaced length) + 4 x lengths.
Bytes kind_e_row(std::uint32_t last_length, std::uint32_t sample_bits) {
    // The fields must go in the order the decoder reads them: row fields, four 2-bit length codes,
    // replaced length, samples. Lengths start at 7, code 0 keeps one, code 1 adds one and code 3
    // takes a new 4-bit value. So 8 costs no extra bits (7 + 1), while 9 has to be written out.
    rawgen::WordWriter bits;
    bits.put(0, 2);  // quantiser kept
    bits.put(1, 1);  // pmode kept (7)
    bits.put(0, 1);  // block flag
    bits.put(0, 2);
    bits.put(0, 2);
    bits.put(0, 2);
    if (last_length == 8) {
        bits.put(1, 2);
    } else {
        bits.put(3, 2);
        bits.put(last_length, 4);
    }
    // Every difference 1 except the first group's first, which carries sample_bits.
    for (std::uint32_t g = 0; g < 4; ++g) {
        const std::uint32_t n = g == 3 ? last_length : 7;
        // Differences are two's complement in n bits, so sample_bits must stay below 64 to be
        // positive in the 7-bit first group; the callers pass 5 and 9.
        for (std::uint32_t i = 0; i < 4; ++i) bits.put(g == 0 && i == 0 ? sample_bits : 1, n);
    }
    return words(bits);
}

// The second row decodes to 9 above the base only if the decoder finds it exactly at
// second_row_at. A decoder advancing by bytes or 32-bit words would pass for length 8 and miss the
// row for length 9, where 136 bits end after 17 bytes but the next row starts at 32.
TEST(SamsungCodings, Rows32773AdvanceByWhole128BitSteps) {
    struct Case {
        std::uint32_t last_length;
        std::uint64_t second_row_at;  // from the strip's start
    };
    // (7, 7, 7, 8): 12 + 116 = 128 bits, one step; (7, 7, 7, 9) with its replacement: 136, two.
    for (const Case c : {Case{8, 32}, Case{9, 48}}) {
        // The 16-byte header comes before row 0 and its first byte names the kind. Offsets in the
        // cases count it: 16 + 16 = 32 and 16 + 32 = 48.
        Bytes strip(16, 0);
        strip[0] = 'E';
        const Bytes first = kind_e_row(c.last_length, 5);
        strip.insert(strip.end(), first.begin(), first.end());
        // Pads the first row to its whole steps; for length 9 this fills the second step with
        // zeros that the decoder must skip.
        strip.resize(c.second_row_at, 0);
        const Bytes second = kind_e_row(8, 9);
        strip.insert(strip.end(), second.begin(), second.end());
        Samples out(32, 0);
        const auto done = decode_samsung_32773(strip, 16, 2, 12, nullptr, out);
        ASSERT_TRUE(done) << done.error();
        // The first block has nothing to its left, so it's predicted as 128. The kept quantiser is
        // 0 here, which makes the step 1, and a difference of 5 gives 133.
        EXPECT_EQ(out[0], 128 + 5) << c.last_length;
        // Row 1 starts its groups at the odd offsets: its first sample is column 1.
        EXPECT_EQ(out[16 + 1], 128 + 9) << c.last_length;
    }
}

TEST(SamsungCodings, FailuresInTheDecodersWords) {
    // One output serves each decode below; the largest frame among them is 64 x 2, so the buffer
    // is never the reason for a failure.
    Samples out(64 * 4, 0);
    const Samples mosaic = rawgen::make_mosaic(16, 4, 12, 3);
    const auto rows = rawgen::encode_samsung_32770(mosaic, 16, 4);
    // The table holds one 4-byte little-endian offset per row, so row 3 owns bytes 12 to 15.
    // Setting it to the strip's size tests the boundary: a row must start before the end, not at
    // it.
    Bytes early_table = rows.table;
    early_table[12] = static_cast<std::uint8_t>(rows.strip.size());  // row 3 at the strip's end
    early_table[13] = static_cast<std::uint8_t>(rows.strip.size() >> 8);
    early_table[14] = early_table[15] = 0;
    // The leading bit of a 32770 block asks for prediction from above. Row 0 has no such rows, so
    // this single bit is enough to be refused.
    rawgen::WordWriter above;
    above.put(1, 1);
    // Lengths carry over from block to block, and a replacement has 4 bits and stops at 15, so 17
    // can be reached only by adding one twice. The first length goes 7, 8, 15, 16, 17 over the
    // four blocks of a 64-sample row. The sample bits between must match the lengths in force, or
    // the next block's codes would be read from the wrong place.
    rawgen::WordWriter too_long;
    too_long.put(0, 1);
    too_long.put(0b01010101, 8);  // every length 7 + 1, then for the next block ...
    for (int i = 0; i < 16; ++i) too_long.put(0, 8);
    too_long.put(0, 1);
    too_long.put(0b11000000, 8);  // ... a replacement by 15, three kept
    too_long.put(15, 4);
    for (int i = 0; i < 4; ++i) too_long.put(0, 15);
    for (int i = 0; i < 12; ++i) too_long.put(0, 8);
    too_long.put(0, 1);
    too_long.put(0b01000000, 8);  // 15 + 1 = 16 is kept
    for (int i = 0; i < 4; ++i) too_long.put(0, 16);
    for (int i = 0; i < 12; ++i) too_long.put(0, 8);
    too_long.put(0, 1);
    too_long.put(0b01000000, 8);  // 17 is out of range
    const Bytes above_rows = words(above);
    const Bytes long_rows = words(too_long);
    // Room for four row offsets, all 0. The frame it's used with has two rows, so a table longer
    // than needed has to be accepted for the prediction error to be reached.
    const Bytes four_rows(16, 0);
    // One coded row less its last byte: the next row would start past the strip.
    Bytes cut_row = rawgen::encode_samsung_32773(Samples(16, 300), 16, 1, false);
    cut_row.pop_back();
    struct Case {
        std::string name;
        SamsungResult result;
        std::string text;
    };
    // The decoders run while this array is built; the loop below only compares what they returned.
    // Each entry breaks one thing, so the expected text also fixes which check answers.
    const Case cases[] = {
        {"odd width", decode_samsung_32770(rows.strip, rows.table, 15, 4, nullptr, out),
         "a 32770 frame of odd size"},
        {"odd height", decode_samsung_32770(rows.strip, rows.table, 16, 3, nullptr, out),
         "a 32770 frame of odd size"},
        {"short table",
         decode_samsung_32770(rows.strip, std::span(rows.table).first(15), 16, 4, nullptr, out),
         "a short 32770 row offset table"},
        {"row at the strip's end", decode_samsung_32770(rows.strip, early_table, 16, 4, nullptr, out),
         "32770 row 3 starts past the strip"},
        {"row 0 from above", decode_samsung_32770(above_rows, four_rows, 16, 2, nullptr, out),
         "32770 row 0 predicted from rows above it"},
        {"length 17", decode_samsung_32770(long_rows, Bytes(8, 0), 64, 2, nullptr, out),
         "32770 row 0: a sample length out of range"},
        {"32772 pattern without a code", decode_samsung_32772(Bytes{0xD7, 0xC0}, 4, 1, nullptr, out),
         "32772 row 0: a code not in the table"},
        // Length 12 (ten code bits) and twelve bits: 22 bits from a 2-byte strip.
        {"32772 strip ends early", decode_samsung_32772(Bytes{0xD7, 0x80}, 1, 1, nullptr, out),
         "the 32772 strip ends early"},
        {"32773 kind X", decode_samsung_32773(Bytes(32, 'X'), 16, 1, 12, nullptr, out),
         "a 32773 strip of a kind not read here"},
        {"32773 short header", decode_samsung_32773(Bytes(15, 'K'), 16, 1, 12, nullptr, out),
         "a 32773 strip of a kind not read here"},
        {"32773 depth 0", decode_samsung_32773(Bytes(32, 'K'), 16, 1, 0, nullptr, out),
         "a 32773 sample depth out of range"},
        {"32773 depth 17", decode_samsung_32773(Bytes(32, 'K'), 16, 1, 17, nullptr, out),
         "a 32773 sample depth out of range"},
        {"32773 row past the strip", decode_samsung_32773(cut_row, 16, 2, 12, nullptr, out),
         "32773 row 1 starts past the strip"},
    };
    for (const Case& c : cases) {
        // Must be an ASSERT: the next line reads error(), which is meaningful only on a failed
        // result.
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error(), c.text) << c.name;
    }
}

// A 32773 strip of the kind whose first row starts with these bits (value, count).
Bytes blocks_strip(char kind, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& fields) {
    // Builds the header, the given fields and then 64 zero bytes. The zeros stand for the fields
    // and samples left out: a 16-sample block of 15-bit samples needs 30 bytes, so a refusal comes
    // from the fields and not from running out of strip.
    Bytes strip(16, 0);
    strip[0] = static_cast<std::uint8_t>(kind);
    rawgen::WordWriter bits;
    for (const auto& [value, n] : fields) bits.put(value, n);
    const Bytes coded = bits.finish();
    strip.insert(strip.end(), coded.begin(), coded.end());
    strip.resize(strip.size() + 64, 0);
    return strip;
}

TEST(SamsungCodings, Blocks32773RefuseWhatTheyCannotPredict) {
    Samples out(16 * 4, 0);
    struct Case {
        std::string name;
        Bytes strip;
        std::uint64_t height;
        std::string text;
    };
    // Kind E starts with the 2-bit quantiser code, then the pmode and the block flag; kind K
    // starts at the pmode. A pmode bit of 1 keeps the current mode and 0 is followed by a new
    // 3-bit one, so {0, 1}, {3, 3} selects mode 3, which reads rows above.
    const Case cases[] = {
        {"quantiser code 1", blocks_strip('E', {{1, 2}}), 1,
         "32773 row 0: a quantizer code 1, not seen before"},
        {"quantiser code 2", blocks_strip('E', {{2, 2}}), 1,
         "32773 row 0: a quantizer code 2, not seen before"},
        {"block flag", blocks_strip('E', {{0, 2}, {1, 1}, {1, 1}}), 1,
         "32773 row 0: a block flag of 1, not seen before"},
        {"pmode 3 in row 0", blocks_strip('K', {{0, 1}, {3, 3}}), 1,
         "32773 row 0 predicted from rows above it"},
        {"length past 16", blocks_strip('K', {{1, 1}, {0b11000000, 8}, {15, 4}}), 1, ""},
    };
    for (const Case& c : cases) {
        const auto done = decode_samsung_32773(c.strip, 16, c.height, 12, nullptr, out);
        // An entry without a text is one that must decode, so its error() isn't read.
        if (c.text.empty()) {
            EXPECT_TRUE(done) << c.name;  // 15 is a length like any other
            continue;
        }
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error(), c.text) << c.name;
    }
    // From row 2 on, pmode 0 in the first block reaches left of column 0.
    const Samples mosaic = rawgen::make_mosaic(16, 2, 12, 1);
    // Two good rows come first so that row 2 has rows above it and the refusal can come only from
    // the column. The hand-made row is appended directly, which works because coded rows end on
    // whole 128-bit steps.
    Bytes strip = rawgen::encode_samsung_32773(mosaic, 16, 2, false);
    const Bytes third = blocks_strip('K', {{0, 1}, {0, 3}});
    // Skips the 16-byte header that blocks_strip puts in front, since only the row's bits belong
    // in the middle of a strip. In row 2, mode 0 predicts column 0 from row 1 around column 1 with
    // a tap of -4, that is column -3.
    strip.insert(strip.end(), third.begin() + 16, third.end());
    const auto done = decode_samsung_32773(strip, 16, 3, 12, nullptr, out);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "a 32773 prediction from outside the row");
}

TEST(SamsungCodings, ClampsAndWraps) {
    // Kind E, row 0, first sample: 128 + 0 + d x 1 clamped to 0 .. 4095; kind K wraps.
    const auto first_sample = [](char kind, std::uint32_t length, std::uint32_t raw) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> f;
        if (kind == 'E') f = {{0, 2}, {1, 1}, {0, 1}};
        else f = {{1, 1}};
        // Code 3 replaces the first length and the other three stay at 7. The bits after the raw
        // value come from the zero tail, so only the first sample matters here.
        f.push_back({0b11000000, 8});
        f.push_back({length, 4});
        f.push_back({raw, length});
        Samples out(16, 0);
        const auto done = decode_samsung_32773(blocks_strip(kind, f), 16, 1, 12, nullptr, out);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
        // one. A failed decode is still reported even though out[0] would then be 0, the value the
        // first check below expects.
        EXPECT_TRUE(done) << done.error();
        return out[0];
    };
    // In 15 bits 0x4000 has its sign bit set: 16384 - 32768 = -16384. With the prediction, 128 -
    // 16384 = -16256, which kind E clamps to 0.
    EXPECT_EQ(first_sample('E', 15, 0x4000), 0);          // -16384 below 0
    EXPECT_EQ(first_sample('E', 15, 0x3FFF), 4095);       // +16383 above the depth
    // Kind K has no clamp to the depth: -16256 is kept modulo 65536, so the sample is 49280
    // although the depth is 12 bits.
    EXPECT_EQ(first_sample('K', 15, 0x4000), static_cast<std::uint16_t>(128 - 16384));
    EXPECT_EQ(first_sample('K', 15, 5), 133);
}

// Rows read far from the strip's end and rows read up to it decode alike: the same encoded
// frames with and without slack after the strip, against the written mosaic.
TEST(SamsungCodings, RowsDecodeAlikeFarFromAndAtTheStripsEnd) {
    constexpr std::uint64_t w = 208;
    constexpr std::uint64_t h = 8;
    const Samples mosaic = rawgen::make_mosaic(w, h, 14, 5);
    for (const std::size_t slack : {0u, 3u, 4096u}) {
        auto rows = rawgen::encode_samsung_32770(mosaic, w, h);
        // The slack is 0xA5 and not zero, so a decoder that took bits from behind the strip would
        // be likelier to produce wrong samples than to pass unnoticed. It's appended, so the row
        // offsets in the table still hold.
        rows.strip.resize(rows.strip.size() + slack, 0xA5);
        Samples out(w * h, 0);
        ASSERT_TRUE(decode_samsung_32770(rows.strip, rows.table, w, h, nullptr, out));
        EXPECT_EQ(out, mosaic) << "32770, slack " << slack;
        for (const bool quantised : {false, true}) {
            Bytes strip = rawgen::encode_samsung_32773(mosaic, w, h, quantised);
            // No offset table here: the decoder finds each row from the length of the one before,
            // and the height tells it to stop ahead of the slack.
            strip.resize(strip.size() + slack, 0xA5);
            Samples blocks(w * h, 0);
            const auto done = decode_samsung_32773(strip, w, h, 14, nullptr, blocks);
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(blocks, mosaic) << "32773 " << quantised << ", slack " << slack;
        }
    }
}

// 32773 blocks predicted from the rows above by every mode, in the row's inner blocks and in
// its first and last ones (there with modes whose taps stay inside the row), against the
// predictions worked sample by sample; both kinds, the strip cut at its end or with slack.
TEST(SamsungCodings, Blocks32773PredictFromAboveInsideAndAtTheRowsEnds) {
    constexpr std::uint64_t w = 96;
    constexpr std::uint64_t h = 7;
    // Indexed by pmode 0 to 6; each pair is two column offsets averaged into a prediction. All are
    // even, so a tap stays on columns of the same colour. Mode 7 has no entry because it predicts
    // from the left.
    constexpr std::array<std::array<std::int32_t, 2>, 7> kTaps = {
        {{-4, -4}, {-2, -2}, {-2, 0}, {0, 0}, {0, 2}, {2, 2}, {4, 4}}};
    std::uint32_t seed = 777;
    // A fixed seed makes every run the same. The low 8 bits are dropped because the low bits of a
    // generator modulo 2^32 repeat after short periods. Adding, removing or reordering calls
    // changes all the data after that point.
    const auto next = [&seed](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    for (const bool quantised : {false, true}) {
        Bytes strip(16, 0);
        strip[0] = quantised ? 'E' : 'K';
        // Filled sample by sample in the same loop that writes the bits, since later predictions
        // read the reconstructed rows above and the block to the left.
        Samples expected(w * h, 0);
        for (std::uint64_t r = 0; r < h; ++r) {
            rawgen::WordWriter bits;
            std::uint64_t used = 0;
            // Counts bits beside the writer, because the padding at the row's end depends on the
            // bits written and not on the size that finish() returns.
            const auto put = [&](std::uint32_t v, std::uint32_t n) {
                bits.put(v, n);
                used += n;
            };
            const std::uint64_t rp = r % 2;
            std::int32_t mag = 0;
            std::uint16_t* row = expected.data() + r * w;
            for (std::uint64_t col = 0; col < w; col += 16) {
                // Kind E carries a quantiser field once per 64 columns, here at columns 0 and 64,
                // and the blocks between reuse mag. Code 3 announces a fresh 12-bit value.
                if (quantised && col % 64 == 0) {
                    mag = static_cast<std::int32_t>(next(6));
                    put(3, 2);
                    put(static_cast<std::uint32_t>(mag), 12);
                }
                std::uint32_t pmode = 7;
                // Rows 0 and 1 must use mode 7, as the other modes read up to two rows above.
                if (r >= 2) {
                    constexpr std::array<std::uint32_t, 5> kFirst = {3, 4, 5, 6, 7};
                    constexpr std::array<std::uint32_t, 5> kLast = {0, 1, 2, 3, 7};
                    // Taps mustn't leave the row. In the first block column 0 is predicted around
                    // column 0 or 1, so a tap of -2 would fall outside and modes 0 to 2 are left
                    // out. In the last block a tap of +2 from column 95 would reach 97, so modes 4
                    // to 6 are left out.
                    pmode = col == 0 ? kFirst[next(5)] : col + 16 == w ? kLast[next(5)] : next(8);
                }
                put(0, 1);
                put(pmode, 3);
                if (quantised) put(0, 1);
                std::array<std::uint32_t, 4> len{};
                put(0xFF, 8);  // four fresh lengths
                for (auto& n : len) {
                    // Lengths run from 0 to 15. A length of 0 writes no sample bits, and its four
                    // differences are 0.
                    n = next(16);
                    put(n, 4);
                }
                // Bits come in four groups of four, each group taking every second column. In an
                // even row the groups start at 0, 8, 1, 9 and in an odd row at 1, 9, 0, 8, so the
                // columns that match the row's parity are coded first.
                const std::array<std::uint64_t, 4> starts = {rp, 8 + rp, rp ^ 1, rp ^ 9};
                std::array<std::int32_t, 16> diff{};
                for (std::size_t k = 0; k < 4; ++k) {
                    for (std::uint64_t i = 0; i < 4; ++i) {
                        const std::uint32_t v = len[k] == 0 ? 0 : next(1u << len[k]);
                        put(v, len[k]);
                        // The top bit is the sign: v = 6 in 3 bits is 6 - 8 = -2. The test for a
                        // length above 0 keeps the shift count from wrapping below zero.
                        const bool negative = len[k] > 0 && (v >> (len[k] - 1)) != 0;
                        diff[starts[k] + 2 * i] =
                            static_cast<std::int32_t>(v) - (negative ? (1 << len[k]) : 0);
                    }
                }
                for (std::uint64_t o = 0; o < 16; ++o) {
                    const std::uint64_t c = col + o;
                    std::int32_t pred = 128;
                    if (pmode == 7) {
                        // Every sample of the block takes the previous block's last sample of its
                        // own column parity: for col = 16, even offsets use column 14 and odd ones
                        // column 15. It isn't the neighbour two columns back.
                        if (col > 0) pred = row[col - 2 + o % 2];
                    } else {
                        // Where column and row parity agree (the greens of a G R / B G pattern)
                        // the nearest row of that colour is directly above, one column to the
                        // side: right in even rows, left in odd ones. The other samples find their
                        // colour two rows up in the same column.
                        const bool same = c % 2 == rp;
                        const std::uint16_t* ref = row - (same ? 1 : 2) * w;
                        const std::int64_t x =
                            static_cast<std::int64_t>(c) + (same ? (rp == 0 ? 1 : -1) : 0);
                        // The average rounds half up: 10 and 13 give (10 + 13 + 1) >> 1 = 12.
                        pred = (ref[x + kTaps[pmode][0]] + ref[x + kTaps[pmode][1]] + 1) >> 1;
                    }
                    // Kind E adds mag and scales the difference by 2 x mag + 1, then clamps to 14
                    // bits: prediction 500, mag 2 and difference -3 give 500 + 2 - 15 = 487. Kind
                    // K adds the plain difference and wraps to 16 bits.
                    row[c] = quantised ? static_cast<std::uint16_t>(std::clamp(
                                             pred + mag + diff[o] * (2 * mag + 1), 0, 16383))
                                       : static_cast<std::uint16_t>(pred + diff[o]);
                }
            }
            Bytes coded = bits.finish();
            // Rounds the row up to whole 128-bit steps: 136 bits give (136 + 127) / 128 = 2 steps,
            // 32 bytes. Without this the next row would start at the wrong place.
            coded.resize(16 * ((used + 127) / 128), 0);
            strip.insert(strip.end(), coded.begin(), coded.end());
        }
        for (const std::size_t slack : {0u, 4096u}) {
            Bytes padded = strip;
            padded.resize(strip.size() + slack, 0);
            Samples out(w * h, 0);
            const auto done = decode_samsung_32773(padded, w, h, 14, nullptr, out);
            ASSERT_TRUE(done) << done.error();
            EXPECT_EQ(out, expected) << "kind " << (quantised ? 'E' : 'K') << ", slack " << slack;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

rawgen::SrwOptions options(SrwCoding coding, std::uint32_t bits = 12,
                           std::string model = "NX3000") {
    rawgen::SrwOptions o;
    // The reader refuses a camera and frame size it has no geometry for, so changing this size or
    // the model can turn every test built on it into that refusal.
    o.width = 192;
    o.height = 80;
    o.coding = coding;
    o.bits = bits;
    o.model = std::move(model);
    return o;
}

Bytes srw(const rawgen::SrwOptions& o, Samples* written = nullptr) {
    const Samples mosaic = rawgen::make_mosaic(o.width, o.height, o.bits, 23);
    // Hands back the samples as they were before coding, for callers that compare; with null the
    // caller gets only the file.
    if (written) *written = mosaic;
    return rawgen::make_srw(mosaic, o);
}

TEST(SrwReader, CodingsUnpackAndDevelopToTheWrittenMosaic) {
    struct Case {
        SrwCoding coding;
        std::uint32_t bits;
        const char* model;
        // The index of the alternative that the frame's coding variant holds. Reordering
        // RawCoding's alternatives means renumbering these.
        std::size_t variant;  // of RawCoding
        // What the reader reports, which can differ from bits: 12-bit samples in 16-bit words come
        // out as a 16-bit frame with a linearization table, while the 14-bit ones get 16 bits and
        // no table.
        std::uint32_t frame_bits;
        bool table;
    };
    const Case cases[] = {
        {SrwCoding::Rows, 12, "NX3000", 10, 12, false},
        {SrwCoding::Rows, 14, "NX1", 10, 14, false},
        {SrwCoding::Code, 12, "NX3000", 10, 12, false},
        {SrwCoding::BlocksK, 14, "NX1", 10, 14, false},
        {SrwCoding::BlocksE, 12, "NX500", 10, 12, false},
        {SrwCoding::Packed12, 12, "NX3000", 0, 12, false},
        {SrwCoding::PackedLow12, 12, "NX3000", 8, 12, false},
        {SrwCoding::Words16, 12, "NX1", 15, 16, true},
        {SrwCoding::Words16, 14, "NX1", 15, 16, false},
    };
    for (const Case& c : cases) {
        const auto o = options(c.coding, c.bits, c.model);
        Samples mosaic;
        const Bytes file = srw(o, &mosaic);
        ASSERT_EQ(choose_raw_reader(file), RawReader::Srw);
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->coding.index(), c.variant) << c.model;
        EXPECT_EQ(f->bits_per_sample, c.frame_bits);
        EXPECT_EQ(f->compression, 1);
        EXPECT_EQ(f->linearization.has_value(), c.table);
        EXPECT_EQ(f->format, RawFormat::Srw);
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{2400, 1024, 1800, 1024}));
        // The neutral is green's level divided by each channel's, so green is 1.0 and the stronger
        // red multiplier 2400 gives the smaller value, about 0.427.
        EXPECT_EQ(f->as_shot_neutral, (std::vector<double>{1024.0 / 2400, 1.0, 1024.0 / 1800}));

        expect_unpacks_and_develops(file, mosaic, o.width, std::to_string(static_cast<int>(c.coding)) + " " + std::to_string(c.bits));
    }
}

TEST(SrwReader, LevelsFromTheMakerNoteOrTheMaskedColumns) {
    // The maker note's levels less its base, placed by the pattern (NX1: G R / B G).
    auto o = options(SrwCoding::Rows, 14, "NX1");
    // With a base of 128 the slots become 100, 200, 300 and 400. Read in the order G R / B G, the
    // sites take slots 1, 0, 3 and 2, hence 200, 100, 400, 300.
    o.black = {228, 328, 428, 528};  // slots: R, G of the red row, G of the other, B
    const auto stated = decode_srw(srw(o));
    ASSERT_TRUE(stated) << stated.error().message();
    EXPECT_EQ(stated->black_levels, (std::vector<double>{200, 100, 400, 300}));
    // A packed 12-bit frame measures the masked columns left and right of the active area.
    o = options(SrwCoding::Packed12);
    Samples mosaic;
    const auto measured = decode_srw(srw(o, &mosaic));
    ASSERT_TRUE(measured) << measured.error().message();
    const auto [top, left, bottom, right] = measured->active_area;
    std::array<std::uint64_t, 4> sums{};
    std::array<std::uint64_t, 4> counts{};
    for (std::uint64_t r = top; r < bottom; ++r) {
        for (std::uint64_t c = 0; c < o.width; ++c) {
            if (c >= left && c < right) continue;
            // Sites are numbered by parity in the whole frame, not from the active area's corner,
            // and only rows inside the active area count.
            sums[2 * (r % 2) + c % 2] += mosaic[r * o.width + c];
            ++counts[2 * (r % 2) + c % 2];
        }
    }
    for (std::size_t p = 0; p < 4; ++p) {
        // The integer division is deliberate to the check: the level is the mean cut to a whole
        // number, so 128.75 would be expected as 128. Each parity needs at least one masked
        // column, or the count would be 0.
        EXPECT_EQ(measured->black_levels[p], static_cast<double>(sums[p] / counts[p])) << p;
    }
}

TEST(SrwReader, RefusesInItsOwnWords) {
    // Starts from options that decode and changes one thing, so the error can be traced to that
    // edit.
    const auto with = [](SrwCoding coding, auto edit) {
        auto o = options(coding);
        edit(o);
        return srw(o);
    };
    using O = rawgen::SrwOptions;
    const auto not_here = [](RawdecReason r) { return RawdecError::not_here(r); };
    struct Case {
        std::string name;
        Bytes file;
        RawdecError error;
    };
    // The base is 128 here. A balance equal to it leaves 0 and is refused, as is a black of 127,
    // which would be -1. In the directory edits, 33421 picks the directory and the next number is
    // the TIFF tag overwritten: 257 is the height, 279 the strip's byte count and 259 the
    // compression. A value of 1u << 30 is far larger than these small files.
    const Case cases[] = {
        {"no maker note", with(SrwCoding::Rows, [](O& o) { o.maker_note = false; }),
         not_here("no Samsung maker notes")},
        {"three values", with(SrwCoding::Rows, [](O& o) { o.note_values = 3; }),
         not_here("no stated white balance")},
        {"balance at the base", with(SrwCoding::Rows, [](O& o) { o.wb[3] = 128; }),
         not_here("no stated white balance")},
        {"black below the base", with(SrwCoding::Rows, [](O& o) { o.black[2] = 127; }),
         not_here("no stated white balance")},
        {"coded rows without their table", with(SrwCoding::Rows, [](O& o) {
             o.table_tags = false;
         }),
         RawdecError::damaged("no SRW row offsets")},
        {"no masked columns", with(SrwCoding::Packed12, [](O& o) { o.model = "NX1"; }),
         not_here("no masked columns to measure black on")},
        {"unknown camera", with(SrwCoding::Rows, [](O& o) { o.model = "NX0"; }),
         not_here("a camera and frame size without geometry")},
        {"tables keep the case", with(SrwCoding::Rows, [](O& o) { o.make = "Samsung"; }),
         not_here("a camera and frame size without geometry")},
        {"orientation 9", with(SrwCoding::Rows, [](O& o) { o.orientation = 9; }),
         not_here("an orientation tag outside 1 to 8")},
        // Edits of the raw directory (the one holding CFARepeatPatternDim).
        {"an empty frame", with_value_where(srw(options(SrwCoding::Rows)), 33421, 257, 0),
         not_here("an SRW frame of this size or layout")},
        {"strip past the end", with_value_where(srw(options(SrwCoding::Rows)), 33421, 279, 1u << 30),
         RawdecError::damaged("a raw strip past the end of the file")},
        {"another compression", with_value_where(srw(options(SrwCoding::Rows)), 33421, 259, 7),
         not_here("a Samsung coding not read here")},
        {"row offsets past the end",
         with_value_where(srw(options(SrwCoding::Rows)), 33421, 0xA010, 1u << 30),
         RawdecError::damaged("SRW row offsets past the end of the file")},
    };
    for (const Case& c : cases) {
        // Calls the reader directly and not through recognition, so the error seen is the reader's
        // own.
        const auto f = decode_srw(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // A black level equal to the base is a level of 0.
    const auto zero = decode_srw(with(SrwCoding::Rows, [](O& o) { o.black = o.base; }));
    ASSERT_TRUE(zero) << zero.error().message();
    EXPECT_EQ(zero->black_levels, std::vector<double>(4, 0.0));
    // Recognition folds case; a DNG made from an SRW is not one.
    EXPECT_EQ(choose_raw_reader(with(SrwCoding::Rows, [](O& o) { o.make = "Samsung"; })),
              RawReader::Srw);
    EXPECT_NE(choose_raw_reader(with(SrwCoding::Rows, [](O& o) { o.dng_version = true; })),
              RawReader::Srw);
}

TEST(SrwReader, AFrameThatDoesNotDecodeIsRefusedAsOne) {
    // A kind byte the 32773 decoder does not read, behind a valid file.
    auto o = options(SrwCoding::BlocksK, 14, "NX1");
    Bytes file = srw(o);
    const auto f = decode_srw(file);
    ASSERT_TRUE(f);
    // The frame's first piece starts at the strip, whose first byte is the kind. The file is
    // decoded first just to learn that offset.
    file[f->pieces[0].offset] = 'X';
    const auto prepared = prepare_develop(file, {});
    // Preparing succeeds because the kind byte isn't checked until the samples are unpacked. The
    // codec's detailed text is then replaced by one general error.
    ASSERT_TRUE(prepared);
    EXPECT_EQ(unpack_mosaic(file, *prepared, nullptr).error(),
              RawdecError::damaged("a Samsung frame that does not decode"));
    const std::uint8_t cancel = 1;
    // A nonzero flag wins over the bad strip: the same file now reports cancellation and not
    // damage.
    EXPECT_EQ(unpack_mosaic(file, *prepared, &cancel).error(), RawdecError::canceled());
}

}  // namespace
}  // namespace srw_cases
}  // namespace tervix::rawdec
