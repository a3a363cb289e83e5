// The frames of the simulated USB bus on a Unix socket: one frame per USB transfer and pipe.
// A frame is an 8-byte header (kind u8, endpoint u8, status u16, length u32, little-endian)
// followed by `length` bytes. The client asks (enumerate, claim, read, write, cancel, clear
// halt); the device answers every ask but a cancel with exactly one frame, and a cancel makes the
// pending read on that endpoint answer at once (with status cancelled unless data was ready).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "app/ptp/usb_backend.h"

namespace tervix::app::ptp {

enum class WireKind : std::uint8_t {
    Enumerate = 1,   // → DeviceList
    DeviceList = 2,  // payload: encode_device_list
    Claim = 3,       // payload: the interface number (1 byte) → Status
    Status = 4,      // the answer of claim, write and clear halt
    Write = 5,       // payload: the bytes → Status (its length field: bytes taken)
    Read = 6,        // payload: u32 wanted → ReadData
    ReadData = 7,    // status and at most `wanted` bytes
    Cancel = 8,      // no answer of its own
    ClearHalt = 9,   // → Status
};

enum class WireStatus : std::uint16_t {
    Ok = 0,
    Cancelled = 1,
    Stall = 2,
    NoDevice = 3,
    Other = 4,
    Access = 5,
    Busy = 6,
};

inline constexpr std::size_t kWireHeaderSize = 8;
// The largest frame either side accepts: a whole data phase of a large object is sent in pieces
// no bigger than this by the transport's read requests (1 MiB), so 64 MiB leaves ample room.
inline constexpr std::uint32_t kWireMaxFrame = 64u << 20;
// The largest device list accepted.
inline constexpr std::uint32_t kWireMaxDeviceList = 1u << 20;

struct WireHeader {
    WireKind kind = WireKind::Status;
    std::uint8_t endpoint = 0;
    WireStatus status = WireStatus::Ok;
    std::uint32_t length = 0;
};

std::array<std::uint8_t, kWireHeaderSize> encode_wire_header(const WireHeader& header);
// Fails on an unknown kind or status, or a length above kWireMaxFrame.
std::expected<WireHeader, std::string> decode_wire_header(std::span<const std::uint8_t> bytes);

std::vector<std::uint8_t> encode_device_list(std::span<const UsbDeviceEntry> devices);
// Bounded by the bytes: every count is checked against what remains before it is used.
std::expected<std::vector<UsbDeviceEntry>, std::string> decode_device_list(
    std::span<const std::uint8_t> bytes);

UsbErrorKind wire_status_error(WireStatus status);
WireStatus error_wire_status(UsbErrorKind kind);

// Whole-frame socket I/O with a time-out (milliseconds; negative waits without limit). Reading
// gives the header and fills `payload` (at most `max_payload` bytes, else an error).
enum class WireIo : std::uint8_t { Ok, TimedOut, Closed, Failed };
WireIo wire_send(int fd, const WireHeader& header, std::span<const std::uint8_t> payload);
// One frame whose payload is `first` followed by `second`.
WireIo wire_send_parts(int fd, const WireHeader& header, std::span<const std::uint8_t> first,
                       std::span<const std::uint8_t> second);
// As wire_receive, with the payload received straight into `into` (a longer one fails); `got`
// is its length.
WireIo wire_receive_into(int fd, WireHeader& header, std::span<std::uint8_t> into, std::size_t& got,
                         int timeout_ms);
WireIo wire_receive(int fd, WireHeader& header, std::vector<std::uint8_t>& payload,
                    std::uint32_t max_payload, int timeout_ms);

}  // namespace tervix::app::ptp
