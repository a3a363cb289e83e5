// Flare light and bright-spot records.
#include "engine/params/flare.h"

#include <cmath>

#include "base/json_record.h"
#include "engine/list_filters.h"
#include "engine/params/value_forms.h"

namespace tervix::engine {

// Turns the "lights" and "spots" texts into the lists the flare works with. The parse functions
// fill records through the field tables and pass read errors on, while flaring_lights and
// active_bright_spots swallow those errors and then filter the list in place. A caller of the
// latter two therefore cannot tell an unreadable text from one with no usable entries.
const json::JsonRecordDesc& json_description(FlareLight*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&FlareLight::kind>("kind"),
        json::json_field<&FlareLight::azimuth>("azimuth"),
        json::json_field<&FlareLight::elevation>("elevation"),
        json::json_field<&FlareLight::px>("px"),
        json::json_field<&FlareLight::py>("py"),
        json::json_field<&FlareLight::depth>("depth"),
        json::json_field<&FlareLight::on>("on"),
        json::json_field<&FlareLight::color>("color"),
        json::json_field<&FlareLight::flare>("flare"),
        json::json_field<&FlareLight::flare_strength>("flare_strength"),
    };
    static constexpr json::JsonRecordDesc desc{"struct FlareLight", fields, 0};
    return desc;
}

const json::JsonRecordDesc& json_description(BrightSpot*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&BrightSpot::x>("x", json::FieldNeed::Required),
        json::json_field<&BrightSpot::y>("y", json::FieldNeed::Required),
        json::json_field<&BrightSpot::strength>("strength", json::FieldNeed::Required),
        json::json_field<&BrightSpot::color>("color", json::FieldNeed::Required),
        json::json_field<&BrightSpot::size>("size"),
    };
    // The four required fields lead the table, so the array form may stop after color and leave
    // size at 0.
    static constexpr json::JsonRecordDesc desc{"struct BrightSpot", fields, 4};
    return desc;
}

std::vector<FlareLight> flaring_lights(std::string_view lights_text) {
    auto lights = parse_flare_lights_json(lights_text);
    if (!lights) return {};
    filter_flare_lights(*lights);
    return std::move(*lights);
}

std::vector<BrightSpot> active_bright_spots(std::string_view spots_text,
                                            std::string_view spots_off_text) {
    auto spots = parse_bright_spots_json(spots_text);
    if (!spots) return {};
    const auto off = parse_point_pairs_json(spots_off_text);
    // An unreadable "spots_off" text switches no spot off instead of discarding the spots. The
    // span only borrows from off, which outlives the call.
    filter_bright_spots(*spots, off ? std::span<const PointF>(*off) : std::span<const PointF>());
    // Capping comes after filtering so that rejected spots take up no places: of 20 spots with 6
    // rejected, all 14 others stay, where capping first could leave only 10. The size test matters
    // too, as resize would pad a shorter list with default spots.
    if (spots->size() > kMaxFlareSpots) spots->resize(kMaxFlareSpots);
    return std::move(*spots);
}

json::JsonResult<std::vector<FlareLight>> parse_flare_lights_json(std::string_view text) {
    return json::parse_json_as<std::vector<FlareLight>>(text);
}

json::JsonResult<std::vector<BrightSpot>> parse_bright_spots_json(std::string_view text) {
    return json::parse_json_as<std::vector<BrightSpot>>(text);
}

}  // namespace tervix::engine
