/*
 * Prepares the inverse search of a warp, which looks for the source point that the forward map
 * carries to a given output point. Planning probes the source regions for cells where the map
 * turns over, carries those cells forward, and marks where they land in a fold map over the
 * output, together with pixel rectangles. The coarse stage then solves the inverse at widely
 * spaced nodes and flags each grid cell where interpolating between the nodes would be too
 * inexact. The fold map links the two: it selects the solver for each node and cell centre, so a
 * plan must exist before its grid. The public functions wrap a field, mesh or shape set in a kind
 * and share the templates here.
 */
#include "engine/warp_plan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Counted in probe cells, so this part of a fold rectangle's margin scales with the region probed;
// the constant below adds a fixed part in output pixels.
constexpr float kFoldMarginProbes = 4.0f;
constexpr float kFoldMarginPixels = 16.0f;
// In pixels of source position, as the nodes are; the limit itself still passes.
constexpr float kMaxCornerCurvature = 1.0f;
constexpr std::uint64_t kLastFoldCell = kFoldCellsPerSide - 1;
constexpr std::uint64_t kLastProbeCell = kProbeCellsPerSide - 1;

using FoldRows = std::array<FoldRow, kProbeCellsPerSide>;

// A growing bounding box; NaN components are ignored where the box holds a number.
struct PlanBox {
    // Starts reversed, so the first number joined replaces both ends. A box that has met only NaN
    // stays reversed, which mark_box recognises and skips.
    WarpVec min{FLT_MAX, FLT_MAX};
    WarpVec max{-FLT_MAX, -FLT_MAX};
    void join(WarpVec lo, WarpVec hi) {
        min = {std::fmin(min[0], lo[0]), std::fmin(min[1], lo[1])};
        max = {std::fmax(max[0], hi[0]), std::fmax(max[1], hi[1])};
    }
    void take(WarpVec p) { join(p, p); }
};

// The destination of source point p, both normalised. K supplies displacement(x, y) in the same
// units, canvas units for the framed kinds.
template <class K>
WarpVec forward(const K& k, WarpVec p) {
    const WarpVec d = k.displacement(p[0], p[1]);
    return {p[0] + d[0], p[1] + d[1]};
}

// One probe row: a cell folds unless the local Jacobian determinant of the forward map at its
// centre is positive (so also when it is NaN).
template <class K>
FoldRow fold_scan(const K& k, const ProbeSetup& setup, std::uint64_t j) {
    // Works in source space, while the box collects destinations. The differences reach half a
    // cell right and down from the centre, so the samples stay within the cell or on its edge. An
    // undisplaced field gives hx * hy / (hx * hy) = 1; a field that mirrors x alone gives -1 and
    // is flagged.
    FoldRow row;
    PlanBox box;
    const float hx = setup.cell[0] / 2.0f;
    const float hy = setup.cell[1] / 2.0f;
    const float py = setup.origin[1] + setup.cell[1] * (static_cast<float>(j) + 0.5f);
    for (std::uint64_t i = 0; i < kProbeCellsPerSide; ++i) {
        const float px = setup.origin[0] + setup.cell[0] * (static_cast<float>(i) + 0.5f);
        const WarpVec e = forward(k, {px, py});
        const WarpVec fx = forward(k, {px + hx, py});
        const WarpVec fy = forward(k, {px, py + hy});
        const float det =
            ((fx[0] - e[0]) * (fy[1] - e[1]) - (fx[1] - e[1]) * (fy[0] - e[0])) / (hx * hy);
        if (det > 0.0f) continue;
        row.flags[i] = 1;
        row.any = true;
        box.take(e);
        box.take(fx);
        box.take(fy);
    }
    // Without a flagged cell these stay reversed, so they mean something only when `any` is set;
    // fold_regions tests it before joining.
    row.min = box.min;
    row.max = box.max;
    return row;
}

