// Flare light and bright-spot records: the "lights" and "spots" lists of the lens-flare
// operation.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::engine {

// A light that may throw a flare; every field has a default, so {} and [] are complete lights.
struct FlareLight {
    std::string kind = "directional";  // "spot" and "point" are placed at (px, py)
    float azimuth = 45.0f;             // degrees
    float elevation = 45.0f;           // degrees
    float px = 0.5f;                   // fraction of the frame width
    float py = 0.5f;                   // fraction of the frame height
    float depth = 50.0f;               // percent
    bool on = true;
    std::string color = "#ffffff";
    bool flare = false;
    float flare_strength = 100.0f;  // percent

    bool operator==(const FlareLight&) const = default;
};

// A bright spot found in the picture.
struct BrightSpot {
    float x = 0.0f;                       // required
    float y = 0.0f;                       // required
    float strength = 0.0f;                // required
    std::array<float, 3> color{0, 0, 0};  // required, linear RGB
    float size = 0.0f;                    // diameter relative to the frame

    bool operator==(const BrightSpot&) const = default;
};

// Whole "lights" and "spots" texts: one JSON array of records, object or array form each.
json::JsonResult<std::vector<FlareLight>> parse_flare_lights_json(std::string_view text);
json::JsonResult<std::vector<BrightSpot>> parse_bright_spots_json(std::string_view text);

// ---- What the flare operation takes --------------------------------------------------------

// A "spots_off" position switches a spot off closer than this in x and in y.
inline constexpr float kSpotOffReach = 0.015f;
// The flare uses at most this many spots.
inline constexpr std::size_t kMaxFlareSpots = 16;

// The lights of a "lights" text that throw a flare: on, flaring and of strength above 0, in
// order. A text that does not read gives none.
std::vector<FlareLight> flaring_lights(std::string_view lights_text);
// The spots of a "spots" text with strength above 0 that no position of the "spots_off" text
// matches, in order, at most the first 16. A text that does not read counts as an empty list.
std::vector<BrightSpot> active_bright_spots(std::string_view spots_text,
                                            std::string_view spots_off_text);

const json::JsonRecordDesc& json_description(FlareLight*);
const json::JsonRecordDesc& json_description(BrightSpot*);

}  // namespace tervix::engine
