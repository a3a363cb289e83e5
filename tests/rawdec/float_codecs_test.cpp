// Floating-point samples: the uncompressed reader, Deflate pieces with the three predictors, and
// the piece steps of the develop's parallel loops.
#include <gtest/gtest.h>
#include <tbb/global_control.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "rawdec/deflate.h"
#include "rawdec/float_samples.h"
#include "rawdec/pieces.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Comparing bit patterns tells -0.0f from 0.0f and lets NaN results be matched, which == on floats
// cannot do.
std::uint32_t bits_of(float f) {
    return std::bit_cast<std::uint32_t>(f);
}

TEST(ReadFloatSamples, WorkedValuesInBothByteOrders) {
    struct Case {
        Bytes bytes;
        std::uint32_t width;
        bool little;
        std::vector<std::uint32_t> expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // Widths 2, 3 and 4 are bytes per sample. As halves, 3C00 is 1.0, 0001 the smallest subnormal
    // 2^-24 and FC00 minus infinity. The 3-byte form has 7 exponent bits with bias 63 and 16
    // fraction bits, so 3F0000 is 1.0, 800000 is -0.0 and 000001 is 2^-62 x 2^-16 = 2^-78. The
    // last case has 7 bytes at width 2: three samples come out and the odd trailing byte is
    // dropped.
    const Case cases[] = {
        {{0x3C, 0x00, 0x00, 0x01, 0xFC, 0x00},
         2,
         false,
         {bits_of(1.0f), bits_of(std::ldexp(1.0f, -24)), bits_of(-inf)}},
        {{0x00, 0x3C}, 2, true, {bits_of(1.0f)}},
        {{0x3F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01},
         3,
         false,
         {bits_of(1.0f), bits_of(-0.0f), bits_of(std::ldexp(1.0f, -78))}},
        {{0x00, 0x00, 0x80, 0x3F}, 4, true, {bits_of(1.0f)}},
        {{0x3C, 0x00, 0x3C, 0x00, 0x3C, 0x00, 0x77},
         2,
         false,
         {bits_of(1.0f), bits_of(1.0f), bits_of(1.0f)}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_float_samples(c.bytes, c.width, c.little), c.expected);
    }
    // NaN compares unequal to itself, so it is tested with isnan and then by its bits: the
    // fraction moves up 13 places, taking the quiet bit from 0x0200 to 0x00400000, and the sign
    // bit is kept.
    const Bytes nan = {0x7E, 0x00};
    EXPECT_TRUE(std::isnan(std::bit_cast<float>(read_float_samples(nan, 2, false)[0])));
    EXPECT_EQ(bits_of(half_to_float(0x7E00)), 0x7FC00000u);
    EXPECT_EQ(bits_of(half_to_float(0xFE00)), 0xFFC00000u);
    EXPECT_EQ(half_to_float(0x7C00), inf);
}

TEST(DeflatePiece, EveryDepthAndPredictorRoundTrips) {
    // An odd width leaves a row that is not a whole number of pairs, so a predictor working across
    // several samples also meets an uneven row end.
    const std::uint64_t width = 37;
    const std::uint64_t rows = 5;
    std::vector<float> values(width * rows);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Each value is an integer from -40 to 56 times a power of two from 2^-5 to 2^5. The
        // integer fits in 6 bits and the largest value is 56 x 32 = 1792, so even a half holds
        // each one exactly. That is why the round trip below can demand equality without a
        // tolerance.
        values[i] = std::ldexp(static_cast<float>(static_cast<int>(i % 97) - 40),
                               static_cast<int>(i % 11) - 5);
    }
    for (const std::uint32_t bits : {16u, 24u, 32u}) {
        for (const std::uint32_t predictor : {3u, 34894u, 34895u}) {
            std::vector<std::uint32_t> patterns;
            for (const float v : values) {
                // The encoder takes samples as bit patterns of the piece's own depth, while the
                // decoder returns 32-bit floats, so the result is compared with the original
                // values and not with these patterns.
                patterns.push_back(bits == 16   ? rawgen::float_to_half(v)
                                   : bits == 24 ? rawgen::float_to_float24(v)
                                                : bits_of(v));
            }
            const auto piece =
                rawgen::encode_deflate_floats(patterns, width, rows, bits, predictor);
            const auto out = decode_deflate_piece(piece, width, rows, bits, predictor);
            ASSERT_TRUE(out) << bits << "/" << predictor << ": " << out.error().message();
            for (std::size_t i = 0; i < values.size(); ++i) {
                ASSERT_EQ((*out)[i], values[i]) << bits << "/" << predictor << " at " << i;
            }
        }
    }
}

