// Operations of the advanced family: alpha association, the distance field, the displacement
// map, the colour-space transform, chroma-key despill and the technical soft clip. Rows joined by
// the dispatch (see engine/ops/families.h).
//
// Conventions: missing or mistyped numbers take the operation's default; parameter sets that
// change nothing hand back the input's own handle; every other result is a new buffer of the
// input's size, its pixels changed in parallel; alpha is kept unless the operation is about
// alpha. The per-pixel kernels are lane kernels (ops/advanced_kernels.h); the colour transform's
// matrix is built in doubles and applied in floats, except from ACEScct (decoded and multiplied in
// doubles on the lanes, see ops/advanced_kernels.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "engine/distance.h"
#include "engine/field_kernels.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/advanced_kernels.h"
#include "engine/ops/families.h"
#include "engine/ops/layers.h"
#include "engine/parallel.h"

namespace tervix::engine::ops {

namespace {

// The grain handed to parallel_rows where its range counts pixels, not rows: 8192 pixels. The
// colour transform's range counts rows and passes no grain.
constexpr std::uint64_t kAdvancedPixelGrain = 1 << 13;
constexpr float kMaxFloat = std::numeric_limits<float>::max();

// A number narrowed to 32 bits; absent, of another kind or NaN: the fallback.
float non_nan_param_or(const graph::ParamMap& params, std::string_view name, float fallback) {
    // Only NaN is replaced, because std::clamp and its comparisons would hand it on unchanged.
    // Infinities pass through, so each caller bounds the result itself.
    const float v = number_param_or(params, name, fallback);
    return std::isnan(v) ? fallback : v;
}

// ---- alpha association ----

OpResult op_alpha_association(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto mode = text_param_or_default(node, "mode");
    if (!mode) return std::unexpected(std::move(mode.error()));
    const SharedMask* alpha = mask_input(inputs, "alpha");
    const RgbaImage& src = **in;
    // Every mode but replace is a pure per-pixel kernel and ignores the alpha mask, connected or
    // not. Any text other than extract, premultiply and replace ends as Unpremultiply.
    if (*mode != "replace") {
        const AlphaMode m = *mode == "extract"       ? AlphaMode::Extract
                            : *mode == "premultiply" ? AlphaMode::Premultiply
                                                     : AlphaMode::Unpremultiply;
        return make_image_value(map_pixel_lanes(src, AlphaSettings{m}, AlphaLanes{}));
    }
    // Replace without a mask changes nothing, so the input's own handle goes back.
    if (!alpha) return NodeValue{*in};
    // The mask is brought to the image's size first, so that plane[i] and pixel i name the same
    // place in the loop below.
    const std::vector<float> plane = resize_mask_plane(**alpha, src.width, src.height);
    RgbaImage out = src.clone();
    float* px = out.data.data();
    parallel_rows(out.pixel_count(), kAdvancedPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        // Only the fourth float of each pixel is written. The colours stay as they were and are
        // not multiplied again by the new alpha.
        for (std::uint64_t i = i0; i < i1; ++i) px[4 * i + 3] = clamp01(plane[i]);
    });
    return make_image_value(std::move(out));
}

// ---- distance field ----

OpResult op_distance_field(const graph::Node& node, const GatheredInputs& inputs) {
    const SharedMask* in = mask_input(inputs, "in");
    // A missing mask is not an error here: the result is a plane of a single pixel.
    if (!in) return make_mask_value(MaskPlane::create(1, 1));
    const MaskPlane& src = **in;
    const std::uint64_t w = src.width, h = src.height, n = src.pixel_count();
    // This return also guards the read of inside[0] below, which needs at least one pixel.
    if (w == 0 || h == 0) return make_mask_value(MaskPlane::create(w, h));

    // Two inside planes, the column scratch, two distance planes and the result: the reservation
    // is the cap of everything made while it is held.
    auto reserved = reserve_memory_scoped(sat_mul(n, 18), kWorkingBuffersLabel);
    // Of the 18 bytes a pixel, 2 are the byte planes and 8 the two float distance planes; the
    // remaining 8 cover the scratch and the result. A refused reservation returns before any of
    // them is allocated.
    if (!reserved) return std::unexpected(EngineError::from_memory(std::move(reserved.error())));
    // The planes are complements, one byte a pixel, so that parallel ranges write separate
    // elements without touching each other's.
    std::vector<std::uint8_t> inside(n), outside(n);
    parallel_rows(n, kAdvancedPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float v = src.data[i];
            // The threshold belongs to the inside: 0.5 gives 1 and 0.49 gives 0. NaN is tested
            // first and counts as outside.
            inside[i] = !std::isnan(v) && clamp01(v) >= 0.5f ? 1 : 0;
            outside[i] = inside[i] ^ 1;
        }
    });
    // A mask wholly on one side has no edge to measure from, so one of the two transforms below
    // would have no pixel to reach. The answer is flat, 1 for all inside and 0 for all outside,
    // whatever max_distance says.
    if (std::all_of(inside.begin(), inside.end(), [&](std::uint8_t b) { return b == inside[0]; })) {
        MaskPlane out = MaskPlane::create(w, h);
        std::fill(out.data.begin(), out.data.end(), inside[0] ? 1.0f : 0.0f);
        return make_mask_value(std::move(out));
    }
    // Both transforms are needed: an inside pixel takes its distance from to_outside, an outside
    // pixel from to_inside.
    const std::vector<float> to_outside = euclidean_distance_transform(outside, w, h);
    const std::vector<float> to_inside = euclidean_distance_transform(inside, w, h);
    const float max_distance =
        std::clamp(non_nan_param_or(node.params, "max_distance", 20.0f), 0.0f, 1000000.0f);
    // The limit is clamped before it is scaled, so the scaled distance may pass 1000000. With the
    // default 20 and a pixel scale of 2, scale is 40.
    const float scale = max_distance * px_scale_param(node.params);
    MaskPlane out = MaskPlane::create(w, h);
    parallel_rows(n, kAdvancedPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i)
            out.data[i] = distance_coverage(inside[i] != 0,
                                            inside[i] != 0 ? to_outside[i] : to_inside[i], scale);
    });
    return make_mask_value(std::move(out));
}

