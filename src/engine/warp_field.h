// The displacement field interface of the warp renderer: a table of six operations that the grid
// mesh and the shape list answer, and the five field kinds every inversion routine is written for.
//
// A field says where each source point goes: content at s is shown at s + D(s). Points and
// displacements are normalised to the frame they live in (x / width, y / height, pixel centres at
// +0.5); the aspect handed to the operations is width / height. All arithmetic is in 32-bit floats.
//
// Kinds. The generic inversion routines (engine/warp_solvers.h) take a kind object with three
// members: displacement(x, y), may_move(x, y) and visit_candidates(x, y, visitor), all in the
// kind's own frame. The any-field kind reaches them through a WarpField's table; the mesh, shapes
// and the two framed kinds call their evaluator directly. The framed kinds work in canvas
// coordinates: the picture placed with room on every side (FramedField, engine/warp_mesh.h).
//
// Everything here is pure, allocation-free per evaluation and safe to call from many threads on a
// shared, read-only field.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/warp_mesh.h"
#include "engine/warp_shapes.h"

namespace tervix::engine {

// A rectangle, minimum corner then maximum corner; normalised or in pixels as each use says.
struct WarpRect {
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    friend bool operator==(const WarpRect&, const WarpRect&) = default;
};

// ---- the interface ----

// The operations of a field, in table order. `field` is the implementation's own record.
struct WarpFieldOps {
    // Forward displacement at a normalised point.
    WarpVec (*displacement)(const void* field, float x, float y, float aspect);
    // True when the field moves nothing.
    bool (*is_identity)(const void* field);
    // Pixel rectangles around detail finer than the fold probes; never interpolated; may be empty.
    std::vector<WarpRect> (*pixel_bounds)(const void* field, std::uint64_t width,
                                          std::uint64_t height);
    // Normalised rectangles holding every displaced point; the fold scan runs over each.
    std::vector<WarpRect> (*regions)(const void* field, float aspect);
    // False where the field is known not to move a point.
    bool (*may_move)(const void* field, float x, float y, float aspect);
    // Offers candidate sources of a normalised target until the visitor stops or they run out.
    void (*visit_candidates)(const void* field, float x, float y, float aspect,
                             CandidateVisitor visitor);
};

// A field reached through its table; it owns its implementation (shared, immutable), so copies
// are cheap and the last one disposes of it.
class WarpField {
public:
    WarpField(const WarpFieldOps* ops, std::shared_ptr<const void> field)
        : ops_(ops), field_(std::move(field)) {}