// The box of a probe cell's destinations: its four corners and its centre, forward-mapped.
template <class K>
WarpRect fold_cell_bounds(const K& k, const ProbeSetup& setup, GridCell cell) {
    // Five samples only approximate the image of the cell, which may bulge between them; the extra
    // ring of cells in mark_box gives some slack for that.
    const float cw = setup.cell[0];
    const float ch = setup.cell[1];
    const float x = setup.origin[0] + static_cast<float>(cell.column) * cw;
    const float y = setup.origin[1] + static_cast<float>(cell.row) * ch;
    PlanBox box;
    for (const WarpVec p : {WarpVec{x, y}, WarpVec{x + cw, y}, WarpVec{x, y + ch},
                            WarpVec{x + cw, y + ch}, WarpVec{x + cw / 2.0f, y + ch / 2.0f}})
        box.take(forward(k, p));
    return {box.min[0], box.min[1], box.max[0], box.max[1]};
}

// A normalised coordinate's fold cell index, before the clamp to the last cell; NaN gives 0.
std::uint64_t fold_index(float v) {
    return saturating_cast<std::uint64_t>(std::floor(v));
}

// Marks the fold cells of a destination box, grown by one cell on every side, within the grid.
// Boxes with a non-finite value or a reversed axis mark nothing.
void mark_box(std::vector<std::uint8_t>& cells, const WarpRect& b) {
    // The reversed test also drops the untouched box of a cell whose samples were all NaN.
    if (!std::isfinite(b.x0) || !std::isfinite(b.y0) || !std::isfinite(b.x1) ||
        !std::isfinite(b.y1) || b.x0 > b.x1 || b.y0 > b.y1)
        return;
    const float n = static_cast<float>(kFoldCellsPerSide);
    // One cell before the box, stopping at 0: index 10 gives 9, index 0 gives 0. An index past the
    // grid is pulled back first, so a box beyond the right edge still marks the last two columns.
    const auto first = [](std::uint64_t v) {
        const std::uint64_t c = std::min(v, kLastFoldCell);
        return c > 0 ? c - 1 : 0;
    };
    // One cell after the box, stopping at the last. The limit is applied before the 1 is added, so
    // a huge index cannot wrap round to 0.
    const auto last = [](std::uint64_t v) { return std::min(v, kLastFoldCell - 1) + 1; };
    const std::uint64_t c0 = first(fold_index(n * b.x0));
    const std::uint64_t c1 = last(fold_index(n * b.x1));
    const std::uint64_t r0 = first(fold_index(n * b.y0));
    const std::uint64_t r1 = last(fold_index(n * b.y1));
    // Both ends are inclusive, hence the + 1 on the end of the fill.
    for (std::uint64_t r = r0; r <= r1; ++r)
        std::fill(cells.begin() + static_cast<std::ptrdiff_t>(r * kFoldCellsPerSide + c0),
                  cells.begin() + static_cast<std::ptrdiff_t>(r * kFoldCellsPerSide + c1 + 1), 1);
}

// The regions turned into fold rectangles in order, marking the fold cells on the way.
template <class K>
std::vector<WarpRect> fold_regions(const std::vector<WarpRect>& regions, const K& k, float width,
                                   float height, std::vector<std::uint8_t>& cells) {
    // Holds at most one rectangle for each region, in output pixels; a region without a fold adds
    // none.
    std::vector<WarpRect> rects;
    for (const WarpRect& region : regions) {
        const ProbeSetup setup{{region.x0, region.y0},
                               {(region.x1 - region.x0) / static_cast<float>(kProbeCellsPerSide),
                                (region.y1 - region.y0) / static_cast<float>(kProbeCellsPerSide)}};
        // Written as a negated test so that a NaN size is skipped along with an empty or reversed
        // region.
        if (!(setup.cell[0] > 0.0f && setup.cell[1] > 0.0f)) continue;
        FoldRows rows;
        // Each task writes only its own row. All rows must be finished before the cells are
        // collected, because a cell's neighbourhood reaches into the rows above and below.
        parallel_for_each_row(kProbeCellsPerSide,
                              [&](std::uint64_t j) { rows[j] = fold_scan(k, setup, j); });
        const std::vector<GridCell> marked = collect_marked_grid_cells(rows);
        // Sized beforehand so that the tasks can store by index without growing the vector.
        std::vector<WarpRect> boxes(marked.size());
        parallel_for_each_row(marked.size(), [&](std::uint64_t n) {
            boxes[n] = fold_cell_bounds(k, setup, marked[n]);
        });
        // The map is allocated at the first fold, so an empty one means no fold anywhere. Later
        // regions find it allocated and add to the earlier marks instead of clearing them.
        if (!boxes.empty() && cells.empty()) cells.assign(kFoldCellsPerSide * kFoldCellsPerSide, 0);
        // Kept serial, as boxes of neighbouring probe cells overlap and would write the same fold
        // cells.
        for (const WarpRect& b : boxes) mark_box(cells, b);

        // The rectangle joins the destinations of the flagged cells themselves, not of the
        // neighbours collected for the map; the margin below widens it instead.
        PlanBox all;
        bool any = false;
        for (const FoldRow& row : rows)
            if (row.any) {
                any = true;
                all.join(row.min, row.max);
            }
        if (!any) continue;
        // For a probe cell 0.01 wide and an output 1000 pixels across, the margin is 4 * 0.01 *
        // 1000 + 16 = 56 pixels. The rectangle is then cut to the output.
        const float mx = kFoldMarginProbes * setup.cell[0] * width + kFoldMarginPixels;
        const float my = kFoldMarginProbes * setup.cell[1] * height + kFoldMarginPixels;
        rects.push_back({std::fmax(all.min[0] * width - mx, 0.0f),
                         std::fmax(all.min[1] * height - my, 0.0f),
                         std::fmin(all.max[0] * width + mx, width),
                         std::fmin(all.max[1] * height + my, height)});
    }
    return rects;
}

