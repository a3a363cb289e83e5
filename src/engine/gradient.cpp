/*
 * Turns a node's gradient parameters into pixel rows, either as plain colour or laid over existing
 * pixels. Stops are read from the node and flattened into a table of parallel arrays, while the
 * geometry holds what maps a pixel to a position from 0 to 1 along the gradient; each pixel is
 * that position looked up in the table. The lookup exists twice, as scalar functions and as vector
 * lanes, and the two must change together because rows are meant to match bit for bit. Inside a
 * band, coordinates are taken from the whole frame, so neighbouring bands join without a seam.
 */
#include "engine/gradient.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/band_state.h"
#include "engine/color_text.h"
#include "engine/op_context.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

// Gives at least two stops. A blank text, one that does not parse, or one holding fewer than two
// stops falls through to the two-colour parameters without an error.
std::vector<Stop> read_gradient_stops(const graph::Node& node) {
    const graph::ParamMap& p = node.params;
    const std::string_view text = exact_text_param(p, "stops", "");
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos) {
        auto stops = parse_stops_json(text);
        if (stops && stops->size() >= 2) {
            // The stable sort keeps stops at equal positions in their written order, which decides
            // the colour on each side of a hard edge. The table lookup relies on ascending
            // positions.
            std::stable_sort(stops->begin(), stops->end(), gradient_stop_less<Stop>);
            return std::move(*stops);
        }
    }
    const auto colour = [&](std::string_view key, std::string_view fallback) {
        auto it = p.find(key);
        const std::string* t = it == p.end() ? nullptr : it->second.as_text();
        return std::string(t ? std::string_view(*t) : fallback);
    };
    // A stop's midpoint shapes the segment that starts at it, so the node's "midpoint" goes on the
    // first stop and the 50 on the last is never used by the lookup.
    return {
        Stop{0.0f, colour("color_a", "#000000"), number_param_or(p, "alpha_a", 100.0),
             number_param_or(p, "midpoint", 50.0)},
        Stop{100.0f, colour("color_b", "#ffffff"), number_param_or(p, "alpha_b", 100.0), 50.0f},
    };
}

GradientTable build_gradient_table(const std::vector<Stop>& stops) {
    GradientTable t;
    for (const Stop& s : stops) {
        // A position beyond the float range (a JSON number too large) is held at the largest
        // finite one, so the segments next to it stay finite instead of mixing to NaN.
        t.positions.push_back(std::clamp(s.pos, -std::numeric_limits<float>::max(),
                                         std::numeric_limits<float>::max()));
        // A colour that does not parse becomes black instead of failing the render.
        t.colours.push_back(parse_hex_color(s.color).value_or(std::array<float, 3>{}));
        // Opacity comes in as a percentage and is held within 0 to 1, so 150 becomes 1 and -10
        // becomes 0.
        t.alphas.push_back(std::clamp(s.alpha / 100.0f, 0.0f, 1.0f));
        t.midpoints.push_back(s.mid);
    }
    return t;
}

// Looks up tt (0 to 1) against stop positions in percent. The table needs at least one stop, since
// both ends are read unchecked, and the positions must ascend.
std::array<float, 4> eval_gradient(const GradientTable& t, float tt) {
    const auto at = [&](std::size_t i) {
        return std::array<float, 4>{t.colours[i][0], t.colours[i][1], t.colours[i][2], t.alphas[i]};
    };
    const std::size_t n = t.positions.size();
    const float x = tt * 100.0f;
    // The end tests come first, so values outside the stops take the nearest end colour. With
    // several stops at the lowest position, the first of them wins there.
    if (x <= t.positions[0]) return at(0);
    if (x >= t.positions[n - 1]) return at(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // Both ends count as inside and the first match wins. With stops at 0, 50, 50 and 100, x =
        // 50 gives the first stop at 50, and anything just above starts from the second.
        if (!(t.positions[i] <= x && x <= t.positions[i + 1])) continue;
        // Holding the midpoint within 5 to 95 percent keeps both divisions below, by h and by 1 -
        // h, away from zero.
        const float h = std::clamp(t.midpoints[i] / 100.0f, 0.05f, 0.95f);
        const float f = std::clamp(
            (x - t.positions[i]) / std::max(t.positions[i + 1] - t.positions[i], 0.000001f), 0.0f,
            1.0f);
        // Two straight pieces meet at u = 0.5 where f = h. With midpoint 25, h is 0.25: f = 0.25
        // gives 0.5, and f = 0.625 gives 0.5 + 0.375 * 0.5 / 0.75 = 0.75.
        const float u = f <= h ? f * 0.5f / h : 0.5f + (f - h) * 0.5f / (1.0f - h);
        std::array<float, 4> out{};
        for (int c = 0; c < 3; ++c)
            out[c] = t.colours[i][c] + u * (t.colours[i + 1][c] - t.colours[i][c]);
        out[3] = t.alphas[i] + u * (t.alphas[i + 1] - t.alphas[i]);
        return out;
    }
    // Reached when x is NaN, which fails every comparison above; the lane form starts from the
    // last stop for the same result.
    return at(n - 1);
}

