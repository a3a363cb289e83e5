// The tone equaliser ("tervix.tone_eq"): brightens or darkens regions of the picture by their
// smoothed brightness in stops, so that local contrast inside a region is kept. Its smoothing is
// a self-guided filter on log2 luminance whose radius follows the whole picture, and the helpers
// here are what the band planner, the preview's "tone" plane and the operation share. The
// smoothing depends only on the input picture and the radius, so a point dragged on the curve
// re-renders with the smoothed plane of the frame before (the smoothing cache below).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/buffers.h"
#include "engine/node_value.h"
#include "engine/plane_filters.h"
#include "engine/vmath.h"
#include "graph/param.h"

namespace tervix::graph {
struct Node;
}

namespace tervix::engine {

// The smoothing radius in pixels: (0.004 + 0.028 s) x min(W, H) truncated, s = "smoothing"
// (default 50) clamped to [0, 100] / 100, (W, H) the band frame's size when one is set, else the
// given size. The band planner gives the node 2r + 2 rows of halo.
std::uint64_t tone_eq_smoothing_radius(const graph::ParamMap& params, std::uint64_t width,
                                       std::uint64_t height);

// log2 of the smoothed luminance of every pixel: the self-guided smoothing (epsilon 0.09) of
// L = log2(max(luma, 1e-7)) at tone_eq_smoothing_radius. A plane charged to the thread's memory
// cap (MemoryError thrown on a refusal). Reads the band frame: call on the evaluating thread.
// Its per-pixel loops run on `set`.
WorkPlane tone_eq_smoothed_log(const graph::ParamMap& params, const RgbaImage& image,
                               vmath::LaneSet set = vmath::best_lane_set());
// The smoothed luminance in linear units (2 to the power of the smoothed log), as a new list:
// the preview's "tone" plane.
std::vector<float> tone_eq_luminance_plane(const graph::ParamMap& params, const RgbaImage& image);

// ---- the smoothing cache ----
//
// Process-wide, behind one mutex: at most kToneEqSmoothingsKept smoothed planes, the oldest
// leaving first, each under its input picture held weakly (matched by owner identity, never by
// buffer address, so a copy with the same pixels is another picture) and its radius. Planes of
// pictures above kToneEqMostCachedPixels are not kept, so the cache holds at most two 2048 x 2048
// planes (32 MiB) beside the render budgets. Not consulted while a band frame is set: a band's
// smoothing reads the band frame. A hit gives the very plane computed before: the same floats.
inline constexpr std::size_t kToneEqSmoothingsKept = 2;
inline constexpr std::uint64_t kToneEqMostCachedPixels = 2048ull * 2048ull;

// The smoothed brightness in stops of every pixel, log_exposure(2^t) of tone_eq_smoothed_log's t
// (in a band, of the rows the band keeps): the cached plane when the same picture was smoothed at
// the same radius before, else a new one (kept when small enough). Evaluating thread.
std::shared_ptr<const WorkPlane> tone_eq_brightness_of(const graph::ParamMap& params,
                                                       const SharedImage& image,
                                                       vmath::LaneSet set = vmath::best_lane_set());
// The operation's output for the whole of `image`: every colour channel times 2^gain, the gain
// read from the node's curve at each pixel's brightness (a plane of tone_eq_brightness_of), with
// the loops on `set` (the operation itself runs on best_lane_set()).
RgbaImage tone_eq_gains(const graph::Node& node, const RgbaImage& image, const float* brightness,
                        vmath::LaneSet set);
// How many smoothed planes the operation has computed since the process started.
std::uint64_t tone_eq_smoothings_computed();
// Empties the cache (planes stay alive while renders hold them).
void clear_tone_eq_smoothing_cache();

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
