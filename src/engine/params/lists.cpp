// Gradient stops and polish strokes.
#include "engine/params/lists.h"

#include "base/json_record.h"

namespace tervix::engine {

// Reads JSON lists of gradient stops and polish strokes. Both tables put their required fields
// first, so the minimum length of the array form equals the number of required fields. The parse
// functions return the reader's own error, and read_polish_strokes turns it into text.
const json::JsonRecordDesc& json_description(Stop*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&Stop::pos>("pos", json::FieldNeed::Required),
        json::json_field<&Stop::color>("color", json::FieldNeed::Required),
        json::json_field<&Stop::alpha>("alpha"),
        json::json_field<&Stop::mid>("mid"),
    };
    // A stop such as [25, "#ff0000"] is complete; alpha and mid then keep 100 and 50.
    static constexpr json::JsonRecordDesc desc{"struct Stop", fields, 2};
    return desc;
}

const json::JsonRecordDesc& json_description(PolishStroke*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&PolishStroke::points>("points", json::FieldNeed::Required),
        json::json_field<&PolishStroke::radius>("radius", json::FieldNeed::Required),
        json::json_field<&PolishStroke::mode>("mode"),
    };
    static constexpr json::JsonRecordDesc desc{"struct PolishStroke", fields, 2};
    return desc;
}

json::JsonResult<std::vector<Stop>> parse_stops_json(std::string_view text) {
    return json::parse_json_as<std::vector<Stop>>(text);
}

json::JsonResult<std::vector<PolishStroke>> parse_polish_strokes_json(std::string_view text) {
    return json::parse_json_as<std::vector<PolishStroke>>(text);
}

std::expected<std::vector<PolishStroke>, std::string> read_polish_strokes(std::string_view text) {
    // A list that reads passes through unchanged, even when empty; only a failure gains the
    // prefix.
    return with_prefix(parse_polish_strokes_json(text), kBadPolishJson);
}

}  // namespace tervix::engine
