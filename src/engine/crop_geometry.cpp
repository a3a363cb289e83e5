/*
 * Turns crop settings into pixel rectangles and builds flipped, turned, rotated and cropped
 * pictures. A crop is clamped first, then either rounded to whole pixels and copied, or given to
 * crop_rotation, whose map leads from each output pixel back to an input position where four
 * pixels are blended. crop_at_reference_size takes its rectangle from the reference frame and
 * hands over to rotate_crop_rgba when there is nothing to rescale. New pictures are filled through
 * rows_of, one body call per row, and the input is only read.
 */
#include "engine/crop_geometry.h"

#include <algorithm>
#include <cstring>

#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

constexpr float kMaxCropStart = 0.95f;
constexpr float kMinCropSide = 0.05f;

// clamp(v, lo, hi) with NaN giving lo.
float clamp_or_low(float v, float lo, float hi) {
    // A comparison with NaN is false, so NaN falls through to lo.
    return v > lo ? (v < hi ? v : hi) : lo;
}

// A new image of width x height whose rows the body fills, rows in parallel.
template <class Body>
SharedImage rows_of(std::uint64_t width, std::uint64_t height, Body&& body) {
    // The pixels start out uninitialised, so the body has to write all 4 * width floats of its
    // row; rows run concurrently, so it may write to no other.
    RgbaImage out = RgbaImage::create_uninit(width, height);
    parallel_for_each_row(height, [&](std::uint64_t y) { body(out.row(y), y); });
    return std::make_shared<const RgbaImage>(std::move(out));
}

void put(float* out, const float* pixel) {
    std::memcpy(out, pixel, 4 * sizeof(float));
}

}  // namespace

// ---- the crop rectangle ----

CropRect crop_param_rect(const graph::ParamMap& params) {
    return {number_param_or(params, "crop_x", 0.0), number_param_or(params, "crop_y", 0.0),
            number_param_or(params, "crop_w", 1.0), number_param_or(params, "crop_h", 1.0)};
}

CropRect clamp_crop(CropRect c) {
    CropRect out;
    // The start is settled before the side, whose upper bound depends on it: x = 0.98 with w = 0.5
    // becomes x = 0.95 and w = about 0.05. The two limits add up to 1, so the smallest side still
    // fits after the largest start.
    out.x = clamp_or_low(c.x, 0.0f, kMaxCropStart);
    out.y = clamp_or_low(c.y, 0.0f, kMaxCropStart);
    out.w = clamp_or_low(c.w, kMinCropSide, 1.0f - out.x);
    out.h = clamp_or_low(c.h, kMinCropSide, 1.0f - out.y);
    return out;
}

bool is_whole_crop(const CropRect& c) {
    return c.x == 0.0f && c.y == 0.0f && c.w == 1.0f && c.h == 1.0f;
}

CropPixels crop_rect_pixels(std::uint64_t width, std::uint64_t height, CropRect crop) {
    const CropRect c = clamp_crop(crop);
    CropPixels p;
    // Sides come before starts, which are limited by them. On a width of 10, x = 0.95 and w = 0.05
    // give a side of nearest(0.5) = 1 and a start of min(9, nearest(9.5)) = 9, the last column. An
    // empty axis still reports a side of 1.
    p.width = std::min(crop_side_pixels(c.w, width), std::max<std::uint64_t>(width, 1));
    p.height = std::min(crop_side_pixels(c.h, height), std::max<std::uint64_t>(height, 1));
    p.x = crop_start_pixels(c.x, width, p.width);
    p.y = crop_start_pixels(c.y, height, p.height);
    return p;
}

std::uint64_t crop_side_pixels(float fraction, std::uint64_t extent) {
    // The conversion to float can round a large extent up, 16777219 to 16777220 for one, so even a
    // fraction of 1 can give more than the extent; crop_rect_pixels applies the cap that a plain
    // copy needs.
    return std::max<std::uint64_t>(
        saturating_round<std::uint64_t>(static_cast<float>(extent) * fraction), 1);
}

std::uint64_t crop_start_pixels(float fraction, std::uint64_t extent, std::uint64_t side) {
    return std::min(sub_floor0(extent, side),
                    saturating_round<std::uint64_t>(fraction * static_cast<float>(extent)));
}

// ---- the rotated or stretched crop ----

CropRotation crop_rotation(std::uint64_t frame_w, std::uint64_t frame_h, const CropRect& clamped,
                           std::uint64_t out_w, std::uint64_t out_h, float theta, float aspect) {
    CropRotation g;
    g.frame_w = frame_w;
    g.frame_h = frame_h;
    const auto w = static_cast<float>(frame_w);
    const auto h = static_cast<float>(frame_h);
    g.origin_x = clamped.x * w;
    g.origin_y = clamped.y * h;
    // Unrounded origin plus half the rounded output size: the middle of the output grid, which the
    // stretch leaves in place.
    g.centre_x = g.origin_x + static_cast<float>(out_w) / 2.0f;
    g.centre_y = g.origin_y + static_cast<float>(out_h) / 2.0f;
    g.half_w = w / 2.0f;
    g.half_h = h / 2.0f;
    // The map runs from output to input, so the factors are reciprocals: a = 0.5 gives stretch_y =
    // 1 / 1.5, and 3 output rows span 2 input rows. a = 0 yields 1 on both axes.
    g.stretch_x = aspect > 0.0f ? 1.0f : 1.0f / (1.0f - aspect);
    g.stretch_y = aspect > 0.0f ? 1.0f / (1.0f + aspect) : 1.0f;
    g.cos = std::cos(theta);
    g.sin = std::sin(theta);
    return g;
}

