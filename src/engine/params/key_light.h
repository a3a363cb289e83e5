// Key-light records: the "lights" list of the key-light relighting operation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::engine {

// One light; every field has a default, so {} and [] are complete lights. "height" is a second
// key for `depth` (giving both is a duplicate).
struct KeyLightSpec {
    std::string kind = "directional";  // "point" and "spot" matched exactly
    float azimuth = 45.0f;
    float elevation = 45.0f;
    float strength = 0.0f;
    std::optional<float> power;  // null: none
    float px = 0.5f;
    float py = 0.5f;
    float depth = 50.0f;
    float range = 50.0f;
    float tx = 0.5f;
    float ty = 0.5f;
    float target_depth = 50.0f;
    float cone = 25.0f;
    float softness = 30.0f;
    float sun_depth = 0.0f;
    float sun_reach = 50.0f;
    bool on = true;
    std::string color = "#ffffff";

    bool operator==(const KeyLightSpec&) const = default;
};

// The fields in declaration order (the array form's order), and Ignore for any other key.
enum class KeyLightField : std::uint8_t {
    Kind,
    Azimuth,
    Elevation,
    Strength,
    Power,
    Px,
    Py,
    Depth,
    Range,
    Tx,
    Ty,
    TargetDepth,
    Cone,
    Softness,
    SunDepth,
    SunReach,
    On,
    Color,
    Ignore
};

// Exact, case-sensitive key match; "height" maps to Depth. Never fails.
KeyLightField key_light_field_index(std::string_view key);

json::JsonResult<KeyLightSpec> deserialize_key_light_spec(json::JsonReader& reader);
// A whole "lights" text: one JSON array of lights, object or array form each.
json::JsonResult<std::vector<KeyLightSpec>> parse_key_lights_json(std::string_view text);

// ---- What the key-light operation takes --------------------------------------------------------

// The light used when "lights" gives none: directional from the node's own numbers.
struct DefaultKeyLight {
    float azimuth = 45.0f;
    float elevation = 45.0f;
    float strength = 0.0f;
};

// A light whose intensity is within this of zero gives no light.
inline constexpr float kDarkLightIntensity = 0.001f;

// The lights the operation relights with: the list of a "lights" text that reads as a non-empty
// list, else (no text, an unreadable text, an empty list) the single default light; then each
// light's strength becomes its intensity (0.03 x power when power is given, else 0.03 x half the
// strength), and lights that are off or dark are left out, in order.
std::vector<KeyLightSpec> lit_key_lights(std::optional<std::string_view> lights_text,
                                         const DefaultKeyLight& fallback);

const json::JsonRecordDesc& json_description(KeyLightSpec*);

}  // namespace tervix::engine
