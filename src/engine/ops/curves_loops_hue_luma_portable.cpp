// The curves' row loop for the hue-preserving master curve and the channel curves, then the
// luminance curve, compiled for the portable lane set (see engine/ops/curves_kernels.h).
#include "engine/ops/curves_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, curves_lanes::CurvesSettings,
                 curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, true>);

}  // namespace tervix::engine