// `width` and `height` are the output size, and K and `regions` must be normalised to that same
// output. fold_map_cell later divides by the size stored here. An output without pixels keeps its
// bounds but is not probed.
template <class K>
WarpSearchPlan build_plan(const K& k, std::vector<WarpRect> bounds,
                          const std::vector<WarpRect>& regions, std::uint64_t width,
                          std::uint64_t height) {
    WarpSearchPlan plan;
    plan.bounds = std::move(bounds);
    plan.fold.width = static_cast<float>(width);
    plan.fold.height = static_cast<float>(height);
    if (width == 0 || height == 0) return plan;
    plan.fold.rects = fold_regions(regions, k, plan.fold.width, plan.fold.height, plan.fold.cells);
    return plan;
}

// ceil(size / spacing) + 1 nodes along a side.
std::uint64_t node_count(std::uint64_t size, std::uint64_t spacing) {
    // Size 100 at spacing 16 gives 6 + 1 + 1 = 8 nodes, the last at 112; size 96 gives 7, the last
    // at 96. The last node thus lies on or past the edge and the cells cover the whole side.
    // Spacing must not be 0.
    return size / spacing + (size % spacing != 0 ? 1 : 0) + 1;
}

// A zero height gives infinity or NaN instead of trapping; build_plan and build_coarse_grid return
// for such a size before they evaluate the displacement.
float frame_aspect(std::uint64_t width, std::uint64_t height) {
    return static_cast<float>(width) / static_cast<float>(height);
}

// A careful node or cell centre takes candidates first, any other refine; normalised result.
template <class K>
WarpVec solve_point(const K& k, const FoldMap* careful, float x, float y, float width, float height,
                    float aspect) {
    // x and y are output pixels, in the frame whose size `careful` holds. A null `careful` sends
    // every point to refine.
    const WarpVec t{x / width, y / height};
    if (careful && fold_map_cell(*careful, x, y)) return warp_solve::candidates_first(k, t, aspect);
    return warp_solve::refine(k, t);
}

// Solves the nodes of rows row_begin up to, not including, row_end, and returns them row by row as
// source pixels. Coordinates come from the absolute row number, so a band of rows gives the same
// values as those rows in a full run.
template <class K>
std::vector<WarpVec> probe_positions(const K& k, const ProbeJob& job) {
    // A reversed range counts as empty; the unsigned subtraction would otherwise wrap to a huge
    // row count.
    const std::uint64_t rows = job.row_end > job.row_begin ? job.row_end - job.row_begin : 0;
    std::vector<WarpVec> out(job.per_row * rows);
    // A size that is zero, negative or NaN leaves every position at (0, 0).
    if (out.empty() || !(job.width > 0.0f) || !(job.height > 0.0f)) return out;
    const float aspect = job.width / job.height;
    parallel_for_each_row(rows, [&](std::uint64_t n) {
        const std::uint64_t r = job.row_begin + n;
        for (std::uint64_t c = 0; c < job.per_row; ++c) {
            const float x = static_cast<float>(c * job.step);
            const float y = static_cast<float>(r * job.step);
            const WarpVec s = solve_point(k, job.careful, x, y, job.width, job.height, aspect);
            out[n * job.per_row + c] = solved_to_pixels(s, {x / job.width, y / job.height}, x, y,
                                                        job.width, job.height);
        }
    });
    return out;
}

