#pragma once
// The 6 x 6 colour-pattern demosaic: per-pattern neighbourhood tables built once per frame, a
// 9-pixel border done by a neighbourhood average, and tiles of at most 128 x 128 pixels in which
// a row-interpolated and a column-interpolated candidate are blended by how smoothly each one's
// lightness varies along its own direction.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "rawdec/demosaic.h"
#include "rawdec/develop_options.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// --- Pattern and tables -------------------------------------------------------------------------

// A mosaic with a 6 x 6 colour repeat: pixel (r, c) has colour pattern[(r mod 6) x 6 + c mod 6].
struct XTransMosaic {
    std::span<const std::uint16_t> samples;  // row-major, at least width x height
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::array<std::uint8_t, 36> pattern{};  // 0 red, 1 green, 2 blue
};

struct XTransNeighbour {
    std::int64_t dy = 0;
    std::int64_t dx = 0;
    std::int64_t weight = 0;
    bool operator==(const XTransNeighbour&) const = default;
};

inline constexpr std::size_t kXTransCells = 36;
inline constexpr std::size_t kXTransLists = 6;  // (row, colours 0..2), then (column, colours 0..2)
enum XTransDirection : std::uint8_t { kXTransRight, kXTransLeft, kXTransDown, kXTransUp };

// Per pattern cell, row-major: the six neighbour lists (offsets within -2..2 of the list's colour,
// dy outer, dx inner), and the distances 1..4 to the nearest green and nearest same-colour cell
// to the right, left, below and above (0 when none within four).
struct XTransNeighbourhood {
    std::array<std::array<std::vector<XTransNeighbour>, kXTransLists>, kXTransCells> lists;
    std::array<std::array<std::uint8_t, 4>, kXTransCells> green_distance{};
    std::array<std::array<std::uint8_t, 4>, kXTransCells> same_distance{};
};

// The weight of offset (dy, dx): 120 / (dx^2 + 8 dy^2) along rows (direction 0), 120 / (dy^2 +
// 8 dx^2) along columns (direction 1). (0, 0) is never weighed.
std::int64_t xtrans_weight(int direction, std::int64_t dy, std::int64_t dx);

XTransNeighbourhood build_xtrans_neighbourhood(const std::array<std::uint8_t, 36>& pattern);

// --- Working memory -----------------------------------------------------------------------------

inline constexpr std::uint64_t kXTransBorder = 9;
inline constexpr std::uint64_t kXTransMargin = 5;
inline constexpr std::uint64_t kXTransStride = 138;  // 128 + 2 x kXTransMargin
inline constexpr std::uint64_t kXTransGrid = kXTransStride * kXTransStride;

// One worker's cells (138 x 138 each; zero-filled once, reused across tiles) and output row.
struct XTransScratch {
    std::vector<std::uint16_t> green;      // 2 per cell: along the row, along the column
    std::vector<std::uint16_t> rgb;        // 6 per cell: row candidate R G B, column candidate
    std::vector<std::int16_t> lightness;   // 2 per cell
    std::vector<std::uint32_t> variation;  // 2 per cell
    std::vector<std::uint16_t> votes;      // low byte row votes, high byte column votes
    std::vector<PackedRgb> row;

    XTransScratch();
};

// --- Steps --------------------------------------------------------------------------------------

// Own sample for the pixel's colour; each other colour the truncated mean of its samples in the
// 3 x 3 window inside the frame, else in the 5 x 5 window, else 0.
PackedRgb interpolate_border_pixel_xtrans(const XTransMosaic& mosaic, std::uint64_t r,
                                          std::uint64_t c);

// One tile at `origin` (at most 128 x 128 pixels, inside the 9-pixel border): hands its pixels
// to the sink row by row. A set cancel flag returns the canceled refusal before anything else.
std::expected<void, RawdecError> demosaic_xtrans(CancelFlag cancel, const XTransMosaic& mosaic,
                                                 const LabSetup& lab,
                                                 const XTransNeighbourhood& tables,
                                                 const PixelRowSink& sink, XTransScratch& scratch,
                                                 TileOrigin origin);

// The whole frame: the border pass (every pixel of a frame of 18 or fewer pixels either way,
// rows in parallel), the tables, then the tiles in parallel. A set cancel flag stops further
// tiles and returns the canceled refusal. A mosaic shorter than the frame, a colour other than
// red, green or blue, or a pattern cell without red or blue in its 5 x 5 neighbourhood stops the
// develop (DevelopStop).
std::expected<void, RawdecError> demosaic_xtrans_frame(CancelFlag cancel,
                                                       const XTransMosaic& mosaic,
                                                       const LabSetup& lab,
                                                       const PixelRowSink& sink);

}  // namespace tervix::rawdec
