/*
 * Renders depth of field on the CPU. dof_setup gathers the parameters into one DofSetup, which the
 * other steps only read. dof_render turns depth into a signed blur per pixel, finds the box of
 * pixels that feeds each layer, and has blur_layer spread the layers that have any. Layer pixels
 * carry colour already multiplied by coverage; the composite takes layers from index 0 upward
 * until a pixel is fully covered, then divides the coverage out. The margin, the kernels and the
 * swirl lookup share the same stretch limits and variant numbering, so a change to one needs the
 * others changed too.
 */
#include "engine/dof.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/band_state.h"
#include "engine/depth_frame.h"
#include "engine/gaussian_blur.h"
#include "engine/memory.h"
#include "engine/op_context.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kDofTwoPi = 6.28318530717959f;

// NaN and values that round to zero or below give 0, and huge values saturate, because converting
// an out-of-range float to an integer is undefined.
std::uint32_t blade_count(float v) {
    const float r = std::round(v);
    if (!(r > 0.0f)) return 0;
    if (r >= 4294967295.0f) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

// Squeeze stretch (sx, sy) and the swirl scale.
struct Stretch {
    float sx = 1.0f;
    float sy = 1.0f;
    float swirl = 1.0f;
};
// Squeeze widens one axis only, depending on its sign: 0.5 gives sx = 1.4, and -0.5 gives sy =
// 1.4. Neither factor falls below 1 while squeeze is within -1..1.
Stretch stretch_of(const DofSetup& s) {
    Stretch t;
    if (s.squeeze >= 0.0f)
        t.sx = 1.0f + 0.8f * s.squeeze;
    else
        t.sy = 1.0f - 0.8f * s.squeeze;
    // The longest swirl elongation any kernel variant uses: 0.8333333 is (2 + 0.5) / 3, the middle
    // of the outermost of the three levels in dof_bokeh_kernel.
    if (s.swirl > 0.0f) t.swirl = std::max(1.0f + 1.4f * s.swirl * 0.8333333f, 1.0f);
    return t;
}

// Decides between the plain kernel path and the stretched one. Squeeze counts with either sign,
// while a negative bubble or swirl is treated as off.
bool shaped(const DofSetup& s) {
    return s.bubble > 0.0f || s.squeeze != 0.0f || s.swirl > 0.0f;
}

// The aperture's rim distance at angle theta for a kernel of size G.
struct Aperture {
    // Half the angle of one blade. The polygon's corners lie at multiples of 2 * a0 and its edge
    // middles at odd multiples of a0.
    float a0;
    float cos_a0;
    // Blends the rim from straight edges at 0 to a full circle at 1.
    float curve;
    float size;
    float rim(float theta) const {
        float t = std::fmod(theta, 2.0f * a0);
        // fmod keeps the sign of its input and atan2 returns negative angles, so those are shifted
        // into 0..2 * a0.
        if (t < 0.0f) t += 2.0f * a0;
        // 1 at a corner and cos(a0) at the middle of an edge. With six blades a0 is 30 degrees, so
        // an uncurved edge comes in to about 0.866 of the size.
        const float polygon = cos_a0 / std::cos(t - a0);
        return ((1.0f - polygon) * curve + polygon) * size;
    }
};

// A blurred layer and the image position of its top left pixel. With no image the composite skips
// it.
struct DepthLayer {
    std::optional<RgbaImage> image;
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
};

// Bytes for the two images blur_layer allocates, at four floats a pixel: the source box and the
// box grown by the margin and clipped to the image. The bounds must not be empty, since the
// unsigned differences would wrap.
std::uint64_t layer_bytes(const LayerBounds& b, std::uint64_t margin, std::uint64_t w,
                          std::uint64_t h) {
    const std::uint64_t bw = b.max_x - b.min_x;
    const std::uint64_t bh = b.max_y - b.min_y;
    const std::uint64_t rw =
        std::min(b.max_x + margin, w) - (b.min_x > margin ? b.min_x - margin : 0);
    const std::uint64_t rh =
        std::min(b.max_y + margin, h) - (b.min_y > margin ? b.min_y - margin : 0);
    return 16 * (bw * bh + rw * rh);
}

// Read-only inputs shared by all layer tasks. It holds references and views, so what they refer to
// must outlive the tasks.
struct LayerWork {
    const DofSetup& s;
    const RgbaImage& in;
    std::span<const float> blur;
    const std::array<LayerBounds, kDofLayers>& bounds;
};

// How far a layer's light can travel past its bounds. dof_render plans memory with it and
// blur_layer sizes its output with it. A margin smaller than the kernel's extent would cut blurred
// edges off straight.
std::uint64_t layer_margin(const DofSetup& s, const std::array<float, 3>& radii) {
    const float u = std::max({radii[0], radii[1], radii[2]});
    std::uint64_t m = static_cast<std::uint64_t>(std::ceil(u)) + 1;
    if (shaped(s)) {
        const Stretch st = stretch_of(s);
        // Mirrors the grid extent computed in dof_bokeh_kernel, including the 0.6 minimum size,
        // but with the largest swirl stretch so that it covers every variant.
        const float v = std::ceil(std::max(u, 0.6f) * std::max(st.sx, st.sy) * st.swirl + 1.0f);
        m = std::max(m, static_cast<std::uint64_t>(v));
    }
    return m;
}

// Extracts one layer's pixels over its bounds and gathers them with the kernels into a larger box.
// The layer must have non-empty bounds.
DepthLayer blur_layer(const LayerWork& job, std::size_t k) {
    const DofSetup& s = job.s;
    const LayerBounds& lb = job.bounds[k];
    const std::uint64_t W = s.width;
    const std::uint64_t H = s.height;
    const float t = dof_layer_centre(k);
    // The layer's source over its bounds.
    const std::uint64_t bw = lb.max_x - lb.min_x;
    const std::uint64_t bh = lb.max_y - lb.min_y;
    RgbaImage src = RgbaImage::create_uninit(bw, bh);
    parallel_for_each_row(bh, [&](std::uint64_t r) {
        const std::uint64_t y = lb.min_y + r;
        const float* p = job.in.row(y) + 4 * lb.min_x;
        const float* c = job.blur.data() + y * W + lb.min_x;
        float* o = src.row(r);
        for (std::uint64_t x = 0; x < bw; ++x, p += 4, o += 4) {
            // A tent of half width 1/8 around the layer centre. Centres are 1/8 apart, so a pixel
            // between two centres splits its alpha across both layers: a blur of 0 lies 0.0625
            // from layers 7 and 8 and gives half to each.
            const float u = std::max(1.0f - 8.0f * std::fabs(c[x] - t), 0.0f) * p[3];
            o[0] = p[0] * u;
            o[1] = p[1] * u;
            o[2] = p[2] * u;
            o[3] = u;
        }
    });
    const std::array<float, 3> radii = dof_layer_radii(s, k);
    // Below half a pixel in all channels the layer stays sharp, and its box needs no margin.
    if (radii[0] < 0.5f && radii[1] < 0.5f && radii[2] < 0.5f)
        return {std::move(src), lb.min_x, lb.min_y};

    const std::uint64_t m = layer_margin(s, radii);
    const std::uint64_t x0 = lb.min_x > m ? lb.min_x - m : 0;
    const std::uint64_t y0 = lb.min_y > m ? lb.min_y - m : 0;
    const std::uint64_t x1 = std::min(lb.max_x + m, W);
    const std::uint64_t y1 = std::min(lb.max_y + m, H);

    // Distinct radii in order of first appearance (red, green, blue, alpha = green).
    const std::array<float, 4> channel_radius = {radii[0], radii[1], radii[2], radii[1]};
    // Without fringe the three radii are identical and one kernel set serves all four channels.
    // Comparing bit patterns also lets a NaN radius match itself.
    std::vector<float> distinct;
    std::array<std::size_t, 4> index{};
    for (std::size_t ch = 0; ch < 4; ++ch) {
        std::size_t i = 0;
        while (i < distinct.size() && std::bit_cast<std::uint32_t>(distinct[i]) !=
                                          std::bit_cast<std::uint32_t>(channel_radius[ch]))
            ++i;
        if (i == distinct.size()) distinct.push_back(channel_radius[ch]);
        index[ch] = i;
    }
    // 12 directions times 3 distance levels, as numbered by dof_swirl_variant.
    const std::uint32_t variants = s.swirl > 0.0f ? 36 : 1;
    // Ordered by radius, then variant, so the kernel for a channel sits at index[ch] * variants +
    // v.
    std::vector<BokehKernel> kernels;
    kernels.reserve(distinct.size() * variants);
    for (float r : distinct)
        for (std::uint32_t j = 0; j < variants; ++j) kernels.push_back(dof_bokeh_kernel(s, r, j));
    const auto reach =
        static_cast<std::int64_t>(std::min<std::uint64_t>(dof_kernel_reach(kernels, 0), 1u << 30));

    // Interior pixels read their taps at fixed offsets from the pixel in the layer source.
    std::vector<std::vector<std::int64_t>> offsets(kernels.size());
    // Offsets count floats, not pixels: in a source 100 pixels wide, the tap (-2, 1) becomes (100
    // - 2) * 4 = 392. They hold only where no tap leaves the source box.
    for (std::size_t i = 0; i < kernels.size(); ++i)
        for (const BokehTap& tap : kernels[i].taps)
            offsets[i].push_back(
                (static_cast<std::int64_t>(tap.dy) * static_cast<std::int64_t>(bw) + tap.dx) * 4);

    RgbaImage out = RgbaImage::create_uninit(x1 - x0, y1 - y0);
    const auto min_x = static_cast<std::int64_t>(lb.min_x);
    const auto max_x = static_cast<std::int64_t>(lb.max_x);
    const auto min_y = static_cast<std::int64_t>(lb.min_y);
    const auto max_y = static_cast<std::int64_t>(lb.max_y);
    const bool one_kernel = distinct.size() == 1;
    const auto last_x = static_cast<std::int64_t>(W) - 1;
    const auto last_y = static_cast<std::int64_t>(H) - 1;
    parallel_for_each_row(y1 - y0, [&](std::uint64_t r) {
        const auto Y = static_cast<std::int64_t>(y0 + r);
        float* o = out.row(r);
        for (std::uint64_t i = 0; i < x1 - x0; ++i, o += 4) {
            const auto X = static_cast<std::int64_t>(x0 + i);
            const std::uint32_t v = variants > 1 ? dof_swirl_variant(s, x0 + i, y0 + r) : 0;
            // Uses the largest reach of all kernels, so one test per pixel replaces a bounds check
            // per tap. The upper limits are exclusive.
            const bool interior =
                X - reach >= min_x && X + reach < max_x && Y - reach >= min_y && Y + reach < max_y;
            // Sums one kernel over `count` channels starting at `first`: all four together when
            // they share a radius, otherwise one channel per call.
            const auto gather = [&](std::size_t ki, std::size_t first, std::size_t count) {
                const BokehKernel& kern = kernels[ki];
                std::array<float, 4> acc{};
                if (interior) {
                    const float* centre = src.row(static_cast<std::uint64_t>(Y - min_y)) +
                                          4 * static_cast<std::uint64_t>(X - min_x) + first;
                    const std::int64_t* off = offsets[ki].data();
                    const std::size_t taps = kern.taps.size();
                    if (count == 4) {
                        for (std::size_t t = 0; t < taps; ++t) {
                            const float* p = centre + off[t];
                            const float w = kern.taps[t].weight;
                            acc[0] += p[0] * w;
                            acc[1] += p[1] * w;
                            acc[2] += p[2] * w;
                            acc[3] += p[3] * w;
                        }
                    } else {
                        for (std::size_t t = 0; t < taps; ++t)
                            acc[0] += centre[off[t]] * kern.taps[t].weight;
                    }
                    for (std::size_t c = 0; c < count; ++c) o[first + c] = acc[c] / kern.weight_sum;
                    return;
                }
                for (const BokehTap& tap : kern.taps) {
                    std::int64_t px = X + tap.dx;
                    std::int64_t py = Y + tap.dy;
                    // Taps beyond the image repeat its edge pixels, so the blur does not darken
                    // towards the border.
                    px = std::clamp<std::int64_t>(px, 0, last_x);
                    py = std::clamp<std::int64_t>(py, 0, last_y);
                    // Pixels outside the layer's box have no weight in this layer, so they add
                    // nothing. The division still uses the full weight sum, which is what makes
                    // coverage fade out around the layer.
                    if (px < min_x || px >= max_x || py < min_y || py >= max_y) continue;
                    const float* p = src.row(static_cast<std::uint64_t>(py - min_y)) +
                                     4 * static_cast<std::uint64_t>(px - min_x);
                    for (std::size_t c = 0; c < count; ++c) acc[c] += p[first + c] * tap.weight;
                }
                for (std::size_t c = 0; c < count; ++c) o[first + c] = acc[c] / kern.weight_sum;
            };
            if (one_kernel) {
                gather(v, 0, 4);
            } else {
                for (std::size_t ch = 0; ch < 4; ++ch) gather(index[ch] * variants + v, ch, 1);
            }
        }
    });
    return {std::move(out), x0, y0};
}

}  // namespace

