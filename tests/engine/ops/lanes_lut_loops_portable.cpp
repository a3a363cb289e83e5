// The row loops of the 3D look-up's lane kernel, compiled for the portable set, for the lane kernel
// tests (see lanes_view_lut_test.cpp).
#include "engine/ops/lut_kernels.h"
#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, lut_kernel::Settings, lut_kernel::Lanes);

}  // namespace tervix::engine
