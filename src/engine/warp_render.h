// The warp renderer: a source picture or mask and a forward displacement field in, the warped
// picture out. For every output pixel p it finds the source point s with s + D(s) = p (the search
// plan, coarse inverse grid and solvers of engine/warp_plan.h and engine/warp_invert.h) and samples
// the source there with the warp samplers of engine/sample.h:
//
// - direct sample: one sample, its Catmull-Rom share (cubic_blend) growing with the magnification;
// - stretch supersampling: where one output pixel covers more than 1.25 source pixels and the map
//   bends little, a grid of bilinear sub-samples over the footprint (at most 17 x 17);
// - sub-cell refinement: stretched and bent, outside fold rectangles: 2 to 8 sub-cells per axis,
//   each centre inverted exactly by a chord iteration and sampled over its own footprint;
// - fold footprints: bent inside a fold rectangle, the per-pixel kernel's weighted parallelograms.
//
// The output is cut into strips of 32 rows, one pool task each; a strip maps its rows and two more
// on each side, then renders its rows in parallel. Where the strips fall never changes a pixel, so
// a band of rows equals the same rows of the whole frame. Outputs are charged to the memory
// budget (a refusal is the thrown MemoryError), and so are the strip maps; the plan and grid are
// ordinary allocations bounded by the frame (warp_render_working_bytes counts them all).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/buffers.h"
#include "engine/node_value.h"
#include "engine/warp_field.h"
#include "engine/warp_plan.h"

