// Operations of the recolor family: recolour, colour grade and gamut map (rows joined by the
// dispatch; see engine/ops/families.h).
#include <array>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/json_write.h"
#include "engine/ops/color_ops.h"
#include "engine/ops/eq_points.h"
#include "engine/ops/families.h"
#include "engine/recolor.h"
#include "engine/tone_curve.h"

namespace tervix::engine::ops {

namespace {

// The colour grade's hue curves, wrapped around the hue circle, as knots.
struct GradeCurves {
    std::array<std::vector<BezierKnot>, 3> knots;  // hue, sat, lum
    bool active = false;
};

GradeCurves read_grade_curves(const graph::ParamMap& params) {
    GradeCurves out;
    const std::string_view text = exact_text_param(params, "curves", "");
    if (text.empty() || text.size() > kRecolorTextMaxBytes) return out;
    auto value = json::parse_json_value(text);
    if (!value || !value->if_object()) return out;
    static constexpr std::string_view kKeys[3] = {"hue", "sat", "lum"};
    std::array<std::vector<EqPoint>, 3> curves;
    for (int k = 0; k < 3; ++k) {
        if (const json::JsonValue* entry = value->find(kKeys[k]))
            curves[k] = parse_curve_points_sorted(json::to_json_text(*entry));
        if (recolor_curve_active(curves[k])) out.active = true;
    }
    if (!out.active) return out;
    for (int k = 0; k < 3; ++k)
        out.knots[k] = knots_from_eq_points(wrap_hue_points(curves[k], 360.0f));
    return out;
}

OpResult color_grade(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    ColorGradeSettings s = color_grade_settings(node.params);
    const GradeCurves curves = read_grade_curves(node.params);
    if (s.neutral && !curves.active) return NodeValue{std::in_place_index<0>, std::move(*in)};
    s.curves = curves.active;
    s.hue_curve = curves.knots[0];
    s.sat_curve = curves.knots[1];
    s.lum_curve = curves.knots[2];
    const auto curve_at = [](std::span<const BezierKnot> knots, float x) {
        return curve_value_at(knots, x);
    };
    return make_image_value(map_pixels(**in, s, [&](const ColorGradeSettings& g, RgbaPixel p) {
        return color_grade_pixel(g, p, curve_at);
    }));
}

OpResult gamut_map(const graph::Node& node, const GatheredInputs& inputs) {
    return per_pixel_op(
        node, inputs, gamut_map_settings,
        [](const GamutMapSettings& s) { return !(s.amount > 0.0f); }, gamut_map_pixel);
}

OpResult recolor(const graph::Node& node, const GatheredInputs& inputs) {
    return op_recolor(node, inputs);
}

constexpr OpRow kRecolorRows[] = {
    {"tervix.recolor", recolor},
    {"tervix.color_grade", color_grade},
    {"tervix.gamut_map", gamut_map},
};

}  // namespace

std::span<const OpRow> recolor_rows() {
    return kRecolorRows;
}

}  // namespace tervix::engine::ops
