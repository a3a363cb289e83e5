#include "app/lib/readers/list_args.h"

#include <limits>
#include <string>
#include <utility>

#include "base/json_record.h"

namespace tervix::app {

namespace {

const json::JsonRecordDesc& zone_spot_desc() {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&ZoneSpot::x>("x", json::FieldNeed::Required),
        json::json_field<&ZoneSpot::y>("y", json::FieldNeed::Required),
        json::json_field<&ZoneSpot::target>("target", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct ZoneSpot", kFields, 3};
    return kDesc;
}

}  // namespace

std::string list_too_long_message(std::size_t length, std::size_t cap, std::string_view what) {
    return json::invalid_length_message(length,
                                        "at most " + std::to_string(cap) + " " + std::string(what));
}

json::JsonResult<ZoneSpot> zone_spot_from_json(json::JsonReader& reader) {
    ZoneSpot spot;
    if (auto ok = json::read_record(reader, zone_spot_desc(), &spot); !ok)
        return std::unexpected(std::move(ok.error()));
    return spot;
}

json::JsonResult<std::vector<ZoneSpot>> read_zone_spots(json::JsonReader& reader) {
    return read_list_capped<ZoneSpot>(reader, kMaxListItems, "items", zone_spot_from_json);
}

json::JsonResult<std::vector<std::uint64_t>> read_index_list(json::JsonReader& reader) {
    return read_list_capped<std::uint64_t>(reader, kMaxListItems, "items", [](json::JsonReader& r) {
        return json::read_unsigned(r, std::numeric_limits<std::uint64_t>::max(), "usize");
    });
}

}  // namespace tervix::app
