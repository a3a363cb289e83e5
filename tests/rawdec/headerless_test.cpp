// Headerless files: the Kodak sizes told apart by their first bytes, and the row unpacking with
// byte groups, interlacing, crops and curves.
#include "rawdec/headerless.h"

#include <gtest/gtest.h>

#include <numeric>

#include "rawdec/camera_tables.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes with_prefix(std::uint64_t size, bool common_info) {
    Bytes b(size, 0);
    if (common_info) std::copy(kKodakCommonInfo.begin(), kKodakCommonInfo.end(), b.begin());
    return b;
}

TEST(KodakHeaderless, SizesAndThePrefixRule) {
    EXPECT_EQ(kodak_headerless_table().size(), 5u);
    const auto* c330 = find_kodak_headerless(with_prefix(2'247'168, false));
    ASSERT_NE(c330, nullptr);
    EXPECT_EQ(c330->model, "C330");
    EXPECT_EQ(c330->raw_width, 1232u);
    EXPECT_EQ(c330->width, 1216u);
    EXPECT_EQ(find_kodak_headerless(with_prefix(2'247'168, true)), nullptr);
    const auto* c603 = find_kodak_headerless(with_prefix(6'166'488, true));
    ASSERT_NE(c603, nullptr);
    EXPECT_EQ(c603->model, "C603");
    EXPECT_EQ(c603->coding_kind, 3);
    EXPECT_EQ(find_kodak_headerless(with_prefix(6'166'488, false)), nullptr);
    EXPECT_EQ(find_kodak_headerless(with_prefix(9'116'448, false))->height, 2134u);
    EXPECT_EQ(find_kodak_headerless(Bytes(14, 0)), nullptr);
    EXPECT_EQ(find_kodak_headerless(Bytes(3'370'753, 0)), nullptr);
    // The size table of the other headerless cameras holds 25 sizes.
    EXPECT_EQ(headerless_size_table().size(), 25u);
    EXPECT_NE(find_headerless_size(5'869'568), nullptr);
    EXPECT_NE(find_headerless_size(32'257'024), nullptr);
}

std::vector<std::uint16_t> unpack(const Bytes& row, HeaderlessLayout layout, std::size_t count) {
    std::vector<std::uint16_t> out(count);
    unpack_headerless_samples(row, layout, out);
    return out;
}

TEST(HeaderlessRows, BitsAreReadMostSignificantFirstAfterGroupReversal) {
    EXPECT_EQ(unpack({0xAB, 0xCD, 0xEF}, {3, 1, 12, 0, false}, 2),
              (std::vector<std::uint16_t>{0xABC, 0xDEF}));
    // Groups of 2 are taken 22 11 44 33.
    EXPECT_EQ(unpack({0x11, 0x22, 0x33, 0x44}, {4, 2, 8, 0, false}, 4),
              (std::vector<std::uint16_t>{0x22, 0x11, 0x44, 0x33}));
    EXPECT_EQ(unpack({0x11, 0x22, 0x33, 0x44}, {4, 4, 16, 0, false}, 2),
              (std::vector<std::uint16_t>{0x4433, 0x2211}));
    // 10-bit samples shifted right; bytes past the row read as 0.
    EXPECT_EQ(unpack({0xFF, 0xC0}, {2, 1, 10, 2, false}, 2),
              (std::vector<std::uint16_t>{0xFF, 0x00}));
    EXPECT_EQ(unpack({0xFF}, {1, 1, 0, 0, false}, 3), (std::vector<std::uint16_t>{0, 0, 0}));
}

// Packed 12-bit rows, whole or in swapped byte pairs, odd and even counts, shifted or not, and
// rows that stop before their last sample, against a plain most-significant-first bit reader.
TEST(HeaderlessRows, PackedTwelveBitRowsMatchAPlainBitReader) {
    const auto reference = [](const Bytes& row, std::uint64_t group, std::size_t count,
                              std::uint32_t shift) {
        Bytes ordered(row.size() + 8, 0);
        for (std::uint64_t k = 0; k < row.size(); ++k) {
            const std::uint64_t at = (k / group + 1) * group - k % group - 1;
            if (at < row.size()) ordered[k] = row[at];
        }
        std::vector<std::uint16_t> out(count);
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t v = 0;
            for (std::uint64_t b = 12 * i; b < 12 * i + 12; ++b)
                v = (v << 1) | ((ordered[b / 8] >> (7 - b % 8)) & 1);
            out[i] = static_cast<std::uint16_t>(v >> shift);
        }
        return out;
    };
    std::uint32_t seed = 12345;
    for (const std::uint64_t group : {1u, 2u}) {
        for (const std::size_t count : {1u, 2u, 3u, 7u, 8u, 301u}) {
            for (const std::uint32_t shift : {0u, 2u}) {
                for (const std::int64_t slack : {0, -1}) {
                    std::uint64_t bytes = (count * 12 + 7) / 8;
                    bytes = (bytes + group - 1) / group * group;
                    bytes = static_cast<std::uint64_t>(static_cast<std::int64_t>(bytes) + slack);
                    Bytes row(bytes);
                    for (auto& b : row)
                        b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
                    const HeaderlessLayout layout{bytes, group, 12, shift, false};
                    EXPECT_EQ(unpack(row, layout, count), reference(row, group, count, shift))
                        << "group " << group << ", " << count << " samples, shift " << shift << ", "
                        << bytes << " bytes";
                }
            }
        }
    }
}

