// Exposure's row loops with the tables built, compiled for AVX-512 (see exposure_loops.h and
// lane_rows_avx512.h).
#include "engine/ops/lane_rows_avx512.h"

// The lane headers, built for AVX-512 (after lane_rows_avx512.h).
#include "engine/ops/exposure_loops.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx512, ExposureSettings, ExposureLanesOf<true, true, true>);
TERVIX_LANE_ROWS(avx512, ExposureSettings, ExposureLanesOf<true, false, true>);
TERVIX_LANE_ROWS(avx512, ExposureSettings, ExposureLanesOf<false, true, true>);
TERVIX_LANE_ROWS(avx512, ExposureSettings, ExposureLanesOf<false, false, true>);

}  // namespace tervix::engine

TERVIX_AVX512_LANE_ROWS_END
