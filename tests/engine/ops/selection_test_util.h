#pragma once
// What the selection and smart mask tests share: an input with a raster beside it, a raster lit on
// its left half, a grey frame and a selection of its left half.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ops_test_util.h"

namespace tervix::engine::test {

inline GatheredInputs with_raster(SharedImage in, SharedImage raster) {
    return {{"in", image_value(std::move(in))}, {"raster", image_value(std::move(raster))}};
}

// A raster whose red channel is 1 on the left half, 0 on the right.
inline SharedImage half_raster(std::uint64_t w, std::uint64_t h) {
    RgbaImage r = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w / 2; ++x) r.row(y)[4 * x] = 1.0f;
    return std::make_shared<const RgbaImage>(std::move(r));
}

inline const SharedImage kGrey = solid(40, 30, {0.3f, 0.3f, 0.3f, 1.0f});
inline const std::string kLeftBox = R"([{"kind":"marquee","x0":0,"y0":0,"x1":0.5,"y1":1}])";

}  // namespace tervix::engine::test
