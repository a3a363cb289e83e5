// The per-sample median of a stack's frames, one band row at a time: the median mode's finish of
// StackAccumulator (engine/stack.h). Of each sample's values that are not NaN it takes rank k / 2
// (0-based, ascending), and for an even count k its mean with the largest of the lower half; no
// value gives 0. Stacks of up to 16 frames sort runs of samples in lanes (odd-even transposition,
// the same compare-exchanges in every path, so every path gives the same bits); runs holding a NaN
// and larger stacks select sample by sample.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/vmath.h"

namespace tervix::engine {

// Where one frame's samples of a band row lie: RGB floats three a pixel (a slot of the median
// band, NaN where the frame gave nothing) or a kept frame's RGBA row, four a pixel, whose samples
// that are not finite count as NaN.
struct StackSlotRow {
    const float* data = nullptr;
    std::uint64_t pixel_floats = 3;
};

// What one thread reuses from row to row.
struct StackMedianScratch {
    std::vector<float> block;
    std::vector<float> values;
};

// The medians of the row's first `row_samples` channel samples (R, G, B of each pixel in turn)
// over the slots' rows into `out`, with the lanes of `lanes` (which must be available); every set
// gives the same bits.
void stack_median_row(vmath::LaneSet lanes, std::span<const StackSlotRow> slots,
                      std::uint64_t row_samples, StackMedianScratch& scratch, float* out);

// Kept frames: one output row of RGBA pixels (alpha 1) into o straight from the n frames' RGBA
// rows (o may be one of them), the medians bit for bit those of stack_median_row over the same
// rows; `values` is scratch.
using StackKeptMedianRow = void (*)(const float* const* rows, std::uint64_t width, float* o,
                                    std::vector<float>& values);
// The lane loop for n kept frames (up to 8) on this processor; none where there is none.
StackKeptMedianRow stack_kept_median_row(std::uint64_t n);

}  // namespace tervix::engine
