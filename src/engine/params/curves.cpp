// Tone-curve parameter records.
#include "engine/params/curves.h"

#include <algorithm>
#include <cmath>

#include "base/json_record.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

const json::JsonRecordDesc& json_description(HandlePair*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&HandlePair::l>("l"),
        json::json_field<&HandlePair::r>("r"),
    };
    static constexpr json::JsonRecordDesc desc{"struct HandlePair", fields, 0};
    return desc;
}

const json::JsonRecordDesc& json_description(EqPoint*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&EqPoint::x>("x", json::FieldNeed::Required),
        json::json_field<&EqPoint::y>("y", json::FieldNeed::Required),
        json::json_field<&EqPoint::l>("l"),
        json::json_field<&EqPoint::r>("r"),
    };
    static constexpr json::JsonRecordDesc desc{"struct EqPoint", fields, 4};
    return desc;
}

// No field is marked as required, so an object may name just the curves it sets.
const json::JsonRecordDesc& json_description(CurveSet*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&CurveSet::rgb>("rgb"),
        json::json_field<&CurveSet::r>("r"),
        json::json_field<&CurveSet::g>("g"),
        json::json_field<&CurveSet::b>("b"),
        json::json_field<&CurveSet::luma>("luma"),
        json::json_field<&CurveSet::interp>("interp"),
        json::json_field<&CurveSet::rgb_m>("rgb_m"),
        json::json_field<&CurveSet::r_m>("r_m"),
        json::json_field<&CurveSet::g_m>("g_m"),
        json::json_field<&CurveSet::b_m>("b_m"),
        json::json_field<&CurveSet::luma_m>("luma_m"),
        json::json_field<&CurveSet::rgb_h>("rgb_h"),
        json::json_field<&CurveSet::r_h>("r_h"),
        json::json_field<&CurveSet::g_h>("g_h"),
        json::json_field<&CurveSet::b_h>("b_h"),
        json::json_field<&CurveSet::luma_h>("luma_h"),
    };
    static constexpr json::JsonRecordDesc desc{"struct CurveSet", fields, 0};
    return desc;
}

// Reads one record from a reader the caller already holds, where parse_curve_set_json starts from
// a whole text.
json::JsonResult<CurveSet> deserialize_curve_set(json::JsonReader& reader) {
    return json::read_as<CurveSet>(reader);
}

json::JsonResult<EqPoint> deserialize_eq_point(json::JsonReader& reader) {
    return json::read_as<EqPoint>(reader);
}

json::JsonResult<HandlePair> deserialize_handle_pair(json::JsonReader& reader) {
    return json::read_as<HandlePair>(reader);
}

// Works on its own copy of the list, or on the caller's if moved in. The result can be empty, when
// no point has two finite coordinates.
std::vector<EqPoint> finite_points_by_x(std::vector<EqPoint> points) {
    std::erase_if(points,
                  [](const EqPoint& p) { return !std::isfinite(p.x) || !std::isfinite(p.y); });
    // The sort is stable and merges nothing, so points sharing an x stay in input order: (0.5, 1),
    // (0.2, 0.3), (0.5, 0.7) becomes (0.2, 0.3), (0.5, 1), (0.5, 0.7).
    std::stable_sort(points.begin(), points.end(), point_x_total_less<EqPoint>);
    return points;
}

json::JsonResult<CurveSet> parse_curve_set_json(std::string_view text) {
    return json::parse_json_as<CurveSet>(text);
}

// Points come back as read, neither filtered nor sorted; finite_points_by_x does both.
json::JsonResult<std::vector<EqPoint>> parse_eq_points_json(std::string_view text) {
    return json::parse_json_as<std::vector<EqPoint>>(text);
}

// Accepts an empty array as a default CurveSet, ahead of the record parser; any other text goes to
// that parser whole.
std::expected<CurveSet, std::string> read_curves_points(std::string_view text) {
    // These four characters are the whitespace JSON allows around a value.
    constexpr std::string_view kWhite = " \t\n\r";
    const std::size_t first = text.find_first_not_of(kWhite);
    // An empty or all-blank text has no first character to find and falls through to the parser,
    // which decides on it.
    if (first != std::string_view::npos) {
        const std::size_t last = text.find_last_not_of(kWhite);
        // Only blanks outside the brackets are ignored. For a space, [] and a newline, first is 1
        // and last is 2, so the two characters compared match; a blank between the brackets does
        // not match and goes to the parser.
        if (text.substr(first, last - first + 1) == "[]") return CurveSet{};
    }
    return with_prefix(parse_curve_set_json(text), kBadCurveJson);
}

}  // namespace tervix::engine
