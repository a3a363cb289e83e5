// The CRW compressed decoder: worked codes, the carry, bases and flags, the speculative chunks
// against the serial decode, and unpacks and develops of rawgen files.
#include "rawdec/crw_codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "canon_fixtures.h"
#include "maker_fixtures.h"
#include "rawdec/crw.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace crw_codec_cases {
namespace {

using namespace testing;

// ---------------------------------------------------------------------------------------------
// The compressed decoder
// ---------------------------------------------------------------------------------------------

// Bits most significant first, padded with zeros.
struct Bits {
    Bytes out;
    std::uint32_t used = 0;
    // Appends the low n bits of v, highest first, and ignores higher ones. Successive calls share
    // bytes: a new byte is pushed only when used reaches a multiple of 8, so a code can straddle
    // two bytes.
    void put(std::uint32_t v, std::uint32_t n) {
        for (std::uint32_t i = n; i-- > 0;) {
            if (used % 8 == 0) out.push_back(0);
            out.back() = static_cast<std::uint8_t>(out.back() | ((v >> i) & 1u) << (7 - used % 8));
            ++used;
        }
    }
};

// Looks a symbol up by linear search in one table of a set. In these tests table 0 codes a block's
// first difference and table 1 the ones after it. A missing symbol records a non-fatal failure and
// returns an empty code, so the calling test carries on; a fatal ASSERT cannot be used in a
// function that returns a value.
coding::PrefixCode code_of(std::uint64_t set, std::size_t table, std::uint8_t symbol) {
    for (const coding::PrefixCode& c : crw_codes(crw_table_set(set)[table])) {
        if (c.symbol == symbol) return c;
    }
    ADD_FAILURE() << "no code";
    return {};
}

TEST(CrwCodec, WorkedCodes) {
    const auto lookups = build_crw_lookups(0);
    ASSERT_TRUE(lookups);
    const coding::PrefixCode three = code_of(0, 0, 3);
    const coding::PrefixCode end = code_of(0, 1, 0x00);
    const coding::PrefixCode skip = code_of(0, 1, 0xF0);
    const coding::PrefixCode one = code_of(0, 1, 0x01);
    // A three-bit difference 011 is -4, 110 is 6; 0xF0 moves 16 positions storing nothing.
    Bits b;
    // The block's first difference is a length symbol followed by that many raw bits. A leading 0
    // bit marks a negative number: 011 is 3, and 3 - 7 = -4. A leading 1 bit leaves the value as
    // it is, so 110 is 6.
    b.put(three.code, three.length);
    b.put(0b011, 3);
    // Ends the block at once, leaving its other 63 differences at zero.
    b.put(end.code, end.length);
    b.put(three.code, three.length);
    b.put(0b110, 3);
    // After the first difference the position is 1, and the skip moves it to 17. The next symbol,
    // 0x01, has no run and one raw bit, so it stores 1 there.
    b.put(skip.code, skip.length);
    b.put(one.code, one.length);
    b.put(1, 1);
    b.put(end.code, end.length);
    const auto d = decode_crw_serial(b.out, *lookups, 2);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ((*d)[0], -4);
    // Blocks lie end to end, 64 differences each, so the second one starts at index 64.
    EXPECT_EQ((*d)[64], 6);
    for (std::size_t k = 1; k < 64; ++k) {
        EXPECT_EQ((*d)[64 + k], k == 17 ? 1 : 0) << k;
    }
    // Seven 1 bits are the one unassigned first code of set 0.
    EXPECT_EQ(decode_crw_serial(Bytes{0xFE, 0, 0}, *lookups, 1).error(),
              RawdecError::damaged("a CRW code outside its table"));
    // A zero byte is dropped only straight after 0xFF. An 0xFF followed by another 0xFF is kept,
    // and the zero after the second one goes.
    EXPECT_EQ(unstuff_crw(Bytes{0xFF, 0x00, 0x12, 0xFF, 0xFF, 0x00}),
              (Bytes{0xFF, 0x12, 0xFF, 0xFF}));
    // Zeros past the data decode; running more than 8 bytes past them ends early.
    EXPECT_TRUE(decode_crw_serial(Bytes(45, 0), *lookups, 1));
    EXPECT_EQ(decode_crw_serial(Bytes(45, 0), *lookups, 40).error(),
              RawdecError::damaged("CRW samples that end early"));
}

TEST(CrwCodec, BasesClampAndFlags) {
    // One block row of 64: the first difference of -600 takes the even base below 0.
    const auto lookups = build_crw_lookups(0);
    ASSERT_TRUE(lookups);
    const coding::PrefixCode ten = code_of(0, 0, 0x0A);
    const coding::PrefixCode end = code_of(0, 1, 0x00);
    Bits b;
    b.put(ten.code, ten.length);
    // Ten raw bits hold a negative difference as its value plus 1023: -600 becomes 423, whose top
    // bit is 0.
    b.put(static_cast<std::uint32_t>(-600 + 1023), 10);
    b.put(end.code, end.length);
    // The unpacker passes over this many leading bytes before the coded data, so the piece needs a
    // filler of that length in front.
    Bytes piece(kCrwSkippedBytes, 1);
    piece.insert(piece.end(), b.out.begin(), b.out.end());
    Samples row;
    const auto ok = unpack_crw(
        piece, 64, 1, coding::CanonCrw{0, 1, 0, 0}, nullptr,
        [&](std::uint64_t, std::span<const std::uint16_t> s) { row.assign(s.begin(), s.end()); });
    ASSERT_TRUE(ok) << ok.error().message();
    // The even base starts at 512 and falls to 512 - 600 = -88, which is stored as 0.
    EXPECT_EQ(row[0], 0);
    // Odd columns have a base of their own, still at its starting 512.
    EXPECT_EQ(row[1], 512);
    EXPECT_EQ(row[2], 0);  // the base stays below 0; each sample is clamped
    // With the 2672 flag a finished 511 becomes 513 and 512 stays.
    Samples mosaic(2672 * 8, 512);
    // Every third sample is 511 and the others 512, so both sides of the flag's limit appear
    // throughout the rows.
    for (std::size_t i = 0; i < mosaic.size(); i += 3) mosaic[i] = 511;
    Bytes flagged(kCrwSkippedBytes, 1);
    // The table set passed here has to match the first field of the CanonCrw below; the 1 in its
    // last field is the flag.
    const Bytes coded = rawgen::encode_crw_blocks(mosaic, 2672, 2);
    flagged.insert(flagged.end(), coded.begin(), coded.end());
    Samples got(mosaic.size());
    ASSERT_TRUE(unpack_crw(flagged, 2672, 8, coding::CanonCrw{2, 8, 0, 1}, nullptr,
                           [&](std::uint64_t r, std::span<const std::uint16_t> s) {
                               std::copy(s.begin(), s.end(), got.begin() + r * 2672);
                           }));
    for (std::size_t i = 0; i < mosaic.size(); ++i) {
        ASSERT_EQ(got[i], mosaic[i] == 511 ? 513 : 512) << i;
    }
    EXPECT_EQ(unpack_crw(Bytes(100, 0), 64, 1, coding::CanonCrw{0, 1, 0, 0}, nullptr,
                         [](std::uint64_t, std::span<const std::uint16_t>) {})
                  .error(),
              RawdecError::damaged("CRW samples that end early"));
}

TEST(CrwCodec, SpeculativeChunksEqualTheSerialDecode) {
    const Samples mosaic = rawgen::make_mosaic(2224, 1456, 10, 11);
    for (const std::uint32_t set : {0u, 1u, 2u}) {
        const Bytes coded = rawgen::encode_crw_blocks(mosaic, 2224, set);
        const auto lookups = build_crw_lookups(set);
        ASSERT_TRUE(lookups);
        const Bytes clean = unstuff_crw(coded);
        // 2224 * 1456 / 64 is exactly 50596, so no block is left partly filled.
        const std::uint64_t blocks = mosaic.size() / 64;
        const auto serial = decode_crw_serial(clean, *lookups, blocks);
        ASSERT_TRUE(serial) << serial.error().message();
        // 100003 is odd, so its chunk boundaries do not fall on the round offsets of the other two
        // sizes. On an intact stream stepping aside is not accepted: the parallel decode must
        // return a result.
        for (const std::uint64_t chunk : {65536ull, 100003ull, 1ull << 20}) {
            const auto parallel = decode_crw_blocks_parallel(clean, *lookups, blocks, chunk);
            ASSERT_TRUE(parallel) << set << " " << chunk;
            EXPECT_TRUE(*parallel == *serial) << set << " " << chunk;
        }
        // Damaged streams: the speculative decode gives the serial result or steps aside.
        for (const std::uint64_t at : {clean.size() / 3, clean.size() / 2 + 7}) {
            // The damage goes in after unstuffing, so the 0xFF bytes reach the decoders as they
            // are.
            Bytes broken = clean;
            for (std::uint64_t i = at; i < at + 16; ++i) broken[i] = 0xFF;
            const auto s = decode_crw_serial(broken, *lookups, blocks);
            const auto p = decode_crw_blocks_parallel(broken, *lookups, blocks, 65536);
            // An empty result passes whatever the serial decode did. A result is accepted only if
            // the serial decode also succeeded with the same differences.
            if (p) {
                ASSERT_TRUE(s);
                EXPECT_TRUE(*p == *s);
            }
        }
        // With a quarter of the stream gone the parallel decode must return nothing, and the
        // serial decode is the one that names the error.
        Bytes cut(clean.begin(), clean.begin() + static_cast<std::ptrdiff_t>(clean.size() * 3 / 4));
        EXPECT_FALSE(decode_crw_blocks_parallel(cut, *lookups, blocks, 65536));
        EXPECT_EQ(decode_crw_serial(cut, *lookups, blocks).error(),
                  RawdecError::damaged("CRW samples that end early"));
    }
}

TEST(CrwCodec, SerialDecodeEqualsTheReaderFollowedOnEveryBlock) {
    // Streams ending anywhere near the last block: complete, cut at every length of the last
    // 80 bytes, random bytes and all ones; for each, as many blocks as it holds and more.
    const Samples mosaic = rawgen::make_mosaic(320, 40, 10, 4);
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    Bytes random(30000);
    for (auto& b : random) b = static_cast<std::uint8_t>(rng());
    for (const std::uint32_t set : {0u, 1u, 2u}) {
        const auto lookups = build_crw_lookups(set);
        ASSERT_TRUE(lookups);
        const Bytes clean = unstuff_crw(rawgen::encode_crw_blocks(mosaic, 320, set));
        std::vector<Bytes> streams = {random, Bytes(5000, 0xFF), Bytes(3000, 0)};
        // The size check keeps at least one byte in every cut stream.
        for (std::size_t cut = 0; cut <= 80 && cut < clean.size(); ++cut) {
            streams.emplace_back(clean.begin(), clean.end() - static_cast<std::ptrdiff_t>(cut));
        }
        // 320 * 40 / 64 = 200 blocks, so the counts tried are 197, 200, 201 and 240.
        const std::uint64_t all = mosaic.size() / 64;
        for (const Bytes& data : streams) {
            for (const std::uint64_t blocks : {all - 3, all, all + 1, all + 40}) {
                const auto want = decode_crw_serial_followed(data, *lookups, blocks);
                const auto got = decode_crw_serial(data, *lookups, blocks);
                // Has to be fatal: the branches below read a value or an error from both results
                // on the strength of want alone.
                ASSERT_EQ(got.has_value(), want.has_value()) << set << " " << data.size();
                if (want) {
                    EXPECT_TRUE(*got == *want) << set << " " << data.size() << " " << blocks;
                } else {
                    // Both decoders must fail for the same reason, not merely both fail.
                    EXPECT_EQ(got.error(), want.error()) << set << " " << data.size();
                }
            }
        }
    }
}

TEST(CrwCodec, UnpacksAndDevelopsRawgenFiles) {
    for (const bool low : {false, true}) {
        rawgen::CrwOptions o = crw_options(2224, 1456, low);
        o.table = 2;
        Samples mosaic;
        const Bytes file = crw(o, &mosaic);
        PreparedRaw p;
        // Fills p, which window then uses to cut the generated mosaic to the matching area, so
        // this has to come before the comparison.
        const Samples ours = unpacked(file, &p);
        // -1 means that no sample differs.
        EXPECT_EQ(first_difference(ours, window(mosaic, 2224, p)), -1) << low << " " << ours.size();
    }
    const auto developed = developed_of(crw(crw_options(2224, 1456)));
    ASSERT_TRUE(developed) << developed.error().message();
    // The developed picture is smaller than the 2224 by 1456 mosaic, by 48 columns and 8 rows.
    EXPECT_EQ(developed->width, 2176u);
    EXPECT_EQ(developed->height, 1448u);
}

}  // namespace
}  // namespace crw_codec_cases
}  // namespace tervix::rawdec
