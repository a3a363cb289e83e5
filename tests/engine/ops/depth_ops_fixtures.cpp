// The depth-driven operations' test helpers (see depth_ops_fixtures.h).
#include "depth_ops_fixtures.h"

#include <gtest/gtest.h>

namespace tervix::engine::depth_ops_test {

// Red rises with x, green with y, and blue steps back every seven diagonals, so swapped axes or
// channels show up. All colours stay strictly between 0 and 1.
SharedImage gradient_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            float* p = img.row(y) + 4 * x;
            p[0] = 0.1f + 0.8f * static_cast<float>(x) / static_cast<float>(w);
            p[1] = 0.3f + 0.4f * static_cast<float>(y) / static_cast<float>(h);
            p[2] = 0.6f - 0.5f * static_cast<float>((x + y) % 7) / 7.0f;
            p[3] = 1.0f;
        }
    return std::make_shared<const RgbaImage>(std::move(img));
}

GatheredInputs with_depth(SharedImage in, SharedMask depth, std::string port) {
    return {{"in", test::image_value(std::move(in))}, {port, test::mask_value(std::move(depth))}};
}

// The reference points into the result, so the caller must keep that result in a variable. The
// fallback is static to outlive the call.
const RgbaImage& image_of(const OpResult& r) {
    static const RgbaImage empty = RgbaImage::create(0, 0);
    if (!r) {
        ADD_FAILURE() << r.error().message();
        return empty;
    }
    const SharedImage* i = as_image(*r);
    if (!i) {
        ADD_FAILURE() << "not an image";
        return empty;
    }
    return **i;
}

SharedImage solid_image(std::uint64_t w, std::uint64_t h) {
    return test::solid(w, h, {0.5f, 0.5f, 0.5f, 1.0f});
}

// Compares addresses, not pixels: an equal copy, an error or a value that is no image gives false.
bool same_image(const OpResult& r, const SharedImage& in) {
    return r && as_image(*r) && as_image(*r)->get() == in.get();
}

}  // namespace tervix::engine::depth_ops_test
