// The per-value and per-plane kernels of the mask and selection operations: value shaping (ramp,
// matte contrast, soft thresholds, clamps, edge response), the region and stroke folds, and the
// plane refinements of a selection (box blur, chamfer distance, grow, smooth, guided feather,
// raster placement onto the frame).
//
// Elementwise kernels update their first plane in place over the length of the shortest plane
// given, on the engine pool; call them on the evaluating thread. Plane refinements take planes of
// w x h values (row-major); their scratch planes are charged to the thread's memory allowance as
// working buffers (a refusal is the thrown MemoryError).
#pragma once

#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/buffers.h"
#include "engine/errors.h"
#include "engine/mask_frame.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/params/regions.h"

namespace tervix::engine {

// Values per task of the elementwise kernels.
inline constexpr std::uint64_t kValueChunk = 16384;

// sRGB encoding without an upper limit; negative values and NaN as 0.
inline float srgb_encode_nonnegative(float c) {
    if (!(c > 0.0f)) return 0.0f;
    return c <= 0.0031308f ? 12.92f * c : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f;
}

// ---- value shaping ----

// t^2 (3 - 2t) of u clamped to [0, 1] (NaN stays NaN).
inline float smoothstep_unit(float u) {
    const float t = u < 0.0f ? 0.0f : u > 1.0f ? 1.0f : u;
    return t * t * (3.0f - 2.0f * t);
}

// Values 0 < x < 1 (and NaN) become smoothstep(clamp((x - c) k + 0.5, 0, 1)); 0, 1 and beyond
// stay.
inline float selection_ramp_kernel(float x, float c, float k) {
    if (x <= 0.0f || x >= 1.0f) return x;
    return smoothstep_unit((x - c) * k + 0.5f);
}
// The ramp's centre and slope of a "ramp" value (-100..100); none when |ramp / 100| < 1e-4.
struct RampShape {
    float centre = 0.5f;
    float slope = 1.0f;
};
std::optional<RampShape> selection_ramp_shape(float ramp);
// clamp((v - lo) / (hi - lo), 0, 1) (NaN stays), or a hard 0.5 threshold when hi - lo < 1e-4.
inline float matte_contrast_kernel(float v, float lo, float hi) {
    if (hi - lo < 0.0001f) return v >= 0.5f ? 1.0f : 0.0f;
    const float t = (v - lo) / (hi - lo);
    return t != t ? t : t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
}
// smoothstep((x - (t - h)) / width) (NaN stays): the smart mask's threshold divides by its
// window as computed, (t + 0.05) - (t - 0.05); its expand step's re-threshold by 0.2 itself.
inline float smart_step_kernel(float x, float t, float half_width, float width) {
    return smoothstep_unit((x - (t - half_width)) / width);
}
inline float smart_threshold_kernel(float x, float t) {
    return smart_step_kernel(x, t, 0.05f, (t + 0.05f) - (t - 0.05f));
}
inline float smart_expand_kernel(float x, float t) {
    return smart_step_kernel(x, t, 0.1f, 0.2f);
}
// clamp(x, 0, 1), NaN 0.
inline float clamp_unit_kernel(float x) {
    return clamp01(x);
}
// The edge field's response of x at gain g, threshold d and softness e (NaN gives 0).
inline float edge_response_kernel(float x, float g, float d, float e) {
    const float v = x * g;
    if (d == 0.0f && e == 0.0f) return clamp01(v);
    if (e <= 1e-6f) return d <= v ? 1.0f : 0.0f;
    return clamp01((v - d) / e);
}
// A step at e0 when e1 <= e0, else the smoothstep from e0 to e1.
inline float edge_ramp(float e0, float e1, float x) {
    if (e1 <= e0) return x < e0 ? 0.0f : 1.0f;
    return smoothstep_unit((x - e0) / (e1 - e0));
}

// Every value of the plane through one of the kernels above, on the pool.
template <class Kernel>
void map_plane(std::span<float> plane, const Kernel& kernel) {
    parallel_rows(plane.size(), kValueChunk, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) plane[i] = kernel(plane[i]);
    });
}

// ---- region and stroke folds ----

// acc = m (replace), max (add; NaN yields the other), acc (1 - m) (subtract), min (intersect).
void combine_region_mask(std::span<float> acc, std::span<const float> m, CombineOp op);

