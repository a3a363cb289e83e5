// Linear light to display-encoded values on the 0 to 255 scale, as the vision models read their
// input pictures: negative values as 0, the sRGB transfer curve (12.92 v up to 0.0031308, else
// 1.055 v^(1/2.4) - 0.055), limited to 1, times 255, not rounded.
#pragma once

namespace tervix::app {

// One value.
float encode_display_255(float linear);

// The first three values of a pixel (at least three floats each); a fourth input value is not
// read and the output's fourth, if any, is left alone.
void encode_display_255(float* out, const float* in);

}  // namespace tervix::app