// Cell (i, j) needs exact solving: a corner's curvature is not at most 1 pixel (no solve then), a
// corner is not finite, or the exact inverse at the cell centre misses the mean of the corners by
// more than tol (or by NaN). The frame is w x h pixels.
template <class K>
bool coarse_cell_check(const K& k, const CoarseInverseGrid& grid,
                       const std::vector<float>& curvature, const FoldMap& fold, std::uint64_t i,
                       std::uint64_t j, float w, float h, float tol) {
    // Nodes are numbered with grid.cols to a row, one more than there are cells: with 5 columns,
    // cell (1, 2) has corners 11, 12, 16 and 17.
    const std::uint64_t corners[4] = {j * grid.cols + i, j * grid.cols + i + 1,
                                      (j + 1) * grid.cols + i, (j + 1) * grid.cols + i + 1};
    // The curvatures are already computed, so this test comes before the solve and spares it; the
    // negated form also catches NaN.
    for (const std::uint64_t c : corners)
        if (!(curvature[c] <= kMaxCornerCurvature)) return true;
    const float half = static_cast<float>(grid.spacing) / 2.0f;
    const float x = static_cast<float>(i * grid.spacing) + half;
    const float y = static_cast<float>(j * grid.spacing) + half;
    WarpVec sum{0.0f, 0.0f};
    for (const std::uint64_t c : corners)
        sum = {sum[0] + grid.nodes[c][0], sum[1] + grid.nodes[c][1]};
    // A corner that is not a finite position cannot be interpolated from, whatever the other axis
    // says (the larger of the two errors would otherwise pass over its NaN).
    if (!std::isfinite(sum[0]) || !std::isfinite(sum[1])) return true;
    // A quarter of the sum is what bilinear interpolation gives at the centre, so this compares
    // interpolation with a real solve: corners at x = 10, 26, 10 and 26 predict 18.
    const WarpVec s = solved_to_pixels(solve_point(k, &fold, x, y, w, h, w / h), {x / w, y / h}, x,
                                       y, w, h);
    // The larger error, a NaN one ignored where the other axis has a number (either axis alike):
    // the cell asks for care when the centre misses on the axis that was solved.
    const float error =
        std::fmax(std::fabs(s[0] - sum[0] * 0.25f), std::fabs(s[1] - sum[1] * 0.25f));
    // True as well when the error is NaN, which happens when both axes failed.
    return !(error <= tol);
}

// Runs in three passes, each needing the previous one complete: curvature reads neighbouring nodes
// in other rows, and the cell check reads the nodes and curvature of two rows. `fold` must
// describe the same warp at the same size.
template <class K>
CoarseInverseGrid build_coarse_grid(const K& k, std::uint64_t width, std::uint64_t height,
                                    const FoldMap& fold, std::uint64_t spacing) {
    CoarseInverseGrid grid;
    grid.spacing = spacing;
    if (width == 0 || height == 0) return grid;
    grid.cols = node_count(width, spacing);
    grid.rows = node_count(height, spacing);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float tol = coarse_grid_tolerance(width, height);
    grid.nodes = probe_positions(k, ProbeJob{spacing, grid.cols, 0, grid.rows, w, h, &fold});

    std::vector<float> curvature(grid.nodes.size());
    parallel_for_each_row(grid.rows, [&](std::uint64_t j) {
        for (std::uint64_t i = 0; i < grid.cols; ++i)
            curvature[j * grid.cols + i] =
                coarse_node_curvature(grid.nodes, grid.cols, grid.rows, i, j);
    });

    // Cannot underflow: node_count gives at least 2 for any size above zero, so there is at least
    // one cell each way.
    const std::uint64_t cell_cols = grid.cols - 1;
    grid.cell_flags.assign(cell_cols * (grid.rows - 1), 0);
    parallel_for_each_row(grid.rows - 1, [&](std::uint64_t j) {
        for (std::uint64_t i = 0; i < cell_cols; ++i)
            grid.cell_flags[j * cell_cols + i] =
                coarse_cell_check(k, grid, curvature, fold, i, j, w, h, tol) ? 1 : 0;
    });
    return grid;
}

}  // namespace