// ---- building blocks ----

SharedImage flip_rgba(SharedImage image, bool horizontal, bool vertical) {
    if (!horizontal && !vertical) return image;
    const RgbaImage& in = *image;
    const std::uint64_t w = in.width;
    const std::uint64_t h = in.height;
    const TurnedFrame frame{w, h, 0, horizontal, vertical};
    return rows_of(w, h, [&](float* out, std::uint64_t y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const auto [sx, sy] = turned_to_input(frame, x, y);
            put(out + 4 * x, in.row(sy) + 4 * sx);
        }
    });
}

SharedImage turn_rgba_quarters(SharedImage image, std::uint8_t turns) {
    // Masked to 0 .. 3, so 4 turns return the input and 5 act as 1. One turn of a 4 x 2 picture
    // gives 2 x 4, whose pixel (0, 0) comes from input (0, 1), the bottom-left corner.
    const TurnedFrame frame{image->width, image->height, static_cast<std::uint8_t>(turns & 3u),
                            false, false};
    if (frame.turns == 0) return image;
    const RgbaImage& in = *image;
    const auto [w, h] = turned_size(frame);
    return rows_of(w, h, [&](float* out, std::uint64_t y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const auto [sx, sy] = turned_to_input(frame, x, y);
            put(out + 4 * x, in.row(sy) + 4 * sx);
        }
    });
}

SharedImage rotate_crop_rgba(SharedImage image, float angle, float aspect, CropRect crop) {
    const RgbaImage& in = *image;
    const std::uint64_t w = in.width;
    const std::uint64_t h = in.height;
    const CropRect c = clamp_crop(crop);
    const float theta = angle * kRadiansPerDegree;
    const float a = aspect / 100.0f;
    if (theta == 0.0f && a == 0.0f && is_whole_crop(c)) return image;
    // Crop sides are at least 1 pixel even here, so without this return the copy below would read
    // a pixel that does not exist.
    if (in.pixel_count() == 0) return image;

    if (theta == 0.0f && a == 0.0f) {
        const CropPixels r = crop_rect_pixels(w, h, c);
        return rows_of(r.width, r.height, [&](float* out, std::uint64_t y) {
            std::memcpy(out, in.row(r.y + y) + 4 * r.x, 4 * r.width * sizeof(float));
        });
    }
    const std::uint64_t out_w = crop_side_pixels(c.w, w);
    const std::uint64_t out_h = crop_side_pixels(c.h, h);
    const CropRotation g = crop_rotation(w, h, c, out_w, out_h, theta, a);
    return rows_of(out_w, out_h, [&](float* out, std::uint64_t y) {
        for (std::uint64_t x = 0; x < out_w; ++x) {
            float* o = out + 4 * x;
            const auto t = crop_source_taps(g, x, y);
            if (!t) {
                // The row is uninitialised, so a pixel without a source has to be zeroed
                // explicitly.
                std::fill(o, o + 4, 0.0f);
                continue;
            }
            blend_taps<4>(in.row(t->y0) + 4 * t->x0, in.row(t->y0) + 4 * t->x1,
                          in.row(t->y1) + 4 * t->x0, in.row(t->y1) + 4 * t->x1, t->fx, t->fy, o);
        }
    });
}

SharedImage crop_at_reference_size(SharedImage image, std::uint64_t reference_w,
                                   std::uint64_t reference_h, CropRect crop) {
    const RgbaImage& in = *image;
    const std::uint64_t w = in.width;
    const std::uint64_t h = in.height;
    const bool rescaled =
        reference_w != 0 && reference_h != 0 && (reference_w != w || reference_h != h);
    if (!rescaled || in.pixel_count() == 0) return rotate_crop_rgba(std::move(image), 0, 0, crop);
    const CropPixels r = crop_rect_pixels(reference_w, reference_h, crop);
    // Raster pixels per reference pixel. Centres are mapped, hence the + 0.5 and - 0.5: with w =
    // 50 and reference_w = 100, column 10 reads 10.5 * 0.5 - 0.5 = 4.75, index 4 with fraction
    // 0.75.
    const float kx = static_cast<float>(w) / static_cast<float>(reference_w);
    const float ky = static_cast<float>(h) / static_cast<float>(reference_h);
    const float last_x = static_cast<float>(w - 1);
    const float last_y = static_cast<float>(h - 1);
    // A position clamped into [0, n - 1]: its index and the fraction toward the next one.
    const auto tap = [](float p, float last, std::uint64_t n) {
        const float u = std::min(std::max(p, 0.0f), last);
        // The cap is needed besides the clamp, because last is a float and can round above n - 1
        // for very large sides.
        const std::uint64_t i = std::min(saturating_cast<std::uint64_t>(std::floor(u)), n - 1);
        return std::pair{i, u - static_cast<float>(i)};
    };
    return rows_of(r.width, r.height, [&](float* out, std::uint64_t j) {
        const auto [y0, fy] = tap((static_cast<float>(r.y + j) + 0.5f) * ky - 0.5f, last_y, h);
        const std::uint64_t y1 = std::min(y0 + 1, h - 1);
        for (std::uint64_t i = 0; i < r.width; ++i) {
            const auto [x0, fx] = tap((static_cast<float>(r.x + i) + 0.5f) * kx - 0.5f, last_x, w);
            const std::uint64_t x1 = std::min(x0 + 1, w - 1);
            blend_taps<4>(in.row(y0) + 4 * x0, in.row(y0) + 4 * x1, in.row(y1) + 4 * x0,
                          in.row(y1) + 4 * x1, fx, fy, out + 4 * i);
        }
    });
}

}  // namespace tervix::engine