namespace tervix::engine {

// ---- per-pixel measures ----

// The Catmull-Rom share of a pixel whose inverse map steps by dx per output column and dy per row:
// 0 up to a largest local magnification of 1.01, smoothstep to 1 at 1.25 and above; 0 when the
// steps are not finite.
float cubic_blend(WarpVec dx, WarpVec dy);

// clamp(ceil(12800 / max(W, H)), 4, 8): probe grid side of the fold kernels.
std::uint64_t probe_density(std::uint64_t width, std::uint64_t height);

// A footprint axis: count 1 and no step for a vector at most 1.25 long (or not finite); else
// ceil(n) + 1 sub-samples along the vector shortened to n = min(L - 1, 16).
struct FootprintAxis {
    std::uint64_t count = 1;
    WarpVec step{};
};
FootprintAxis footprint_axis(WarpVec a);
// Offset of sub-sample k of `count` along its axis: k / (count - 1) - 0.5 (0 for one).
float footprint_offset(std::uint64_t k, std::uint64_t count);

// The mean source step per output pixel along the links of one axis of a probe grid of `side`
// probes a side: (side x the sum of the links' differences) / max(links, 1).
inline WarpVec mean_link_step(WarpVec sum, std::uint64_t side, std::uint64_t links) {
    const float n = static_cast<float>(side);
    const float d = static_cast<float>(links > 1 ? links : 1);
    return {n * sum[0] / d, n * sum[1] / d};
}

// The footprint of each of `cells` sub-cells along a pixel step d: the axis rule on d / cells.
inline FootprintAxis sub_cell_axis(WarpVec d, std::uint64_t cells) {
    const float n = static_cast<float>(cells);
    return footprint_axis({d[0] / n, d[1] / n});
}

// A fold footprint's share in its pixel's sum, from the sum of its `count` sub-samples: the
// plain forms take weight x ((1 / count) x sum), the weighted form (weight x sum) / count.
inline float fold_mean_share(float sum, float weight, std::uint64_t count) {
    return weight * ((1.0f / static_cast<float>(count)) * sum);
}
inline float fold_weighted_share(float sum, float weight, std::uint64_t count) {
    return weight * sum / static_cast<float>(count);
}

// ---- per-pixel fold kernels ----

// One weighted parallelogram of source sub-samples, in source pixels.
struct PixelFootprint {
    WarpVec center{};
    WarpVec axis_u{};
    std::uint64_t count_u = 1;
    WarpVec axis_v{};
    std::uint64_t count_v = 1;
    float weight = 0.0f;
};
inline constexpr std::size_t kMaxPixelFootprints = 96;
using FootprintBuffer = std::array<PixelFootprint, kMaxPixelFootprints>;

// The inverse map's entries beside a pixel; at the frame's border the pixel's own entry.
struct MapNeighbours {
    WarpVec left{};
    WarpVec right{};
    WarpVec up{};
    WarpVec down{};
};

// The footprint of output pixel (x, y) whose map entry is s: a probe grid of side 4 (escalated to
// `density` where the 4 x 4 grid looks irregular) inverted point by point, tears between probes
// located by bisection and their share of the area moved between the probes, tears at the
// pixel's border as point footprints. Returns the number of records written: the probes' squared
// side plus the border records, whose weights sum to at least the probes' count.
struct WarpKernelPixel {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    WarpVec source{};
    MapNeighbours neighbours;
    std::uint64_t density = 4;
    float width = 0.0f;
    float height = 0.0f;
};
std::uint64_t warp_kernel_field(const WarpField& field, const FoldMap& fold,
                                const WarpKernelPixel& pixel, FootprintBuffer& out);
std::uint64_t warp_kernel_mesh(const WarpMesh& mesh, const FoldMap& fold,
                               const WarpKernelPixel& pixel, FootprintBuffer& out);
std::uint64_t warp_kernel_shapes(const WarpShapes& shapes, const FoldMap& fold,
                                 const WarpKernelPixel& pixel, FootprintBuffer& out);

// ---- strips ----

inline constexpr std::uint64_t kWarpStripRows = 32;
inline constexpr std::uint64_t kWarpStripApron = 2;

// Strip k of an output of out_rows rows starting at frame row first_row of a frame `height` rows
// high: its first frame row, its row count and the frame rows [map_first_row, map_end) it maps.
struct WarpStripRows {
    std::uint64_t strip_start = 0;
    std::uint64_t rows = 0;
    std::uint64_t map_first_row = 0;
    std::uint64_t map_end = 0;
};
std::uint64_t warp_strip_count(std::uint64_t out_rows);
WarpStripRows warp_strip_rows(std::uint64_t k, std::uint64_t first_row, std::uint64_t out_rows,
                              std::uint64_t height);

// Pixels per path of the renders that ran while the counters were installed (benchmarks and
// tests), and the point inversions the fold kernels made for their pixels; null (the default)
// counts nothing.
struct WarpPathCounts {
    std::uint64_t direct = 0;
    std::uint64_t stretch = 0;
    std::uint64_t subcell = 0;
    std::uint64_t fold = 0;
    std::uint64_t fold_inversions = 0;
};
void set_warp_path_counter(WarpPathCounts* counts);

// Bytes a render of out_rows rows of a width x height frame holds beside its output at most: the
// search plan (its fold cells and the scratch of its scan), the coarse grid of the given spacing
// with its curvatures, and one strip map for each strip that may run at once (no more than the
// pool's threads: a thread waiting for its rows takes no other strip).
std::uint64_t warp_render_working_bytes(std::uint64_t width, std::uint64_t height,
                                        std::uint64_t out_rows,
                                        std::uint64_t spacing = kCoarseSpacing);

// ---- entries ----

// Rows first_row .. first_row + out_rows of the warped frame (the source is the whole frame and
// the rows lie inside it): a new width x out_rows image, or the very source when the field moves
// nothing or the source is empty. clamp_edges pulls sources outside the picture onto its border;
// without it they are transparent black.
SharedImage warp_rgba_by_mesh(const SharedImage& source, const WarpMesh& mesh, bool clamp_edges,
                              std::uint64_t first_row, std::uint64_t out_rows);
SharedImage warp_rgba_by_shapes(const SharedImage& source, const WarpShapes& shapes,
                                bool clamp_edges, std::uint64_t first_row, std::uint64_t out_rows);
// Every row.
SharedImage warp_rgba_by_mesh_full(const SharedImage& source, const WarpMesh& mesh,
                                   bool clamp_edges);
SharedImage warp_rgba_by_shapes_full(const SharedImage& source, const WarpShapes& shapes,
                                     bool clamp_edges);
// Any field through its table, bicubic; the same rows and shortcut.
SharedImage warp_rgba_by_any_field(const SharedImage& source, const WarpField& field,
                                   bool clamp_edges, std::uint64_t first_row,
                                   std::uint64_t out_rows);

// Every row through any field, colours mixed by the weight plane (of the source's size) where a
// pixel takes several sub-samples; the very source when the field moves nothing.
SharedImage warp_rgba_weighted_by_field(const SharedImage& source, const MaskPlane& weights,
                                        const WarpField& field, bool clamp_edges);

// A canvas (the picture with room around it) through a framed field over that canvas, every row,
// bicubic: a new image of the canvas's size. The canvas is not empty.
RgbaImage warp_rgba_by_field(const RgbaImage& canvas, const FramedMesh& framed, bool clamp_edges);
RgbaImage warp_rgba_by_field(const RgbaImage& canvas, const FramedShapes& framed, bool clamp_edges);

// Whole masks: the warped plane, or an equal copy when the field moves nothing.
MaskPlane warp_mask_by_mesh(const MaskPlane& source, const WarpMesh& mesh, bool clamp_edges);
MaskPlane warp_mask_by_shapes(const MaskPlane& source, const WarpShapes& shapes, bool clamp_edges);
// The mask through any field, sources outside it read from `beyond`, a larger mask holding the
// source at column off_x, row off_y (the source is copied into a copy of it first); positions
// are clamped into that canvas. The source's size; an equal copy when the field moves nothing.
MaskPlane warp_mask_by_field(const MaskPlane& source, const MaskPlane& beyond, std::uint64_t off_x,
                             std::uint64_t off_y, const WarpField& field);

}  // namespace tervix::engine
