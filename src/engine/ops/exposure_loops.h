// The row loops of exposure's lane kernels, one per kernel and lane set. Each loop is a large
// function (the kernel inlined whole), so they are compiled four to a file in
// exposure_loops_<tables|formulas>_<set>.cpp instead of all in exposure.cpp, which keeps every
// translation unit of the build quick to compile.
#pragma once

#include "engine/ops/color_kernels.h"
#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {

// With the tables built (exposure_loops_tables_*.cpp).
TERVIX_EXTERN_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<true, true, true>);
TERVIX_EXTERN_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<true, false, true>);
TERVIX_EXTERN_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<false, true, true>);
TERVIX_EXTERN_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<false, false, true>);
TERVIX_EXTERN_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<true, true, true>);
TERVIX_EXTERN_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<true, false, true>);
TERVIX_EXTERN_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<false, true, true>);
TERVIX_EXTERN_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<false, false, true>);

// From the formulas, where a table could not be built (exposure_loops_formulas_*.cpp).
TERVIX_EXTERN_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<true, true, false>);
TERVIX_EXTERN_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<true, false, false>);
TERVIX_EXTERN_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<false, true, false>);
TERVIX_EXTERN_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<false, false, false>);
TERVIX_EXTERN_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<true, true, false>);
TERVIX_EXTERN_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<true, false, false>);
TERVIX_EXTERN_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<false, true, false>);
TERVIX_EXTERN_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<false, false, false>);

// With the tables, sixteen lanes at a time (exposure_loops_avx512.cpp).
TERVIX_EXTERN_AVX512_LANE_ROWS(ExposureSettings, ExposureLanesOf<true, true, true>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ExposureSettings, ExposureLanesOf<true, false, true>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ExposureSettings, ExposureLanesOf<false, true, true>);
TERVIX_EXTERN_AVX512_LANE_ROWS(ExposureSettings, ExposureLanesOf<false, false, true>);

}  // namespace tervix::engine
