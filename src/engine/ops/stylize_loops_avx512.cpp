// AgX's row loop, compiled for AVX-512 (see engine/ops/pixel_kernels.h and lane_rows_avx512.h).
#include "engine/ops/lane_rows_avx512.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx512, ViewTransformSettings, AgxLanes);

}  // namespace tervix::engine

TERVIX_AVX512_LANE_ROWS_END
