/*
 * Resamples pictures and planes and rearranges their values for the model calls and back. The
 * stretching resizers work out one tap per output column and row, then blend four source samples;
 * the letterbox pair uses the same blend with a single scale for both axes, computed by one helper
 * so that the way back matches the way in. Parallel loops write separate rows and share only data
 * they read, so they need no locking.
 */
#include "vision/prepare.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <tbb/parallel_for.h>

#include "vision/runner.h"

namespace tervix::vision {

namespace {

// One axis of the bilinear rule: the two source indices and the fraction of the second.
struct Tap {
    std::size_t i0 = 0;
    std::size_t i1 = 0;
    float f = 0;
};

// Needs source >= 1, as source - 1 would wrap at zero; both callers return early for that. Halving
// 4 samples to 2 puts the centres at 0.5 and 2.5, so the taps are (0, 1, 0.5) and (2, 3, 0.5).
std::vector<Tap> axis_taps(std::size_t source, std::size_t target) {
    std::vector<Tap> taps(target);
    const float s = static_cast<float>(source);
    const float t = static_cast<float>(target);
    const float last = static_cast<float>(source - 1);
    for (std::size_t i = 0; i < target; ++i) {
        float c = (static_cast<float>(i) + 0.5f) * s / t - 0.5f;
        // Doubling 2 samples to 4 gives -0.25, 0.25, 0.75 and 1.25; the clamp pulls the ends to 0
        // and 1, which repeats the border and keeps negative values from the cast below.
        c = std::clamp(c, 0.0f, last);
        const std::size_t i0 = static_cast<std::size_t>(std::floor(c));
        taps[i] = {i0, std::min(i0 + 1, source - 1), c - static_cast<float>(i0)};
    }
    return taps;
}

// Blends along x in both rows, then along y: 0, 10, 20, 30 with fx 0.5 and fy 0.25 give 5 and 25,
// then 10.
float lerp2(float v00, float v01, float v10, float v11, float fx, float fy) {
    const float top = v00 + (v01 - v00) * fx;
    const float bottom = v10 + (v11 - v10) * fx;
    return top + (bottom - top) * fy;
}

}  // namespace

std::vector<float> resize_plane(std::span<const float> plane, std::size_t width, std::size_t height,
                                std::size_t new_width, std::size_t new_height) {
    require(plane.size() == width * height, "single plane expected");
    std::vector<float> out(new_width * new_height, 0.0f);
    if (out.empty() || width == 0 || height == 0) return out;
    const std::vector<Tap> xs = axis_taps(width, new_width);
    const std::vector<Tap> ys = axis_taps(height, new_height);
    tbb::parallel_for(std::size_t{0}, new_height, [&](std::size_t row) {
        const Tap& y = ys[row];
        const float* r0 = plane.data() + y.i0 * width;
        const float* r1 = plane.data() + y.i1 * width;
        float* dst = out.data() + row * new_width;
        for (std::size_t col = 0; col < new_width; ++col) {
            const Tap& x = xs[col];
            dst[col] = lerp2(r0[x.i0], r0[x.i1], r1[x.i0], r1[x.i1], x.f, y.f);
        }
    });
    return out;
}

std::vector<float> resize_rgb_hwc(std::span<const float> pixels, std::size_t width,
                                  std::size_t height, std::size_t new_width,
                                  std::size_t new_height) {
    require(pixels.size() == width * height * 3, "HWC RGB expected");
    std::vector<float> out(new_width * new_height * 3, 0.0f);
    if (out.empty() || width == 0 || height == 0) return out;
    const std::vector<Tap> xs = axis_taps(width, new_width);
    const std::vector<Tap> ys = axis_taps(height, new_height);
    for (std::size_t row = 0; row < new_height; ++row) {
        const Tap& y = ys[row];
        // Taps count pixels, so row starts and column indices are multiplied by 3 to count floats.
        const float* r0 = pixels.data() + y.i0 * width * 3;
        const float* r1 = pixels.data() + y.i1 * width * 3;
        float* dst = out.data() + row * new_width * 3;
        for (std::size_t col = 0; col < new_width; ++col) {
            const Tap& x = xs[col];
            for (std::size_t c = 0; c < 3; ++c) {
                dst[col * 3 + c] = lerp2(r0[x.i0 * 3 + c], r0[x.i1 * 3 + c], r1[x.i0 * 3 + c],
                                         r1[x.i1 * 3 + c], x.f, y.f);
            }
        }
    }
    return out;
}

std::vector<float> imagenet_planes(std::span<const float> pixels, std::size_t width,
                                   std::size_t height) {
    require(pixels.size() == width * height * 3, kHwcRgbExpected);
    static constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
    static constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
    const std::size_t plane = width * height;
    std::vector<float> planes(3 * plane);
    tbb::parallel_for(std::size_t{0}, height, [&](std::size_t row) {
        for (std::size_t k = row * width; k < (row + 1) * width; ++k) {
            for (std::size_t c = 0; c < 3; ++c) {
                // In a 4 x 2 picture the green of pixel 5 moves from index 16 to 8 + 5 = 13. A red
                // of 255 becomes about 2.249, a red of 0 about -2.118.
                planes[c * plane + k] = (pixels[k * 3 + c] / 255.0f - kMean[c]) / kStd[c];
            }
        }
    });
    return planes;
}

std::vector<float> unit_planes(std::span<const float> pixels, std::size_t width, std::size_t height,
                               bool clamp) {
    require(pixels.size() == width * height * 3, kHwcRgbExpected);
    const std::size_t plane = width * height;
    std::vector<float> planes(3 * plane);
    tbb::parallel_for(std::size_t{0}, height, [&](std::size_t row) {
        for (std::size_t k = row * width; k < (row + 1) * width; ++k) {
            for (std::size_t c = 0; c < 3; ++c) {
                const float v = pixels[k * 3 + c] / 255.0f;
                // Without the clamp, 300 gives about 1.18; with it, 1.
                planes[c * plane + k] = clamp ? std::clamp(v, 0.0f, 1.0f) : v;
            }
        }
    });
    return planes;
}

CroppedPair crop_rgb_and_plane(std::span<const float> pixels, std::span<const float> plane,
                               std::size_t width, std::size_t x, std::size_t y, std::size_t cw,
                               std::size_t ch) {
    CroppedPair out{std::vector<float>(cw * ch * 3), std::vector<float>(cw * ch)};
    for (std::size_t r = 0; r < ch; ++r) {
        // One pixel index serves both lists, so colour and plane stay aligned: at width 10 the
        // corner (2, 3) is pixel 32 and float 96. If x + cw passed the width, a row would run on
        // into the next.
        const std::size_t from = (y + r) * width + x;
        std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(from * 3), cw * 3,
                    out.pixels.begin() + static_cast<std::ptrdiff_t>(r * cw * 3));
        std::copy_n(plane.begin() + static_cast<std::ptrdiff_t>(from), cw,
                    out.plane.begin() + static_cast<std::ptrdiff_t>(r * cw));
    }
    return out;
}

