// The maker Huffman difference decoders: the Nikon and Pentax difference rules as worked values,
// the end-of-data rule, and the parallel decoders against the sequential ones on 1, 2 and 8
// threads for rawgen streams, random, all-0xFF and cut streams, with and without a table switch
// inside a chunk.
#include "rawdec/huffman.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>

#include "rawdec/develop.h"
#include "rawdec/nef_codec.h"
#include "rawgen/nikon_pentax.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bits most significant first, zero padded.
struct Bits {
    // Holds the bits written so far; used counts bits, not bytes, and the unused low bits of the
    // last byte stay 0.
    Bytes bytes;
    std::uint32_t used = 0;
    // Appends the low n bits of v, highest first, and returns the object so that calls chain. On
    // an empty stream put(0b110, 3) leaves one byte, 0xC0, and used at 3.
    Bits& put(std::uint32_t v, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0;) {
            // A new zero byte is opened only when a bit is about to go into it, so a stream that
            // ends on a byte boundary has no spare byte.
            if (used % 8 == 0) bytes.push_back(0);
            if ((v >> i) & 1u) bytes.back() |= static_cast<std::uint8_t>(0x80u >> (used % 8));
            ++used;
        }
        return *this;
    }
};

// Each code is given as its bits, its length and its symbol. The decoders are handed the table by
// address in a switch list, so the result must be kept alive while they run.
MakerHuffmanTable table_of(std::vector<coding::PrefixCode> codes) {
    auto t = build_prefix_code_table(codes);
    EXPECT_TRUE(t);
    return std::move(*t);
}

std::string reason_of(const RawdecError& e) {
    return std::string(e.reason);
}

// ---------------------------------------------------------------------------------------------
// Worked values
// ---------------------------------------------------------------------------------------------

TEST(NikonDifferences, CategoryAndShiftGiveTheirWorkedValues) {
    // "0": category 3 shift 1; "10": category 3 shift 0; "110": category 0 shift 2.
    const MakerHuffmanTable t = table_of({{0b0, 1, 0x13}, {0b10, 2, 0x03}, {0b110, 3, 0x20}});
    // A switch names the index of the first difference that its table decodes. One entry at 0
    // means the same table throughout.
    const HuffmanTableSwitch list[] = {{0, &t}};
    struct Case {
        std::uint32_t code, length, extra, extra_bits;
        std::int16_t want;
    };
    // The low four bits of the symbol are the category and the high four the shift. With category
    // 3 and shift 1 two bits are read and a 1 is set below them: 10 becomes 101, which is 5. When
    // the top bit is clear, 8 is taken off: 00 becomes 001, and 1 - 8 = -7. With shift 0 all three
    // bits are read and 7 is taken off instead, so 000 gives -7.
    const Case cases[] = {
        {0, 1, 0b00, 2, -7},  {0, 1, 0b01, 2, -5},  {0, 1, 0b10, 2, 5},   {0, 1, 0b11, 2, 7},
        {2, 2, 0b000, 3, -7}, {2, 2, 0b001, 3, -6}, {2, 2, 0b010, 3, -5}, {2, 2, 0b011, 3, -4},
        {2, 2, 0b100, 3, 4},  {2, 2, 0b101, 3, 5},  {2, 2, 0b110, 3, 6},  {2, 2, 0b111, 3, 7},
    };
    for (const Case& c : cases) {
        // The case, then symbol 0x20 (no extra bits), then the case again: the second value only
        // comes out right when 0x20 read nothing past its code.
        Bits b;
        b.put(c.code, c.length).put(c.extra, c.extra_bits).put(0b110, 3);
        b.put(c.code, c.length).put(c.extra, c.extra_bits);
        const auto got = decode_nikon_differences(b.bytes, list, 3);
        ASSERT_TRUE(got) << c.code << " " << c.extra;
        EXPECT_EQ(*got, (std::vector<std::int16_t>{c.want, 0, c.want})) << c.code << " " << c.extra;
    }
}

