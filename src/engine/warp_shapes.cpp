/*
 * Reads warp shapes from JSON and evaluates the list as one displacement field, both forward and
 * as starting points for its inverse. Two primitives carry the maths: transform_point gives a
 * shape's full-strength move and weight gives its falloff. The forward field mixes them over the
 * list, while the candidate search rebuilds the affine map by probing transform_point and looks
 * for blends that agree with weight. The functions share no mutable state. They do rely on the
 * ranges that read_warp_shape applies, since radius and aspect are divided by or put under a
 * square root.
 */
#include "engine/warp_shapes.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace tervix::engine {

namespace {

constexpr float kShapeRadiansPerDegree = 0.017453292f;
constexpr float kMinSolveDeterminant = 1e-9f;
// Blends tried per shape, and bisection steps per sign change.
constexpr int kBlendSamples = 32;
constexpr int kBisections = 16;
// Shapes smaller than this half-extent in pixels get search bounds, grown by the margin.
constexpr float kSmallShapePixels = 24.0f;
constexpr float kBoundsMargin = 16.0f;
constexpr float kRegionReach = 1.5f;
// 1/sqrt(5) and 2/sqrt(5) are the components of the unit normals of the triangle's slanted edges,
// which run 1 across for every 2 down.
constexpr float kInvSqrt5 = 0.4472136f;
constexpr float kTwoInvSqrt5 = 0.8944272f;

struct KindName {
    std::string_view name;
    WarpShapeKind kind;
};
// Ellipse has no entry: it is the record's default, so any name not found here leaves a shape an
// ellipse.
constexpr KindName kKindNames[] = {
    {"rectangle", WarpShapeKind::Rectangle}, {"triangle", WarpShapeKind::Triangle},
    {"crescent", WarpShapeKind::Crescent},   {"trapeze", WarpShapeKind::Trapeze},
    {"cross", WarpShapeKind::Cross},         {"semicircle", WarpShapeKind::Semicircle},
};

// Isotropic factors: one unit of (x sx, y sy) is the picture's short side.
WarpVec iso_scale(float aspect_ratio) {
    // At aspect 2 the factors are (2, 1), so an x offset of 0.5 and a y offset of 1 are the same
    // length on screen. Angles and radii are only meaningful after this scaling.
    return aspect_ratio >= 1.0f ? WarpVec{aspect_ratio, 1.0f} : WarpVec{1.0f, 1.0f / aspect_ratio};
}

// (x, y) turned by +degrees (x toward y); no sine or cosine for 0.
WarpVec turn(WarpVec p, float degrees) {
    if (degrees == 0.0f) return p;
    const float c = std::cos(degrees * kShapeRadiansPerDegree);
    const float s = std::sin(degrees * kShapeRadiansPerDegree);
    return {p[0] * c - p[1] * s, p[0] * s + p[1] * c};
}

// The distance to an axis-aligned box of half-extents hx, hy.
float box_distance(float x, float y, float hx, float hy) {
    const float qx = std::fabs(x) - hx;
    const float qy = std::fabs(y) - hy;
    // Outside, this is the distance to the nearest side or corner: (2, 2) against a 1 x 1 box
    // gives hypot(1, 1) = 1.414. Inside it is 0 and the next line supplies the negative distance
    // to the nearest side, so (0.5, 0) gives -0.5.
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f);
}

float smooth_falloff(float d, float feather) {
    // A hard edge for a zero feather, which would otherwise be a divisor below. The negated test
    // also sends NaN here.
    if (!(feather > 0.0f)) return d < 0.0f ? 1.0f : 0.0f;
    // v runs from 0 at d = -feather to 1 at the outline. With feather 0.3 and d = -0.15, v is 0.5
    // and the weight 0.5.
    const float v = std::clamp((d + feather) / feather, 0.0f, 1.0f);
    return 1.0f - v * v * (3.0f - 2.0f * v);
}

// ---- reading ----

