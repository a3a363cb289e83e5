// Tiled model noise reduction as the program runs it: the vision models' tiled run
// (vision/denoise.h) with "denoise-progress" sent to every window after each tile.
//
// The runner works on the calling thread and sends its events from there, with the per-pixel
// steps on the pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "vision/denoise.h"

namespace tervix::app {

inline constexpr std::string_view kDenoiseProgressEvent = "denoise-progress";

// Where a denoise run reports: the slot that receives the number of tiles (may be null), the
// application whose emitter sends the events (may be null: no events), the photograph and
// whether this is the full-resolution run.
struct DenoiseProgressContext {
    std::atomic<std::uint64_t>* tile_total = nullptr;
    AppHooksPtr app;
    std::string image_id;
    bool full = false;
};

// vision::denoise_in_tiles with one event per tile; events already sent stay sent when a later
// tile fails.
vision::VisionResult<std::vector<float>> run_denoise_tiles(std::span<const float> image,
                                                           std::uint64_t width,
                                                           std::uint64_t height,
                                                           const DenoiseProgressContext& context,
                                                           vision::TileModel& model);

}  // namespace tervix::app
