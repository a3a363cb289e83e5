// The lossless JPEG decoders on streams written by rawgen: round trips over predictors,
// components, precisions and restart intervals; the parallel decoders against the sequential one
// on 1, 2 and 8 threads; the row sinks; subsampled scans; worked values.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>
#include <variant>
#include <vector>

#include "ljpeg_segment.h"
#include "rawdec/ljpeg.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Samples = std::vector<std::uint16_t>;

Samples noisy_samples(std::uint64_t n, std::uint32_t bits, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::uint32_t top = (1u << bits) - 1;
    std::uniform_int_distribution<int> step(-40, 40);
    Samples s(n);
    std::int64_t v = top / 2;
    for (auto& x : s) {
        v = std::clamp<std::int64_t>(v + step(rng), 0, top);
        x = static_cast<std::uint16_t>(rng() % 9 == 0 ? rng() & top : v);
    }
    return s;
}

// A frame of the given shape: 1 component, predictor 1, no restarts unless changed.
rawgen::LjpegOptions frame(std::uint32_t precision, std::uint64_t width, std::uint64_t height,
                           std::uint32_t predictor = 1, std::uint64_t restart_lines = 0) {
    rawgen::LjpegOptions o;
    o.precision = precision;
    o.width = width;
    o.height = height;
    o.predictor = predictor;
    o.restart_lines = restart_lines;
    return o;
}

std::expected<Samples, RawdecError> sequential(std::span<const std::uint8_t> stream,
                                               std::uint64_t n) {
    Samples out(n, 0xABCD);
    LjpegBufferSink sink{out};
    auto h = decode_ljpeg_rows(stream, nullptr, sink);
    if (!h) return std::unexpected(h.error());
    return out;
}

// The result of a parallel decoder: samples, or nothing when it declined (not applicable or
// refused).
using Parallel = LjpegParallelResult (*)(std::span<const std::uint8_t>, std::span<std::uint16_t>,
                                         CancelFlag);
std::optional<Samples> parallel(Parallel decode, std::span<const std::uint8_t> stream,
                                std::uint64_t n) {
    Samples out(n, 0xABCD);
    const auto r = decode(stream, out, nullptr);
    if (!r || std::holds_alternative<LjpegNotApplicable>(*r)) return std::nullopt;
    return out;
}

TEST(LjpegRoundTrip, EveryPredictorComponentCountPrecisionAndRestartDecodesExactly) {
    for (std::uint32_t predictor = 1; predictor <= 7; ++predictor) {
        for (std::uint32_t comps = 1; comps <= 4; ++comps) {
            for (const std::uint32_t bits : {8u, 12u, 14u, 16u}) {
                for (const std::uint64_t restart : {0u, 1u, 3u}) {
                    rawgen::LjpegOptions o;
                    o.precision = bits;
                    o.predictor = predictor;
                    o.components = comps;
                    o.width = 37;
                    o.height = 11;
                    o.restart_lines = restart;
                    o.table_per_component = comps % 2 == 0;
                    const std::uint64_t n = o.width * o.height * comps;
                    const Samples input =
                        noisy_samples(n, bits, predictor * 100 + comps * 10 + bits);
                    const auto stream = rawgen::encode_ljpeg(input, o);
                    const auto trace = ::testing::Message()
                                       << "predictor " << predictor << ", " << comps
                                       << " components, " << bits << " bits, restart " << restart;
                    const auto seq = sequential(stream, n);
                    ASSERT_TRUE(seq) << trace << ": " << seq.error().message();
                    ASSERT_EQ(*seq, input) << trace;
                    for (const int threads : {1, 2, 8}) {
                        const tbb::global_control limit(
                            tbb::global_control::max_allowed_parallelism, threads);
                        const auto by_interval = parallel(decode_ljpeg_intervals, stream, n);
                        const auto speculative = parallel(decode_ljpeg_scan, stream, n);
                        if (by_interval) {
                            EXPECT_EQ(*by_interval, input) << trace;
                        }
                        if (speculative) {
                            EXPECT_EQ(*speculative, input) << trace;
                        }
                        // Each stream is taken by the decoder made for it.
                        EXPECT_EQ(by_interval.has_value(), restart != 0) << trace;
                        EXPECT_EQ(speculative.has_value(), restart == 0 && predictor == 1) << trace;
                    }
                }
            }
        }
    }
}

