// Shared value forms of the parameter records.
#include "engine/params/value_forms.h"

#include "base/json_record.h"

namespace tervix::engine {

// Reads from the caller's reader, so a point list can be one value inside a larger record; the
// pair length comes from PointF itself.
json::JsonResult<std::vector<PointF>> parse_point_pairs(json::JsonReader& reader) {
    return json::read_as<std::vector<PointF>>(reader);
}

json::JsonResult<std::vector<PointF>> parse_point_pairs_json(std::string_view text) {
    return json::parse_json_as<std::vector<PointF>>(text);
}

json::JsonResult<std::vector<double>> parse_numbers_json(std::string_view text) {
    return json::parse_json_as<std::vector<double>>(text);
}

json::JsonResult<std::string> deserialize_json_string(json::JsonReader& reader) {
    return json::read_text(reader);
}

// The optional in the type is what admits null, which deserialize_json_string rejects.
json::JsonResult<std::optional<std::string>> deserialize_optional_string(json::JsonReader& reader) {
    return json::read_as<std::optional<std::string>>(reader);
}

// Adds no separator, so the prefix must bring its own, as the ": " ending kBadCurveJson does. The
// result owns its text and outlives both arguments.
std::string prefixed_json_error(std::string_view prefix, const json::JsonError& error) {
    std::string out(prefix);
    out += error.text();
    return out;
}

}  // namespace tervix::engine
