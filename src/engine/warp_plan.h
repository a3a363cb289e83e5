// The read-only structures a warp render builds before inverting any output pixel:
//
// - WarpSearchPlan: where the field acts finely (pixel bounds, never interpolated) and where its
//   forward map folds over itself (FoldMap), found by a scan of 96 x 96 probe cells per region;
// - CoarseInverseGrid: the inverse map solved at a node every 8 pixels (2 for the framed kinds),
//   with a flag per cell telling whether bilinear interpolation of its corners is good enough.
//
// One frame of W x H pixels (the canvas for the framed kinds). Probe rows, nodes and cells run in
// parallel on the engine's pool, marking on the building thread, so the result does not depend on
// the number of threads. The allocations are ordinary ones, bounded by the frame: the fold cells
// are 64 KiB, the grid one pair per node and one byte per cell (warp_plan_bytes counts them).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/warp_field.h"
#include "engine/warp_invert.h"

namespace tervix::engine {

inline constexpr std::uint64_t kFoldCellsPerSide = 256;
inline constexpr std::uint64_t kProbeCellsPerSide = 96;
inline constexpr std::uint64_t kCoarseSpacing = 8;
inline constexpr std::uint64_t kFramedCoarseSpacing = 2;

// Where the forward map folds.
struct FoldMap {
    // Pixel rectangles, at most one per region, in region order: the destinations of the region's
    // folded probe cells grown by four probe cells and 16 pixels, within [0, W] x [0, H].
    std::vector<WarpRect> rects;
    // 256 x 256 bytes over the normalised frame, row-major, 1 near the destination of a folded
    // probe cell; empty (reads as all 0) until the first fold is found.
    std::vector<std::uint8_t> cells;
    float width = 0.0f;
    float height = 0.0f;
};

struct WarpSearchPlan {
    std::vector<WarpRect> bounds;  // pixels; the field's pixel bounds
    FoldMap fold;
};

// The fold cell byte at a pixel position: row floor(256 y / H), column floor(256 x / W), each
// clamped to 0 .. 255 (NaN giving 0); false when the cells are empty.
bool fold_map_cell(const FoldMap& fold, float x, float y);
// The number of set fold cells.
std::uint64_t fold_cells_marked(const FoldMap& fold);

// One probe row of the fold scan.
struct FoldRow {
    bool any = false;  // some cell of the row folds
    WarpVec min{};     // box of the folded cells' forward-mapped probes, normalised
    WarpVec max{};
    std::array<std::uint8_t, kProbeCellsPerSide> flags{};  // 1 = that cell folds
};

// A region's probe grid: its minimum corner and the probe cell size, normalised.
struct ProbeSetup {
    WarpVec origin{};
    WarpVec cell{};
};

// Probe cell (i, j) or one of its neighbours (the 3 x 3 block clipped to the grid) folds.
bool fold_neighbourhood_marked(const std::array<FoldRow, kProbeCellsPerSide>& rows,
                               std::uint64_t column, std::uint64_t row);
struct GridCell {
    std::uint64_t column = 0;
    std::uint64_t row = 0;
    friend bool operator==(const GridCell&, const GridCell&) = default;
};
// The probe cells to refine, row by row, columns in order: those marked in their neighbourhood.
std::vector<GridCell> collect_marked_grid_cells(
    const std::array<FoldRow, kProbeCellsPerSide>& rows);

// ---- the plan ----

WarpSearchPlan plan_field_search(const WarpField& field, std::uint64_t width, std::uint64_t height);
WarpSearchPlan plan_mesh_search(const WarpMesh& mesh, std::uint64_t width, std::uint64_t height);
WarpSearchPlan plan_shapes_search(const WarpShapes& shapes, std::uint64_t width,
                                  std::uint64_t height);
// Over the canvas of framed_canvas_width x framed_canvas_height: the field's own bounds shifted by
// the margins, its regions mapped into the canvas.
WarpSearchPlan plan_mesh_framed_search(const FramedMesh& framed);
WarpSearchPlan plan_shapes_framed_search(const FramedShapes& framed);

// ---- the coarse inverse grid ----

struct CoarseInverseGrid {
    // cols x rows source positions in pixels, row-major; node (i, j) inverts the output point
    // (S i, S j); the last column and row may lie up to S pixels beyond the frame.
    std::vector<WarpVec> nodes;
    // (cols - 1) x (rows - 1), row-major: 1 = solve the cell's pixels exactly.
    std::vector<std::uint8_t> cell_flags;
    std::uint64_t cols = 0;  // ceil(W / S) + 1; 0 for an empty frame
    std::uint64_t rows = 0;
    std::uint64_t spacing = kCoarseSpacing;
};

// The interpolation tolerance in pixels: 0.25 min(max(W, H) / 6000, 1).
float coarse_grid_tolerance(std::uint64_t width, std::uint64_t height);
// The largest second difference of the node positions around node (i, j), in pixels: along the
// row about the column clamped to 1 .. max(cols - 2, 1) (none when the grid is two nodes wide),
// likewise along the column; NaN ignored where a number exists.
float coarse_node_curvature(const std::vector<WarpVec>& nodes, std::uint64_t cols,
                            std::uint64_t rows, std::uint64_t i, std::uint64_t j);

// Whether coarse cell (i, j) of a grid over the fold map's frame needs exact solving: a corner
// whose curvature is not at most 1 pixel decides it without solving, and so does a corner that
// is not finite; else the exact inverse at the cell centre (candidates first in a set fold cell,
// else refine) is compared with the mean of the corners against coarse_grid_tolerance. One instance
// per kind runs inside the grid builders.
bool coarse_cell_check_field(const WarpField& field, const CoarseInverseGrid& grid,
                             const std::vector<float>& curvature, const FoldMap& fold,
                             std::uint64_t i, std::uint64_t j);

CoarseInverseGrid coarse_map_field(const WarpField& field, std::uint64_t width,
                                   std::uint64_t height, const FoldMap& fold);
CoarseInverseGrid coarse_map_mesh(const WarpMesh& mesh, std::uint64_t width, std::uint64_t height,
                                  const FoldMap& fold);
CoarseInverseGrid coarse_map_shapes(const WarpShapes& shapes, std::uint64_t width,
                                    std::uint64_t height, const FoldMap& fold);
// Over the framed field's canvas, spacing 2.
CoarseInverseGrid coarse_map_mesh_framed(const FramedMesh& framed, const FoldMap& fold);
CoarseInverseGrid coarse_map_shapes_framed(const FramedShapes& framed, const FoldMap& fold);

// A solved source point in pixels: the pixel target (x, y) moved by the solver's step away from
// its normalised target t, scaled to the w x h frame. A point the field leaves in place comes back
// as exactly (x, y), not as t scaled back (which misses by a rounding step on wide frames).
inline WarpVec solved_to_pixels(WarpVec s, WarpVec t, float x, float y, float w, float h) {
    return {x + w * (s[0] - t[0]), y + h * (s[1] - t[1])};
}

// ---- probe collections ----

// Nodes every `step` pixels, `per_row` per row, rows [row_begin, row_end) of a width x height
// frame; a node in a set fold cell takes the candidates-first solver, any other refine.
struct ProbeJob {
    std::uint64_t step = kCoarseSpacing;
    std::uint64_t per_row = 0;
    std::uint64_t row_begin = 0;
    std::uint64_t row_end = 0;
    float width = 0.0f;
    float height = 0.0f;
    const FoldMap* careful = nullptr;  // none: every node quick
};
// Source positions in pixels, row-major, per_row x (row_end - row_begin).
std::vector<WarpVec> probe_positions_field(const WarpField& field, const ProbeJob& job);
std::vector<WarpVec> probe_positions_mesh_framed(const FramedMesh& framed, const ProbeJob& job);
std::vector<WarpVec> probe_positions_shapes_framed(const FramedShapes& framed, const ProbeJob& job);
std::vector<WarpVec> probe_positions_mesh(const WarpMesh& mesh, const ProbeJob& job);
std::vector<WarpVec> probe_positions_shapes(const WarpShapes& shapes, const ProbeJob& job);

// Bytes held by a plan and a grid, for the warp operations' working-memory estimate.
std::uint64_t warp_plan_bytes(const WarpSearchPlan& plan);
std::uint64_t coarse_grid_bytes(const CoarseInverseGrid& grid);
// The bytes a grid over a width x height frame with the given spacing will hold (nodes, cell
// flags and the temporary curvatures).
std::uint64_t coarse_grid_bytes_for(std::uint64_t width, std::uint64_t height,
                                    std::uint64_t spacing);

}  // namespace tervix::engine