// Streams large enough for many speculative segments: a 14-bit mosaic in 2 components, random
// 16-bit data, and data whose coded bytes are half 0xFF.
TEST(LjpegSpeculative, ManySegmentsStitchToTheSequentialSamplesOnEveryThreadCount) {
    struct Case {
        const char* what;
        Samples samples;
        rawgen::LjpegOptions options;
    };
    std::vector<Case> cases;
    {
        rawgen::LjpegOptions o;
        o.precision = 14;
        o.components = 2;
        o.width = 384;
        o.height = 256;
        cases.push_back({"14-bit mosaic", rawgen::make_mosaic(768, 256, 14, 5), o});
        o.table_per_component = true;
        cases.push_back({"two tables", rawgen::make_mosaic(768, 256, 14, 6), o});
    }
    {
        rawgen::LjpegOptions o;
        o.precision = 16;
        o.components = 3;
        o.width = 300;
        o.height = 100;
        o.table_per_component = true;
        std::mt19937 rng(7);
        Samples s(o.width * o.height * 3);
        for (auto& x : s) x = static_cast<std::uint16_t>(rng());
        cases.push_back({"random 16-bit", s, o});
    }
    {
        // A flat first half (one-bit codes) before a noisy second half: the flat segments hold
        // far more differences than the stream's average gives them room for.
        rawgen::LjpegOptions o;
        o.precision = 14;
        o.components = 2;
        o.width = 400;
        o.height = 300;
        std::mt19937 rng(11);
        Samples s(o.width * o.height * 2, 5000);
        for (std::size_t i = s.size() / 2; i < s.size(); ++i) s[i] = rng() & 0x3FFF;
        cases.push_back({"flat then noisy", s, o});
    }
    {
        // Every difference +32767: the one code "0" and fifteen one bits, so every other coded
        // byte is 0xFF and stuffed.
        rawgen::LjpegOptions o;
        o.precision = 16;
        o.components = 1;
        o.width = 1000;
        o.height = 200;
        Samples s(o.width * o.height);
        std::uint16_t v = 100;
        for (auto& x : s) {
            x = v;
            v = static_cast<std::uint16_t>(v + 32767);
        }
        for (std::uint64_t y = 0; y < o.height; ++y)
            s[y * o.width] = static_cast<std::uint16_t>(32768 + 32767 * y);
        cases.push_back({"0xFF-dense", s, o});
    }
    for (const Case& c : cases) {
        const auto stream = rawgen::encode_ljpeg(c.samples, c.options);
        const std::uint64_t n = c.samples.size();
        const auto seq = sequential(stream, n);
        ASSERT_TRUE(seq) << c.what;
        ASSERT_EQ(*seq, c.samples) << c.what;
        for (const int threads : {1, 2, 8}) {
            const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
            const auto speculative = parallel(decode_ljpeg_scan, stream, n);
            ASSERT_TRUE(speculative) << c.what << " on " << threads;
            EXPECT_EQ(*speculative, *seq) << c.what << " on " << threads;
        }
    }
}

TEST(LjpegSpeculative, GarbageAfterTheLastNeededDifferenceDecodes) {
    auto o = frame(12, 64, 8);
    const Samples input = noisy_samples(o.width * o.height, 12, 3);
    auto stream = rawgen::encode_ljpeg(input, o);
    stream.erase(stream.end() - 2, stream.end());  // no EOI
    for (int i = 0; i < 64; ++i) stream.push_back(static_cast<std::uint8_t>(0x5A ^ i));
    EXPECT_EQ(parallel(decode_ljpeg_scan, stream, input.size()), input);
    EXPECT_EQ(sequential(stream, input.size()), input);
}

