// The lossless JPEG parser, its Huffman tables and the bit reader, on hand-made streams.
#include <gtest/gtest.h>

#include <vector>

#include "ljpeg_segment.h"
#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_bits.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;

using ljpeg_test::segment;

// A DHT payload of one table: counts per length and symbols.
Bytes dht(std::uint8_t slot, std::vector<std::pair<int, std::vector<std::uint8_t>>> by_length) {
    // The payload is the slot byte, sixteen counts for code lengths 1 to 16, then the symbols. The
    // symbols are appended in the order given, so by_length must be in ascending length for them
    // to line up with the counts: {1, {0}}, {2, {16}} gives counts 1, 1, 0, ... and symbols 0, 16.
    Bytes p = {slot};
    Bytes counts(16, 0);
    Bytes symbols;
    for (auto& [length, syms] : by_length) {
        counts[length - 1] = static_cast<std::uint8_t>(syms.size());
        symbols.insert(symbols.end(), syms.begin(), syms.end());
    }
    p.insert(p.end(), counts.begin(), counts.end());
    p.insert(p.end(), symbols.begin(), symbols.end());
    return p;
}

// Builds a lossless frame header payload, with height before width and both big-endian. A sampling
// byte holds the horizontal factor in its high half and the vertical one in its low half, so 0x21
// is 2 x 1. The zero after it is the quantization table number, which lossless coding does not
// use.
Bytes sof3(std::uint8_t precision, std::uint16_t y, std::uint16_t x,
           std::vector<std::pair<std::uint8_t, std::uint8_t>> comps) {
    Bytes p = {precision,
               static_cast<std::uint8_t>(y >> 8),
               static_cast<std::uint8_t>(y),
               static_cast<std::uint8_t>(x >> 8),
               static_cast<std::uint8_t>(x),
               static_cast<std::uint8_t>(comps.size())};
    for (auto [id, sampling] : comps) {
        p.push_back(id);
        p.push_back(sampling);
        p.push_back(0);
    }
    return p;
}

// Builds a scan header payload. The table slot goes in the high half of each component's second
// byte, and the predictor takes the place that other JPEG processes use for the start of the
// spectral selection. The point transform al is the low half of the last byte, so it must stay
// below 16.
Bytes sos(std::vector<std::pair<std::uint8_t, std::uint8_t>> comps, std::uint8_t predictor,
          std::uint8_t al = 0) {
    Bytes p = {static_cast<std::uint8_t>(comps.size())};
    for (auto [id, td] : comps) {
        p.push_back(id);
        p.push_back(static_cast<std::uint8_t>(td << 4));
    }
    p.push_back(predictor);
    p.push_back(0);
    p.push_back(al);
    return p;
}

// SOI, a one-code table in slot 0, a 1-component frame and its scan.
Bytes simple_stream(std::uint8_t precision = 12, std::uint8_t predictor = 1, std::uint8_t al = 0) {
    Bytes s = {0xFF, 0xD8};
    segment(s, 0xC4, dht(0, {{1, {0}}}));
    segment(s, 0xC3, sof3(precision, 2, 3, {{1, 0x11}}));
    segment(s, 0xDA, sos({{1, 0}}, predictor, al));
    return s;
}

RawdecError damaged(RawdecReason r) {
    return RawdecError::damaged(r);
}
RawdecError not_here(RawdecReason r) {
    return RawdecError::not_here(r);
}

