// Small synthetic cameras and warped frames for the composite's stage tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/buffers.h"
#include "stitch/stitch.h"
#include "stitch/warp.h"

namespace tervix::stitch::testing {

// World-to-camera rotation of a camera whose optical axis points at azimuth `yaw` (radians).
inline Mat3 yaw_rotation(double yaw) {
    const double c = std::cos(yaw);
    const double s = std::sin(yaw);
    return {c, 0, -s, 0, 1, 0, s, 0, c};
}

// A record of a frame looking at `yaw` with the given focal length.
inline WarpRecord record_for(const engine::RgbaImage& frame, double focal, double yaw) {
    WarpRecord r;
    r.frame = &frame;
    r.focal = focal;
    r.rotation = yaw_rotation(yaw);
    return r;
}

// A frame of w x h whose red, green and blue come from fn(x, y) (alpha 1).
inline engine::RgbaImage pattern_frame(
    std::uint64_t w, std::uint64_t h,
    const std::function<float(std::uint64_t, std::uint64_t, int)>& fn) {
    engine::RgbaImage img = engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            float* p = img.data.data() + (y * w + x) * 4;
            for (int c = 0; c < 3; ++c) p[c] = fn(x, y, c);
            p[3] = 1;
        }
    return img;
}

// A warped frame of w x h whose weight and colour come from callbacks (weight 0: uncovered).
inline WarpedFrame synthetic_warp(
    std::uint64_t w, std::uint64_t h,
    const std::function<float(std::uint64_t, std::uint64_t)>& weight,
    const std::function<float(std::uint64_t, std::uint64_t, int)>& colour) {
    WarpedFrame f{new_gray_plane(w, h), new_gray_plane(w, h), new_gray_plane(w, h),
                  new_gray_plane(w, h)};
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t i = y * w + x;
            const float wt = weight(x, y);
            if (!(wt > 0)) continue;
            f.weight.samples[i] = wt;
            f.red.samples[i] = colour(x, y, 0);
            f.green.samples[i] = colour(x, y, 1);
            f.blue.samples[i] = colour(x, y, 2);
        }
    return f;
}

}  // namespace tervix::stitch::testing
