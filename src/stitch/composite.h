// The composite: the last stage of a stitch. Sizes the canvas and warps every solved frame onto
// it, matches their exposure, finds seams (or takes the highest-weight owner), blends them band
// by band and assembles the panorama. Reports its own fractions 0 .. 0.95 through progress; runs
// on the caller's thread with only the blurs and per-row loops on the pool.
//
// Memory: the whole working set is reserved once, before the first warp, under "panorama canvas,
// warps and blend pyramids"; a refusal, like any plane refused inside it, leaves as a thrown
// engine::MemoryError.
#pragma once

#include <optional>
#include <span>

#include "stitch/stitch.h"

namespace tervix::stitch {

// What one composite measured: the canvas, the reservation and the wall-clock time per stage.
struct CompositeReport {
    std::uint64_t canvas_width = 0;
    std::uint64_t canvas_height = 0;
    std::uint64_t reserved_bytes = 0;
    double turn = 0;
    std::vector<float> gains;  // applied, one per frame; empty when exposure was not matched
    double canvas_ms = 0;
    double warp_ms = 0;
    double exposure_ms = 0;
    double seams_ms = 0;
    double blend_ms = 0;
};

// The panorama, or nothing (no canvas, or cancel answered true).
std::optional<engine::RgbaImage> composite_panorama(std::span<const WarpRecord> records,
                                                    const CompositeSettings& settings,
                                                    const StitchProgress& progress,
                                                    const CancelCheck& cancel,
                                                    CompositeReport* report = nullptr);

}  // namespace tervix::stitch