TEST(ParseLjpeg, RefusesStreamsWithTheirReasons) {
    struct Case {
        const char* what;
        Bytes bytes;
        RawdecError error;
    };
    auto with = [](std::uint8_t marker, const Bytes& payload) {
        Bytes s = {0xFF, 0xD8};
        segment(s, marker, payload);
        return s;
    };
    // The table in slot 0 comes first so that a scan choosing slot 0 has its table, and the
    // refusal comes from the frame or scan under test.
    auto frame_then_scan = [](const Bytes& frame, const Bytes& scan) {
        Bytes s = {0xFF, 0xD8};
        segment(s, 0xC4, dht(0, {{1, {0}}}));
        segment(s, 0xC3, frame);
        segment(s, 0xDA, scan);
        return s;
    };
    // Each stream is meant to break one rule. "overfull" asks for three codes of one bit where two
    // exist, "segment past the end" declares 32 bytes with 3 left, and "Al = P" shifts away all 12
    // bits of precision.
    const Case cases[] = {
        {"one byte", {0xFF}, damaged("not a JPEG stream")},
        {"starts with EOI", {0xFF, 0xD9, 0x00}, damaged("not a JPEG stream")},
        {"EOI before a scan", {0xFF, 0xD8, 0xFF, 0xD9}, damaged("an image with no scan")},
        {"no marker", {0xFF, 0xD8, 0x12, 0x34}, damaged("a JPEG marker expected")},
        {"segment past the end",
         {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x20, 0x00},
         damaged("a JPEG segment past the end")},
        {"marker at the end", {0xFF, 0xD8, 0xFF}, damaged("a JPEG segment past the end")},
        {"SOF0", with(0xC0, sof3(8, 1, 1, {{1, 0x11}})),
         not_here("a JPEG process other than lossless Huffman")},
        {"class-1 table", with(0xC4, dht(0x10, {{1, {0}}})),
         damaged("a Huffman table class or slot")},
        {"slot 4", with(0xC4, dht(4, {{1, {0}}})), damaged("a Huffman table class or slot")},
        {"empty table", with(0xC4, dht(0, {})), damaged("a Huffman symbol outside 0..=16")},
        {"symbol 17", with(0xC4, dht(0, {{2, {17}}})), damaged("a Huffman symbol outside 0..=16")},
        {"overfull", with(0xC4, dht(0, {{1, {0, 1, 2}}})), damaged("an overfull Huffman table")},
        {"short table", with(0xC4, Bytes{0, 1}), damaged("a short Huffman table")},
        {"short frame", with(0xC3, Bytes{12, 0, 1}), damaged("a short frame header")},
        {"five components",
         with(0xC3, sof3(12, 1, 1, {{1, 0x11}, {2, 0x11}, {3, 0x11}, {4, 0x11}, {5, 0x11}})),
         damaged("a frame header's components")},
        {"scan first", with(0xDA, sos({{1, 0}}, 1)), damaged("a scan before its frame")},
        {"subsampled",
         frame_then_scan(sof3(12, 2, 2, {{1, 0x21}, {2, 0x11}, {3, 0x11}}),
                         sos({{1, 0}, {2, 0}, {3, 0}}, 1)),
         not_here("subsampled lossless JPEG")},
        {"fewer scan components",
         frame_then_scan(sof3(12, 2, 2, {{1, 0x11}, {2, 0x11}}), sos({{1, 0}}, 1)),
         not_here("a scan of fewer components than its frame")},
        {"other order",
         frame_then_scan(sof3(12, 2, 2, {{1, 0x11}, {2, 0x11}}), sos({{2, 0}, {1, 0}}, 1)),
         not_here("a scan in another component order")},
        {"missing table", frame_then_scan(sof3(12, 2, 2, {{1, 0x11}}), sos({{1, 1}}, 1)),
         damaged("a scan's Huffman table missing")},
        {"predictor 0", simple_stream(12, 0), damaged("a lossless predictor outside 1..=7")},
        {"predictor 8", simple_stream(12, 8), damaged("a lossless predictor outside 1..=7")},
        {"Al = P", simple_stream(12, 1, 12), damaged("a frame's precision or size")},
        {"P = 1", simple_stream(1), damaged("a frame's precision or size")},
        {"P = 17", simple_stream(17), damaged("a frame's precision or size")},
        {"height 0", frame_then_scan(sof3(12, 0, 2, {{1, 0x11}}), sos({{1, 0}}, 1)),
         damaged("a frame's precision or size")},
    };
    for (const Case& c : cases) {
        const auto r = parse_ljpeg(c.bytes, false);
        // An assertion rather than an expectation, since error() may not be read from a result
        // that holds a value.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what << ": " << r.error().message();
    }
}

