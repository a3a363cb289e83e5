/*
 * Turns the tethering records into answer bytes and lets the record tools build the same bytes
 * from a description. A key table per record type, picked by argument type, serves both
 * directions: write_result writes by it, and records::write_described fills a fresh record by it
 * before calling that same write_result. The tables stand above their users because their return
 * type is deduced from the body. The verdict enum has no key table, so it brings its own pair of
 * functions for writing and reading.
 */
#include "app/lib/frame/records/results_devices.h"

#include <array>

#include "app/lib/frame/records/record_io.h"
#include "app/lib/frame/records/record_kinds.h"

namespace tervix::app {

namespace {

// The order must match the enumerators of UsbDeviceVerdict, since both directions go by position:
// NotCamera has the value 3 and is written as kVerdictNames[3]. Swapping two names here would
// still compile but would mislabel devices.
constexpr std::array<std::string_view, 4> kVerdictNames{"PtpCapable", "MassStorageOnly",
                                                        "KnownCameraNoImaging", "NotCamera"};

}  // namespace

std::string_view usb_verdict_name(UsbDeviceVerdict verdict) {
    // The enum's number is the array index as it stands, so the verdict must be one of the four
    // declared values. The view returned points at a string literal and stays valid for the whole
    // run.
    return kVerdictNames[static_cast<std::size_t>(verdict)];
}

// The verdict field: the variant name as a JSON string.
void append_json(std::string& out, UsbDeviceVerdict verdict) {
    json::append_json_string(out, usb_verdict_name(verdict));
}

// A description names the verdict as it is written.
json::JsonResult<void> read_value(json::JsonReader& reader, UsbDeviceVerdict& verdict) {
    auto index = json::read_unit_variant(reader, kVerdictNames);
    // A refused name leaves `verdict` as it was; it is assigned only once an index is known.
    if (!index) return std::unexpected(std::move(index.error()));
    verdict = static_cast<UsbDeviceVerdict>(*index);
    return {};
}

// ---- key tables, in writing order ----

constexpr auto json_fields(std::type_identity<UsbDevice>) {
    using R = UsbDevice;
    // Keys are optional when read, so a device described as `{}` keeps the struct's initial
    // values: both ids 0 and the verdict NotCamera.
    return std::tuple{json::field("key", &R::key),
                      json::field("vendor_id", &R::vendor_id),
                      json::field("product_id", &R::product_id),
                      json::field("name", &R::name),
                      json::field("manufacturer", &R::manufacturer),
                      json::field("serial", &R::serial),
                      json::field("verdict", &R::verdict),
                      json::field("note", &R::note),
                      json::field("interfaces", &R::interfaces)};
}

constexpr auto json_fields(std::type_identity<UsbScanResult>) {
    return std::tuple{json::field("devices", &UsbScanResult::devices),
                      json::field("report", &UsbScanResult::report)};
}

constexpr auto json_fields(std::type_identity<CameraStatus>) {
    using R = CameraStatus;
    return std::tuple{json::field("connected", &R::connected),
                      json::field("name", &R::name),
                      json::field("model", &R::model),
                      json::field("serial", &R::serial),
                      json::field("can_capture", &R::can_capture),
                      json::field("report_lines", &R::report_lines)};
}

constexpr auto json_fields(std::type_identity<ExposureControl>) {
    using R = ExposureControl;
    return std::tuple{
        json::field("key", &R::key),         json::field("label", &R::label),
        json::field("code", &R::code),       json::field("value_size", &R::value_size),
        json::field("current", &R::current), json::field("allowed", &R::allowed)};
}

// An absent battery level is written as null, which keeps it apart from a reported level of 0.
constexpr auto json_fields(std::type_identity<ExposureControls>) {
    return std::tuple{json::field("controls", &ExposureControls::controls),
                      json::field("failed", &ExposureControls::failed),
                      json::field("battery", &ExposureControls::battery)};
}

constexpr auto json_fields(std::type_identity<CaptureRow>) {
    using R = CaptureRow;
    // The key strings are independent of the member names: four are camelCase while link_group is
    // not. Renaming a member leaves the answer unchanged, but editing a string changes it for
    // whoever reads it.
    return std::tuple{json::field("folder", &R::folder),
                      json::field("renderedBake", &R::rendered_bake),
                      json::field("phoneRendered", &R::phone_rendered),
                      json::field("renderedFrames", &R::rendered_frames),
                      json::field("bakedFrom", &R::baked_from),
                      json::field("id", &R::id),
                      json::field("name", &R::name),
                      json::field("stars", &R::stars),
                      json::field("flag", &R::flag),
                      json::field("edited", &R::edited),
                      json::field("missing", &R::missing),
                      json::field("link_group", &R::link_group)};
}

constexpr auto json_fields(std::type_identity<CaptureBatch>) {
    // Nothing here ties session_count to the length of `images`; the code that fills the record
    // sets both.
    return std::tuple{json::field("images", &CaptureBatch::images),
                      json::field("session_count", &CaptureBatch::session_count)};
}

// ---- writers ----

std::string write_result(const UsbScanResult& record) {
    return json::write_json_text(record);
}
std::string write_result(const CameraStatus& record) {
    return json::write_json_text(record);
}
std::string write_result(const ExposureControls& record) {
    return json::write_json_text(record);
}
std::string write_result(const CaptureBatch& record) {
    return json::write_json_text(record);
}

namespace {

// Lookup takes the first match across all roads, so a name must not repeat one in another table.
constexpr RecordKind kDeviceKinds[] = {
    {"usb-scan-result", &records::write_described<UsbScanResult>},
    {"camera-status", &records::write_described<CameraStatus>},
    {"exposure-controls", &records::write_described<ExposureControls>},
    {"capture-batch", &records::write_described<CaptureBatch>},
};

}  // namespace

// The span views an array with static storage, so callers may keep it.
std::span<const RecordKind> devices_record_kinds() {
    return kDeviceKinds;
}

}  // namespace tervix::app
