// Crop and rotate geometry: the crop rectangle's clamps and its pixel rectangle, the mapping from
// a position of the turned frame to the input through quarter turns and flips, and the inverse
// map of a rotated or stretched crop, plus the whole-picture building blocks (flip, quarter
// turns, rotate and crop, crop at a reference size) that the crop and rotate node and the
// application's geometry step call.
//
// One geometry serves every caller that reads a crop: the node (rotate_crop_rgba), the banded
// renderer's crop rows (engine/band_eval.h) and the band rows of a stored source
// (engine/band_source_rows.h) all take the crop's source point from crop_source_taps and blend
// the four turned-frame pixels with blend_taps, so their pixels are the same floats.
//
// Positions are continuous pixel units of the turned frame (pixel (i, j) covers [i, i + 1) x
// [j, j + 1)). The building blocks return the image they were given, shared, when they change
// nothing; new images are charged like RgbaImage::create (a refusal is the thrown MemoryError) and
// their rows run on the engine's pool.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "engine/node_value.h"
#include "engine/sample.h"
#include "graph/param.h"

namespace tervix::engine {

// ---- the crop rectangle ----

// A normalised crop: fractions of the (turned) picture's width and height, x and y its top-left.
struct CropRect {
    float x = 0.0f;
    float y = 0.0f;
    float w = 1.0f;
    float h = 1.0f;
    bool operator==(const CropRect&) const = default;
};

// The node parameters "crop_x", "crop_y", "crop_w", "crop_h" (defaults 0, 0, 1, 1; a value that
// is not a number takes its default), unclamped.
CropRect crop_param_rect(const graph::ParamMap& params);
// x and y held to [0, 0.95], w to [0.05, 1 - x], h to [0.05, 1 - y]; NaN takes the low end.
CropRect clamp_crop(CropRect crop);
// The whole picture, unclamped.
bool is_whole_crop(const CropRect& clamped);

// A crop in pixels.
struct CropPixels {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    bool operator==(const CropPixels&) const = default;
};

// The clamped crop of a W x H picture in pixels: width = nearest(w' W) within 1 .. max(W, 1),
// height likewise; x = min(W - width, nearest(x' W)), y likewise (nearest rounds halves away from
// zero and saturates).
CropPixels crop_rect_pixels(std::uint64_t width, std::uint64_t height, CropRect crop);
// A crop side in pixels before it is fitted to the picture: nearest(fraction x extent), at least 1.
std::uint64_t crop_side_pixels(float fraction, std::uint64_t extent);
// Where a crop of `side` pixels starts on an axis of `extent`: min(extent - side,
// nearest(fraction x extent)).
std::uint64_t crop_start_pixels(float fraction, std::uint64_t extent, std::uint64_t side);

// ---- the turned frame ----

// Where the turned frame's pixels come from: quarter turns clockwise, then the flips, of an
// input of in_w x in_h.
struct TurnedFrame {
    std::uint64_t in_w = 0;
    std::uint64_t in_h = 0;
    std::uint8_t turns = 0;  // 0 .. 3
    bool flip_h = false;
    bool flip_v = false;
};

// The turned frame's size: the input's, exchanged for an odd number of turns.
inline std::pair<std::uint64_t, std::uint64_t> turned_size(const TurnedFrame& t) {
    return t.turns % 2 == 1 ? std::pair{t.in_h, t.in_w} : std::pair{t.in_w, t.in_h};
}

// The input pixel of turned-frame pixel (X, Y): turns 0 (X, Y), 1 (Y, in_h - 1 - X),
// 2 (in_w - 1 - X, in_h - 1 - Y), 3 (in_w - 1 - Y, X); then flip_h takes x to in_w - 1 - x and
// flip_v y to in_h - 1 - y. (X, Y) lies inside the turned frame.
inline std::pair<std::uint64_t, std::uint64_t> turned_to_input(const TurnedFrame& t,
                                                               std::uint64_t X, std::uint64_t Y) {
    std::uint64_t x = X;
    std::uint64_t y = Y;
    switch (t.turns & 3u) {
        case 1:
            x = Y;
            y = t.in_h - 1 - X;
            break;
        case 2:
            x = t.in_w - 1 - X;
            y = t.in_h - 1 - Y;
            break;
        case 3:
            x = t.in_w - 1 - Y;
            y = X;
            break;
        default:
            break;
    }
    if (t.flip_h) x = t.in_w - 1 - x;
    if (t.flip_v) y = t.in_h - 1 - y;
    return {x, y};
}

// ---- the rotated or stretched crop ----

// The inverse map of a crop of out_w x out_h pixels from a turned frame of W x H, rotated by
// theta (radians, positive clockwise on screen) about the frame's centre and stretched by the
// aspect factor a about the crop's centre (a > 0 vertically by 1 + a, a < 0 horizontally by
// 1 - a).
struct CropRotation {
    std::uint64_t frame_w = 0;
    std::uint64_t frame_h = 0;
    float origin_x = 0.0f;  // x' W, y' H: the crop's top-left, not rounded
    float origin_y = 0.0f;
    float centre_x = 0.0f;  // the crop's centre
    float centre_y = 0.0f;
    float half_w = 0.0f;  // W / 2, H / 2
    float half_h = 0.0f;
    float stretch_x = 1.0f;
    float stretch_y = 1.0f;
    float cos = 1.0f;
    float sin = 0.0f;
};

CropRotation crop_rotation(std::uint64_t frame_w, std::uint64_t frame_h, const CropRect& clamped,
                           std::uint64_t out_w, std::uint64_t out_h, float theta, float aspect);

// The taps of output pixel (i, j): p = origin + (i + 0.5, j + 0.5), stretched about the crop's
// centre, turned about the frame's centre; none where that source lies outside [0, W] x [0, H]
// or is not finite (the pixel is transparent black).
inline std::optional<BilinearTaps> crop_source_taps(const CropRotation& g, std::uint64_t i,
                                                    std::uint64_t j) {
    const float px = g.origin_x + static_cast<float>(i) + 0.5f;
    const float py = g.origin_y + static_cast<float>(j) + 0.5f;
    const float dx = g.centre_x + g.stretch_x * (px - g.centre_x) - g.half_w;
    const float dy = g.centre_y + g.stretch_y * (py - g.centre_y) - g.half_h;
    const float sx = g.half_w + g.cos * dx + g.sin * dy;
    const float sy = g.half_h - g.sin * dx + g.cos * dy;
    if (!std::isfinite(sx) || !std::isfinite(sy)) return std::nullopt;
    return bilinear_taps(sx, sy, g.frame_w, g.frame_h);
}

// ---- building blocks ----

// Degrees to radians in single precision.
inline constexpr float kRadiansPerDegree = 0.017453292f;

// Mirrored left to right and/or top to bottom.
SharedImage flip_rgba(SharedImage image, bool horizontal, bool vertical);
// Turned clockwise by quarter turns (0 .. 3; the low two bits are used).
SharedImage turn_rgba_quarters(SharedImage image, std::uint8_t turns);
// Rotated by angle degrees, stretched by aspect percent and cropped. No rotation and no stretch
// copy the pixel rectangle of crop_rect_pixels; otherwise the output is the rounded crop size
// (at least 1 x 1), sampled bilinearly, and the corners the rotation brings in from outside the
// picture are transparent black. An empty picture comes back as it is.
SharedImage rotate_crop_rgba(SharedImage image, float angle, float aspect, CropRect crop);
// A crop defined on a reference_w x reference_h frame applied to a raster of another size: the
// reference crop's size, sampled bilinearly with positions clamped to the edge pixels. The same
// size (or a zero reference side) is rotate_crop_rgba without rotation.
SharedImage crop_at_reference_size(SharedImage image, std::uint64_t reference_w,
                                   std::uint64_t reference_h, CropRect crop);

}  // namespace tervix::engine
