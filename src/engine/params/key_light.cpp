// Key-light records.
#include "engine/params/key_light.h"

#include <cmath>

#include "base/json_record.h"

namespace tervix::engine {

// Reads key lights and prepares the list that relighting uses. The table order is shared by the
// array form and KeyLightField, so the three must change together. In lit_key_lights the strength
// field changes meaning, from the value read to a computed intensity.
const json::JsonRecordDesc& json_description(KeyLightSpec*) {
    using K = KeyLightSpec;
    static constexpr json::JsonField fields[] = {
        json::json_field<&K::kind>("kind"),
        json::json_field<&K::azimuth>("azimuth"),
        json::json_field<&K::elevation>("elevation"),
        json::json_field<&K::strength>("strength"),
        json::json_field<&K::power>("power"),
        json::json_field<&K::px>("px"),
        json::json_field<&K::py>("py"),
        json::json_field<&K::depth>("depth", json::FieldNeed::Optional, "height"),
        json::json_field<&K::range>("range"),
        json::json_field<&K::tx>("tx"),
        json::json_field<&K::ty>("ty"),
        json::json_field<&K::target_depth>("target_depth"),
        json::json_field<&K::cone>("cone"),
        json::json_field<&K::softness>("softness"),
        json::json_field<&K::sun_depth>("sun_depth"),
        json::json_field<&K::sun_reach>("sun_reach"),
        json::json_field<&K::on>("on"),
        json::json_field<&K::color>("color"),
    };
    static constexpr json::JsonRecordDesc desc{"struct KeyLightSpec", fields, 0};
    return desc;
}

KeyLightField key_light_field_index(std::string_view key) {
    // The null pointer only selects the overload by type; it is not dereferenced.
    auto index = json::find_field(json_description(static_cast<KeyLightSpec*>(nullptr)), key);
    // The table position is cast straight to the enum: "kind" is 0 and "color" is 17, just below
    // Ignore.
    return index ? static_cast<KeyLightField>(*index) : KeyLightField::Ignore;
}

json::JsonResult<KeyLightSpec> deserialize_key_light_spec(json::JsonReader& reader) {
    return json::read_as<KeyLightSpec>(reader);
}

std::vector<KeyLightSpec> lit_key_lights(std::optional<std::string_view> lights_text,
                                         const DefaultKeyLight& fallback) {
    std::vector<KeyLightSpec> lights;
    if (lights_text) {
        if (auto read = parse_key_lights_json(*lights_text)) lights = std::move(*read);
    }
    // This looks at the list before dark lights are removed, so a list whose lights are all off
    // gives an empty result, not the default light.
    if (lights.empty()) {
        KeyLightSpec light;
        light.azimuth = fallback.azimuth;
        light.elevation = fallback.elevation;
        light.strength = fallback.strength;
        lights.push_back(std::move(light));
    }
    std::vector<KeyLightSpec> out;
    for (KeyLightSpec& light : lights) {
        // A given power wins even when it is 0. Power 50 gives 1.5, while strength 50 without
        // power gives 0.75.
        light.strength = light.power ? 0.03f * *light.power : 0.03f * (light.strength * 0.5f);
        // The absolute value keeps negative lights. Strength 0.05 becomes 0.00075 and is dropped,
        // as is a default light of strength 0.
        if (!light.on || std::fabs(light.strength) <= kDarkLightIntensity) continue;
        out.push_back(std::move(light));
    }
    return out;
}

json::JsonResult<std::vector<KeyLightSpec>> parse_key_lights_json(std::string_view text) {
    return json::parse_json_as<std::vector<KeyLightSpec>>(text);
}

}  // namespace tervix::engine
