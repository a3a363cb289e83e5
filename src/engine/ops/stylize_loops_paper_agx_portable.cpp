// The row loops of the paper print and AgX, compiled for the portable set (see
// engine/ops/paper_kernels.h and engine/ops/pixel_kernels.h).
#include "engine/ops/paper_kernels.h"
#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, paper_lanes::PaperKernel, paper_lanes::PaperLanes);
TERVIX_LANE_ROWS(portable, ViewTransformSettings, AgxLanes);

}  // namespace tervix::engine
