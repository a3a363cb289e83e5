/*
 * Gives every field kind its named solvers by wrapping the caller's field in a small kind object
 * and passing it to one of the warp_solve templates. The iteration logic is thus shared, while the
 * kind decides how a displacement is evaluated and where candidates come from. The kinds hold
 * references, so the field must stay alive for the length of the call, and nothing is kept between
 * calls. Functions differ mainly in the aspect: some put it in the kind, some only pass it on for
 * scoring, some drop it.
 */
#include "engine/warp_invert.h"

namespace tervix::engine {

InverseEstimate invert_field_newton(const WarpField& field, WarpVec target, float aspect,
                                    WarpVec start, WarpVec start_residual) {
    // The residual is handed on as given, so it must have been computed at this same start, for
    // this target and aspect.
    return warp_solve::newton(FieldKind{field, aspect}, target, start, start_residual);
}

InverseEstimate invert_field_fixed_point(const WarpField& field, WarpVec target, float aspect) {
    return warp_solve::fixed_point(FieldKind{field, aspect}, target);
}

WarpVec invert_field_refine(const WarpField& field, WarpVec target, float aspect) {
    return warp_solve::refine(FieldKind{field, aspect}, target);
}

WarpVec invert_field_candidates_first(const WarpField& field, WarpVec target, float aspect) {
    // The aspect goes in twice: the kind evaluates the field with it, and the solver measures how
    // far each candidate is displaced with it.
    return warp_solve::candidates_first(FieldKind{field, aspect}, target, aspect);
}

WarpVec invert_field_from_guess(const WarpField& field, WarpVec target, float aspect,
                                WarpVec guess) {
    return warp_solve::from_guess(FieldKind{field, aspect}, target, guess);
}

WarpVec invert_field_pixel_chord(const WarpField& field, WarpVec target, WarpVec predicted,
                                 const InverseJacobian& inverse_jacobian, float width,
                                 float height) {
    // The field still needs a normalised frame's aspect, so it is derived from the pixel size:
    // 1920 by 1080 gives about 1.78. Height must therefore be positive, and width and height must
    // describe the frame that target and predicted are measured in.
    return warp_solve::pixel_chord(FieldKind{field, width / height}, target, predicted,
                                   inverse_jacobian, width, height);
}

InverseEstimate invert_mesh_framed_newton(const FramedMesh& framed, WarpVec target, WarpVec start,
                                          WarpVec start_residual) {
    // No aspect is taken, because neither the mesh's displacement nor its candidate search uses
    // one.
    return warp_solve::newton(FramedMeshKind{framed}, target, start, start_residual);
}

InverseEstimate invert_mesh_framed_fixed_point(const FramedMesh& framed, WarpVec target) {
    return warp_solve::fixed_point(FramedMeshKind{framed}, target);
}

WarpVec invert_mesh_framed_refine(const FramedMesh& framed, WarpVec target, float aspect) {
    // The mesh kind has no place for an aspect, so the value cannot change the result here.
    static_cast<void>(aspect);
    return warp_solve::refine(FramedMeshKind{framed}, target);
}

WarpVec invert_mesh_framed_candidates_first(const FramedMesh& framed, WarpVec target,
                                            float aspect) {
    // Here the aspect does matter, but only for ranking candidates; it is the canvas's, since the
    // displacements compared are in canvas coordinates.
    return warp_solve::candidates_first(FramedMeshKind{framed}, target, aspect);
}

WarpVec invert_mesh_framed_from_guess(const FramedMesh& framed, WarpVec target, float aspect,
                                      WarpVec guess) {
    static_cast<void>(aspect);
    return warp_solve::from_guess(FramedMeshKind{framed}, target, guess);
}

InverseEstimate invert_shapes_framed_newton(const FramedShapes& framed, WarpVec target,
                                            WarpVec start, WarpVec start_residual) {
    // The kind works out the picture's own aspect from framed.inner. A 200 by 100 picture with 50
    // pixels of room on every side is evaluated at 2, although its canvas is 300 by 200, or 1.5.
    return warp_solve::newton(FramedShapesKind{framed}, target, start, start_residual);
}

InverseEstimate invert_shapes_framed_fixed_point(const FramedShapes& framed, WarpVec target) {
    return warp_solve::fixed_point(FramedShapesKind{framed}, target);
}

WarpVec invert_shapes_framed_refine(const FramedShapes& framed, WarpVec target, float aspect) {
    // Dropping the argument keeps a canvas aspect from reaching the shapes, which must be
    // evaluated at the picture's.
    static_cast<void>(aspect);
    return warp_solve::refine(FramedShapesKind{framed}, target);
}

WarpVec invert_shapes_framed_candidates_first(const FramedShapes& framed, WarpVec target,
                                              float aspect) {
    // Two aspects are at work: the kind finds and evaluates candidates at the picture's, while the
    // one passed in only ranks them.
    return warp_solve::candidates_first(FramedShapesKind{framed}, target, aspect);
}

WarpVec invert_shapes_framed_from_guess(const FramedShapes& framed, WarpVec target, float aspect,
                                        WarpVec guess) {
    // As in the refine solver, the shapes' aspect comes from framed.inner and not from the caller.
    static_cast<void>(aspect);
    return warp_solve::from_guess(FramedShapesKind{framed}, target, guess);
}

InverseEstimate invert_mesh_newton(const WarpMesh& mesh, WarpVec target, WarpVec start,
                                   WarpVec start_residual) {
    // MeshKind calls the mesh directly, without the table lookup that FieldKind makes for each
    // evaluation.
    return warp_solve::newton(MeshKind{mesh}, target, start, start_residual);
}

InverseEstimate invert_mesh_fixed_point(const WarpMesh& mesh, WarpVec target) {
    return warp_solve::fixed_point(MeshKind{mesh}, target);
}

WarpVec invert_mesh_refine(const WarpMesh& mesh, WarpVec target, float aspect) {
    static_cast<void>(aspect);
    return warp_solve::refine(MeshKind{mesh}, target);
}

WarpVec invert_mesh_candidates_first(const WarpMesh& mesh, WarpVec target, float aspect) {
    // Only the ranking of candidates depends on the aspect; the points themselves are found
    // without it.
    return warp_solve::candidates_first(MeshKind{mesh}, target, aspect);
}

WarpVec invert_mesh_from_guess(const WarpMesh& mesh, WarpVec target, float aspect, WarpVec guess) {
    static_cast<void>(aspect);
    return warp_solve::from_guess(MeshKind{mesh}, target, guess);
}

WarpVec invert_mesh_pixel_chord(const WarpMesh& mesh, WarpVec target, WarpVec predicted,
                                const InverseJacobian& inverse_jacobian, float width,
                                float height) {
    // No aspect is formed from width and height; they serve only the solver's work in pixels.
    return warp_solve::pixel_chord(MeshKind{mesh}, target, predicted, inverse_jacobian, width,
                                   height);
}

InverseEstimate invert_shapes_newton(const WarpShapes& shapes, WarpVec target, float aspect,
                                     WarpVec start, WarpVec start_residual) {
    // The start residual must come from an evaluation at this same aspect, or it would not match
    // the field being solved.
    return warp_solve::newton(ShapesKind{shapes, aspect}, target, start, start_residual);
}

InverseEstimate invert_shapes_fixed_point(const WarpShapes& shapes, WarpVec target, float aspect) {
    return warp_solve::fixed_point(ShapesKind{shapes, aspect}, target);
}

WarpVec invert_shapes_refine(const WarpShapes& shapes, WarpVec target, float aspect) {
    return warp_solve::refine(ShapesKind{shapes, aspect}, target);
}

WarpVec invert_shapes_candidates_first(const WarpShapes& shapes, WarpVec target, float aspect) {
    // Evaluation and ranking share one aspect here, unlike the framed shapes, because the picture
    // is the whole frame.
    return warp_solve::candidates_first(ShapesKind{shapes, aspect}, target, aspect);
}

WarpVec invert_shapes_from_guess(const WarpShapes& shapes, WarpVec target, float aspect,
                                 WarpVec guess) {
    return warp_solve::from_guess(ShapesKind{shapes, aspect}, target, guess);
}

WarpVec invert_shapes_pixel_chord(const WarpShapes& shapes, WarpVec target, WarpVec predicted,
                                  const InverseJacobian& inverse_jacobian, float width,
                                  float height) {
    // The aspect follows from the pixel size, so swapping width and height would evaluate the
    // shapes in a differently proportioned frame.
    return warp_solve::pixel_chord(ShapesKind{shapes, width / height}, target, predicted,
                                   inverse_jacobian, width, height);
}

}  // namespace tervix::engine
