/*
 * Weights mask values by a depth map, after working out which window of the whole picture a plane
 * covers so that the two line up. finish_mask is the closing step: it inverts if asked, then calls
 * apply_depth_gate, which gets a plane of the mask's size from op_depth_plane and turns each depth
 * into a weight through DepthWindow, DepthBand or plain nearness. The frame geometry comes from
 * the params or from the current band. sample_depth_at and box_sum_2d stand apart from that path:
 * one bilinear depth read, and plain sums over square windows.
 */
#include "engine/mask_frame.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/band_state.h"
#include "engine/crop_geometry.h"
#include "engine/input_plane.h"
#include "engine/op_context.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Null for a missing entry lets callers tell an absent number from a 0.
const double* number_entry(const graph::ParamMap& params, std::string_view name) {
    auto it = params.find(name);
    return it == params.end() ? nullptr : it->second.as_number();
}

// A smooth start of a ramp at each end.
float knee(float u, float k) {
    // Between -k and k a parabola replaces the corner at 0, meeting both straight parts with equal
    // slope: for k = 0.2, u = 0 gives 0.05 and u = 0.2 gives 0.2. With k = 0 a negative u passes
    // through unchanged, so the caller must clamp the result.
    if (k <= 0.0f || u >= k) return u;
    if (u <= -k) return 0.0f;
    return (u + k) * (u + k) / (4.0f * k);
}

// The gate's own depth window around a nearness.
struct DepthWindow {
    bool on = false;
    float center = 0.5f;
    float range = 0.1f;
    float soft = 0.1f;
};

DepthWindow depth_window_from_params(const graph::ParamMap& params) {
    DepthWindow w;
    w.on = bool_param_or(params, "depth_band", false);
    w.center = clamp01(number_param_or(params, "depth_center", 0.5f));
    w.range = std::clamp(max0(number_param_or(params, "depth_range", 0.1f)), 0.0f, 0.5f);
    w.soft = std::clamp(max0(number_param_or(params, "depth_band_soft", 0.1f)), 0.0f, 0.5f);
    return w;
}

// Full weight within range of the center, then a smoothstep down to 0 across soft. With center
// 0.5, range 0.1 and soft 0.1, nearness 0.65 has e = 0.15, t = 0.5 and weight 0.5. The test on
// soft also keeps the division below it from dividing by 0.
float window_weight(const DepthWindow& w, float nearness) {
    const float e = std::fabs(nearness - w.center);
    if (e <= w.range) return 1.0f;
    if (w.soft <= 0.0f) return 0.0f;
    const float t = clamp01((e - w.range) / w.soft);
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

// One value of a single-channel view of an input (a mask's value or an image's red channel).
struct ValueView {
    // Borrowed from the input's buffer, so a view must not outlive the inputs it was taken from.
    const float* data = nullptr;
    std::uint64_t stride = 1;
    std::uint64_t width = 0;
    std::uint64_t height = 0;

    float at(std::uint64_t x, std::uint64_t y) const {
        // A NaN counts as 0 here, which keeps it from spreading through the interpolation in
        // sample_depth_at.
        const float v = data[(y * width + x) * stride];
        return std::isnan(v) ? 0.0f : v;
    }
};

std::optional<ValueView> non_empty_view(const GatheredInputs& inputs, std::string_view name) {
    const InputEntry* e = find_input(inputs, name);
    if (!e) return std::nullopt;
    ValueView v;
    // An image holds four floats a pixel, so stride 4 from the first float stays on the red
    // channel.
    if (const SharedImage* img = as_image(e->value))
        v = {(*img)->data.data(), 4, (*img)->width, (*img)->height};
    else {
        const MaskPlane& m = **as_mask(e->value);
        v = {m.data.data(), 1, m.width, m.height};
    }
    if (v.width == 0 || v.height == 0) return std::nullopt;
    return v;
}

// Offsets handed to the plane reader stay within 2^52 pixels: a window that far from its frame
// reads the frame's edge either way, and the reader's own index arithmetic cannot overflow.
std::int64_t bounded_offset(std::int64_t a, std::int64_t b) {
    constexpr std::int64_t kReach = std::int64_t{1} << 52;
    std::int64_t r = 0;
    // The difference overflows upwards only for a negative b and downwards only for a positive
    // one, so the sign of b tells which end to take.
    if (__builtin_sub_overflow(a, b, &r)) r = b < 0 ? kReach : -kReach;
    return std::clamp(r, -kReach, kReach);
}

std::int64_t signed_count(std::uint64_t v) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Capped before the cast, since a larger count would come out negative.
    return static_cast<std::int64_t>(std::min(v, kMax));
}

