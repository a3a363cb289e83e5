#pragma once
// Adaptive homogeneity-directed demosaic of 2 x 2 mosaics: per pixel a row-interpolated and a
// column-interpolated candidate, compared in a scaled CIELab, the more homogeneous one kept.
// The interior runs in tiles of at most 128 x 128 output pixels on the engine's pool; a 5-pixel
// band along every edge (the whole of a frame under 11 pixels either way) is a 3 x 3 average.

#include <array>
#include <cstdint>
#include <expected>
#include <vector>

#include "rawdec/demosaic.h"
#include "rawdec/develop_options.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// --- Geometry -----------------------------------------------------------------------------------

inline constexpr std::uint64_t kAhdBorder = 5;    // edge band done by the 3 x 3 average
inline constexpr std::uint64_t kAhdTile = 128;    // output pixels per tile side at most
inline constexpr std::uint64_t kAhdMargin = 3;    // cells read around a tile's output
inline constexpr std::uint64_t kAhdStride = 134;  // kAhdTile + 2 x kAhdMargin
inline constexpr std::uint64_t kAhdCells = kAhdStride * kAhdStride;

// Origins 5, 133, 261, ... below height - 5 by the same below width - 5, row-major; empty when the
// frame is 10 pixels or less either way.
std::vector<TileOrigin> ahd_tiles(std::uint64_t width, std::uint64_t height);

// --- Working memory -----------------------------------------------------------------------------

// A colour index no frame has (colours are 0..2).
inline constexpr std::uint8_t kNoColour = 0xFF;

// One worker's cells (134 x 134 per plane, zero-filled once, reused across tiles without
// clearing), its per-row working values and its output row. Planes are stored one channel at a
// time so that every pass walks a tile row as contiguous runs of one quantity.
struct AhdTileScratch {
    std::vector<std::uint16_t> green_h, green_v;  // 1 per cell
    std::vector<std::uint16_t> red_h, red_v;      // 1 per cell
    std::vector<std::uint16_t> blue_h, blue_v;    // 1 per cell
    std::vector<std::int16_t> lab_h, lab_v;       // 3 planes of cells: L, a, b
    std::vector<std::uint8_t> homo_h, homo_v;     // 1 per cell: 0..4
    std::vector<std::uint16_t> index;             // 3 x kAhdStride: table indices of X, Y, Z
    std::vector<float> cube;                      // 3 x kAhdStride: table values of X, Y, Z
    std::vector<std::int32_t> distances;          // 12 x kAhdStride: neighbour distances by row
    std::vector<std::uint8_t> column_sum;         // 2 x kAhdStride: 3-row sums of homo_h, homo_v
    std::vector<std::uint16_t> masks;             // per row parity: which value each column takes
    std::vector<PackedRgb> row;                   // one output row of a tile
    // The colours at cells (0, 0), (0, 1), (1, 0), (1, 1) the masks were made for.
    std::array<std::uint8_t, 4> masks_corner = {kNoColour, kNoColour, kNoColour, kNoColour};

    AhdTileScratch();
};

// Which compiled form of the tile passes runs: the best the processor supports (AVX-512, else
// AVX2, else the baseline), the AVX2 form (the baseline without AVX2), or the baseline x86-64
// form. All give the same pixels; the choice exists so tests can compare them.
enum class AhdKernel : std::uint8_t { Best, Avx2, Baseline };

// --- Steps --------------------------------------------------------------------------------------

// The 3 x 3 average of pixel (r, c): its own sample for its own colour, the truncated mean of
// the window's samples of each other colour (0 when the window holds none).
PackedRgb interpolate_border_pixel(const MosaicView& view, std::uint64_t r, std::uint64_t c);

// One tile at `origin`: hands its output pixels to the sink row by row. A set cancel flag
// returns the canceled refusal before anything is written.
std::expected<void, RawdecError> demosaic_ahd(CancelFlag cancel, const MosaicView& view,
                                              const LabSetup& lab, const PixelRowSink& sink,
                                              AhdTileScratch& scratch, TileOrigin origin,
                                              AhdKernel kernel = AhdKernel::Best);

// The whole frame: the border pass, then the tiles in parallel, one scratch per split of the
// tile list. A set cancel flag stops further tiles and returns the canceled refusal; the border
// is written regardless. A mosaic shorter than the frame or a colour index above 2 stops the
// develop (DevelopStop).
std::expected<void, RawdecError> demosaic_bayer_ahd(CancelFlag cancel, const MosaicView& view,
                                                    const LabSetup& lab, const PixelRowSink& sink,
                                                    AhdKernel kernel = AhdKernel::Best);

// --- SuperCCD grids -----------------------------------------------------------------------------

// Where the SuperCCD driver puts its pixels: three values per pixel in rows of the grid's width,
// not oriented and without colour work (the develop does that after turning the grid upright),
// and the develop's highlight settings.
struct SuperCcdStore {
    std::span<std::uint16_t> output;  // at least width x height x 3 values
    std::int32_t highlight_mode = 0;  // 2: blend_highlight_pixel with clip_level before storing
    std::int32_t clip_level = 0;
};

// The SuperCCD driver: demosaic_bayer_ahd's small-frame path, border pass and tiles over the
// diagonal grid `view`, every finished pixel (r, c) stored at (r x width + c) x 3. A set cancel
// flag and the frame checks act as in demosaic_bayer_ahd; an output shorter than the grid stops the
// develop (DevelopStop).
std::expected<void, RawdecError> demosaic_superccd(CancelFlag cancel, const MosaicView& view,
                                                   const LabSetup& lab, const SuperCcdStore& store);

}  // namespace tervix::rawdec