    WarpVec displacement(float x, float y, float aspect) const {
        return ops_->displacement(field_.get(), x, y, aspect);
    }
    bool is_identity() const { return ops_->is_identity(field_.get()); }
    std::vector<WarpRect> pixel_bounds(std::uint64_t width, std::uint64_t height) const {
        return ops_->pixel_bounds(field_.get(), width, height);
    }
    std::vector<WarpRect> regions(float aspect) const {
        return ops_->regions(field_.get(), aspect);
    }
    bool may_move(float x, float y, float aspect) const {
        return ops_->may_move(field_.get(), x, y, aspect);
    }
    void visit_candidates(float x, float y, float aspect, CandidateVisitor visitor) const {
        ops_->visit_candidates(field_.get(), x, y, aspect, visitor);
    }

private:
    const WarpFieldOps* ops_;
    std::shared_ptr<const void> field_;
};

// The grid mesh and the shape list behind the interface.
WarpField mesh_warp_field(WarpMesh mesh);
WarpField shapes_warp_field(WarpShapes shapes);

// The mesh's answers beside its own members: no pixel bounds, the whole frame as its one region,
// and a move only inside the frame (bounds included).
std::vector<WarpRect> mesh_pixel_bounds();
std::vector<WarpRect> mesh_regions();
bool mesh_may_move(float x, float y);
// The shape list's rectangles as WarpRects.
std::vector<WarpRect> shapes_pixel_rects(const WarpShapes& shapes, std::uint64_t width,
                                         std::uint64_t height);
std::vector<WarpRect> shape_warp_regions(const WarpShapes& shapes, float aspect);

// ---- the framed kinds' canvas ----

// The canvas size in whole pixels of a framed field: the picture plus room on both sides.
std::uint64_t framed_canvas_width(WarpVec inner, WarpVec margin);
std::uint64_t framed_canvas_height(WarpVec inner, WarpVec margin);
// Picture-normalised regions to canvas-normalised: (margin + size v) / (size + 2 margin).
std::vector<WarpRect> map_regions_to_canvas(std::vector<WarpRect> regions, WarpVec inner,
                                            WarpVec margin);
// Picture pixel rectangles to canvas pixels.
std::vector<WarpRect> shift_pixel_rects(std::vector<WarpRect> rects, WarpVec margin);

// ---- the five kinds ----

// Any field, through its table; the aspect is the frame's.
struct FieldKind {
    const WarpField& field;
    float aspect;
    WarpVec displacement(float x, float y) const { return field.displacement(x, y, aspect); }
    bool may_move(float x, float y) const { return field.may_move(x, y, aspect); }
    void visit_candidates(float x, float y, CandidateVisitor v) const {
        field.visit_candidates(x, y, aspect, v);
    }
};

// The grid mesh in its own frame (its lattice frame included); it ignores the aspect.
struct MeshKind {
    const WarpMesh& mesh;
    WarpVec displacement(float x, float y) const { return mesh.displacement(x, y); }
    bool may_move(float x, float y) const { return mesh_may_move(x, y); }
    void visit_candidates(float x, float y, CandidateVisitor v) const { mesh.visit_near(x, y, v); }
};

// The shape list at the frame's aspect.
struct ShapesKind {
    const WarpShapes& shapes;
    float aspect;
    WarpVec displacement(float x, float y) const {
        return shape_warp_displacement(shapes, x, y, aspect);
    }
    bool may_move(float x, float y) const { return shapes_may_move(shapes, x, y, aspect); }
    void visit_candidates(float x, float y, CandidateVisitor v) const {
        shape_warp_visit_candidates(shapes, x, y, aspect, v);
    }
};

// Forwards candidates found in the picture's frame to a visitor in canvas coordinates.
struct FrameCandidateAdapter {
    CandidateVisitor inner_visitor;
    WarpVec inner;
    WarpVec margin;
    bool operator()(float x, float y) const {
        const WarpVec c = picture_to_canvas(inner, margin, x, y);
        return inner_visitor(c[0], c[1]);
    }
};

// The mesh over a canvas: displacement through the frame (clamped when the frame says so); the
// move test and the candidates at the point taken into the picture, unclamped.
struct FramedMeshKind {
    const FramedMesh& framed;
    WarpVec displacement(float x, float y) const { return framed.displacement(x, y); }
    bool may_move(float x, float y) const {
        const WarpVec p = canvas_to_picture(framed.inner, framed.margin, x, y);
        return mesh_may_move(p[0], p[1]);
    }
    void visit_candidates(float x, float y, CandidateVisitor v) const {
        const WarpVec p = canvas_to_picture(framed.inner, framed.margin, x, y);
        FrameCandidateAdapter adapter{v, framed.inner, framed.margin};
        framed.field->visit_near(p[0], p[1], candidate_visitor(adapter));
    }
};

// The shape list over a canvas, always at the picture's aspect.
struct FramedShapesKind {
    const FramedShapes& framed;
    WarpVec displacement(float x, float y) const { return framed.displacement(x, y); }
    bool may_move(float x, float y) const {
        const WarpVec p = canvas_to_picture(framed.inner, framed.margin, x, y);
        return shapes_may_move(*framed.field, p[0], p[1], picture_aspect());
    }
    void visit_candidates(float x, float y, CandidateVisitor v) const {
        const WarpVec p = canvas_to_picture(framed.inner, framed.margin, x, y);
        FrameCandidateAdapter adapter{v, framed.inner, framed.margin};
        shape_warp_visit_candidates(*framed.field, p[0], p[1], picture_aspect(),
                                    candidate_visitor(adapter));
    }
    float picture_aspect() const { return framed.inner[0] / framed.inner[1]; }
};

}  // namespace tervix::engine
