// The colour transform's and despill's row loops, compiled for AVX-512 (see lane_rows_avx512.h).
#include "engine/ops/lane_rows_avx512.h"

// The lane headers, built for AVX-512 (after lane_rows_avx512.h).
#include "engine/ops/advanced_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx512, ColorTransformSettings, ColorTransformCurveLanes<0, 0>);
TERVIX_LANE_ROWS(avx512, ColorTransformSettings, ColorTransformCurveLanes<0, 1>);
TERVIX_LANE_ROWS(avx512, ColorTransformSettings, ColorTransformCurveLanes<0, 2>);
TERVIX_LANE_ROWS(avx512, ColorTransformSettings, ColorTransformCurveLanes<1, 0>);
TERVIX_LANE_ROWS(avx512, ColorTransformSettings, ColorTransformCurveLanes<1, 1>);
TERVIX_LANE_ROWS(avx512, ColorTransformSettings, ColorTransformCurveLanes<1, 2>);
TERVIX_LANE_ROWS(avx512, ColorTransformSettings, ColorTransformCurveLanes<2, 0>);
TERVIX_LANE_ROWS(avx512, ColorTransformSettings, ColorTransformCurveLanes<2, 1>);
TERVIX_LANE_ROWS(avx512, ColorTransformSettings, ColorTransformCurveLanes<2, 2>);
TERVIX_LANE_ROWS(avx512, DespillSettings, DespillLanes);

}  // namespace tervix::engine

TERVIX_AVX512_LANE_ROWS_END
