#pragma once
// The Sony sample codings read row by row: the compressed ARW blocks (16 bytes hold 16 samples of
// one colour as an 11-bit maximum, minimum, their positions and fourteen 7-bit offsets) with the
// tone curve that maps their 11-bit codes to linear values, and the SR2 cipher that hides the
// private sub-directory of the camera's levels and balance.
//
// The block rows are decoded in parallel on the process-wide pool, one row buffer per worker's
// run of rows and no allocation per row; the row sink is called from several threads at once, for
// distinct rows. All arithmetic that the format lets wrap is done on unsigned words.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Tone curve
// ---------------------------------------------------------------------------------------------

inline constexpr std::size_t kSonyToneCurveSize = 2048;

// The table of 2,048 entries the tone-curve tag's four knots give: entry i is the curve at 2i,
// its five segments of slopes 1, 2, 4, 8 and 16 between 0, the knots shifted right by 2, and
// 2^32 - 1; sums wrap modulo 2^32 and are then saturated at 65,535.
std::vector<std::uint16_t> build_sony_tone_curve(const std::array<std::uint32_t, 4>& knots);
// The curve of six segment bounds at the table indices [first, end).
std::vector<std::uint16_t> expand_tone_curve(const std::array<std::uint32_t, 6>& knots,
                                             std::uint64_t first, std::uint64_t end);

// ---------------------------------------------------------------------------------------------
// Compressed rows
// ---------------------------------------------------------------------------------------------

// A finished row of 11-bit codes with its index; called concurrently for distinct rows.
using SonyRowSink = std::function<void(std::uint64_t row, std::span<const std::uint16_t> codes)>;

// One row: as many blocks as out.size() / 16 (the coded row must hold them); block b's sample j
// lands at 32 (b / 2) + (b % 2) + 2j when inside the row. Positions no block covers are left.
void decode_arw2_row(std::span<const std::uint8_t> coded, std::span<std::uint16_t> out);
// Row r of `rows` is coded at [r x width, (r + 1) x width) of the data; a row that passes the end
// of the data is skipped (the sink never sees it). Each worker's buffer starts zero-filled.
void decode_arw2(std::span<const std::uint8_t> coded, std::uint64_t width, std::uint64_t rows,
                 const SonyRowSink& sink);

// ---------------------------------------------------------------------------------------------
// SR2 cipher
// ---------------------------------------------------------------------------------------------

// Deciphers the whole 32-bit words of the range in place (trailing bytes stay), under the key.
void decipher_sr2(std::span<std::uint8_t> data, std::uint32_t key);

}  // namespace tervix::rawdec