GradientGeometry gradient_geometry(const graph::Node& node, std::uint64_t w, std::uint64_t h,
                                   bool radial, float angle) {
    const graph::ParamMap& p = node.params;
    GradientGeometry g;
    g.roi_x = number_param_or(p, "roi_x", 0.0);
    g.roi_y = number_param_or(p, "roi_y", 0.0);
    // The lower limit keeps a zero or negative size from dividing by zero or flipping the picture
    // in the aspect below.
    g.roi_w = std::max(number_param_or(p, "roi_w", 1.0), 0.000001f);
    g.roi_h = std::max(number_param_or(p, "roi_h", 1.0), 0.000001f);
    g.frame_width = w;
    g.frame_height = h;
    // In a band, w and h describe just the slice, so the frame's size and the band's first row
    // replace them.
    if (const auto band = band_frame_copy()) {
        g.banded = true;
        g.frame_width = band->width;
        g.frame_height = band->height;
        g.first_row = band->row_offset;
    }
    const auto wf = static_cast<float>(g.frame_width), hf = static_cast<float>(g.frame_height);
    // The region is a fraction of a larger picture, so dividing by it recovers that picture's
    // shape: 800 x 600 at 0.5 by 0.5 gives 1600 / 1200 = 1.33.
    g.aspect = (wf / g.roi_w) / std::max(hf / g.roi_h, 0.000001f);
    g.sin = std::sin(angle);
    g.cos = std::cos(angle);
    // The length of the unit square's projection on the gradient direction. Dividing by it makes a
    // linear gradient run from 0 to 1 between opposite corners at any angle (in radians).
    g.extent = std::fabs(g.sin) + std::fabs(g.cos) * g.aspect;
    g.radial = radial;
    return g;
}

float gradient_position(const GradientGeometry& g, std::uint64_t w, std::uint64_t h,
                        std::uint64_t x, std::uint64_t y) {
    const float wf = static_cast<float>(g.banded ? g.frame_width : w);
    const float hf = static_cast<float>(g.banded ? g.frame_height : h);
    // Rows are added as integers before the conversion, so row 3 of a band starting at 256 gets
    // exactly the value of frame row 259.
    const float row = static_cast<float>((g.banded ? g.first_row : 0) + y);
    const float ny = (row + 0.5f) / hf * g.roi_h + g.roi_y - 0.5f;
    // Samples at the pixel centre, relative to the picture's middle: with the full region and 4
    // columns, column 0 is 0.5 / 4 - 0.5 = -0.375.
    const float nx = (static_cast<float>(x) + 0.5f) / wf * g.roi_w + g.roi_x - 0.5f;
    float t;
    if (g.radial) {
        // Position 1 is reached at the middle of each edge, so corners (about 1.41) are held at 1.
        // Aspect is not applied, which makes the rings ellipses on a frame that is not square.
        t = 2.0f * std::sqrt(nx * nx + ny * ny);
    } else {
        t = std::max((g.cos * nx * g.aspect + g.sin * ny) / std::max(g.extent, 0.000001f) + 0.5f,
                     0.0f);
    }
    return std::min(t, 1.0f);
}