// ---- displacement map ----

// The offset a map value asks for, in pixels.
float map_offset(float m, float strength, float max_displacement, float px_scale) {
    // NaN becomes 0.5, the map value that asks for no movement. An infinity becomes a large finite
    // number of the same sign, so the arithmetic below stays with ordinary numbers.
    if (std::isnan(m))
        m = 0.5f;
    else if (std::isinf(m))
        m = m > 0.0f ? 1e9f : -1e9f;
    // The limit holds before the pixel scale is applied. With m = 1, strength 80, limit 50 and
    // scale 2, the 80 is cut to 50 and the offset is 100. With m = 0.75, strength 20 and scale 1
    // it is 0.25 * 2 * 20 = 10.
    return std::clamp((m - 0.5f) * 2.0f * strength, -max_displacement, max_displacement) * px_scale;
}

// A source line position taken apart: the whole step j = i - floor(d) (held within two pixels
// beyond the line, where every sampling answer is already settled) and the fraction.
struct SourceStep {
    // The position read is i - d = j - f, so j is the pixel at or just after it. For i = 10 and d
    // = 2.25, j is 8 and f is 0.25, which is position 7.75. f lies in [0, 1]; it reaches 1 only by
    // rounding, for a tiny negative d.
    std::int64_t j = 0;
    float f = 0.0f;
};
// The whole step is taken in integers and only the fraction in floats. Computing i - d as one
// float would lose the fraction for large i.
SourceStep source_step(std::uint64_t i, float d, std::uint64_t n) {
    const float fl = std::floor(d);
    // A NaN offset counts as a whole step of 0. Its fraction stays NaN, fails the f > 0 tests in
    // taps_of and so reads the pixel itself.
    const std::int64_t whole = std::isnan(fl) ? 0 : saturating_cast<std::int64_t>(fl);
    // 128 bits are needed because the saturated step can be the lowest 64-bit integer, and
    // subtracting that from i would overflow 64 bits.
    const __int128 j = static_cast<__int128>(i) - whole;
    // At -2 both taps clamp to the first pixel and at n + 2 both to the last, and step_outside is
    // true at either, so going further changes no result. The bounds also let j fit 64 bits again.
    const __int128 lo = -2, hi = static_cast<__int128>(n) + 2;
    return {static_cast<std::int64_t>(std::clamp(j, lo, hi)), d - fl};
}