// Most parameters arrive as percentages and become fractions; the region values are used as they
// come.
DofSetup dof_setup(const graph::ParamMap& params, std::uint64_t width, std::uint64_t height) {
    DofSetup s;
    s.aperture = number_param_or(params, "aperture", 0.0) / 100.0f;
    s.focus = number_param_or(params, "focus", 0.0) / 100.0f;
    s.blades = blade_count(number_param_or(params, "blades", 6.0));
    s.blade_curve = number_param_or(params, "blade_curve", 100.0) / 100.0f;
    s.fringe = number_param_or(params, "fringe", 0.0) / 100.0f;
    s.field_curve = number_param_or(params, "field_curve", 0.0) / 100.0f;
    s.glow = number_param_or(params, "glow", 0.0) / 100.0f;
    s.bubble = number_param_or(params, "bubble", 0.0) / 100.0f;
    const float q = number_param_or(params, "squeeze", 0.0) / 100.0f;
    // clamp passes NaN through, so it is replaced first.
    s.squeeze = std::isnan(q) ? 0.0f : std::clamp(q, -1.0f, 1.0f);
    s.swirl = number_param_or(params, "swirl", 0.0) / 100.0f;
    s.roi_x = number_param_or(params, "roi_x", 0.0);
    s.roi_y = number_param_or(params, "roi_y", 0.0);
    // The lower limit keeps the picture size divisions below from dividing by zero.
    s.roi_w = std::max(number_param_or(params, "roi_w", 1.0), 0.0001f);
    s.roi_h = std::max(number_param_or(params, "roi_h", 1.0), 0.0001f);
    s.width = width;
    s.height = height;
    s.frame_height = height;
    // During a band the image is only a strip of the frame. Positions then need the frame's height
    // and the strip's first row, or bands would not line up.
    if (const auto band = band_frame_copy()) {
        s.frame_height = band->height;
        s.first_row = band->row_offset;
    }
    // Scales the region up to the whole picture: 1000 pixels showing half the width give 2000
    // before snapping. Blur radii derive from this, so they do not depend on the crop.
    s.picture_w = snap_picture_size(static_cast<float>(width) / s.roi_w);
    s.picture_h = snap_picture_size(static_cast<float>(s.frame_height) / s.roi_h);
    s.short_side = std::min(s.picture_w, s.picture_h);
    if (std::isnan(s.short_side)) s.short_side = s.picture_w;
    s.max_radius = s.aperture * s.short_side * 0.03f;
    return s;
}