TEST(ParseLjpeg, SkipsFillBytesC8AndCcAndReadsTheScan) {
    // The two extra 0xFF bytes are fill in front of the first segment's marker.
    Bytes s = {0xFF, 0xD8, 0xFF, 0xFF};
    segment(s, 0xC4, dht(2, {{1, {0}}}));
    segment(s, 0xC8, {1, 2, 3});
    segment(s, 0xCC, {});
    segment(s, 0xFE, {'h', 'i'});
    segment(s, 0xDD, {0, 9});
    // The frame numbers its components 0, 1, 2 while the scan below names 1, 2, 3. The parse must
    // accept this shift, although it refuses a scan that swaps two components.
    segment(s, 0xC3, sof3(14, 7, 5, {{0, 0x11}, {1, 0x11}, {2, 0x11}}));
    segment(s, 0xDA, sos({{1, 2}, {2, 2}, {3, 2}}, 6, 3));
    const auto r = parse_ljpeg(s, false);
    ASSERT_TRUE(r) << r.error().message();
    const LjpegHeader& h = r->header;
    EXPECT_EQ(h.table_selectors, (std::vector<std::uint64_t>{2, 2, 2}));
    EXPECT_EQ(h.height, 7u);
    EXPECT_EQ(h.width, 5u);
    EXPECT_EQ(h.components, 3u);
    EXPECT_EQ(h.restart_interval, 9u);
    EXPECT_EQ(h.precision, 14u);
    EXPECT_EQ(h.predictor, 6u);
    EXPECT_EQ(h.point_transform, 3u);
    // No coded bytes follow the scan header here, so the data offset equals the length of the
    // stream.
    EXPECT_EQ(h.data_offset, s.size());
    EXPECT_TRUE(r->tables[2]);
    EXPECT_FALSE(r->tables[0]);
}

TEST(ParseLjpeg, DescribesA2x2SubsampledFrameInMcus) {
    Bytes s = {0xFF, 0xD8};
    segment(s, 0xC4, dht(0, {{1, {0}}}));
    segment(s, 0xC4, dht(1, {{1, {0}}}));
    segment(s, 0xC4, dht(2, {{1, {0}}}));
    segment(s, 0xC3, sof3(15, 4, 6, {{1, 0x22}, {2, 0x11}, {3, 0x11}}));
    segment(s, 0xDA, sos({{1, 0}, {2, 1}, {3, 2}}, 1));
    EXPECT_EQ(parse_ljpeg(s, false).error(), not_here("subsampled lossless JPEG"));
    const auto h = read_ljpeg_header_subsampled(s);
    ASSERT_TRUE(h);
    // One MCU becomes one pixel of the described frame: 6 x 4 samples with 2 x 2 sampling give 3 x
    // 2 MCUs. Each holds four samples of the first component and one of each other, hence 6
    // components and the selectors 0, 0, 0, 0, 1, 2.
    EXPECT_EQ(h->width, 3u);
    EXPECT_EQ(h->height, 2u);
    EXPECT_EQ(h->components, 6u);
    EXPECT_EQ(h->table_selectors, (std::vector<std::uint64_t>{0, 0, 0, 0, 1, 2}));

    // A width of 5 is not a multiple of the horizontal factor 2, so the last MCU of a row would be
    // half empty.
    Bytes odd = {0xFF, 0xD8};
    segment(odd, 0xC4, dht(0, {{1, {0}}}));
    segment(odd, 0xC3, sof3(15, 4, 5, {{1, 0x21}, {2, 0x11}, {3, 0x11}}));
    segment(odd, 0xDA, sos({{1, 0}, {2, 0}, {3, 0}}, 1));
    EXPECT_EQ(read_ljpeg_header_subsampled(odd).error(),
              damaged("a subsampled frame of a size its MCUs do not fill"));
}

