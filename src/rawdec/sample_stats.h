#pragma once
// Sample-level measures that readers take on raw data: the black level of the masked columns of
// 12-bit packed frames and four per-position values of a 2 x 2 colour filter in colour order.
// (The grey-world multipliers of three-sample images are in rawdec/block_sums.h.)

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace tervix::rawdec {

// Means per 2 x 2 position (row parity x 2 + column parity) of the columns left of the active
// area and right of it, over its rows, in 12-bit rows of w + w / 2 bytes (two samples in three
// bytes, the first high). None when top or left is odd, no column is measured or a sample lies
// past the data.
std::optional<std::array<std::uint32_t, 4>> measure_samsung_masked_black(
    std::span<const std::uint8_t> packed, std::uint64_t w, std::uint64_t top, std::uint64_t left,
    std::uint64_t width, std::uint64_t height);

// Values by position (0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right) in the order red,
// green of the red row, green of the other row, blue, for a 2 x 2 pattern of colour codes (0 red,
// 1 green, 2 blue); 0 for a colour the pattern lacks.
std::array<std::uint32_t, 4> cfa_values_by_colour(const std::array<std::uint32_t, 4>& values,
                                                  const std::array<std::uint8_t, 4>& pattern);

}  // namespace tervix::rawdec