// True when j - f lies more than half a pixel beyond the first or last pixel centre. For n = 4,
// positions -0.5 and 3.5 are still inside, while -0.6 (j = 0, f = 0.6) and 3.6 (j = 4, f = 0.4)
// are outside.
bool step_outside(const SourceStep& s, std::uint64_t n) {
    const auto len = static_cast<std::int64_t>(n);
    return s.j < 0 || s.j > len || (s.j == 0 && s.f > 0.5f) || (s.j == len && s.f < 0.5f);
}

// The two taps of a step and the weight of the second.
struct AdvancedTaps {
    // b is the pixel after a, or the same pixel where clamping at an end of the line makes them
    // meet.
    std::uint64_t a = 0, b = 0;
    float w = 0.0f;
};
// With a fraction the position lies between j - 1 and j: j = 8 and f = 0.25 give taps 7 and 8 with
// weight 0.75 on the second. Without one, pixel j is taken alone. Clamping repeats the end pixels
// past the line and needs n to be at least 1.
AdvancedTaps taps_of(const SourceStep& s, std::uint64_t n) {
    const std::int64_t first = s.j - (s.f > 0.0f ? 1 : 0);
    const auto last = static_cast<std::int64_t>(n) - 1;
    return {static_cast<std::uint64_t>(std::clamp<std::int64_t>(first, 0, last)),
            static_cast<std::uint64_t>(std::clamp<std::int64_t>(first + 1, 0, last)),
            s.f > 0.0f ? 1.0f - s.f : 0.0f};
}

// Each output pixel looks backwards: it reads the source at its own position less the offset, so a
// positive offset moves the picture right or down. The two axes are stepped and tapped separately,
// then blended bilinearly.
OpResult op_displacement_map(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    const std::uint64_t w = src.width, h = src.height;
    const graph::ParamMap& p = node.params;
    const float strength = std::clamp(non_nan_param_or(p, "strength", 20.0f), 0.0f, 10000.0f);
    const float max_d = std::clamp(non_nan_param_or(p, "max_displacement", 50.0f), 0.0f, 10000.0f);
    auto edges = text_param_or_default(node, "edges");
    if (!edges) return std::unexpected(std::move(edges.error()));
    const bool transparent = *edges == "transparent";
    const float px_scale = px_scale_param(p);
    const SharedMask* mx = mask_input(inputs, "x");
    const SharedMask* my = mask_input(inputs, "y");
    // The edges text is read before this test, so a failure there is reported even when nothing
    // would move. The size test also keeps taps_of from a line without pixels.
    if (strength == 0.0f || (!mx && !my) || w == 0 || h == 0 || max_d == 0.0f)
        return NodeValue{*in};
    // An absent mask leaves its vector empty, so the loop tests mx and my before indexing and
    // takes 0 as that axis's offset.
    const std::vector<float> xs = mx ? resize_mask_plane(**mx, w, h) : std::vector<float>{};
    const std::vector<float> ys = my ? resize_mask_plane(**my, w, h) : std::vector<float>{};

    // The buffer must start zeroed, unlike the colour transform's, because transparent pixels are
    // left unwritten below.
    RgbaImage out = RgbaImage::create(w, h);
    parallel_for_each_row(h, [&](std::uint64_t y) {
        float* o = out.row(y);
        for (std::uint64_t x = 0; x < w; ++x, o += 4) {
            const std::uint64_t i = y * w + x;
            const float dx = mx ? map_offset(xs[i], strength, max_d, px_scale) : 0.0f;
            const float dy = my ? map_offset(ys[i], strength, max_d, px_scale) : 0.0f;
            const SourceStep sx = source_step(x, dx, w);
            const SourceStep sy = source_step(y, dy, h);
            if (transparent && (step_outside(sx, w) || step_outside(sy, h))) continue;  // zeros
            const AdvancedTaps tx = taps_of(sx, w), ty = taps_of(sy, h);
            const float* r0 = src.row(ty.a);
            const float* r1 = src.row(ty.b);
            // Alpha is blended like the colours, channel by channel, as the values are stored.
            for (int c = 0; c < 4; ++c) {
                const float p00 = r0[4 * tx.a + c], p10 = r0[4 * tx.b + c];
                const float top = tx.w == 0.0f ? p00 : p00 + (p10 - p00) * tx.w;
                // Without a vertical weight the second row does not enter. An offset of whole
                // pixels on both axes thus copies the source values exactly.
                if (ty.w == 0.0f) {
                    o[c] = top;
                    continue;
                }
                const float p01 = r1[4 * tx.a + c], p11 = r1[4 * tx.b + c];
                const float bottom = p01 + (p11 - p01) * tx.w;
                o[c] = top + (bottom - top) * ty.w;
            }
        }
    });
    return make_image_value(std::move(out));
}

