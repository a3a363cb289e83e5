// The temporary depth files of the depth-map export: at most four are kept, slot n being the file
// "exportdepth-<n>.f32" in the smart-mask folder of the working folder. A new export takes a free
// slot, else overwrites the least recently written one.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "graph/param.h"

namespace tervix::app {

inline constexpr std::size_t kExportDepthSlots = 4;

// The parameters of a depth node that key the export's kept depth result: "roi_h", "roi_w" and
// "smoothing" with their values (the region's place, roi_x and roi_y, is left out).
graph::ParamMap depth_cache_params(const graph::ParamMap& params);

// folder / "exportdepth-<slot>.f32".
std::filesystem::path export_depth_slot_path(const std::filesystem::path& folder, std::size_t slot);

// What the choice knows of one slot's file.
struct DepthSlotState {
    bool exists = false;
    // Its last modification time; none when its information cannot be read at all.
    std::optional<std::filesystem::file_time_type> written;
};

// The lowest slot whose file does not exist; when all four exist, the least recently written one,
// the lower slot on equal times. A slot whose information cannot be read (the file vanished
// meanwhile) is taken before any slot with a time, the lowest such one.
std::size_t choose_depth_slot(const std::array<DepthSlotState, kExportDepthSlots>& slots);

// The same over the files in `folder` as they are now.
std::size_t choose_export_depth_slot(const std::filesystem::path& folder);

}  // namespace tervix::app
