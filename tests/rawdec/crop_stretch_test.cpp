// Active-area crop and pixel-aspect stretch row kernels: what each row receives, the curve's
// clamping, the 244/159 index table, and stops on ranges outside their buffers.
#include "rawdec/crop_stretch.h"

#include <numeric>

#include <gtest/gtest.h>

#include "rawdec/develop.h"

namespace tervix::rawdec {
namespace {

// Each sample holds its own index, so an expected value names the place it was read from; in a
// buffer of stride 8, the value 10 is row 1, column 2.
std::vector<std::uint16_t> counting(std::size_t n) {
    std::vector<std::uint16_t> v(n);
    std::iota(v.begin(), v.end(), std::uint16_t{0});
    return v;
}

TEST(CropMosaicRows, CopiesTheActiveAreaOfEachRowAcrossAWiderStride) {
    const std::vector<std::uint16_t> mosaic = counting(5 * 8);  // 5 rows, stride 8
    // Top 1, left 2, width 3, height 2: area row 0 starts at 1 * 8 + 2 = 10 and area row 1 at 2 *
    // 8 + 2 = 18.
    const ActiveArea area{1, 2, 3, 2};
    std::vector<std::uint16_t> out(3);
    crop_mosaic_rows(mosaic, 8, area, 0, out);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{10, 11, 12}));
    crop_mosaic_rows(mosaic, 8, area, 1, out);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{18, 19, 20}));
    std::vector<std::uint16_t> wrong(4);
    EXPECT_THROW(crop_mosaic_rows(mosaic, 8, area, 0, wrong), DevelopStop);
    // Row 4 is the last one, but columns 6 to 8 run past the stride of 8; the third sample would
    // be index 40 of a 40-sample buffer.
    EXPECT_THROW(crop_mosaic_rows(mosaic, 8, {4, 6, 3, 1}, 0, out), DevelopStop);
}

TEST(CropRgbRows, CopiesWholePixels) {
    const std::vector<std::uint16_t> rgb = counting(3 * 4 * 3);  // 3 rows of 4 pixels
    std::vector<std::uint16_t> out(6);
    // Area row 1 is image row 2, and it starts at pixel 1, so the first sample is (2 * 4 + 1) * 3
    // = 27.
    crop_rgb_rows(rgb, 4, {1, 1, 2, 2}, 1, out);
    EXPECT_EQ(out, (std::vector<std::uint16_t>{27, 28, 29, 30, 31, 32}));
    EXPECT_THROW(crop_rgb_rows(rgb, 4, {2, 3, 2, 1}, 0, out), DevelopStop);
}

TEST(CropRowThroughCurve, KeepsTheAreaOfRowsInsideItThroughTheCurve) {
    // Rows 2 and 3, columns 1 to 3. The row's outer values 9 and 7 lie outside the area and must
    // not reach the output.
    const ActiveArea area{2, 1, 3, 2};
    const std::vector<std::uint16_t> row = {9, 0, 1, 2, 7};
    const std::vector<std::uint16_t> curve = {100, 101, 102};
    struct Case {
        // Counted in the uncropped image; the kernel subtracts the area's top to find the output
        // row.
        std::uint64_t y;
        std::size_t row_length;
        bool with_curve;
        // The whole 3 by 2 area after a single call, which shows that the other row is left alone.
        std::vector<std::uint16_t> out;
    };
    const std::vector<Case> cases = {
        {1, 5, false, {0, 0, 0, 0, 0, 0}},       // above the area
        {4, 5, false, {0, 0, 0, 0, 0, 0}},       // below it
        {2, 5, false, {0, 1, 2, 0, 0, 0}},       // copied
        {3, 5, true, {0, 0, 0, 100, 101, 102}},  // through the curve, 2 past its end
        {3, 3, false, {0, 0, 0, 0, 1, 0}},       // a short row ends early
        {3, 1, false, {0, 0, 0, 0, 0, 0}},       // nothing left of the row
    };
    for (const Case& c : cases) {
        // Starts at zero because a short row or a row outside the area leaves places unwritten.
        // With three samples only columns 1 and 2 exist, so 0 and 1 land at indices 3 and 4.
        std::vector<std::uint16_t> out(6, 0);
        const std::span<const std::uint16_t> r = std::span(row).first(c.row_length);
        crop_row_through_curve(
            r, c.y, area,
            c.with_curve ? std::optional(std::span<const std::uint16_t>(curve)) : std::nullopt,
            out);
        EXPECT_EQ(out, c.out) << c.y << " " << c.row_length;
    }
    std::vector<std::uint16_t> out(6);
    // A curve that is present but empty stops, unlike nullopt, which means a plain copy.
    EXPECT_THROW(crop_row_through_curve(row, 2, area, std::span<const std::uint16_t>{}, out),
                 DevelopStop);
    // Row 3 is the area's second row and needs indices 3 to 5, so four samples are too few.
    std::vector<std::uint16_t> small(4);
    EXPECT_THROW(crop_row_through_curve(row, 3, area, std::nullopt, small), DevelopStop);
}

