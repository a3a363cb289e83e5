// The curves' row loop for the hue-preserving master curve and the channel curves, compiled for
// AVX2 (see engine/ops/curves_kernels.h).
#include "engine/ops/curves_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx2, curves_lanes::CurvesSettings,
                 curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, false>);

}  // namespace tervix::engine
