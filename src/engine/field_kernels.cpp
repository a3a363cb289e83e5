/*
 * Computes edge strengths, line convolutions, guided-filter results, 12-bit keys, coverage ramps,
 * normals and mattes from float planes or single pixels. The functions keep no state between
 * calls; the plane routines split their work into pool tasks that each write their own stretch of
 * the output. For guided filtering, encoded_rgb_planes supplies encoded planes,
 * guided_filter_planes filters such planes in place, and srgb_write_back decodes them and restores
 * alpha. For edges, edge_step_gain yields the gain that edge_response applies to a magnitude from
 * edge_operator_at. Non-finite input is mostly mapped to 0 explicitly, often through negated
 * comparisons that NaN fails.
 */
#include "engine/field_kernels.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "engine/sample.h"

namespace tervix::engine {

namespace {

constexpr float kMaxFinite = std::numeric_limits<float>::max();
// Pixels handed to one pool task at least by the per-pixel loops.
constexpr std::uint64_t kFieldKernelPixelGrain = 1 << 14;

// Maps a code in 0..2 to 0..4095, so a code of 1 sits mid-range: 1 x 2047.5 rounds to 2048. The
// negated test sends NaN as well as negatives to 0 before the cast, which is undefined for values
// that do not fit the integer type.
std::uint16_t key_of_code(float e) {
    const float k = std::round(e * 0.5f * 4095.0f);
    if (!(k > 0.0f)) return 0;
    return static_cast<std::uint16_t>(std::min(k, 4095.0f));
}

}  // namespace

// ---- sRGB curve ----

// The engine's table-driven curve (engine/ops/color_math.h), which continues past 1 by the power.
float srgb_encode_open(float v) {
    return color::encode(v);
}

float srgb_decode_open(float v) {
    return color::decode(v);
}

// ---- edge field ----

float edge_luma(float r, float g, float b) {
    const float y = luma709(r, g, b);
    // Tested before the clamp, because std::clamp would turn an infinite luma into 1e6, a huge
    // false edge, and would let NaN through into every neighbour's operator value.
    if (!std::isfinite(y)) return 0.0f;
    return srgb_encode_open(std::clamp(y, -1e6f, 1e6f));
}

float edge_operator_at(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                       std::uint64_t x, std::uint64_t y, EdgeOperator op) {
    // The coordinates are unsigned, so x - 1 at 0 would wrap to a huge index. At a border the
    // missing neighbour is replaced by the pixel's own column or row, which halves the gradient
    // there instead of inventing an edge. width - 1 and height - 1 rely on a non-empty plane.
    const std::uint64_t xl = x > 0 ? x - 1 : 0;
    const std::uint64_t xr = x + 1 < width ? x + 1 : width - 1;
    const std::uint64_t yt = y > 0 ? y - 1 : 0;
    const std::uint64_t yb = y + 1 < height ? y + 1 : height - 1;
    const auto at = [&](std::uint64_t px, std::uint64_t py) { return plane[py * width + px]; };
    if (op == EdgeOperator::Laplacian)
        return std::fabs(at(xl, y) + at(xr, y) + at(x, yt) + at(x, yb) - 4.0f * at(x, y));
    // Both weight sets sum to 1 (0.1875 + 0.625 + 0.1875 and 0.25 + 0.5 + 0.25). A ramp rising by
    // 1 per pixel differs by 2 between left and right, so the 0.5 in gx brings it back to a slope
    // of 1 for either operator.
    const float a = op == EdgeOperator::Scharr ? 0.1875f : 0.25f;
    const float c = op == EdgeOperator::Scharr ? 0.625f : 0.5f;
    const float tl = at(xl, yt), tr = at(xr, yt), bl = at(xl, yb), br = at(xr, yb);
    const float gx = 0.5f * (a * (tr - tl) + c * (at(xr, y) - at(xl, y)) + a * (br - bl));
    const float gy = 0.5f * (a * (bl - tl) + c * (at(x, yb) - at(x, yt)) + a * (br - tr));
    return std::sqrt(gx * gx + gy * gy);
}

float edge_response(float v, float gain, float threshold, float softness) {
    const float s = v * gain;
    float out;
    // Zero threshold with zero softness means a plain scaled magnitude. Without this case it would
    // fall into the hard cut below, where each s >= 0 becomes 1. With threshold 0.2 and softness
    // 0.4, the last branch maps s = 0.3 to 0.25.
    if (threshold == 0.0f && softness == 0.0f)
        out = clamp01(s);
    else if (softness <= 1e-6f)
        out = s >= threshold ? 1.0f : 0.0f;
    else
        out = clamp01((s - threshold) / softness);
    return out;  // clamp01 and the comparison both give 0 for NaN
}

// Simulates a 0-to-1 step in one dimension, smooths it with the taps and measures the operator's
// largest output. One dimension is enough: along a straight edge the rows are equal, so the cross
// weights sum to 1 and the Laplacian's two other neighbours cancel against the centre. With the
// single tap 1, the samples are four 0s and four 1s; Sobel and Scharr peak at 0.5 (gain 2), the
// Laplacian at 1 (gain 1).
float edge_step_gain(std::span<const float> taps, EdgeOperator op) {
    const std::int64_t k = static_cast<std::int64_t>(taps.size() / 2);
    // Leaves k + 4 samples on each side of the jump, more than the k the taps reach, so the edge
    // clamping at the ends never touches the transition.
    const std::int64_t m = 2 * k + 8;
    std::vector<float> s(static_cast<std::size_t>(m));
    for (std::int64_t i = 0; i < m; ++i) {
        float sum = 0.0f;
        for (std::int64_t t = 0; t < static_cast<std::int64_t>(taps.size()); ++t) {
            const std::int64_t p = std::clamp<std::int64_t>(i + t - k, 0, m - 1);
            sum += taps[static_cast<std::size_t>(t)] * (p < m / 2 ? 0.0f : 1.0f);
        }
        s[static_cast<std::size_t>(i)] = sum;
    }
    float peak = 0.0f;
    for (std::int64_t i = 1; i + 1 < m; ++i) {
        const auto u = static_cast<std::size_t>(i);
        const float r = op == EdgeOperator::Laplacian ? std::fabs(s[u + 1] - 2.0f * s[u] + s[u - 1])
                                                      : std::fabs((s[u + 1] - s[u - 1]) * 0.5f);
        if (r > peak) peak = r;  // a NaN term is skipped
    }
    // The floor keeps the gain finite when nothing responds, for instance with all-zero taps: it
    // is then about 1e12.
    return 1.0f / std::max(peak, 1e-12f);
}

float edge_field_sigma(const graph::Node& node, std::uint64_t width, std::uint64_t height) {
    const float scale = number_param_or(node.params, "scale", 1.0);
    // Needed before the min below, which would turn an infinite scale into 64 instead of no
    // smoothing.
    if (!std::isfinite(scale)) return 0.0f;
    // The cap of 64 applies before the pixel scale, the frame cap after it. A scale of 100 with a
    // factor of 2 gives 128, which a 100 x 50 frame then cuts to 100.
    const float sigma = std::min(scale, 64.0f) * px_scale_param(node.params);
    if (!(sigma > 0.0f)) return 0.0f;
    const FrameDims frame = band_frame_or_image_dims(width, height);
    return std::min(sigma, static_cast<float>(std::max(frame.width, frame.height)));
}

float guided_filter_radius_raw(const graph::ParamMap& params) {
    const float d = number_param_or(params, "radius", 8.0) * px_scale_param(params);
    // An infinite radius becomes 0, not the frame cap, so the filter is switched off rather than
    // run at full size.
    return d > 0.0f && std::isfinite(d) ? d : 0.0f;
}

float guided_filter_radius_px(const graph::Node& node, std::uint64_t width, std::uint64_t height) {
    const float d = guided_filter_radius_raw(node.params);
    // The cap follows the frame when a band frame is set, so a short band does not get a smaller
    // radius than the whole image would.
    const FrameDims frame = band_frame_or_image_dims(width, height);
    return std::min(d, static_cast<float>(std::max(frame.width, frame.height)));
}

// ---- line convolution and transposes ----

void convolve_plane_1d(std::span<const float> in, std::span<float> out, std::uint64_t width,
                       std::uint64_t height, std::span<const float> taps, std::uint64_t offset,
                       bool vertical) {
    // Signed positions are required: near the start, x - off and y - off go below 0, and in
    // unsigned arithmetic they would wrap and clamp to the far edge.
    const std::int64_t off = static_cast<std::int64_t>(offset);
    const std::int64_t w = static_cast<std::int64_t>(width);
    const std::int64_t h = static_cast<std::int64_t>(height);
    const std::size_t n = taps.size();
    parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::int64_t y = static_cast<std::int64_t>(y0); y < static_cast<std::int64_t>(y1);
             ++y) {
            float* o = out.data() + y * w;
            if (n == 0) {
                std::fill(o, o + w, 0.0f);
                continue;
            }
            if (vertical) {
                // The vertical pass adds one whole source row per tap, reading memory in order, so
                // the output row must start at zero. Source rows are shared between tasks, which
                // is one reason in and out must not overlap.
                std::fill(o, o + w, 0.0f);
                for (std::size_t j = 0; j < n; ++j) {
                    const std::int64_t sy =
                        std::clamp<std::int64_t>(y - off + static_cast<std::int64_t>(j), 0, h - 1);
                    const float* s = in.data() + sy * w;
                    const float t = taps[j];
                    for (std::int64_t x = 0; x < w; ++x) o[x] += t * s[x];
                }
                continue;
            }
            const float* s = in.data() + y * w;
            for (std::int64_t x = 0; x < w; ++x) {
                float sum = 0.0f;
                const std::int64_t first = x - off;
                // When the whole window lies inside the row, the taps run without a clamp per
                // sample; both branches add in the same order. With w = 10, five taps and offset
                // 2, x = 2..7 take this branch and the two pixels at each end take the other.
                if (first >= 0 && first + static_cast<std::int64_t>(n) <= w) {
                    for (std::size_t j = 0; j < n; ++j) sum += taps[j] * s[first + j];
                } else {
                    for (std::size_t j = 0; j < n; ++j)
                        sum += taps[j] * s[std::clamp<std::int64_t>(
                                             first + static_cast<std::int64_t>(j), 0, w - 1)];
                }
                o[x] = sum;
            }
        }
    });
}

