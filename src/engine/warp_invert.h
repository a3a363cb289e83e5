// The inverse-map solvers of every field kind: for a target t, the source s with s + D(s) = t.
//
// Points are in the kind's frame (normalised source frame; the canvas for the framed kinds), the
// pixel-chord solvers excepted, which take and return pixels. The aspect is the frame's width /
// height: the field and shapes kinds evaluate with it, the others carry it to their refine solver
// or use it only for the candidates-first score. Every solver is pure, allocates nothing, never
// fails and always returns a point; it may be called from any number of threads on one field.
//
// Roles, the same for every kind:
// - newton: damped Newton from a start whose residual vector the caller has already computed;
//   stops below 1e-6, when the Jacobian's determinant is unusable, when no trial step improves
//   or after 20 accepted steps;
// - fixed_point: six iterations s <- t - D(s), then Newton;
// - refine: the fixed-point start, and when it misses 4e-6 the first of the field's candidates
//   whose Newton refinement reaches 4e-6;
// - candidates_first: of all the field's candidates that converge where the field may move, the
//   one displaced farthest (short-side units); the fixed-point start when none does;
// - from_guess: up to four whole Newton steps from a guess, else refine from scratch;
// - pixel_chord: chord steps in pixels with the caller's inverse Jacobian until within 0.01
//   pixel, else from_guess.
#pragma once

#include "engine/warp_solvers.h"

namespace tervix::engine {

using warp_solve::InverseJacobian;

// ---- any field through its table, in the source frame ----
InverseEstimate invert_field_newton(const WarpField& field, WarpVec target, float aspect,
                                    WarpVec start, WarpVec start_residual);
InverseEstimate invert_field_fixed_point(const WarpField& field, WarpVec target, float aspect);
WarpVec invert_field_refine(const WarpField& field, WarpVec target, float aspect);
WarpVec invert_field_candidates_first(const WarpField& field, WarpVec target, float aspect);
WarpVec invert_field_from_guess(const WarpField& field, WarpVec target, float aspect,
                                WarpVec guess);
WarpVec invert_field_pixel_chord(const WarpField& field, WarpVec target, WarpVec predicted,
                                 const InverseJacobian& inverse_jacobian, float width,
                                 float height);

// ---- grid mesh over a canvas, in canvas coordinates ----
InverseEstimate invert_mesh_framed_newton(const FramedMesh& framed, WarpVec target, WarpVec start,
                                          WarpVec start_residual);
InverseEstimate invert_mesh_framed_fixed_point(const FramedMesh& framed, WarpVec target);
WarpVec invert_mesh_framed_refine(const FramedMesh& framed, WarpVec target, float aspect);
WarpVec invert_mesh_framed_candidates_first(const FramedMesh& framed, WarpVec target, float aspect);
WarpVec invert_mesh_framed_from_guess(const FramedMesh& framed, WarpVec target, float aspect,
                                      WarpVec guess);

// ---- shape list over a canvas, in canvas coordinates ----
InverseEstimate invert_shapes_framed_newton(const FramedShapes& framed, WarpVec target,
                                            WarpVec start, WarpVec start_residual);
InverseEstimate invert_shapes_framed_fixed_point(const FramedShapes& framed, WarpVec target);
WarpVec invert_shapes_framed_refine(const FramedShapes& framed, WarpVec target, float aspect);
WarpVec invert_shapes_framed_candidates_first(const FramedShapes& framed, WarpVec target,
                                              float aspect);
WarpVec invert_shapes_framed_from_guess(const FramedShapes& framed, WarpVec target, float aspect,
                                        WarpVec guess);

// ---- grid mesh, in the source frame ----
InverseEstimate invert_mesh_newton(const WarpMesh& mesh, WarpVec target, WarpVec start,
                                   WarpVec start_residual);
InverseEstimate invert_mesh_fixed_point(const WarpMesh& mesh, WarpVec target);
WarpVec invert_mesh_refine(const WarpMesh& mesh, WarpVec target, float aspect);
WarpVec invert_mesh_candidates_first(const WarpMesh& mesh, WarpVec target, float aspect);
WarpVec invert_mesh_from_guess(const WarpMesh& mesh, WarpVec target, float aspect, WarpVec guess);
WarpVec invert_mesh_pixel_chord(const WarpMesh& mesh, WarpVec target, WarpVec predicted,
                                const InverseJacobian& inverse_jacobian, float width, float height);

// ---- shape list, in the source frame ----
InverseEstimate invert_shapes_newton(const WarpShapes& shapes, WarpVec target, float aspect,
                                     WarpVec start, WarpVec start_residual);
InverseEstimate invert_shapes_fixed_point(const WarpShapes& shapes, WarpVec target, float aspect);
WarpVec invert_shapes_refine(const WarpShapes& shapes, WarpVec target, float aspect);
WarpVec invert_shapes_candidates_first(const WarpShapes& shapes, WarpVec target, float aspect);
WarpVec invert_shapes_from_guess(const WarpShapes& shapes, WarpVec target, float aspect,
                                 WarpVec guess);
WarpVec invert_shapes_pixel_chord(const WarpShapes& shapes, WarpVec target, WarpVec predicted,
                                  const InverseJacobian& inverse_jacobian, float width,
                                  float height);

}  // namespace tervix::engine
