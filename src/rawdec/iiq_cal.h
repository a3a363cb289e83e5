#pragma once
// The calibration of a Phase One back: read all or nothing from an IIQ file (black level, black
// offsets per row and column for each half of the sensor, defects, flat-field grids, the
// quarter curves and two polynomial corrections) and applied in place to the whole stored frame
// before the develop cuts its window. A calibration that is missing, malformed or of a kind not
// understood here reads as none, and the IIQ reader then refuses the file.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/value_lists.h"

namespace tervix::rawdec {

struct MosaicSink;

using coding::IiqCalibration;
using coding::IiqDefect;
using coding::IiqFlatField;

// The label of the calibration's file-sized tables in the memory budget.
inline constexpr std::string_view kIiqCalibrationLabel = "RAW black offsets";
// Quarter curves cover the sample values -8192 .. 73727.
inline constexpr std::int32_t kIiqCurveFirst = -8192;
// The calibration entry of the quarter curves' levels.
inline constexpr std::uint32_t kCalQuarterLevels = 1055;
inline constexpr std::size_t kIiqCurveEntries = 81920;

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

// The calibration of an IIQ file; none when any piece is missing, malformed or unknown; a memory
// error when its file-sized tables do not fit the budget.
std::expected<std::optional<IiqCalibration>, RawdecError> read_iiq_calibration(
    std::span<const std::uint8_t> file);

// count pairs of sign-extended 16-bit values from file byte `offset`; none when the table runs
// past the file. Throws engine::MemoryError when the pairs do not fit the budget.
std::optional<std::vector<std::pair<std::int32_t, std::int32_t>>> read_iiq_black_offsets(
    std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t count);
// One flat-field grid at block byte `data_offset`; none when degenerate or truncated.
std::optional<IiqFlatField> read_iiq_flat_field(std::span<const std::uint8_t> block,
                                                std::uint64_t data_offset, std::uint64_t entry_size,
                                                std::uint32_t planes, bool f32_gains);
// Four little-endian f32 at data offset + each relative offset, each absent past the block.
std::array<std::optional<float>, 4> read_four_f32(std::span<const std::uint8_t> block,
                                                  std::uint64_t data_offset,
                                                  const std::array<std::uint64_t, 4>& relative);

// The first main-directory entry with the tag, or nullptr.
const IiqEntry* find_iiq_entry(std::span<const IiqEntry> entries, std::uint32_t tag);
// The first calibration-directory entry with the tag, or nullptr.
const CalibrationEntry* find_cal_entry(std::span<const CalibrationEntry> entries,
                                       std::uint32_t tag);

// ---------------------------------------------------------------------------------------------
// Quarter curves
// ---------------------------------------------------------------------------------------------

using IiqCurve = std::vector<std::int32_t>;  // kIiqCurveEntries values

// The 16-level encoding (calibration tag 1055 with the optional multipliers of tag 1054): the
// four quarters' curves, or none.
std::optional<std::array<IiqCurve, 4>> iiq_linearisation_curves(
    std::span<const std::uint8_t> block, std::span<const CalibrationEntry> entries);
// The curve of quarter q from its 16 levels, the rounded mean levels and its multiplier (absent
// or not finite: none).
std::optional<IiqCurve> iiq_quarter_curve(const std::array<std::int32_t, 16>& levels,
                                          const std::array<double, 16>& reference,
                                          std::optional<float> multiplier);
// The knot-factor encoding (tag 1073): quarter q's curve from c knots of the values.
IiqCurve iiq_factor_curve(std::uint64_t knots, std::span<const std::uint32_t> values,
                          std::uint32_t quarter);

// ---------------------------------------------------------------------------------------------
// Application
// ---------------------------------------------------------------------------------------------

// The calibrated value of raw sample r at (column, row): black and black offsets, the quarter
// curve, the right-half quadratic and the response cubic.
std::int32_t iiq_pixel(const IiqCalibration& cal, std::uint16_t raw, std::uint64_t column,
                       std::uint64_t row);

// The colour of the 2 x 2 cell position of (row, column), pattern positions in row order.
using IiqPattern = std::array<std::uint8_t, 4>;

// The flat fields over row y's values (clamped to 0..65535 first and after each map).
void apply_iiq_flat_fields(const IiqCalibration& cal, std::uint64_t y, const IiqPattern& pattern,
                           std::span<std::int32_t> values);
// The same with a scratch row of at least values.size() gains.
void apply_iiq_flat_fields(const IiqCalibration& cal, std::uint64_t y, const IiqPattern& pattern,
                           std::span<std::int32_t> values, std::span<float> gains);

// The calibration applied in place to the first width x height samples (width, height > 0),
// rows in parallel; the defects repair in list order (on this thread where a repair may read
// another row). Canceled when the flag is set before a defect or a row.
std::expected<void, RawdecError> apply_iiq_calibration(const IiqCalibration& cal,
                                                       std::span<std::uint16_t> samples,
                                                       std::uint64_t width, std::uint64_t height,
                                                       const IiqPattern& pattern,
                                                       CancelFlag cancel);

// The stored frame's rows 0 .. height - 1 of an IIQ's samples decoded (through the window's
// table), calibrated and the window's part of each row stored in the window's mosaic: the same
// samples as unpacking the whole frame, apply_iiq_calibration on it and cutting the window out,
// with only the rows that defects read from other rows kept whole meanwhile. The refusals of
// check_iiq_rows; damaged kDevelopStopReason for an empty frame or a window past it.
std::expected<void, RawdecError> unpack_calibrated_iiq(std::span<const std::uint8_t> samples,
                                                       std::uint64_t width, std::uint64_t height,
                                                       const coding::PhaseOneLayout& layout,
                                                       const IiqPattern& pattern,
                                                       const MosaicSink& window, CancelFlag cancel);

}  // namespace tervix::rawdec