// The scan is cut into four segments per thread, and undecodable bits after the last needed
// difference are accepted inside the last segment only. On two threads a stream of 32 KiB is cut
// into eight segments of 4 KiB: garbage that starts at 29/32 of the bits lies inside the last one.
TEST(LjpegSpeculative, GarbageInsideTheLastOfFourSegmentsPerThreadDecodes) {
    using ljpeg_test::segment;
    constexpr std::uint64_t kBytes = 32768;
    constexpr std::uint64_t kZeroBytes = kBytes / 32 * 29;
    constexpr std::uint16_t kWidth = 512;
    constexpr std::uint16_t kHeight = kZeroBytes * 8 / kWidth;  // one bit a sample
    std::vector<std::uint8_t> stream = {0xFF, 0xD8};
    // One code, "0", for the difference 0; a one bit starts no code.
    std::vector<std::uint8_t> dht(17 + 1, 0);
    dht[1] = 1;
    segment(stream, 0xC4, dht);
    segment(stream, 0xC3,
            {8, static_cast<std::uint8_t>(kHeight >> 8), static_cast<std::uint8_t>(kHeight & 0xFF),
             static_cast<std::uint8_t>(kWidth >> 8), static_cast<std::uint8_t>(kWidth & 0xFF), 1, 1,
             0x11, 0});
    segment(stream, 0xDA, {1, 1, 0x00, 1, 0, 0});
    stream.insert(stream.end(), kZeroBytes, 0x00);
    stream.insert(stream.end(), kBytes - kZeroBytes, 0x80);
    const Samples want(std::uint64_t{kWidth} * kHeight, 128);
    const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, 2);
    EXPECT_EQ(parallel(decode_ljpeg_scan, stream, want.size()), want);
}

TEST(LjpegDecoders, ApplicabilityAndRefusals) {
    auto o = frame(12, 10, 7, 2);
    const Samples input = noisy_samples(70, 12, 9);
    const auto p2 = rawgen::encode_ljpeg(input, o);
    Samples out(70);
    EXPECT_TRUE(std::holds_alternative<LjpegNotApplicable>(*decode_ljpeg_scan(p2, out, nullptr)));
    EXPECT_TRUE(
        std::holds_alternative<LjpegNotApplicable>(*decode_ljpeg_intervals(p2, out, nullptr)));
    Samples small(69);
    o.predictor = 1;
    const auto p1 = rawgen::encode_ljpeg(input, o);
    EXPECT_EQ(decode_ljpeg_scan(p1, small, nullptr).error(),
              RawdecError::damaged("a scan larger than its buffer"));
    const std::uint8_t cancel = 1;
    EXPECT_EQ(decode_ljpeg_scan(p1, out, &cancel).error(), RawdecError::canceled());
    LjpegBufferSink sink{out};
    EXPECT_EQ(decode_ljpeg_rows(p1, &cancel, sink).error(), RawdecError::canceled());
}

// Finds the byte after SOS of a stream written with restarts and changes its DRI, or the
// marker that follows the k-th restart.
std::uint64_t nth_rst(const std::vector<std::uint8_t>& s, int k) {
    const auto h = read_ljpeg_header(s);
    for (std::uint64_t p = h->data_offset; p + 1 < s.size(); ++p) {
        if (s[p] == 0xFF && (s[p + 1] & 0xF8) == 0xD0 && k-- == 0) return p;
    }
    return 0;
}

TEST(LjpegIntervals, MarkersOfAnyNumberAndMissingMarkers) {
    auto o = frame(12, 9, 7, 1, 3);
    const Samples input = noisy_samples(63, 12, 4);
    auto stream = rawgen::encode_ljpeg(input, o);
    Samples out(63);
    // Three intervals of 3, 3 and 1 lines; a marker FF D5 where FF D1 is due still counts.
    stream[nth_rst(stream, 1) + 1] = 0xD5;
    const auto r = decode_ljpeg_intervals(stream, out, nullptr);
    ASSERT_TRUE(r && std::holds_alternative<LjpegHeader>(*r));
    EXPECT_EQ(out, input);
    EXPECT_EQ(sequential(stream, 63), input);
    // Without its second marker the stream is not for this decoder, and the sequential one finds
    // the gap.
    auto missing = stream;
    const std::uint64_t at = nth_rst(missing, 1);
    missing.erase(missing.begin() + static_cast<std::ptrdiff_t>(at),
                  missing.begin() + static_cast<std::ptrdiff_t>(at + 2));
    EXPECT_TRUE(
        std::holds_alternative<LjpegNotApplicable>(*decode_ljpeg_intervals(missing, out, nullptr)));
    EXPECT_EQ(sequential(missing, 63).error(), RawdecError::damaged("a restart marker missing"));
}