// A JSON number as a finite 32-bit float, or none.
std::optional<float> finite_number(const json::JsonValue* v) {
    const json::JsonNumber* n = v ? v->if_number() : nullptr;
    if (!n) return std::nullopt;
    const float f = json::narrow_to_f32(n->as_f64());
    // Tested after the narrowing, because a number such as 1e300 is finite as a double but beyond
    // the range of a float.
    if (!std::isfinite(f)) return std::nullopt;
    return f;
}

struct NumberField {
    std::string_view key;
    float WarpShape::*field;
};
// scale_y is left out because its default depends on "scale"; read_warp_shape handles it
// separately.
constexpr NumberField kNumberFields[] = {
    {"shape_amount", &WarpShape::shape_amount},
    {"cx", &WarpShape::cx},
    {"cy", &WarpShape::cy},
    {"radius", &WarpShape::radius},
    {"feather", &WarpShape::feather},
    {"aspect", &WarpShape::aspect},
    {"rotation", &WarpShape::rotation},
    {"dx", &WarpShape::dx},
    {"dy", &WarpShape::dy},
    {"angle", &WarpShape::angle},
    {"scale", &WarpShape::scale},
    {"amount", &WarpShape::amount},
};

// The affine solve of one blend s: p with (I + s (M - I)) (p - c) = (t - c) - s m, or none.
// Solved for the step q = p - t, (I + s K) q = -s (m + K (t - c)) with K = M - I, so that s = 0
// gives the target itself exactly and small blends lose no precision to the centre's offset.
std::optional<WarpVec> solve_blend(const WarpVec& c, const std::array<float, 4>& m_lin,
                                   const WarpVec& move, const WarpVec& t, float s) {
    const float k00 = m_lin[0] - 1.0f;
    const float k01 = m_lin[1];
    const float k10 = m_lin[2];
    const float k11 = m_lin[3] - 1.0f;
    const float a = 1.0f + s * k00;
    const float b = s * k01;
    const float cc = s * k10;
    const float d = 1.0f + s * k11;
    const float det = a * d - b * cc;
    // Some blends have no unique source. A content turn of 180 degrees has M = -I, so at s = 0.5
    // both a and d are 0 and the plane collapses to a point. The negated comparison rejects a NaN
    // determinant too.
    if (!(std::fabs(det) > kMinSolveDeterminant)) return std::nullopt;
    const float ux = t[0] - c[0];
    const float uy = t[1] - c[1];
    const float rx = -s * (move[0] + k00 * ux + k01 * uy);
    const float ry = -s * (move[1] + k10 * ux + k11 * uy);
    // Cramer's rule for the step q, added back to the target.
    const WarpVec p{t[0] + (d * rx - b * ry) / det, t[1] + (a * ry - cc * rx) / det};
    if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
    return p;
}

