// The masks the sixteen-lane kernels of the demosaic and the develop's finish share.
#pragma once

#include <immintrin.h>

namespace tervix::rawdec {

// Every lane of sixteen. Arithmetic takes the zero-masked forms under it: the plain ones start
// from an undefined register, which GCC 12 reports as maybe uninitialised.
inline constexpr __mmask16 kAllLanes = 0xFFFF;

}  // namespace tervix::rawdec