// ---- colour-space transform ----

using Mat3 = std::array<double, 9>;

// Row-major product a * b. Applied to a column, b acts first, so chains of these calls read from
// right to left.
Mat3 mul(const Mat3& a, const Mat3& b) {
    Mat3 m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k) m[3 * r + c] += a[3 * r + k] * b[3 * k + c];
    return m;
}

// The adjugate over the determinant. Precondition: the matrix is invertible, as det is a divisor
// and is not tested.
Mat3 inverse(const Mat3& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7],
                 i = m[8];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    return {(e * i - f * h) / det, (c * h - b * i) / det, (b * f - c * e) / det,
            (f * g - d * i) / det, (a * i - c * g) / det, (c * d - a * f) / det,
            (d * h - e * g) / det, (b * g - a * h) / det, (a * e - b * d) / det};
}

// The XYZ of a chromaticity at luminance 1; y must not be 0. For (0.3127, 0.3290) it gives about
// (0.950, 1, 1.089).
std::array<double, 3> xyz_of(const std::array<double, 2>& xy) {
    return {xy[0] / xy[1], 1.0, (1.0 - xy[0] - xy[1]) / xy[1]};
}

// The primaries' chromaticities fix only their directions. Each column is scaled so that RGB (1,
// 1, 1) lands on the white point at luminance 1.
Mat3 rgb_to_xyz(const ColorSpacePrimaries& p) {
    const auto r = xyz_of(p.red), g = xyz_of(p.green), b = xyz_of(p.blue), w = xyz_of(p.white);
    const Mat3 prim{r[0], g[0], b[0], r[1], g[1], b[1], r[2], g[2], b[2]};
    const Mat3 inv = inverse(prim);
    std::array<double, 3> s{};
    // Solves prim * s = white: s holds how much of each primary makes up the white.
    for (int k = 0; k < 3; ++k)
        s[k] = inv[3 * k] * w[0] + inv[3 * k + 1] * w[1] + inv[3 * k + 2] * w[2];
    Mat3 m = prim;
    for (int r2 = 0; r2 < 3; ++r2)
        for (int c = 0; c < 3; ++c) m[3 * r2 + c] *= s[c];
    return m;
}

// XYZ to cone responses, one response a row. The inverse below is written out, not computed, so
// the two must change together.
constexpr Mat3 kBradford{0.8951, 0.2664, -0.1614, -0.7502, 1.7135, 0.0367, 0.0389, -0.0685, 1.0296};
constexpr Mat3 kBradfordInverse{0.9869929054667123,    -0.14705425642099013, 0.15996265166373122,
                                0.43230526972339456,   0.5183602715367776,   0.0492912282128556,
                                -0.008528664575177328, 0.04004282165408487,  0.9684866957875501};

