#pragma once
// Small readers of the medium-format and C-RAW readers: the IIQ row-offset table, the IIQ
// format-5 curve, 16-bit words at a stride, the 3FR masked areas, and the C-RAW check that a
// tile's planes hold their ten subbands each.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// Entry i: the little-endian u32 at data offset + 8 + 4i, for n entries (the caller has checked
// that the table lies in the file).
std::vector<std::uint64_t> read_iiq_row_offsets(std::span<const std::uint8_t> bytes,
                                                std::uint64_t data_offset, std::uint64_t n);
// 65,536 entries: i above 1020 maps to itself, else 4 x floor((1742 (i >> 2)^2 + 3457) / 6914).
std::vector<std::uint16_t> iiq_format5_curve();
// The little-endian u16 of the first two bytes of every whole stride-byte chunk (stride >= 2).
std::vector<std::uint16_t> read_u16_words(std::span<const std::uint8_t> bytes,
                                          std::uint64_t stride);
// Whole groups of four values (top, left, bottom, right) kept when top < bottom <= height and
// left < right <= width.
std::vector<coding::MaskedArea> masked_area_rectangles(std::span<const std::uint32_t> values,
                                                       std::uint64_t height, std::uint64_t width);

// One band record of a tile plane: its range in the tile data and its header value.
struct CrxBandEntry {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint32_t value = 0;
};
struct CrxSubband {
    std::span<const std::uint8_t> bytes;
    std::uint32_t value = 0;
};
// Per plane the ten subbands' bytes and values; damaged "a C-RAW tile's plane without ten
// subbands" when a plane holds another number.
std::expected<std::vector<std::array<CrxSubband, 10>>, RawdecError> crx_plane_subbands(
    std::span<const std::vector<CrxBandEntry>> planes, std::span<const std::uint8_t> tile_data);

}  // namespace tervix::rawdec
