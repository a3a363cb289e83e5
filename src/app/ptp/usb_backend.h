// The USB access layer under the camera transport: enumeration, opening a device, claiming an
// interface, the endpoints of its active setting, one transfer at a time per pipe with a
// time-out, and halt clearing. Two backends stand behind it: libusb for real cameras, and a Unix
// socket that carries one frame per USB transfer (the simulated camera of tools/ptp-sim).
//
// A backend object may be shared between threads; an opened device is used by one thread at a
// time. A transfer whose time-out expires is cancelled and awaited before the call returns, so a
// pipe never carries more than one transfer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app::ptp {

// ---- failures ----

enum class UsbErrorKind : std::uint8_t {
    Cancelled,  // what a time-out produces
    Stall,
    NoDevice,
    Access,  // no permission to open the device
    Busy,    // another program holds the interface
    Other,
};

struct UsbError {
    UsbErrorKind kind = UsbErrorKind::Other;
    std::string description;  // the layer's own words ("hardware fault or protocol violation")
};

// The layer's own description of a failure.
std::string usb_error_text(const UsbError& error);

// ---- what enumeration gives ----

struct UsbEndpointInfo {
    std::uint8_t address = 0;     // bit 0x80: IN
    std::uint8_t attributes = 0;  // & 3: 2 bulk, 3 interrupt
    std::uint16_t max_packet_size = 0;
};

struct UsbInterfaceInfo {
    std::uint8_t number = 0;
    std::uint8_t interface_class = 0;
    std::vector<UsbEndpointInfo> endpoints;  // of the active alternate setting
};

struct UsbDeviceEntry {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string bus;  // the bus identifier
    std::uint8_t address = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::vector<UsbInterfaceInfo> interfaces;
    // Set when enumeration could not open the device to read its strings (Access: this user
    // lacks permission); the scan tells the user.
    std::optional<UsbErrorKind> open_refusal;
};

// ---- an opened device ----

// What one transfer did: the bytes moved, and the failure when it failed. A failed read may
// still have moved bytes (data that arrived before the time-out); the caller decides about them.
struct UsbTransfer {
    std::size_t bytes = 0;
    std::optional<UsbError> error;
};

class UsbOpenDevice {
public:
    virtual ~UsbOpenDevice() = default;
    virtual std::expected<void, UsbError> claim_interface(std::uint8_t number) = 0;
    // The endpoints of the claimed interface's active setting; none when it has none.
    virtual std::optional<std::vector<UsbEndpointInfo>> active_endpoints(std::uint8_t number) = 0;
    // One IN transfer of at most buffer.size() bytes on the endpoint.
    virtual UsbTransfer read(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                             std::chrono::milliseconds timeout) = 0;
    // One OUT transfer of exactly the bytes (an empty span: a zero-length packet).
    virtual UsbTransfer write(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                              std::chrono::milliseconds timeout) = 0;
    virtual std::expected<void, UsbError> clear_halt(std::uint8_t endpoint) = 0;
};

// ---- the backend ----

class UsbBackend {
public:
    virtual ~UsbBackend() = default;
    // The layer's name and licence, for the scan report.
    virtual std::string_view description() const = 0;
    virtual std::expected<std::vector<UsbDeviceEntry>, UsbError> enumerate() = 0;
    virtual std::expected<std::unique_ptr<UsbOpenDevice>, UsbError> open(
        const UsbDeviceEntry& device) = 0;
};

// libusb 1.0 over the system's USB devices.
std::shared_ptr<UsbBackend> make_libusb_backend();
// The simulated bus behind a Unix socket (tools/ptp-sim).
std::shared_ptr<UsbBackend> make_socket_backend(std::string socket_path);

// The program's backend: libusb; in test builds, the socket named by TERVIX_TEST_USB when that
// variable is set. Made once per process.
std::shared_ptr<UsbBackend> program_usb_backend();

// The environment variable of test builds that points the program at a simulated bus.
inline constexpr const char* kTestUsbVariable = "TERVIX_TEST_USB";

}  // namespace tervix::app::ptp
