// The advanced family's row loops, compiled for AVX2 (see advanced_kernels.h).
#include "engine/ops/advanced_kernels.h"

namespace tervix::engine {

// Names the settings and lane pairings whose row loops are built for AVX2, the same set that the
// portable units spread over three files.
TERVIX_LANE_ROWS(avx2, AlphaSettings, AlphaLanes);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformLanes);
// Both template arguments run over 0, 1 and 2, so nine lines cover each pair once; a further value
// for either would need its own lines here and in the portable and AVX-512 lists.
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<0, 0>);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<0, 1>);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<0, 2>);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<1, 0>);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<1, 1>);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<1, 2>);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<2, 0>);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<2, 1>);
TERVIX_LANE_ROWS(avx2, ColorTransformSettings, ColorTransformCurveLanes<2, 2>);
TERVIX_LANE_ROWS(avx2, DespillSettings, DespillLanes);
TERVIX_LANE_ROWS(avx2, SoftClipSettings, SoftClipLanes);

}  // namespace tervix::engine