// Candidates of one shape; false when the visitor stopped the search.
bool visit_shape(const WarpShape& shape, float x, float y, float aspect_ratio,
                 CandidateVisitor& visitor) {
    const WarpVec c{shape.cx, shape.cy};
    // The transform is affine, so its images of the centre and of one unit step along each axis
    // determine it completely. If transform_point ever stops being affine, this reconstruction and
    // solve_blend no longer hold.
    const WarpVec t0 = shape.transform_point(c[0], c[1], aspect_ratio);
    const WarpVec t1 = shape.transform_point(c[0] + 1.0f, c[1], aspect_ratio);
    const WarpVec t2 = shape.transform_point(c[0], c[1] + 1.0f, aspect_ratio);
    // Row-major linear part: columns T1 - T0 and T2 - T0.
    const std::array<float, 4> lin{t1[0] - t0[0], t2[0] - t0[0], t1[1] - t0[1], t2[1] - t0[1]};
    const WarpVec move{t0[0] - c[0], t0[1] - c[1]};
    const WarpVec target{x, y};
    // solve_blend finds the point that reaches the target if the blend is s; the shape really
    // applies amount x weight there. A zero residual means the two agree, so p is a true source
    // for this shape taken alone.
    const auto residual = [&](const WarpVec& p, float s) {
        return shape.amount * shape.weight(p[0], p[1], aspect_ratio) - s;
    };

    bool previous_valid = false;
    float previous_s = 0.0f;
    float previous_r = 0.0f;
    for (int i = 0; i <= kBlendSamples; ++i) {
        // Weight lies in 0 .. 1, so a consistent blend lies in 0 .. amount; amount 0.8 gives steps
        // of 0.025. At s = 0 the point is the target itself, which is offered at once when it lies
        // outside the outline.
        const float s = static_cast<float>(i) * shape.amount / static_cast<float>(kBlendSamples);
        const auto p = solve_blend(c, lin, move, target, s);
        if (!p) {
            // Drops the bracket, so that a sign change across a blend without a solution is not
            // taken for a root.
            previous_valid = false;
            continue;
        }
        const float r = residual(*p, s);
        std::optional<WarpVec> candidate;
        if (r == 0.0f) {
            candidate = p;
        } else if (previous_valid && previous_r != 0.0f && (r < 0.0f) != (previous_r < 0.0f)) {
            // A sign change since the last sample brackets a root. A previous residual of exactly
            // 0 is excluded above because that root was already offered.
            float lo = previous_s, hi = s, r_lo = previous_r;
            bool solved = true;
            // Sixteen halvings shrink the bracket from amount / 32 to amount / 2^21, about 5e-7 at
            // full strength. An unsolvable midpoint abandons the root.
            for (int k = 0; k < kBisections && solved; ++k) {
                const float mid = 0.5f * (lo + hi);
                const auto pm = solve_blend(c, lin, move, target, mid);
                if (!pm) {
                    solved = false;
                    break;
                }
                const float r_mid = residual(*pm, mid);
                if ((r_mid < 0.0f) != (r_lo < 0.0f)) {
                    hi = mid;
                } else {
                    lo = mid;
                    r_lo = r_mid;
                }
            }
            if (solved) candidate = solve_blend(c, lin, move, target, 0.5f * (lo + hi));
        }
        if (candidate && !visitor((*candidate)[0], (*candidate)[1])) return false;
        previous_valid = true;
        previous_s = s;
        previous_r = r;
    }
    return true;
}

}  // namespace

// ---- the record ----

bool WarpShape::is_active() const {
    // Rotation is not tested: it only orients the scale axes, so it moves nothing when both scales
    // are 1.
    const bool identity =
        dx == 0.0f && dy == 0.0f && angle == 0.0f && scale == 1.0f && scale_y == 1.0f;
    return enabled && !hold && amount > 0.0f && !identity;
}

WarpVec WarpShape::transform_point(float x, float y, float aspect_ratio) const {
    const WarpVec k = iso_scale(aspect_ratio);
    // Scaling and turning happen in short-side units so that turns stay rigid on screen. In a 200
    // x 100 frame, an x offset of 0.1 (20 pixels) turned by 90 degrees becomes a y offset of 0.2,
    // again 20 pixels.
    WarpVec q{(x - cx) * k[0], (y - cy) * k[1]};
    // Undo the outline's rotation, scale along its own axes, restore the rotation, then apply the
    // content turn. Scaling before the first turn would stretch along the picture's axes instead.
    q = turn(q, -rotation);
    q = {q[0] * scale, q[1] * scale_y};
    q = turn(turn(q, rotation), angle);
    return {q[0] / k[0] + cx + dx, q[1] / k[1] + cy + dy};
}

float WarpShape::weight(float x, float y, float aspect_ratio) const {
    const WarpVec k = iso_scale(aspect_ratio);
    const WarpVec q = turn({(x - cx) * k[0], (y - cy) * k[1]}, -rotation);
    // Splitting the aspect as a square root keeps the outline's area constant: radius 0.25 and
    // aspect 4 give half-extents 0.5 and 0.125. The distance is taken in the unit frame, so the
    // feather stretches with the outline.
    const float root = std::sqrt(aspect);
    const float d =
        shape_signed_distance(kind, q[0] / (radius * root), q[1] / (radius / root), shape_amount);
    return smooth_falloff(d, feather);
}

