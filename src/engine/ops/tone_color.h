// Tone and colour operations on single pixels: split tone, tone profile, the colour node
// ("tervix.standard_color", whose detail pass is engine/ops/detail.h), channel extract and the
// luminance range mask. The helpers here are shared with other colour chains.
#pragma once

#include "engine/ops/color_math.h"

namespace tervix::engine {

// The tint of a split-tone zone for a hue in degrees and a saturation in percent: k x (colour -
// its luma) with k = saturation / 100 x 0.15 and colour the fully saturated colour of the hue;
// (0, 0, 0) when k is exactly 0.
color::Rgb split_tone_tint(float hue, float saturation);

// The luminance range mask's smoothstep(e0, e1, x): when e0 >= e1, 0 below e0 and 1 from it; else
// t^2 (3 - 2t) with t = clamp((x - e0) / (e1 - e0), 0, 1).
float range_smoothstep(float e0, float e1, float x);

// The luminance range mask of a luma: smoothstep(low - feather, low, y) x (1 - smoothstep(high,
// high + feather, y)), turned over when inverted; feather raised to at least 0.000001.
float luminance_range_pixel(float y, float low, float high, float feather, bool invert);

}  // namespace tervix::engine
