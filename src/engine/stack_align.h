// Alignment and exposure estimation of a stack's frames. Alignment finds the whole-pixel shift
// that lays a frame over the first one by comparing median-threshold bit planes over a pyramid
// (robust across exposures). Exposure estimation brings every frame to the darkest frame's scale
// from luminance samples taken at the same jittered positions in every frame.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/memory.h"

namespace tervix::engine {

// A frame is read at (x + dx, y + dy) for output pixel (x, y).
struct StackOffset {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    bool operator==(const StackOffset&) const = default;
};

// ---- pyramid and bit planes ----

// The halvings an alignment pyramid may make for a stack of that size:
// ceil(log2(max(4, floor(max(width, height) / 32)))), at least 2.
std::uint32_t stack_pyramid_levels(std::uint64_t width, std::uint64_t height);
// Output row y of a half-size level: each pixel 0.25 x the sum of the 2 x 2 block at (2x, 2y),
// indices clamped to the source's last column and row. `row` holds 4 x floor(W / 2) floats.
void half_size_row(const RgbaImage& source, std::uint64_t y, std::span<float> row);
// Level 0 a copy, each next level the previous halved, at most `levels` halvings, none of a level
// narrower or lower than 16 pixels. Throws MemoryError on a refusal.
std::vector<RgbaImage> build_stack_pyramid(const RgbaImage& image, std::uint32_t levels);

struct StackLevelBits {
    OwnedArray<std::uint8_t> threshold;  // 1 where the luminance is above the median
    OwnedArray<std::uint8_t> exclusion;  // 1 where it lies within the tolerance of the median
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};
// The level's bit planes (tolerance 0.05 x the interquartile spread, at least 1e-4).
StackLevelBits stack_level_bitmaps(const RgbaImage& level);

// The bit planes of the first frame's pyramid, level 0 first.
struct StackReference {
    std::vector<StackLevelBits> levels;
};
StackReference build_stack_reference(const RgbaImage& first, std::uint32_t levels);

// The share of compared positions whose threshold bits differ for the candidate offset, every
// step-th position (step max(w, h) / 128, at least 1), excluded pixels skipped; infinity when
// fewer than 16 were compared. Precondition: both planes have the same size.
float stack_mismatch(const StackLevelBits& reference, const StackLevelBits& frame,
                     StackOffset offset);
// The frame's offset against the reference: coarsest level first, the nine candidates around
// the carried (doubled) offset at each level, a candidate kept only when strictly better.
StackOffset align_stack_frame(const StackReference& reference, const RgbaImage& frame,
                              std::uint32_t levels);

// ---- exposure samples and estimation ----

// The sample grid of a frame size: step ceil(sqrt(width x height / 65536)) (at least 1) and the
// cells across and down.
struct StackSampleGrid {
    std::uint64_t step = 1;
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
};
StackSampleGrid stack_sample_grid(std::uint64_t width, std::uint64_t height);
// Bytes the samples of a stack need: cells x (frames + 1) x 4 + frames x 128; TooLarge
// "{w} by {h}, {c} channels" for overflowing sizes, "working buffers" for an overflowing total.
std::expected<std::uint64_t, MemoryError> hdr_sample_bytes(std::uint64_t width,
                                                           std::uint64_t height,
                                                           std::uint64_t frames);
// The luminance at sample n's jittered position in its grid cell (the same position in every
// frame of the size).
float jittered_luma_sample(const RgbaImage& image, const StackSampleGrid& grid, std::uint64_t n);
// Every sample of the frame, cell rows in order (empty for a frame without pixels).
std::vector<float> stack_luma_samples(const RgbaImage& image);

// Each frame's exposure relative to the darkest (1.0): frames ordered darkest first by
// compare_stack_rows; each further frame takes the median ratio of its well-exposed samples
// (both strictly inside (0.01, 0.95)) to the nearest darker frame that shares any, at least 1e-4.
// A frame that shares none with any darker frame keeps the estimate of the frame just darker and
// the message is told. None when cancel answers true at any check.
std::optional<std::vector<float>> estimate_stack_exposures(
    std::span<const std::vector<float>> samples,
    const std::function<void(std::string_view)>& message, const std::function<bool()>& cancel);

}  // namespace tervix::engine