// ---- the fold map ----

bool fold_map_cell(const FoldMap& fold, float x, float y) {
    // An unallocated map means that no fold was found, so no point needs care.
    if (fold.cells.empty()) return false;
    const float n = static_cast<float>(kFoldCellsPerSide);
    // Points on or past the far edge take the last cell. This matters because the outermost coarse
    // nodes can lie beyond the output.
    const std::uint64_t row = std::min(fold_index(n * y / fold.height), kLastFoldCell);
    const std::uint64_t col = std::min(fold_index(n * x / fold.width), kLastFoldCell);
    return fold.cells[row * kFoldCellsPerSide + col] != 0;
}

// Counts entries equal to 1, the value mark_box writes; an unallocated map gives 0.
std::uint64_t fold_cells_marked(const FoldMap& fold) {
    return static_cast<std::uint64_t>(std::count(fold.cells.begin(), fold.cells.end(), 1));
}

// Tests the 3 x 3 block around a cell, cut at the grid's border. One flagged cell away from the
// border therefore marks nine, so cells beside a fold are handled with it although their own
// determinant was positive.
bool fold_neighbourhood_marked(const FoldRows& rows, std::uint64_t column, std::uint64_t row) {
    const std::uint64_t r0 = row > 0 ? row - 1 : 0;
    const std::uint64_t r1 = std::min(row + 1, kLastProbeCell);
    const std::uint64_t c0 = column > 0 ? column - 1 : 0;
    const std::uint64_t c1 = std::min(column + 1, kLastProbeCell);
    for (std::uint64_t r = r0; r <= r1; ++r) {
        // Skips the flags of a row without folds, relying on fold_scan to set `any` with every
        // flag.
        if (!rows[r].any) continue;
        for (std::uint64_t c = c0; c <= c1; ++c)
            if (rows[r].flags[c]) return true;
    }
    return false;
}

// Returns the cells row by row, each as column then row, the member order that fold_cell_bounds
// reads by name.
std::vector<GridCell> collect_marked_grid_cells(const FoldRows& rows) {
    std::vector<GridCell> out;
    for (std::uint64_t r = 0; r < kProbeCellsPerSide; ++r)
        for (std::uint64_t c = 0; c < kProbeCellsPerSide; ++c)
            if (fold_neighbourhood_marked(rows, c, r)) out.push_back({c, r});
    return out;
}

// ---- the plan ----

WarpSearchPlan plan_field_search(const WarpField& field, std::uint64_t width,
                                 std::uint64_t height) {
    const float aspect = frame_aspect(width, height);
    return build_plan(FieldKind{field, aspect}, field.pixel_bounds(width, height),
                      field.regions(aspect), width, height);
}

// The bounds and regions do not depend on the mesh; only the probing reads its offsets.
WarpSearchPlan plan_mesh_search(const WarpMesh& mesh, std::uint64_t width, std::uint64_t height) {
    return build_plan(MeshKind{mesh}, mesh_pixel_bounds(), mesh_regions(), width, height);
}

WarpSearchPlan plan_shapes_search(const WarpShapes& shapes, std::uint64_t width,
                                  std::uint64_t height) {
    const float aspect = frame_aspect(width, height);
    return build_plan(ShapesKind{shapes, aspect}, shapes_pixel_rects(shapes, width, height),
                      shape_warp_regions(shapes, aspect), width, height);
}

