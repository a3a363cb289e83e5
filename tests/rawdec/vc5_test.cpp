// VC-5 tiles: the codebook and band decoders on hand-made bit strings, the wavelet arithmetic's
// worked values, and whole tiles written by rawgen.
#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <random>
#include <vector>

#include "rawdec/vc5.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Bits most significant first; pad() fills to a whole word with zeros.
struct Bits {
    // The stream opens with its marker, and the reader starts behind it: 60 bits put here leave
    // its offset at 4 + 8 = 12.
    Bytes bytes = {'V', 'C', '-', '5'};
    // Bits that do not yet fill a byte; between calls n stays in 0 to 7.
    std::uint32_t acc = 0;
    std::uint32_t n = 0;
    // Appends the low count bits of v, highest first, and ignores the bits above them: put(0x19,
    // 5) adds 11001. A count of zero adds nothing. Returning the object lets calls be chained into
    // one bit string.
    Bits& put(std::uint64_t v, std::uint32_t count) {
        for (std::uint32_t i = count; i-- > 0;) {
            acc = acc << 1 | ((v >> i) & 1);
            if (++n == 8) {
                bytes.push_back(static_cast<std::uint8_t>(acc));
                acc = 0;
                n = 0;
            }
        }
        return *this;
    }
    // A segment is one 32-bit word: the tag, then its value. A negative tag is stored in two's
    // complement, so -20 becomes 0xFFEC.
    Bits& segment(std::int32_t tag, std::uint32_t value) {
        return put(static_cast<std::uint16_t>(tag), 16).put(value & 0xFFFF, 16);
    }
    // Pads with zeros until the last byte is full and the size is a multiple of four; a stream
    // that already ends on a word gets nothing more. The result is a copy, so the marker is part
    // of what the caller receives.
    Bytes done() {
        while (n != 0 || bytes.size() % 4 != 0) put(0, 1);
        return bytes;
    }
};

// Decodes one band of n coefficients from a bit string. Taking the bytes by value keeps them alive
// for as long as the reader works on them, even when the caller passes a temporary.
std::expected<std::vector<std::int16_t>, RawdecError> highpass(Bytes bits, std::size_t n) {
    Vc5BitReader reader(bits);
    // Filled with 99, so a zero in the result shows that the decoder wrote it and did not merely
    // leave the place alone.
    std::vector<std::int16_t> band(n, 99);
    auto r = decode_highpass_band(reader, band);
    if (!r) return std::unexpected(r.error());
    return band;
}

TEST(Vc5Bands, CodebookEntriesAndBandEnds) {
    // Magnitude 116 has the longest single-coefficient code, one below the band-end code.
    EXPECT_EQ(kVc5Codebook[262].magnitude, 116u);
    // The 26-bit codes of entries 262 and 263 differ only in their last bit, so a decoder has to
    // look at the whole length to tell magnitude 116 from the band end.
    EXPECT_EQ(kVc5Codebook[262].code, 0x3114BA2u);
    EXPECT_EQ(kVc5Codebook[262].length, 26u);
    EXPECT_EQ(kVc5Codebook[263].code, 0x3114BA3u);
    EXPECT_EQ(vc5_code_lookup().first_long, 35u);
    // -116, +3, a band-end code inside the band (27 bits, nothing stored), +1; then the band end.
    const auto band = highpass(Bits{}
                                   .put(0x3114BA2, 26)
                                   .put(1, 1)
                                   .put(0x19, 5)
                                   .put(0, 1)
                                   .put(0x3114BA3, 26)
                                   .put(0, 1)
                                   .put(0x2, 2)
                                   .put(0, 1)
                                   .put(0x3114BA3, 26)
                                   .done(),
                               3);
    ASSERT_TRUE(band) << band.error().message();
    // Each nonzero magnitude is followed by one sign bit, 1 for negative: the 116 carries a 1, the
    // 3 and the 1 carry a 0. The band-end code in the middle also uses up a following bit;
    // otherwise the codes after it would be read one bit out of step.
    EXPECT_EQ(*band, (std::vector<std::int16_t>{-116, 3, 1}));
}

