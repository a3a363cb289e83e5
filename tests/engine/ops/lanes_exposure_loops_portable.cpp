// The row loops of exposure's run-time choosing lane kernel, compiled for the portable set, for the lane
// kernel tests (see lanes_exposure_test.cpp).
#include "engine/ops/color_kernels.h"
#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, ExposureSettings, ExposureLanes);

}  // namespace tervix::engine
