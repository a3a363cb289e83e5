// Capture sharpening's sixteen-lane loops, compiled for AVX-512 (see capture_sharpen_lanes.h and
// engine/ops/lane_rows_avx512.h).
#include "engine/ops/lane_rows_avx512.h"

// The lane headers, built for AVX-512 (after lane_rows_avx512.h).
#include "engine/capture_sharpen_lanes.h"

namespace tervix::engine::sharpen_kernels {

__attribute__((flatten)) void luma_avx512(const float* rgba, float* luma, std::uint64_t i0,
                                          std::uint64_t i1) {
    luma_lanes<vmath::F16>(rgba, luma, i0, i1);
}
__attribute__((flatten)) void planar_luma_avx512(const float* r, const float* g, const float* b,
                                                 float* luma, std::uint64_t n) {
    planar_luma_lanes<vmath::F16>(r, g, b, luma, n);
}
__attribute__((flatten)) void sharpen_avx512(const StepSettings& s, const float* in, float* out,
                                             float* also, const float* luma, const float* smooth,
                                             std::uint64_t i0, std::uint64_t i1) {
    sharpen_lanes<vmath::F16>(s, in, out, also, luma, smooth, i0, i1);
}

}  // namespace tervix::engine::sharpen_kernels

TERVIX_AVX512_LANE_ROWS_END
