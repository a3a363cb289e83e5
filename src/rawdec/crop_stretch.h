#pragma once
// Row kernels that keep a developed frame's active area and stretch non-square pixels to square
// ones. Each call fills one output row (or, for doubling, one pair of rows); callers size the
// buffers and run the rows in parallel. A range outside its buffer stops the develop
// (DevelopStop), which a consistent frame never causes.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tervix::rawdec {

// The kept window of a decoded frame, in photosites.
struct ActiveArea {
    std::uint64_t top = 0;
    std::uint64_t left = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// --- Cropping -----------------------------------------------------------------------------------

// Output row r (exactly area.width samples) of the cropped mosaic, from a mosaic of row stride
// `stride` samples.
void crop_mosaic_rows(std::span<const std::uint16_t> mosaic, std::uint64_t stride,
                      const ActiveArea& area, std::uint64_t r, std::span<std::uint16_t> out_row);

// Output row r (exactly area.width x 3 samples) of the cropped RGB image, from an image of row
// stride `stride` pixels.
void crop_rgb_rows(std::span<const std::uint16_t> rgb, std::uint64_t stride, const ActiveArea& area,
                   std::uint64_t r, std::span<std::uint16_t> out_row);

// Decoded row y of the full frame into row y - top of `out` (area.width columns): rows outside
// the area are dropped, kept columns end at the row's end; a curve maps each sample v to
// curve[min(v, size - 1)]. A present but empty curve stops the develop.
void crop_row_through_curve(std::span<const std::uint16_t> row, std::uint64_t y,
                            const ActiveArea& area,
                            std::optional<std::span<const std::uint16_t>> curve,
                            std::span<std::uint16_t> out);

// --- Stretching ---------------------------------------------------------------------------------

// Source row r (row_length samples) copied to output rows 2r and 2r + 1.
void double_rows(std::span<const std::uint16_t> image, std::uint64_t row_length, std::uint64_t r,
                 std::span<std::uint16_t> out);

// Output row r = source row index[r] (row_length samples each).
void stretch_rows(std::span<const std::uint16_t> image, std::uint64_t row_length,
                  std::span<const std::uint64_t> index, std::uint64_t r,
                  std::span<std::uint16_t> out);

// Output pixel j of `out_row` = pixel index[j] of source row r, for j below both the table's
// length and the output row's pixel count (three samples a pixel).
void stretch_row_pixels(std::span<const std::uint16_t> image, std::uint64_t row_length,
                        std::span<const std::uint64_t> index, std::uint64_t r,
                        std::span<std::uint16_t> out_row);

// The source index of each output row or column when n source rows or columns are stretched by
// 244/159: (n x 244 + 79) div 159 entries, min(n - 1, floor(s_j)) with s_j accumulated by
// 159/244 in double precision.
std::vector<std::uint64_t> stretch_index_table(std::uint64_t n);

}  // namespace tervix::rawdec