// Centres run from -0.9375 to 0.9375 in steps of 0.125. None lies at 0; layers 7 and 8 sit on
// either side of it.
float dof_layer_centre(std::size_t k) {
    return (static_cast<float>(k) + 0.5f) / 8.0f - 1.0f;
}

std::array<float, 3> dof_layer_radii(const DofSetup& s, std::size_t k) {
    const float t = dof_layer_centre(k);
    // Subtracting 0.0625 gives layers 7 and 8, next to the focus, a radius of 0. With max_radius
    // 30, layer 15 gets 0.875 * 30 = 26.25.
    const float r = std::max((std::fabs(t) - 0.0625f) * s.max_radius, 0.0f);
    // The fringe changes sign across the focus: red is the wider channel on the positive side and
    // blue on the negative. At fringe 1 a radius of 26.25 becomes about 35.4 for red and 17.1 for
    // blue.
    const float e = t < 0.0f ? -s.fringe * 0.35f : s.fringe * 0.35f;
    return {std::max((1.0f + e) * r, 0.0f), r, std::max((1.0f - e) * r, 0.0f)};
}

// Expects width * height depth values in row order. The focus target bends with the squared
// distance from the picture centre: at a corner nx * nx + ny * ny is 0.5, so the target moves by
// 0.6 * field_curve.
std::vector<float> dof_signed_blur(const DofSetup& s, std::span<const float> depth) {
    std::vector<float> c(s.width * s.height);
    const auto W = static_cast<float>(s.width);
    const auto FH = static_cast<float>(s.frame_height);
    parallel_for_each_row(s.height, [&](std::uint64_t y) {
        const float ny = static_cast<float>(y + s.first_row) / FH * s.roi_h + s.roi_y - 0.5f;
        for (std::uint64_t x = 0; x < s.width; ++x) {
            const float nx = static_cast<float>(x) / W * s.roi_w + s.roi_x - 0.5f;
            const float target =
                std::clamp(s.focus + s.field_curve * 0.6f * 2.0f * (nx * nx + ny * ny), 0.0f, 1.0f);
            c[y * s.width + x] = depth[y * s.width + x] - target;
        }
    });
    return c;
}

