/*
 * Prepares the Lab comparison setup from the output matrix, lays out the tiles inside the edge
 * band, and vets mosaics, indices and colours. A failed check throws DevelopStop through
 * stop_develop, so callers use the returned value directly.
 */
#include "rawdec/demosaic.h"

#include <algorithm>
#include <cmath>

#include "rawdec/color.h"
#include "rawdec/develop.h"

namespace tervix::rawdec {

namespace {

constexpr std::size_t kLabTableSize = 65536;
constexpr float kAhdLabEpsilon = 0.008856F;
constexpr float kLabSlope = 7.787F;
constexpr float kLabOffset = 0.13793103F;
constexpr float kCubeRoot = 0.33333334F;
constexpr float kWhiteX = 0.95047F;
constexpr float kWhiteZ = 1.08883F;

}  // namespace

LabSetup build_ahd_lab_tables(const std::array<float, 9>& camera_to_output) {
    LabSetup setup;
    setup.table.resize(kLabTableSize);
    for (std::size_t i = 0; i < kLabTableSize; ++i) {
        const float t = static_cast<float>(i) / 65535.0F;
        // Entries up to i = 580 take the linear branch; both branches give about 0.2069 at the
        // threshold, so the curve stays continuous.
        setup.table[i] = t > kAhdLabEpsilon ? std::pow(t, kCubeRoot) : kLabSlope * t + kLabOffset;
    }
    // Each term in double precision rounded to single, the three summed in single precision.
    const std::array<double, 3> white = {static_cast<double>(kWhiteX), 1.0,
                                         static_cast<double>(kWhiteZ)};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            float sum = 0.0F;
            for (int k = 0; k < 3; ++k) {
                sum +=
                    static_cast<float>(kSrgbToXyz[r * 3 + k] *
                                       static_cast<double>(camera_to_output[k * 3 + c]) / white[r]);
            }
            setup.matrix[r * 3 + c] = sum;
        }
    }
    return setup;
}

std::vector<TileOrigin> demosaic_tiles(std::uint64_t width, std::uint64_t height,
                                       std::uint64_t margin) {
    std::vector<TileOrigin> tiles;
    // Must precede the unsigned subtractions below: height 4 with margin 5 would wrap to a huge
    // bound.
    if (width <= 2 * margin || height <= 2 * margin) return tiles;
    for (std::uint64_t r = margin; r < height - margin; r += kDemosaicTile) {
        // Width 300 with margin 5 gives columns 5, 133 and 261; the last tile has only 34 columns,
        // and its origin does not say so.
        for (std::uint64_t c = margin; c < width - margin; c += kDemosaicTile) {
            tiles.push_back({r, c});
        }
    }
    return tiles;
}

std::span<const std::uint16_t> checked_mosaic(std::span<const std::uint16_t> samples,
                                              std::uint64_t width, std::uint64_t height) {
    // Division avoids overflowing width x height: 11 samples at height 2 allow width 5, so width 6
    // stops.
    if (height != 0 && width > samples.size() / height) stop_develop();
    return samples.first(width * height);
}

std::uint64_t checked_index(std::uint64_t index, std::uint64_t size) {
    if (index >= size) stop_develop();
    return index;
}

std::uint8_t checked_color(std::uint8_t color) {
    if (color > 2) stop_develop();
    return color;
}

}  // namespace tervix::rawdec