std::optional<WarpShape> read_warp_shape(const json::JsonValue& value) {
    if (!value.if_object()) return std::nullopt;
    WarpShape s;
    for (const NumberField& f : kNumberFields)
        if (const auto v = finite_number(value.find(f.key))) s.*f.field = *v;
    const auto scale_y = finite_number(value.find("scale_y"));
    const auto raw_scale = finite_number(value.find("scale"));
    // Uses "scale" as read, before its lower limit, so {"scale": 2} scales both axes by 2; without
    // either key the factor is 1.
    s.scale_y = scale_y ? *scale_y : (raw_scale ? *raw_scale : 1.0f);
    for (const auto& [key, flag] :
         {std::pair{"enabled", &WarpShape::enabled}, std::pair{"hold", &WarpShape::hold}}) {
        const json::JsonValue* v = value.find(key);
        if (const bool* b = v ? v->if_bool() : nullptr) s.*flag = *b;
    }
    const json::JsonValue* kind = value.find("shape");
    if (const std::string* name = kind ? kind->if_string() : nullptr)
        for (const KindName& k : kKindNames)
            if (*name == k.name) s.kind = k.kind;
    // The limits come last so that they cover defaults and read values alike. They keep the
    // divisors in weight above zero and the scales positive; positions, moves and angles stay
    // unbounded.
    s.radius = std::max(s.radius, 0.01f);
    s.scale = std::max(s.scale, 0.01f);
    s.scale_y = std::max(s.scale_y, 0.01f);
    s.feather = std::clamp(s.feather, 0.0f, 1.0f);
    s.amount = std::clamp(s.amount, 0.0f, 1.0f);
    s.shape_amount = std::clamp(s.shape_amount, 0.0f, 1.0f);
    s.aspect = std::clamp(s.aspect, 0.1f, 10.0f);
    return s;
}

WarpShapes parse_warp_shapes(std::string_view text) {
    WarpShapes out;
    // Checked before parsing, so oversized text costs no parse.
    if (text.size() > kMaxWarpFieldTextBytes) return out;
    const auto value = json::parse_json_value(text);
    const json::JsonValue::Array* items = value ? value->if_array() : nullptr;
    if (!items) return out;
    for (const json::JsonValue& item : *items)
        if (auto s = read_warp_shape(item)) out.push_back(*s);
    return out;
}

// ---- outlines ----

float shape_signed_distance(WarpShapeKind kind, float x, float y, float shape_amount) {
    const float a = std::clamp(shape_amount, 0.0f, 1.0f);
    switch (kind) {
        case WarpShapeKind::Rectangle:
            return box_distance(x, y, 1.0f, 1.0f);
        case WarpShapeKind::Triangle:
            // Base at y = 2/3 from x = -1 to 1 and apex at (0, -4/3), which puts the centroid on
            // the origin.
            return std::max({y - 2.0f / 3.0f, kTwoInvSqrt5 * x - kInvSqrt5 * (y + 4.0f / 3.0f),
                             -kTwoInvSqrt5 * (x + 1.0f) - kInvSqrt5 * (y - 2.0f / 3.0f)});
        case WarpShapeKind::Crescent: {
            // A unit disc minus an equal disc centred at (-o, 0). At a = 0.5, o is 0.775 and the
            // crescent spans x = 0.225 to 1 along the x axis.
            const float o = 0.15f + 1.25f * a;
            return std::max(std::hypot(x, y) - 1.0f, 1.0f - std::hypot(x + o, y));
        }
        case WarpShapeKind::Trapeze: {
            // k is the half-width at y = -1, while the side at y = 1 keeps half-width 1. a = 0
            // gives the full square, a = 0.5 gives k = 0.6; l is the slanted edge's length and
            // normalises its distance.
            const float k = std::max(1.0f - 0.8f * a, 0.05f);
            const float l = std::max(std::sqrt((1.0f - k) * (1.0f - k) + 4.0f), 1e-6f);
            return std::max({-(y + 1.0f), y - 1.0f, (2.0f * (x - k) + (k - 1.0f) * (y + 1.0f)) / l,
                             ((k - 1.0f) * (y - 1.0f) - 2.0f * (x + 1.0f)) / l});
        }
        case WarpShapeKind::Cross: {
            // w is the half-thickness of the arms, 0.1 to 0.65; the smaller distance joins the two
            // bars.
            const float w = std::min(0.1f + 0.55f * a, 0.95f);
            return std::min(box_distance(x, y, 1.0f, w), box_distance(x, y, w, 1.0f));
        }
        case WarpShapeKind::Semicircle:
            return std::max(std::hypot(x, y) - 1.0f, -y);
        case WarpShapeKind::Ellipse:
            break;
    }
    return std::hypot(x, y) - 1.0f;
}

