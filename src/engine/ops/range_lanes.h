// The lane kernel of the range mask: windows of encoded luma, HSV saturation and HSV hue, each
// with soft shoulders, multiplied together. Run through map_pixel_lanes_to_plane (hue_lanes.h),
// so one pixel, four lanes and eight lanes give the same bits.
#pragma once

#include "engine/ops/color_math.h"
#include "engine/ops/hue_lanes.h"
#include "engine/vmath.h"

namespace tervix::engine {

// The windows as the node's parameters give them: "hue_center" reduced to [0, 360), "softness"
// at least 0.0001, the hue window off from a half width of 179.5.
struct RangeMaskWindow {
    float luma_low = 0.0f, luma_high = 1.0f;
    float sat_low = 0.0f, sat_high = 1.0f;
    float hue_center = 0.0f, hue_width = 180.0f;
    float softness = 0.1f;
    bool hue_on = false;
    bool invert = false;
};

// The window's edges: each lower shoulder rises to its low end, each upper one from its high end,
// the hue shoulder is softness * 180 degrees wide.
struct RangeEdges {
    RampEdge luma_low, luma_high, sat_low, sat_high, hue;
    float hue_center = 0.0f;
    bool hue_on = false;
    bool invert = false;
};
inline RangeEdges range_edges(const RangeMaskWindow& w) {
    const float soft = w.softness;
    return {ramp_edge(w.luma_low - soft, w.luma_low),
            ramp_edge(w.luma_high, w.luma_high + soft),
            ramp_edge(w.sat_low - soft, w.sat_low),
            ramp_edge(w.sat_high, w.sat_high + soft),
            ramp_edge(w.hue_width, w.hue_width + soft * 180.0f),
            w.hue_center,
            w.hue_on,
            w.invert};
}

// HSV saturation and hue (degrees in [0, 360)) of linear values; both 0 where the largest
// component or the spread is below 1e-6 (grey and black). A NaN component is passed over when
// the largest and smallest are chosen.
template <class F>
struct SaturationHue {
    F saturation;
    F hue;
};
template <class F>
TERVIX_LANE_INLINE SaturationHue<F> hsv_saturation_hue(F r, F g, F b) {
    const auto larger = [](F a, F c) TERVIX_LANE_LAMBDA { return (c > a) | (a != a) ? c : a; };
    const auto smaller = [](F a, F c) TERVIX_LANE_LAMBDA { return (c < a) | (a != a) ? c : a; };
    const F mx = larger(larger(r, g), b);
    const F mn = smaller(smaller(r, g), b);
    const F delta = mx - mn;
    const auto colour = ((mx < 0.000001f) | (delta < 0.000001f)) == 0;
    // The sector of the largest component: its numerator lies within +-delta (or is NaN), so the
    // sector is in [-1, 5] and the hue in [-60, 300] before negative hues are raised by 360.
    const auto red = mx == r;
    const auto green = (red == 0) & (mx == g);
    const F num = red ? g - b : (green ? b - r : r - g);
    const F base =
        red ? vmath::splat<F>(0.0f) : (green ? vmath::splat<F>(2.0f) : vmath::splat<F>(4.0f));
    const F degrees = (num / delta + base) * 60.0f;
    const F hue = degrees < 0.0f ? degrees + 360.0f : degrees;
    const F zero = vmath::splat<F>(0.0f);
    return {colour ? delta / mx : zero, colour ? hue : zero};
}

struct RangeWindowLanes {
    template <class F>
    TERVIX_LANE_INLINE F operator()(const RangeEdges& e, F r, F g, F b, F) const {
        const F l = vmath::clamp01(color::encode(vmath::max0(color::luma(r, g, b))));
        const SaturationHue<F> sh = hsv_saturation_hue(r, g, b);
        const F luma_w = smootherstep_at(e.luma_low, l) * (1.0f - smootherstep_at(e.luma_high, l));
        const F sat_w = smootherstep_at(e.sat_low, sh.saturation) *
                        (1.0f - smootherstep_at(e.sat_high, sh.saturation));
        F value = luma_w * sat_w;
        if (e.hue_on) {
            const F d = vmath::abs(sh.hue - e.hue_center);
            const F around = 360.0f - d;
            const F distance = around < d ? around : d;
            value = value * (1.0f - smoothstep_at(e.hue, distance));
        }
        return e.invert ? 1.0f - value : value;
    }
};

}  // namespace tervix::engine
