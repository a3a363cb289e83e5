// Exposure's row loops with the tables built, compiled for the portable lane set (see
// exposure_loops.h).
#include "engine/ops/exposure_loops.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<true, true, true>);
TERVIX_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<true, false, true>);
TERVIX_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<false, true, true>);
TERVIX_LANE_ROWS(portable, ExposureSettings, ExposureLanesOf<false, false, true>);

}  // namespace tervix::engine