TEST(Vc5Bands, ZeroRunsFillAndTheirLimits) {
    Bits runs;
    // Run codes carry no sign bit, so the three stand back to back and fill 3 x 320 = 960 places.
    for (int i = 0; i < 3; ++i) runs.put(0x1BA5, 13);  // three runs of 320
    const auto zeros = highpass(runs.put(0x3114BA3, 26).done(), 960);
    ASSERT_TRUE(zeros);
    EXPECT_EQ(*zeros, std::vector<std::int16_t>(960, 0));
    // The seven-bit code is a run of 12 zeros. In a band of 11 it is refused, not cut to fit.
    EXPECT_EQ(highpass(Bits{}.put(0x69, 7).put(0x3114BA3, 26).done(), 11).error(),
              RawdecError::damaged("a VC-5 run past the end of its band"));
    // A full band may end with the two-bit code of magnitude 1, not with a single zero.
    EXPECT_TRUE(highpass(Bits{}.put(0x69, 7).put(0x2, 2).done(), 12));
    EXPECT_EQ(highpass(Bits{}.put(0x69, 7).put(0x0, 1).done(), 12).error(),
              RawdecError::damaged("a VC-5 band without its end code"));
    // Data that ends inside the band.
    Bytes cut = Bits{}.put(0x7, 3).put(0, 1).done();
    // The three bits and the zero after them are padded to one 32-bit word. That is too little for
    // 200 coefficients, even at one bit for each zero, so the reader runs out of data before the
    // band is full.
    EXPECT_EQ(highpass(cut, 200).error(), RawdecError::damaged("the VC-5 tile ends early"));
}

TEST(Vc5Bands, LowpassNumbersKeepTheirLow16Bits) {
    // Each number takes 20 bits, but only its low 16 are stored, read as signed: 0x12345 becomes
    // 0x2345, and 0xFFFFF becomes 0xFFFF, which is -1.
    Bytes data = Bits{}.put(0x12345, 20).put(0xFFFFF, 20).put(7, 20).done();
    Vc5BitReader r(data);
    std::vector<std::int16_t> band(3);
    decode_lowpass_band(r, band, 20);
    EXPECT_EQ(band, (std::vector<std::int16_t>{0x2345, -1, 7}));
    EXPECT_EQ(r.offset, 12u);  // 60 bits, then the next word
    // 32 bits is the widest number tried here, with its top bit set; the low half leaves 1. A
    // reader that shifts by the full word width could go wrong at this size.
    Bytes words = Bits{}.put(0x80000001u, 32).put(0x7FFF, 16).done();
    Vc5BitReader w(words);
    std::vector<std::int16_t> one(1);
    decode_lowpass_band(w, one, 32);
    EXPECT_EQ(one[0], 1);
    // The band ended exactly on a word, so nothing is skipped and the next 16 bits are the ones
    // put after it.
    EXPECT_EQ(w.read_bits(16), 0x7FFFu);
}

TEST(Vc5Wavelet, CompandingDequantizationAndTheLogCurve) {
    // Indexed from 249, the first input checked, up to 255; the expected outputs grow by 9 or 10
    // for each step of the input.
    const std::int32_t expected[] = {964, 973, 983, 993, 1003, 1013, 1023};
    for (int v = 249; v <= 255; ++v) EXPECT_EQ(vc5_compand(v), expected[v - 249]) << v;
    EXPECT_EQ(vc5_dequantize(255, 1), 1023);
    // 1023 x 40 = 40920 does not fit a signed 16-bit coefficient, so the product stops at 32767
    // and does not wrap to a negative number.
    EXPECT_EQ(vc5_dequantize(255, 40), 32767);
    // The magnitude is expanded first and the sign put back afterwards: 100 expands to 146, and
    // 146 x 2 gives -292.
    EXPECT_EQ(vc5_dequantize(-100, 2), -292);
    EXPECT_EQ(vc5_dequantize(0, 9), 0);
    const auto& curve = vc5_log_curve();
    EXPECT_EQ(curve[0], 0);
    // Input 1 still maps to 0, so the low end of the curve is not strictly rising.
    EXPECT_EQ(curve[1], 0);
    EXPECT_EQ(curve[2], 1);
    EXPECT_EQ(curve[2048], 5638);
    EXPECT_EQ(curve[4094], 65458);
    EXPECT_EQ(curve[4095], 65535);
}

