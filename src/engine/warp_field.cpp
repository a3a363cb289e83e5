/*
 * Binds the grid mesh and the shape list to the type-erased field table and supplies the rectangle
 * helpers around them. Each factory moves its record into shared const storage and pairs it with
 * the constant table whose entries cast the pointer back to that same type. A call then runs from
 * WarpField through a table entry to the evaluator, and arguments the implementation has no use
 * for are dropped there. The framed helpers carry picture sizes and rectangles over to the canvas.
 */
#include "engine/warp_field.h"

#include <cmath>

#include "engine/numeric.h"

namespace tervix::engine {

namespace {

std::vector<WarpRect> to_rects(const std::vector<std::array<float, 4>>& boxes) {
    std::vector<WarpRect> out;
    out.reserve(boxes.size());
    for (const auto& b : boxes) out.push_back({b[0], b[1], b[2], b[3]});
    return out;
}

const WarpMesh& as_mesh(const void* f) {
    return *static_cast<const WarpMesh*>(f);
}
const WarpShapes& as_shapes(const void* f) {
    return *static_cast<const WarpShapes*>(f);
}

// The casts are unchecked, so this table may only be paired with a WarpMesh record, as
// mesh_warp_field does.
constexpr WarpFieldOps kMeshOps{
    [](const void* f, float x, float y, float) { return as_mesh(f).displacement(x, y); },
    [](const void* f) { return as_mesh(f).is_identity(); },
    [](const void*, std::uint64_t, std::uint64_t) { return mesh_pixel_bounds(); },
    [](const void*, float) { return mesh_regions(); },
    [](const void*, float x, float y, float) { return mesh_may_move(x, y); },
    [](const void* f, float x, float y, float, CandidateVisitor v) {
        as_mesh(f).visit_near(x, y, v);
    },
};

constexpr WarpFieldOps kShapesOps{
    [](const void* f, float x, float y, float a) {
        return shape_warp_displacement(as_shapes(f), x, y, a);
    },
    [](const void* f) { return shapes_are_identity(as_shapes(f)); },
    [](const void* f, std::uint64_t w, std::uint64_t h) {
        return shapes_pixel_rects(as_shapes(f), w, h);
    },
    [](const void* f, float a) { return shape_warp_regions(as_shapes(f), a); },
    [](const void* f, float x, float y, float a) { return shapes_may_move(as_shapes(f), x, y, a); },
    [](const void* f, float x, float y, float a, CandidateVisitor v) {
        shape_warp_visit_candidates(as_shapes(f), x, y, a, v);
    },
};

// A canvas side: the picture's side plus room on both ends, rounded to whole pixels.
std::uint64_t canvas_side(float size, float margin) {
    // Rounding comes after the sum, so fractions on both ends add up: size 100 with margin 10.3
    // gives 120.6 and so 121, where rounding the margin first would give 120.
    return saturating_round<std::uint64_t>(size + 2.0f * margin);
}

}  // namespace

WarpField mesh_warp_field(WarpMesh mesh) {
    // The pointer to const void still destroys a WarpMesh, because shared_ptr keeps the deleter of
    // the type it was made with.
    return WarpField(&kMeshOps, std::make_shared<const WarpMesh>(std::move(mesh)));
}

WarpField shapes_warp_field(WarpShapes shapes) {
    return WarpField(&kShapesOps, std::make_shared<const WarpShapes>(std::move(shapes)));
}

std::vector<WarpRect> mesh_pixel_bounds() {
    return {};
}

std::vector<WarpRect> mesh_regions() {
    return {WarpRect{0.0f, 0.0f, 1.0f, 1.0f}};
}

bool mesh_may_move(float x, float y) {
    // A NaN coordinate fails its comparisons and so counts as not moved.
    return x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f;
}

std::vector<WarpRect> shapes_pixel_rects(const WarpShapes& shapes, std::uint64_t width,
                                         std::uint64_t height) {
    return to_rects(shapes_pixel_bounds(shapes, width, height));
}

std::vector<WarpRect> shape_warp_regions(const WarpShapes& shapes, float aspect) {
    return to_rects(shapes_regions(shapes, aspect));
}

std::uint64_t framed_canvas_width(WarpVec inner, WarpVec margin) {
    return canvas_side(inner[0], margin[0]);
}

std::uint64_t framed_canvas_height(WarpVec inner, WarpVec margin) {
    return canvas_side(inner[1], margin[1]);
}

std::vector<WarpRect> map_regions_to_canvas(std::vector<WarpRect> regions, WarpVec inner,
                                            WarpVec margin) {
    // Both corners go through the same map: with size 100 and margin 10, 0 becomes 10/120 and 1
    // becomes 110/120.
    for (WarpRect& r : regions) {
        const WarpVec lo = picture_to_canvas(inner, margin, r.x0, r.y0);
        const WarpVec hi = picture_to_canvas(inner, margin, r.x1, r.y1);
        r = {lo[0], lo[1], hi[0], hi[1]};
    }
    return regions;
}

std::vector<WarpRect> shift_pixel_rects(std::vector<WarpRect> rects, WarpVec margin) {
    // Pixels are shifted without scaling, so a rectangle keeps its size: with margin 10, x from 5
    // to 25 becomes 15 to 35.
    for (WarpRect& r : rects)
        r = {r.x0 + margin[0], r.y0 + margin[1], r.x1 + margin[0], r.y1 + margin[1]};
    return rects;
}

}  // namespace tervix::engine
