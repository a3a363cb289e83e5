// Tone-curve parameter records: the curve set of the curves operation ("points") and the
// point lists of equaliser and hue curves.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/params/value_forms.h"

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::engine {

// The optional left and right Bezier handles of one curve point, offsets [dx, dy].
struct HandlePair {
    std::optional<PointF> l;
    std::optional<PointF> r;

    bool operator==(const HandlePair&) const = default;
};

// One point of an equaliser or hue curve; units belong to the reading operation. The array
// form needs all four elements ("l" and "r" may be null).
struct EqPoint {
    float x = 0.0f;  // required
    float y = 0.0f;  // required
    std::optional<PointF> l;
    std::optional<PointF> r;

    bool operator==(const EqPoint&) const = default;
};

using PointList = std::vector<PointF>;
using SlopeList = std::vector<float>;
using HandleList = std::vector<std::optional<HandlePair>>;  // a null entry: no handles

// Every channel curve of the curves operation. Absent or null keys are none; an empty array is
// a present channel without points. Nothing is sorted or range-checked here.
struct CurveSet {
    std::optional<PointList> rgb, r, g, b, luma;
    std::optional<std::string> interp;
    std::optional<SlopeList> rgb_m, r_m, g_m, b_m, luma_m;
    std::optional<HandleList> rgb_h, r_h, g_h, b_h, luma_h;

    bool operator==(const CurveSet&) const = default;
};

// ---- Reading ----------------------------------------------------------------------------------

// One CurveSet from the reader (object or array form).
json::JsonResult<CurveSet> deserialize_curve_set(json::JsonReader& reader);
json::JsonResult<EqPoint> deserialize_eq_point(json::JsonReader& reader);
json::JsonResult<HandlePair> deserialize_handle_pair(json::JsonReader& reader);

// Whole texts: one CurveSet; one JSON array of EqPoint records (either form, mixed).
json::JsonResult<CurveSet> parse_curve_set_json(std::string_view text);
json::JsonResult<std::vector<EqPoint>> parse_eq_points_json(std::string_view text);

// The curves operation's "points" text: a text that is "[]" once trimmed of white space reads
// as the empty set; a failure reads "bad curve JSON: {message}".
std::expected<CurveSet, std::string> read_curves_points(std::string_view text);

// The points of a point-list curve as the curve operations use them: those with finite x and y,
// sorted by x (IEEE total order, -0 before +0), stably, so equal x keep their order.
std::vector<EqPoint> finite_points_by_x(std::vector<EqPoint> points);

const json::JsonRecordDesc& json_description(HandlePair*);
const json::JsonRecordDesc& json_description(EqPoint*);
const json::JsonRecordDesc& json_description(CurveSet*);

}  // namespace tervix::engine
