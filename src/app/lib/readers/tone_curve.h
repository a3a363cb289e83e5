// Tone curves as records of JSON values (the engine's `ToneCurve` and `ToneHandle`): read from a
// value that was already parsed (node parameters, a tone-profile file's tree), and the points and
// handles built back into values with four decimals. Shape and types only: the engine's
// validate_tone_curve judges the curve. Pure functions; any thread.
#pragma once

#include <optional>
#include <span>

#include "base/json.h"
#include "engine/tone_curve.h"

namespace tervix::app {

// Object form ("points" required; "name" empty and "interp" "smooth" when absent; "tangents" and
// "handles" none when absent or null; other keys skipped) or array form in that order, reaching
// "points" at least ("invalid length 2, expected struct ToneCurve with 5 elements"). Numbers of any form narrow to 32-bit floats; a pair is an
// array of exactly two numbers ("... expected an array of length 2"). The reader's messages carry
// no position: the value has no text of its own.
json::JsonResult<engine::ToneCurve> tone_curve_from_json(const json::JsonValue& value);
// Object form ("l" and "r", each null or a pair) or array form [l, r] (both may be left off).
json::JsonResult<engine::ToneHandle> tone_handle_from_json(const json::JsonValue& value);

// A curve number as files write it: widened to double, times 10,000, rounded half away from zero,
// divided by 10,000 (so 0.1f writes 0.1, not 0.100000001).
double rounded_curve_number(float value);
// A pair as a JSON list of its two rounded numbers (null for a number that is not finite).
json::JsonValue tone_pair_to_json(const engine::PointF& pair);
// One two-number list per point.
json::JsonValue::Array tone_points_to_json(std::span<const engine::PointF> points);
// One value per item: null without a handle, else an object with "l" and/or "r" as set.
json::JsonValue::Array tone_handles_to_json(
    std::span<const std::optional<engine::ToneHandle>> handles);

}  // namespace tervix::app
