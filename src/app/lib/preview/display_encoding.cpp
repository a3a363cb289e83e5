#include "app/lib/preview/display_encoding.h"

#include <algorithm>
#include <cmath>

namespace tervix::app {

float encode_display_255(float linear) {
    // A value that is not a number counts as 0, like every value below 0.
    const float v = linear > 0.0f ? linear : 0.0f;
    const float encoded = v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    return std::min(encoded, 1.0f) * 255.0f;
}

void encode_display_255(float* out, const float* in) {
    for (int c = 0; c < 3; ++c) out[c] = encode_display_255(in[c]);
}

}  // namespace tervix::app
