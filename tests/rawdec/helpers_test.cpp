// The small helpers the RAW readers, codecs and develop steps share.
#include "rawdec/helpers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "rawdec/ljpeg_bits.h"

namespace tervix::rawdec {
namespace {

// ---------------------------------------------------------------------------------------------
// Matrices and channels
// ---------------------------------------------------------------------------------------------

TEST(MixMatrices, WeightOneGivesTheFirstWeightZeroTheSecond) {
    // Distinct entries in p and a mostly zero q make the two ends of the weight range differ in
    // nearly every place, so a swapped weight shows at once.
    const Matrix3 p{1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Matrix3 q{-1, 0.5, 0, 0, 0, 0, 0, 0, 2};
    EXPECT_EQ(mix_matrices(p, q, 1.0), p);
    EXPECT_EQ(mix_matrices(p, q, 0.0), q);
    // The weight belongs to the first matrix and its complement to the second: entry 0 is 0.5 x 1
    // + 0.5 x -1 = 0, entry 8 is 0.5 x 9 + 0.5 x 2 = 5.5.
    EXPECT_EQ(mix_matrices(p, q, 0.5)[0], 0.0);
    EXPECT_EQ(mix_matrices(p, q, 0.5)[8], 5.5);
}

TEST(MatrixTimesVector, IsOneDotProductPerRow) {
    // The nine values are read row by row: the first row gives 1 x 1 + 2 x 1 + 3 x 2 = 9. A
    // transposed read would give 1 x 1 + 0 x 1 - 1 x 2 = -1 there.
    const Matrix3 m{1, 2, 3, 0, 1, 0, -1, 0, 1};
    EXPECT_EQ(matrix_times_vector(m, {1, 1, 2}), (Vector3{9, 1, 1}));
}

TEST(ChannelMeans, RoundHalfTheScaleAndDivideByAtLeastOne) {
    const std::array<std::uint32_t, 4> identity{0, 1, 2, 3};
    // 10 + 4 x 1 / 2 = 12, / 4 = 3; a zero count divides by 1 and adds nothing.
    EXPECT_EQ(channel_means({10, 10, 7, 0}, {4, 4, 0, 0}, 1, identity),
              (std::array<std::uint32_t, 4>{3, 3, 7, 0}));
    // The last argument names, for each output slot, the channel it is taken from, so {3, 2, 1, 0}
    // reverses the order. With a scale of 0 nothing is added before the division.
    EXPECT_EQ(channel_means({10, 20, 30, 40}, {1, 1, 1, 1}, 0, {3, 2, 1, 0}),
              (std::array<std::uint32_t, 4>{40, 30, 20, 10}));
    // The index list may repeat a channel and leave one out: slots 0 and 1 both take channel 1 (2
    // + 20 = 22), and channel 2 is not used.
    EXPECT_EQ(channel_sums({1, 2, 3, 4}, {10, 20, 30, 40}, {1, 1, 0, 3}),
              (std::array<std::uint64_t, 4>{22, 22, 11, 44}));
}

TEST(ChannelMeansDeathTest, AnIndexPastTheArrayStopsTheProcess) {
    // The death assertion runs the call in a child process, so stopping there does not end the
    // test run. Index 4 is the first one past the four channels.
    EXPECT_DEATH(channel_means({}, {}, 1, {0, 1, 2, 4}), "channel index 4");
}

TEST(MapFour, CallsChannelsZeroToThreeInOrder) {
    // The order is recorded inside the callback because the returned array would look the same if
    // the channels were visited in another order.
    std::vector<std::uint32_t> calls;
    const auto out = map_four([&](std::uint32_t c) {
        calls.push_back(c);
        return c * 10;
    });
    EXPECT_EQ(calls, (std::vector<std::uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(out, (std::array<std::uint32_t, 4>{0, 10, 20, 30}));
}

// ---------------------------------------------------------------------------------------------
// Value-list filters and conversions
// ---------------------------------------------------------------------------------------------

TEST(ValueFilters, KeepOnlyListsOfTheExpectedShape) {
    using U32s = std::vector<std::uint32_t>;
    EXPECT_EQ(keep_three_nonzero_u32(U32s{5, 6, 7}), (U32s{5, 6, 7}));
    EXPECT_FALSE(keep_three_nonzero_u32(U32s{5, 0, 7}));
    EXPECT_FALSE(keep_three_nonzero_u32(U32s{5, 6}));
    EXPECT_FALSE(keep_three_nonzero_u32(U32s{5, 6, 7, 8}));
    EXPECT_FALSE(keep_three_nonzero_u32(std::nullopt));

    // Only the length matters to the table filters: these tables hold nothing but zeros and are
    // still kept, while one entry fewer or more is refused.
    EXPECT_TRUE(keep_u16_table_4096(std::vector<std::uint16_t>(4096)));
    EXPECT_FALSE(keep_u16_table_4096(std::vector<std::uint16_t>(4095)));
    EXPECT_TRUE(keep_u16_table_256(std::vector<std::uint16_t>(256)));
    EXPECT_FALSE(keep_u16_table_256(std::vector<std::uint16_t>(257)));

    // NaN compares false with everything, so a filter that only refused values <= 0 would let it
    // through. Both positive filters have to refuse it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    using F64s = std::vector<double>;
    EXPECT_TRUE(keep_four_positive_f64(F64s{1, 2, 3, 4}));
    EXPECT_FALSE(keep_four_positive_f64(F64s{1.0, 2.0, 0.0, 1.0}));
    EXPECT_FALSE(keep_four_positive_f64(F64s{1, 2, nan, 4}));
    EXPECT_TRUE(keep_positive_triple(F64s{2.1, 1.0, 1.5}));
    EXPECT_FALSE(keep_positive_triple(F64s{2.1, 0.0, 1.5}));
    EXPECT_FALSE(keep_positive_triple(F64s{2.1, nan, 1.5}));
    EXPECT_FALSE(keep_positive_triple(F64s{1, 1}));
    EXPECT_FALSE(keep_positive_triple(F64s{1, 1, 1, 1}));

    // This filter checks the count alone, so four zeros pass, unlike the three-value filter above
    // that refuses a single zero.
    EXPECT_EQ(keep_four_u32(U32s{0, 0, 0, 0}), (U32s{0, 0, 0, 0}));
    EXPECT_FALSE(keep_four_u32(U32s{1, 2, 3}));
    EXPECT_FALSE(keep_four_u32(U32s{1, 2, 3, 4, 5}));
}

TEST(Conversions, SaturateCopyAndFlattenMatrices) {
    const std::uint32_t table[] = {0, 65535, 65536, 4000000000u};
    // Values past the range stop at 65535 and do not wrap: a plain narrowing cast would turn 65536
    // into 0 and 4000000000 into 10240.
    EXPECT_EQ(saturate_to_u16(table), (std::vector<std::uint16_t>{0, 65535, 65535, 65535}));
    EXPECT_EQ(new_zeroed_u64x4(), (std::vector<std::uint64_t>{0, 0, 0, 0}));
    const Matrix3 m{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(matrix_to_vec(m), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_FALSE(matrix_option_to_vec(std::nullopt));
    EXPECT_EQ(matrix_option_to_vec(m)->size(), 9u);
    GainMap map;
    map.gains = {1.0f, 2.0f};
    const GainMap maps[] = {map};
    auto copies = clone_gain_maps(maps);
    // Writing through the copy and then reading the source shows that the gains themselves are
    // duplicated, not shared.
    copies[0].gains[0] = 5.0f;
    EXPECT_EQ(maps[0].gains[0], 1.0f);
}

// ---------------------------------------------------------------------------------------------
// Develop support
// ---------------------------------------------------------------------------------------------

TEST(AverageMaskedAreas, AveragesEachPatternSlotByPhase) {
    // A 4 x 4 mosaic, value = 10 x row + column.
    std::vector<std::uint16_t> mosaic(16);
    for (std::uint16_t i = 0; i < 16; ++i)
        mosaic[i] = static_cast<std::uint16_t>(10 * (i / 4) + i % 4);
    const coding::MaskedArea corner[] = {{0, 0, 2, 2}};
    using Four = std::array<std::uint32_t, 4>;
    // Slot number is (row & 1) x 2 + (column & 1), so a 2 x 2 corner puts exactly one sample in
    // each slot and the means are the samples themselves.
    EXPECT_EQ(average_masked_areas(mosaic, 4, corner, 0, 0), (Four{0, 1, 10, 11}));
    // The first phase shifts the rows and the second, in the next check, the columns: with a row
    // phase of 1, row 0 counts as odd and its samples 0 and 1 land in slots 2 and 3.
    EXPECT_EQ(average_masked_areas(mosaic, 4, corner, 1, 0), (Four{10, 11, 0, 1}));
    EXPECT_EQ(average_masked_areas(mosaic, 4, corner, 0, 1), (Four{1, 0, 11, 10}));
    // Two identical areas average as one; empty areas add nothing.
    const coding::MaskedArea twice[] = {{0, 0, 2, 2}, {0, 0, 2, 2}, {3, 0, 3, 4}, {0, 2, 4, 2}};
    // Bounds are top, left, bottom, right with the ends excluded, so {3, 0, 3, 4} has no rows and
    // {0, 2, 4, 2} no columns. The repeated corner doubles both sums and counts, which leaves the
    // means alone.
    EXPECT_EQ(average_masked_areas(mosaic, 4, twice, 0, 0), (Four{0, 1, 10, 11}));
    // Over the whole mosaic slot 0 holds 0, 2, 20 and 22.
    const coding::MaskedArea whole[] = {{0, 0, 4, 4}};
    // Slot 0 is (0 + 2 + 20 + 22) / 4 = 11 and slot 3 is (11 + 13 + 31 + 33) / 4 = 22.
    EXPECT_EQ(average_masked_areas(mosaic, 4, whole, 0, 0), (Four{11, 12, 21, 22}));
    // Means truncate: 1 and 2 in slot 0 give 1, 5 and 6 in slot 1 give 5.
    const std::vector<std::uint16_t> small = {1, 5, 2, 6, 0, 0, 0, 0};
    const coding::MaskedArea top[] = {{0, 0, 2, 4}};
    EXPECT_EQ(average_masked_areas(small, 4, top, 0, 0), (Four{1, 5, 0, 0}));
}

TEST(AverageMaskedAreas, ASlotWithoutSamplesOrAnAreaOutsideGivesNothing) {
    const std::vector<std::uint16_t> mosaic(16, 5);
    EXPECT_FALSE(average_masked_areas(mosaic, 4, {}, 0, 0));
    const coding::MaskedArea one[] = {{1, 1, 2, 2}};
    // The single sample at row 1, column 1 fills slot 3 only. The other three have a count of zero
    // and no mean, so the whole result is withheld.
    EXPECT_FALSE(average_masked_areas(mosaic, 4, one, 0, 0));
    const coding::MaskedArea outside[] = {{0, 0, 5, 2}};
    // 16 samples at a width of 4 make four rows, so an end row of 5 lies outside.
    EXPECT_FALSE(average_masked_areas(mosaic, 4, outside, 0, 0));
    const coding::MaskedArea reversed[] = {{0, 3, 2, 1}};
    EXPECT_FALSE(average_masked_areas(mosaic, 4, reversed, 0, 0));
    const coding::MaskedArea huge[] = {{0, 0, UINT64_MAX, 2}};
    // A bound worked out as row times width would wrap round in 64 bits here, so the huge end row
    // has to be refused before it can pass for a small offset.
    EXPECT_FALSE(average_masked_areas(mosaic, 4, huge, 0, 0));
}

TEST(TiffU16AsF32, ReadsInTheFilesByteOrder) {
    const std::uint8_t block[] = {0x01, 0x02, 0xFF, 0xFF};
    // True means little-endian: bytes 01 02 read as 0x0201 = 513, and big-endian as 0x0102 = 258.
    EXPECT_EQ(tiff_u16_as_f32(TiffView{{}, true}, block, 0), 513.0f);
    EXPECT_EQ(tiff_u16_as_f32(TiffView{{}, false}, block, 0), 258.0f);
    // The index counts 16-bit values, not bytes, so 1 reads the bytes at offsets 2 and 3.
    EXPECT_EQ(tiff_u16_as_f32(TiffView{{}, true}, block, 1), 65535.0f);
    EXPECT_EQ(tiff_u16_as_f32(TiffView{{}, false}, block, 1), 65535.0f);
}

TEST(ConvertScanRow, WidensBytesAndReadsWordsInOrder) {
    const std::uint8_t eight[] = {0, 1, 255};
    std::vector<std::uint16_t> out(4, 7);
    // Bytes are widened by 257, which takes 255 to exactly 65535; a shift by 8 would stop at
    // 65280. The fourth output has no source byte and keeps its 7.
    convert_scan_row(out, eight, 8, true);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{0, 257, 65535, 7}));
    const std::uint8_t sixteen[] = {0x01, 0x02, 0x03};  // the odd last byte is ignored
    std::vector<std::uint16_t> words(2, 9);
    convert_scan_row(words, sixteen, 16, true);
    EXPECT_EQ(words, (std::vector<std::uint16_t>{513, 9}));
    convert_scan_row(words, sixteen, 16, false);
    EXPECT_EQ(words, (std::vector<std::uint16_t>{258, 9}));
}

TEST(CollectPlaneTables, RefusesAtTheFirstPlaneWithoutATable) {
    PlaneTable a{};
    a[1] = 1;
    PlaneTable b{};
    b[1] = 2;
    const auto three = collect_plane_tables({a, b, a});
    ASSERT_TRUE(three);
    // The tables come back in plane order: b was second in the list and its marker 2 is found in
    // slot 1.
    EXPECT_EQ((*three)[1][1], 2);
    // One gap refuses the whole list, even though the plane after it has a table.
    const auto missing = collect_plane_tables({a, std::nullopt, b});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), RawdecError::not_here("a lossy DNG plane without a polynomial"));
    // An empty list has no plane without a table, so it succeeds with an empty result.
    EXPECT_TRUE(collect_plane_tables({})->empty());
}

TEST(SumWorkingBufferSizes, AddsOrRefusesPastTheSignedRange) {
    EXPECT_EQ(sum_working_buffer_sizes({1, 2, 3, 4, 5, 6, 7, 8, 9}), 45u);
    // Two halves of 2^62 make 2^63, one more than the largest signed 64-bit value, though it would
    // still fit an unsigned one.
    const std::uint64_t half = std::uint64_t{1} << 62;
    const auto over = sum_working_buffer_sizes({half, half, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), engine::MemoryError::too_large("working buffers"));
    // A single size past the signed range is refused with nothing added to it.
    EXPECT_FALSE(sum_working_buffer_sizes({UINT64_MAX, 0, 0, 0, 0, 0, 0, 0, 0}));
    // Wrapping all the way round to a small positive total is refused too.
    EXPECT_FALSE(sum_working_buffer_sizes({half, half, half, half, 5, 0, 0, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Prefix-code tables
// ---------------------------------------------------------------------------------------------

TEST(BuildPrefixCodeTable, FillsEachCodesEntriesShortestFirst) {
    // Each code is given as bits, length and value: 'B' is binary 10 and 'A' is binary 0. The
    // longest code sets a 2-bit index, so 'A' fills 00 and 01, 'B' fills 10, and 11 keeps an entry
    // of length 0 because no code claims it.
    const coding::PrefixCode codes[] = {{2, 2, 'B'}, {0, 1, 'A'}};
    const auto table = build_prefix_code_table(codes);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->bits, 2u);
    ASSERT_EQ(table->entries.size(), 4u);
    EXPECT_EQ(table->entries[0], (PrefixCodeEntry{'A', 1}));
    EXPECT_EQ(table->entries[1], (PrefixCodeEntry{'A', 1}));
    EXPECT_EQ(table->entries[2], (PrefixCodeEntry{'B', 2}));
    EXPECT_EQ(table->entries[3], (PrefixCodeEntry{0, 0}));
}

TEST(BuildPrefixCodeTable, TheFirstListedOfTwoEqualCodesWins) {
    const coding::PrefixCode codes[] = {{1, 3, 'X'}, {1, 3, 'Y'}, {0, 1, 'Z'}};
    const auto table = build_prefix_code_table(codes);
    ASSERT_TRUE(table);
    // Index 1 is binary 001, which begins with the one-bit code 0 of 'Z'. The shorter code is
    // placed first and keeps the slot, although 'X' comes earlier in the list.
    EXPECT_EQ(table->entries[1], (PrefixCodeEntry{'Z', 1}));  // inside the shorter code
    const coding::PrefixCode same[] = {{5, 3, 'X'}, {5, 3, 'Y'}};
    EXPECT_EQ(build_prefix_code_table(same)->entries[5], (PrefixCodeEntry{'X', 3}));
}

TEST(BuildPrefixCodeTable, RefusesEmptyTooLongAndOversizedCodes) {
    EXPECT_EQ(build_prefix_code_table({}).error(), RawdecError::damaged("an empty Huffman code"));
    // The value 4 is binary 100 and needs three bits, but the stated length is two.
    const coding::PrefixCode wide[] = {{4, 2, 'A'}};
    EXPECT_EQ(build_prefix_code_table(wide).error(),
              RawdecError::damaged("a Huffman code past its length"));
    const coding::PrefixCode long25[] = {{0, 25, 'A'}};
    EXPECT_EQ(build_prefix_code_table(long25).error(),
              RawdecError::damaged("a Huffman code longer than 24 bits"));
    // Codes that all have length 0 give no index width to build a table from, and they share the
    // error of the over-long ones.
    const coding::PrefixCode zeros[] = {{0, 0, 'A'}, {0, 0, 'B'}};
    EXPECT_EQ(build_prefix_code_table(zeros).error(),
              RawdecError::damaged("a Huffman code longer than 24 bits"));
}

TEST(BuildPrefixCodeTable, TheTableIsChargedToTheMemoryBudget) {
    const coding::PrefixCode codes[] = {{0, 24, 'A'}};
    // A 24-bit code asks for 2^24 = 16777216 entries, more than the 1 MiB budget even at one byte
    // each. The override is a named local so that it is still in force when the table is built.
    const engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1u << 20));
    const auto table = build_prefix_code_table(codes);
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().kind, RawdecError::Kind::Memory);
    EXPECT_EQ(table.error().memory.label, kPrefixTableLabel);
}

// ---------------------------------------------------------------------------------------------
// Restart markers
// ---------------------------------------------------------------------------------------------

TEST(SkipLjpegRestartMarker, StepsOverFillBytesAndOneRstMarker) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool ok;
        std::uint64_t position;
    };
    // FF D0 to FF D7 are the eight restart markers. FF 00 is a stuffed data byte, FF D8 and FF D9
    // start and end an image, and a run of FF bytes with nothing after it never reaches a marker
    // code.
    const Case cases[] = {
        {{0xFF, 0xD3, 0x12}, true, 2},
        {{0xFF, 0xFF, 0xFF, 0xD0, 0x12}, true, 4},
        {{0xFF, 0xD7}, true, 2},
        {{0xFF, 0x00}, false, 0},
        {{0xFF, 0xD8}, false, 0},
        {{0xFF, 0xD9}, false, 0},
        {{0x12, 0xD0}, false, 0},
        {{0xFF, 0xFF, 0xFF}, false, 0},
        {{0xFF}, false, 0},
        {{}, false, 0},
    };
    for (const Case& c : cases) {
        // The bit cache, its count and the marker flag start out non-zero so that the checks below
        // can see them cleared.
        LjpegBitReader reader{c.bytes, 0, 0xABCD, 12, 1};
        const auto result = skip_ljpeg_restart_marker(reader);
        EXPECT_EQ(result.has_value(), c.ok) << c.bytes.size();
        if (!result) {
            EXPECT_EQ(result.error(), RawdecError::damaged("a restart marker missing"));
        }
        // A refused marker leaves the position at 0, yet the cached bits are dropped on both
        // outcomes.
        EXPECT_EQ(reader.position, c.position);
        EXPECT_EQ(reader.cache, 0u);
        EXPECT_EQ(reader.cached_bits, 0u);
        EXPECT_EQ(reader.marker, 0);
    }
    // The position equals the size, so nothing is left to read; the marker just behind it must not
    // be found.
    const std::vector<std::uint8_t> at_end = {0x00, 0xFF, 0xD0};
    LjpegBitReader end{at_end, 3, 0, 0, 0};
    EXPECT_FALSE(skip_ljpeg_restart_marker(end));
}

}  // namespace
}  // namespace tervix::rawdec
