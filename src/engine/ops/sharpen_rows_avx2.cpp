// The sharpen's row loops compiled for AVX2 (see engine/ops/sharpen_rows.h).
#include "engine/ops/sharpen_rows.h"

namespace tervix::engine::sharpen_rows {

__attribute__((target("avx2"), flatten)) void encode_channel_avx2(const float* rgba, int channel,
                                                                  float* out, std::uint64_t n) {
    encode_channel<vmath::F8>(rgba, channel, out, n);
}

__attribute__((target("avx2"), flatten)) void sharpen_channel_avx2(const float* in, float* out,
                                                                   int channel, const float* smooth,
                                                                   std::uint64_t n,
                                                                   const SharpenMask& mask) {
    sharpen_channel<vmath::F8>(in, out, channel, smooth, n, mask);
}

__attribute__((target("avx2"), flatten)) void encode_pixels_avx2(const float* rgba,
                                                                 float* const* planes,
                                                                 std::uint64_t n) {
    encode_pixels<vmath::F8>(rgba, planes, n);
}

__attribute__((target("avx2"), flatten)) void sharpen_pixels_avx2(const float* in, float* out,
                                                                  const float* const* smooth,
                                                                  std::uint64_t n,
                                                                  const SharpenMask& mask,
                                                                  bool stream) {
    sharpen_pixels<vmath::F8>(in, out, smooth, n, mask, stream);
}

}  // namespace tervix::engine::sharpen_rows
