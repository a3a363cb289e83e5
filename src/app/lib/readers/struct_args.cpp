#include "app/lib/readers/struct_args.h"

#include <cmath>
#include <string_view>
#include <utility>

#include "app/lib/graph/ui_graph_read.h"
#include "app/lib/readers/list_args.h"

namespace tervix::app {
namespace {

using json::JsonError;
using json::JsonResult;
using json::JsonValue;

constexpr std::string_view kPair = "an array of length 2";
constexpr std::string_view kQuad = "an array of length 4";
constexpr std::string_view kTooLong = "fewer elements in array";

std::unexpected<JsonError> fail(std::string message) {
    return std::unexpected(JsonError{std::move(message)});
}

JsonResult<double> finite_f64(const JsonValue& value) {
    const json::JsonNumber* number = value.if_number();
    if (number == nullptr) return std::unexpected(invalid_type_of(value, "f64"));
    const double v = number->as_f64();
    // A homography through an infinite corner gives no grid at all.
    if (!std::isfinite(v))
        return fail(json::invalid_value_message(number->describe(), "a finite f64"));
    return v;
}

}  // namespace

JsonResult<PointPair> read_point_pair(const JsonValue& value) {
    const JsonValue::Array* items = value.if_array();
    if (items == nullptr) return std::unexpected(invalid_type_of(value, kPair));
    PointPair pair{};
    for (std::size_t i = 0; i < 2; ++i) {
        if (items->size() == i) return fail(json::invalid_length_message(i, kPair));
        auto v = finite_f64((*items)[i]);
        if (!v) return std::unexpected(std::move(v.error()));
        pair[i] = *v;
    }
    if (items->size() > 2) return fail(json::invalid_length_message(items->size(), kTooLong));
    return pair;
}

JsonResult<std::array<PointPair, 4>> read_chart_quad(const JsonValue& value) {
    const JsonValue::Array* items = value.if_array();
    if (items == nullptr) return std::unexpected(invalid_type_of(value, kQuad));
    std::array<PointPair, 4> quad{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (items->size() == i) return fail(json::invalid_length_message(i, kQuad));
        auto corner = read_point_pair((*items)[i]);
        if (!corner) return std::unexpected(std::move(corner.error()));
        quad[i] = *corner;
    }
    if (items->size() > 4) return fail(json::invalid_length_message(items->size(), kTooLong));
    return quad;
}

JsonResult<std::unordered_map<std::string, PointPair>> read_patch_nudges(const JsonValue& value) {
    const JsonValue::Object* members = value.if_object();
    if (members == nullptr) return std::unexpected(invalid_type_of(value, "a map"));
    if (members->size() > kMaxPatchNudges)
        return fail(list_too_long_message(members->size(), kMaxPatchNudges, "nudged patches"));
    std::unordered_map<std::string, PointPair> nudges;
    nudges.reserve(members->size());
    for (const auto& [key, centre] : *members) {
        auto point = read_point_pair(centre);
        if (!point) return std::unexpected(std::move(point.error()));
        nudges.insert_or_assign(key, *point);
    }
    return nudges;
}

}  // namespace tervix::app
