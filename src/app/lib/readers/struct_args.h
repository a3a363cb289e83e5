// Command arguments that are small records read from the parsed argument value: the corners of a
// colour chart ("quad") and the patches moved by hand ("nudged"). Each refusal is one message of
// the JSON reader's standard forms with no position, naming what was expected where. Pure
// functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <unordered_map>

#include "app/lib/frame/args.h"
#include "base/json.h"

namespace tervix::app {

using PointPair = std::array<double, 2>;

// The most nudged patches one argument may carry: more than any chart has patches.
inline constexpr std::size_t kMaxPatchNudges = 4096;

// [x, y]: an array ("an array of length 2") of two numbers ("f64", any number form); a third
// element is "invalid length 3, expected fewer elements in array". A number too large for a
// 64-bit float (1e999) is refused as "invalid value: floating point `inf`, expected a finite f64".
json::JsonResult<PointPair> read_point_pair(const json::JsonValue& value);
// Exactly four point pairs ("an array of length 4"), the chart's corners.
json::JsonResult<std::array<PointPair, 4>> read_chart_quad(const json::JsonValue& value);
// An object ("a map") of point pairs by key, at most kMaxPatchNudges members.
json::JsonResult<std::unordered_map<std::string, PointPair>> read_patch_nudges(
    const json::JsonValue& value);
// The command argument of such a map (chart_calibrate's "nudged"), in the invalid-args text on
// failure; integers are read as 64-bit floats.
ArgResult<std::unordered_map<std::string, PointPair>> command_arg_nudged_points(
    const ArgumentRequest& request);

}  // namespace tervix::app
