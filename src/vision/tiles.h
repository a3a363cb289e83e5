// The records of the tiled runs: a rectangle of photo pixels, a span along one axis, the progress
// callback.
#pragma once

#include <cstdint>
#include <functional>

namespace tervix::vision {

struct TileRect {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    bool operator==(const TileRect&) const = default;
};

struct TileSpan {
    std::uint64_t start = 0;
    std::uint64_t length = 0;
    bool operator==(const TileSpan&) const = default;
};

// Called with (tiles done, tiles in all) on the running thread.
using TileProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

}  // namespace tervix::vision
