// Gradient stops and selection polish strokes, and their list readers.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "engine/params/value_forms.h"

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::engine {

// A colour stop of a gradient ("stops", "streak_stops"); users sort by pos themselves.
struct Stop {
    float pos = 0.0f;      // required, percent along the gradient
    std::string color;     // required, "#rrggbb"
    float alpha = 100.0f;  // percent
    float mid = 50.0f;     // percent of the gap to the next stop

    bool operator==(const Stop&) const = default;
};

// A stroke refining a selection's edge ("strokes" of the selection mask).
struct PolishStroke {
    std::vector<PointF> points;  // required
    float radius = 0.0f;         // required, fraction of the frame's shorter side
    std::string mode;            // "foreground", "background", "feather"; empty when absent

    bool operator==(const PolishStroke&) const = default;
};

// Whole texts holding one JSON array of records; [] reads as an empty list, an empty text fails.
json::JsonResult<std::vector<Stop>> parse_stops_json(std::string_view text);
json::JsonResult<std::vector<PolishStroke>> parse_polish_strokes_json(std::string_view text);
// The same with the selection operation's failure text: "bad polish JSON: {message}".
std::expected<std::vector<PolishStroke>, std::string> read_polish_strokes(std::string_view text);

const json::JsonRecordDesc& json_description(Stop*);
const json::JsonRecordDesc& json_description(PolishStroke*);

}  // namespace tervix::engine
