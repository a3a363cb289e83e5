// Exposure's row loops with the tables built, compiled for AVX2 (see exposure_loops.h).
#include "engine/ops/exposure_loops.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<true, true, true>);
TERVIX_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<true, false, true>);
TERVIX_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<false, true, true>);
TERVIX_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<false, false, true>);

}  // namespace tervix::engine
