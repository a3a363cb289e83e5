// Helpers of the tone and detail operation tests: textured pictures, a slow double-precision
// self-guided smoothing to compare the engine's against, and running an operation on a picture.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/buffers.h"
#include "engine/node_value.h"
#include "engine/ops/color_math.h"
#include "ops_test_util.h"

namespace tervix::engine::test {

// The sRGB transfer pair of the operations, in their 32-bit arithmetic.
inline float enc(float x) {
    return color::encode(x);
}
inline float dec(float v) {
    return color::decode(v);
}

// A picture with edges, gradients and a little noise, values in about [0.005, 1.2]; alpha varies.
inline SharedImage textured_picture(std::uint64_t w, std::uint64_t h, std::uint32_t seed = 1) {
    RgbaImage img = RgbaImage::create(w, h);
    std::uint32_t state = seed * 2654435761u + 1;
    const auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    };
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const bool block = ((x / 17) + (y / 13)) % 2 == 0;
            const float base = block ? 0.6f : 0.08f;
            const float ramp = 0.4f * static_cast<float>(x) / static_cast<float>(w);
            const float r = base + ramp + 0.05f * noise();
            const float g = 0.7f * base + 0.3f * static_cast<float>(y) / static_cast<float>(h) +
                            0.05f * noise();
            const float b = 0.5f * base + 0.2f + 0.05f * noise();
            img.set_pixel(x, y,
                          {std::max(r, 0.005f), std::max(g, 0.005f), std::max(b, 0.005f),
                           0.5f + 0.5f * static_cast<float>((x + y) % 3) / 2.0f});
        }
    return std::make_shared<const RgbaImage>(std::move(img));
}

// The box mean with replicated edges, the radius capped per direction at the line length - 1, in
// double precision.
inline std::vector<double> slow_box_mean(const std::vector<double>& p, std::uint64_t w,
                                         std::uint64_t h, std::uint64_t r) {
    const auto rx = static_cast<std::int64_t>(std::min<std::uint64_t>(r, w - 1));
    const auto ry = static_cast<std::int64_t>(std::min<std::uint64_t>(r, h - 1));
    const auto iw = static_cast<std::int64_t>(w), ih = static_cast<std::int64_t>(h);
    std::vector<double> row(p.size()), out(p.size());
    for (std::int64_t y = 0; y < ih; ++y)
        for (std::int64_t x = 0; x < iw; ++x) {
            double s = 0.0;
            for (std::int64_t k = -rx; k <= rx; ++k)
                s += p[y * iw + std::clamp<std::int64_t>(x + k, 0, iw - 1)];
            row[y * iw + x] = s / static_cast<double>(2 * rx + 1);
        }
    for (std::int64_t y = 0; y < ih; ++y)
        for (std::int64_t x = 0; x < iw; ++x) {
            double s = 0.0;
            for (std::int64_t k = -ry; k <= ry; ++k)
                s += row[std::clamp<std::int64_t>(y + k, 0, ih - 1) * iw + x];
            out[y * iw + x] = s / static_cast<double>(2 * ry + 1);
        }
    return out;
}

// The self-guided filter of a plane in double precision: box means of I and I^2, a = var /
// (var + eps), b = (1 - a) mean, box means of a and b, mean(a) I + mean(b).
inline std::vector<double> slow_self_guided(const std::vector<double>& in, std::uint64_t w,
                                            std::uint64_t h, std::uint64_t r, double eps) {
    if (r == 0) return in;
    std::vector<double> sq(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) sq[i] = in[i] * in[i];
    const auto mean = slow_box_mean(in, w, h, r);
    const auto mean_sq = slow_box_mean(sq, w, h, r);
    std::vector<double> a(in.size()), b(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double var = std::max(mean_sq[i] - mean[i] * mean[i], 0.0);
        a[i] = var / (var + eps);
        b[i] = (1.0 - a[i]) * mean[i];
    }
    const auto ma = slow_box_mean(a, w, h, r);
    const auto mb = slow_box_mean(b, w, h, r);
    std::vector<double> out(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = ma[i] * in[i] + mb[i];
    return out;
}

inline double luma_of(const RgbaPixel& p) {
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

// The operation's single image result, or a failed test.
inline SharedImage run_image(const graph::Node& node, const GatheredInputs& inputs) {
    auto out = dispatch_op(node, inputs);
    if (!out) {
        ADD_FAILURE() << out.error().message();
        return nullptr;
    }
    const SharedImage* img = as_image(*out);
    if (!img) ADD_FAILURE() << "not an image";
    return img ? *img : nullptr;
}

}  // namespace tervix::engine::test
