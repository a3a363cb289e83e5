// The row loops of split tone, the colour node and channel extract, compiled for AVX2 (see
// engine/ops/tone_color_kernels.h).
#include "engine/ops/tone_color_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx2, tone_color_lanes::SplitToneSettings, tone_color_lanes::SplitToneLanes);
TERVIX_LANE_ROWS(avx2, tone_color_lanes::StandardColorSettings,
                 tone_color_lanes::StandardColorLanes);
TERVIX_LANE_ROWS(avx2, tone_color_lanes::ExtractChannel, tone_color_lanes::ChannelExtractLanes);

}  // namespace tervix::engine
