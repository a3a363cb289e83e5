// The steps of USB tethering that stand between the camera connection and the catalog: reading a
// connected camera's battery and exposure controls, the status record of the connection, and the
// capture step that saves fetched files under the session lock and imports them without it.
//
// The camera is reached through a small seam (CameraLink) that the USB connection fills in, so
// that these steps run the same against a real camera and a scripted one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_devices.h"
#include "app/lib/library/session.h"

namespace tervix::app {

// ---- the camera seam ----

// A vendor property as the camera reports it.
struct CameraProperty {
    std::uint16_t value_size = 0;
    std::uint32_t current = 0;
    std::vector<std::uint32_t> allowed;
};

// What these steps need of a connected camera.
struct CameraLink {
    // The PTP vendor extension id of its DeviceInfo.
    std::uint32_t vendor_extension_id = 0;
    // One PTP transaction (operation code, parameters): the data phase's bytes, or an error text.
    std::function<std::expected<std::vector<std::uint8_t>, std::string>(
        std::uint16_t operation, std::span<const std::uint32_t> parameters)>
        transaction;
    // A Panasonic property by its 32-bit code, or an error text.
    std::function<std::expected<CameraProperty, std::string>(std::uint32_t code)>
        read_vendor_property;
};

// The device information the status record is made from.
struct CameraDevice {
    std::string manufacturer;
    std::string model;
    std::string serial;
    std::uint32_t vendor_extension_id = 0;
    std::vector<std::uint16_t> operations;  // the operation codes the camera supports
    std::vector<std::string> report_lines;  // the family and capability lines of the connection
};

inline constexpr std::uint32_t kPanasonicVendorExtension = 0x1C;
inline constexpr std::uint16_t kPtpGetDevicePropValue = 0x1015;
inline constexpr std::uint16_t kPtpInitiateCapture = 0x100E;
inline constexpr std::uint32_t kPtpBatteryLevelProperty = 0x5001;

// ---- reading and status ----

// The battery level (null when it does not answer) and, for a Panasonic camera, the ISO, shutter
// speed, aperture and white-balance controls in that order; a control that does not answer is
// listed in "failed" and logged as a warning ("Camera: {label} did not answer: {error}"). Never
// fails.
ExposureControls read_camera_exposure(const AppHooks& app, const CameraLink& camera);

// The status record of a connected camera (none: all empty, not connected).
CameraStatus camera_status_record(const std::optional<CameraDevice>& device);

// ---- the capture step ----

// One object fetched from the camera.
struct FetchedFile {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

// Writes the fetched files (under the session lock): the written files' paths, or an error text.
// Arguments: the session, the files, the destination folder, the name pattern, the date stamp.
using SaveCameraFiles =
    std::function<std::expected<std::vector<std::filesystem::path>, std::string>(
        Session&, std::vector<FetchedFile>, const std::optional<std::string>&, std::string_view,
        std::string_view)>;

// Reads the catalog generation, saves the files with `save` under the session lock, imports
// them without it (refused when the catalog changed meanwhile), then reads the session's capture
// counter under the lock again. `collection` is the collection id as text (none: no collection).
std::expected<CaptureBatch, std::string> tether_capture_step(
    const AppHooks& app, std::vector<FetchedFile> files,
    const std::optional<std::string>& destination, std::string_view pattern,
    const std::optional<std::string>& collection, std::string_view date,
    const SaveCameraFiles& save);

}  // namespace tervix::app
