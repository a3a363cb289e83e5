#include "app/lib/readers/pixel_pack.h"

#include <cmath>

#include <fmt/core.h>

#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"

namespace tervix::app {

namespace {

std::unexpected<std::string> too_few_channels(std::string_view what, std::size_t needed,
                                              std::size_t channels) {
    return std::unexpected(
        fmt::format("{} needs {} channels at least, got {}", what, needed, channels));
}

// The encoders' bytes round by adding one half and truncating, which in float arithmetic lifts
// the one scaled value just under one half (0.49999997) to 1. These bytes round half away from
// zero: a byte of 1 whose scaled value rounds to 0 is put back to 0. Only the lowest step differs.
std::uint8_t rounded_lowest_step(std::uint8_t byte, float scaled) {
    return byte == 1 && std::round(scaled) == 0.0f ? 0 : byte;
}

// A linear value's byte of 1 lies on the curve's straight segment (v <= 0.0031308).
std::uint8_t linear_byte_rounded(std::uint8_t byte, float v) {
    return rounded_lowest_step(byte, v * 12.92f * 255.0f);
}

std::uint8_t display_byte(float v) {
    const std::uint8_t byte = io::unit_byte(v);
    return rounded_lowest_step(byte, v * 255.0f);
}

// Packs every pixel's first three channels with `byte`.
template <class F>
std::vector<std::uint8_t> pack_rgb(std::span<const float> pixels, std::size_t channels, F byte) {
    const std::size_t count = pixels.size() / channels;
    std::vector<std::uint8_t> out(count * 3);
    const float* in = pixels.data();
    for (std::size_t i = 0; i < count; ++i, in += channels) {
        out[i * 3] = byte(in[0]);
        out[i * 3 + 1] = byte(in[1]);
        out[i * 3 + 2] = byte(in[2]);
    }
    return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> pack_linear_rgb8(
    std::span<const float> pixels, std::size_t channels) {
    if (channels < 3) return too_few_channels("pixel packing", 3, channels);
    if (channels == 4) {
        // The encoders' row kernel: the same bytes, vectorised where the processor allows.
        const std::size_t count = pixels.size() / 4;
        std::vector<std::uint8_t> out(count * 3);
        io::srgb_rgb8_row(pixels.data(), out.data(), count);
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t k = 0; k < 3; ++k)
                out[i * 3 + k] = linear_byte_rounded(out[i * 3 + k], pixels[i * 4 + k]);
        return out;
    }
    const io::SrgbEncodeTable& table = io::srgb_encode_table();
    return pack_rgb(pixels, channels, [&](float v) {
        return linear_byte_rounded(io::srgb_byte_from(table, v), v);
    });
}

std::expected<std::vector<std::uint8_t>, std::string> pack_display_rgb8(
    std::span<const float> pixels, std::size_t channels) {
    if (channels < 3) return too_few_channels("pixel packing", 3, channels);
    return pack_rgb(pixels, channels, display_byte);
}

std::expected<std::vector<float>, std::string> first_channel_plane(std::span<const float> pixels,
                                                                   std::size_t channels) {
    if (channels < 4) return too_few_channels("the channel pick", 4, channels);
    const std::size_t count = pixels.size() / channels;
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = pixels[i * channels];
    return out;
}

}  // namespace tervix::app