// Everything is brought into canvas space before planning: bounds are shifted by the margin in
// pixels, regions are mapped to canvas units, and the size is the canvas's. With a picture 100
// wide and a margin of 10, x from 0 to 1 becomes 10/120 to 110/120. Leaving one of them in picture
// units would misplace the folds.
WarpSearchPlan plan_mesh_framed_search(const FramedMesh& f) {
    return build_plan(FramedMeshKind{f}, shift_pixel_rects(mesh_pixel_bounds(), f.margin),
                      map_regions_to_canvas(mesh_regions(), f.inner, f.margin),
                      framed_canvas_width(f.inner, f.margin),
                      framed_canvas_height(f.inner, f.margin));
}

WarpSearchPlan plan_shapes_framed_search(const FramedShapes& f) {
    // The shapes are laid out on the picture, so their rectangles and regions use the picture's
    // size and aspect; only the results are moved to the canvas.
    const std::uint64_t pw = saturating_round<std::uint64_t>(f.inner[0]);
    const std::uint64_t ph = saturating_round<std::uint64_t>(f.inner[1]);
    const FramedShapesKind kind{f};
    return build_plan(kind, shift_pixel_rects(shapes_pixel_rects(*f.field, pw, ph), f.margin),
                      map_regions_to_canvas(shape_warp_regions(*f.field, kind.picture_aspect()),
                                            f.inner, f.margin),
                      framed_canvas_width(f.inner, f.margin),
                      framed_canvas_height(f.inner, f.margin));
}

// ---- the coarse grid ----

float coarse_grid_tolerance(std::uint64_t width, std::uint64_t height) {
    // The allowed error in pixels grows with the longer side up to 0.25: 3000 x 2000 gives 0.25 *
    // 0.5 = 0.125, and 6000 or more gives 0.25.
    const float long_side = static_cast<float>(std::max(width, height));
    return 0.25f * std::min(long_side / 6000.0f, 1.0f);
}

// The larger second difference of the solved positions along the row and the column. Evenly spaced
// positions give 0; 0, 16, 33 give |0 + 33 - 2 * 16| = 1, which still passes the corner limit.
float coarse_node_curvature(const std::vector<WarpVec>& nodes, std::uint64_t cols,
                            std::uint64_t rows, std::uint64_t i, std::uint64_t j) {
    const auto at = [&](std::uint64_t c, std::uint64_t r) { return nodes[r * cols + c]; };
    const auto second = [](WarpVec a, WarpVec b, WarpVec m) {
        return std::fmax(std::fabs(a[0] + b[0] - 2.0f * m[0]),
                         std::fabs(a[1] + b[1] - 2.0f * m[1]));
    };
    // A border node borrows the triple of the nearest interior node: of 6 nodes, index 0 uses 1
    // and index 5 uses 4. With fewer than three nodes no triple exists; this returns 1 and the
    // bounds test below makes that axis count as flat.
    const auto centre = [](std::uint64_t k, std::uint64_t n) -> std::uint64_t {
        return k == 0 ? 1 : std::min(k, std::max<std::uint64_t>(n >= 2 ? n - 2 : 0, 1));
    };
    const std::uint64_t ci = centre(i, cols);
    const std::uint64_t cj = centre(j, rows);
    const float ax = ci + 1 < cols ? second(at(ci - 1, j), at(ci + 1, j), at(ci, j)) : 0.0f;
    const float ay = cj + 1 < rows ? second(at(i, cj - 1), at(i, cj + 1), at(i, cj)) : 0.0f;
    return std::fmax(ax, ay);
}

// Runs the check for a single cell, taking the frame size from `fold`. The grid and the curvature
// must come from that same frame, or the tolerance and the cell centre would not match the nodes.
bool coarse_cell_check_field(const WarpField& field, const CoarseInverseGrid& grid,
                             const std::vector<float>& curvature, const FoldMap& fold,
                             std::uint64_t i, std::uint64_t j) {
    const float w = fold.width;
    const float h = fold.height;
    const float tol =
        coarse_grid_tolerance(saturating_cast<std::uint64_t>(w), saturating_cast<std::uint64_t>(h));
    return coarse_cell_check(FieldKind{field, w / h}, grid, curvature, fold, i, j, w, h, tol);
}

