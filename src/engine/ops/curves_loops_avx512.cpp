// The curves' row loops of every path, compiled for AVX-512 (see curves_kernels.h and
// lane_rows_avx512.h).
#include "engine/ops/lane_rows_avx512.h"

// The lane headers, built for AVX-512 (after lane_rows_avx512.h).
#include "engine/ops/curves_kernels.h"

namespace tervix::engine {

TERVIX_LANE_ROWS(avx512, curves_lanes::CurvesSettings,
                 curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::MasterThen, true>);
TERVIX_LANE_ROWS(avx512, curves_lanes::CurvesSettings,
                 curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::MasterThen, false>);
TERVIX_LANE_ROWS(avx512, curves_lanes::CurvesSettings,
                 curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, true>);
TERVIX_LANE_ROWS(avx512, curves_lanes::CurvesSettings,
                 curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Hue, false>);
TERVIX_LANE_ROWS(avx512, curves_lanes::CurvesSettings,
                 curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Channels, true>);
TERVIX_LANE_ROWS(avx512, curves_lanes::CurvesSettings,
                 curves_lanes::CurvesLanesOf<curves_lanes::CurvesPath::Channels, false>);

}  // namespace tervix::engine

TERVIX_AVX512_LANE_ROWS_END
