// Value forms shared by the parameter records (point pairs, number lists, texts) and the texts
// that operations put in front of a reader's message.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tervix::engine {

// A point [x, y] of 32-bit floats: fractions of the frame, or curve coordinates.
using PointF = std::array<float, 2>;

// ---- Value readers ----------------------------------------------------------------------------

// An array of arrays of exactly two numbers (integers accepted); [] gives an empty list.
json::JsonResult<std::vector<PointF>> parse_point_pairs(json::JsonReader& reader);
// The same over a whole text (the flare's "spots_off").
json::JsonResult<std::vector<PointF>> parse_point_pairs_json(std::string_view text);
// A whole text holding an array of numbers, as 64-bit floats (the grid warp's lists).
json::JsonResult<std::vector<double>> parse_numbers_json(std::string_view text);
// A JSON string, escapes resolved; anything else, null included, is an invalid-type error.
json::JsonResult<std::string> deserialize_json_string(json::JsonReader& reader);
// null as none, a JSON string as text; anything else is an error.
json::JsonResult<std::optional<std::string>> deserialize_optional_string(json::JsonReader& reader);

// ---- Failure texts of the operations ----------------------------------------------------------

inline constexpr std::string_view kBadSelectionJson = "bad selection JSON: ";
inline constexpr std::string_view kBadStrokeJson = "bad stroke JSON: ";
inline constexpr std::string_view kBadPolishJson = "bad polish JSON: ";
inline constexpr std::string_view kBadCurveJson = "bad curve JSON: ";
inline constexpr std::string_view kBadToneCurveJson = "bad tone curve JSON: ";

// "{prefix}{the reader's message with its position}": the detail of the operation's
// invalid-parameter error.
std::string prefixed_json_error(std::string_view prefix, const json::JsonError& error);

template <class T>
std::expected<T, std::string> with_prefix(json::JsonResult<T> result, std::string_view prefix) {
    if (!result) return std::unexpected(prefixed_json_error(prefix, result.error()));
    return std::move(*result);
}

}  // namespace tervix::engine