// Empty bounds are the neutral element: their huge minimum and zero maximum lose every comparison,
// so no special case is needed.
LayerBounds merge_layer_bounds(const LayerBounds& a, const LayerBounds& b) {
    return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
            std::max(a.max_y, b.max_y)};
}

std::array<LayerBounds, kDofLayers> dof_layer_bounds(std::span<const float> blur,
                                                     std::uint64_t width, std::uint64_t height) {
    // One set of boxes per row lets rows run in parallel without locking; they are merged
    // afterwards.
    std::vector<std::array<LayerBounds, kDofLayers>> rows(height);
    parallel_for_each_row(height, [&](std::uint64_t y) {
        auto& b = rows[y];
        for (std::uint64_t x = 0; x < width; ++x) {
            const float c = blur[y * width + x];
            // Inverts dof_layer_centre to get a fractional layer index. A blur of 0 gives 7.5, so
            // layers 7 and 8 are the candidates.
            const float p = std::clamp((c + 1.0f) * 8.0f - 0.5f, 0.0f, 15.0f);
            // Converting NaN to an integer is undefined, so it becomes 0 here. The distance test
            // below then fails for a NaN blur, and the pixel joins no layer.
            const auto lo = static_cast<std::size_t>(std::isnan(p) ? 0.0f : std::floor(p));
            for (std::size_t k : {lo, std::min<std::size_t>(lo + 1, 15)}) {
                // Matches the range where blur_layer's tent weight is above 0, so a box holds the
                // pixels that contribute.
                if (!(std::fabs(c - dof_layer_centre(k)) < 0.125f)) continue;
                b[k] = merge_layer_bounds(b[k], {x, y, x + 1, y + 1});
            }
        }
    });
    std::array<LayerBounds, kDofLayers> all{};
    for (const auto& r : rows)
        for (std::size_t k = 0; k < kDofLayers; ++k) all[k] = merge_layer_bounds(all[k], r[k]);
    return all;
}

