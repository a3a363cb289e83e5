// Selection regions: the records of a "regions" text, the list the selection and mask
// operations render, in list order.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "engine/params/value_forms.h"

namespace tervix::engine {

// How a region's coverage combines with the selection built so far (JSON names "replace",
// "add", "subtract", "intersect").
enum class CombineOp : std::uint8_t { Replace, Add, Subtract, Intersect };

// An anchor of a Bezier outline: [x, y, dx, dy], the handle offset (dx, dy).
using AnchorF = std::array<float, 4>;

// The seven region kinds ("kind": "path", "key", "brush", "bezier", "marquee", "range",
// "samples"). Every kind has `op` first (absent: add); the field order is the array form's.
// Positions are fractions of the frame; values are read as given, unclamped.
struct PathRegion {
    CombineOp op = CombineOp::Add;
    std::vector<PointF> points;  // closed polygon
    float smooth = 0.0f;         // corner cutting amount

    bool operator==(const PathRegion&) const = default;
};
struct KeyRegion {
    CombineOp op = CombineOp::Add;
    float x = 0.0f;
    float y = 0.0f;
    float tolerance = 0.0f;
    std::string space;  // "luma" or anything else (colour)

    bool operator==(const KeyRegion&) const = default;
};
struct BrushRegion {
    CombineOp op = CombineOp::Add;
    std::vector<PointF> points;  // centre line
    float radius = 0.0f;         // fraction of the frame's shorter side

    bool operator==(const BrushRegion&) const = default;
};
struct BezierRegion {
    CombineOp op = CombineOp::Add;
    std::vector<AnchorF> points;  // anchors of a closed outline

    bool operator==(const BezierRegion&) const = default;
};
struct MarqueeRegion {
    CombineOp op = CombineOp::Add;
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    std::string shape;  // "ellipse" or anything else (box)

    bool operator==(const MarqueeRegion&) const = default;
};
struct RangeRegion {
    CombineOp op = CombineOp::Add;
    std::string channel;  // empty or unknown: luma
    float lo = 0.0f;
    float hi = 0.0f;
    float soft = 0.0f;

    bool operator==(const RangeRegion&) const = default;
};
struct SamplesRegion {
    CombineOp op = CombineOp::Add;
    std::vector<PointF> points;  // picked positions
    float tolerance = 0.0f;
    std::string space;

    bool operator==(const SamplesRegion&) const = default;
};

// In the order of the kinds above.
using Region = std::variant<PathRegion, KeyRegion, BrushRegion, BezierRegion, MarqueeRegion,
                            RangeRegion, SamplesRegion>;

// The region's combine operation.
CombineOp region_op(const Region& region);
// Key, samples and range regions read the picture (colours or per-pixel values); the others
// depend on geometry alone.
bool region_reads_picture(const Region& region);

// ---- Reading ----------------------------------------------------------------------------------

// A whole "regions" text: one JSON array of regions, each an object tagged by "kind" or an
// array whose first element is the kind name. The first error ends the reading.
json::JsonResult<std::vector<Region>> parse_regions_json(std::string_view text);
// The same with the selection operations' failure text: "bad selection JSON: {message}".
std::expected<std::vector<Region>, std::string> read_selection_regions(std::string_view text);

// Element readers, found by argument lookup from the generic list and field readers.
json::JsonResult<void> read_value(json::JsonReader& reader, Region& out);
json::JsonResult<void> read_value(json::JsonReader& reader, CombineOp& out);

}  // namespace tervix::engine
