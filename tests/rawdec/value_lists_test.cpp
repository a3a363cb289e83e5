// Fixed-width value lists read from files, and the quantisation tables of the compressed-RAF
// decoder with their gradient codes.
#include "rawdec/value_lists.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace tervix::rawdec {
namespace {

// Feeds the value-list readers bytes whose value equals their index, so a value read back shows
// the offset it came from; past 255 the index wraps, and byte 2036 holds 0xF4. The reader tests
// pair a buffer that just fits with one a byte too short, and tell an empty list from an absent
// one. The quantisation tests start from gradient code tables, which the table setup and the set
// builder are then compared with.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i);
    return out;
}

TEST(ReadNefCurveHead, NeedsTenBytesAfterTheBlockStart) {
    // The head skips two bytes and reads four 16-bit values, so it ends at 100 + 2 + 8 = 110; a
    // buffer of 109 bytes is one short.
    const auto nine = counting_bytes(100 + 9);
    EXPECT_FALSE(read_nef_curve_head(TiffView{nine, true}, 100));
    const auto ten = counting_bytes(100 + 10);
    const auto values = read_nef_curve_head(TiffView{ten, true}, 100);
    ASSERT_TRUE(values);
    // Bytes 102.. in little-endian pairs.
    EXPECT_EQ(*values, (std::vector<std::uint16_t>{0x6766, 0x6968, 0x6B6A, 0x6D6C}));
}

TEST(ReadNefCurveValues, FollowTheFilesByteOrder) {
    const auto bytes = counting_bytes(40);
    // The first value 0x1716 comes from bytes 22 and 23, so the values start 12 bytes after the
    // block offset of 10.
    const auto little = read_nef_curve_values(TiffView{bytes, true}, 10, 3);
    const auto big = read_nef_curve_values(TiffView{bytes, false}, 10, 3);
    ASSERT_TRUE(little && big);
    EXPECT_EQ(*little, (std::vector<std::uint16_t>{0x1716, 0x1918, 0x1B1A}));
    EXPECT_EQ(*big, (std::vector<std::uint16_t>{0x1617, 0x1819, 0x1A1B}));
    // A count of zero gives a list that is present but empty.
    EXPECT_EQ(read_nef_curve_values(TiffView{bytes, true}, 10, 0), std::vector<std::uint16_t>{});
    // Ten values would end at 22 + 20 = 42, past the 40 bytes.
    EXPECT_FALSE(read_nef_curve_values(TiffView{bytes, true}, 10, 10));
    // Adding 12 to this offset wraps around 64 bits to a small number, so a plain end check on the
    // sum would pass.
    EXPECT_FALSE(read_nef_curve_values(TiffView{bytes, true}, UINT64_MAX - 4, 1));
}

TEST(ReadG600HeaderValues, AreFourBigEndianValuesAt2030) {
    EXPECT_FALSE(read_g600_header_values(counting_bytes(2037)));
    auto bytes = counting_bytes(2038);
    // Overwrites the last pair, so the fourth value has its own bytes; read big-endian they give
    // 0x1234.
    bytes[2036] = 0x12;
    bytes[2037] = 0x34;
    const auto values = read_g600_header_values(bytes);
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 4u);
    EXPECT_EQ((*values)[3], 0x1234);
}

TEST(ReadCalibrationEntries, ReadsTheCountedTwelveByteRecords) {
    // Directory start 16, eight bytes before the records, then two records of 12 bytes: 48 in all.
    std::vector<std::uint8_t> bytes(16 + 8 + 24, 0);
    bytes[16] = 2;           // count at the directory start (16)
    bytes[24] = 1;           // first entry's first value
    bytes[24 + 12 + 8] = 9;  // second entry's third value
    const auto entries = read_calibration_entries(bytes, 16);
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries, (std::vector<CalibrationEntry>{{1, 0, 0}, {0, 0, 9}}));
    // With 47 bytes the second record ends one byte outside, and the whole list is refused, not
    // only that record.
    bytes.pop_back();
    EXPECT_FALSE(read_calibration_entries(bytes, 16));
    // Two words from offset 24 end at 32, so the shortened buffer still holds them.
    EXPECT_EQ(read_calibration_words(bytes, 24, 2), (std::vector<std::uint32_t>{1, 0}));
}

TEST(ReadIiqEntries, AnEntryPastTheEndMakesTheWholeListAbsent) {
    const std::uint64_t directory = 32, n = 3;
    // Entries of 16 bytes start at 40, so the second value field lies at 40 + 16 + 12 = 68.
    std::vector<std::uint8_t> bytes(directory + 8 + 16 * n, 0);
    bytes[directory + 8] = 0x0F;         // first tag
    bytes[directory + 8 + 16 + 12] = 7;  // second value field
    const auto all = read_iiq_entries(bytes, directory, n);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 3u);
    EXPECT_EQ((*all)[0].tag, 0x0Fu);
    EXPECT_EQ((*all)[1].value, 7u);
    bytes.pop_back();  // the first two entries still lie inside
    EXPECT_FALSE(read_iiq_entries(bytes, directory, n));
    // No entries asked for is an empty list, not an absent one, even in the shortened buffer.
    EXPECT_EQ(read_iiq_entries(bytes, directory, 0), std::vector<IiqEntry>{});
}

