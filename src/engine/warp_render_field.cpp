// The warp renderer's entries over any field through its table (the layer warp's roads and the
// mask read beyond the frame) and over the framed kinds (a picture with room around it), beside
// engine/warp_render.cpp so that each file's instances compile in reasonable time.
#include <algorithm>

#include "engine/warp_render.h"
#include "engine/warp_render_impl.h"

namespace tervix::engine {

namespace {

auto field_plan(const WarpField& field) {
    return [&field](std::uint64_t w, std::uint64_t h) { return plan_field_search(field, w, h); };
}
auto field_grid(const WarpField& field) {
    return [&field](std::uint64_t w, std::uint64_t h, const FoldMap& fold) {
        return coarse_map_field(field, w, h, fold);
    };
}

}  // namespace

SharedImage warp_rgba_by_any_field(const SharedImage& source, const WarpField& field,
                                   bool clamp_edges, std::uint64_t first_row,
                                   std::uint64_t out_rows) {
    using namespace warp_render;
    return rgba_render(source, FieldRenderKind{field}, field.is_identity(), clamp_edges, first_row,
                       out_rows, field_plan(field), field_grid(field));
}

SharedImage warp_rgba_weighted_by_field(const SharedImage& source, const MaskPlane& weights,
                                        const WarpField& field, bool clamp_edges) {
    using namespace warp_render;
    return rgba_render_as(source, FieldRenderKind{field},
                          WeightedForm{*source, weights, clamp_edges}, field.is_identity(), 0,
                          source->height, field_plan(field), field_grid(field));
}

namespace {

template <class K, class Framed, class PlanFn, class GridFn>
RgbaImage framed_render(const RgbaImage& canvas, const Framed& framed, bool clamp, PlanFn plan_fn,
                        GridFn grid_fn) {
    using namespace warp_render;
    RgbaImage out = RgbaImage::create(canvas.width, canvas.height);
    const WarpSearchPlan plan = plan_fn(framed);
    const CoarseInverseGrid grid = grid_fn(framed, plan.fold);
    render_strips(K{framed}, RgbaForm{canvas, clamp}, plan, grid, canvas.width, canvas.height, 0,
                  canvas.height, out.data.data());
    return out;
}

}  // namespace

RgbaImage warp_rgba_by_field(const RgbaImage& canvas, const FramedMesh& framed, bool clamp_edges) {
    using namespace warp_render;
    return framed_render<FramedMeshRenderKind>(canvas, framed, clamp_edges, plan_mesh_framed_search,
                                               coarse_map_mesh_framed);
}

RgbaImage warp_rgba_by_field(const RgbaImage& canvas, const FramedShapes& framed,
                             bool clamp_edges) {
    using namespace warp_render;
    return framed_render<FramedShapesRenderKind>(
        canvas, framed, clamp_edges, plan_shapes_framed_search, coarse_map_shapes_framed);
}

MaskPlane warp_mask_by_field(const MaskPlane& source, const MaskPlane& beyond, std::uint64_t off_x,
                             std::uint64_t off_y, const WarpField& field) {
    using namespace warp_render;
    if (field.is_identity() || source.width == 0 || source.height == 0) return source.clone();
    MaskPlane canvas = beyond.clone();
    // The part of the source that fits the canvas at the offsets (all of it for a caller that
    // keeps beyond at least the source's size plus twice the offsets).
    const std::uint64_t cols =
        off_x < canvas.width ? std::min(source.width, canvas.width - off_x) : 0;
    const std::uint64_t rows =
        off_y < canvas.height ? std::min(source.height, canvas.height - off_y) : 0;
    for (std::uint64_t r = 0; r < rows; ++r)
        std::copy(source.row(r), source.row(r) + cols, canvas.row(off_y + r) + off_x);
    MaskPlane out = MaskPlane::create(source.width, source.height);
    const WarpSearchPlan plan = plan_field_search(field, source.width, source.height);
    const CoarseInverseGrid grid = coarse_map_field(field, source.width, source.height, plan.fold);
    const MaskForm form{canvas, true, {static_cast<float>(off_x), static_cast<float>(off_y)}};
    render_strips(FieldRenderKind{field}, form, plan, grid, source.width, source.height, 0,
                  source.height, out.data.data());
    return out;
}

}  // namespace tervix::engine