void transpose_plane(std::span<const float> in, std::span<float> out, std::uint64_t width,
                     std::uint64_t height) {
    // Working in 32 x 32 blocks keeps both the rows read and the rows written close together in
    // memory. The tile count rounds up: width 70 gives 3 tiles, the last covering columns 64..69.
    constexpr std::uint64_t kTile = 32;
    const std::uint64_t tiles = (width + kTile - 1) / kTile;
    // Each task writes whole output rows (input columns), a tile of them at a time.
    parallel_rows(tiles, [&](std::uint64_t t0, std::uint64_t t1) {
        for (std::uint64_t t = t0; t < t1; ++t) {
            const std::uint64_t x0 = t * kTile;
            const std::uint64_t x1 = std::min(width, x0 + kTile);
            for (std::uint64_t y0 = 0; y0 < height; y0 += kTile) {
                const std::uint64_t y1 = std::min(height, y0 + kTile);
                for (std::uint64_t x = x0; x < x1; ++x)
                    for (std::uint64_t y = y0; y < y1; ++y) out[x * height + y] = in[y * width + x];
            }
        }
    });
}

// ---- guided filter planes ----

std::array<OwnedArray<float>, 3> encoded_rgb_planes(const RgbaImage& image) {
    const std::uint64_t n = image.pixel_count();
    // All three planes are allocated here, before any pool task starts, so the charge and a
    // possible throw happen on the calling thread.
    const auto plane = [n] { return unwrap_or_throw(alloc_filled(n, 0.0f, kWorkingBuffersLabel)); };
    std::array<OwnedArray<float>, 3> out{plane(), plane(), plane()};
    const float* px = image.data.data();
    parallel_rows(n, kFieldKernelPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i)
            for (int c = 0; c < 3; ++c) {
                const float v = px[4 * i + static_cast<std::uint64_t>(c)];
                out[static_cast<std::size_t>(c)][i] =
                    std::isfinite(v) ? srgb_encode_open(std::clamp(v, -1e6f, 1e6f)) : 0.0f;
            }
    });
    return out;
}

