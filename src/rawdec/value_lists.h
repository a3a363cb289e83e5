#pragma once
// Short lists of fixed-width numbers read straight out of a file (maker-note blocks, calibration
// directories, fixed positions of headerless files), as one family of readers; and the table of
// quantisers that the compressed-RAF decoder builds before it starts, with its gradient codes.
// A reader never fails on its own: a list that would run past its bytes (or whose position
// overflows) is absent, and the caller decides what that means.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/tiff.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Value lists
// ---------------------------------------------------------------------------------------------

// Three 32-bit values of one 12-byte Phase One calibration record, in file order.
using CalibrationEntry = std::array<std::uint32_t, 3>;
// Tag, second value, size and value of one 16-byte IIQ directory entry, in file order.
struct IiqEntry {
    std::uint32_t tag = 0;
    std::uint32_t second = 0;
    std::uint32_t size = 0;
    std::uint32_t value = 0;
    bool operator==(const IiqEntry&) const = default;
};

// The largest IIQ directory count its readers accept.
inline constexpr std::uint32_t kMaxIiqEntries = 4096;
// Where the G600 header values start.
inline constexpr std::uint64_t kG600HeaderPosition = 2030;

// Four 16-bit values at block start + 2 in the file's byte order (NEF linearisation block).
std::optional<std::vector<std::uint16_t>> read_nef_curve_head(const TiffView& file,
                                                              std::uint64_t block_start);
// count 16-bit values at block start + 12 in the file's byte order.
std::optional<std::vector<std::uint16_t>> read_nef_curve_values(const TiffView& file,
                                                                std::uint64_t block_start,
                                                                std::uint64_t count);
// Four big-endian 16-bit values at byte 2030 of the file.
std::optional<std::vector<std::uint16_t>> read_g600_header_values(
    std::span<const std::uint8_t> file);
// The directory's records, little-endian, 12 bytes each from directory start + 8; the count is
// the 32-bit value at the directory start.
std::optional<std::vector<CalibrationEntry>> read_calibration_entries(
    std::span<const std::uint8_t> file, std::uint64_t directory_start);
// count little-endian 32-bit values from a position.
std::optional<std::vector<std::uint32_t>> read_calibration_words(std::span<const std::uint8_t> file,
                                                                 std::uint64_t position,
                                                                 std::uint64_t count);
// count 16-byte IIQ entries from directory start + 8, read in order; the first entry that does
// not lie wholly inside the file makes the whole list absent.
std::optional<std::vector<IiqEntry>> read_iiq_entries(std::span<const std::uint8_t> file,
                                                      std::uint64_t directory_start,
                                                      std::uint64_t count);
// An UNDEFINED entry's data as 16-bit values in the file's byte order, widened (byte count / 2
// values; the caller has checked that the data lies inside the file).
std::vector<std::uint32_t> read_undefined_as_u16(const TiffView& file, const TiffEntry& entry);

// ---------------------------------------------------------------------------------------------
// Quantisers of the compressed-RAF decoder
// ---------------------------------------------------------------------------------------------

// One code from -4 to 4 per value of [first, last], in increasing order (code of v at v - first):
// -4 for v <= -T3, -3 for v <= -T2, -2 for v <= -T1, -1 for v < -T0, 0 for v <= T0, 1 for v < T1,
// 2 for v < T2, 3 for v < T3, else 4 (signed comparisons). Empty when last < first.
std::vector<std::int8_t> build_gradient_codes(const std::array<std::int32_t, 4>& thresholds,
                                              std::int32_t first, std::int32_t last);

// A quantisation table of the compressed-RAF decoder.
struct FujiQuantTable {
    std::vector<std::int8_t> gradient;  // code of v at v + max, for v from -max to max
    std::uint32_t raw_bits = 0;         // bit length of total_values - 1
    std::uint32_t max = 0;              // 2^bits - 1
    std::uint32_t total_values = 0;     // (max + 2q) / (2q + 1) + 1
    std::uint32_t max_bits = 0;         // 4 x bits
    std::uint32_t step = 0;             // 2q + 1
    std::uint32_t q = 0;
    std::uint32_t gradient_multiplier = 9;  // 9 for main tables, 3 for extra tables
    std::uint32_t max_gradient = 0;         // 0 for main tables
    bool operator==(const FujiQuantTable&) const = default;
};

// The main table of base q for bits of 12 to 16: thresholds T1 = 3q + 18, T2 = 5q + 67,
// T3 = 7q + 276, each falling back to the one before it (q + 1 for T1) when it does not fit.
FujiQuantTable fuji_quant_setup(std::uint32_t bits, std::uint32_t q);

// One table per (q, extra) pair, in order: fuji_quant_setup(bits, q) with gradient multiplier 3
// and max gradient = extra.
std::vector<FujiQuantTable> build_quantiser_set(
    std::uint32_t bits, std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs);

}  // namespace tervix::rawdec
