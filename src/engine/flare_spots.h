// Bright-spot detection: the few brightest compact light sources of a picture (lamps, specular
// highlights, the sun) for the lens flare to attach a flare to, found on a working picture whose
// long side is 640 pixels whatever the source's size. Called by the application's bright-spot
// command, which reads the options from a flare node and stores the spots in its "spots".
#pragma once

#include <cstdint>
#include <vector>

#include "engine/buffers.h"
#include "engine/downscale.h"
#include "engine/params/flare.h"
#include "graph/param.h"

namespace tervix::engine {

// The long side of the working picture.
inline constexpr std::uint64_t kSpotWorkingSide = 640;

struct SpotOptions {
    std::uint32_t count = 6;  // 1 to 16: how many spots at most
    float threshold = 5.0f;   // 0 to 12: stops above the median brightness
    float min_size = 0.5f;    // 0 to 10: smallest diameter kept, percent of the short side
};

// From a flare node's parameters: "spot_threshold" (5, clamped to [0, 12]), "spot_count" (6,
// rounded, into 1 to 16) and "spot_min_size" (0.5, clamped to [0, 10]); only Numbers count.
SpotOptions spot_options(const graph::ParamMap& params);

// The working picture's size: the long side 640, the other scaled and rounded, at least 1.
std::pair<std::uint64_t, std::uint64_t> spot_working_size(std::uint64_t width,
                                                          std::uint64_t height);

// The spots of a linear picture (alpha ignored), strongest first, at most options.count; the
// first has strength 1 and the others the square root of their share of its raw strength. Never
// fails; empty when nothing stands out.
std::vector<BrightSpot> detect_bright_spots(const RgbaImage& picture, const SpotOptions& options);

// ---- area weights ----

// The area weights of target indices [i0, i1) along an axis of source length n at scale k = n /
// n': target i takes each source j overlapping [i k, (i + 1) k) by (overlap) / k, not
// renormalised (sources at or beyond n give nothing, so an edge list may sum to less than 1).
AreaFilter area_weights_scaled(double k, std::uint64_t n, std::uint64_t i0, std::uint64_t i1);

}  // namespace tervix::engine