// Packs bytes as a zlib stream, with its header and closing Adler-32 checksum. compressBound gives
// the largest size the result can need; compress then stores the real length in size, and the
// buffer is cut to it so that no padding follows the checksum.
Bytes deflate(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    out.resize(size);
    return out;
}

TEST(DeflatePiece, StrideTwoAddsTheByteTwoPlacesBeforeAcrossPlanes) {
    // Two 16-bit samples stored as 3C 00 C4 01: bytes 0 and 1 stay, byte 2 becomes C4 + 3C
    // (mod 256) = 00 and byte 3 becomes 01 + 00, across the boundary of the two planes.
    const Bytes row = {0x3C, 0x00, 0xC4, 0x01};
    // Width 2, one row and 16 bits make 4 bytes, the exact length of the inflated row.
    const auto out = decode_deflate_piece(deflate(row), 2, 1, 16, 34894);
    ASSERT_TRUE(out) << out.error().message();
    // Plane 0 = 3C 00, plane 1 = 00 01: samples 3C00 (1.0) and 0001 (2^-24).
    EXPECT_EQ((*out)[0], 1.0f);
    EXPECT_EQ((*out)[1], std::ldexp(1.0f, -24));
}

TEST(DeflatePiece, RefusalsAndTheOutputLimit) {
    // Four bytes are exactly one 32-bit sample, the right length for a 1 x 1 piece, so the
    // refusals that use them come from something other than the length.
    const Bytes four(4, 0);
    // Both the depth 8 and the predictor 7 are unsupported here; the depth is the one reported.
    EXPECT_EQ(decode_deflate_piece(deflate(four), 1, 1, 8, 7).error(),
              RawdecError::not_here("a floating-point depth other than 16, 24 or 32 bits"));
    EXPECT_EQ(decode_deflate_piece(deflate(four), 1, 1, 32, 2).error(),
              RawdecError::not_here("a floating-point predictor other than 3, 34894 or 34895"));
    // A 1 x 1 piece of 32 bits needs 4 bytes. Five overrun the output limit and count as a damaged
    // stream; three end properly but leave the row incomplete, which has its own message.
    EXPECT_EQ(decode_deflate_piece(deflate(Bytes(5, 0)), 1, 1, 32, 3).error(),
              RawdecError::damaged("a Deflate piece"));
    EXPECT_EQ(decode_deflate_piece(deflate(Bytes(3, 0)), 1, 1, 32, 3).error(),
              RawdecError::damaged("a Deflate piece shorter than its rows"));
    auto bad_sum = deflate(four);
    // The last byte belongs to the checksum, so the data still inflates to the right four bytes
    // and the mismatch alone must cause the refusal.
    bad_sum.back() ^= 1;
    EXPECT_EQ(decode_deflate_piece(bad_sum, 1, 1, 32, 3).error(),
              RawdecError::damaged("a Deflate piece"));
    // The low four bits of a zlib stream's first byte name the method and must be 8 for Deflate;
    // 0x12 gives 2.
    const Bytes not_zlib = {0x12, 0x34, 0x56};
    EXPECT_EQ(decode_deflate_piece(not_zlib, 1, 1, 32, 3).error(),
              RawdecError::damaged("a Deflate piece"));
    // The whole stream would fill 1000 samples of 4 bytes exactly; half of it stops before the end
    // marker.
    auto cut = deflate(Bytes(4000, 7));
    cut.resize(cut.size() / 2);
    EXPECT_EQ(decode_deflate_piece(cut, 1000, 1, 32, 3).error(),
              RawdecError::damaged("a Deflate piece"));
    // A small stream that inflates far past its limit stops at the limit.
    EXPECT_EQ(inflate_piece(deflate(Bytes(1 << 20, 0)), 1024).error(),
              RawdecError::damaged("a Deflate piece"));
}

