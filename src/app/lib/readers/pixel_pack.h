// Pixel packings between the engine's float pictures and the 8-bit RGB pictures the model tools
// take: linear floats through the sRGB curve, display-encoded floats as they are, and the first
// channel alone (depth export). Input is whole pixels of `channels` floats each, row-major; a
// partial pixel at the end is ignored. Every value is clamped before it is converted, so NaN,
// the infinities and huge values give defined bytes. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace tervix::app {

// 3 bytes a pixel (alpha and further channels dropped): NaN and values below 0 give 0; else the
// sRGB curve in 32-bit floats, held to 1, x 255 rounded half away from zero. Needs 3 channels at
// least ("pixel packing needs 3 channels at least, got {c}").
std::expected<std::vector<std::uint8_t>, std::string> pack_linear_rgb8(
    std::span<const float> pixels, std::size_t channels);
// 3 bytes a pixel: the value held within 0..1 (NaN gives 0), x 255 rounded half away from zero.
std::expected<std::vector<std::uint8_t>, std::string> pack_display_rgb8(
    std::span<const float> pixels, std::size_t channels);
// The first channel of every pixel. Needs 4 channels at least ("the channel pick needs 4 channels
// at least, got {c}").
std::expected<std::vector<float>, std::string> first_channel_plane(std::span<const float> pixels,
                                                                   std::size_t channels);

}  // namespace tervix::app
