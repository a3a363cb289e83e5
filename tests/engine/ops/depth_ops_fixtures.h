// What the depth-driven operations' tests share: a smooth picture, a solid one, a mask plane from
// a function, the inputs with a depth plane, and the image of a result. Compiled once, in
// depth_ops_fixtures.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ops_test_util.h"

namespace tervix::engine::depth_ops_test {

// A w x h picture whose colour varies smoothly, opaque.
SharedImage gradient_image(std::uint64_t w, std::uint64_t h);

// A mask plane whose value at (x, y) is f(x, y).
template <class F>
SharedMask plane_of(std::uint64_t w, std::uint64_t h, F f) {
    MaskPlane m = MaskPlane::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) m.row(y)[x] = f(x, y);
    return std::make_shared<const MaskPlane>(std::move(m));
}

// The picture on "in" and the depth plane on `port`.
GatheredInputs with_depth(SharedImage in, SharedMask depth, std::string port = "depth");

// The result's image; a test failure and an empty image when it is an error or no image.
const RgbaImage& image_of(const OpResult& r);

// A w x h mid grey, opaque.
SharedImage solid_image(std::uint64_t w, std::uint64_t h);

// Whether the result is the input picture itself (passed through, not copied).
bool same_image(const OpResult& r, const SharedImage& in);

}  // namespace tervix::engine::depth_ops_test
