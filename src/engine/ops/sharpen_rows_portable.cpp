// The sharpen's row loops compiled for the portable lane set (see engine/ops/sharpen_rows.h).
#include "engine/ops/sharpen_rows.h"

namespace tervix::engine::sharpen_rows {

__attribute__((flatten)) void encode_channel_portable(const float* rgba, int channel, float* out,
                                                      std::uint64_t n) {
    encode_channel<vmath::F4>(rgba, channel, out, n);
}

__attribute__((flatten)) void sharpen_channel_portable(const float* in, float* out, int channel,
                                                       const float* smooth, std::uint64_t n,
                                                       const SharpenMask& mask) {
    sharpen_channel<vmath::F4>(in, out, channel, smooth, n, mask);
}

__attribute__((flatten)) void encode_pixels_portable(const float* rgba, float* const* planes,
                                                     std::uint64_t n) {
    encode_pixels<vmath::F4>(rgba, planes, n);
}

__attribute__((flatten)) void sharpen_pixels_portable(const float* in, float* out,
                                                      const float* const* smooth, std::uint64_t n,
                                                      const SharpenMask& mask, bool stream) {
    sharpen_pixels<vmath::F4>(in, out, smooth, n, mask, stream);
}

}  // namespace tervix::engine::sharpen_rows
