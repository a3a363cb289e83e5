// The tone equaliser ("tervix.tone_eq"): brightens or darkens regions of the picture by their
// smoothed brightness in stops, so that local contrast inside a region is kept. Its smoothing is
// a self-guided filter on log2 luminance whose radius follows the whole picture, and the helpers
// here are what the band planner, the preview's "tone" plane and the operation share.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/buffers.h"
#include "engine/plane_filters.h"
#include "engine/vmath.h"
#include "graph/param.h"

namespace tervix::engine {

// The smoothing radius in pixels: (0.004 + 0.028 s) x min(W, H) truncated, s = "smoothing"
// (default 50) clamped to [0, 100] / 100, (W, H) the band frame's size when one is set, else the
// given size. The band planner gives the node 2r + 2 rows of halo.
std::uint64_t tone_eq_smoothing_radius(const graph::ParamMap& params, std::uint64_t width,
                                       std::uint64_t height);

// log2 of the smoothed luminance of every pixel: the self-guided smoothing (epsilon 0.09) of
// L = log2(max(luma, 1e-7)) at tone_eq_smoothing_radius. A plane charged to the thread's memory
// cap (MemoryError thrown on a refusal). Reads the band frame: call on the evaluating thread.
WorkPlane tone_eq_smoothed_log(const graph::ParamMap& params, const RgbaImage& image);
// The smoothed luminance in linear units (2 to the power of the smoothed log), as a new list:
// the preview's "tone" plane.
std::vector<float> tone_eq_luminance_plane(const graph::ParamMap& params, const RgbaImage& image);

// Stops of a linear value relative to middle grey, clamp(log2(x / 0.18), -8, 6): 0 gives -8, a
// negative value or NaN gives NaN.
template <class F>
TERVIX_LANE_INLINE F log_exposure(F x) {
    const F stops = vmath::log2(x / 0.18f);
    const F low = vmath::splat<F>(-8.0f);
    const F high = vmath::splat<F>(6.0f);
    return stops < -8.0f ? low : (stops > 6.0f ? high : stops);
}

}  // namespace tervix::engine