TEST(Vc5Wavelet, HorizontalOutputRulesByPrescale) {
    // Constant lowpass L and highpass H: interior even = L + H, odd = L - H.
    const std::vector<std::int16_t> low(3, 100);
    const std::vector<std::int16_t> h_neg(3, 300);
    // Three pairs of low and high values give six outputs. Only indices 2 and 3, the middle pair,
    // are checked, because the first and last pairs do not follow the interior rule.
    std::vector<std::int16_t> out(6);
    vc5_inverse_horizontal(low.data(), h_neg.data(), 3, out.data(), 6, 0);
    EXPECT_EQ(out[2], 200);  // (100 + 300) >> 1
    EXPECT_EQ(out[3], 0);    // (100 - 300) >> 1 is negative
    const std::vector<std::int16_t> big(3, 30000);
    const std::vector<std::int16_t> zero(3, 0);
    // An output width of 5 takes only one value from the last pair. Half of 30000 + 30000 is
    // 30000, which this prescale limits to 16383.
    vc5_inverse_horizontal(big.data(), big.data(), 3, out.data(), 5, 1);
    EXPECT_EQ(out[2], 16383);
    // Prescale 2 doubles instead of halving: 30000 becomes 60000 and is limited to 32767, while
    // 100 below becomes 200.
    vc5_inverse_horizontal(big.data(), zero.data(), 3, out.data(), 6, 2);
    EXPECT_EQ(out[2], 32767);
    vc5_inverse_horizontal(low.data(), zero.data(), 3, out.data(), 6, 2);
    EXPECT_EQ(out[2], 200);
    // The sum of 60000 is again limited to 32767, and the equal values cancel in the odd output.
    vc5_inverse_horizontal(big.data(), big.data(), 3, out.data(), 6, 3);
    EXPECT_EQ(out[2], 32767);
    EXPECT_EQ(out[3], 0);
}

TEST(Vc5Wavelet, JobsNeedThreeByThreeHalvesOfTheirOutput) {
    Vc5Wavelet w;
    // Room for four subbands of 3 x 3 coefficients. The allocation returns a wrapped result, so it
    // is dereferenced before the move.
    w.coefficients = std::move(*engine::alloc_filled<std::int16_t>(4 * 3 * 3, 0, "test"));
    w.width = 3;
    w.height = 3;
    // A wavelet side has to be half the output side, rounded up: both 5 and 6 need 3, while 8
    // needs 4 and is refused.
    EXPECT_TRUE(Vc5InverseJob::create(w, 6, 5));
    EXPECT_TRUE(Vc5InverseJob::create(w, 5, 6));
    EXPECT_EQ(Vc5InverseJob::create(w, 8, 6).error(),
              RawdecError::damaged("VC-5 wavelets of mismatched sizes"));
    // Half of 4 is 2, so the sizes agree and the refusal comes from the minimum of three alone; it
    // is reported as unsupported, not as damage.
    w.width = 2;
    EXPECT_EQ(Vc5InverseJob::create(w, 4, 6).error(),
              RawdecError::not_here("a VC-5 image this small"));
}

// Four channels of constant lowpass value and no detail.
std::array<rawgen::Vc5ChannelBands, 4> flat_channels(std::uint64_t w, std::uint64_t h,
                                                     std::array<std::int32_t, 4> values) {
    const auto sizes = rawgen::vc5_subband_sizes(w, h);
    std::array<rawgen::Vc5ChannelBands, 4> channels;
    for (int c = 0; c < 4; ++c) {
        // Subband 0 is the lowpass and takes the channel's value. The other nine are filled with
        // zeros at their full size, so the writer still gets complete bands.
        for (int s = 0; s < 10; ++s) {
            channels[c].subbands[s].assign(sizes[s][0] * sizes[s][1], s == 0 ? values[c] : 0);
        }
    }
    return channels;
}

TEST(Vc5Tile, FlatChannelsOf2048GiveTheCurveValueShiftedByTheLayout) {
    const std::uint64_t w = 64, h = 40;
    rawgen::Vc5Options o;
    o.width = w;
    o.height = h;
    const auto tile = rawgen::write_vc5(flat_channels(w, h, {2048, 2048, 2048, 2048}), o);
    for (const bool rggb : {true, false}) {
        // The null pointer means there is no cancel flag to look at.
        const auto mosaic = decode_vc5(tile, w, h, rggb, nullptr);
        ASSERT_TRUE(mosaic) << mosaic.error().message();
        // The curve gives 5638 for 2048. With rggb it is shifted right by 2, giving 1409; without
        // it by 4, giving 352.
        for (const std::uint16_t s : *mosaic) ASSERT_EQ(s, rggb ? 1409 : 352);
    }
    // Red and blue differences move only their corners: G0 top-left, B top-right, R bottom-left,
    // G1 bottom-right without rggb.
    const auto colored =
        rawgen::write_vc5(flat_channels(w, h, {2048, 2048 + 100, 2048 - 100, 2048}), o);
    const auto m = decode_vc5(colored, w, h, false, nullptr);
    ASSERT_TRUE(m);
    const auto& curve = vc5_log_curve();
    EXPECT_EQ((*m)[0], curve[2048] >> 4);
    // A difference channel counts double around 2048: 2048 - 100 moves blue to 2048 - 200 = 1848
    // on the curve, and 2048 + 100 moves red to 2248.
    EXPECT_EQ((*m)[1], curve[2048 - 200] >> 4);
    EXPECT_EQ((*m)[w], curve[2048 + 200] >> 4);
    EXPECT_EQ((*m)[w + 1], curve[2048] >> 4);
}