// Walks a square grid around the pixel and keeps the points inside the aperture as weighted taps.
BokehKernel dof_bokeh_kernel(const DofSetup& s, float radius, std::uint32_t variant) {
    const float G = std::max(radius, 0.6f);
    // Large kernels are sampled sparsely to limit the tap count: the step is 1 for sizes below 24
    // and 2 from 24 up to 36.
    auto L = static_cast<std::int64_t>(std::floor(G / 12.0f));
    if (L < 2) L = 1;
    // A polygon needs three sides, so counts of 0 to 3 all give a triangle, which also avoids
    // dividing by zero.
    const std::uint32_t n = s.blades < 4 ? 3 : s.blades;
    const float a0 = kPi / static_cast<float>(n);
    const Aperture ap{a0, std::cos(a0), s.blade_curve, G};
    BokehKernel k;
    double sum = 0.0;
    // Drops zero and NaN weights, so kernel reach reflects only taps that add light.
    const auto keep = [&](std::int64_t dx, std::int64_t dy, float w) {
        if (!(w > 0.0f)) return;
        k.taps.push_back({static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy), w});
        sum += w;
    };
    if (!shaped(s)) {
        const auto e = static_cast<std::int64_t>(std::ceil(G));
        for (std::int64_t dy = -e; dy <= e; dy += L)
            for (std::int64_t dx = -e; dx <= e; dx += L) {
                const auto fx = static_cast<float>(dx);
                const auto fy = static_cast<float>(dy);
                const float d = std::sqrt(fx * fx + fy * fy);
                if (d > G + 1.0f) continue;
                // Full weight up to the rim, then a linear fade to 0 over one pixel, which smooths
                // the kernel's outline.
                keep(dx, dy, std::clamp(ap.rim(std::atan2(fy, fx)) - d + 1.0f, 0.0f, 1.0f));
            }
    } else {
        const Stretch st = stretch_of(s);
        float phi = 0.0f;
        float o = 1.0f;
        if (s.swirl > 0.0f) {
            const std::uint32_t level = variant / 12;
            const std::uint32_t sector = variant % 12;
            // The middle of the sector plus a quarter turn, so the stretch runs around the picture
            // centre, not away from it. Variant 14 is level 1, sector 2: 75 + 90 = 165 degrees,
            // with a stretch of 1.7 at swirl 1.
            phi = (static_cast<float>(sector) + 0.5f) / 12.0f * kDofTwoPi + kPi / 2.0f;
            o = std::max((static_cast<float>(level) + 0.5f) / 3.0f * 1.4f * s.swirl + 1.0f, 1.0f);
        }
        const float cp = std::cos(phi);
        const float sp = std::sin(phi);
        const auto e = static_cast<std::int64_t>(std::ceil(std::max(st.sx, st.sy) * G * o + 1.0f));
        for (std::int64_t dy = -e; dy <= e; dy += L)
            for (std::int64_t dx = -e; dx <= e; dx += L) {
                const auto fx = static_cast<float>(dx);
                const auto fy = static_cast<float>(dy);
                // Maps the tap back to the unstretched aperture: turn into the swirl direction,
                // shrink along it, turn back, then undo the squeeze. The rim test then works as
                // for a plain kernel.
                const float along = (fx * cp + fy * sp) / o;
                const float across = fy * cp - fx * sp;
                const float X = (along * cp - across * sp) / st.sx;
                const float Y = (along * sp + across * cp) / st.sy;
                const float d = std::sqrt(X * X + Y * Y);
                if (d > G + 1.0f) continue;
                const float rim = ap.rim(std::atan2(Y, X));
                float w = std::clamp(rim - d + 1.0f, 0.0f, 1.0f);
                if (s.bubble > 0.0f && w > 0.0f) {
                    const float t = std::min(d / std::max(rim, 0.001f), 1.0f);
                    // Bubble dims the inside and leaves the rim at full weight. At bubble 1, a tap
                    // halfway out keeps 0.5 cubed = 0.125.
                    w *= 1.0f - (1.0f - t * t * t) * s.bubble;
                }
                keep(dx, dy, w);
            }
    }
    // The floor keeps the division by weight_sum finite when no tap was kept.
    k.weight_sum = std::max(static_cast<float>(sum), 1e-6f);
    return k;
}