// Scales each cone response by the ratio of the two whites, which carries the source white exactly
// onto the destination's up to rounding.
Mat3 adaptation(const std::array<double, 2>& from, const std::array<double, 2>& to) {
    // Equal whites give the exact identity, so the round trip through the cone matrices adds no
    // rounding.
    if (std::fabs(from[0] - to[0]) < 1e-9 && std::fabs(from[1] - to[1]) < 1e-9)
        return {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const auto cone = [](const std::array<double, 2>& xy) {
        const auto w = xyz_of(xy);
        std::array<double, 3> c{};
        for (int k = 0; k < 3; ++k)
            c[k] =
                kBradford[3 * k] * w[0] + kBradford[3 * k + 1] * w[1] + kBradford[3 * k + 2] * w[2];
        return c;
    };
    const auto cf = cone(from), ct = cone(to);
    const Mat3 scale{ct[0] / cf[0], 0, 0, 0, ct[1] / cf[1], 0, 0, 0, ct[2] / cf[2]};
    return mul(kBradfordInverse, mul(scale, kBradford));
}

// The transform of one pixel in doubles, for pixels beyond the float path's range.
double decode_transfer(double v, TransferCode code) {
    // Negative values take the linear branch of either curve, so the power never sees a negative
    // base.
    switch (code) {
        case TransferCode::Srgb:
            return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        case TransferCode::AcesCct:
            // At 0.5 the exponent is 0.5 * 17.52 - 9.72 = -0.96, which decodes to about 0.514. The
            // cap takes over near 1.468, where the exponent reaches 16.
            return v <= 0.155251141552511 ? (v - 0.0729055341958355) / 10.5402377416545
                                          : std::min(std::exp2(v * 17.52 - 9.72), 65504.0);
        case TransferCode::Linear:
            break;
    }
    return v;
}

double encode_transfer(double u, TransferCode code) {
    // Small and negative values stay on the straight segments, which keeps the logarithm and the
    // power to positive arguments. For ACEScct, 0.18 encodes to about (-2.474 + 9.72) / 17.52 =
    // 0.414.
    switch (code) {
        case TransferCode::Srgb:
            return u <= 0.0031308 ? 12.92 * u : 1.055 * std::pow(u, 0.4166666666666667) - 0.055;
        case TransferCode::AcesCct:
            return u <= 0.0078125 ? u * 10.5402377416545 + 0.0729055341958355
                                  : (std::log2(u) + 9.72) / 17.52;
        case TransferCode::Linear:
            break;
    }
    return u;
}

// NaN to 0 and infinities to the largest finite float.
double finite_sample(double v) {
    // NaN must be caught before the clamp, which would return it unchanged. The bounds are those
    // of a float, so narrowing the result cannot overflow.
    if (std::isnan(v)) return 0.0;
    return std::clamp(v, -static_cast<double>(kMaxFloat), static_cast<double>(kMaxFloat));
}

// The largest decoded magnitude for which every row of m, summed in floats, stays finite: the
// float range over twice the largest row's sum of magnitudes.
float wide_limit(const Mat3& m) {
    // Starting from 1 keeps the limit at or below half the float range even when every row is
    // small. A widest row sum of 4 gives an eighth of the range.
    double widest = 1.0;
    for (int r = 0; r < 3; ++r)
        widest = std::max(widest,
                          std::fabs(m[3 * r]) + std::fabs(m[3 * r + 1]) + std::fabs(m[3 * r + 2]));
    return static_cast<float>(static_cast<double>(kMaxFloat) / (2.0 * widest));
}

// Repeats decode, matrix and encode for one marked pixel. Doubles have the room: the largest float
// through the sRGB decode is near 1e92. The cast to a number relies on TransferCode holding 0 for
// linear and 1 for sRGB, as decode_plane_triplet reads them.
void color_transform_pixel(const Mat3& m, TransferCode dec, TransferCode enc, const float* in,
                           float* out) {
    const std::array<double, 3> v =
        decode_plane_triplet({0, 1, 2}, {in, 3}, static_cast<std::uint8_t>(dec));
    for (int r = 0; r < 3; ++r) {
        const double u = m[3 * r] * v[0] + m[3 * r + 1] * v[1] + m[3 * r + 2] * v[2];
        out[r] = static_cast<float>(finite_sample(encode_transfer(u, enc)));
    }
    out[3] = in[3];
}

// The rows through the lanes; true when a pixel of them came out marked.
using ColorTransformRows = bool (*)(const RgbaImage&, RgbaImage&, const ColorTransformSettings&,
                                    std::uint64_t, std::uint64_t);

template <vmath::LaneSet kSet, std::uint8_t Decode, std::uint8_t Encode>
bool color_transform_rows_of(const RgbaImage& in, RgbaImage& out, const ColorTransformSettings& s,
                             std::uint64_t y0, std::uint64_t y1) {
    // A fresh kernel for each call, so the mark speaks only for rows y0 to y1 and is not shared
    // between threads.
    const ColorTransformCurveLanes<Decode, Encode> lanes;
    lane_rows_on(kSet, in, out, s, lanes, y0, y1);
    return lanes.marked;
}

// The row loops by decode and encode curve.
template <vmath::LaneSet kSet>
constexpr ColorTransformRows kColorTransformRows[3][3] = {
    {color_transform_rows_of<kSet, 0, 0>, color_transform_rows_of<kSet, 0, 1>,
     color_transform_rows_of<kSet, 0, 2>},
    {color_transform_rows_of<kSet, 1, 0>, color_transform_rows_of<kSet, 1, 1>,
     color_transform_rows_of<kSet, 1, 2>},
    {color_transform_rows_of<kSet, 2, 0>, color_transform_rows_of<kSet, 2, 1>,
     color_transform_rows_of<kSet, 2, 2>}};

// The row loop of the settings' curves on the lane set.
ColorTransformRows color_transform_rows(const ColorTransformSettings& s, vmath::LaneSet set) {
    // Both helpers return 0, 1 or 2, which keeps the indices within the 3 by 3 table whatever
    // codes the settings hold.
    const auto d = advanced_lanes::decode_curve(s), e = advanced_lanes::encode_curve(s);
    switch (set) {
        case vmath::LaneSet::Avx512:
            return kColorTransformRows<vmath::LaneSet::Avx512>[d][e];
        case vmath::LaneSet::Avx2:
            return kColorTransformRows<vmath::LaneSet::Avx2>[d][e];
        default:
            return kColorTransformRows<vmath::LaneSet::Portable>[d][e];
    }
}

OpResult op_color_transform(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto from = text_param_or_default(node, "from");
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = text_param_or_default(node, "to");
    if (!to) return std::unexpected(std::move(to.error()));
    // Equal names return before any matrix is built, so the picture keeps its exact bits instead
    // of a decode and encode round trip.
    if (*from == *to) return NodeValue{*in};
    const ColorSpaceInfo a = color_space_by_name(*from);
    const ColorSpaceInfo b = color_space_by_name(*to);
    // Read from the right: source RGB to XYZ, adaptation to the destination's white, then XYZ to
    // destination RGB.
    const Mat3 m =
        mul(inverse(rgb_to_xyz(b.primaries)),
            mul(adaptation(a.primaries.white, b.primaries.white), rgb_to_xyz(a.primaries)));
    const RgbaImage& src = **in;
    // The buffer starts without defined contents, so the row loops have to write every pixel,
    // alpha included, before anything reads it.
    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    ColorTransformSettings settings;
    // The float copy serves linear and sRGB sources; wide_m keeps the doubles for ACEScct sources.
    for (std::size_t k = 0; k < 9; ++k) settings.m[k] = static_cast<float>(m[k]);
    settings.wide_m = m;
    settings.decode = static_cast<std::uint8_t>(a.transfer);
    settings.encode = static_cast<std::uint8_t>(b.transfer);
    settings.wide_limit = wide_limit(m);
    // The lanes mark the pixels beyond the float path's range with a NaN red (no other output is
    // NaN; an ACEScct source never has such pixels) and say whether they marked one; each such
    // row's marked pixels are worked out in doubles while the row is still in cache.
    const ColorTransformRows rows = color_transform_rows(settings, vmath::widest_lane_set());
    parallel_rows(src.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            if (!rows(src, out, settings, y, y + 1)) continue;
            // These row pointers hide the colour-space names from and to read at the top of the
            // operation. The source row is needed because a marked output pixel has lost its red.
            const float* from = src.row(y);
            float* to = out.row(y);
            for (std::uint64_t x = 0; x < src.width; ++x)
                if (std::isnan(to[4 * x]))
                    color_transform_pixel(m, a.transfer, b.transfer, from + 4 * x, to + 4 * x);
        }
    });
    return make_image_value(std::move(out));
}

