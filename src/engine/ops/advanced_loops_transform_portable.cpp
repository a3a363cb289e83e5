// The advanced family's colour transform row loop, compiled for the portable set (see
// advanced_kernels.h).
#include "engine/ops/advanced_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, ColorTransformSettings, ColorTransformLanes);

}  // namespace tervix::engine
