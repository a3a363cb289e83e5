#pragma once
// Tiled three-sample LinearRaw DNGs developed a band of output rows at a time. A LinearDng is the
// file opened once: its tiles, a linearization table that also takes off the black level, the
// colour settings of the develop, and a cache of decoded tiles that one band leaves for the next
// (at most one tile row, or one tile column when the picture is transposed). Each band decodes
// only the tiles it needs; every pixel goes through the gains, the optional highlight blend, the
// 3 x 3 matrix and the output curve, exactly as the whole develop converts it.
//
// Locks: the tile cache's and the band output's, never held together; neither is held while a
// tile decodes.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "engine/memory.h"
#include "raw/raw_error.h"
#include "rawdec/frame.h"

namespace tervix::raw {

inline constexpr std::string_view kLinearDngRowsLabel = "linear DNG rows";

struct LinearDngColor {
    std::array<float, 3> gains{};   // red, green, blue
    std::array<float, 9> matrix{};  // row-major; row 0 gives red
    std::int32_t clip = 0;          // the highlight blend's clip level
    std::int32_t highlights = 0;    // 2 blends highlights; anything else does not
};

using DecodedTile = std::shared_ptr<const std::vector<std::uint16_t>>;

struct LinearDng {
    std::vector<std::uint8_t> file;
    std::vector<rawdec::RawPiece> tiles;       // row-major
    std::vector<std::uint16_t> linearization;  // every stored value to its linear value
    std::vector<std::uint16_t> output_curve;   // 65,536 entries
    std::uint32_t stored_width = 0;
    std::uint32_t stored_height = 0;
    std::uint32_t width = 0;  // the picture before orientation
    std::uint32_t height = 0;
    std::uint8_t flip = 0;  // bit 0 mirrors columns, bit 1 mirrors rows, bit 2 transposes
    std::uint32_t bits_per_sample = 0;
    std::uint32_t compression = 1;
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    std::uint64_t tiles_across = 0;
    bool general_tiles = true;
    LinearDngColor color;

    mutable std::mutex cache_lock;
    mutable std::vector<std::pair<std::uint64_t, DecodedTile>> tile_cache;  // oldest first
};

// Opens a file whose develop takes the three-colour road from whole tiles (LinearRaw, three
// samples, uncompressed or lossless JPEG tiles, the window the whole frame, one black level for
// the three channels, no output-stage gains). The colour settings are those of the whole develop
// with the stated white level (as with keep-white). Refused: NotSupported "not a tiled three-sample
// LinearRaw DNG" and the preparation's own refusals.
std::expected<std::unique_ptr<LinearDng>, RawError> open_linear_dng(
    std::vector<std::uint8_t> file, const RawDevelopOptions& options);

// Output rows [start, end) of the oriented picture, (end - start) x output width x 3 values.
// A reversed range or one past the output height, and a tile that cannot be read: "libraw
// produced an unexpected image format"; memory refusals before any tile is decoded.
std::expected<std::vector<std::uint16_t>, RawError> develop_linear_dng_rows(
    const LinearDng& dng, const LinearDngColor& color, std::uint64_t start, std::uint64_t end);

// The output size (width, height) after orientation.
std::pair<std::uint64_t, std::uint64_t> linear_dng_output_size(const LinearDng& dng);
// Bytes the record holds with its fullest cache (saturating).
std::uint64_t linear_dng_bytes_estimate(const LinearDng& dng);
// Working bytes of the tile decoding.
std::expected<std::uint64_t, engine::MemoryError> linear_dng_working_bytes(const LinearDng& dng);

// Tile t: tile_width x tile_height x 3 linear values (zeros past the stored image). Three
// decoders: the three-component lossless-JPEG decoder below (general_tiles off), uncompressed rows,
// and the codecs' lossless-JPEG decoders (by restart intervals or speculatively in parallel when
// the file has fewer tiles than the pool has threads, else sequentially).
std::expected<std::vector<std::uint16_t>, RawError> decode_linear_tile(const LinearDng& dng,
                                                                       std::uint64_t t);

// Where a three-component tile stream lands: the tile (tile_width x tile_height x 3 values), its
// origin in the stored image, and the linearization table (a value past its end takes the last
// entry; an empty table keeps values).
struct ThreeComponentTile {
    std::span<std::uint16_t> tile;
    std::span<const std::uint16_t> linearization;
    std::uint64_t tile_width = 0;
    std::uint64_t tile_height = 0;
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t stored_width = 0;
    std::uint64_t stored_height = 0;
};
// A lossless-JPEG stream of exactly three components (SOF3, 1 x 1 sampling, restarts only at row
// starts) decoded in one pass; pixels fill the tile row by row, wrapping at min(tile width, stored
// width), inside the stored image only. False for any malformed or short stream; the tile may then
// hold part of the decode.
bool decode_three_component_ljpeg(std::span<const std::uint8_t> stream,
                                  const ThreeComponentTile& tile);

}  // namespace tervix::raw