TEST(LjpegUsesSsss16, TellsWhetherAnyTableCodesDifferencesOf32768) {
    Bytes with16 = {0xFF, 0xD8};
    // Category 16 stands for the difference 32768, and its presence in the table is enough: the
    // stream has no coded data that uses it.
    segment(with16, 0xC4, dht(0, {{1, {0}}, {2, {16}}}));
    segment(with16, 0xC3, sof3(16, 1, 1, {{1, 0x11}}));
    segment(with16, 0xDA, sos({{1, 0}}, 1));
    EXPECT_EQ(ljpeg_uses_ssss16(with16), true);
    EXPECT_EQ(ljpeg_uses_ssss16(simple_stream()), false);
}

// A cycle must fit the whole list: 0, 1, 0, 1 repeats after 2, while 0, 0, 1 has no shorter cycle
// than its own length 3. A single selector has period 1.
TEST(LjpegSelectorPeriod, IsTheShortestRepeatingCycle) {
    const std::vector<std::uint64_t> a = {0, 1, 0, 1};
    const std::vector<std::uint64_t> b = {0, 0, 1};
    const std::vector<std::uint64_t> c = {0, 0, 0, 0};
    const std::vector<std::uint64_t> d = {3};
    EXPECT_EQ(ljpeg_selector_period(a), 2u);
    EXPECT_EQ(ljpeg_selector_period(b), 3u);
    EXPECT_EQ(ljpeg_selector_period(c), 1u);
    EXPECT_EQ(ljpeg_selector_period(d), 1u);
}

// A table whose codes are given by length; built through the parser.
LjpegHuffmanTable table_of(std::vector<std::pair<int, std::vector<std::uint8_t>>> by_length) {
    // The frame and scan are there because the parser refuses a stream that ends without a scan;
    // only the table in slot 0 is kept.
    Bytes s = {0xFF, 0xD8};
    segment(s, 0xC4, dht(0, std::move(by_length)));
    segment(s, 0xC3, sof3(16, 1, 1, {{1, 0x11}}));
    segment(s, 0xDA, sos({{1, 0}}, 1));
    auto r = parse_ljpeg(s, false);
    EXPECT_TRUE(r);
    return std::move(*r->tables[0]);
}

// One reader serves all n calls, so each difference starts at the bit where the previous one
// ended. A failed decode is recorded as -99999, outside the range -32767 to 32768 of real
// differences, so it cannot pass for a result.
std::vector<std::int32_t> decode_all(const LjpegHuffmanTable& t, const Bytes& bits, int n) {
    LjpegBitReader r{bits, 0};
    std::vector<std::int32_t> out;
    for (int i = 0; i < n; ++i) {
        const auto d = decode_ljpeg_difference(r, t);
        EXPECT_TRUE(d) << d.error().message();
        out.push_back(d ? *d : -99999);
    }
    return out;
}

TEST(LjpegBits, CategoryThreeExtraBitsGiveMinusSevenMinusFourFourSeven) {
    // One code "0" of category 3: 0 000, 0 011, 0 100, 0 111 -> 0000 0011 0100 0111.
    const auto t = table_of({{1, {3}}});
    // Extra bits of 4 or more stand for themselves and smaller ones have 7 subtracted: 000 gives
    // -7, 011 gives -4, 100 gives 4 and 111 gives 7.
    EXPECT_EQ(decode_all(t, {0x03, 0x47}, 4), (std::vector<std::int32_t>{-7, -4, 4, 7}));
}

TEST(LjpegBits, Category16Is32768WithNoExtraBits) {
    // Codes: 0 (cat 0), 10 (cat 1), 110 (cat 16). Bits: 110 110 0 10 1 -> 1101 1001 01..
    const auto t = table_of({{1, {0}}, {2, {1}}, {3, {16}}});
    // The second 110 follows the first directly, so a decoder that took extra bits for category 16
    // would lose its place and miss the later values.
    const auto d = decode_all(t, {0xD9, 0x40}, 4);
    EXPECT_EQ(d, (std::vector<std::int32_t>{32768, 32768, 0, 1}));
}