TEST(LjpegIntervals, AStreamSearchedInManyPiecesFindsEveryMarkerInOrder) {
    // Over a megabyte of coded data: the marker search runs in several pieces in parallel.
    rawgen::LjpegOptions o;
    o.precision = 14;
    o.components = 2;
    o.width = 1024;
    o.height = 512;
    o.restart_lines = 3;
    const Samples input = rawgen::make_mosaic(2048, 512, 14, 8);
    const auto stream = rawgen::encode_ljpeg(input, o);
    ASSERT_GT(stream.size(), std::size_t{3} << 18);
    for (const int threads : {1, 8}) {
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        EXPECT_EQ(parallel(decode_ljpeg_intervals, stream, input.size()), input) << threads;
    }
}

TEST(LjpegRows, RestartsOfPartLinesAndPointTransformsAreNotDevelopedHere) {
    auto o = frame(12, 4, 3);
    const Samples input = noisy_samples(12, 12, 2);
    auto stream = rawgen::encode_ljpeg(input, o);
    const auto h = read_ljpeg_header(stream);
    // Insert DRI of 6 samples (1.5 lines) before the SOS: rebuild by splicing a segment after SOI.
    std::vector<std::uint8_t> dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x06};
    auto part = stream;
    part.insert(part.begin() + 2, dri.begin(), dri.end());
    Samples out(12);
    LjpegBufferSink sink{out};
    EXPECT_EQ(decode_ljpeg_rows(part, nullptr, sink).error(),
              RawdecError::not_here("a restart interval that is not whole lines"));
    EXPECT_TRUE(
        std::holds_alternative<LjpegNotApplicable>(*decode_ljpeg_intervals(part, out, nullptr)));
    auto transformed = stream;
    transformed[h->data_offset - 1] = 1;  // Al = 1
    LjpegBufferSink sink2{out};
    EXPECT_EQ(decode_ljpeg_rows(transformed, nullptr, sink2).error(),
              RawdecError::not_here("a lossless point transform"));
    EXPECT_TRUE(std::holds_alternative<LjpegNotApplicable>(
        *decode_ljpeg_intervals(transformed, out, nullptr)));
}

// Predictor 6 with Ra = 10, Rb = 20, Rc = 13 predicts 18: a 2 x 2 frame whose last difference
// is 0 decodes that sample as 18. Predictor 7 of 65535 and 65535 predicts 65535, and difference
// 1 on 65535 wraps to 0.
TEST(LjpegRows, PredictorWorkedValues) {
    struct Case {
        std::uint32_t predictor;
        std::vector<std::int32_t> differences;
        Samples expected;
    };
    // Line 0: 13, 20 (prediction 2^15); line 1: 10 (from 13 above), last from the predictor.
    const Case cases[] = {
        {6, {13 - 32768, 7, -3, 0}, {13, 20, 10, 18}},
        {7, {32767, 0, 0, 0}, {65535, 65535, 65535, 65535}},
        {1, {32767, 1, 0, 0}, {65535, 0, 65535, 65535}},
    };
    for (const Case& c : cases) {
        rawgen::LjpegOptions o;
        o.precision = 16;
        o.predictor = c.predictor;
        o.width = 2;
        o.height = 2;
        const auto stream = rawgen::write_ljpeg(c.differences, o);
        EXPECT_EQ(sequential(stream, 4), c.expected) << c.predictor;
    }
}

