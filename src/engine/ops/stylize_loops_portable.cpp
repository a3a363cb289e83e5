// The row loops of the view transform and chromatic adaptation, compiled for the portable set (see
// engine/ops/pixel_kernels.h).
#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, ViewTransformSettings, ViewTransformLanes);
TERVIX_LANE_ROWS(portable, ChromaticAdaptSettings, ChromaticAdaptLanes);

}  // namespace tervix::engine
