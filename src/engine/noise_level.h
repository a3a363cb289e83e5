// The noise estimate of a photograph, separately for luminance and colour noise, from which the
// denoise tools suggest their strengths. The picture is looked at in 16 x 16 windows: each
// window's spread is measured, the windows are grouped into 8 brightness buckets and a low
// percentile is taken in each, so that texture and edges (which raise the spread) do not count:
// the flattest windows of each brightness decide. Levels are in units of the sRGB-encoded signal.
#pragma once

#include <cstdint>

#include "engine/buffers.h"
#include "engine/vmath.h"

namespace tervix::engine {

inline constexpr std::uint64_t kNoiseWindow = 16;

struct NoiseLevels {
    float luma = 0.0f;
    float chroma = 0.0f;
};

// The samples the estimate measures, in place on the pool: R becomes the encoded luminance, G
// the chroma sample (the encoded distances of red and blue from the luminance); B and alpha are
// left as they were.
void encode_noise_samples(RgbaImage& image);

// The levels of a linear picture (alpha ignored); 0 for a level without a bucket of at least 4
// windows (also for a picture smaller than one window).
NoiseLevels estimate_noise_levels(const RgbaImage& image);
// The same on the given lane set (the portable set when this processor lacks it): every set
// gives the same bits.
NoiseLevels estimate_noise_levels(const RgbaImage& image, vmath::LaneSet lanes);

}  // namespace tervix::engine
