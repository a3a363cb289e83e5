#pragma once
// DNG flat-field and vignetting corrections: the GainMap opcodes of OpcodeList2, applied to the
// unpacked CFA mosaic relative to its black level, and the GainMap and FixVignetteRadial opcodes of
// OpcodeList3, prepared once for one output size and applied to every finished pixel relative to
// 0. Every other opcode, and every opcode of these kinds whose parameters fail their checks, is
// skipped without a message; nothing here reports an error. Results are rounded to nearest (halves
// away from zero) and clamped to 0..65535.
//
// Prepared corrections are read-only once built and may be shared by any number of threads.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "rawdec/frame.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Parsed corrections
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint32_t kOpcodeFixVignetteRadial = 3;
inline constexpr std::uint32_t kOpcodeGainMap = 9;
// The fixed part of a GainMap's parameters; 4 bytes per gain follow.
inline constexpr std::uint64_t kGainMapFixedBytes = 76;
inline constexpr std::uint64_t kRadialVignetteBytes = 56;
// Budget label of the prepared per-row and per-column tables.
inline constexpr std::string_view kPixelGainsLabel = "RAW pixel gains";

// One opcode of a list: its id and its parameter bytes (a view into the list).
struct OpcodeView {
    std::uint32_t id = 0;
    std::span<const std::uint8_t> parameters;
};

// The opcodes of a big-endian list in order: a count, then 16-byte headers (id, version, flags,
// parameter bytes) each followed by its parameters. A list shorter than 4 bytes or of count 0
// yields nothing; a list cut short yields the opcodes before the cut.
std::vector<OpcodeView> walk_opcode_list(std::span<const std::uint8_t> list);

// A GainMap's parameters (exactly 76 + 4 x N bytes for N = MapPointsV x MapPointsH x MapPlanes,
// N > 0, every gain, spacing and origin finite); a pitch of 0 reads as 1. None otherwise.
std::optional<GainMap> parse_gain_map(std::span<const std::uint8_t> parameters);
// Radial for id 3 with exactly 56 bytes of finite values, Map for an accepted id 9, else none.
std::optional<PixelCorrection> parse_pixel_correction(std::uint32_t id,
                                                      std::span<const std::uint8_t> parameters);

// The accepted GainMap opcodes of a list (OpcodeList2), in list order.
std::vector<GainMap> collect_gain_maps(std::span<const std::uint8_t> list);
// The accepted corrections of a list (OpcodeList3), in list order.
std::vector<PixelCorrection> collect_pixel_corrections(std::span<const std::uint8_t> list);

// ---------------------------------------------------------------------------------------------
// Map positions
// ---------------------------------------------------------------------------------------------

// Where a row or column falls on a map axis: the map point below it and the fraction towards the
// next one (0 <= fraction < 1; at the last point both neighbours are that point).
struct GainMapAxisEntry {
    bool valid = false;
    std::uint64_t index = 0;
    double fraction = 0.0;
};

// Coordinate c over an extent (0 counts as 1) on an axis of `points` map points with origin and
// spacing given as fractions of the extent. A spacing that is not positive places every
// coordinate at the first point.
GainMapAxisEntry gain_map_axis(std::uint64_t c, std::uint64_t extent, double origin, double spacing,
                               std::uint32_t points);

// The bilinear gain of map plane `plane` between rows (i, i + 1) and columns (j, j + 1).
double gain_map_gain(const GainMap& map, const GainMapAxisEntry& row,
                     const GainMapAxisEntry& column, std::uint32_t plane);

// ---------------------------------------------------------------------------------------------
// OpcodeList2: the mosaic
// ---------------------------------------------------------------------------------------------

// The black-level pattern the mosaic's samples are scaled about (at least one row and column).
struct BlackPattern {
    std::span<const std::uint32_t> levels;  // rows x columns, row-major
    std::uint64_t rows = 1;
    std::uint64_t columns = 1;
};

// Scales the mosaic (width x height, row-major, changed in place, rows in parallel) by every map
// of plane 0 with at least one plane, in list order: each covered sample s at (y, x) with black b
// becomes roundf((s - b) x g + b) in single precision, clamped. Returns how many maps applied.
std::uint64_t apply_gain_maps(std::span<const GainMap> maps, std::span<std::uint16_t> mosaic,
                              std::uint64_t width, std::uint64_t height, const BlackPattern& black);

// ---------------------------------------------------------------------------------------------
// OpcodeList3: finished pixels
// ---------------------------------------------------------------------------------------------

// A radial vignette ready for an output of W x H: the column terms (x - cx W)^2 / norm and the
// row centre, norm being the largest squared distance from the centre to a corner.
struct PreparedRadial {
    std::vector<double> column_terms;  // W entries
    std::array<double, 5> k{};
    double centre_row = 0.0;
    double norm = 1.0;
};

// A gain map ready for an output of W x H pixels of C values: its row and column tables and the
// image planes first_plane .. plane_end - 1 it corrects.
struct PreparedMap {
    GainMap map;
    std::vector<GainMapAxisEntry> rows;     // H entries
    std::vector<GainMapAxisEntry> columns;  // W entries
    std::uint32_t first_plane = 0;
    std::uint32_t plane_end = 0;
};

using PreparedCorrection = std::variant<PreparedRadial, PreparedMap>;

// The corrections prepared for an output of width x height pixels of `channels` values (1 or 3),
// in order, without a radial whose norm is not positive and without a map whose planes miss the
// channels. The tables are checked against the thread's memory headroom first (MemoryError thrown,
// labelled "RAW pixel gains").
std::vector<PreparedCorrection> prepare_pixel_corrections(
    std::span<const PixelCorrection> corrections, std::uint64_t width, std::uint64_t height,
    std::uint32_t channels);

// Applies every prepared correction in order to the values of the output pixel (row, column)
// before any orientation change: a radial on every value, a map on the channels it covers. A
// position outside a table is left unchanged.
void apply_pixel_gains(std::span<const PreparedCorrection> prepared, std::uint64_t row,
                       std::uint64_t column, std::span<std::uint16_t> values);

// The radial gain 1 + r^2 (k0 + r^2 (k1 + r^2 (k2 + r^2 (k3 + r^2 k4)))) for r^2 in units of the
// farthest corner.
double radial_gain(const std::array<double, 5>& k, double r2);

}  // namespace tervix::rawdec
