// The mosaic unpacking of uncompressed packings and floats (plain and Deflate): every packing lands
// in the developed window sample for sample; short and damaged frames give their reasons.
#include "develop_unpack_fixtures.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace develop_unpack_cases {
namespace {

using namespace unpack_test;

// The area's odd origin (3, 5) is expected to move to (4, 6), so the window keeps even rows and
// columns. With strips of 5 rows, rows 4 to 19 start on the last row of the first strip and end on
// the last row of the fourth, so strip borders are crossed inside the window.
TEST(PackedStrips, EveryDepthAndByteOrderLandsInAnOddWindow) {
    for (const std::uint32_t bits : {8u, 10u, 12u, 14u, 16u}) {
        for (const bool le : {true, false}) {
            const auto mosaic = rawgen::make_mosaic(38, 21, bits, bits);
            auto o = develop_options(38, 21);
            o.little_endian = le;
            o.rows_per_strip = 5;  // 12 and 14 bits: strips of an odd byte count, then a pad
            auto dir = packed_dng_dir(mosaic, o, bits);
            dir.set(50829, rawgen::kLong, {3, 5, 20, 37});  // rows 4.., columns 6..
            // The directory is moved into the file here, so its tags have to be set before this
            // line. The window then comes from the written tag through prepare_develop, not from
            // values set by hand.
            const auto bytes = write_one(std::move(dir), le);
            const auto p = prepare_develop(bytes, {});
            ASSERT_TRUE(p) << p.error().message();
            const auto m = unpack_mosaic(bytes, *p, nullptr);
            ASSERT_TRUE(m) << failure(m);
            EXPECT_EQ(to_vector(*m), cut(mosaic, 38, 4, 6, 20, 37)) << bits << " bits, le " << le;
        }
    }
}

// The table has four entries for samples 0 to 7: 0 to 3 become 10 to 40, while 4 to 7 lie past its
// end and take the last entry, 40.
TEST(PackedStrips, LinearizationMapsEachPlacedSampleClampedToTheLastEntry) {
    const Samples mosaic = {0, 1, 2, 3, 4, 5, 6, 7};
    auto o = develop_options(4, 2);
    auto dir = packed_dng_dir(mosaic, o, 16);
    dir.set(50712, rawgen::kShort, {10, 20, 30, 40});
    const auto bytes = write_one(std::move(dir), true);
    const auto p = prepare_develop(bytes, {});
    ASSERT_TRUE(p) << p.error().message();
    const auto m = unpack_mosaic(bytes, *p, nullptr);
    ASSERT_TRUE(m);
    EXPECT_EQ(to_vector(*m), (Samples{10, 20, 30, 40, 40, 40, 40, 40}));
}

// Each case is one stored row whose samples can be worked out by hand. The order mark varies
// separately from the coding, which shows the packings that follow the file's byte order and those
// that ignore it.
TEST(PackedStrips, WorkedPackings) {
    struct Case {
        const char* name;
        RawCoding coding;
        std::uint32_t bits;
        std::uint64_t width;
        rawgen::Bytes bytes;
        bool ii;
        Samples expected;
    };
    // Ten 12-bit samples take 15 bytes and a sixteenth pads the group, so sample 10 starts at byte
    // 16 and not at byte 15. Two groups make the 32 bytes, although the row uses two samples of
    // the second.
    rawgen::Bytes groups(32, 0);
    // Samples 10 and 11 of a 12-wide row: the second group's first three bytes.
    groups[16] = 0xAB;
    groups[17] = 0xCD;
    groups[18] = 0xEF;
    Samples group_expected(12, 0);
    group_expected[10] = 0xABC;
    group_expected[11] = 0xDEF;
    // High first reads 12 34 56 as 0x123 and 0x456. Low first takes the middle byte's low half as
    // the top of the first sample, 0x4 above 0x12, and its high half as the bottom of the second,
    // 0x56 above 0x3. At 16 bits, Packed16 and Packed15 put the low byte first and Packed14 the
    // high byte first in the files tried here; Plain follows the order mark.
    const Case cases[] = {
        {"high first", coding::Plain{}, 12, 2, {0x12, 0x34, 0x56}, false, {0x123, 0x456}},
        {"low first", coding::PackedLowFirst{}, 12, 2, {0x12, 0x34, 0x56}, false, {0x412, 0x563}},
        {"groups of ten", coding::Packed12Groups{}, 12, 12, groups, false, group_expected},
        {"pairs swapped", coding::Packed16{}, 16, 1, {0x34, 0x12}, false, {0x1234}},
        {"pairs swapped II", coding::Packed16{}, 16, 1, {0x34, 0x12}, true, {0x1234}},
        {"big-endian in II", coding::Packed14{}, 16, 1, {0x12, 0x34}, true, {0x1234}},
        {"little-endian in MM", coding::Packed15{}, 16, 1, {0x34, 0x12}, false, {0x1234}},
        {"plain II", coding::Plain{}, 16, 1, {0x34, 0x12}, true, {0x1234}},
        {"plain MM", coding::Plain{}, 16, 1, {0x12, 0x34}, false, {0x1234}},
    };
    for (const Case& c : cases) {
        const HandFrame h = hand_frame(c.width, 1, c.bits, c.coding, c.bytes, c.ii);
        EXPECT_EQ(unpack_hand(h), c.expected) << c.name;
    }
}

// Of five stored rows the first three belong to frame rows 0, 2 and 4, and the last two to rows 1
// and 3. Read from the top, the frame therefore holds stored rows 0, 3, 1, 4, 2. The odd height
// checks that the even half gets the extra row.
TEST(PackedStrips, AllRowsStoresEvenRowsFirst) {
    const rawgen::Bytes rows = {0, 1, 2, 3, 4};  // stored rows 0..4, one 8-bit sample each
    const HandFrame h = hand_frame(1, 5, 8, coding::AllRows{}, rows);
    EXPECT_EQ(unpack_hand(h), (Samples{0, 3, 1, 4, 2}));
}

TEST(PackedStrips, ShortLastStripIsAcceptedOnlyBelowTheFrame) {
    // Strips of 4 rows over a 6-row frame: the last strip holds rows 4 and 5 only.
    HandFrame h = hand_frame(2, 6, 8, coding::Plain{}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    h.p.frame.piece_height = 4;
    // A full strip is 4 rows of 2 bytes, so the second one could hold 8 bytes. Its 4 bytes are
    // enough because the two rows it lacks lie below the frame.
    h.p.frame.pieces = {{4, 8}, {12, 4}};
    EXPECT_EQ(unpack_hand(h), (Samples{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    h.p.frame.pieces = {{4, 8}, {12, 2}};  // row 5 missing
    EXPECT_EQ(failure(unpack_mosaic(h.file, h.p, nullptr)),
              "damaged: a strip shorter than its rows");
}

// ---------------------------------------------------------------------------------------------
// Floats
// ---------------------------------------------------------------------------------------------

HandFrame float_frame(const std::vector<float>& values, std::uint64_t width) {
    rawgen::Bytes bytes;
    for (const float v : values) {
        const auto u = std::bit_cast<std::uint32_t>(v);
        // The bytes go out highest first to match the MM mark that hand_frame writes when no order
        // is given.
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(u >> s));
    }
    // The height is a whole division, so the number of values has to be a multiple of a nonzero
    // width; a remainder would be left out of the frame.
    HandFrame h = hand_frame(width, values.size() / width, 32, coding::Plain{}, bytes);
    h.p.frame.sample_format = 3;
    return h;
}

// The other three samples stay far below 4096, so the peak alone decides. From 4096 to 32767, both
// ends included, the frame is taken; other peaks up to 65535 are refused as rescaled, and values
// outside 0 to 65535, or not a number, get a reason of their own.
TEST(FloatPieces, PeakDecidesWhetherTheFrameIsTakenAsIs) {
    struct Case {
        float peak;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {4096.0f, "unpacked"},
        {32767.0f, "unpacked"},
        {4095.9f, "not here: float samples LibRaw would rescale"},
        {32767.5f, "not here: float samples LibRaw would rescale"},
        {65535.5f, "not here: float samples outside 0 to 65535"},
        {-1.0f, "not here: float samples outside 0 to 65535"},
        {std::numeric_limits<float>::quiet_NaN(), "not here: float samples outside 0 to 65535"},
    };
    for (const Case& c : cases) {
        const HandFrame h = float_frame({1.5f, 2.9f, c.peak, 100.0f}, 2);
        const auto m = unpack_mosaic(h.file, h.p, nullptr);
        EXPECT_EQ(failure(m), c.expected) << c.peak;
        if (m) {
            // Floats are cut to whole numbers, not rounded: 2.9 becomes 2. The peak is converted
            // inside this branch because casting a negative or NaN peak to 16 bits would be
            // undefined.
            EXPECT_EQ(to_vector(*m), (Samples{1, 2, static_cast<std::uint16_t>(c.peak), 100}));
        }
    }
    const HandFrame zeros = float_frame({0, 0, 0, 0}, 2);
    EXPECT_EQ(failure(unpack_mosaic(zeros.file, zeros.p, nullptr)),
              "not here: float samples LibRaw would rescale");
    // No pieces read no value at all: the largest value is 0, refused the same way.
    HandFrame none = float_frame({0, 0, 0, 0}, 2);
    none.p.frame.pieces.clear();
    EXPECT_EQ(failure(unpack_mosaic(none.file, none.p, nullptr)),
              "not here: float samples LibRaw would rescale");
}

TEST(FloatPieces, ShortPieceAndDepthAreRefused) {
    // The value 5000 keeps the peak inside the accepted range, so the refusal comes from the piece
    // length and not from the peak.
    HandFrame h = float_frame({5000, 1, 2, 3}, 2);
    // A row is two 4-byte floats, 8 bytes, so 12 bytes end in the middle of the second row.
    h.p.frame.pieces[0].length = 12;  // one and a half rows
    EXPECT_EQ(failure(unpack_mosaic(h.file, h.p, nullptr)),
              "damaged: a piece shorter than its rows");
    HandFrame deep = float_frame({5000, 1, 2, 3}, 2);
    // At 64 bits the 2 x 2 frame would need 32 bytes and the piece has 16, yet the reason names
    // the depth: it is reported ahead of the short piece.
    deep.p.frame.bits_per_sample = 64;
    EXPECT_EQ(failure(unpack_mosaic(deep.file, deep.p, nullptr)),
              "not here: a floating-point depth other than 16, 24 or 32 bits");
}

TEST(FloatPieces, DeflateWithEachPredictorAndDepth) {
    const std::uint64_t w = 8;
    const std::uint64_t h = 4;
    std::vector<float> values(w * h);
    // The values run from 4096 to 7219.25 (i = 31), so the peak check accepts them. The quarter
    // steps are exact at 24 and 32 bits, while half precision keeps just multiples of 4 in this
    // range.
    for (std::uint64_t i = 0; i < values.size(); ++i) values[i] = 4096.0f + 3.25f * float(i * i);
    for (const std::uint32_t predictor : {3u, 34894u, 34895u}) {
        for (const std::uint32_t bits : {16u, 24u, 32u}) {
            std::vector<std::uint32_t> patterns;
            Samples expected;
            for (const float v : values) {
                const std::uint32_t pattern = bits == 16   ? rawgen::float_to_half(v)
                                              : bits == 24 ? rawgen::float_to_float24(v)
                                                           : std::bit_cast<std::uint32_t>(v);
                patterns.push_back(pattern);
            }
            const auto piece = rawgen::encode_deflate_floats(patterns, w, h, bits, predictor);
            HandFrame f = hand_frame(w, h, bits, coding::Plain{}, piece);
            // hand_frame sets neither the sample format nor the compression nor the predictor.
            // These three have to agree with how the piece was encoded, or its bytes would be read
            // as something else.
            f.p.frame.sample_format = 3;
            f.p.frame.compression = 8;
            f.p.frame.predictor = predictor;
            const auto m = unpack_mosaic(f.file, f.p, nullptr);
            ASSERT_TRUE(m) << failure(m) << " predictor " << predictor << " bits " << bits;
            // Half precision rounds the values; the mosaic holds the stored value truncated.
            for (std::uint64_t i = 0; i < values.size(); ++i) {
                // Rounds to the nearest multiple of 4, the spacing of half floats here: 4099.25
                // gives 4100. The tolerance of one such step also admits an encoder that rounds
                // down; the wider depths must match exactly.
                const float stored =
                    bits == 16 ? std::floor(values[i] / 4.0f + 0.5f) * 4.0f : values[i];
                EXPECT_NEAR((*m)[i], std::trunc(stored), bits == 16 ? 4.0 : 0.0) << i;
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Lossless JPEG, DCT and VC-5
// ---------------------------------------------------------------------------------------------

}  // namespace
}  // namespace develop_unpack_cases
}  // namespace tervix::rawdec