TEST(NikonDifferences, RefusesAShiftPastItsCategoryAndAMissingCode) {
    const MakerHuffmanTable t = table_of({{0b0, 1, 0x22}, {0b10, 2, 0x03}});
    const HuffmanTableSwitch list[] = {{0, &t}};
    const auto shift = decode_nikon_differences(Bits{}.put(0, 1).put(0, 7).bytes, list, 1);
    ASSERT_FALSE(shift);
    EXPECT_EQ(reason_of(shift.error()), kNikonShiftPastCategory.text());
    // The codes 0 and 10 leave 11 unassigned. A whole byte of data is there, so the refusal must
    // be for the code and not for the end of the stream.
    const auto missing = decode_nikon_differences(Bits{}.put(0b11, 2).put(0, 6).bytes, list, 1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(reason_of(missing.error()), kHuffmanCodeNotInTable.text());
}

TEST(PentaxDifferences, SixteenBitDifferencesAndTheLongSymbol) {
    // Here the symbol is the number of bits that follow the code.
    const MakerHuffmanTable t = table_of({{0b0, 1, 16}, {0b10, 2, 0}, {0b11, 2, 17}});
    // Sixteen zero bits have a clear top bit and give 0 - 65535 = -65535, while 0x8000 has it set
    // and stays 32768. Neither fits 16 signed bits, which is why these differences are 32 bits
    // wide. The fields take 36 bits, so both values straddle byte boundaries.
    const auto got = decode_pentax_differences(
        Bits{}.put(0, 1).put(0x0000, 16).put(0, 1).put(0x8000, 16).put(0b10, 2).bytes, t, 3);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, (std::vector<std::int32_t>{-65535, 32768, 0}));
    // Symbol 17 asks for more than sixteen bits and is refused as soon as its code is met, though
    // the data holds only six more bits.
    const auto long_symbol = decode_pentax_differences(Bits{}.put(0b11, 2).put(0, 6).bytes, t, 1);
    ASSERT_FALSE(long_symbol);
    EXPECT_EQ(reason_of(long_symbol.error()), kPentaxDifferenceTooLong.text());
}

TEST(MakerDifferences, CountZeroConsumesNothing) {
    const MakerHuffmanTable t = table_of({{0b1, 1, 0}});
    const HuffmanTableSwitch list[] = {{0, &t}};
    // Every bit of the data is a code not in the table, yet nothing is read.
    const Bytes bad(200000, 0x00);
    EXPECT_EQ(decode_nikon_differences(bad, list, 0)->size(), 0u);
    EXPECT_EQ(decode_nikon_differences_parallel(bad, list, 0, 64)->size(), 0u);
    EXPECT_EQ(decode_pentax_differences(bad, t, 0)->size(), 0u);
    EXPECT_EQ(decode_pentax_differences_parallel(bad, t, 0, 64)->size(), 0u);
    // With nothing to decode, even empty data and an empty switch list are accepted.
    EXPECT_EQ(decode_nikon_differences({}, {}, 0)->size(), 0u);
}

