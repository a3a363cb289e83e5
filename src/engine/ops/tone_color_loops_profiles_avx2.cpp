// The row loops of the tone profile's film, custom and standard paths, compiled for AVX2 (see
// engine/ops/tone_color_kernels.h).
#include "engine/ops/tone_color_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx2, tone_color_lanes::FilmProfileSettings, tone_color_lanes::FilmProfileLanes);
TERVIX_LANE_ROWS(avx2, tone_color_lanes::CustomProfileSettings,
                 tone_color_lanes::CustomProfileLanes);
TERVIX_LANE_ROWS(avx2, tone_color_lanes::StandardProfileSettings,
                 tone_color_lanes::StandardProfileLanes);

}  // namespace tervix::engine
