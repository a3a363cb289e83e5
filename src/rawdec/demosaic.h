#pragma once
// What the demosaics share: the packed developed pixel, the 2 x 2 mosaic view, the Lab
// comparison setup, the row sink through which finished pixels leave, and the checked accessors
// that stop a develop on an index a consistent frame never produces.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace tervix::rawdec {

// --- Pixels and mosaics -------------------------------------------------------------------------

// One developed pixel: red in bits 0-15, green 16-31, blue 32-47, bits 48-63 zero.
using PackedRgb = std::uint64_t;

inline constexpr PackedRgb pack_rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    return PackedRgb{r & 0xFFFFU} | (PackedRgb{g & 0xFFFFU} << 16) | (PackedRgb{b & 0xFFFFU} << 32);
}
inline constexpr std::uint16_t packed_channel(PackedRgb p, int channel) {
    return static_cast<std::uint16_t>(p >> (16 * channel));
}

// A mosaic with a 2 x 2 colour repeat: pixel (r, c) has colour cfa[(r & 1) x 2 + (c & 1)].
struct MosaicView {
    std::span<const std::uint16_t> samples;  // row-major, at least width x height
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::array<std::uint8_t, 4> cfa{};  // 0 red, 1 green, 2 blue
};

// --- Lab comparison -----------------------------------------------------------------------------

// The cube-root table (f(i / 65535), 65536 entries) and camera-to-XYZ matrix (D65 white, X row
// divided by 0.95047, Z row by 1.08883; row-major) with which candidates are compared.
struct LabSetup {
    std::vector<float> table;
    std::array<float, 9> matrix{};
};

// Scaled CIELab lightness (116 f - 16) x 64 of a table value f, in single precision.
inline float scaled_lightness(float f) {
    return (116.0F * f - 16.0F) * 64.0F;
}

// Clamped to -32768..32767 and truncated toward zero (inline: called per sample).
inline std::int16_t lab_i16(float v) {
    return static_cast<std::int16_t>(std::clamp(v, -32768.0F, 32767.0F));
}

// The setup of a develop whose camera-to-output (linear sRGB) matrix is `camera_to_output`.
LabSetup build_ahd_lab_tables(const std::array<float, 9>& camera_to_output);

// --- Output -------------------------------------------------------------------------------------

// Receives runs of finished pixels of one row: `pixels` belong to row `row`, columns col, col + 1,
// ... Called concurrently for disjoint runs; each pixel is handed over exactly once.
struct PixelRowSink {
    void* context = nullptr;
    void (*store)(void* context, std::uint64_t row, std::uint64_t col,
                  std::span<const PackedRgb> pixels) = nullptr;

    void operator()(std::uint64_t row, std::uint64_t col, std::span<const PackedRgb> px) const {
        store(context, row, col, px);
    }
};

// --- Tiling ------------------------------------------------------------------------------------

inline constexpr std::uint64_t kDemosaicTile = 128;  // output pixels per tile side at most

struct TileOrigin {
    std::uint64_t row0 = 0;
    std::uint64_t col0 = 0;
    bool operator==(const TileOrigin&) const = default;
};

// Tiles of a frame whose edge band of `margin` pixels is done apart: origins margin,
// margin + 128, ... below height - margin by the same below width - margin, row-major; empty when
// either side is 2 x margin or less.
std::vector<TileOrigin> demosaic_tiles(std::uint64_t width, std::uint64_t height,
                                       std::uint64_t margin);

// --- Checked accessors --------------------------------------------------------------------------

// The mosaic's samples after checking they hold width x height values; otherwise the develop
// stops (DevelopStop, which the front end reports as damaged data).
std::span<const std::uint16_t> checked_mosaic(std::span<const std::uint16_t> samples,
                                              std::uint64_t width, std::uint64_t height);

// `index` after checking it is below `size`; otherwise the develop stops as above.
std::uint64_t checked_index(std::uint64_t index, std::uint64_t size);

// A colour index after checking it is red, green or blue; otherwise the develop stops as above.
std::uint8_t checked_color(std::uint8_t color);

}  // namespace tervix::rawdec
