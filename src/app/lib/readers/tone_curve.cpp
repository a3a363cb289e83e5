#include "app/lib/readers/tone_curve.h"

#include <cmath>
#include <string>
#include <utility>

#include "app/lib/readers/value_read.h"
#include "base/json_record.h"
#include "base/json_write.h"

namespace tervix::app {

namespace {

json::JsonValue number_json(double value) {
    if (!std::isfinite(value)) return json::JsonValue{};
    json::JsonNumber number;
    number.kind = json::JsonNumber::Kind::Float;
    number.f = value;
    return json::JsonValue{number};
}

}  // namespace

json::JsonResult<engine::ToneCurve> tone_curve_from_json(const json::JsonValue& value) {
    return read_record_from_value<engine::ToneCurve>(value);
}

json::JsonResult<engine::ToneHandle> tone_handle_from_json(const json::JsonValue& value) {
    return read_record_from_value<engine::ToneHandle>(value);
}

double rounded_curve_number(float value) {
    return std::round(static_cast<double>(value) * 10000.0) / 10000.0;
}

json::JsonValue tone_pair_to_json(const engine::PointF& pair) {
    return json::JsonValue{json::JsonValue::Array{number_json(rounded_curve_number(pair[0])),
                                                  number_json(rounded_curve_number(pair[1]))}};
}

json::JsonValue::Array tone_points_to_json(std::span<const engine::PointF> points) {
    json::JsonValue::Array out;
    out.reserve(points.size());
    for (const engine::PointF& point : points) out.push_back(tone_pair_to_json(point));
    return out;
}

json::JsonValue::Array tone_handles_to_json(
    std::span<const std::optional<engine::ToneHandle>> handles) {
    json::JsonValue::Array out;
    out.reserve(handles.size());
    for (const std::optional<engine::ToneHandle>& handle : handles) {
        if (!handle) {
            out.emplace_back();
            continue;
        }
        json::JsonValue::Object sides;
        if (handle->l) sides.emplace_back("l", tone_pair_to_json(*handle->l));
        if (handle->r) sides.emplace_back("r", tone_pair_to_json(*handle->r));
        out.push_back(json::JsonValue{std::move(sides)});
    }
    return out;
}

}  // namespace tervix::app
