// The DNG lens warp record.
#include "engine/params/dng_warp.h"

#include <cmath>
#include <utility>

#include "base/json_record.h"
#include "base/json_write.h"

namespace tervix::engine {

// Reads a lens warp from JSON text and writes one back. The field table below serves the record
// reader behind both the deserialize and the parse function, which leave the numbers unchecked.
// usable_dng_warp adds those checks on top, and dng_warp_json builds text with the same keys the
// table names.
const json::JsonRecordDesc& json_description(DngWarp*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&DngWarp::cx>("cx", json::FieldNeed::Required),
        json::json_field<&DngWarp::cy>("cy", json::FieldNeed::Required),
        json::json_field<&DngWarp::planes>("planes", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc desc{"struct DngWarp", fields, 3};
    // The descriptor is static, so the returned reference stays valid after the call.
    return desc;
}

json::JsonResult<DngWarp> deserialize_dng_warp(json::JsonReader& reader) {
    return json::read_as<DngWarp>(reader);
}

std::optional<DngWarp> usable_dng_warp(std::string_view text) {
    auto warp = parse_dng_warp_json(text);  // surrounding white space is allowed by the reader
    // The failure test has to come first, because planes may only be looked at once a value
    // exists.
    if (!warp || warp->planes.empty()) return std::nullopt;
    if (!std::isfinite(warp->cx) || !std::isfinite(warp->cy)) return std::nullopt;
    // One non-finite coefficient rejects the whole warp; dropping just that plane would shift the
    // planes after it.
    for (const WarpPlane& plane : warp->planes) {
        for (double k : plane) {
            if (!std::isfinite(k)) return std::nullopt;
        }
    }
    return std::move(*warp);
}

// Only a warp of finite numbers reads back, since a null is refused by every field.
std::string dng_warp_json(const DngWarp& warp) {
    const auto number = [](double value) {
        return json::JsonValue{json::JsonNumber{.kind = json::JsonNumber::Kind::Float, .f = value}};
    };
    json::JsonValue::Array planes;
    planes.reserve(warp.planes.size());
    for (const WarpPlane& plane : warp.planes) {
        json::JsonValue::Array coefficients;
        for (const double k : plane) coefficients.push_back(number(k));
        planes.push_back(json::JsonValue{std::move(coefficients)});
    }
    json::JsonValue::Object record;
    record.emplace_back("cx", number(warp.cx));
    record.emplace_back("cy", number(warp.cy));
    record.emplace_back("planes", json::JsonValue{std::move(planes)});
    return json::to_json_text(json::JsonValue{std::move(record)});
}

json::JsonResult<DngWarp> parse_dng_warp_json(std::string_view text) {
    return json::parse_json_as<DngWarp>(text);
}

}  // namespace tervix::engine