// ---- the field ----

WarpVec shape_warp_displacement(const WarpShapes& shapes, float x, float y, float aspect_ratio) {
    WarpVec sum{0.0f, 0.0f};
    float total = 0.0f;
    float hold = 0.0f;
    for (const WarpShape& s : shapes) {
        // Overlapping holds do not add up, the strongest counts, and a hold's amount plays no
        // part.
        if (s.is_hold()) hold = std::max(hold, s.weight(x, y, aspect_ratio));
        if (!s.is_active()) continue;
        const float w = s.weight(x, y, aspect_ratio);
        if (!(w > 0.0f)) continue;
        const WarpVec t = s.transform_point(x, y, aspect_ratio);
        sum[0] += (t[0] - x) * w * s.amount;
        sum[1] += (t[1] - y) * w * s.amount;
        // Adds the weight without the amount, so a weak shape still takes its full share of the
        // mean.
        total += w;
    }
    // Two full-weight shapes moving x by 0.2 and 0.1 give 0.3 / 2 = 0.15. Below a total of 1
    // nothing is divided, since that would cancel the falloff of a single shape.
    if (total > 1.0f) sum = {sum[0] / total, sum[1] / total};
    hold = std::clamp(hold, 0.0f, 1.0f);
    if (hold > 0.0f) sum = {sum[0] * (1.0f - hold), sum[1] * (1.0f - hold)};
    return sum;
}

bool shapes_are_identity(const WarpShapes& shapes) {
    // Hold shapes alone count as identity, because they only reduce the moves of others.
    return std::none_of(shapes.begin(), shapes.end(),
                        [](const WarpShape& s) { return s.is_active(); });
}

std::vector<std::array<float, 4>> shapes_pixel_bounds(const WarpShapes& shapes, std::uint64_t width,
                                                      std::uint64_t height) {
    std::vector<std::array<float, 4>> out;
    if (width == 0 || height == 0) return out;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    const float aspect_ratio = w / h;
    const float m = std::max(aspect_ratio, 1.0f);
    const float g = aspect_ratio >= 1.0f ? 1.0f : 1.0f / aspect_ratio;
    for (const WarpShape& s : shapes) {
        if (!s.is_active() && !s.is_hold()) continue;
        const float root = std::sqrt(s.aspect);
        const float a = s.radius * root / m;
        const float b = s.radius / root / g;
        const float c = std::cos(s.rotation * kShapeRadiansPerDegree);
        const float n = std::sin(s.rotation * kShapeRadiansPerDegree);
        const float hx = (std::fabs(a * c) + std::fabs(b * n)) * w;
        const float hy = (std::fabs(a * n) + std::fabs(b * c)) * h;
        // One narrow side is enough to qualify, so a long thin shape gets bounds as well.
        if (!(std::min(hx, hy) < kSmallShapePixels)) continue;
        // Only enlargement adds room: scale 1.5 on a half-extent of 20 pixels adds 10, and a scale
        // below 1 adds nothing. The move is added on both sides whatever its sign.
        const float gx = (std::max(s.scale, 1.0f) - 1.0f) * hx + std::fabs(s.dx) * w;
        const float gy = (std::max(s.scale_y, 1.0f) - 1.0f) * hy + std::fabs(s.dy) * h;
        out.push_back({std::max(s.cx * w - hx - gx - kBoundsMargin, 0.0f),
                       std::max(s.cy * h - hy - gy - kBoundsMargin, 0.0f),
                       std::min(s.cx * w + hx + gx + kBoundsMargin, w),
                       std::min(s.cy * h + hy + gy + kBoundsMargin, h)});
    }
    return out;
}