TEST(ReadUndefinedAsU16, WidensPairsInTheFilesByteOrder) {
    // The entry's data starts at offset 4; its fifth byte, 0x05, has no partner and is dropped.
    std::vector<std::uint8_t> bytes = {0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04, 0x05};
    const TiffEntry entry{4, 5, 16385, 7};  // five bytes: two whole values
    EXPECT_EQ(read_undefined_as_u16(TiffView{bytes, true}, entry),
              (std::vector<std::uint32_t>{0x0201, 0x0403}));
    EXPECT_EQ(read_undefined_as_u16(TiffView{bytes, false}, entry),
              (std::vector<std::uint32_t>{0x0102, 0x0304}));
}

// Code of v in a table built over [first, last].
int code_of(const std::vector<std::int8_t>& table, std::int32_t first, std::int32_t v) {
    // A v below first becomes a huge index, and at() throws on it where operator[] would read
    // outside the table.
    return table.at(static_cast<std::size_t>(v - first));
}

TEST(BuildGradientCodes, LosslessFourteenBitThresholds) {
    const auto table = build_gradient_codes({0, 18, 67, 276}, -16383, 16383);
    // One code for each value from -16383 to 16383: 2 x 16383 + 1 = 32767, with zero in the middle
    // at index 16383.
    ASSERT_EQ(table.size(), 32767u);
    EXPECT_EQ(table[16383], 0);
    // A threshold belongs to the higher code: 17 gives 1 and 18 gives 2. Negative values mirror
    // this.
    const std::pair<std::int32_t, int> cases[] = {
        {0, 0},   {1, 1},     {17, 1},  {18, 2},   {66, 2},   {67, 3},    {275, 3},
        {276, 4}, {16383, 4}, {-1, -1}, {-18, -2}, {-67, -3}, {-276, -4}, {-16383, -4},
    };
    for (const auto& [v, code] : cases) EXPECT_EQ(code_of(table, -16383, v), code) << v;
}

TEST(BuildGradientCodes, ABaseOfTwoWidensTheZeroBand) {
    // Unlike the other thresholds, the base itself still belongs to the band below: 2 gives 0 and
    // 3 gives 1.
    const auto table = build_gradient_codes({2, 24, 77, 290}, -100, 100);
    const std::pair<std::int32_t, int> cases[] = {{-2, 0}, {2, 0},    {-3, -1},
                                                  {3, 1},  {-24, -2}, {24, 2}};
    for (const auto& [v, code] : cases) EXPECT_EQ(code_of(table, -100, v), code) << v;
}

TEST(BuildGradientCodes, EmptyIntervalsAreLeftOut) {
    // With all three thresholds at 1, codes 1 to 3 have no values left: 1 to 15 get 4, -15 to -1
    // get -4, and 0 stays alone.
    const auto table = build_gradient_codes({0, 1, 1, 1}, -15, 15);
    ASSERT_EQ(table.size(), 31u);
    EXPECT_EQ(std::count(table.begin(), table.end(), -4), 15);
    EXPECT_EQ(std::count(table.begin(), table.end(), 0), 1);
    EXPECT_EQ(std::count(table.begin(), table.end(), 4), 15);
    // Both ends are inclusive, so equal ends give one entry; a first value above the last gives
    // none.
    EXPECT_EQ(build_gradient_codes({0, 18, 67, 276}, 5, 5).size(), 1u);
    EXPECT_TRUE(build_gradient_codes({0, 18, 67, 276}, 5, 4).empty());
}

TEST(FujiQuantSetup, LosslessFourteenBitTable) {
    const FujiQuantTable t = fuji_quant_setup(14, 0);
    EXPECT_EQ(t.gradient, build_gradient_codes({0, 18, 67, 276}, -16383, 16383));
    EXPECT_EQ(t.total_values, 16384u);
    EXPECT_EQ(t.raw_bits, 14u);
    EXPECT_EQ(t.max_bits, 56u);
    EXPECT_EQ(t.max, 16383u);
    EXPECT_EQ(t.step, 1u);
    EXPECT_EQ(t.gradient_multiplier, 9u);
    EXPECT_EQ(t.max_gradient, 0u);
}

TEST(FujiQuantSetup, ThresholdsThatDoNotFitFallBackToTheOneBefore) {
    // 12 bits with q = 2: T1 = 24, T2 = 77, T3 = 290 all fit; total (4095 + 4) / 5 + 1 = 820.
    const FujiQuantTable t = fuji_quant_setup(12, 2);
    EXPECT_EQ(t.gradient, build_gradient_codes({2, 24, 77, 290}, -4095, 4095));
    EXPECT_EQ(t.total_values, 820u);
    // 820 values need 10 bits, since 512 < 820 <= 1024; the step is 2 x 2 + 1 = 5.
    EXPECT_EQ(t.raw_bits, 10u);
    EXPECT_EQ(t.step, 5u);
    // 8 bits: T3 = 276 does not fit 256, so it falls back to T2 = 67.
    EXPECT_EQ(fuji_quant_setup(8, 0).gradient, build_gradient_codes({0, 18, 67, 67}, -255, 255));
}

TEST(BuildQuantiserSet, OneExtraTablePerPairInOrder) {
    // Each pair holds the q handed to the table setup and the largest gradient stored with the
    // result.
    const std::pair<std::uint32_t, std::uint32_t> pairs[] = {{0, 5}, {1, 6}, {2, 7}};
    const auto set = build_quantiser_set(14, pairs);
    ASSERT_EQ(set.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        FujiQuantTable want = fuji_quant_setup(14, i);
        // Only these two fields differ from the plain setup; comparing whole tables also catches a
        // change in the others.
        want.gradient_multiplier = 3;
        want.max_gradient = 5 + i;
        EXPECT_EQ(set[i], want) << i;
    }
    EXPECT_TRUE(build_quantiser_set(14, {}).empty());
}

}  // namespace
}  // namespace tervix::rawdec