TEST(MakerDifferences, EndsEarlyOnlyPastTheLastBitOfTheData) {
    // One-bit codes of difference 0: a stream of L bytes holds exactly 8 x L of them; the bits
    // past the end read as 0, which is the same code.
    const MakerHuffmanTable t = table_of({{0b0, 1, 0}, {0b1, 1, 1}});
    const HuffmanTableSwitch list[] = {{0, &t}};
    // 1 and 9 bytes fit in either chunk size, 300 is longer than the smaller only, and 70000 is
    // longer than both.
    for (const std::uint64_t length : {1u, 9u, 300u, 70000u}) {
        const Bytes data(length, 0);
        for (const std::uint64_t chunk : {64u, 65536u}) {
            const auto all = decode_nikon_differences_parallel(data, list, 8 * length, chunk);
            ASSERT_TRUE(all) << length;
            EXPECT_EQ(all->size(), 8 * length);
            // One code too many is the exact limit. 64 and 65 lie on both sides of a whole 64-bit
            // word of padding, where a reader that fills a word at a time could lose count.
            for (const std::uint64_t more :
                 {8 * length + 1, 8 * length + 64, 8 * length + 65, 8 * length + 1000}) {
                const auto past = decode_nikon_differences_parallel(data, list, more, chunk);
                ASSERT_FALSE(past) << length << " " << more;
                EXPECT_EQ(reason_of(past.error()), kHuffmanStreamEndsEarly.text());
                // Symbols 0 and 1 are valid for the Pentax rule too, so the same table shows that
                // its sequential decoder ends at the same bit.
                const auto seq = decode_pentax_differences(data, t, more);
                ASSERT_FALSE(seq);
                EXPECT_EQ(reason_of(seq.error()), kHuffmanStreamEndsEarly.text());
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Parallel against sequential
// ---------------------------------------------------------------------------------------------

template <class D>
void expect_same(const std::expected<std::vector<D>, RawdecError>& got,
                 const std::expected<std::vector<D>, RawdecError>& want, const std::string& trace) {
    // Stops here when only one side succeeded, since the lines below read both as values or both
    // as errors. It returns from this helper alone; the calling test goes on to its next
    // combination.
    ASSERT_EQ(got.has_value(), want.has_value()) << trace;
    if (want) {
        // The lists are compared inside EXPECT_TRUE so that a mismatch prints the trace and not
        // the many thousands of differences.
        EXPECT_TRUE(*got == *want) << trace;
    } else {
        // A refusal must carry the same reason as well, so the parallel decoder may not report an
        // error from a later place in the stream in place of the first one.
        EXPECT_EQ(reason_of(got.error()), reason_of(want.error())) << trace;
    }
}

// The codes a stream holds from its start, decoded with one table until the data ends.
std::uint64_t codes_in(const Bytes& data, const MakerHuffmanTable& t) {
    // The stream is taken as chunk 0 of 1. A code is at least one bit long, so 8 x size is a limit
    // the count cannot pass.
    return decode_nikon_chunk(data, 0, data.size(), 1, 8 * data.size(), t).differences.size();
}

struct Streams {
    std::vector<std::pair<std::string, Bytes>> list;
};

Streams nikon_streams() {
    Streams s;
    const std::vector<std::uint16_t> mosaic = rawgen::make_mosaic(512, 300, 14, 5);
    const Bytes real =
        rawgen::encode_nikon_lossless(mosaic, 512, 300, 14, {2048, 2048, 2048, 2048});
    s.list.push_back({"rawgen", real});
    // Two thirds of a valid stream: true codes that stop before the picture is complete.
    s.list.push_back({"cut", Bytes(real.begin(), real.begin() + real.size() * 2 / 3)});
    // The seed is fixed and the generator's sequence is set by the C++ standard, so each run tests
    // the same bytes.
    std::mt19937 rng(7);
    Bytes random(150000);
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    s.list.push_back({"random", random});
    s.list.push_back({"all 0xFF", Bytes(100000, 0xFF)});
    return s;
}

TEST(MakerDifferencesParallel, NikonEqualsSequentialWithAndWithoutASwitch) {
    const MakerHuffmanTable first = table_of(nikon_table_codes(NikonTable::Lossless14));
    const MakerHuffmanTable second = table_of(nikon_table_codes(NikonTable::AfterSplit14));
    for (const auto& [name, data] : nikon_streams().list) {
        const std::uint64_t n = codes_in(data, first);
        // Half the codes stops inside the data, n uses all the first table finds, and n + 1 asks
        // for one more than that. Where a second table takes over the outcome may differ, so the
        // sequential result decides what is expected.
        for (const std::uint64_t count : {n / 2, n, n + 1}) {
            // No switch; a switch inside a chunk (a third of the way); one at the start of the
            // second half.
            for (const std::uint64_t at : {std::uint64_t{0}, count / 3, count / 2}) {
                // The switch list stores pointers to first and second, which outlive each decode.
                // A position of 0 adds no second entry, so index 0 is never given two tables.
                std::vector<HuffmanTableSwitch> list{{0, &first}};
                if (at != 0) list.push_back({at, &second});
                const auto want = decode_nikon_differences(data, list, count);
                for (const int threads : {1, 2, 8}) {
                    // The limit holds only while this object lives, so each pass of the loop sets
                    // its own thread count and lifts it at the end.
                    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                                    threads);
                    for (const std::uint64_t chunk : {std::uint64_t{1000}, std::uint64_t{16384}}) {
                        const std::string trace = name + " count " + std::to_string(count) +
                                                  " switch " + std::to_string(at) + " threads " +
                                                  std::to_string(threads) + " chunk " +
                                                  std::to_string(chunk);
                        expect_same(decode_nikon_differences_parallel(data, list, count, chunk),
                                    want, trace);
                    }
                }
            }
        }
    }
}

TEST(MakerDifferencesParallel, PentaxEqualsSequential) {
    std::vector<coding::PrefixCode> codes;
    const auto pairs = rawgen::pentax_codes();
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        // The generator's pairs are length then code, while a prefix code takes the code first.
        // The position in the list is the symbol, that is, the number of bits that follow.
        codes.push_back({static_cast<std::uint16_t>(pairs[i].second),
                         static_cast<std::uint8_t>(pairs[i].first), static_cast<std::uint8_t>(i)});
    }
    const MakerHuffmanTable t = table_of(codes);
    const std::vector<std::uint16_t> mosaic = rawgen::make_mosaic(640, 400, 14, 9);
    const Bytes real = rawgen::encode_pentax(mosaic, 640, 400);
    std::mt19937 rng(3);
    Bytes random(150000);
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    const std::pair<std::string, Bytes> streams[] = {
        {"rawgen", real},
        {"cut", Bytes(real.begin(), real.begin() + real.size() / 2)},
        {"random", random},
        {"all 0xFF", Bytes(100000, 0xFF)},
    };
    for (const auto& [name, data] : streams) {
        // The whole picture of 256000 differences, one fewer, half of it, and nine more. Nine is
        // more than the one-bit codes that the padding of a single byte could hold.
        for (const std::uint64_t count : {std::uint64_t{640 * 400}, std::uint64_t{640 * 400 - 1},
                                          std::uint64_t{640 * 200}, std::uint64_t{640 * 400 + 9}}) {
            const auto want = decode_pentax_differences(data, t, count);
            for (const int threads : {1, 2, 8}) {
                const tbb::global_control limit(tbb::global_control::max_allowed_parallelism,
                                                threads);
                // The expected result may be a refusal, as for a cut stream asked for too much;
                // the parallel form then has to refuse for the same reason.
                expect_same(decode_pentax_differences_parallel(data, t, count, 4096), want,
                            name + " " + std::to_string(count) + " on " + std::to_string(threads));
            }
        }
    }
}

TEST(MakerDifferencesParallel, AStreamOfOneChunkIsDecodedSequentially) {
    const MakerHuffmanTable t = table_of(nikon_table_codes(NikonTable::Lossless12));
    const HuffmanTableSwitch list[] = {{0, &t}};
    const Bytes data(64, 0x5A);
    const auto seq = decode_nikon_differences(data, list, 100);
    // A chunk size of one byte is far too small to be useful, yet the result must still be the
    // sequential one.
    expect_same(decode_nikon_differences_parallel(data, list, 100, 1), seq, "64 bytes");
    // The size chosen for a short stream does not fall below the minimum, so 1000 bytes are not
    // split into tiny chunks.
    EXPECT_EQ(maker_huffman_chunk_bytes(1000), kMinHuffmanChunkBytes);
}

// ---------------------------------------------------------------------------------------------
// Rows from joined runs
// ---------------------------------------------------------------------------------------------

// The window of a frame stored from the runs through a sink.
template <class D>
std::vector<std::uint16_t> stored_window(const DifferenceRuns<D>& runs, std::uint64_t width,
                                         std::uint64_t rows,
                                         const std::array<std::int64_t, 4>& starts) {
    // The window leaves out 2 rows above, 3 below, 3 columns on the left and 4 on the right, so
    // 640 x 300 becomes 633 x 295. Unequal margins show a mix-up of rows and columns.
    std::vector<std::uint16_t> window((width - 7) * (rows - 5), 0);
    const MosaicSink sink{window, 2, 3, width - 7, rows - 5, {}};
    // The runs cover the full frame, since samples inside the window are predicted from ones
    // outside it. 16383 is the largest 14-bit sample.
    store_predicted_rows(runs, width, rows, starts, 16383, sink);
    return window;
}

// The same list cut into runs of the given lengths (the rest in a last run).
DifferenceRuns<std::int16_t> cut_into_runs(const std::vector<std::int16_t>& list,
                                           std::span<const std::uint64_t> lengths) {
    DifferenceRuns<std::int16_t> out;
    std::uint64_t at = 0;
    for (std::uint64_t i = 0; at < list.size(); ++i) {
        // Once the given lengths are used up the list's own size is asked for, and the clip to
        // what remains makes that the last run. Lengths 7, 640 and 13 start runs at 0, 7, 647 and
        // 660.
        const std::uint64_t n = std::min<std::uint64_t>(
            i < lengths.size() ? lengths[i] : list.size(), list.size() - at);
        out.buffers.emplace_back(list.begin() + static_cast<std::ptrdiff_t>(at),
                                 list.begin() + static_cast<std::ptrdiff_t>(at + n));
        // A run points into its buffer and does not own the differences. Moving a vector keeps its
        // storage, so the pointers stay good as more buffers are added, but the buffers must live
        // as long as the runs.
        out.runs.push_back({at, out.buffers.back().data(), n});
        at += n;
    }
    return out;
}

TEST(PredictedRows, RowsFromJoinedChunksEqualTheCodedMosaic) {
    const std::uint64_t width = 640;
    const std::uint64_t rows = 300;
    const std::vector<std::uint16_t> mosaic = rawgen::make_mosaic(width, rows, 14, 11);
    const Bytes data = rawgen::encode_nikon_lossless(mosaic, width, rows, 14, {100, 200, 300, 400});
    const MakerHuffmanTable t = table_of(nikon_table_codes(NikonTable::Lossless14));
    const HuffmanTableSwitch list[] = {{0, &t}};
    std::vector<std::uint16_t> want;
    // The same margins as in stored_window, so both lists hold the same samples in the same order.
    for (std::uint64_t y = 2; y < rows - 3; ++y) {
        for (std::uint64_t x = 3; x < width - 4; ++x) want.push_back(mosaic[y * width + x]);
    }
    // These must equal the start values given to the encoder, because the rows are sums of
    // differences that begin from them.
    const std::array<std::int64_t, 4> starts{100, 200, 300, 400};
    for (const int threads : {1, 2, 8}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        for (const std::uint64_t chunk : {std::uint64_t{1000}, std::uint64_t{4096}}) {
            const auto runs = decode_nikon_difference_runs(data, list, width * rows, chunk);
            ASSERT_TRUE(runs);
            // With a single run the test would pass without crossing a join, so more than one is
            // demanded.
            ASSERT_GT(runs->runs.size(), 1u);
            EXPECT_TRUE(stored_window(*runs, width, rows, starts) == want)
                << threads << " threads, chunk " << chunk;
        }
    }
    // Runs cut anywhere: inside a row, one difference long, between the first two columns.
    const auto flat = decode_nikon_differences(data, list, width * rows);
    ASSERT_TRUE(flat);
    // With a width of 640, {639, 2, 1279} ends one short of the first row, then takes that row's
    // last difference with the next row's first, and ends exactly after row three. {3201, 1, 1918}
    // cuts around the second column of the sixth row and ends after row eight.
    const std::vector<std::vector<std::uint64_t>> cuts = {
        {1}, {1, 1, 1}, {639, 2, 1279}, {width * 5 + 1, 1, 3 * width - 2}, {7, width, 13}};
    for (const auto& lengths : cuts) {
        EXPECT_TRUE(stored_window(cut_into_runs(*flat, lengths), width, rows, starts) == want)
            << lengths.size() << " cuts from " << lengths[0];
    }
}

TEST(SpeculativeChunk, RecordsItsCodeStartsAndRunsPastItsBoundary) {
    const MakerHuffmanTable t = table_of(nikon_table_codes(NikonTable::Lossless14));
    const std::vector<std::uint16_t> mosaic = rawgen::make_mosaic(256, 64, 14, 2);
    const Bytes data = rawgen::encode_nikon_lossless(mosaic, 256, 64, 14, {0, 0, 0, 0});
    // The whole stream as one chunk from bit 0: true codes only, the first 4096 starts kept.
    const auto whole = decode_nikon_chunk(data, 0, data.size(), 1, 256 * 64, t);
    // The stream holds 16384 codes, more than are recorded, so the list of starts stops at its cap
    // while decoding goes on.
    ASSERT_EQ(whole.checkpoints.size(), kChunkCheckpoints);
    EXPECT_GE(whole.differences.size(), 256u * 64u);  // and the codes of the padding bits
    EXPECT_EQ(whole.checkpoints[0], 0u);
    // Rounded down, so up to three bytes are left over, and the last chunk has to take them.
    const std::uint64_t size = data.size() / 4;
    for (std::uint64_t k = 1; k < 4; ++k) {
        // Chunks 1 to 3 start at a byte boundary that may lie in the middle of a code, so their
        // first differences need not be true ones.
        const auto chunk = decode_nikon_chunk(data, k, size, 4, 256 * 64, t);
        ASSERT_FALSE(chunk.checkpoints.empty());
        // Each recorded start belongs to a decoded difference, but the cap can leave later
        // differences without one.
        EXPECT_LE(chunk.checkpoints.size(), chunk.differences.size());
        EXPECT_GE(chunk.checkpoints.front(), k * size * 8);
        EXPECT_TRUE(std::is_sorted(chunk.checkpoints.begin(), chunk.checkpoints.end()));
        // A chunk has to reach at least the bit where the next begins, or codes between the two
        // would be lost. The last has no successor and must reach the end of the data.
        EXPECT_GE(chunk.end, k + 1 < 4 ? (k + 1) * size * 8 : 8 * data.size());
    }
}

}  // namespace
}  // namespace tervix::rawdec