// ---- chroma-key despill ----

OpResult op_chroma_key_despill(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const float spill = std::clamp(non_nan_param_or(node.params, "spill", 1.0f), 0.0f, 1.0f);
    const std::array<float, 2> key = chroma_key_target(node.params);
    // The key's distance from neutral. Below about 1e-6 it has no usable hue direction; the
    // negated test that follows also catches a NaN length.
    const float n = std::hypot(key[0], key[1]);
    if (spill <= 0.0f || !(n > 1e-6f)) return NodeValue{*in};
    // Dividing by n leaves only the hue direction: a key of (0.3, 0.4) has n = 0.5 and gives (0.6,
    // 0.8). How strong the key colour is therefore does not affect how much is removed; spill
    // does.
    const DespillSettings settings{key[0] / n, key[1] / n, spill};
    return make_image_value(map_pixel_lanes(**in, settings, DespillLanes{}));
}

// ---- soft clip ----

OpResult op_soft_clip(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto by = text_param_or_default(node, "by");
    if (!by) return std::unexpected(std::move(by.error()));
    const graph::ParamMap& p = node.params;
    SoftClipSettings s;
    // Any other text selects the mode that clips on the largest channel.
    s.per_channel = *by == "channel";
    // A negative ceiling becomes 0. Positive infinity is kept and means no shoulder.
    const float ceiling = std::max(non_nan_param_or(p, "ceiling", 1.0f), 0.0f);
    float knee = number_param_or(p, "knee", 0.2);
    // Unlike the other numbers, an infinite knee also falls back to its default, instead of being
    // clamped to an end of the range.
    knee = std::isfinite(knee) ? std::clamp(knee, 0.0f, 1.0f) : 0.2f;
    // The toe is held finite because the kernel divides by it and subtracts from it.
    s.toe = std::clamp(non_nan_param_or(p, "toe", 0.0f), 0.0f, kMaxFloat);
    if (std::isfinite(ceiling)) {
        // Ceiling 1 with knee 0.2 starts the shoulder at 0.8 with width 0.2, so the curve levels
        // off at 1. Knee 0 gives width 0 and a start at the ceiling, which the kernel treats as a
        // hard clip.
        s.start = (1.0f - knee) * ceiling;
        s.width = ceiling * knee;
    } else {
        // No value compares above infinity, so the kernel's shoulder tests all fail and only the
        // toe acts.
        s.start = std::numeric_limits<float>::infinity();
    }
    if (!std::isfinite(ceiling) && s.toe == 0.0f) return NodeValue{*in};
    return make_image_value(map_pixel_lanes(**in, s, SoftClipLanes{}));
}