TEST(Vc5Tile, DetailedTilesDecodeTheSameOnEveryThreadCount) {
    // Halving 134 gives 67, which is odd, so the wavelet levels also meet sizes that do not halve
    // evenly.
    const std::uint64_t w = 200, h = 134;
    const auto sizes = rawgen::vc5_subband_sizes(w, h);
    // The fixed seed gives the same tile on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    std::array<rawgen::Vc5ChannelBands, 4> channels;
    for (int c = 0; c < 4; ++c) {
        for (int s = 0; s < 10; ++s) {
            auto& band = channels[c].subbands[s];
            band.resize(sizes[s][0] * sizes[s][1]);
            for (auto& v : band) {
                // Lowpass values lie in 1500 to 2499. About three in four detail values are zero
                // and the rest lie in -40 to 40, which mixes zero runs with signed magnitudes.
                v = s == 0 ? static_cast<std::int32_t>(1500 + rng() % 1000)
                           : (rng() % 4 == 0 ? static_cast<std::int32_t>(rng() % 81) - 40 : 0);
            }
        }
    }
    rawgen::Vc5Options o;
    o.width = w;
    o.height = h;
    o.quantization = {0, 4, 4, 6, 8, 8, 10, 12, 12, 16};
    const auto tile = rawgen::write_vc5(channels, o);
    std::optional<std::vector<std::uint16_t>> first;
    // The single-thread result comes first and is what the 2 and 8 thread results are held
    // against.
    for (const int threads : {1, 2, 8}) {
        // The limit lasts as long as this object does, so it has to stay alive across the decode
        // and ends with each turn of the loop.
        const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
        const auto m = decode_vc5(tile, w, h, true, nullptr);
        ASSERT_TRUE(m) << m.error().message();
        std::vector<std::uint16_t> v(m->begin(), m->end());
        if (first) {
            EXPECT_EQ(v, *first) << threads;
        }
        first = v;
    }
    // The tile itself is good, so the error can only come from the flag, which is set before
    // decoding starts.
    const std::uint8_t cancel = 1;
    EXPECT_EQ(decode_vc5(tile, w, h, true, &cancel).error(), RawdecError::canceled());
    // The first half keeps the header intact and breaks off later, so the error is about missing
    // data and not about syntax.
    Bytes cut(tile.begin(), tile.begin() + static_cast<std::ptrdiff_t>(tile.size() / 2));
    EXPECT_EQ(decode_vc5(cut, w, h, true, nullptr).error(),
              RawdecError::damaged("the VC-5 tile ends early"));
}

