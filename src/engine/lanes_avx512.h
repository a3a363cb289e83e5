// The instruction set of the sixteen-lane code: TERVIX_AVX512_LANES_BEGIN turns on AVX-512 (F, VL,
// BW and DQ, as base::cpu_has_avx512_lanes asks) for every function defined after it, up to
// TERVIX_AVX512_LANES_END. A file that builds lane code for sixteen lanes puts the lane headers
// (engine/vmath.h and those that include it) between the two, and every other header before them
// (see engine/ops/lane_rows_avx512.h); its functions run only where the processor has the set.
#pragma once

#define TERVIX_AVX512_LANES_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f,avx512vl,avx512bw,avx512dq\")")
#define TERVIX_AVX512_LANES_END _Pragma("GCC pop_options")
