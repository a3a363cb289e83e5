// Brush and retouch stroke records.
#include "engine/params/stroke.h"

#include "base/json_record.h"

namespace tervix::engine {

// Reads brush and retouch strokes from JSON, singly or as a list. One field table drives both the
// record reader and the key lookup in stroke_field_index. Errors keep the reader's form until
// read_strokes turns them into prefixed text.
const json::JsonRecordDesc& json_description(Stroke*) {
    using S = Stroke;
    static constexpr json::JsonField fields[] = {
        json::json_field<&S::points>("points", json::FieldNeed::Required),
        json::json_field<&S::radius>("radius", json::FieldNeed::Required),
        json::json_field<&S::hardness>("hardness"),
        json::json_field<&S::flow>("flow"),
        json::json_field<&S::erase>("erase"),
        json::json_field<&S::blend>("blend"),
        json::json_field<&S::blur>("blur"),
        json::json_field<&S::blur_strength>("blur_strength"),
        json::json_field<&S::sample_layer>("sample_layer"),
        json::json_field<&S::blur_build>("blur_build"),
        json::json_field<&S::brush>("brush"),
        json::json_field<&S::texture_scale>("texture_scale"),
        json::json_field<&S::texture_depth>("texture_depth"),
        json::json_field<&S::texture_angle>("texture_angle"),
        json::json_field<&S::color>("color"),
        json::json_field<&S::src_dx>("src_dx"),
        json::json_field<&S::src_dy>("src_dy"),
        json::json_field<&S::heal>("heal"),
        json::json_field<&S::clip>("clip"),
    };
    // Only points and radius are needed, so an array may end after them or after any later field.
    static constexpr json::JsonRecordDesc desc{"struct Stroke", fields, 2};
    return desc;
}

StrokeField stroke_field_index(std::string_view key) {
    auto index = json::find_field(json_description(static_cast<Stroke*>(nullptr)), key);
    // The table position becomes the enum value directly, from "points" at 0 to "clip" at 18, so a
    // field added or moved in the table needs the same change in StrokeField. An unknown key is no
    // error here and gives Ignore.
    return index ? static_cast<StrokeField>(*index) : StrokeField::Ignore;
}

json::JsonResult<Stroke> deserialize_stroke(json::JsonReader& reader) {
    return json::read_as<Stroke>(reader);
}

json::JsonResult<std::vector<Stroke>> parse_strokes_json(std::string_view text) {
    return json::parse_json_as<std::vector<Stroke>>(text);
}

std::expected<std::vector<Stroke>, std::string> read_strokes(std::string_view text) {
    // Strokes that read are handed on as they are; the prefix touches failures alone.
    return with_prefix(parse_strokes_json(text), kBadStrokeJson);
}

}  // namespace tervix::engine