// Sums of one line window per element: along rows (axis 0) or columns (axis 1).
void window_sums(std::span<const double> in, std::span<double> out, std::uint64_t w,
                 std::uint64_t h, std::uint64_t r, int axis) {
    // Every sum is taken afresh, so no rounding carries over between elements, but the cost grows
    // with r. Each task writes only its own row of out, while axis 1 reads other rows of in: the
    // two buffers must not overlap.
    parallel_for_each_row(h, [&](std::uint64_t y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const std::uint64_t pos = axis == 0 ? x : y;
            const std::uint64_t len = axis == 0 ? w : h;
            const std::uint64_t lo = pos > r ? pos - r : 0;
            // The window is cut at the line's ends, not padded. len - 1 needs a line of at least
            // one element, which box_sum_2d checks first.
            const std::uint64_t hi = std::min(sat_add(pos, r), len - 1);
            double s = 0.0;
            for (std::uint64_t k = lo; k <= hi; ++k) s += axis == 0 ? in[y * w + k] : in[k * w + x];
            out[y * w + x] = s;
        }
    });
}

}  // namespace

// ---- frame geometry ----

FrameGeometry frame_geometry_from_params(const graph::ParamMap& params, std::uint64_t w,
                                         std::uint64_t h) {
    const double* fw = number_entry(params, "frame_w");
    const double* fh = number_entry(params, "frame_h");
    // The negated comparisons reject NaN as well as sizes below 1; the plane then counts as its
    // own whole frame.
    if (!fw || !fh || !(*fw >= 1.0) || !(*fh >= 1.0)) return {w, h, 0, 0};
    const double* x0 = number_entry(params, "frame_x0");
    const double* y0 = number_entry(params, "frame_y0");
    return {saturating_cast<std::uint64_t>(*fw), saturating_cast<std::uint64_t>(*fh),
            x0 ? saturating_cast<std::int64_t>(*x0) : 0,
            y0 ? saturating_cast<std::int64_t>(*y0) : 0};
}

FrameGeometry frame_geometry_from_band(std::uint64_t w, std::uint64_t h) {
    // The band applies only to a plane of exactly its width and row count; any other size is taken
    // as a full frame.
    if (const auto band = band_frame_copy(); band && band->width == w && band->rows == h)
        return {w, band->height, 0,
                saturating_cast<std::int64_t>(static_cast<double>(band->row_offset))};
    return {w, h, 0, 0};
}

FrameGeometry frame_geometry(const graph::ParamMap& params, std::uint64_t w, std::uint64_t h) {
    // The mere presence of frame_w decides: even with an unusable value the band is not consulted.
    if (params.contains("frame_w")) return frame_geometry_from_params(params, w, h);
    return frame_geometry_from_band(w, h);
}

// ---- depth ----

float DepthBand::weight(float v) const {
    if (!on) return v;
    // With white at or below black the divisor becomes 0.000001, and the ramp turns into almost a
    // step at black.
    float e = (v - black) / std::max(white - black, 0.000001f);
    e = knee(e, black_soft);
    float g = 1.0f - e;
    // The ramp is flipped so that the same knee rounds its white end, and flipped back below. With
    // black 0.2, white 0.8, gamma 2 and no softness, v = 0.35 gives e = 0.25, g = 0.75, lifted =
    // 0.25 and a weight of 0.5.
    g = knee(g, white_soft);
    const float lifted = std::clamp(1.0f - g, 0.0f, 1.0f);
    return std::pow(lifted, 1.0f / gamma);
}

DepthBand depth_band_from_params(const graph::ParamMap& params) {
    DepthBand b;
    b.black = number_param_or(params, "depth_black", 0.0f);
    b.white = number_param_or(params, "depth_white", 1.0f);
    const float gamma = number_param_or(params, "depth_gamma", 1.0f);
    // The floor keeps the exponent 1 / gamma in weight at 10 or less.
    b.gamma = gamma >= 0.1f ? gamma : 0.1f;  // NaN too
    // A percentage: 100 gives a knee of 0.25, measured on the ramp where black is 0 and white is
    // 1.
    b.black_soft = number_param_or(params, "depth_black_soft", 0.0f) / 100.0f * 0.25f;
    b.white_soft = number_param_or(params, "depth_white_soft", 0.0f) / 100.0f * 0.25f;
    b.on = !(b.black == 0.0f && b.white == 1.0f && b.gamma == 1.0f && b.black_soft == 0.0f &&
             b.white_soft == 0.0f);
    return b;
}

std::optional<std::vector<float>> op_depth_plane(const graph::ParamMap& params,
                                                 const GatheredInputs& inputs, std::uint64_t w,
                                                 std::uint64_t h) {
    PlaneFrame at;
    // An explicit frame wins over depth_roi_*, which is looked at only when the params describe no
    // window.
    const FrameGeometry framed = frame_geometry_from_params(params, w, h);
    if (framed.x0 != 0 || framed.y0 != 0 || framed.fw != w || framed.fh != h) {
        // The depth map covers the whole frame; the output is a window of it.
        at = {true, bounded_offset(0, framed.x0), bounded_offset(0, framed.y0), framed.fw,
              framed.fh};
    } else if (params.contains("depth_roi_w")) {
        // The depth map was computed for this part of the picture (in a band: of the band's
        // frame).
        const CropRect roi{number_param_or(params, "depth_roi_x", 0.0f),
                           number_param_or(params, "depth_roi_y", 0.0f),
                           number_param_or(params, "depth_roi_w", 1.0f),
                           number_param_or(params, "depth_roi_h", 1.0f)};
        const FrameGeometry frame = frame_geometry_from_band(w, h);
        const CropPixels px = crop_rect_pixels(frame.fw, frame.fh, roi);
        // The offset is the region's corner seen from the plane's own origin: a region starting at
        // row 300, in a band whose first row is 200, lies at 100.
        at = {true, bounded_offset(signed_count(px.x), frame.x0),
              bounded_offset(signed_count(px.y), frame.y0), px.width, px.height};
    }
    return read_input_plane(inputs, "depth", w, h, at);
}

