// The advanced family's alpha, despill and soft clip row loops, compiled for the portable set (see
// advanced_kernels.h).
#include "engine/ops/advanced_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, AlphaSettings, AlphaLanes);
TERVIX_LANE_ROWS(portable, DespillSettings, DespillLanes);
TERVIX_LANE_ROWS(portable, SoftClipSettings, SoftClipLanes);

}  // namespace tervix::engine
