// Downscaling by exact area averaging. Never enlarges. Separable: one pass per axis with the taps
// of each axis computed once; rows run in parallel on the engine's pool.
//
// Output images are charged and refused like RgbaImage::create (label "RGBA image"; a thrown
// MemoryError); the intermediate rows and the filter tables are ordinary allocations outside the
// budget. A buffer whose length does not match its size throws std::invalid_argument.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "engine/buffers.h"

namespace tervix::engine {

// One input sample of an output sample and its weight.
struct AreaTap {
    std::uint64_t index;
    float weight;
};

// Taps of every output index of one axis: taps of output i are taps[offsets[i] .. offsets[i+1]).
// The weights of one output add up to 1 (an output with no overlapping input has no taps).
struct AreaFilter {
    std::vector<std::size_t> offsets;
    std::vector<AreaTap> taps;

    std::span<const AreaTap> of(std::size_t i) const {
        return {taps.data() + offsets[i], offsets[i + 1] - offsets[i]};
    }
};

// The area filter from input length n to output length m (m <= n).
AreaFilter area_filter(std::uint64_t n, std::uint64_t m);

// The size fit_to_long_side produces: unchanged when target is 0 or not smaller than the longer
// side; else each side times target / longer side, rounded half away from zero, at least 1.
std::pair<std::uint64_t, std::uint64_t> fit_dims(std::uint64_t width, std::uint64_t height,
                                                 std::uint64_t target);

// A new image whose longer side is target (a budget-charged copy when the size does not change).
RgbaImage fit_to_long_side(const RgbaImage& image, std::uint64_t target);

// A new image of target_width x target_height; targets above the input size are cut down to it
// and a target of 0 counts as 1. Equal size gives a budget-charged copy.
RgbaImage resize_rgba(const RgbaImage& image, std::uint64_t target_width,
                      std::uint64_t target_height);

// 8-bit RGB pixels (rgb.size() == width * height * 3) to linear RGBA through a 256-entry table,
// fitted to target on the longer side; alpha is 1 (the sum of the weights when downscaled).
RgbaImage downscale_rgb(std::span<const std::uint8_t> rgb, std::uint64_t width,
                        std::uint64_t height, const std::array<float, 256>& to_linear,
                        std::uint64_t target);

// One 16-bit RGB pixel as linear RGBA: each sample x (1 / 65535) x scale, alpha 1. The one
// conversion of developed 16-bit samples to floats.
inline void rgb16_to_rgba(const std::uint16_t* s, float scale, float* d) {
    constexpr float kSampleScale = 1.0f / 65535.0f;
    d[0] = static_cast<float>(s[0]) * kSampleScale * scale;
    d[1] = static_cast<float>(s[1]) * kSampleScale * scale;
    d[2] = static_cast<float>(s[2]) * kSampleScale * scale;
    d[3] = 1.0f;
}

// 16-bit RGB pixels (rgb.size() == width * height * 3) converted by rgb16_to_rgba and fitted to
// target on the longer side: the same values as converting the whole picture and then calling
// fit_to_long_side, without a full-size float picture (rows are converted as the filter reads
// them).
RgbaImage downscale_rgb16(std::span<const std::uint16_t> rgb, std::uint64_t width,
                          std::uint64_t height, float scale, std::uint64_t target);
// Rows first .. first + count - 1 of downscale_rgb16's picture (fit_dims(width, height, target)),
// as an image `count` rows high with the same values: a picture computed band by band. A band
// past the picture's bottom throws std::invalid_argument.
RgbaImage downscale_rgb16_rows(std::span<const std::uint16_t> rgb, std::uint64_t width,
                               std::uint64_t height, float scale, std::uint64_t target,
                               std::uint64_t first, std::uint64_t count);

// A picture that arrives band by band, top to bottom, fitted to `target` on the longer side with
// the same values fit_to_long_side gives for the whole picture: each output row is made as soon
// as the input rows it reads have arrived. Only the vertical window is held, each row reduced
// across (a few rows of the output's width), outside the budget; the output bands are charged
// like RgbaImage::create.
class StreamedFit {
public:
    StreamedFit(std::uint64_t width, std::uint64_t height, std::uint64_t target);

    std::uint64_t out_width() const { return out_width_; }
    std::uint64_t out_height() const { return out_height_; }
    // Output rows made so far.
    std::uint64_t made() const { return made_; }
    // Takes the next rows of the picture (a band as wide as it); answers the output rows they
    // complete, in order (an image 0 rows high when none). A band of another width or reaching
    // past the picture's bottom throws std::invalid_argument.
    RgbaImage push(const RgbaImage& band);

private:
    std::uint64_t in_width_ = 0;
    std::uint64_t in_height_ = 0;
    std::uint64_t out_width_ = 0;
    std::uint64_t out_height_ = 0;
    AreaFilter fx_;
    AreaFilter fy_;
    std::uint64_t received_ = 0;    // input rows taken
    std::uint64_t made_ = 0;        // output rows answered
    std::uint64_t window_top_ = 0;  // input row of the window's first row
    // Reduced rows window_top_ .. received_ - 1, from the start of a buffer of room_rows_ rows
    // that is reused from band to band (its rows are written before they are read).
    std::unique_ptr<float[]> window_;
    std::uint64_t room_rows_ = 0;
};

}  // namespace tervix::engine
