// Answer records of the tethering commands: the USB camera scan, the connected camera's state and
// exposure controls, and batches of captured photographs.
//
// Every record is written by the answer rules of result_writers.h: one compact JSON object, keys
// in the order of its members below, each always present (an absent optional value as null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app {

// What the scan makes of a device, written by its name.
enum class UsbDeviceVerdict : std::uint8_t {
    PtpCapable,
    MassStorageOnly,
    KnownCameraNoImaging,
    NotCamera,
};
// "PtpCapable", "MassStorageOnly", "KnownCameraNoImaging", "NotCamera".
std::string_view usb_verdict_name(UsbDeviceVerdict verdict);

// One device of usb_camera_scan (ids written in decimal; interfaces: the USB interface classes).
struct UsbDevice {
    std::string key;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string name;
    std::optional<std::string> manufacturer;
    std::optional<std::string> serial;
    UsbDeviceVerdict verdict = UsbDeviceVerdict::NotCamera;
    std::string note;
    std::vector<std::uint8_t> interfaces;
};

// usb_camera_scan.
struct UsbScanResult {
    std::vector<UsbDevice> devices;
    std::string report;
};

// usb_camera_connect, usb_camera_status.
struct CameraStatus {
    bool connected = false;
    std::string name;
    std::string model;
    std::string serial;
    bool can_capture = false;
    std::vector<std::string> report_lines;
};

// One exposure control of a tethered camera.
struct ExposureControl {
    std::string key;
    std::string label;
    std::uint32_t code = 0;
    std::uint16_t value_size = 0;
    std::uint32_t current = 0;
    std::vector<std::uint32_t> allowed;
};

// usb_camera_exposure, usb_camera_set_exposure.
struct ExposureControls {
    std::vector<ExposureControl> controls;
    std::vector<std::string> failed;
    std::optional<std::uint8_t> battery;
};

// One captured photograph: the folder it landed in, then the keys of a photograph row.
struct CaptureRow {
    std::string folder;
    bool rendered_bake = false;             // "renderedBake"
    bool phone_rendered = false;            // "phoneRendered"
    bool rendered_frames = false;           // "renderedFrames"
    std::optional<std::string> baked_from;  // "bakedFrom"
    std::string id;
    std::string name;
    std::uint8_t stars = 0;
    std::optional<std::string> flag;
    bool edited = false;
    bool missing = false;
    std::optional<std::string> link_group;
};

// tether_poll, usb_camera_capture, usb_camera_poll.
struct CaptureBatch {
    std::vector<CaptureRow> images;
    std::uint32_t session_count = 0;
};

std::string write_result(const UsbScanResult& record);
std::string write_result(const CameraStatus& record);
std::string write_result(const ExposureControls& record);
std::string write_result(const CaptureBatch& record);

}  // namespace tervix::app