void guided_filter_planes(std::span<const std::span<float>> targets, std::span<const float> red,
                          std::span<const float> green, std::span<const float> blue,
                          std::uint64_t width, std::uint64_t height, float radius, float epsilon,
                          bool normalised) {
    // Radius 2.25 splits into r0 = 2 and f = 0.25: the result is the radius-2 filter moved a
    // quarter of the way towards the radius-3 one. With radius 0.5, r0 is 0 and the unfiltered
    // targets are blended halfway to radius 1. A zero, negative or NaN radius passes neither test
    // below and leaves the targets as they are.
    const std::uint64_t r0 = radius > 0.0f ? saturating_cast<std::uint64_t>(std::floor(radius)) : 0;
    const float f = radius - static_cast<float>(r0);
    std::vector<OwnedArray<float>> copies;
    // The copies must be made and filtered before the targets, since the targets may be the guide
    // itself and filtering them in place would spoil both the input and the guide for the larger
    // radius.
    if (f > 1e-4f) {
        std::vector<std::span<float>> spans;
        for (const std::span<float> t : targets) {
            copies.push_back(unwrap_or_throw(alloc_filled(t.size(), 0.0f, kWorkingBuffersLabel)));
            std::copy(t.begin(), t.end(), copies.back().begin());
            spans.emplace_back(copies.back().data(), t.size());
        }
        // Copies of a guide's own planes guide themselves: the same values, and the filter shares
        // their means.
        if (targets.size() == 3 && targets[0].data() == red.data() &&
            targets[1].data() == green.data() && targets[2].data() == blue.data())
            guided_filter_plane(spans, spans[0], spans[1], spans[2], width, height, r0 + 1, epsilon,
                                normalised);
        else
            guided_filter_plane(spans, red, green, blue, width, height, r0 + 1, epsilon,
                                normalised);
    }
    if (r0 > 0)
        guided_filter_plane(targets, red, green, blue, width, height, r0, epsilon, normalised);
    // copies is empty when the fraction was too small to matter, so this loop then does nothing.
    // Otherwise copies[k] belongs to targets[k], in the same order.
    for (std::size_t k = 0; k < copies.size(); ++k) {
        const std::span<float> t = targets[k];
        const float* c = copies[k].data();
        parallel_rows(t.size(), kFieldKernelPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i) t[i] = t[i] + (c[i] - t[i]) * f;
        });
    }
}