TEST(LjpegRows, OnePixelWideFramesAndRestartPredictionFromHalfRange) {
    auto o = frame(8, 1, 5, 6);
    const Samples input = {5, 250, 7, 128, 0};
    EXPECT_EQ(sequential(rawgen::encode_ljpeg(input, o), 5), input);
    // With a restart every 2 lines the first pixel of lines 2 and 4 is predicted from 128.
    o.restart_lines = 2;
    o.width = 2;
    const std::vector<std::int32_t> d = {0, 0, 5, 3, 0, 0, 5, 3, 1, 0};
    const auto restarted = rawgen::write_ljpeg(d, o);
    EXPECT_EQ(sequential(restarted, 10),
              (Samples{128, 128, 133, 133, 128, 128, 133, 133, 129, 129}));
}

TEST(LjpegSinks, BufferSinkKeepsWhatFitsAndTileSinkPlacesIntoTheWindow) {
    auto o = frame(12, 4, 4);
    const Samples input = noisy_samples(16, 12, 11);
    const auto stream = rawgen::encode_ljpeg(input, o);
    Samples part(14, 0);
    LjpegBufferSink buffer{part};
    ASSERT_TRUE(decode_ljpeg_rows(stream, nullptr, buffer));
    EXPECT_EQ(part, Samples(input.begin(), input.begin() + 14));

    // The stream as tile rows of 8 samples at frame position (row 10, column 6), written into
    // a window that starts at row 10, column 8 and is 5 wide and 1 high; a table doubles.
    Samples window(5, 0);
    Samples table(4096);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint16_t>(2 * i);
    LjpegTileSink tile{{window, 10, 8, 5, 1, 10, 6, 8, table}};
    ASSERT_TRUE(decode_ljpeg_rows(stream, nullptr, tile));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(window[i], 2 * input[2 + i]) << i;

    // Two rows per JPEG line: (a, b, c, d) groups; tile rows of 2 samples, a window from row 1.
    Samples rows(2 * 7, 0);
    LjpegTwoRowTileSink two{{rows, 1, 0, 2, 7, 0, 0, 2, {}}};
    ASSERT_TRUE(decode_ljpeg_rows(stream, nullptr, two));
    EXPECT_EQ(rows, Samples(input.begin() + 2, input.end()));
}

// A stream that declares 64 lines of 4 samples but codes 4 (its frame header's line count
// raised): its data then runs into stuffed 0xFF bytes, all-ones bits that no Huffman code has.
std::vector<std::uint8_t> overlong_stream(const Samples& four_lines) {
    auto stream = rawgen::encode_ljpeg(four_lines, frame(12, 4, 4));
    for (std::size_t i = 0; i + 6 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xC3) {  // SOF3: length, precision, lines
            stream[i + 5] = 0;
            stream[i + 6] = 64;
            break;
        }
    }
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t stuffed[] = {0xFF, 0x00};
        stream.insert(stream.end() - 2, std::begin(stuffed), std::end(stuffed));
    }
    return stream;
}

TEST(LjpegSinks, ADestinationTakesItsOwnRowsAndTheDecodeStopsThere) {
    const Samples input = noisy_samples(16, 12, 5);
    const auto stream = overlong_stream(input);
    // Read to its declared end, the stream fails past its fourth line.
    EXPECT_FALSE(sequential(stream, 64 * 4));

    // A buffer of the four lines takes them, the lines after it unread.
    EXPECT_EQ(sequential(stream, 16), input);

    // A tile four rows high in a window that also holds the tile below: the tile's rows are
    // written, the rows below untouched (another thread may be decoding that tile).
    Samples window(4 * 8, 7777);
    LjpegTilePlacement place{window, 0, 0, 4, 8, 0, 0, 4, {}, 4};
    LjpegTileSink tile{place};
    ASSERT_TRUE(decode_ljpeg_rows(stream, nullptr, tile));
    EXPECT_EQ(Samples(window.begin(), window.begin() + 16), input);
    EXPECT_EQ(Samples(window.begin() + 16, window.end()), Samples(16, 7777));

    // A tile reaching below the window stops at the window's last row; two rows a line as well.
    Samples short_window(4 * 2, 7777);
    LjpegTileSink low{{short_window, 0, 0, 4, 2, 0, 0, 4, {}}};
    ASSERT_TRUE(decode_ljpeg_rows(stream, nullptr, low));
    EXPECT_EQ(short_window, Samples(input.begin(), input.begin() + 8));
    Samples pairs(2 * 8, 7777);
    LjpegTwoRowTileSink two{{pairs, 0, 0, 2, 8, 0, 0, 2, {}, 4}};
    ASSERT_TRUE(decode_ljpeg_rows(stream, nullptr, two));
    EXPECT_EQ(Samples(pairs.begin(), pairs.begin() + 8), Samples(input.begin(), input.begin() + 8));
    EXPECT_EQ(Samples(pairs.begin() + 8, pairs.end()), Samples(8, 7777));
}