namespace {

// The lane forms of gradient_position and eval_gradient: the same operations in the same order
// (selects for the branches), so every lane gives the bits of the scalar functions.
namespace gradient_lanes {

// The comparison is written in the order std::min uses, so a NaN lane passes through as it does in
// the scalar code.
template <class F>
TERVIX_LANE_INLINE F min1(F v) {
    return 1.0f < v ? vmath::splat<F>(1.0f) : v;
}

// The colour and opacity at t of every lane.
template <class F>
TERVIX_LANE_INLINE void eval(const GradientTable& t, F tt, F& r, F& g, F& b, F& a) {
    const std::size_t n = t.positions.size();
    const F x = tt * 100.0f;
    r = vmath::splat<F>(t.colours[n - 1][0]);
    g = vmath::splat<F>(t.colours[n - 1][1]);
    b = vmath::splat<F>(t.colours[n - 1][2]);
    a = vmath::splat<F>(t.alphas[n - 1]);
    // The first segment holding x wins: segments are taken from the last to the first.
    for (std::size_t i = n - 1; i-- > 0;) {
        const float p0 = t.positions[i], p1 = t.positions[i + 1];
        const auto inside = (p0 <= x) & (x <= p1);
        // Purely a shortcut: with no lane inside, the selects below would change nothing.
        if (!vmath::any(inside)) continue;
        const float h = std::clamp(t.midpoints[i] / 100.0f, 0.05f, 0.95f);
        const F q = (x - p0) / std::max(p1 - p0, 0.000001f);
        const F f = q < 0.0f ? vmath::splat<F>(0.0f) : min1(q);
        // Both arms are computed for all lanes and one is picked, so h has to be valid for either
        // division.
        const F u = f <= h ? f * 0.5f / h : 0.5f + (f - h) * 0.5f / (1.0f - h);
        const std::array<float, 3>& c0 = t.colours[i];
        const std::array<float, 3>& c1 = t.colours[i + 1];
        r = inside ? c0[0] + u * (c1[0] - c0[0]) : r;
        g = inside ? c0[1] + u * (c1[1] - c0[1]) : g;
        b = inside ? c0[2] + u * (c1[2] - c0[2]) : b;
        a = inside ? t.alphas[i] + u * (t.alphas[i + 1] - t.alphas[i]) : a;
    }
    // The ends are written after the segments, and the first stop after the last, because later
    // writes win here. That reproduces the priority of the scalar early returns.
    const auto last = x >= t.positions[n - 1];
    r = last ? vmath::splat<F>(t.colours[n - 1][0]) : r;
    g = last ? vmath::splat<F>(t.colours[n - 1][1]) : g;
    b = last ? vmath::splat<F>(t.colours[n - 1][2]) : b;
    a = last ? vmath::splat<F>(t.alphas[n - 1]) : a;
    const auto first = x <= t.positions[0];
    r = first ? vmath::splat<F>(t.colours[0][0]) : r;
    g = first ? vmath::splat<F>(t.colours[0][1]) : g;
    b = first ? vmath::splat<F>(t.colours[0][2]) : b;
    a = first ? vmath::splat<F>(t.alphas[0]) : a;
}

// The row's pixels: what gradient_position computes once per row, and the column's share.
struct RowPlace {
    float wf;
    float ny;
    // The sine product is the same for the whole row, so it is worked out once; the lane sum then
    // adds the same value as the scalar expression.
    float sin_ny;
};

template <class F>
TERVIX_LANE_INLINE F position(const GradientGeometry& g, const RowPlace& p, F xf) {
    const F nx = (xf + 0.5f) / p.wf * g.roi_w + g.roi_x - 0.5f;
    if (g.radial) return min1(2.0f * vmath::sqrt(nx * nx + p.ny * p.ny));
    const F v = (g.cos * nx * g.aspect + p.sin_ny) / std::max(g.extent, 0.000001f) + 0.5f;
    return min1(v < 0.0f ? vmath::splat<F>(0.0f) : v);
}

// Columns [0, w) of one row into out (4 floats per pixel): the gradient, or with `under` the
// gradient over those pixels at its opacity times `opacity`, their alpha kept.
template <class F>
TERVIX_LANE_INLINE void row(const GradientTable& table, const GradientGeometry& g,
                            const RowPlace& p, std::uint64_t w, const float* under, float opacity,
                            float* out) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    // Columns in the lane order of detail::transpose_pixels (0, 2, 4, 6, 1, 3, 5, 7 for eight).
    F order;
    if constexpr (kN == 8)
        order = F{0.0f, 2.0f, 4.0f, 6.0f, 1.0f, 3.0f, 5.0f, 7.0f};
    else
        order = F{0.0f, 1.0f, 2.0f, 3.0f};
    // Handles kN pixels at once. The pixels below must be loaded in the same column order as the
    // positions, or colours would mix with the wrong neighbours.
    const auto group = [&](std::uint64_t x, const float* below, float* dst) TERVIX_LANE_LAMBDA {
        F r, gr, b, a;
        eval(table, position(g, p, order + static_cast<float>(x)), r, gr, b, a);
        if (below) {
            F sr, sg, sb, sa;
            detail::load_pixel_group(below, sr, sg, sb, sa);
            // With opacity 0.5 and gradient alpha 0.5, k is 0.25, so 0.2 under a gradient value of
            // 1.0 becomes 0.2 + 0.25 * 0.8 = 0.4.
            const F k = opacity * a;
            r = sr + k * (r - sr);
            gr = sg + k * (gr - sg);
            b = sb + k * (b - sb);
            a = sa;
        }
        detail::transpose_pixels(r, gr, b, a);
        // After the transpose the four vectors hold consecutive interleaved pixels; memcpy writes
        // them without requiring an aligned destination.
        std::memcpy(dst, &r, sizeof(F));
        std::memcpy(dst + kN, &gr, sizeof(F));
        std::memcpy(dst + 2 * kN, &b, sizeof(F));
        std::memcpy(dst + 3 * kN, &a, sizeof(F));
    };
    std::uint64_t x = 0;
    for (; x + kN <= w; x += kN) group(x, under ? under + 4 * x : nullptr, out + 4 * x);
    if (x < w) {
        // The leftover pixels go through full-size buffers, so nothing is read or written past the
        // row's end. For 11 columns and 8 lanes, the last 3 pixels copy 12 floats each way.
        float pad[4 * kN] = {}, pad_under[4 * kN] = {};
        if (under) std::memcpy(pad_under, under + 4 * x, (w - x) * 4 * sizeof(float));
        group(x, under ? pad_under : nullptr, pad);
        std::memcpy(out + 4 * x, pad, (w - x) * 4 * sizeof(float));
    }
}

// Flatten pulls the template's calls into this function so they are built for AVX2. Call it only
// on a processor that has AVX2; lane_row chooses by the lane set it is given.
__attribute__((target("avx2"), flatten)) void row_avx2(const GradientTable& table,
                                                       const GradientGeometry& g,
                                                       const RowPlace& p, std::uint64_t w,
                                                       const float* under, float opacity,
                                                       float* out) {
    row<vmath::F8>(table, g, p, w, under, opacity, out);
}
__attribute__((flatten)) void row_portable(const GradientTable& table, const GradientGeometry& g,
                                           const RowPlace& p, std::uint64_t w, const float* under,
                                           float opacity, float* out) {
    row<vmath::F4>(table, g, p, w, under, opacity, out);
}

}  // namespace gradient_lanes

}  // namespace

