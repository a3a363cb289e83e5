// Seam finding: which warped frame supplies each canvas pixel. Works on a square grid of at most
// 524,288 cells; the first frame owns the cells it covers in full, every later frame competes for
// the cells it shares with their owners through one minimum cut, and each pixel finally takes its
// cell's owner where that owner covers it, else the frame of highest weight there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/memory.h"
#include "stitch/mincut.h"
#include "stitch/warp.h"

namespace tervix::stitch {

inline constexpr std::uint64_t kSeamMaxCells = 524'288;
inline constexpr std::int32_t kHardLink = 268'435'455;
inline constexpr std::string_view kSeamCellsLabel = "panorama seam cells";
inline constexpr std::string_view kSeamOwnershipLabel = "panorama seam ownership";
inline constexpr std::string_view kSeamOverlapLabel = "panorama seam overlap";
inline constexpr std::string_view kSeamClearanceLabel = "panorama seam clearance";

// One frame index per canvas pixel, row-major; -1 where no frame supplies the pixel.
struct PixelOwnerMap {
    engine::OwnedArray<std::int32_t> owners;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

struct SeamGrid {
    std::uint64_t cell = 1;  // side in pixels
    std::uint64_t columns = 0;
    std::uint64_t rows = 0;
};
// The smallest cell side from ceil(sqrt(W H / 2^19)) up whose grid holds at most 2^19 cells.
SeamGrid seam_grid(std::uint64_t width, std::uint64_t height);
// Clearance radius in cells: ceil(8 / cell).
std::uint64_t seam_clearance_radius(std::uint64_t cell);

// Mean colour (3 per cell) and mean weight of every cell the frame covers in full; 0 elsewhere.
struct CellSummary {
    engine::OwnedArray<float> colour;
    engine::OwnedArray<float> coverage;
};
CellSummary summarize_frame_cells(const WarpedFrame& frame, std::uint64_t width,
                                  std::uint64_t height, const SeamGrid& grid);

enum class SeamTie : std::uint8_t { ToFrame = 0, ToOwner = 1, Unconstrained = 2 };

// What one frame's graph is built from.
struct SeamGraphContext {
    std::span<const std::uint64_t> overlap;      // overlap cells, ascending; node = position
    std::span<const std::int32_t> node_of_cell;  // -1 for cells that are not nodes
    std::span<const std::int32_t> cell_owner;    // -1 for cells without an owner
    std::span<const CellSummary> summaries;      // every frame's
    const CellSummary* frame = nullptr;          // the competing frame's
    SeamGrid grid;
    std::span<const float> clearance;               // per node
    std::span<const std::uint8_t> high_difference;  // per node
};
// Capacity of 256 w rounded half away from zero, held to 1 .. 268,435,455.
std::int32_t seam_edge_capacity(double w);
SeamGraph build_seam_graph(const SeamGraphContext& context, SeamTie tie);
// Whether a cut with a tie replaces the current sides: it severs as many hard links as the free
// cut (the same quotient by 268,435,455) and, after an accepted try, has a strictly lower flow.
bool tie_cut_accepted(std::int64_t free_flow, std::int64_t flow,
                      std::optional<std::int64_t> accepted);

// The owner map, or nothing when cancel fired. Raises MemoryError.
std::optional<PixelOwnerMap> find_seams(std::span<const WarpedFrame> frames, std::uint64_t width,
                                        std::uint64_t height, const CancelCheck& cancel);

}  // namespace tervix::stitch