// Each name is the key its operation is joined under, so renaming one changes which nodes reach
// it.
constexpr OpRow kAdvancedRows[] = {
    {"tervix.alpha_association", op_alpha_association},
    {"tervix.distance_field", op_distance_field},
    {"tervix.displacement_map", op_displacement_map},
    {"tervix.color_transform", op_color_transform},
    {"tervix.chroma_key_despill", op_chroma_key_despill},
    {"tervix.soft_clip", op_soft_clip},
};

}  // namespace

// The span views a constant array of static storage, so it stays valid for the whole program.
std::span<const OpRow> advanced_rows() {
    return kAdvancedRows;
}

}  // namespace tervix::engine::ops

namespace tervix::engine {

// Taking indices lets the three channels lie anywhere in the values; color_transform_pixel passes
// 0, 1, 2 over a single pixel.
std::array<double, 3> decode_plane_triplet(const std::array<std::uint64_t, 3>& indices,
                                           std::span<const float> values, std::uint8_t transfer) {
    // Every code above 1 reads as ACEScct, the same rule as decode_curve, so this path and the
    // lanes agree on the curve.
    const TransferCode code = transfer == 0   ? TransferCode::Linear
                              : transfer == 1 ? TransferCode::Srgb
                                              : TransferCode::AcesCct;
    std::array<double, 3> out{};
    // Cleaning comes before decoding: a NaN channel enters the curve as 0 and an infinite one as
    // the largest float.
    for (std::size_t k = 0; k < 3; ++k)
        out[k] = ops::decode_transfer(ops::finite_sample(values[indices[k]]), code);
    return out;
}

}  // namespace tervix::engine