// A range region's window: lo' <= hi' (a NaN bound yields the other), soft in [1e-4, 1].
struct RangeWindow {
    float lo = 0.0f;
    float hi = 0.0f;
    float soft = 0.0001f;
};
RangeWindow range_window_of(float lo, float hi, float soft);
// out[i] = 1 inside [lo', hi'] (and for NaN), rising over soft below, falling over soft above.
void range_window(std::span<float> out, std::span<const float> c, const RangeWindow& window);
// min(1, 2 |L - blurred L|) per pixel, L the luma of the sRGB-encoded pixel, blurred by the
// Gaussian blur at sigma max(0.8, 0.004 x the image's short side); the grey picture is charged
// like an RgbaImage.
std::vector<float> local_contrast_channel(const RgbaImage& image);

// Polish strokes: sel = max(sel, cov); sel = min(sel, 1 - cov); sel += clamp(cov) (blurred - sel).
void apply_foreground_stroke(std::span<float> sel, std::span<const float> cov);
void apply_background_stroke(std::span<float> sel, std::span<const float> cov);
void apply_feather_stroke(std::span<float> sel, std::span<const float> blurred,
                          std::span<const float> cov);
// acc = (1 - cov) acc where cov > 0.
void erase_by_coverage(std::span<float> acc, std::span<const float> cov);
// out = 1 - in.
void invert_mask_plane(std::span<float> out, std::span<const float> in);

// ---- plane refinements ----

// Working planes beyond the usual ones: the guided feather's guide and filter planes, and the
// grey pictures of a "contrast" range channel (in single-channel plane equivalents).
inline constexpr std::uint64_t kGuidedFeatherPlanes = 17;
inline constexpr std::uint64_t kContrastChannelPlanes = 13;
// Reserves `planes` planes of w x h floats as working buffers for the caller's scope (the output
// included), so that an oversized mask ends with the memory error before any plane is made.
std::expected<MemoryScopeExit, EngineError> reserve_mask_planes(std::uint64_t w, std::uint64_t h,
                                                                std::uint64_t planes);
// A working plane of `count` zeros charged as working buffers.
OwnedArray<float> working_plane(std::uint64_t count);

// Twice: the mean of each pixel's row window [x - r, x + r] clipped to the row, then the same
// down the columns; each window summed directly in ascending order (so a band with enough rows
// of context gives the full frame's values bit for bit). Nothing for w, h or r of 0.
void box_blur_twice(std::span<float> plane, std::uint64_t w, std::uint64_t h, std::uint64_t r);
// Three rounds of the clipped-window mean (rows, then columns) at radius max(r, 1): the brush
// mask's soften blur. Returns the new plane.
std::vector<float> box_blur_mask(std::span<const float> plane, std::uint64_t w, std::uint64_t h,
                                 std::uint64_t r);
// The H means of column x of a w x h plane at radius r (window clipped to the column).
std::vector<float> box_blur_column(std::span<const float> plane, std::uint64_t w, std::uint64_t h,
                                   std::uint64_t x, std::uint64_t r);
// Two-pass chamfer distance (1 and 1.4142135) to the seeds: values >= 0.5 when `inside`, < 0.5
// otherwise; 1000000 where no seed is reachable.
OwnedArray<float> chamfer_distance(std::span<const float> plane, std::uint64_t w, std::uint64_t h,
                                   bool inside);
// The shape grown (r > 0) or shrunk (r < 0) by r pixels with a one-pixel soft edge; nothing when
// |r| < 0.01 or the plane is empty.
void grow_selection(std::span<float> plane, std::uint64_t w, std::uint64_t h, float r);
// Corners and thin parts rounded off: a soft 0.45..0.55 threshold of the plane box-blurred twice
// at radius n; nothing for n = 0.
void smooth_selection(std::span<float> plane, std::uint64_t w, std::uint64_t h, std::uint64_t n);
// The edge-aware feather: the guided filter of the plane guided by the image's R, G, B (pixels
// beyond the image 0), radius n, regularisation 0.0009, clamped to [0, 1]; nothing for n = 0.
void guided_feather(std::span<float> plane, const RgbaImage& image, std::uint64_t w,
                    std::uint64_t h, std::uint64_t n);
// The matte stretched between c / 2 and 1 - c / 2, c = clamp(percent / 100, 0, 1); nothing when
// c < 1e-4.
void apply_matte_contrast(std::span<float> plane, float percent);
// The raster's red channel stretched bilinearly over the whole frame, the plane being the window
// at the frame's origin, clamped to [0, 1]. Nothing for an empty raster.
void resample_raster_into_frame(const RgbaImage& raster, std::span<float> plane, std::uint64_t w,
                                std::uint64_t h, const FrameGeometry& frame);

}  // namespace tervix::engine
