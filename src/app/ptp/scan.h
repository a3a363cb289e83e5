// The USB camera scan: which devices on the bus could be a camera, and why each can or cannot be
// connected, with a plain-text diagnostics report. Touches no session and no open camera.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/lib/frame/records/results_devices.h"
#include "app/ptp/usb_backend.h"

namespace tervix::app::ptp {

struct UsbScan {
    std::vector<UsbDevice> devices;  // the camera-shaped devices, in enumeration order
    std::uint64_t seen = 0;          // every device enumerated
};

UsbDeviceVerdict classify_usb_device(std::uint16_t vendor_id,
                                     std::span<const std::uint8_t> interface_classes);
// The record of a camera-shaped device; none for one that is not.
std::optional<UsbDevice> describe_usb_device(const UsbDeviceEntry& device);
// Enumerates on a thread of its own and waits at most `bound`; a failed or late enumeration is
// an empty bus.
UsbScan scan_usb_cameras(std::shared_ptr<UsbBackend> backend,
                         std::chrono::milliseconds bound = std::chrono::seconds(5));
std::string usb_camera_scan_report(std::string_view layer, std::span<const UsbDevice> devices,
                                   std::uint64_t seen);
// "{name} ({verdict})" for each device, in order.
std::vector<std::string> format_usb_device_labels(std::span<const UsbDevice> devices);
// The scan's log line.
std::string usb_camera_scan_log_line(std::span<const UsbDevice> devices, std::uint64_t seen);

}  // namespace tervix::app::ptp
