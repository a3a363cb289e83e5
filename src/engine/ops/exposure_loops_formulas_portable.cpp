// Exposure's row loops from the formulas, compiled for the portable lane set (see
// exposure_loops.h).
#include "engine/ops/exposure_loops.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<true, true, false>);
TERVIX_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<true, false, false>);
TERVIX_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<false, true, false>);
TERVIX_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<false, false, false>);

}  // namespace tervix::engine