namespace {

// gradient_row, or with `under` gradient_overlay_row.
void lane_row(const GradientTable& table, const GradientGeometry& g, std::uint64_t w,
              std::uint64_t h, std::uint64_t y, const float* under, float opacity, float* out,
              vmath::LaneSet set) {
    // Columns as floats in lanes are exact below 2^24.
    if (w >= (std::uint64_t{1} << 24)) {
        // Converting each column number directly rounds once, whereas lanes would round the
        // group's start and then round again when adding the offset.
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::array<float, 4> c = eval_gradient(table, gradient_position(g, w, h, x, y));
            float* o = out + 4 * x;
            if (!under) {
                std::copy(c.begin(), c.end(), o);
                continue;
            }
            const float* s = under + 4 * x;
            const float k = opacity * c[3];
            for (int i = 0; i < 3; ++i) o[i] = s[i] + k * (c[i] - s[i]);
            o[3] = s[3];
        }
        return;
    }
    // These row terms repeat gradient_position operation for operation; a change to either must be
    // made in both to keep the bits equal.
    const float hf = static_cast<float>(g.banded ? g.frame_height : h);
    const float row = static_cast<float>((g.banded ? g.first_row : 0) + y);
    const float ny = (row + 0.5f) / hf * g.roi_h + g.roi_y - 0.5f;
    const gradient_lanes::RowPlace place{static_cast<float>(g.banded ? g.frame_width : w), ny,
                                         g.sin * ny};
    if (set == vmath::LaneSet::Avx2)
        gradient_lanes::row_avx2(table, g, place, w, under, opacity, out);
    else
        gradient_lanes::row_portable(table, g, place, w, under, opacity, out);
}

}  // namespace

void gradient_row(const GradientTable& table, const GradientGeometry& g, std::uint64_t w,
                  std::uint64_t h, std::uint64_t y, float* out, vmath::LaneSet set) {
    // Null pixels below select the plain gradient, and the opacity passed with them is not used.
    lane_row(table, g, w, h, y, nullptr, 1.0f, out, set);
}

// `under` holds this row's w pixels, 4 floats each, and must not be null: a null pointer would
// write the bare gradient with its own alpha.
void gradient_overlay_row(const GradientTable& table, const GradientGeometry& g, std::uint64_t w,
                          std::uint64_t h, std::uint64_t y, const float* under, float opacity,
                          float* out, vmath::LaneSet set) {
    lane_row(table, g, w, h, y, under, opacity, out, set);
}

}  // namespace tervix::engine
