// Brush and retouch stroke records: the "strokes" list of the brush-mask, paint and clone
// operations.
#pragma once

#include <cstdint>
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

// One stroke; "points" and "radius" are required, every other field has its default.
struct Stroke {
    std::vector<PointF> points;  // fractions of the frame
    float radius = 0.0f;         // fraction of the frame's shorter side
    float hardness = 0.8f;
    float flow = 1.0f;
    bool erase = false;
    bool blend = false;
    bool blur = false;
    float blur_strength = 0.4f;
    bool sample_layer = false;
    bool blur_build = false;
    std::string brush;  // tip kind, matched exactly by the renderer
    float texture_scale = 0.5f;
    float texture_depth = 0.6f;
    float texture_angle = 0.0f;
    std::string color;                // "#rrggbb" or anything else (no colour)
    float src_dx = 0.0f;              // clone offset, fraction of the frame width
    float src_dy = 0.0f;              // fraction of the frame height
    std::optional<bool> heal;         // null or absent: the node's own "heal" decides
    std::optional<std::string> clip;  // region-list JSON limiting the stroke

    bool operator==(const Stroke&) const = default;
};

// The fields in declaration order (the array form's order), and Ignore for any other key.
enum class StrokeField : std::uint8_t {
    Points,
    Radius,
    Hardness,
    Flow,
    Erase,
    Blend,
    Blur,
    BlurStrength,
    SampleLayer,
    BlurBuild,
    Brush,
    TextureScale,
    TextureDepth,
    TextureAngle,
    Color,
    SrcDx,
    SrcDy,
    Heal,
    Clip,
    Ignore
};

// Exact, case-sensitive key match. Never fails.
StrokeField stroke_field_index(std::string_view key);

json::JsonResult<Stroke> deserialize_stroke(json::JsonReader& reader);
// A whole "strokes" text: one JSON array of strokes, object or array form each.
json::JsonResult<std::vector<Stroke>> parse_strokes_json(std::string_view text);
// The same with the stroke operations' failure text: "bad stroke JSON: {message}".
std::expected<std::vector<Stroke>, std::string> read_strokes(std::string_view text);

const json::JsonRecordDesc& json_description(Stroke*);

}  // namespace tervix::engine