TEST(PieceSteps, RangesCancellationAndTheFirstFailure) {
    const Bytes file(100, 1);
    EXPECT_TRUE(for_each_piece(nullptr, file, {},
                               [](std::uint64_t, FileBytes) -> std::expected<void, RawdecError> {
                                   ADD_FAILURE() << "no piece to decode";
                                   return {};
                               }));
    // Offset 90 plus length 10 ends exactly at the file's 100 bytes, which is allowed; length 11
    // below ends one byte outside.
    const std::vector<RawPiece> edge = {{90, 10}};
    EXPECT_TRUE(for_each_piece(nullptr, file, edge,
                               [](std::uint64_t, FileBytes b) -> std::expected<void, RawdecError> {
                                   EXPECT_EQ(b.size(), 10u);
                                   return {};
                               }));
    const std::vector<RawPiece> past = {{90, 11}};
    // In 64 bits this offset plus 2 wraps to 1, so a range test that simply added the two would
    // accept the piece.
    const std::vector<RawPiece> overflow = {{UINT64_MAX, 2}};
    auto never = [](std::uint64_t, FileBytes) -> std::expected<void, RawdecError> {
        ADD_FAILURE() << "decoded a piece outside the file";
        return {};
    };
    EXPECT_EQ(for_each_piece(nullptr, file, past, never).error(),
              RawdecError::damaged(kPieceOutsideFile));
    EXPECT_EQ(for_each_piece(nullptr, file, overflow, never).error(),
              RawdecError::damaged(kPieceOutsideFile));
    // The piece itself is valid, so the error can come from the flag alone, and the callback must
    // not run.
    const std::uint8_t canceled = 1;
    EXPECT_EQ(for_each_piece(&canceled, file, edge, never).error(), RawdecError::canceled());

    // One worker takes the pieces in order, which makes piece 3 the first to fail and lets the
    // callback append to ran without a lock.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    const std::vector<RawPiece> ten(10, RawPiece{0, 1});
    std::vector<std::uint64_t> ran;
    const auto r = for_each_piece(
        nullptr, file, ten, [&](std::uint64_t i, FileBytes) -> std::expected<void, RawdecError> {
            ran.push_back(i);
            if (i == 3) return std::unexpected(RawdecError::damaged("three"));
            if (i == 7) return std::unexpected(RawdecError::damaged("seven"));
            return {};
        });
    EXPECT_EQ(r.error(), RawdecError::damaged("three"));
    EXPECT_EQ(ran, (std::vector<std::uint64_t>{0, 1, 2, 3}));

    const std::vector<TaggedPiece> tagged = {{{0, 4}, 7}, {{96, 4}, 9}};
    const auto slices = slice_pieces(file, tagged);
    ASSERT_TRUE(slices);
    // Equal pointers show that a slice is a view into the file's bytes, so the file must outlive
    // the slices.
    EXPECT_EQ((*slices)[1].bytes.data(), file.data() + 96);
    EXPECT_EQ((*slices)[1].tag, 9u);
    const std::vector<TaggedPiece> bad = {{{97, 4}, 1}};
    EXPECT_FALSE(slice_pieces(file, bad));
}

TEST(PieceSteps, FloatPieceMaximaIgnoreNotANumber) {
    const Bytes file(30, 0);
    const std::vector<RawPiece> three(3, RawPiece{0, 10});
    // Comparisons with NaN are false, so a careless maximum could keep the NaN or lose a value
    // next to it. It sits between two numbers to be met from both sides.
    const float values[] = {0.25f, std::numeric_limits<float>::quiet_NaN(), 0.75f};
    const auto m = max_over_float_pieces(
        nullptr, file, three,
        [&](std::uint64_t i, FileBytes) -> PieceMaximum { return values[i]; });
    EXPECT_EQ(m, 0.75f);
    EXPECT_EQ(max_over_float_pieces(nullptr, file, {},
                                    [](std::uint64_t, FileBytes) -> PieceMaximum { return 9.0f; }),
              0.0f);
    // When both sides failed, the left error is kept. With NaN on the left, the number on the
    // right wins.
    EXPECT_EQ(merge_piece_maxima(std::unexpected(RawdecError::damaged("a")),
                                 std::unexpected(RawdecError::damaged("b")))
                  .error(),
              RawdecError::damaged("a"));
    EXPECT_EQ(merge_piece_maxima(std::numeric_limits<float>::quiet_NaN(), 0.5f), 0.5f);
}

}  // namespace
}  // namespace tervix::rawdec
