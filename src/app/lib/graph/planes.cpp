/*
 * Turns interleaved float pixels into single planes, and float mattes into bytes. The extractors
 * check their channel arguments, then hand map_pixels a function that computes one value from a
 * pixel index; quantise_matte runs its own loop. Both split the work into index ranges on the
 * engine's pool.
 */
#include "app/lib/graph/planes.h"

#include <cmath>

#include "engine/parallel.h"

namespace tervix::app {

namespace {

// Pixels handed to one pool task.
constexpr std::uint64_t kPixelsPerTask = 16384;

// A plane of `pixels` values, value i computed by pick(i), pixels in parallel on the engine's
// pool.
template <class Pick>
std::vector<float> map_pixels(std::size_t pixels, Pick pick) {
    std::vector<float> plane(pixels);
    float* out = plane.data();
    // Tasks write disjoint ranges of a plane already at full size, so they need no lock. The
    // captured locals require this call to return only after every task has ended.
    engine::parallel_rows(pixels, kPixelsPerTask, [&](std::uint64_t first, std::uint64_t end) {
        for (std::uint64_t i = first; i < end; ++i) out[i] = pick(i);
    });
    return plane;
}

// 0.5 gives 127.5 and so 128. Clamping comes first because the cast is undefined for values a byte
// can't hold.
std::uint8_t quantise(float v) {
    v = v > 0.0f ? v : 0.0f;  // NaN fails the test and becomes 0
    v = v < 1.0f ? v : 1.0f;
    return static_cast<std::uint8_t>(std::round(v * 255.0f));
}

}  // namespace

std::vector<float> take_channel(std::span<const float> buffer, std::size_t channels,
                                std::size_t index) {
    if (channels == 0 || index >= channels) return {};
    const float* in = buffer.data();
    // With 10 values and 4 channels the division gives 2 pixels, so index 3 reads values 3 and 7
    // and the last two are left out.
    return map_pixels(buffer.size() / channels,
                      [in, channels, index](std::size_t i) { return in[i * channels + index]; });
}

std::vector<float> take_alpha(std::span<const float> buffer, std::size_t channels) {
    // Fewer than 4 channels fail the index check there and give an empty plane.
    return take_channel(buffer, channels, 3);
}

std::vector<float> take_luma(std::span<const float> buffer, std::size_t channels) {
    // This also keeps a zero channel count from reaching the division below.
    if (channels < 3) return {};
    const float* in = buffer.data();
    return map_pixels(buffer.size() / channels, [in, channels](std::size_t i) {
        const float* p = in + i * channels;
        return (p[0] * kLumaRed + p[1] * kLumaGreen) + p[2] * kLumaBlue;
    });
}

std::vector<float> take_rgb_channel(std::span<const std::array<float, 3>> field,
                                    std::size_t index) {
    if (index > 2) return {};
    return map_pixels(field.size(), [field, index](std::size_t i) { return field[i][index]; });
}

std::vector<std::uint8_t> quantise_matte(std::span<const float> matte) {
    std::vector<std::uint8_t> bytes(matte.size());
    const float* in = matte.data();
    std::uint8_t* out = bytes.data();
    engine::parallel_rows(matte.size(), kPixelsPerTask,
                          [&](std::uint64_t first, std::uint64_t end) {
                              std::uint64_t i = first;
                              for (; i + 4 <= end; i += 4) {
                                  out[i] = quantise(in[i]);
                                  out[i + 1] = quantise(in[i + 1]);
                                  out[i + 2] = quantise(in[i + 2]);
                                  out[i + 3] = quantise(in[i + 3]);
                              }
                              // Takes the up to three values left when the range isn't a multiple
                              // of four.
                              for (; i < end; ++i) out[i] = quantise(in[i]);
                          });
    return bytes;
}

}  // namespace tervix::app
