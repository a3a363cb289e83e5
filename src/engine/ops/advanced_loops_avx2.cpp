// The advanced family's row loops, compiled for AVX2 (see advanced_kernels.h).
#include "engine/ops/advanced_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx2, AlphaSettings, AlphaLanes);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformLanes);
TERVIX_LANE_ROWS(avx2, DespillSettings, DespillLanes);
TERVIX_LANE_ROWS(avx2, SoftClipSettings, SoftClipLanes);

}  // namespace tervix::engine
