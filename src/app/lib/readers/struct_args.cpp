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
constexpr std::string_view kStructTooLong = "fewer elements in array";

std::unexpected<JsonError> struct_fail(std::string message) {
    return std::unexpected(JsonError{std::move(message)});
}

JsonResult<double> finite_f64(const JsonValue& value) {
    const json::JsonNumber* number = value.if_number();
    if (number == nullptr) return std::unexpected(invalid_type_of(value, "f64"));
    const double v = number->as_f64();
    // A homography through an infinite corner gives no grid at all.
    if (!std::isfinite(v))
        return struct_fail(json::invalid_value_message(number->describe(), "a finite f64"));
    return v;
}

// An array of exactly N items read with `item`: short, the length at the first absent item; long,
// the element count once all N read.
template <class T, std::size_t N, class Item>
JsonResult<std::array<T, N>> fixed_array(const JsonValue& value, std::string_view expecting,
                                         Item&& item) {
    const JsonValue::Array* items = value.if_array();
    if (items == nullptr) return std::unexpected(invalid_type_of(value, expecting));
    std::array<T, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        if (items->size() == i) return struct_fail(json::invalid_length_message(i, expecting));
        auto read = item((*items)[i]);
        if (!read) return std::unexpected(std::move(read.error()));
        out[i] = *read;
    }
    if (items->size() > N)
        return struct_fail(json::invalid_length_message(items->size(), kStructTooLong));
    return out;
}

}  // namespace

JsonResult<PointPair> read_point_pair(const JsonValue& value) {
    return fixed_array<double, 2>(value, kPair, finite_f64);
}

JsonResult<std::array<PointPair, 4>> read_chart_quad(const JsonValue& value) {
    return fixed_array<PointPair, 4>(value, kQuad, read_point_pair);
}

JsonResult<std::unordered_map<std::string, PointPair>> read_patch_nudges(const JsonValue& value) {
    const JsonValue::Object* members = value.if_object();
    if (members == nullptr) return std::unexpected(invalid_type_of(value, "a map"));
    if (members->size() > kMaxPatchNudges)
        return struct_fail(
            list_too_long_message(members->size(), kMaxPatchNudges, "nudged patches"));
    std::unordered_map<std::string, PointPair> nudges;
    nudges.reserve(members->size());
    for (const auto& [key, centre] : *members) {
        auto point = read_point_pair(centre);
        if (!point) return std::unexpected(std::move(point.error()));
        nudges.insert_or_assign(key, *point);
    }
    return nudges;
}

ArgResult<std::unordered_map<std::string, PointPair>> command_arg_nudged_points(
    const ArgumentRequest& request) {
    auto value = command_arg_json_value(request);
    if (!value) return std::unexpected(std::move(value.error()));
    auto read = read_patch_nudges(*value);
    if (!read) {
        return std::unexpected(
            invalid_args_text(request.key, request.command, read.error().text()));
    }
    return std::move(*read);
}

}  // namespace tervix::app