void srgb_write_back(const RgbaImage& source, RgbaImage& out, std::span<const float> red,
                     std::span<const float> green, std::span<const float> blue) {
    // Already offset by 3, so alpha[4 * i] is pixel i's alpha. When out is the source, that value
    // is still intact, as only the three colour slots were written. The source and the planes must
    // hold at least as many pixels as out.
    const float* alpha = source.data.data() + 3;
    float* px = out.data.data();
    parallel_rows(out.pixel_count(), kFieldKernelPixelGrain,
                  [&](std::uint64_t i0, std::uint64_t i1) {
                      for (std::uint64_t i = i0; i < i1; ++i) {
                          px[4 * i] = srgb_decode_open(red[i]);
                          px[4 * i + 1] = srgb_decode_open(green[i]);
                          px[4 * i + 2] = srgb_decode_open(blue[i]);
                          px[4 * i + 3] = alpha[4 * i];
                      }
                  });
}

std::vector<float> resize_mask_plane(const MaskPlane& mask, std::uint64_t width,
                                     std::uint64_t height) {
    if (mask.width == width && mask.height == height)
        return std::vector<float>(mask.data.begin(), mask.data.end());
    std::vector<float> out(width * height, 0.0f);
    // Avoids dividing by a zero size and sampling a mask that has no pixels.
    if (mask.width == 0 || mask.height == 0 || width == 0 || height == 0) return out;
    const float sw = static_cast<float>(mask.width);
    const float sh = static_cast<float>(mask.height);
    const float dw = static_cast<float>(width);
    const float dh = static_cast<float>(height);
    parallel_for_each_row(height, [&](std::uint64_t y) {
        // Adding 0.5 maps pixel centres rather than corners, which keeps the mask from shifting.
        // Going from 4 rows to 8, output row 3 lands at 4 x 3.5 / 8 = 1.75, between the centres of
        // mask rows 1 (1.5) and 2 (2.5).
        const float sy = sh * (static_cast<float>(y) + 0.5f) / dh;
        float* o = out.data() + y * width;
        for (std::uint64_t x = 0; x < width; ++x)
            o[x] = sample_bilinear(mask, (static_cast<float>(x) + 0.5f) * sw / dw, sy);
    });
    return out;
}

// ---- 12-bit keys ----

std::uint16_t perceptual_key(float v) {
    if (!(v > 0.0f)) return 0;
    // The curve up to 1 itself (whose floats give 0.99999994 there, key 2047), then one sixteenth
    // per doubling above white.
    if (v <= 1.0f)
        return key_of_code(v <= 0.0031308f ? 12.92f * v
                                           : 1.055f * std::pow(v, 0.41666666f) - 0.055f);
    // v = 4 has log2 2, so its code is 1.125 and its key 2303. From v = 65536 up the code stays at
    // 2 and all values share key 4095. Lower bits of the key range thus serve 0..1 and the upper
    // half the highlights.
    return key_of_code(1.0f + std::min(std::log2(std::min(v, kMaxFinite)) * 0.0625f, 1.0f));
}

std::uint16_t luma_key(float r, float g, float b) {
    const float y = luma709(r, g, b);
    // Must precede the clamp, which passes NaN on. Infinite luma does survive: plus infinity ends
    // at key 4095, minus infinity at 0.
    if (std::isnan(y)) return 0;
    return perceptual_key(std::clamp(y, -kMaxFinite, kMaxFinite));
}

