// Warp shapes: outlines of seven kinds (placed, sized, stretched and turned) whose content moves
// by the shape's transform (move, turn, scale) at full strength inside and fading out across a
// soft inner edge; hold shapes protect what lies inside them from the others. This file holds
// the record and its JSON form, the signed distance of the outlines (also the radial mask's), the
// combined displacement field of a shape list and the answers a shape list gives as a warp field:
// identity, pixel bounds of small shapes, the may-move test, search regions and inverse-map
// candidates.
//
// Coordinates are normalised picture coordinates; the frame aspect A = width / height is passed
// to every evaluation, and (sx, sy) = (A, 1) for A >= 1, else (1, 1 / A), makes one unit the
// picture's short side in both directions. Angles are degrees. Every function is pure over an
// immutable list and allocates nothing, except the readers and the list-valued answers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/warp_mesh.h"

namespace tervix::engine {

enum class WarpShapeKind : std::uint8_t {
    Ellipse = 0,
    Rectangle = 1,
    Triangle = 2,
    Crescent = 3,
    Trapeze = 4,
    Cross = 5,
    Semicircle = 6,
};

struct WarpShape {
    float shape_amount = 0.5f;  // kind parameter, 0 .. 1
    float cx = 0.5f;
    float cy = 0.5f;
    float radius = 0.25f;   // short-side units, at least 0.01
    float feather = 0.3f;   // width of the soft inner edge in unit-frame units, 0 .. 1
    float aspect = 1.0f;    // outline width / height, 0.1 .. 10
    float rotation = 0.0f;  // of the outline and the scale axes
    float dx = 0.0f;
    float dy = 0.0f;
    float angle = 0.0f;    // turn of the content
    float scale = 1.0f;    // along the outline's x axis, at least 0.01
    float scale_y = 1.0f;  // along its y axis, at least 0.01
    float amount = 1.0f;   // strength, 0 .. 1
    WarpShapeKind kind = WarpShapeKind::Ellipse;
    bool enabled = true;
    bool hold = false;

    // Enabled, not a hold, amount > 0 and a transform other than the identity.
    bool is_active() const;
    // Enabled and a hold.
    bool is_hold() const { return enabled && hold; }
    // The point moved by the full transform at aspect A.
    WarpVec transform_point(float x, float y, float aspect_ratio) const;
    // The falloff at a point: 1 inside by more than the feather, 0 on and outside the outline,
    // smoothstep across the feather.
    float weight(float x, float y, float aspect_ratio) const;
};

using WarpShapes = std::vector<WarpShape>;

// ---- reading ----

// The "shapes" text: a JSON array whose objects are read in order (other elements skipped); any
// other text, or one longer than kMaxWarpFieldTextBytes, gives an empty list.
WarpShapes parse_warp_shapes(std::string_view text);
// One shape from a JSON object (none for another value): numbers of any JSON form, not finite as
// 32-bit floats or of another kind taking the default; "enabled" and "hold" booleans only;
// "scale_y" defaulting to the raw "scale"; "shape" matched exactly; the ranges of the record
// applied.
std::optional<WarpShape> read_warp_shape(const json::JsonValue& value);

// ---- outlines ----

// The signed distance of an outline in its unit frame (negative inside); shape_amount is
// clamped to [0, 1]. Ellipse and semicircle are Euclidean; the triangle and trapeze are the
// largest of their edge-line distances.
float shape_signed_distance(WarpShapeKind kind, float x, float y, float shape_amount);

// ---- a shape list as a field ----

// The mean of the active shapes' moves weighted by their falloff (divided by the total weight
// when it passes 1), reduced by the strongest hold shape at the point.
WarpVec shape_warp_displacement(const WarpShapes& shapes, float x, float y, float aspect_ratio);
// No shape is active.
bool shapes_are_identity(const WarpShapes& shapes);
// Pixel rectangles (x0, y0, x1, y1) around active or hold shapes under 24 pixels on their short
// half-extent, grown by their transform and 16 pixels, within the frame; empty for an empty frame.
std::vector<std::array<float, 4>> shapes_pixel_bounds(const WarpShapes& shapes, std::uint64_t width,
                                                      std::uint64_t height);
// One normalised rectangle (x0, y0, x1, y1) per active shape, in list order: its centre
// +- R / mx' and +- R / my' with R = sqrt(aspect + 1 / aspect) radius 1.5.
std::vector<std::array<float, 4>> shapes_regions(const WarpShapes& shapes, float aspect_ratio);
// True when the point lies inside the region of an active shape.
bool shapes_may_move(const WarpShapes& shapes, float x, float y, float aspect_ratio);
// Offers the sources whose displaced position is the target: per active shape, the blend s
// sampled 33 times over [0, amount] with the affine solve of each, exact roots and bisected sign
// changes of amount x weight(p(s)) - s; finite candidates only, until the visitor stops.
void shape_warp_visit_candidates(const WarpShapes& shapes, float x, float y, float aspect_ratio,
                                 CandidateVisitor visitor);

// ---- a shape list inside a canvas with room around the picture ----

// The list is evaluated at the picture's aspect.
using FramedShapes = FramedField<WarpShapes>;
template <>
WarpVec FramedField<WarpShapes>::displacement(float x, float y) const;

}  // namespace tervix::engine
