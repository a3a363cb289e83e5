// A rectangle of image pixels, the one record of the helpers that cut or place parts of an image
// (denoise tiles, crops).
#pragma once

#include <cstdint>

namespace tervix::app {

// Top-left corner and size in pixels.
struct PixelRegion {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool operator==(const PixelRegion&) const = default;
};

}  // namespace tervix::app
