#pragma once
// The white balance of the camera's own rendering. Some files state no white balance for a shot
// the camera balanced itself (an automatic setting whose result the camera did not record) but
// keep the camera's JPEG of the picture. The develop then takes the balance the camera used: the
// neutral is the proportions of the samples in the cells the camera rendered grey (cells of the
// JPEG, linearised through the sRGB curve, that are neither clipped nor dark), weighted by how
// grey each came out; the colour matrix is settled again for that neutral.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "rawdec/frame.h"

namespace tervix::rawdec {

// Cells of this many JPEG pixels a side; at least this many grey cells are needed.
inline constexpr std::uint64_t kRenderedCell = 16;
inline constexpr std::uint64_t kRenderedMinCells = 16;
// A cell is usable when no JPEG value reaches this and no sample reaches this share of white.
inline constexpr std::uint32_t kRenderedJpegClip = 250;
inline constexpr double kRenderedRawClip = 0.95;
// Cells count as grey while ln(red / green) and ln(blue / green) of their JPEG colour stay within
// the band; their weight falls off with that distance as a Gaussian of this spread.
inline constexpr double kRenderedGreyBand = 0.3;
inline constexpr double kRenderedGreySpread = 0.15;

// What the estimate needs of the picture, measured cell by cell: the JPEG's linear mean colour
// (red, green, blue) and the window's black-subtracted mean samples per colour index.
struct RenderedCell {
    std::array<double, 3> jpeg{};
    std::array<double, 3> raw{};
};

// The cells of a decoded rendering over the developed window (mosaic crop_width x crop_height,
// as unpacked, black not yet subtracted); none when the JPEG does not decode or is not three
// components the window covers.
std::optional<std::vector<RenderedCell>> rendered_cells(std::span<const std::uint8_t> file,
                                                        std::span<const std::uint16_t> mosaic,
                                                        const PreparedRaw& prepared);

// The balance of the cells: the multipliers per colour index and the output matrix settled for
// them; none with fewer than kRenderedMinCells grey cells or without a positive, finite neutral.
struct RenderedBalance {
    std::array<float, 4> multipliers{};
    std::array<float, 9> camera_to_output{};
};
std::optional<RenderedBalance> balance_of_cells(std::span<const RenderedCell> cells,
                                                const RawFrame& frame);

// The prepared frame with the rendering's balance, for a frame that states none and carries a
// rendering (with the camera's balance asked for); none otherwise.
std::optional<PreparedRaw> with_rendered_balance(std::span<const std::uint8_t> file,
                                                 std::span<const std::uint16_t> mosaic,
                                                 const PreparedRaw& prepared, bool camera_wb);

}  // namespace tervix::rawdec