std::vector<float> sam_prepare_pixels(std::span<const float> pixels, std::size_t width,
                                      std::size_t height) {
    // The resize comes first because it reads interleaved pixels, while imagenet_planes answers
    // separate planes.
    return imagenet_planes(resize_rgb_hwc(pixels, width, height, kSamSide, kSamSide), kSamSide,
                           kSamSide);
}

namespace {

// The smaller ratio lets both sides fit: 2048 x 1024 gives 0.5, and 512 x 256 is enlarged by 2.
// Both sides must be above zero.
float letterbox_scale(std::size_t width, std::size_t height) {
    return std::min(static_cast<float>(kLetterboxWidth) / static_cast<float>(width),
                    static_cast<float>(kLetterboxHeight) / static_cast<float>(height));
}

// floor(v) clamped to [0, n - 1], the next index and the fraction clamped to [0, 1].
Tap clamped_tap(float v, std::size_t n) {
    const float floored = std::floor(v);
    // Tested before the cast, since a negative float has no valid std::size_t value. With n = 10,
    // -0.25 gives index 0 and fraction 0; 9.6 gives index 9 twice, where the fraction no longer
    // matters.
    const std::size_t i0 = floored <= 0.0f ? 0 : std::min(static_cast<std::size_t>(floored), n - 1);
    const float f = std::clamp(v - static_cast<float>(i0), 0.0f, 1.0f);
    return {i0, std::min(i0 + 1, n - 1), f};
}

}  // namespace