TEST(Vc5Tile, StreamRefusals) {
    // A complete header for a raw image of four channels in a 2 x 2 pattern. Most cases below add
    // one wrong segment to it, so the error they get comes from that segment.
    auto header = [](std::uint32_t w, std::uint32_t h) {
        Bits b;
        b.segment(20, w).segment(21, h).segment(12, 4).segment(106, 2).segment(107, 2).segment(84,
                                                                                               4);
        return b;
    };
    // The label is printed on failure, and the exact error is compared, so a stream refused for
    // another reason fails the test too.
    struct Case {
        const char* what;
        Bytes bytes;
        RawdecError error;
    };
    const Case cases[] = {
        {"marker only", Bytes{'V', 'C', '-', '5'},
         RawdecError::damaged("the VC-5 tile ends early")},
        {"wrong marker", Bytes{'V', 'C', '-', '6', 0, 0, 0, 0},
         RawdecError::damaged("no VC-5 start marker")},
        {"width other than the file's", header(62, 40).done(),
         RawdecError::damaged("a VC-5 image size other than the file's")},
        {"width twice", header(64, 40).segment(20, 64).done(),
         RawdecError::damaged("a VC-5 header parameter given twice")},
        {"width after the first band", header(64, 40).segment(35, 16).segment(20, 64).done(),
         RawdecError::damaged("VC-5 bitstream syntax")},
        {"format after precision",
         Bits{}
             .segment(20, 64)
             .segment(21, 40)
             .segment(12, 4)
             .segment(106, 2)
             .segment(107, 2)
             .segment(35, 16)
             .done(),
         RawdecError::not_here("a VC-5 image format other than raw")},
        {"pattern 3", Bits{}.segment(106, 3).done(),
         RawdecError::damaged("a VC-5 pattern other than 2x2")},
        {"precision 33", header(64, 40).segment(35, 33).done(),
         RawdecError::damaged("a VC-5 lowpass precision out of range")},
        {"channel 4", header(64, 40).segment(62, 4).done(),
         RawdecError::damaged("VC-5 bitstream syntax")},
        {"channel width", header(64, 40).segment(-104, 1).done(),
         RawdecError::damaged("VC-5 bitstream syntax")},
        {"unknown tag", header(64, 40).segment(77, 1).done(),
         RawdecError::damaged("VC-5 bitstream syntax")},
        {"16-bit transform", header(64, 40).segment(-0x4003, 1).done(),
         RawdecError::not_here("a VC-5 16-bit inverse component transform")},
        {"component chunk size 1", header(64, 40).segment(0x4001, 1).put(0, 32).put(0, 32).done(),
         RawdecError::not_here("a VC-5 component chunk of this size")},
        {"component chunk size 3",
         header(64, 40).segment(0x4001, 3).put(0, 32).put(0, 32).put(0, 32).done(),
         RawdecError::not_here("a VC-5 component chunk of this size")},
        {"identifier label", header(64, 40).segment(-0x4004, 9).put(0, 32).done(),
         RawdecError::damaged("a VC-5 unique image identifier without its label")},
        {"channel count after the header",
         Bits{}
             .segment(20, 64)
             .segment(21, 40)
             .segment(12, 3)
             .segment(106, 2)
             .segment(107, 2)
             .segment(84, 4)
             .segment(-77, 0)
             .segment(12, 3)
             .done(),
         RawdecError::damaged("VC-5 bitstream syntax")},
    };
    for (const Case& c : cases) {
        // Each case is decoded as 64 x 40, which makes the header with width 62 a mismatch. A
        // second width is refused even though it repeats the same 64.
        const auto r = decode_vc5(c.bytes, 64, 40, true, nullptr);
        // This has to stop the test, since asking a result that holds a value for its error is
        // undefined.
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what << ": " << r.error().message();
    }
    // The header is sound here; the refusal comes from the width of zero passed by the caller.
    EXPECT_EQ(decode_vc5(header(64, 40).done(), 0, 40, true, nullptr).error(),
              RawdecError::damaged("an empty VC-5 image"));
    const std::uint8_t cancel = 1;
    // The stream holds no bands, yet the answer is the cancellation and not the early end of the
    // data.
    EXPECT_EQ(decode_vc5(header(64, 40).done(), 64, 40, true, &cancel).error(),
              RawdecError::canceled());
    // Header and caller agree on 40000 here, and the size is refused all the same.
    EXPECT_EQ(decode_vc5(header(40000, 40).done(), 40000, 40, true, nullptr).error(),
              RawdecError::damaged("a VC-5 image size other than the file's"));
}

TEST(Vc5Tile, OptionalSegmentsAndChunksAreSkipped) {
    // A valid tile with optional extras before its bands: an unknown optional tag, an optional
    // unknown chunk of two words, a component chunk with its padding, an optional width.
    const std::uint64_t w = 64, h = 40;
    rawgen::Vc5Options o;
    o.width = w;
    o.height = h;
    const Bytes tile = rawgen::write_vc5(flat_channels(w, h, {2048, 2048, 2048, 2048}), o);
    // rawgen writes 8 segments of header and settings after the marker: insert after them.
    Bits extra;
    // A negative tag marks a segment as optional, so an unknown one is passed over. The chunk's
    // value counts the words after it: if they were not skipped, 0xDEADBEEF would be read as a
    // segment.
    extra.segment(-77, 5).segment(-0x4010, 2).put(0xDEADBEEF, 32).put(0, 32);
    // Two words is the one component chunk size accepted here; sizes 1 and 3 are refused in the
    // test above. The width under its optional tag, -20, does not count as a width given twice.
    extra.segment(0x4001, 2).put(0, 32).put(0, 32).segment(-20, 64);
    // Four marker bytes and eight segments of four bytes: the cut falls at byte 36, between two
    // words.
    Bytes with = Bytes(tile.begin(), tile.begin() + 4 + 4 * 8);
    // The + 4 leaves out the marker that Bits puts at the front. The bytes can be taken without
    // padding because each put above ends on a whole word.
    with.insert(with.end(), extra.bytes.begin() + 4, extra.bytes.end());
    with.insert(with.end(), tile.begin() + 4 + 4 * 8, tile.end());
    const auto m = decode_vc5(with, w, h, true, nullptr);
    ASSERT_TRUE(m) << m.error().message();
    // The same value as without the extras, so the bands after them were read from the right
    // place.
    EXPECT_EQ((*m)[0], 1409);
}

}  // namespace
}  // namespace tervix::rawdec
