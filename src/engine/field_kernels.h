// Per-pixel and per-row kernels of the field and filter operations (ops/field.cpp,
// ops/advanced.cpp) and of the single-layer operations that reuse them: the edge operators and
// their response, the line convolution, plane transposes, the sRGB planes of the guided filters
// and their write-back, the mask resampler, the 12-bit perceptual keys of the median filters, the
// distance-field coverage map, and the depth-normal and chroma-key matte kernels.
//
// Planes are row-major float planes of width x height. All arithmetic is single precision unless
// a contract says otherwise. The plane routines run their rows on the process-wide pool; they
// read the band frame only where stated, on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/buffers.h"
#include "graph/node.h"

namespace tervix::engine {

// Rec.709 luma of linear values.
inline float luma709(float r, float g, float b) {
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// ---- sRGB curve ----

// 12.92 v up to 0.0031308, else 1.055 v^(1/2.4) - 0.055; no clamp (values above 1 continue).
float srgb_encode_open(float v);
// v / 12.92 up to 0.04045, else ((v + 0.055) / 1.055)^2.4; no clamp.
float srgb_decode_open(float v);

// ---- edge field ----

enum class EdgeOperator : std::uint8_t { Sobel = 0, Scharr = 1, Laplacian = 2 };

// 0 when the Rec.709 luma Y is not finite; else Y clamped to +-1e6 and sRGB-encoded (open).
float edge_luma(float r, float g, float b);
// The operator's value at (x, y), neighbours clamped to the plane: |4-neighbour Laplacian|, or
// the gradient magnitude with cross weights (0.25, 0.5, 0.25) (Sobel) or (0.1875, 0.625, 0.1875)
// (Scharr). The plane has at least one pixel.
float edge_operator_at(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                       std::uint64_t x, std::uint64_t y, EdgeOperator op);
// The response of a raw magnitude v with gain g: clamp(v g) when threshold and softness are 0;
// a hard cut at the threshold when softness <= 1e-6; else the ramp (v g - t) / s clamped. NaN 0.
float edge_response(float v, float gain, float threshold, float softness);
// 1 / max(P, 1e-12), P the operator's peak response to a unit step of 2K + 8 samples smoothed
// by the taps (2K + 1 of them, edge-clamped).
float edge_step_gain(std::span<const float> taps, EdgeOperator op);
// The smoothing width of an edge field node (0 when none): min(scale, 64) x px_scale, capped at
// the longer side of the band frame (when one is set) or of width x height.
float edge_field_sigma(const graph::Node& node, std::uint64_t width, std::uint64_t height);
// The guided filters' radius in pixels before the cap: "radius" (8) x px_scale; 0 when not a
// positive finite number.
float guided_filter_radius_raw(const graph::ParamMap& params);
// guided_filter_radius_raw capped at the longer side of the band frame (when one is set) or of
// width x height.
float guided_filter_radius_px(const graph::Node& node, std::uint64_t width, std::uint64_t height);

// ---- line convolution and transposes ----

// out(x, y) = sum over j of taps[j] in(x - offset + j, y) (horizontal) or in(x, y - offset + j)
// (vertical), positions clamped to the plane; no taps gives zeros. in and out do not overlap.
void convolve_plane_1d(std::span<const float> in, std::span<float> out, std::uint64_t width,
                       std::uint64_t height, std::span<const float> taps, std::uint64_t offset,
                       bool vertical);
// out (height x width) = the transpose of in (width x height): out(x, y) = in(y, x).
void transpose_plane(std::span<const float> in, std::span<float> out, std::uint64_t width,
                     std::uint64_t height);

// ---- guided filter planes ----

// R, G and B of an image as three planes, each value sRGB-encoded (open) after a non-finite
// value becomes 0 and the rest are clamped to +-1e6. Charged to the thread's cap as working
// buffers (MemoryError thrown on a refusal).
std::array<OwnedArray<float>, 3> encoded_rgb_planes(const RgbaImage& image);
// Filters the targets in place with a real radius r: the guided filter at floor(r) (nothing at 0)
// blended by the fraction f with the filter at floor(r) + 1 when f > 1e-4. The targets may be
// the guide's own three planes in order (engine/plane_filters.h's guided_filter_plane).
void guided_filter_planes(std::span<const std::span<float>> targets, std::span<const float> red,
                          std::span<const float> green, std::span<const float> blue,
                          std::uint64_t width, std::uint64_t height, float radius, float epsilon,
                          bool normalised);
// out's colour = the decoded (open) planes, its alpha = the source's (out may be the source).
void srgb_write_back(const RgbaImage& source, RgbaImage& out, std::span<const float> red,
                     std::span<const float> green, std::span<const float> blue);
// A mask resampled bilinearly to width x height (pixel centres mapped by the size ratio, taps
// clamped to the edge pixels); the same size gives a copy, an empty mask zeros.
std::vector<float> resize_mask_plane(const MaskPlane& mask, std::uint64_t width,
                                     std::uint64_t height);

// ---- 12-bit keys ----

// The perceptual key of a value: 0 for NaN and v <= 0; the sRGB encoding below 1; 1 + min(log2 v
// / 16, 1) from 1 up; times 2047.5, rounded half away from zero, at most 4095.
std::uint16_t perceptual_key(float v);
// perceptual_key of the Rec.709 luma (NaN gives 0; clamped to the largest finite float).
std::uint16_t luma_key(float r, float g, float b);
// round(clamp(v, 0, 1) x 4095), NaN 0.
std::uint16_t unit_key(float v);

// ---- distance-field coverage ----

// The soft ramp of a distance field at one pixel: inside pixels 0.5 + 0.5 clamp((d - 0.5) / s),
// outside pixels 0.5 - 0.5 clamp((d - 0.5) / s), d the distance to the other side; a hard 1 or 0
// when s <= 0; NaN gives 0.
float distance_coverage(bool inside, float distance, float scale);

// ---- depth normals and chroma-key matte ----

// The slope of a plane at index i along x or y with a cliff: central difference when both
// neighbours lie within the cliff, one-sided towards the one that does, 0 otherwise.
float height_slope(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                     std::uint64_t i, bool along_y, float cliff);
// The unit normal (-u, -v, 1) / w of pixel i as colour ((n + 1) / 2, alpha 1), u and v the slopes
// times scale.
RgbaPixel depth_normals_kernel(std::span<const float> plane, std::uint64_t width,
                               std::uint64_t height, std::uint64_t i, float scale, float cliff);
// The keep (1) or remove (0) matte of a pixel against an Oklab key chroma: the distance to the
// key's ray away from grey (a grey key: to the key point), through tolerance and softness.
float chroma_key_matte(RgbaPixel px, std::array<float, 2> key, float softness, float tolerance);

}  // namespace tervix::engine