TEST(LjpegBits, LongCodesUseTheSlowPathAndUndefinedCodesFail) {
    // Fifteen codes of lengths 1..15 (all category 2) and one 16-bit code of category 5; the
    // 16-bit pattern of all ones is no code.
    std::vector<std::pair<int, std::vector<std::uint8_t>>> lengths;
    // With one code per length, the code of length l is l - 1 ones and a zero, which leaves room
    // for longer codes at each step.
    for (int l = 1; l <= 15; ++l) lengths.push_back({l, {2}});
    lengths.push_back({16, {5}});
    const auto t = table_of(lengths);
    // 1111111111111110 (16-bit code, stuffed after its 0xFF) then 10011 (+19) then 0 (the
    // category-2 code) 11 (+3).
    Bytes bits = {0xFF, 0x00, 0xFE, 0x9B};
    EXPECT_EQ(decode_all(t, bits, 2), (std::vector<std::int32_t>{19, 3}));
    // A 10-bit code with category 2 resolves in the lookup: 1111111110 then 11 -> +3.
    Bytes ten = {0xFF, 0x00, 0xB0};
    EXPECT_EQ(decode_all(t, ten, 1), (std::vector<std::int32_t>{3}));
    // Unstuffed, this is 24 one bits, enough to fill a 16-bit code without relying on zeros fed
    // after the end.
    const Bytes ones = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    LjpegBitReader r{ones, 0};
    EXPECT_EQ(decode_ljpeg_difference(r, t).error(), damaged("an undefined Huffman code"));
}

TEST(LjpegBits, StuffedFfEntersAsOneByteAndAMarkerFeedsZeros) {
    const Bytes bytes = {0xFF, 0x00, 0x12, 0xFF, 0xD0, 0x34};
    LjpegBitReader r{bytes, 0};
    fill_ljpeg_reader(r);
    // The cache is filled from its top bit down, so the two data bytes 0xFF and 0x12 occupy the
    // highest 16 bits and everything below them is zero.
    EXPECT_EQ(r.cache >> 48, 0xFF12u);
    EXPECT_EQ(r.cache & 0xFFFFFFFFFFFFull, 0u);
    EXPECT_TRUE(r.marker);
    EXPECT_EQ(r.position, 3u);  // on the marker's 0xFF, never past it
    // Emptying the cache forces a second fill, which must stay at the marker and supply zeros: the
    // 0x34 behind it is not coded data.
    r.cache = 0;
    r.cached_bits = 0;
    fill_ljpeg_reader(r);
    EXPECT_EQ(r.cache, 0u);
    EXPECT_EQ(r.position, 3u);
}

TEST(LjpegBits, DifferenceRunsRecordCheckpointsAndStopAtUndefinedCodes) {
    const auto t = table_of({{1, {0}}, {2, {1}}});  // 0 -> 0, 10 x -> +-1, 11 undefined
    // The cycle lists one table per component position; with a single entry every difference uses
    // the same table.
    const LjpegHuffmanTable* cycle[] = {&t};
    Bytes buffer = {0x2D, 0xC0, 0, 0, 0, 0, 0, 0, 0, 0};  // 0 0 101 101 11...
    const auto run = decode_ljpeg_differences(buffer, 16, cycle, 0, 16, 0, 3);
    EXPECT_EQ(run.differences, (std::vector<std::int16_t>{0, 0, 1, 1}));
    // The four differences start at bits 0, 1, 2 and 5, and the checkpoints hold the first three
    // of these, matching the 3 passed last. The end bit is 1 + 1 + 3 + 3 = 8, where the undefined
    // code 11 begins.
    EXPECT_EQ(run.checkpoints, (std::vector<std::uint64_t>{0, 1, 2}));
    EXPECT_FALSE(run.complete);
    EXPECT_EQ(run.end_bit, 8u);
    // Start and end are both bit 5, so there is nothing to decode, and an empty range counts as
    // complete.
    const auto empty = decode_ljpeg_differences(buffer, 16, cycle, 5, 5, 0, 3);
    EXPECT_TRUE(empty.complete);
    EXPECT_TRUE(empty.differences.empty());
    EXPECT_TRUE(empty.checkpoints.empty());
}

}  // namespace
}  // namespace tervix::rawdec
