// Exposure's row loops from the formulas, compiled for AVX2 (see exposure_loops.h).
#include "engine/ops/exposure_loops.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<true, true, false>);
TERVIX_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<true, false, false>);
TERVIX_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<false, true, false>);
TERVIX_LANE_ROWS(avx2, ExposureSettings, ExposureLanesOf<false, false, false>);

}  // namespace tervix::engine