TEST(StretchIndexTable, ResamplesBy244Over159) {
    EXPECT_EQ(stretch_index_table(0), std::vector<std::uint64_t>{});
    EXPECT_EQ(stretch_index_table(1), (std::vector<std::uint64_t>{0, 0}));  // 244/159 rounds to 2
    // 4 -> (976 + 79) / 159 = 6 entries at 0, 0.65, 1.30, 1.95, 2.61, 3.26.
    EXPECT_EQ(stretch_index_table(4), (std::vector<std::uint64_t>{0, 0, 1, 1, 2, 3}));
    const std::vector<std::uint64_t> big = stretch_index_table(3000);
    EXPECT_EQ(big.size(), 4604U);  // (732000 + 79) / 159
    // Entry i is i * 159 / 244 rounded down. The last, 4603, gives 2999.49, so the table stays
    // inside its 3000 inputs.
    EXPECT_EQ(big.back(), 2999U);
}

TEST(StretchKernels, DoubleRowsStretchRowsAndStretchRowPixels) {
    const std::vector<std::uint16_t> image = counting(2 * 6);  // 2 rows of 2 pixels
    std::vector<std::uint16_t> doubled(4 * 6);
    // Each call fills two output rows, 2r and 2r + 1, so two calls cover all four.
    double_rows(image, 6, 0, doubled);
    double_rows(image, 6, 1, doubled);
    EXPECT_EQ(doubled, (std::vector<std::uint16_t>{0, 1, 2, 3, 4,  5,  0, 1, 2, 3, 4,  5,
                                                   6, 7, 8, 9, 10, 11, 6, 7, 8, 9, 10, 11}));

    // One source row for each output row; repeats and backward steps are allowed.
    const std::vector<std::uint64_t> rows = {1, 0, 1};
    std::vector<std::uint16_t> stretched(3 * 6);
    for (std::uint64_t r = 0; r < 3; ++r) stretch_rows(image, 6, rows, r, stretched);
    EXPECT_EQ(stretched, (std::vector<std::uint16_t>{6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8,
                                                     9, 10, 11}));

    const std::vector<std::uint64_t> cols = {1, 1, 0, 0};
    std::vector<std::uint16_t> out_row(3 * 3, 0);  // room for three of the table's four
    stretch_row_pixels(image, 6, cols, 1, out_row);
    // Table entries count pixels, not samples: entry 1 in row 1 starts at 6 + 1 * 3 = 9. The
    // output's length ends the row before the fourth entry.
    EXPECT_EQ(out_row, (std::vector<std::uint16_t>{9, 10, 11, 9, 10, 11, 6, 7, 8}));

    // The image has two rows and two pixels a row, so 2 is the first bad index for both. As a
    // pixel of row 0 it would reach samples 6 to 8, which are in the buffer but belong to row 1,
    // so the limit has to be the row's width.
    const std::vector<std::uint64_t> outside = {2};
    EXPECT_THROW(stretch_row_pixels(image, 6, outside, 0, out_row), DevelopStop);
    EXPECT_THROW(stretch_rows(image, 6, outside, 0, stretched), DevelopStop);
    EXPECT_THROW(double_rows(image, 6, 2, doubled), DevelopStop);
}

}  // namespace
}  // namespace tervix::rawdec