std::uint64_t dof_kernel_reach(std::span<const BokehKernel> kernels, std::uint64_t start) {
    std::uint64_t reach = start;
    // Widens before negating, because the most negative 32-bit value has no positive counterpart
    // in 32 bits.
    const auto mag = [](std::int32_t v) {
        return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(static_cast<std::int64_t>(v))
                     : static_cast<std::uint64_t>(v);
    };
    for (const BokehKernel& k : kernels)
        for (const BokehTap& t : k.taps) reach = std::max({reach, mag(t.dx), mag(t.dy)});
    return reach;
}

std::uint32_t dof_swirl_variant(const DofSetup& s, std::uint64_t x, std::uint64_t y) {
    if (!(s.swirl > 0.0f)) return 0;
    // The picture centre in frame pixel coordinates, which can lie outside the image when it shows
    // only a region.
    const float cx = (0.5f - s.roi_x) * s.picture_w;
    const float cy = (0.5f - s.roi_y) * s.picture_h;
    const float hd = std::max(
        std::sqrt(s.picture_w * s.picture_w / 4.0f + s.picture_h * s.picture_h / 4.0f), 1.0f);
    const float px = static_cast<float>(x) + 0.5f - cx;
    const float py = static_cast<float>(y + s.first_row) + 0.5f - cy;
    float a = std::fmod(std::atan2(py, px), kDofTwoPi);
    if (a < 0.0f) a += kDofTwoPi;
    // The modulo catches an angle that rounds up to a full turn, which would otherwise give sector
    // 12.
    const auto sector = static_cast<std::uint32_t>(std::floor(a / kDofTwoPi * 12.0f)) % 12;
    const auto level = static_cast<std::uint32_t>(
        std::floor(std::min(std::sqrt(px * px + py * py) / hd, 0.999f) * 3.0f));
    return sector + 12 * level;
}

