// The colour bend ("tervix.color_bend"): a pixel's point on the hue and saturation plane, HSV
// saturation s at HSV hue h mapped to (s cos h, s sin h), is pushed by the shift from the source
// point to the destination point, scaled by a smooth falloff around the source; the colour is
// rebuilt from the moved hue and saturation at the pixel's own luma.
#pragma once

#include "engine/buffers.h"
#include "graph/param.h"

namespace tervix::engine {

struct ColorBend {
    float amount = 1.0f;          // 0..1
    float falloff = 1.0f / 3.0f;  // at least 0.0001
    float sx = 0.5f, sy = 0.0f;   // the source point
    float dx = 0.0f, dy = 0.0f;   // destination minus source
};

// "amount" (percent), "falloff", "src_hue", "src_sat", "dst_hue", "dst_sat" (hues in degrees).
ColorBend color_bend_settings(const graph::ParamMap& params);
// Nothing moves: amount 0 or a shift below 0.000001 on both axes.
bool color_bend_is_identity(const ColorBend& s);
RgbaPixel color_bend_pixel(const ColorBend& s, RgbaPixel px);

}  // namespace tervix::engine
