/*
 * Turns a connected camera's replies into records for the interface and carries fetched files into
 * the catalog. Exposure reading goes through the functions of the camera link and gathers failures
 * per control, while the status record needs only the stored device information and no exchange.
 * The capture step has a fixed order: catalog generation, collection id, save under the session
 * lock, import outside it, counter under the lock again. It ends at the first step that fails and
 * does not take back files already written.
 */
#include "app/lib/tether/camera_steps.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/tether/tether_files.h"
#include "base/text.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

struct ExposureControlRow {
    std::string_view key;
    std::string_view label;
    std::uint32_t code;
};

// The exposure controls a Panasonic camera is asked for, in the order the interface shows them.
constexpr ExposureControlRow kExposureControls[] = {
    {"iso", "ISO", 0x02000020},
    {"shutter", "Shutter speed", 0x02000030},
    {"aperture", "Aperture", 0x02000040},
    {"white_balance", "White balance", 0x02000050},
};

// Tells three cases apart: no text gives an empty optional, a whole number gives its value, and
// everything else is an error. "12" gives 12 and "-3" gives -3, while an empty text, " 12" and a
// number beyond 64 bits are refused.
std::expected<std::optional<std::int64_t>, std::string> collection_id(
    const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::int64_t id = 0;
    const char* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, id);
    // "12a" parses as 12 without an error code, so only the check against the end of the text
    // refuses it.
    if (error != std::errc() || at != end) {
        return std::unexpected(fmt::format("bad collection id {}", base::clip_for_message(*text)));
    }
    return id;
}

}  // namespace

ExposureControls read_camera_exposure(const AppHooks& app, const CameraLink& camera) {
    ExposureControls state;
    if (camera.transaction) {
        const std::uint32_t parameters[] = {kPtpBatteryLevelProperty};
        auto battery = camera.transaction(kPtpGetDevicePropValue, parameters);
        // An empty reply must not reach front(); like a failed read, it leaves the battery null,
        // without a log line.
        if (battery && !battery->empty()) state.battery = battery->front();
    }
    // Calling an empty std::function would throw, so a link without a property reader ends here
    // with the battery alone.
    if (camera.vendor_extension_id != kPanasonicVendorExtension || !camera.read_vendor_property) {
        return state;
    }
    for (const ExposureControlRow& row : kExposureControls) {
        auto property = camera.read_vendor_property(row.code);
        if (!property) {
            state.failed.emplace_back(row.label);
            emit_log(app, "warn",
                     fmt::format("Camera: {} did not answer: {}", row.label, property.error()));
            continue;
        }
        state.controls.push_back(ExposureControl{std::string(row.key), std::string(row.label),
                                                 row.code, property->value_size, property->current,
                                                 std::move(property->allowed)});
    }
    return state;
}

CameraStatus camera_status_record(const std::optional<CameraDevice>& device) {
    CameraStatus status;
    if (!device) return status;
    status.connected = true;
    status.name = std::string(base::trim_white_space(device->manufacturer + " " + device->model));
    status.model = device->model;
    status.serial = device->serial;
    status.report_lines = device->report_lines;
    // A Panasonic body counts as able to capture even when its operation list lacks the standard
    // capture code.
    status.can_capture = std::find(device->operations.begin(), device->operations.end(),
                                   kPtpInitiateCapture) != device->operations.end() ||
                         device->vendor_extension_id == kPanasonicVendorExtension;
    return status;
}

std::expected<CaptureBatch, std::string> tether_capture_step(
    const AppHooks& app, std::vector<FetchedFile> files,
    const std::optional<std::string>& destination, std::string_view pattern,
    const std::optional<std::string>& collection, std::string_view date,
    const SaveCameraFiles& save) {
    // Read first, so that an import queued before a catalog switch is refused.
    const std::uint64_t generation = queued_catalog_generation(app);
    // Parsed before the save, so a bad id is answered while nothing has been written yet.
    const auto collection_number = collection_id(collection);
    if (!collection_number) return std::unexpected(collection_number.error());
    auto saved = with_session(
        app, [&](Session& session) -> std::expected<std::vector<fs::path>, std::string> {
            return save(session, std::move(files), destination, pattern, date);
        });
    if (!saved) return std::unexpected(std::move(saved.error()));
    // The catalog is locked only inside the import, never together with the session.
    auto rows = import_tethered_files(app, generation, *saved, *collection_number);
    if (!rows) return std::unexpected(std::move(rows.error()));
    // The lock was free during the import, so this count can include captures that another command
    // added meanwhile.
    auto count = with_session(app, [](Session& session) {
        return static_cast<std::uint32_t>(session.folder_tether.captures);
    });
    if (!count) return std::unexpected(std::move(count.error()));
    return CaptureBatch{std::move(*rows), *count};
}

}  // namespace tervix::app
