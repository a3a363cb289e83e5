#pragma once
// A row sink for demosaic tests that keeps the developed frame and counts how often each pixel
// was handed over.

#include <cstdint>
#include <span>
#include <vector>

#include "rawdec/demosaic.h"

namespace tervix::rawdec::test {

struct Collected {
    std::uint64_t width = 0;
    std::vector<PackedRgb> pixels;
    std::vector<std::uint8_t> times;

    Collected(std::uint64_t w, std::uint64_t h) : width(w), pixels(w * h), times(w * h) {}

    PixelRowSink sink() {
        return {this,
                [](void* ctx, std::uint64_t row, std::uint64_t col, std::span<const PackedRgb> px) {
                    auto& self = *static_cast<Collected*>(ctx);
                    for (std::size_t k = 0; k < px.size(); ++k) {
                        self.pixels.at(row * self.width + col + k) = px[k];
                        ++self.times.at(row * self.width + col + k);
                    }
                }};
    }
};

}  // namespace tervix::rawdec::test
