/*
 * Finds cameras on the USB bus and words the result for the user. scan_usb_cameras lists the
 * devices within a time limit and passes each to describe_usb_device, which classifies it by
 * interface class and vendor id and drops those that are not camera-shaped. The records that
 * remain carry a verdict, a name and a note, and the report, log line and label functions only
 * format them. The vendor table serves classification, fallback names and the report's family
 * lines alike.
 */
#include "app/ptp/scan.h"

#include <algorithm>
#include <future>
#include <thread>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "app/lib/frame/names.h"
#include "app/ptp/camera_ops.h"

namespace tervix::app::ptp {
namespace {

// `family` is the short name used to build a device name, and `support` is a full sentence that
// the report prints unchanged.
struct CameraVendor {
    std::uint16_t vendor_id;
    std::string_view family;
    std::string_view support;
};

// Adding a vendor here changes more than wording: devices with that id are then listed even when
// they show no still-image interface.
constexpr CameraVendor kCameraVendors[] = {
    {0x04A9, "Canon",
     "Canon: detected only; EOS capture runs a vendor remote-mode sequence, tabled from "
     "libgphoto2 and unwired until a body verifies it"},
    {0x04B0, "Nikon",
     "Nikon: detected only; a body listing standard InitiateCapture uses the shared capture "
     "path, the vendor operations are tabled but unwired"},
    {0x04CB, "Fujifilm",
     "Fujifilm: detected only; vendor operations tabled from libgphoto2, unwired until a body "
     "verifies them"},
    {0x04DA, "Panasonic",
     "Panasonic: capture, exposure, live view, and focus drive verified on the DC-S5"},
    {0x054C, "Sony",
     "Sony: detected only; the SDIO session is a multi-phase handshake and unwired, the "
     "hardest family to bring up"},
    {0x07B4, "OM System / Olympus",
     "OM System / Olympus: detected only, standard PTP, no vendor operations tabled"},
    {0x1A98, "Leica", "Leica: detected only, standard PTP, no vendor operations tabled"},
    {0x25FB, "Pentax / Ricoh",
     "Pentax / Ricoh: detected only, standard PTP, no vendor operations tabled"},
};

// Returns a pointer into the constant table, valid for the whole run, or null for an unknown
// vendor. Callers must test for null, since a device can qualify by its interface class alone.
const CameraVendor* camera_vendor(std::uint16_t vendor_id) {
    for (const CameraVendor& row : kCameraVendors) {
        if (row.vendor_id == vendor_id) return &row;
    }
    return nullptr;
}

// Returns views of literals. NotCamera gives an empty text, though describe_usb_device returns
// before asking for it. With no default label, a compiler can warn when a new verdict lacks a
// case.
std::string_view verdict_note(UsbDeviceVerdict verdict) {
    switch (verdict) {
        case UsbDeviceVerdict::PtpCapable:
            return "PTP interface present; ready to connect";
        case UsbDeviceVerdict::MassStorageOnly:
            return "Camera is in card-reader mode. On the body, switch the USB mode to PTP / PC "
                   "Remote / tether, then Refresh.";
        case UsbDeviceVerdict::KnownCameraNoImaging:
            return "Known camera maker but no imaging interface on show. Check the USB mode on "
                   "the body, then Refresh.";
        case UsbDeviceVerdict::NotCamera:
            break;
    }
    return {};
}

constexpr std::string_view kPlatformNote =
    "Linux note: a camera that is listed but will not connect either needs read-write access to "
    "its USB device (a udev rule for its vendor id) or is held by another program (a desktop "
    "photo importer); fix that, then Connect. The steps: Help > User Documentation > Connecting "
    "a camera over USB.";

}  // namespace

// The still-image class decides first and needs no known vendor. Without it, only vendors in the
// table are kept: id 0x04A9 with a mass-storage interface gives MassStorageOnly, whereas the same
// interface under an unlisted id, such as a flash drive's, gives NotCamera.
UsbDeviceVerdict classify_usb_device(std::uint16_t vendor_id,
                                     std::span<const std::uint8_t> classes) {
    const auto has = [&](std::uint8_t c) {
        return std::find(classes.begin(), classes.end(), c) != classes.end();
    };
    if (has(kStillImageClass)) return UsbDeviceVerdict::PtpCapable;
    if (camera_vendor(vendor_id)) {
        return has(kMassStorageClass) ? UsbDeviceVerdict::MassStorageOnly
                                      : UsbDeviceVerdict::KnownCameraNoImaging;
    }
    return UsbDeviceVerdict::NotCamera;
}

// Builds the record shown to the user, or nothing for a device that is not camera-shaped. The
// device's own product text is preferred as the name, then the maker, as in "Canon camera". "PTP
// device" is left for an unlisted vendor with a still-image interface and no product text.
std::optional<UsbDevice> describe_usb_device(const UsbDeviceEntry& device) {
    std::vector<std::uint8_t> classes;
    // Keeps one entry per interface, in order and with repeats, because the same list is later
    // stored in the record for display.
    for (const UsbInterfaceInfo& interface : device.interfaces) {
        classes.push_back(interface.interface_class);
    }
    const UsbDeviceVerdict verdict = classify_usb_device(device.vendor_id, classes);
    if (verdict == UsbDeviceVerdict::NotCamera) return std::nullopt;
    UsbDevice record;
    const CameraVendor* vendor = camera_vendor(device.vendor_id);
    if (device.product) {
        record.name = *device.product;
    } else if (vendor) {
        record.name = fmt::format("{} camera", vendor->family);
    } else {
        record.name = "PTP device";
    }
    record.key = usb_device_key(device);
    record.vendor_id = device.vendor_id;
    record.product_id = device.product_id;
    record.manufacturer = device.manufacturer;
    record.serial = device.serial;
    record.verdict = verdict;
    record.note = std::string(verdict_note(verdict));
    // For a PTP-capable device, a refused open replaces the "ready to connect" note, which would
    // mislead. Other verdicts keep their note, since the USB mode has to change first. The width
    // of 6 includes the "0x", so the vendor id prints as, for example, 0x04da.
    if (verdict == UsbDeviceVerdict::PtpCapable && device.open_refusal == UsbErrorKind::Access) {
        record.note =
            fmt::format("no permission to open the device (add a udev rule for vendor {:#06x})",
                        device.vendor_id);
    } else if (verdict == UsbDeviceVerdict::PtpCapable &&
               device.open_refusal == UsbErrorKind::Busy) {
        record.note =
            "the camera is in use by another program (a desktop photo importer may hold it)";
    }
    record.interfaces = std::move(classes);
    return record;
}

// A timeout and a failed enumeration both return the default scan, so a caller cannot tell them
// apart from the result. Otherwise `seen` counts all the devices found, including those left out
// of the list.
UsbScan scan_usb_cameras(std::shared_ptr<UsbBackend> backend, std::chrono::milliseconds bound) {
    // The enumeration runs on its own thread, which keeps the backend and the answer alive when
    // it outlasts the bound.
    auto promise =
        std::make_shared<std::promise<std::expected<std::vector<UsbDeviceEntry>, UsbError>>>();
    auto future = promise->get_future();
    // The thread is detached so that this function can return while enumeration is still running.
    // std::async would not allow that, because the destructor of its future waits for the task.
    // Capturing both shared pointers by value gives the thread its own share of them.
    std::thread([backend, promise] { promise->set_value(backend->enumerate()); }).detach();
    UsbScan scan;
    // Checking for readiness first matters, because get() would block without a limit.
    if (future.wait_for(bound) != std::future_status::ready) return scan;
    auto devices = future.get();
    if (!devices) return scan;
    scan.seen = devices->size();
    for (const UsbDeviceEntry& device : *devices) {
        // The order of enumeration is preserved among the devices that are kept.
        if (auto record = describe_usb_device(device)) scan.devices.push_back(std::move(*record));
    }
    return scan;
}

// Collects the lines first and joins them at the end, so the text has no trailing newline. `seen`
// is the bus total and `devices` the kept records: a total of 1 with no records reads "1 USB
// device on the bus; 0 camera-shaped."
std::string usb_camera_scan_report(std::string_view layer, std::span<const UsbDevice> devices,
                                   std::uint64_t seen) {
    std::vector<std::string> lines;
    lines.emplace_back("Tervix USB camera scan");
    lines.push_back(fmt::format("Transport: {}, PTP per PIMA 15740.", layer));
    lines.emplace_back("Looking for: USB class 6 (still image / PTP) interfaces.");
    lines.push_back(fmt::format("{} USB device{} on the bus; {} camera-shaped.", seen,
                                seen == 1 ? "" : "s", devices.size()));
    if (devices.empty()) {
        lines.emplace_back(
            "No camera-shaped device seen. Check the cable, that the body is on, and that its "
            "USB mode offers PTP / PC Remote rather than charging or card reader.");
    }
    for (const UsbDevice& device : devices) {
        // Ids are printed as four hex digits without a prefix, for example 04da, unlike the
        // permission note, which includes "0x".
        lines.push_back(
            fmt::format("{:04x}:{:04x} {} {}", device.vendor_id, device.product_id, device.name,
                        device.serial ? fmt::format("serial {}", *device.serial) : std::string()));
        lines.push_back(
            fmt::format("  verdict: {}: {}", usb_verdict_name(device.verdict), device.note));
        lines.push_back(fmt::format("  interfaces: {}", usb_interface_labels(device.interfaces)));
        // The record holds only the vendor id, so the row is looked up again. An unlisted vendor
        // simply gets no family line.
        if (const CameraVendor* vendor = camera_vendor(device.vendor_id)) {
            lines.push_back(fmt::format("  family: {}", vendor->support));
        }
    }
    // Added whether or not a camera was found.
    lines.emplace_back(kPlatformNote);
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += '\n';
        out += lines[i];
    }
    return out;
}

// Condenses the scan to one line. The empty case has its own wording because there would be no
// labels to put after the colon.
std::string usb_camera_scan_log_line(std::span<const UsbDevice> devices, std::uint64_t seen) {
    if (devices.empty()) {
        return fmt::format("Camera scan: {} USB devices seen, none camera-shaped", seen);
    }
    return fmt::format("Camera scan: {} camera-shaped of {}: {}", devices.size(), seen,
                       fmt::join(format_usb_device_labels(devices), "; "));
}

// Gives one label per device in the same order, made of the name and the verdict name, so an index
// into the labels is also an index into `devices`.
std::vector<std::string> format_usb_device_labels(std::span<const UsbDevice> devices) {
    std::vector<std::string> labels;
    labels.reserve(devices.size());
    for (const UsbDevice& device : devices) {
        labels.push_back(fmt::format("{} ({})", device.name, usb_verdict_name(device.verdict)));
    }
    return labels;
}

}  // namespace tervix::app::ptp
