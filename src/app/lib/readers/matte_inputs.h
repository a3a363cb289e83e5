// The inputs of a selection kept as JSON text: one refinement step of a full-resolution matte
// (a step file), the polish-brush strokes of a selection node's "strokes" text (whole, and the
// summary view that only asks whether any stroke is drawn), the clicks of a smart selection's
// "prompts" and the grounded boxes of its "boxes". Each reader takes the whole text: one value,
// white space around it, nothing else; a record reads from its object or its array form. Lists
// hold at most kMaxListItems items. Errors are the JSON reader's, with their position. Pure
// functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervix::json {
struct JsonRecordDesc;
}

namespace tervix::app {

// [x, y] as fractions of the picture's width and height.
using StrokePoint = std::array<float, 2>;
// x0, y0, x1, y1 as fractions of the picture's width and height.
using PromptBox = std::array<float, 4>;

// One refinement step: the matte it refines (hexadecimal key text), the node's regions and
// strokes texts when it was made, and its reach and contrast. Every field required.
struct MatteStep {
    std::string parent;
    std::string regions;
    std::string strokes;
    std::uint32_t reach = 0;
    std::uint32_t contrast = 0;
    std::uint64_t id = 0;  // the matte id the step made: its file's name, never in the text
    bool operator==(const MatteStep&) const = default;
};

// One polish-brush stroke: points and radius required, mode ("matte", "foreground",
// "background", "feather") empty when absent.
struct BandStroke {
    std::vector<StrokePoint> points;
    float radius = 0.0f;
    std::string mode;
    bool operator==(const BandStroke&) const = default;
};

// The summary view of a stroke ("struct S"): both members optional.
struct StrokeSummary {
    std::string mode;
    std::vector<StrokePoint> points;
    bool operator==(const StrokeSummary&) const = default;
};

// One click of a smart selection: where, and whether on the subject. Every field required.
struct SmartPrompt {
    float x = 0.0f;
    float y = 0.0f;
    bool positive = false;
    bool operator==(const SmartPrompt&) const = default;
};

const json::JsonRecordDesc& json_description(MatteStep*);
const json::JsonRecordDesc& json_description(BandStroke*);
const json::JsonRecordDesc& json_description(StrokeSummary*);
const json::JsonRecordDesc& json_description(SmartPrompt*);

json::JsonResult<MatteStep> read_matte_step(std::string_view text);
json::JsonResult<std::vector<BandStroke>> read_band_strokes(std::string_view text);
json::JsonResult<std::vector<StrokeSummary>> read_stroke_summaries(std::string_view text);
json::JsonResult<std::vector<SmartPrompt>> read_smart_prompts(std::string_view text);
json::JsonResult<std::vector<PromptBox>> read_prompt_boxes(std::string_view text);

// The strokes that carve the matte's band: those with points whose mode is none of "feather",
// "foreground" and "background".
bool is_band_stroke(std::string_view mode, bool has_points);

}  // namespace tervix::app