namespace {
// The half-extents of an active shape's search region at aspect A: R / mx' and R / my', with
// (mx', my') = (A, 1) for a wide frame and (1, 1 / A) for a tall one.
WarpVec region_reach(const WarpShape& s, float aspect_ratio) {
    // The square root times the radius is the half-diagonal of the outline's box, so the region
    // holds at any rotation. Aspect 1 and radius 0.25 give 0.354, or 0.53 after the reach factor.
    const float r = std::sqrt(s.aspect + 1.0f / s.aspect) * s.radius * kRegionReach;
    return aspect_ratio >= 1.0f ? WarpVec{r / aspect_ratio, r}
                                : WarpVec{r, r / (1.0f / aspect_ratio)};
}
// The half-extents of an active shape's search rectangle at aspect A: R = radius x 1.5 x
// sqrt(aspect + 1 / aspect) across a tall frame (or an aspect that is not a number) and R x A
// down it; R / A across a wide frame and R down it. The same box as region_reach, each side
// rounded in this order.
WarpVec search_region_reach(const WarpShape& s, float aspect_ratio) {
    // Multiplies in another order than region_reach, so the last bits can differ; merging the two
    // helpers could change results at a region's border.
    const float r = s.radius * kRegionReach * std::sqrt(s.aspect + 1.0f / s.aspect);
    if (aspect_ratio < 1.0f || std::isnan(aspect_ratio)) return {r, r * aspect_ratio};
    return {r / aspect_ratio, r};
}
}  // namespace

std::vector<std::array<float, 4>> shapes_regions(const WarpShapes& shapes, float aspect_ratio) {
    std::vector<std::array<float, 4>> out;
    for (const WarpShape& s : shapes) {
        if (!s.is_active()) continue;
        const WarpVec e = search_region_reach(s, aspect_ratio);
        out.push_back({s.cx - e[0], s.cy - e[1], s.cx + e[0], s.cy + e[1]});
    }
    return out;
}

bool shapes_may_move(const WarpShapes& shapes, float x, float y, float aspect_ratio) {
    return std::any_of(shapes.begin(), shapes.end(), [&](const WarpShape& s) {
        if (!s.is_active()) return false;
        const WarpVec e = region_reach(s, aspect_ratio);
        // A cheap box test with inclusive edges. True does not promise a move, as the weight can
        // still be 0 inside the box.
        return std::fabs(x - s.cx) <= e[0] && std::fabs(y - s.cy) <= e[1];
    });
}

void shape_warp_visit_candidates(const WarpShapes& shapes, float x, float y, float aspect_ratio,
                                 CandidateVisitor visitor) {
    // Each shape is solved as if it were alone, so overlaps and holds make its candidates
    // approximate; the solvers refine them against the whole field. A visitor returning false ends
    // the search across all remaining shapes too.
    for (const WarpShape& s : shapes)
        if (s.is_active() && !visit_shape(s, x, y, aspect_ratio, visitor)) return;
}

template <>
WarpVec FramedField<WarpShapes>::displacement(float x, float y) const {
    WarpVec p = canvas_to_picture(inner, margin, x, y);
    // With clamp set, a point beyond the picture takes the displacement of the nearest point on
    // its edge.
    if (clamp) p = {std::clamp(p[0], 0.0f, 1.0f), std::clamp(p[1], 0.0f, 1.0f)};
    const WarpVec o = shape_warp_displacement(*field, p[0], p[1], inner[0] / inner[1]);
    return picture_to_canvas_offset(inner, margin, o);
}

}  // namespace tervix::engine
