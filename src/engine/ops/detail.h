// Detail adjustments: the detail-band engine (fine to broad local contrast from an edge-aware
// smoothing of the encoded luminance, pushed back with a soft limit and applied as a brightness
// ratio so that hue and saturation stay), "tervix.clarity" on it, and the texture, clarity and
// dehaze routine of "tervix.detail" and "tervix.standard_color", each amount weighted per tonal
// zone and colour channel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/buffers.h"
#include "engine/plane_filters.h"
#include "engine/vmath.h"
#include "graph/param.h"

namespace tervix::graph {
struct Node;
}  // namespace tervix::graph

namespace tervix::engine {

// ---- zone and channel weights ----

// Weights of one amount: shadows, midtones, highlights, red, green, blue (each percent / 100).
struct ZoneChannelWeights {
    std::array<float, 6> w{1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};
// The numbers "<amount>_shadows", "_midtones", "_highlights", "_red", "_green", "_blue" (100 when
// absent or not a number) / 100; none when all six lie within 1e-6 of 1.
std::optional<ZoneChannelWeights> zone_channel_weights(const graph::ParamMap& params,
                                                       std::string_view amount);
// The factor of a tonal zone weighting for a value t in [0, 1] (the encoded, range-scaled
// luminance): shadows x ws + midtones x wm + highlights x wh.
float zone_factor(const ZoneChannelWeights& z, float t);

// ---- the detail-band engine ----

// The bands: texture, clarity, local contrast.
inline constexpr std::size_t kDetailBands = 3;
using DetailAmounts = std::array<float, kDetailBands>;  // percent
using DetailWeights = std::array<std::optional<ZoneChannelWeights>, kDetailBands>;

// Per pixel the sRGB encoding of max(0, Rec.709 luma) from row `first_row` down: a working plane
// charged to the thread's memory cap (MemoryError thrown on a refusal) whose rows above it are
// unset.
WorkPlane encoded_luma_plane(const RgbaImage& image, std::uint64_t first_row = 0);

// Each band whose amount is not 0, in order, on the image (changed in place): the encoded luma L
// minus its self-guided smoothing at radius round(sqrt(3) max(fraction x max(reference, 1),
// minimum)), pushed back with a soft limit (0.16 above, 0.6 below, gain 2.5), floored at 0.45 L,
// applied as a brightness ratio (pixels whose luma is at most 1e-6 stay). With weights, each
// channel takes the ratio by its weight times the zone factor of the encoded luma x exposure, never
// below the floor. The ratios of the bands multiply; every band reads the input's luma.
RgbaImage detail_bands(RgbaImage image, const DetailAmounts& amounts, const DetailWeights& weights,
                       float reference, float exposure);
// The smoothing radius in pixels of band b (0 texture, 1 clarity, 2 local contrast) at a reference
// size: round(sqrt(3) max(fraction x max(reference, 1), minimum)), at least 1.
std::uint64_t detail_band_radius(std::size_t band, float reference);
// The rows of context a band render needs, as a fraction of the reference size, for the bands
// that are on.
float clarity_halo_fraction(float reference, const std::array<bool, kDetailBands>& on);

// ---- texture, clarity and dehaze ----

// "texture", "clarity" and "dehaze" (percent) with their zone and channel weights, on the image:
// the luminance dehaze, the texture and clarity bands at the whole picture's shorter side
// (roi_fraction) and the colour dehaze, each change weighted per zone and channel of the
// routine's input when weights are set. Alpha passes through. Reads the band frame.
RgbaImage apply_detail_adjustments(const graph::ParamMap& params, RgbaImage image);
// The same routine on a picture the caller keeps, into a new image.
RgbaImage detail_adjustments_of(const graph::ParamMap& params, const RgbaImage& in);

// ---- sharpen and hot pixels ----

// Each of R, G, B sRGB-encoded (negative values as 0), smoothed by the self-guided filter at the
// standard deviation sigma (guided_smooth_sigma) and decoded back: the edge-preserving reference of
// the sharpen, in its plain form. Alpha is 0. Throws MemoryError on a refusal.
RgbaImage smoothed_reference(const RgbaImage& image, float sigma, float epsilon);

// The unsharp mask of "tervix.sharpen" on that reference (regulariser 0.005): every channel of R,
// G, B with d = input - reference becomes input + d x amount where |d| > threshold, else stays;
// alpha passes through. A new image, the same floats as from smoothed_reference, computed channel
// by channel from rows of the encoded channel (a whole picture in strips, without the reference
// image; a band through the box sums carried between bands) in the given lane set. Reads the band
// frame. Throws MemoryError on a refusal.
RgbaImage sharpen_image(const RgbaImage& image, float sigma, float amount, float threshold,
                        vmath::LaneSet set = vmath::best_lane_set());

// Bytes of the strip smoothing a banded sharpen of the node carries from band to band over a
// frame `width` x `height` (its rings, leased outside the working images); 0 when it smooths
// nothing.
std::uint64_t sharpen_carried_bytes(const graph::Node& node, std::uint64_t width,
                                    std::uint64_t height);

// A copy in which every channel of an inner pixel that differs from the median of its eight
// neighbours (the mean of the 4th and 5th in total order, read from the input) by more than the
// threshold becomes that median. The outermost pixels and alpha stay.
RgbaImage remove_hot_pixels(const RgbaImage& image, float threshold);

}  // namespace tervix::engine