// Spends the whole range on 0..1, so 0.5 gives 2048 and 1 gives 4095. These keys are not
// comparable with perceptual_key's, where 1 sits near the middle.
std::uint16_t unit_key(float v) {
    return static_cast<std::uint16_t>(std::min(std::round(clamp01(v) * 4095.0f), 4095.0f));
}

// ---- distance-field coverage ----

float distance_coverage(bool inside, float distance, float scale) {
    if (scale <= 0.0f) return inside ? 1.0f : 0.0f;
    // The half pixel puts the border midway between neighbouring pixel centres, which are 1 apart,
    // so both sides meet around 0.5. With scale 2 and distance 1, an inside pixel gets 0.625 and
    // an outside one 0.375; full coverage is reached at an inside distance of 2.5.
    const float e = inside ? distance - 0.5f : 0.5f - distance;
    const float v = std::clamp(e / scale, -1.0f, 1.0f) * 0.5f + 0.5f;
    return clamp01(v);  // NaN gives 0
}

// ---- depth normals and chroma-key matte ----

float height_slope(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                     std::uint64_t i, bool along_y, float cliff) {
    const std::uint64_t x = i % width;
    const std::uint64_t y = i / width;
    const float c = plane[i];
    const bool has_prev = along_y ? y > 0 : x > 0;
    const bool has_next = along_y ? y + 1 < height : x + 1 < width;
    const std::uint64_t step = along_y ? width : 1;
    // A missing neighbour falls back to the centre value only to avoid reading outside the plane;
    // has_prev and has_next still exclude it from the slope.
    const float p = has_prev ? plane[i - step] : c;
    const float n = has_next ? plane[i + step] : c;
    const bool prev_ok = has_prev && std::fabs(c - p) <= cliff;  // NaN is beyond the cliff
    const bool next_ok = has_next && std::fabs(n - c) <= cliff;
    // The central difference from the two neighbours themselves, not from their two
    // differences to the centre (each of those rounds on its own).
    if (prev_ok && next_ok) return (n - p) / 2.0f;
    // Uses just the side on the same surface, so a depth jump does not tilt the normal. For values
    // 1, 5, 6 and cliff 2, the step of 4 is rejected and the slope is 1, not the central 2.5.
    if (prev_ok) return c - p;
    if (next_ok) return n - c;
    return 0.0f;
}

RgbaPixel depth_normals_kernel(std::span<const float> plane, std::uint64_t width,
                               std::uint64_t height, std::uint64_t i, float scale, float cliff) {
    const float u = height_slope(plane, width, height, i, false, cliff) * scale;
    const float v = height_slope(plane, width, height, i, true, cliff) * scale;
    // Squared in double, since large float slopes would overflow when squared. w is at least 1 for
    // numeric slopes. Flat input gives (0.5, 0.5, 1); a slope of 1 along x alone gives about
    // (0.146, 0.5, 0.854).
    const double du = u, dv = v;
    const double w = std::sqrt(du * du + dv * dv + 1.0);
    return {static_cast<float>((1.0 - du / w) * 0.5), static_cast<float>((1.0 - dv / w) * 0.5),
            static_cast<float>((1.0 + 1.0 / w) * 0.5), 1.0f};
}

float chroma_key_matte(RgbaPixel px, std::array<float, 2> key, float softness, float tolerance) {
    const color::Lab lab = color::oklab_from_linear(px[0], px[1], px[2]);
    // Only the a and b components are compared, so lightness has no direct part in the matte. The
    // length of the key decides whether it has a usable hue direction; dividing by a length near 0
    // would give a meaningless one.
    const float n = std::hypot(key[0], key[1]);
    float along, across;
    if (n > 1e-6f) {
        const float kx = key[0] / n, ky = key[1] / n;
        const float c = lab.a * kx + lab.b * ky;
        across = std::hypot(lab.a - kx * c, lab.b - ky * c);
        // Only falling short of the key counts along the ray; colours more saturated than the key
        // add nothing. For key (0.3, 0) and a pixel at (0.4, 0.1), along is 0 and across 0.1;
        // tolerance 0.05 and softness 0.1 then give 0.5.
        along = max0(n - c);
    } else {
        along = lab.a - key[0];
        across = lab.b - key[1];
    }
    const float d = std::hypot(along, across);
    // The comparison is strict, so a distance equal to the tolerance is still removed, and a NaN
    // distance gives 0 here too.
    if (softness <= 1e-6f) return tolerance < d ? 1.0f : 0.0f;
    return clamp01((d - tolerance) / softness);  // NaN gives 0
}

}  // namespace tervix::engine
