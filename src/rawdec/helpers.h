#pragma once
// Small stateless helpers that the RAW readers, codecs and develop steps share: 3 x 3 matrix
// arithmetic, per-channel sums and means, the filters that keep a value list read from a file
// only when it has the expected shape, small conversions used when filling a RawFrame, the
// masked-area black measure, scan-row conversion, the overflow-guarded working-buffer size and
// the prefix-code lookup table of the maker Huffman codes.
//
// Indices into fixed four-entry arrays are checked; an index past the array is a programming
// error that stops the process, never a data error.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/memory.h"
#include "rawdec/frame.h"
#include "rawdec/matrix.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Matrices and channels
// ---------------------------------------------------------------------------------------------

// w x p + (1 - w) x q, entry by entry.
Matrix3 mix_matrices(const Matrix3& p, const Matrix3& q, double w);
// The product, one dot product per row.
Vector3 matrix_times_vector(const Matrix3& m, const Vector3& v);

// Per k: (sums[i_k] + counts[i_k] x scale / 2) / max(counts[i_k], 1) in unsigned integer
// arithmetic, narrowed to 32 bits. Each index is 0..3.
std::array<std::uint32_t, 4> channel_means(const std::array<std::uint64_t, 4>& sums,
                                           const std::array<std::uint64_t, 4>& counts,
                                           std::uint64_t scale,
                                           const std::array<std::uint32_t, 4>& indices);
// Per k: a[i_k] + b[i_k]. Each index is 0..3.
std::array<std::uint64_t, 4> channel_sums(const std::array<std::uint64_t, 4>& a,
                                          const std::array<std::uint64_t, 4>& b,
                                          const std::array<std::uint32_t, 4>& indices);
// f(0), f(1), f(2), f(3).
template <class F>
auto map_four(F&& f) -> std::array<decltype(f(0u)), 4> {
    return {f(0u), f(1u), f(2u), f(3u)};
}

// ---------------------------------------------------------------------------------------------
// Value-list filters: the list when it has the expected shape, else none
// ---------------------------------------------------------------------------------------------

// Exactly 3 entries, none of them 0.
std::optional<std::vector<std::uint32_t>> keep_three_nonzero_u32(
    std::optional<std::vector<std::uint32_t>> list);
// Exactly 4,096 entries.
std::optional<std::vector<std::uint16_t>> keep_u16_table_4096(
    std::optional<std::vector<std::uint16_t>> list);
// Exactly 256 entries.
std::optional<std::vector<std::uint16_t>> keep_u16_table_256(
    std::optional<std::vector<std::uint16_t>> list);
// Exactly 4 entries, each greater than 0 (a NaN fails).
std::optional<std::vector<double>> keep_four_positive_f64(std::optional<std::vector<double>> list);
// Exactly 3 entries, each greater than 0 (a NaN fails): a white-balance or neutral triple.
std::optional<std::vector<double>> keep_positive_triple(std::optional<std::vector<double>> list);
// Exactly 4 entries, whatever the values: per-position black levels.
std::optional<std::vector<std::uint32_t>> keep_four_u32(
    std::optional<std::vector<std::uint32_t>> list);

// ---------------------------------------------------------------------------------------------
// Conversions used when filling a frame
// ---------------------------------------------------------------------------------------------

// Four zeros: a zero level for each position of a 2 x 2 pattern.
std::vector<std::uint64_t> new_zeroed_u64x4();
// The nine entries in row order.
std::vector<double> matrix_to_vec(const Matrix3& m);
// None when absent, else the nine entries in row order.
std::optional<std::vector<double>> matrix_option_to_vec(const std::optional<Matrix3>& m);
// Each entry min(value, 65535); same length.
std::vector<std::uint16_t> saturate_to_u16(std::span<const std::uint32_t> table);
// Independent copies.
std::vector<TiffEntry> clone_tiff_entries(std::span<const TiffEntry> entries);
std::vector<GainMap> clone_gain_maps(std::span<const GainMap> maps);

// ---------------------------------------------------------------------------------------------
// Develop support
// ---------------------------------------------------------------------------------------------

// Four truncated means over the masked areas, one per slot 2 x ((row + row_phase) mod 2) +
// ((column + column_phase) mod 2), or none when a slot receives no sample. Areas with bottom not
// below top add nothing; an area that leaves the mosaic (or has right below left) makes the
// result none.
std::optional<std::array<std::uint32_t, 4>> average_masked_areas(
    std::span<const std::uint16_t> mosaic, std::uint64_t stride,
    std::span<const coding::MaskedArea> areas, std::uint64_t row_phase, std::uint64_t column_phase);

// The 16-bit value of bytes 2i and 2i + 1 of a block, in the view's byte order, as f32 (0 when
// the bytes lie past the block).
float tiff_u16_as_f32(const TiffView& view, std::span<const std::uint8_t> block, std::uint64_t i);

// One row of an RGB film scan to 16-bit samples: 8 bits x 257, else 16-bit words in the given
// byte order; as many samples as both rows hold, the rest of the destination unchanged.
void convert_scan_row(std::span<std::uint16_t> destination, std::span<const std::uint8_t> source,
                      std::uint32_t bits, bool little_endian);

// One 256-entry table per plane, in plane order.
using PlaneTable = std::array<std::uint16_t, 256>;
// The tables, or the not-here refusal "a lossy DNG plane without a polynomial" at the first plane
// without one. An empty input gives an empty list.
std::expected<std::vector<PlaneTable>, RawdecError> collect_plane_tables(
    std::vector<std::optional<PlaneTable>> planes);

// The sum of nine working-buffer sizes; TooLarge "working buffers" when a partial sum, read as a
// signed 64-bit value, is negative or smaller than the one before.
std::expected<std::uint64_t, engine::MemoryError> sum_working_buffer_sizes(
    const std::array<std::uint64_t, 9>& sizes);

// ---------------------------------------------------------------------------------------------
// Prefix-code lookup tables
// ---------------------------------------------------------------------------------------------

// One entry of a lookup table; length 0 marks an empty entry.
struct PrefixCodeEntry {
    std::uint8_t symbol = 0;
    std::uint8_t length = 0;
    bool operator==(const PrefixCodeEntry&) const = default;
};

// 2^bits entries indexed by the next `bits` bits of a stream (most significant first).
struct PrefixCodeTable {
    engine::OwnedArray<PrefixCodeEntry> entries;
    std::uint32_t bits = 0;  // the longest code length, 1 to 24
};

// The longest code a table takes (2^24 entries, 32 MiB).
inline constexpr std::uint32_t kMaxPrefixCodeBits = 24;
inline constexpr std::string_view kPrefixTableLabel = "RAW Huffman table";

// Records sorted by length (stable); each fills the entries from code << (bits - length) on,
// 2^(bits - length) of them, where no earlier record has. The table is allocated from the memory
// budget. Damaged: "an empty Huffman code", "a Huffman code longer than 24 bits" (also for a
// longest length of 0), "a Huffman code past its length".
std::expected<PrefixCodeTable, RawdecError> build_prefix_code_table(
    std::span<const coding::PrefixCode> codes);

}  // namespace tervix::rawdec
