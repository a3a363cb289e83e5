/*
 * Warps pictures and masks through a mesh or a set of shapes, and holds the per-pixel measures,
 * strip arithmetic and memory estimate that go with it. A mask render builds a search plan, passes
 * the plan's fold map to the coarse inverse grid, then fills the output strips from both, so that
 * order is fixed. The picture entries hand the same two builders to rgba_render. Thin kind
 * wrappers let one set of templates serve each field type. The path counter pointer is the one
 * piece of mutable state kept between calls.
 */
#include "engine/warp_render.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"
#include "engine/warp_render_impl.h"

namespace tervix::engine {

namespace warp_render {

// A function-local static, so every caller reaches the same pointer and it is null until
// set_warp_path_counter stores one.
std::atomic<WarpPathCounts*>& path_counter() {
    static std::atomic<WarpPathCounts*> counter{nullptr};
    return counter;
}

}  // namespace warp_render

// With dx and dy as the columns of J, tr is the sum and det squared the product of the eigenvalues
// of J^T J; the smaller one, lambda, gives the largest magnification as 1 / sqrt(lambda). Steps
// (0.5, 0) and (0, 1) give tr 1.25, det 0.5, lambda 0.25, magnification 2 and so a share of 1.
float cubic_blend(WarpVec dx, WarpVec dy) {
    const float tr = dx[0] * dx[0] + dx[1] * dx[1] + dy[0] * dy[0] + dy[1] * dy[1];
    if (!std::isfinite(tr)) return 0.0f;
    const float det = dx[0] * dy[1] - dx[1] * dy[0];
    // k = 1 / 1.01^2: the smallest eigenvalue of J^T J at 1.01x magnification.
    constexpr float k = 0.980296075f;
    // Both constants are derived from k and must change with it.
    constexpr float two_k = 1.96059215f;
    constexpr float k_squared = 0.960980415f;
    // The characteristic polynomial is not negative at k and the eigenvalues' mean is at least k,
    // so neither lies below k: the common unmagnified pixel leaves before the square root.
    if (tr >= two_k && det * det - k * tr + k_squared >= 0.0f) return 0.0f;
    // This form of the smaller root adds the square root to tr instead of subtracting it, which
    // would lose digits when det is small; the max absorbs rounding below zero when the
    // eigenvalues are equal.
    const float lambda =
        tr <= 0.0f
            ? 0.0f
            : 2.0f * det * det / (std::sqrt(std::max(tr * tr - 4.0f * det * det, 0.0f)) + tr);
    // Written as a negation so that a NaN lambda also ends in 0.
    if (!(lambda < k)) return 0.0f;
    const float magnification = 1.0f / std::sqrt(lambda);  // +inf at 0
    // 0.24 is 1.25 - 1.01, the width of the ramp: magnification 1.13 gives t = 0.5 and a share of
    // 0.5.
    const float t = std::clamp((magnification - 1.01f) / 0.24f, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// A longest side of 1920 gives ceil(6.67) = 7; 1600 or less gives 8, and 3200 or more gives 4. At
// 8 the probes take 64 of a FootprintBuffer's 96 records, so a higher upper limit would need a
// larger buffer.
std::uint64_t probe_density(std::uint64_t width, std::uint64_t height) {
    const float l = static_cast<float>(std::max(width, height));
    const float d = std::ceil(12800.0f / std::max(l, 1.0f));
    return static_cast<std::uint64_t>(std::clamp(d, 4.0f, 8.0f));
}

FootprintAxis footprint_axis(WarpVec a) {
    using namespace warp_render;
    const float l = length(a);
    if (l <= 1.25f) return {};
    // Length 3 gives n = 2 and three sub-samples, which footprint_offset places at -1, 0 and 1
    // along the vector. As the count is ceil(n) + 1, neighbours are at most one source pixel
    // apart.
    const float n = std::min(l - 1.0f, 16.0f);
    return {static_cast<std::uint64_t>(std::ceil(n)) + 1, scale(a, n / l)};
}

float footprint_offset(std::uint64_t k, std::uint64_t count) {
    // A single sample sits at the centre, and the division by count - 1 = 0 is avoided.
    if (count <= 1) return 0.0f;
    return static_cast<float>(k) / static_cast<float>(count - 1) - 0.5f;
}

std::uint64_t warp_kernel_field(const WarpField& field, const FoldMap& fold,
                                const WarpKernelPixel& pixel, FootprintBuffer& out) {
    using namespace warp_render;
    return fold_kernel(FieldRenderKind{field}, fold, pixel, out);
}
std::uint64_t warp_kernel_mesh(const WarpMesh& mesh, const FoldMap& fold,
                               const WarpKernelPixel& pixel, FootprintBuffer& out) {
    using namespace warp_render;
    return fold_kernel(MeshRenderKind{mesh}, fold, pixel, out);
}
std::uint64_t warp_kernel_shapes(const WarpShapes& shapes, const FoldMap& fold,
                                 const WarpKernelPixel& pixel, FootprintBuffer& out) {
    using namespace warp_render;
    return fold_kernel(ShapesRenderKind{shapes}, fold, pixel, out);
}

// Rounds up, so 33 rows make two strips and 0 rows make none.
std::uint64_t warp_strip_count(std::uint64_t out_rows) {
    return (out_rows + kWarpStripRows - 1) / kWarpStripRows;
}

WarpStripRows warp_strip_rows(std::uint64_t k, std::uint64_t first_row, std::uint64_t out_rows,
                              std::uint64_t height) {
    WarpStripRows s;
    // Clamping begin keeps the unsigned subtraction below from wrapping; a k past the last strip
    // gets 0 rows.
    const std::uint64_t begin = std::min(k * kWarpStripRows, out_rows);
    s.strip_start = first_row + begin;
    s.rows = std::min(kWarpStripRows, out_rows - begin);
    // The test comes before the subtraction because strip_start is unsigned: rows 0 and 1 would
    // wrap. For k = 1, first_row 10, out_rows 40 and height 50, the strip starts at 42 with 8 rows
    // and maps rows 40 to 50, the end excluded.
    s.map_first_row = s.strip_start > kWarpStripApron ? s.strip_start - kWarpStripApron : 0;
    s.map_end = std::min(height, s.strip_start + s.rows + kWarpStripApron);
    return s;
}

void set_warp_path_counter(WarpPathCounts* counts) {
    using namespace warp_render;
    // Relaxed order makes only the pointer swap atomic and waits for no running render, so counts
    // must outlive any render that may have read it.
    path_counter().store(counts, std::memory_order_relaxed);
}

std::uint64_t warp_render_working_bytes(std::uint64_t width, std::uint64_t height,
                                        std::uint64_t out_rows, std::uint64_t spacing) {
    using namespace warp_render;
    if (width == 0 || height == 0 || out_rows == 0) return 0;
    const std::uint64_t maps_at_once =
        std::min<std::uint64_t>(warp_strip_count(out_rows), pool_concurrency());
    const std::uint64_t maps = sat_mul(sat_mul(strip_map_entries(width, height), sizeof(WarpVec)),
                                       maps_at_once);
    // The fold scan of one region at a time: its probe rows, the marked cells and their boxes.
    constexpr std::uint64_t kCells = kProbeCellsPerSide * kProbeCellsPerSide;
    // Counts the worst case, in which all 9216 probe cells of a region are marked for refining.
    constexpr std::uint64_t kPlan = kFoldCellsPerSide * kFoldCellsPerSide +
                                    kProbeCellsPerSide * sizeof(FoldRow) +
                                    kCells * (sizeof(GridCell) + sizeof(WarpRect));
    return sat_add(sat_add(maps, coarse_grid_bytes_for(width, height, spacing)), kPlan);
}

namespace {

template <class K, class PlanFn, class GridFn>
MaskPlane mask_render(const MaskPlane& source, const K& kind, bool identity, bool clamp,
                      PlanFn plan_fn, GridFn grid_fn) {
    using namespace warp_render;
    // The plane is returned by value, so this shortcut makes a copy where the picture entries can
    // share their source.
    if (identity || source.width == 0 || source.height == 0) return source.clone();
    MaskPlane out = MaskPlane::create(source.width, source.height);
    const WarpSearchPlan plan = plan_fn(source.width, source.height);
    const CoarseInverseGrid grid = grid_fn(source.width, source.height, plan.fold);
    // The empty third member is a zero offset: source and output share one origin, unlike
    // warp_mask_by_field, which passes the source's place in a larger canvas.
    render_strips(kind, MaskForm{source, clamp, {}}, plan, grid, source.width, source.height, 0,
                  source.height, out.data.data());
    return out;
}

// The lambda holds only a reference, so the mesh must outlive the render it is passed to; the
// three builders below follow the same rule.
auto mesh_plan(const WarpMesh& mesh) {
    return [&mesh](std::uint64_t w, std::uint64_t h) { return plan_mesh_search(mesh, w, h); };
}
auto mesh_grid(const WarpMesh& mesh) {
    return [&mesh](std::uint64_t w, std::uint64_t h, const FoldMap& fold) {
        return coarse_map_mesh(mesh, w, h, fold);
    };
}
auto shapes_plan(const WarpShapes& shapes) {
    return [&shapes](std::uint64_t w, std::uint64_t h) { return plan_shapes_search(shapes, w, h); };
}
auto shapes_grid(const WarpShapes& shapes) {
    return [&shapes](std::uint64_t w, std::uint64_t h, const FoldMap& fold) {
        return coarse_map_shapes(shapes, w, h, fold);
    };
}

}  // namespace

SharedImage warp_rgba_by_mesh(const SharedImage& source, const WarpMesh& mesh, bool clamp_edges,
                              std::uint64_t first_row, std::uint64_t out_rows) {
    using namespace warp_render;
    return rgba_render(source, MeshRenderKind{mesh}, mesh.is_identity(), clamp_edges, first_row,
                       out_rows, mesh_plan(mesh), mesh_grid(mesh));
}

SharedImage warp_rgba_by_shapes(const SharedImage& source, const WarpShapes& shapes,
                                bool clamp_edges, std::uint64_t first_row, std::uint64_t out_rows) {
    using namespace warp_render;
    return rgba_render(source, ShapesRenderKind{shapes}, shapes_are_identity(shapes), clamp_edges,
                       first_row, out_rows, shapes_plan(shapes), shapes_grid(shapes));
}

SharedImage warp_rgba_by_mesh_full(const SharedImage& source, const WarpMesh& mesh,
                                   bool clamp_edges) {
    // Reads the height through source, which must therefore not be null.
    return warp_rgba_by_mesh(source, mesh, clamp_edges, 0, source->height);
}

SharedImage warp_rgba_by_shapes_full(const SharedImage& source, const WarpShapes& shapes,
                                     bool clamp_edges) {
    return warp_rgba_by_shapes(source, shapes, clamp_edges, 0, source->height);
}

MaskPlane warp_mask_by_mesh(const MaskPlane& source, const WarpMesh& mesh, bool clamp_edges) {
    using namespace warp_render;
    return mask_render(source, MeshRenderKind{mesh}, mesh.is_identity(), clamp_edges,
                       mesh_plan(mesh), mesh_grid(mesh));
}

MaskPlane warp_mask_by_shapes(const MaskPlane& source, const WarpShapes& shapes, bool clamp_edges) {
    using namespace warp_render;
    return mask_render(source, ShapesRenderKind{shapes}, shapes_are_identity(shapes), clamp_edges,
                       shapes_plan(shapes), shapes_grid(shapes));
}

}  // namespace tervix::engine