TEST(LjpegSubsampled, Srawchains2x2AtPrecision15) {
    rawgen::LjpegOptions o;
    o.precision = 15;
    o.width = 4;   // 2 MCUs per row
    o.height = 4;  // 2 MCU rows
    o.h_sampling = 2;
    o.v_sampling = 2;
    o.table_per_component = true;
    // MCU: Y0 Y1 Y2 Y3 Cb Cr.
    const std::vector<std::int32_t> d = {1, 2, 3, 4, 5,  6,  1, 1, 1, 1, 1, 1,
                                         7, 1, 1, 1, -5, -6, 2, 2, 2, 2, 2, 2};
    const auto stream = rawgen::write_ljpeg(d, o);
    std::vector<std::uint16_t> out;
    const auto h = decode_ljpeg_subsampled(stream, out);
    ASSERT_TRUE(h) << h.error().message();
    const std::uint16_t b = 16384;
    const Samples expected = {
        // Row 0: luma chain b+1, +2, +3, +4; chroma from b.
        b + 1, b + 3, b + 6, b + 10, b + 5, b + 6, b + 11, b + 12, b + 13, b + 14, b + 6, b + 7,
        // Row 1: the first luma from the first luma of row 0 (b + 1), chroma from row 0's first.
        b + 8, b + 9, b + 10, b + 11, b, b, b + 13, b + 15, b + 17, b + 19, b + 2, b + 2};
    EXPECT_EQ(out, expected);
    // The other decoders refuse it; a normal scan is of another kind here.
    Samples buffer(64);
    LjpegBufferSink sink{buffer};
    EXPECT_EQ(decode_ljpeg_rows(stream, nullptr, sink).error(),
              RawdecError::not_here("subsampled lossless JPEG"));
    rawgen::LjpegOptions normal;
    normal.precision = 12;
    normal.components = 3;
    normal.width = 2;
    normal.height = 2;
    std::vector<std::uint16_t> none;
    EXPECT_EQ(decode_ljpeg_subsampled(rawgen::encode_ljpeg(Samples(12, 5), normal), none).error(),
              RawdecError::not_here("a subsampled scan of another kind"));
}

TEST(LjpegSubsampled, YccTilesConvertWithTheirOffsets) {
    auto o = frame(15, 2, 1);
    o.h_sampling = 2;
    o.v_sampling = 1;
    // One MCU: Y0 = 20000, Y1 = 20000, Cb = Cr = 16383; differences from 16384.
    const std::vector<std::int32_t> d = {20000 - 16384, 0, -1, -1};
    const auto stream = rawgen::write_ljpeg(d, o);
    Samples rgb(2 * 3, 7);
    LjpegYccTile tile{2, 1, 0, 1, 2, rgb};
    const auto h = decode_ljpeg_subsampled_ycc(stream, tile);
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_EQ(rgb, Samples(6, 18976));
    EXPECT_EQ(tile.mcu_row, 1u);
    LjpegYccTile other{2, 2, 0, 1, 2, rgb};
    EXPECT_FALSE(decode_ljpeg_subsampled_ycc(stream, other));
}

}  // namespace
}  // namespace tervix::rawdec
