// Olympus sample codings: the compressed stream against rawgen's encoder and around its reader
// thread (zero rows, cancels, a failing receiver, a faulting decoder, the exact end of the data),
// the packed layouts' worked values and size checks, and the table helpers.
#include "rawdec/orf_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "rawdec/develop.h"
#include "rawdec/orf.h"
#include "rawgen/rawgen.h"
#include "support/wait.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

// Rows stored into a whole frame, with a count of calls.
struct Collected {
    Samples samples;
    std::uint64_t width = 0;
    std::atomic<std::uint64_t> calls{0};

    Collected(std::uint64_t w, std::uint64_t h) : samples(w * h, 0xFFFF), width(w) {}
    OrfRowStore store() {
        return [this](std::uint64_t row, std::span<const std::uint16_t> s) {
            ASSERT_EQ(s.size(), width);
            std::copy(s.begin(), s.end(),
                      samples.begin() + static_cast<std::ptrdiff_t>(row * width));
            ++calls;
        };
    }
};

// ---------------------------------------------------------------------------------------------
// The stream
// ---------------------------------------------------------------------------------------------

// Bits most significant first, padded with zeros.
Bytes msb_bits(std::string_view text) {
    Bytes out((text.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

TEST(OrfStream, DecodesARowByItsSteps) {
    // Fresh carries take 4 magnitude bits. Column 0: sign 0, low 01, no high zeros, magnitude
    // 0101: (5 << 2) + 1. Column 1: sign 1, low 10, two high zeros, magnitude (2 << 4) | 0011 =
    // 35, negated to -36: (-36 << 2) + 2. Column 2 (the even carry again, still 4 bits): twelve
    // high zeros escape to the next 12 bits halved (10 >> 1 = 5): (5 << 4) | 0011 = 83.
    const Bytes coded = msb_bits("001" "1" "0101" "110" "001" "0011" "000" "000000000000"
                                 "000000001010" "0011");
    OrfBitReader reader{coded};
    std::vector<std::int32_t> row(3, 0);
    decode_orf_row(reader, row);
    EXPECT_EQ(row, (std::vector<std::int32_t>{21, -142, 332}));
    EXPECT_EQ(reader.bits_consumed(), 8u + 10u + 31u);
    // The first row adds each difference to the sample two columns to the left, in 16 bits.
    Collected got(3, 1);
    ASSERT_TRUE(read_orf_streams(coded, 1, nullptr, 3, got.store()));
    EXPECT_EQ(got.samples, (Samples{21, static_cast<std::uint16_t>(-142), 21 + 332}));
}

TEST(OrfStream, RoundTripsRawgenStreamsOfEveryWidthAndDepth) {
    struct Case {
        std::uint64_t width, height;
        std::uint32_t bits;
    };
    for (const Case c : {Case{1, 9, 12}, Case{2, 5, 12}, Case{3, 4, 14}, Case{97, 33, 12},
                         Case{160, 48, 14}, Case{64, 64, 16}}) {
        const Samples mosaic = rawgen::make_mosaic(c.width, c.height, c.bits, c.width + c.bits);
        const Bytes coded = rawgen::encode_orf_stream(mosaic, c.width, c.height);
        Collected got(c.width, c.height);
        ASSERT_TRUE(read_orf_streams(coded, c.height, nullptr, c.width, got.store()))
            << c.width << "x" << c.height;
        EXPECT_EQ(got.samples, mosaic) << c.width << "x" << c.height << " " << c.bits;
    }
}

TEST(OrfStream, HeaderOffsetSkipsTheStripHeaderAndAnOffsetPastTheStripEndsEarly) {
    const Samples mosaic = rawgen::make_mosaic(40, 6, 12, 3);
    Bytes strip = {0, 0, 0, 0, 1, 0, 0};
    const Bytes coded = rawgen::encode_orf_stream(mosaic, 40, 6);
    strip.insert(strip.end(), coded.begin(), coded.end());
    Collected got(40, 6);
    ASSERT_TRUE(unpack_orf_stream(strip, 7, 40, 6, nullptr, got.store()));
    EXPECT_EQ(got.samples, mosaic);
    Collected none(40, 6);
    const auto past = unpack_orf_stream(strip, strip.size() + 1, 40, 6, nullptr, none.store());
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error(), RawdecError::damaged(kOrfStreamEndsEarly));
    EXPECT_EQ(none.calls, 0u);
}

TEST(OrfStream, AllZeroDataDecodesToZerosAndEndsEarlyOneByteShort) {
    // Every zero sample costs 31 bits: 3 + 12 + (16 - nbits) + nbits; 8 samples fill 31 bytes.
    Collected got(8, 2);
    ASSERT_TRUE(read_orf_streams(Bytes(62, 0), 2, nullptr, 8, got.store()));
    EXPECT_EQ(got.samples, Samples(16, 0));
    Collected short_of(8, 2);
    const auto result = read_orf_streams(Bytes(61, 0), 2, nullptr, 8, short_of.store());
    EXPECT_EQ(result.error(), RawdecError::damaged(kOrfStreamEndsEarly));
    EXPECT_EQ(short_of.calls, 1u);  // the first row was sent before the second failed
}

// A row decoder that consumes a fixed number of bits per row.
template <std::uint32_t Bits>
void consume_bits(OrfBitReader& reader, std::span<std::int32_t> row) {
    for (std::uint32_t left = Bits; left > 0;) {
        const std::uint32_t n = std::min<std::uint32_t>(left, 16);
        reader.read(n);
        left -= n;
    }
    std::fill(row.begin(), row.end(), 0);
}

TEST(OrfStream, EndsEarlyHoldsExactlyAtEightTimesTheLength) {
    // Four rows of 20 bits end on the 80th bit of ten bytes and pass; three rows of 27 bits need
    // 81 bits and the third row fails, unsent.
    Collected exact(1, 4);
    EXPECT_TRUE(read_orf_streams(Bytes(10, 0xA5), 4, nullptr, 1, exact.store(), consume_bits<20>));
    Collected over(1, 4);
    const auto one_more =
        read_orf_streams(Bytes(10, 0xA5), 3, nullptr, 1, over.store(), consume_bits<27>);
    EXPECT_EQ(one_more.error(), RawdecError::damaged(kOrfStreamEndsEarly));  // 81 > 80 bits
    EXPECT_EQ(over.calls, 2u);
}

TEST(OrfStream, ZeroRowsNeverCallTheStore) {
    Collected got(4, 1);
    EXPECT_TRUE(read_orf_streams({}, 0, nullptr, 4, got.store()));
    EXPECT_EQ(got.calls, 0u);
}

TEST(OrfStream, CancelBeforeTheCallStoresNothing) {
    const std::uint8_t cancel = 1;
    Collected got(8, 2);
    const auto result = read_orf_streams(Bytes(62, 0), 2, &cancel, 8, got.store());
    EXPECT_EQ(result.error(), RawdecError::canceled());
    EXPECT_EQ(got.calls, 0u);
}

// Rows the counting decoder has decoded (a plain function pointer cannot capture).
std::atomic<std::uint64_t> g_rows_decoded{0};

void counting_decoder(OrfBitReader& reader, std::span<std::int32_t> row) {
    decode_orf_row(reader, row);
    ++g_rows_decoded;
}

TEST(OrfStream, CancelWhileTheReaderWaitsOnAFullChannelEndsCanceled) {
    const std::uint64_t rows = 64;
    std::uint8_t cancel = 0;
    std::atomic<std::uint64_t> stored{0};
    g_rows_decoded = 0;
    const OrfRowStore store = [&](std::uint64_t, std::span<const std::uint16_t>) {
        if (stored++ == 0) {
            // The reader fills the channel meanwhile (sixteen rows) and waits on it with the
            // next row decoded.
            EXPECT_TRUE(test_support::wait_until([] { return g_rows_decoded.load() >= 18; }))
                << g_rows_decoded.load() << " rows decoded";
            __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
        }
    };
    const auto result =
        read_orf_streams(Bytes(31 * rows, 0), rows, &cancel, 8, store, counting_decoder);
    EXPECT_EQ(result.error(), RawdecError::canceled());
    EXPECT_GE(stored.load(), 17u);  // the first row and the sixteen waiting in the channel
    EXPECT_LT(stored.load(), rows);
}

TEST(OrfStream, AReceiverThatFailsAfterThreeRowsDoesNotHang) {
    std::uint64_t stored = 0;
    const OrfRowStore store = [&](std::uint64_t, std::span<const std::uint16_t>) {
        if (++stored > 3) throw std::runtime_error("store failed");
    };
    EXPECT_THROW(read_orf_streams(Bytes(31 * 400, 0), 400, nullptr, 8, store), std::runtime_error);
    EXPECT_EQ(stored, 4u);
}

void throwing_decoder(OrfBitReader&, std::span<std::int32_t>) {
    throw std::runtime_error("decoder fault");
}

TEST(OrfStream, AFaultInTheRowDecoderBecomesTheStreamsError) {
    Collected got(8, 4);
    const auto result =
        read_orf_streams(Bytes(200, 0), 4, nullptr, 8, got.store(), throwing_decoder);
    EXPECT_EQ(result.error(), RawdecError::damaged(kOrfReaderFailed));
    EXPECT_EQ(got.calls, 0u);
}

TEST(OrfStream, ARowWiderThanTheDataCouldCodeIsRefusedWithoutItsBuffers) {
    Collected got(1, 1);
    const auto result =
        read_orf_streams(Bytes(3, 0), 1, nullptr, std::uint64_t{1} << 40, got.store());
    EXPECT_EQ(result.error(), RawdecError::damaged(kOrfStreamEndsEarly));
}

TEST(OrfStream, BitPositionRunsOnAcrossRowsWhileCarriesRestart) {
    // Odd widths end rows mid-byte; a 1-wide frame predicts each row from two rows up.
    for (const std::uint64_t w : {1u, 3u, 5u}) {
        const Samples mosaic = rawgen::make_mosaic(w, 12, 12, w);
        const Bytes coded = rawgen::encode_orf_stream(mosaic, w, 12);
        Collected got(w, 12);
        ASSERT_TRUE(read_orf_streams(coded, 12, nullptr, w, got.store()));
        EXPECT_EQ(got.samples, mosaic) << w;
    }
}

// ---------------------------------------------------------------------------------------------
// Packed layouts
// ---------------------------------------------------------------------------------------------

TEST(OrfPacked, Blocks10WorkedBlock) {
    const std::array<std::uint8_t, 16> block = {0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70,
                                                0x80, 0x90, 0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0};
    std::array<std::uint16_t, 10> out{};
    unpack_orf_block10(block, out);
    EXPECT_EQ(out, (std::array<std::uint16_t, 10>{0x000, 0x201, 0x030, 0x504, 0x060, 0x807, 0x090,
                                                  0xB0A, 0x0C0, 0xE0D}));
}

TEST(OrfPacked, Blocks10RowsAndTheirSizeCheck) {
    const std::uint64_t w = 30;
    const std::uint64_t h = 5;
    const Samples mosaic = rawgen::make_mosaic(w, h, 12, 7);
    Bytes strip(w * h / 10 * 16);
    for (std::uint64_t k = 0; k < w * h / 10; ++k) {
        rawgen::pack_orf_block10(std::span(mosaic).subspan(10 * k, 10), strip.data() + 16 * k);
    }
    Collected got(w, h);
    ASSERT_TRUE(unpack_orf_blocks10(strip, w, h, got.store()));
    EXPECT_EQ(got.samples, mosaic);
    Collected none(w, h);
    strip.pop_back();
    EXPECT_EQ(unpack_orf_blocks10(strip, w, h, none.store()).error(),
              RawdecError::damaged(kOrfSamplesEndEarly));
    EXPECT_EQ(none.calls, 0u);
}

TEST(OrfPacked, SwappedWordsWorkedRowAndOddWidth) {
    const Bytes row = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    Collected got(4, 1);
    ASSERT_TRUE(unpack_orf_swapped(row, 4, 1, got.store()));
    EXPECT_EQ(got.samples, (Samples{0x785, 0x634, 0x129, 0xABC}));
    // W = 3: B = 4 bytes, the last sample's low bits read past the row as zeros.
    Collected odd(3, 1);
    ASSERT_TRUE(unpack_orf_swapped(Bytes{0x12, 0x34, 0x56, 0x78}, 3, 1, odd.store()));
    EXPECT_EQ(odd.samples, (Samples{0x785, 0x634, 0x120}));
    Collected none(4, 2);
    EXPECT_EQ(unpack_orf_swapped(row, 4, 2, none.store()).error(),
              RawdecError::damaged(kOrfSamplesEndEarly));
}

TEST(OrfPacked, InterlacedSlots) {
    struct Case {
        std::uint64_t y, height, rows_per_strip, slot;
    };
    for (const Case c : {Case{1, 1921, 16, 976}, Case{0, 1921, 16, 0}, Case{1920, 1921, 16, 960},
                         Case{1, 7, 2, 4}, Case{1, 7, 3, 6}, Case{5, 7, 3, 8}}) {
        EXPECT_EQ(orf_interlaced_slot(c.y, c.height, c.rows_per_strip), c.slot)
            << c.y << " " << c.height << " " << c.rows_per_strip;
    }
}

TEST(OrfPacked, InterlacedRowsAndAMissingStrip) {
    // 12-bit MSB-first: 12 34 56 gives 0x123, 0x456. Frame of 4 rows, 1 row per strip.
    const Bytes file = {0x12, 0x34, 0x56, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67, 0x89, 0x0A};
    const std::vector<RawPiece> pieces = {{0, 3}, {3, 3}, {6, 3}, {9, 3}};
    Collected got(2, 4);
    ASSERT_TRUE(unpack_orf_interlaced(file, pieces, 2, 4, 4, 1, got.store()));
    // Rows 0 and 2 are slots 0 and 1, rows 1 and 3 slots 2 and 3.
    EXPECT_EQ(got.samples, (Samples{0x123, 0x456, 0x012, 0x345, 0xABC, 0xDEF, 0x678, 0x90A}));
    Collected short_of(2, 4);
    const auto missing =
        unpack_orf_interlaced(file, std::span(pieces).first(3), 2, 4, 4, 1, short_of.store());
    EXPECT_EQ(missing.error(), RawdecError::damaged(kOrfRowsPastEnd));
    const std::vector<RawPiece> past = {{0, 3}, {3, 3}, {10, 3}, {9, 3}};
    Collected beyond(2, 4);
    EXPECT_EQ(unpack_orf_interlaced(file, past, 2, 4, 4, 1, beyond.store()).error(),
              RawdecError::damaged(kOrfRowsPastEnd));
}

// ---------------------------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------------------------

TEST(OrfHelpers, ReverseWordBytes) {
    EXPECT_EQ(reverse_word_bytes(Bytes{1, 2, 3, 4, 5, 6}), (Bytes{4, 3, 2, 1, 5, 6}));
    EXPECT_EQ(reverse_word_bytes(Bytes{}), Bytes{});
}

TEST(OrfHelpers, ValuesByCfaPosition) {
    EXPECT_EQ(orf_values_by_cfa_position({1, 0, 2, 1}, {10, 11, 12, 13}, 0, 4),
              (std::vector<std::uint64_t>{11, 10, 13, 12}));
    EXPECT_EQ(orf_values_by_cfa_position({0, 1, 1, 2}, {10, 11, 12, 13}, 1, 3),
              (std::vector<std::uint64_t>{11, 12}));
}

TEST(OrfHelpers, ShiftedRangeTable) {
    const auto table = shifted_range_table(0, 65535, 4);
    ASSERT_EQ(table.size(), 65536u);
    EXPECT_EQ(table.back(), 4095);
    EXPECT_EQ(table[0x123F], 0x123);
    EXPECT_TRUE(shifted_range_table(5, 4, 1).empty());
    // i >> shift for every entry: a shift of 16 or more leaves nothing (not i >> (shift - 16)).
    const auto gone = shifted_range_table(0, 65535, 20);
    EXPECT_EQ(std::count(gone.begin(), gone.end(), 0), 65536);
}

TEST(OrfHelpers, KneeCurveTable) {
    const std::array<std::uint32_t, 6> knots = {0, 100, 200, 300, 400, 4294967295u};
    const auto table = knee_curve_table(knots, 0, 2048);
    ASSERT_EQ(table.size(), 2048u);
    EXPECT_EQ(table[125], 500);     // j = 250
    EXPECT_EQ(table[2047], 60604);  // j = 4094
    EXPECT_EQ(table[50], 100);      // j = 100, the first knee
    EXPECT_EQ(knee_curve_table(knots, 125, 126), (std::vector<std::uint16_t>{500}));
}

TEST(OrfHelpers, ShiftCfaPattern) {
    EXPECT_EQ(shift_cfa_pattern(std::array<std::uint8_t, 4>{0, 1, 1, 2}, 1, 0, {}),
              (std::array<std::uint8_t, 4>{1, 2, 0, 1}));
    EXPECT_EQ(shift_cfa_pattern(std::array<std::uint8_t, 4>{0, 1, 1, 2}, 0, 1, {}),
              (std::array<std::uint8_t, 4>{1, 0, 2, 1}));
    EXPECT_EQ(shift_cfa_pattern(std::nullopt, 1, 1, {2, 1, 1, 0}),
              (std::array<std::uint8_t, 4>{2, 1, 1, 0}));
}

}  // namespace
}  // namespace tervix::rawdec
