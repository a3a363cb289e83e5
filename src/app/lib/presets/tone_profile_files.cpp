/*
 * Turns a tone curve into the text of a profile file and back. Writing builds a JSON object from
 * the curve and prints it as YAML after a fixed header. Reading goes the other way: size-limited
 * YAML to JSON, then the version and name checks, then a fresh object with just the curve's
 * members, which is converted and validated. Rounding is a separate step that callers run before
 * writing.
 */
#include "app/lib/presets/tone_profile_files.h"

#include <cmath>
#include <utility>

#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/frame/yaml_write.h"
#include "base/json_record.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::app {

namespace {

// The kind is set along with the value, so a whole value such as 2.0 is still marked as a float.
json::JsonValue number_json(double value) {
    json::JsonNumber number;
    number.kind = json::JsonNumber::Kind::Float;
    number.f = value;
    return json::JsonValue{number};
}

json::JsonValue text_json(std::string text) {
    return json::JsonValue{std::move(text)};
}

// A value beyond about 3.4e34 has no decimals to round (every float above 2^23 is whole), and
// its scaling would overflow to infinity, which a profile file cannot hold: it is kept as it is.
float rounded_f32(float value) {
    // Keeps four decimals, halves going away from zero: 0.123456 scales to 1234.56, rounds to 1235
    // and comes back as 0.1235. NaN and infinity also leave unchanged through the check below.
    const float scaled = value * 10000.0f;
    if (!std::isfinite(scaled)) return value;
    return std::round(scaled) / 10000.0f;
}

void round_pair(engine::PointF& pair) {
    pair[0] = rounded_f32(pair[0]);
    pair[1] = rounded_f32(pair[1]);
}

}  // namespace

// Works on its own copy, so the caller's curve keeps full precision. Absent tangents, handles and
// handle sides stay absent, and an empty handle keeps its place in the list.
engine::ToneCurve round_curve_values(engine::ToneCurve curve) {
    for (engine::PointF& point : curve.points) round_pair(point);
    if (curve.tangents)
        for (float& tangent : *curve.tangents) tangent = rounded_f32(tangent);
    if (curve.handles) {
        for (std::optional<engine::ToneHandle>& handle : *curve.handles) {
            if (!handle) continue;
            if (handle->l) round_pair(*handle->l);
            if (handle->r) round_pair(*handle->r);
        }
    }
    return curve;
}

std::string format_tone_profile(const engine::ToneCurve& curve) {
    json::JsonNumber version;
    version.u = kToneProfileVersion;
    // Members in byte order of their names, as a read object keeps them.
    json::JsonValue::Object object;
    // Optional members are left out rather than written as null; parse_tone_profile turns a
    // missing one back into null.
    if (curve.handles)
        object.emplace_back("handles", json::JsonValue{tone_handles_to_json(*curve.handles)});
    object.emplace_back("interp", text_json(curve.interp));
    object.emplace_back("name", text_json(curve.name));
    object.emplace_back("points", json::JsonValue{tone_points_to_json(curve.points)});
    if (curve.tangents) {
        json::JsonValue::Array tangents;
        tangents.reserve(curve.tangents->size());
        for (const float tangent : *curve.tangents)
            tangents.push_back(number_json(rounded_curve_number(tangent)));
        object.emplace_back("tangents", json::JsonValue{std::move(tangents)});
    }
    object.emplace_back("tervix_profile", json::JsonValue{version});

    std::string text(kToneProfileHeader);
    write_yaml_text(text, json::JsonValue{std::move(object)}, 0, kToneProfileKeyOrder);
    return text;
}

// The version is judged before the name and points, so a file from a newer version gets the update
// message instead of a complaint about a layout this reader does not know.
std::expected<engine::ToneCurve, std::string> parse_tone_profile(std::string_view text) {
    auto tree = load_yaml_document(text, kToneProfileLimits);
    if (!tree) return std::unexpected(tree.error().text());
    auto value = yaml_node_to_json(*tree);
    if (!value) return std::unexpected(value.error().text());

    // A float, and a whole number of 2^53 or more in magnitude, is no version.
    constexpr std::uint64_t kIntegralBelow = 1ull << 53;
    const json::JsonValue* version = value->find("tervix_profile");
    const json::JsonNumber* number = version ? version->if_number() : nullptr;
    // The number's kind decides, not just its value: 1 passes, while a number read as a float, or
    // 9007199254740992 (2^53), is refused.
    const bool integral =
        number &&
        ((number->kind == json::JsonNumber::Kind::Unsigned && number->u < kIntegralBelow) ||
         (number->kind == json::JsonNumber::Kind::Negative &&
          number->i > -static_cast<std::int64_t>(kIntegralBelow)));
    if (!integral)
        return std::unexpected(std::string("not a tone profile file: no tervix_profile line"));
    // Only a larger version is turned away. The kind is tested again so that a negative number is
    // not compared through u.
    if (number->kind == json::JsonNumber::Kind::Unsigned && number->u > kToneProfileVersion)
        return std::unexpected(
            std::string("made by a newer Tervix: update the app to use this profile"));

    const json::JsonValue* name = value->find("name");
    // A name that is not text counts as missing, just like a blank one.
    const std::string* name_text = name ? name->if_string() : nullptr;
    if (!name_text || base::trim_white_space(*name_text).empty())
        return std::unexpected(std::string("a tone profile needs a name"));

    // The curve's own members, in byte order; absent ones null, "interp" defaulting to smooth.
    const auto member = [&](std::string_view key) {
        const json::JsonValue* found = value->find(key);
        return found ? *found : json::JsonValue{};
    };
    const json::JsonValue* interp = value->find("interp");
    json::JsonValue::Object curve_object;
    curve_object.emplace_back("handles", member("handles"));
    // The default applies only when the key is absent; an "interp" that is present goes on as
    // written, whatever its type.
    curve_object.emplace_back("interp", interp ? *interp : text_json(engine::default_interp()));
    curve_object.emplace_back("name", *name);
    curve_object.emplace_back("points", member("points"));
    curve_object.emplace_back("tangents", member("tangents"));
    auto curve = tone_curve_from_json(json::JsonValue{std::move(curve_object)});
    if (!curve)
        return std::unexpected("the points are not a list of [stops, display] pairs: " +
                               curve.error().message);
    // Replaces the untrimmed name copied into the object above, so "  Soft " is loaded as "Soft".
    curve->name = std::string(base::trim_white_space(*name_text));
    // Conversion settles only the shape of the data; the validator has the last word, and its
    // error is returned unchanged.
    return engine::validate_tone_curve(std::move(*curve));
}

}  // namespace tervix::app