// A file of `rows` rows of `row_bytes` bytes, each byte the row's number.
Bytes numbered_rows(std::uint64_t rows, std::uint64_t row_bytes, std::uint64_t lead = 0) {
    Bytes b(lead, 0xEE);
    for (std::uint64_t r = 0; r < rows; ++r)
        b.insert(b.end(), row_bytes, static_cast<std::uint8_t>(r));
    return b;
}

TEST(HeaderlessRows, InterlacedRowsComeFromBothHalvesOfTheFile) {
    const Bytes file = numbered_rows(4, 100);  // bytes 0, 100, 200, 300 start rows 0..3
    HeaderlessRows rows{{100, 1, 8, 0, true}, std::optional<std::uint64_t>{0}, 4, 100};
    std::vector<std::uint16_t> mosaic(4 * 100, 0xFFFF);
    HeaderlessMosaic target{mosaic, 0, 4, 0, 100, {}};
    ASSERT_TRUE(unpack_headerless_rows(file, rows, target));
    // Rows 0 and 2 from bytes 0 and 100, rows 1 and 3 from bytes 200 and 300.
    EXPECT_EQ(mosaic[0], 0);
    EXPECT_EQ(mosaic[100], 2);
    EXPECT_EQ(mosaic[200], 1);
    EXPECT_EQ(mosaic[300], 3);
}

TEST(HeaderlessRows, TheMosaicTakesTheActiveAreaThroughTheCurve) {
    const Bytes file = numbered_rows(6, 8, 5);  // 5 bytes before the rows: they end at the end
    HeaderlessRows rows{{8, 1, 8, 0, false}, std::nullopt, 6, 8};
    std::vector<std::uint16_t> mosaic(3 * 4, 0);
    const std::vector<std::uint16_t> curve = {10, 11, 12, 13};
    HeaderlessMosaic target{mosaic, 2, 3, 5, 4, curve};
    ASSERT_TRUE(unpack_headerless_rows(file, rows, target));
    // Rows 2..4, columns 5..7 (the row holds 8 samples, so the fourth column stays 0); values
    // 2, 3, 4 through the curve, capped at its last entry.
    EXPECT_EQ(mosaic, (std::vector<std::uint16_t>{12, 12, 12, 0, 13, 13, 13, 0, 13, 13, 13, 0}));

    HeaderlessSharedRows shared;
    std::vector<std::uint16_t> buffer(6 * 8, 0xFFFF);
    shared.samples = buffer;
    ASSERT_TRUE(unpack_headerless_rows_shared(file, rows, shared));
    for (std::uint64_t r = 0; r < 6; ++r) {
        for (std::uint64_t c = 0; c < 8; ++c) ASSERT_EQ(buffer[r * 8 + c], r);
    }
}

TEST(HeaderlessRows, ShortFilesAreRefused) {
    HeaderlessRows rows{{100, 1, 8, 0, false}, std::nullopt, 4, 100};
    std::vector<std::uint16_t> mosaic(400, 0);
    HeaderlessMosaic target{mosaic, 0, 4, 0, 100, {}};
    const auto short_file = unpack_headerless_rows(Bytes(399, 0), rows, target);
    ASSERT_FALSE(short_file);
    EXPECT_EQ(short_file.error().reason, "a headerless file shorter than its rows");
    // With a stated start the last row passes the end.
    rows.data_start = 1;
    EXPECT_FALSE(unpack_headerless_rows(Bytes(400, 0), rows, target));
    rows.data_start = 0;
    EXPECT_TRUE(unpack_headerless_rows(Bytes(400, 0), rows, target));
    // A target smaller than it states stops as the develop does.
    HeaderlessMosaic small{std::span(mosaic).first(399), 0, 4, 0, 100, {}};
    const auto stopped = unpack_headerless_rows(Bytes(400, 0), rows, small);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().reason, "the develop stopped on data it could not read");
}

}  // namespace
}  // namespace tervix::rawdec
