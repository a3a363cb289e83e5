// Plane extraction and matte quantisation: single planes (one float per pixel) taken out of
// interleaved pixel buffers, and float mattes turned into bytes.
//
// A buffer holds whole pixels of `channels` values each, row-major; a trailing partial pixel is
// ignored, so a plane has floor(L / channels) values, in source order, allocated once. None of
// these reserves memory from the engine's budget.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tervix::app {

// Rec. 709 luminance weights of linear R, G and B.
inline constexpr float kLumaRed = 0.2126f;
inline constexpr float kLumaGreen = 0.7152f;
inline constexpr float kLumaBlue = 0.0722f;

// The value at index `index` of every pixel. Needs channels >= 1 and index < channels (otherwise
// an empty plane).
std::vector<float> take_channel(std::span<const float> buffer, std::size_t channels,
                                std::size_t index);
// The alpha (index 3) of every pixel; channels >= 4.
std::vector<float> take_alpha(std::span<const float> buffer, std::size_t channels);
// (R x 0.2126 + G x 0.7152) + B x 0.0722 of every pixel, in 32-bit floats, unclamped, no gamma;
// channels >= 3.
std::vector<float> take_luma(std::span<const float> buffer, std::size_t channels);
// Component `index` (0, 1 or 2) of every triple of a normal field.
std::vector<float> take_rgb_channel(std::span<const std::array<float, 3>> field, std::size_t index);

// Each value clamped to [0, 1], times 255, rounded half away from zero, as a byte; NaN gives 0.
std::vector<std::uint8_t> quantise_matte(std::span<const float> matte);

}  // namespace tervix::app
