// The lens flare's placement of its rig lights: where a light lies in the full picture and the
// linear colour its text gives ("tervix.flare", engine/ops/flare.cpp).
#pragma once

#include <array>
#include <string_view>

#include "engine/params/flare.h"

namespace tervix::engine::ops {

// (u, v) in fractions of the full picture: (px, py) for the kinds "spot" and "point"; any other
// kind lies on the picture's rim at its azimuth (0 right, 90 top), pushed outward by its
// elevation up to 1.8 times the centre-to-edge distance at 90 degrees. `aspect` is width / height.
std::array<float, 2> flare_light_position(const FlareLight& light, float aspect);

// The linear colour of a light's text: leading "#"s dropped, three hexadecimal pairs decoded from
// the sRGB curve; a pair that is missing or does not read counts as 255 (full).
std::array<float, 3> flare_light_colour(std::string_view text);

}  // namespace tervix::engine::ops
