// The colour transform's fixed-curve row loops, compiled for the portable set (see
// advanced_kernels.h); apart from the family's other loops so that no one unit grows too large.
#include "engine/ops/advanced_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<0, 0>);
TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<0, 1>);
TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<0, 2>);
TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<1, 0>);
TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<1, 1>);
TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<1, 2>);
TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<2, 0>);
TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<2, 1>);
TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformCurveLanes<2, 2>);

}  // namespace tervix::engine