CoarseInverseGrid coarse_map_field(const WarpField& field, std::uint64_t width,
                                   std::uint64_t height, const FoldMap& fold) {
    return build_coarse_grid(FieldKind{field, frame_aspect(width, height)}, width, height, fold,
                             kCoarseSpacing);
}

CoarseInverseGrid coarse_map_mesh(const WarpMesh& mesh, std::uint64_t width, std::uint64_t height,
                                  const FoldMap& fold) {
    return build_coarse_grid(MeshKind{mesh}, width, height, fold, kCoarseSpacing);
}

CoarseInverseGrid coarse_map_shapes(const WarpShapes& shapes, std::uint64_t width,
                                    std::uint64_t height, const FoldMap& fold) {
    return build_coarse_grid(ShapesKind{shapes, frame_aspect(width, height)}, width, height, fold,
                             kCoarseSpacing);
}

// Nodes and cells cover the canvas, margins included, so `fold` must come from the framed plan and
// not from one for the bare picture.
CoarseInverseGrid coarse_map_mesh_framed(const FramedMesh& framed, const FoldMap& fold) {
    return build_coarse_grid(
        FramedMeshKind{framed}, framed_canvas_width(framed.inner, framed.margin),
        framed_canvas_height(framed.inner, framed.margin), fold, kFramedCoarseSpacing);
}

CoarseInverseGrid coarse_map_shapes_framed(const FramedShapes& framed, const FoldMap& fold) {
    return build_coarse_grid(
        FramedShapesKind{framed}, framed_canvas_width(framed.inner, framed.margin),
        framed_canvas_height(framed.inner, framed.margin), fold, kFramedCoarseSpacing);
}

// ---- probe collections ----

std::vector<WarpVec> probe_positions_field(const WarpField& field, const ProbeJob& job) {
    // The aspect may be infinite or NaN for a zero-sized job; probe_positions returns before using
    // it.
    return probe_positions(FieldKind{field, job.width / job.height}, job);
}

// The job's width and height must be those of the canvas, because the framed displacement takes
// canvas-normalised points.
std::vector<WarpVec> probe_positions_mesh_framed(const FramedMesh& framed, const ProbeJob& job) {
    return probe_positions(FramedMeshKind{framed}, job);
}

std::vector<WarpVec> probe_positions_shapes_framed(const FramedShapes& framed,
                                                   const ProbeJob& job) {
    return probe_positions(FramedShapesKind{framed}, job);
}

std::vector<WarpVec> probe_positions_mesh(const WarpMesh& mesh, const ProbeJob& job) {
    return probe_positions(MeshKind{mesh}, job);
}

std::vector<WarpVec> probe_positions_shapes(const WarpShapes& shapes, const ProbeJob& job) {
    return probe_positions(ShapesKind{shapes, job.width / job.height}, job);
}

// ---- sizes ----

std::uint64_t warp_plan_bytes(const WarpSearchPlan& plan) {
    // Counts elements in use, not reserved capacity; the sums saturate, so a huge plan cannot
    // appear small by wrapping.
    return sat_add(sat_mul(plan.bounds.size() + plan.fold.rects.size(), sizeof(WarpRect)),
                   plan.fold.cells.size());
}

std::uint64_t coarse_grid_bytes(const CoarseInverseGrid& grid) {
    return sat_add(sat_mul(grid.nodes.size(), sizeof(WarpVec)), grid.cell_flags.size());
}

// An upper estimate that needs no grid. It includes the temporary curvature values, which
// coarse_grid_bytes leaves out.
std::uint64_t coarse_grid_bytes_for(std::uint64_t width, std::uint64_t height,
                                    std::uint64_t spacing) {
    if (width == 0 || height == 0 || spacing == 0) return 0;
    // At least node_count: 100 at spacing 16 gives 8 in both, 96 gives 8 against 7.
    const std::uint64_t cols = width / spacing + 2;
    const std::uint64_t rows = height / spacing + 2;
    const std::uint64_t nodes = sat_mul(cols, rows);
    // One flag byte for each node covers the cells, which are fewer. For 100 x 100 at spacing 16
    // this is 64 * (8 + 4) + 64 = 832 bytes.
    return sat_add(sat_mul(nodes, sizeof(WarpVec) + sizeof(float)), nodes);
}

}  // namespace tervix::engine
