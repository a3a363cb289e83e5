// The row loops of the paper print, the view transform, AgX and chromatic adaptation, compiled for
// AVX2 (see engine/ops/paper_kernels.h and engine/ops/pixel_kernels.h).
#include "engine/ops/paper_kernels.h"
#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx2, paper_lanes::PaperKernel, paper_lanes::PaperLanes);
TERVIX_LANE_ROWS(avx2, ViewTransformSettings, ViewTransformLanes);
TERVIX_LANE_ROWS(avx2, ViewTransformSettings, AgxLanes);
TERVIX_LANE_ROWS(avx2, ChromaticAdaptSettings, ChromaticAdaptLanes);

}  // namespace tervix::engine