std::optional<float> sample_depth_at(const GatheredInputs& inputs, std::uint64_t fw,
                                     std::uint64_t fh, std::int64_t x, std::int64_t y) {
    auto view = non_empty_view(inputs, "depth");
    if (!view) view = non_empty_view(inputs, "raster");
    if (!view) return std::nullopt;
    const auto iw = static_cast<float>(view->width);
    const auto ih = static_cast<float>(view->height);
    // Pixel centres are matched, hence the half pixels: for x = 10 in a frame 200 wide and a map
    // 100 wide, sx = 10.5 / 2 - 0.5 = 4.75, three quarters of the way from column 4 to 5. The
    // clamp holds positions outside the frame at the map's edge.
    const float sx = std::clamp(
        (static_cast<float>(x) + 0.5f) * iw / static_cast<float>(std::max<std::uint64_t>(fw, 1)) -
            0.5f,
        0.0f, iw - 1.0f);
    const float sy = std::clamp(
        (static_cast<float>(y) + 0.5f) * ih / static_cast<float>(std::max<std::uint64_t>(fh, 1)) -
            0.5f,
        0.0f, ih - 1.0f);
    const auto i = static_cast<std::uint64_t>(sx);
    const auto j = static_cast<std::uint64_t>(sy);
    const std::uint64_t i1 = std::min(i + 1, view->width - 1);
    const std::uint64_t j1 = std::min(j + 1, view->height - 1);
    const float fx = sx - static_cast<float>(i);
    const float fy = sy - static_cast<float>(j);
    const float top = view->at(i, j) + (view->at(i1, j) - view->at(i, j)) * fx;
    const float bottom = view->at(i, j1) + (view->at(i1, j1) - view->at(i, j1)) * fx;
    // This is the depth as stored, not the nearness 1 - depth that the gate works with.
    return clamp01(top + (bottom - top) * fy);
}

void apply_depth_gate(const graph::ParamMap& params, const GatheredInputs& inputs,
                      MaskPlane& mask) {
    if (!bool_param_or(params, "depth_on", false)) return;
    const auto depth = op_depth_plane(params, inputs, mask.width, mask.height);
    // Without a depth plane the mask stays as it is, even when depth_invert is set.
    if (!depth) return;
    const bool invert = bool_param_or(params, "depth_invert", false);
    const DepthBand band = depth_band_from_params(params);
    const DepthWindow window = depth_window_from_params(params);
    const std::uint64_t n = std::min<std::uint64_t>(depth->size(), mask.pixel_count());
    float* values = mask.data.data();
    const float* d = depth->data();
    parallel_rows(n, 4096, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            const float nearness = 1.0f - clamp01(d[i]);
            // The window takes precedence over the band, and with neither on the nearness itself
            // is the weight: depth 0.2 scales the mask by 0.8.
            float weight = nearness;
            if (window.on)
                weight = window_weight(window, nearness);
            else if (band.on)
                weight = band.weight(nearness);
            if (invert) weight = 1.0f - weight;
            values[i] *= weight;
        }
    });
}

NodeValue finish_mask(const graph::ParamMap& params, const GatheredInputs& inputs, MaskPlane mask,
                      bool invert) {
    // Inversion has to come before the gate. A value of 0.3 under weight 0 becomes 0.7 and then 0;
    // in the other order it would end at 1, opening what the gate had closed.
    if (invert) {
        float* v = mask.data.data();
        parallel_rows(mask.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
            for (std::uint64_t i = begin; i < end; ++i) v[i] = 1.0f - v[i];
        });
    }
    apply_depth_gate(params, inputs, mask);
    return make_mask_value(std::move(mask));
}

// ---- box sums ----

std::vector<double> box_sum_2d(std::span<const double> grid, std::uint64_t w, std::uint64_t h,
                               std::uint64_t r) {
    std::vector<double> rows(w * h);
    std::vector<double> out(w * h);
    // A grid that is too short gives w * h zeros, not an error.
    if (w == 0 || h == 0 || grid.size() < w * h) return out;
    // Summing the row sums down the columns covers the square window without visiting all its
    // cells for every element. Nothing is divided by the count: on a 3 x 3 grid of ones with r = 1
    // the centre gets 9 and a corner 4.
    window_sums(grid, rows, w, h, r, 0);
    window_sums(rows, out, w, h, r, 1);
    return out;
}

}  // namespace tervix::engine
