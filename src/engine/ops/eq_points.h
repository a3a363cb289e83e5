// Equaliser-point lists in text parameters: reading, sorting and filtering them, and rewriting
// their handles for the "smooth" and "linear" interpolation modes. Shared by the tone equaliser,
// black and white, recolouring and colour grading; and the wrap of a hue curve around the circle.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/params/curves.h"
#include "graph/node.h"

namespace tervix::engine {

// The text read as a JSON array of EqPoint records; unreadable: an empty list, no error. Points
// with a non-finite x or y are dropped, the rest sorted stably by x (total order of floats).
std::vector<EqPoint> parse_curve_points_sorted(std::string_view text);

// The points of a text parameter. None when the parameter is missing or not a text. Without
// need_two: none when the text is only white space (Unicode), else parse_curve_points_sorted of
// the whole text. With need_two: the text parsed as it is, given only with at least two points.
std::optional<std::vector<EqPoint>> read_eq_points(const graph::ParamMap& params,
                                                   std::string_view name, bool need_two);

// "smooth": every handle removed. "linear" with at least two points: handles on the straight
// lines between neighbours. Any other text (compared exactly) leaves the list unchanged.
void apply_eq_interp(std::vector<EqPoint>& points, std::string_view mode);

// The node's "eq_interp" text, or empty when missing or not a text.
std::string eq_interp_param(const graph::Node& node);

// The points repeated at x - period, x and x + period (handles kept), sorted stably by x, so
// that an interpolation over an angle wraps around the circle; a single point (or none) comes
// back as it is.
std::vector<EqPoint> wrap_hue_points(std::span<const EqPoint> points, float period);

}  // namespace tervix::engine
