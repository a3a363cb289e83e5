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

}  // namespace tervix::engine::sharpen_rows