// Both images must match in size. The sum is not clamped, so highlights may exceed 1.
void dof_add_glow(RgbaImage& dest, const RgbaImage& glow, float g) {
    parallel_for_each_row(dest.height, [&](std::uint64_t y) {
        float* d = dest.row(y);
        const float* l = glow.row(y);
        for (std::uint64_t x = 0; x < dest.width; ++x, d += 4, l += 4)
            for (std::size_t c = 0; c < 3; ++c) d[c] = d[c] + 0.9f * g * l[c];
    });
}

RgbaImage dof_render(const DofSetup& s, const RgbaImage& in, std::span<const float> depth) {
    const std::uint64_t W = s.width;
    const std::uint64_t H = s.height;
    const std::vector<float> blur = dof_signed_blur(s, depth);
    const std::array<LayerBounds, kDofLayers> bounds = dof_layer_bounds(blur, W, H);

    // Layers render side by side in waves that fit the budget's headroom; each layer's result is
    // kept for the composite, so the result does not depend on the waves.
    std::array<DepthLayer, kDofLayers> layers;
    const LayerWork job{s, in, blur, bounds};
    // Empty layers must stay out, since their bounds would wrap in layer_bytes.
    std::vector<std::size_t> todo;
    for (std::size_t k = 0; k < kDofLayers; ++k)
        if (!bounds[k].empty()) todo.push_back(k);
    std::size_t next = 0;
    while (next < todo.size()) {
        // Read again for each wave, because the finished layers stay in memory until the
        // composite.
        const std::uint64_t headroom = memory_headroom();
        std::uint64_t planned = 0;
        std::size_t end = next;
        while (end < todo.size()) {
            const std::size_t k = todo[end];
            const std::uint64_t bytes =
                layer_bytes(bounds[k], layer_margin(s, dof_layer_radii(s, k)), W, H);
            // The first layer of a wave is accepted whatever its size; otherwise an oversized
            // layer would stall the loop. With a headroom of 1000, layers of 300 and 150 share a
            // wave, and one of 100 waits because 550 exceeds 500.
            if (end > next && planned + bytes > headroom / 2) break;
            planned += bytes;
            ++end;
        }
        parallel_for_each_row(end - next, [&](std::uint64_t i) {
            layers[todo[next + i]] = blur_layer(job, todo[next + i]);
        });
        next = end;
    }

    RgbaImage out = RgbaImage::create_uninit(W, H);
    parallel_for_each_row(H, [&](std::uint64_t y) {
        float* o = out.row(y);
        for (std::uint64_t x = 0; x < W; ++x, o += 4) {
            std::array<float, 4> acc{};
            // The share of the pixel not yet covered by earlier layers.
            float free_cover = 1.0f;
            for (const DepthLayer& l : layers) {
                // The comparisons with x0 and y0 come first because the unsigned subtractions
                // after them would wrap.
                if (!l.image || x < l.x0 || y < l.y0 || x - l.x0 >= l.image->width ||
                    y - l.y0 >= l.image->height)
                    continue;
                const float* p = l.image->row(y - l.y0) + 4 * (x - l.x0);
                if (!(free_cover > 0.0f) || !(p[3] > 0.0f)) continue;
                float take = std::min(p[3], free_cover);
                if (std::isnan(take)) take = p[3];
                // Scales the multiplied colour to the part that still fits: with coverage 0.8 and
                // 0.5 free, the ratio is 0.625.
                const float ratio = take / p[3];
                for (std::size_t c = 0; c < 3; ++c) acc[c] += p[c] * ratio;
                acc[3] += take;
                free_cover -= take;
            }
            // Divides coverage back out of the colour. The floor gives an uncovered pixel black
            // instead of NaN.
            const float a = std::max(acc[3], 1e-6f);
            for (std::size_t c = 0; c < 3; ++c) o[c] = acc[c] / a;
            o[3] = std::clamp(acc[3], 0.0f, 1.0f);
        }
    });
    // Releases the layers before the glow buffers are allocated, which lowers peak memory.
    for (DepthLayer& l : layers) l.image.reset();

    if (s.glow > 0.0f) {
        RgbaImage source = RgbaImage::create(W, H);
        constexpr float T = 0.6382833f;
        parallel_for_each_row(H, [&](std::uint64_t y) {
            const float* p = out.row(y);
            float* g = source.row(y);
            const float* c = blur.data() + y * W;
            for (std::uint64_t x = 0; x < W; ++x, p += 4, g += 4) {
                const float lum = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
                const float magnitude = std::min(std::fabs(c[x]), 1.0f);
                // Selects bright pixels near the focus: brightness above T, relative to T and
                // capped at 4, times a falloff that reaches 0 at a blur of 0.15. A blur of 0.075
                // halves the glow.
                const float v = std::clamp((lum - T) / std::max(T, 0.001f), 0.0f, 4.0f) *
                                std::clamp(1.0f - magnitude / 0.15f, 0.0f, 1.0f);
                if (v > 0.0f) {
                    g[0] = p[0] * v;
                    g[1] = p[1] * v;
                    g[2] = p[2] * v;
                    g[3] = 1.0f;
                }
            }
        });
        const float sigma = std::max(s.short_side * 0.015f, 2.0f);
        // The farthest any kernel can spread, from the full swirl stretch, the largest squeeze
        // factor of 1.8 and the widest fringe radius.
        const float n =
            std::ceil((1.4f * std::max(s.swirl, 0.0f) + 1.0f) * 1.8f *
                          std::max(s.max_radius * (1.0f + 0.35f * std::fabs(s.fringe)), 0.6f) +
                      1.0f);
        // Limits the float before the conversion, since a value too large for the integer type
        // would be undefined.
        const auto reach = static_cast<std::uint64_t>(std::min(n, 1e9f)) + 2;
        const RgbaImage blurred = gaussian_blur_rgba_fast(source, sigma, reach);
        dof_add_glow(out, blurred, s.glow);
    }
    return out;
}

}  // namespace tervix::engine