std::vector<float> letterbox_rgb_hwc(std::span<const float> pixels, std::size_t width,
                                     std::size_t height) {
    require(pixels.size() == width * height * 3, "HWC RGB expected");
    std::vector<float> frame(std::size_t{kLetterboxWidth} * kLetterboxHeight * 3, 0.0f);
    if (width == 0 || height == 0) return frame;
    const float s = letterbox_scale(width, height);
    // Keeps at least one row and column: 5000 x 2 has scale 0.2048, and 2 x 0.2048 truncates to 0.
    // The upper limit stops rounding from pushing the content past the frame.
    const auto content = [&](std::size_t side, std::size_t limit) {
        const float scaled = std::trunc(static_cast<float>(side) * s);
        return std::max<std::size_t>(
            1, std::min<std::size_t>(limit, static_cast<std::size_t>(scaled)));
    };
    const std::size_t cw = content(width, kLetterboxWidth);
    const std::size_t ch = content(height, kLetterboxHeight);
    for (std::size_t r = 0; r < ch; ++r) {
        // Maps a frame row back to the picture, hence the division: at scale 0.5, row 0 lands on
        // 0.5 and blends picture rows 0 and 1.
        const Tap y = clamped_tap((static_cast<float>(r) + 0.5f) / s - 0.5f, height);
        const float* r0 = pixels.data() + y.i0 * width * 3;
        const float* r1 = pixels.data() + y.i1 * width * 3;
        for (std::size_t c = 0; c < cw; ++c) {
            const Tap x = clamped_tap((static_cast<float>(c) + 0.5f) / s - 0.5f, width);
            // Steps by the frame's width, not cw, so the area right of the content stays zero.
            float* dst = frame.data() + (r * kLetterboxWidth + c) * 3;
            for (std::size_t k = 0; k < 3; ++k) {
                dst[k] = lerp2(r0[x.i0 * 3 + k], r0[x.i1 * 3 + k], r1[x.i0 * 3 + k],
                               r1[x.i1 * 3 + k], x.f, y.f);
            }
        }
    }
    return frame;
}

std::vector<float> unletterbox_plane(std::span<const float> plane, std::size_t width,
                                     std::size_t height) {
    require(plane.size() == std::size_t{kLetterboxWidth} * kLetterboxHeight,
            "single plane expected");
    std::vector<float> out(width * height, 0.0f);
    if (out.empty()) return out;
    const float s = letterbox_scale(width, height);
    constexpr float kLastRow = kLetterboxHeight - 1;
    constexpr float kLastCol = kLetterboxWidth - 1;
    for (std::size_t i = 0; i < height; ++i) {
        // Maps a picture row into the frame, so it multiplies where letterbox_rgb_hwc divides: at
        // scale 0.5, row 3 lands on 1.25, a quarter of the way from frame row 1 to 2.
        const float gy = std::clamp((static_cast<float>(i) + 0.5f) * s - 0.5f, 0.0f, kLastRow);
        const std::size_t y0 = static_cast<std::size_t>(std::floor(gy));
        const std::size_t y1 = std::min<std::size_t>(y0 + 1, kLetterboxHeight - 1);
        const float fy = gy - static_cast<float>(y0);
        for (std::size_t j = 0; j < width; ++j) {
            const float gx = std::clamp((static_cast<float>(j) + 0.5f) * s - 0.5f, 0.0f, kLastCol);
            const std::size_t x0 = static_cast<std::size_t>(std::floor(gx));
            const std::size_t x1 = std::min<std::size_t>(x0 + 1, kLetterboxWidth - 1);
            const float fx = gx - static_cast<float>(x0);
            out[i * width + j] =
                lerp2(plane[y0 * kLetterboxWidth + x0], plane[y0 * kLetterboxWidth + x1],
                      plane[y1 * kLetterboxWidth + x0], plane[y1 * kLetterboxWidth + x1], fx, fy);
        }
    }
    return out;
}

std::vector<float> sigmoid_values(std::span<const float> values) {
    std::vector<float> out(values.size());
    // 0 gives 0.5. For a very negative value exp overflows to infinity and the quotient is 0, so
    // no special case is needed.
    for (std::size_t i = 0; i < values.size(); ++i) out[i] = 1.0f / (1.0f + std::exp(-values[i]));
    return out;
}

}  // namespace tervix::vision
