#include "app/ptp/socket_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "base/byte_view.h"

namespace tervix::app::ptp {
namespace {

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

void put_optional_text(std::vector<std::uint8_t>& out, const std::optional<std::string>& text) {
    out.push_back(text ? 1 : 0);
    if (text) put_text(out, *text);
}

// A forward reader over the device list; every read checks what remains.
struct ListReader {
    base::ByteView view;
    std::uint64_t at = 0;
    bool failed = false;

    std::uint8_t u8() {
        auto v = view.u8(at);
        if (!v) return fail();
        at += 1;
        return *v;
    }
    std::uint16_t u16() {
        auto v = view.u16(at);
        if (!v) return fail();
        at += 2;
        return *v;
    }
    std::string text() {
        const std::uint8_t n = u8();
        if (failed || !view.has(at, n)) {
            fail();
            return {};
        }
        auto bytes = view.slice(at, n);
        at += n;
        return std::string(bytes.begin(), bytes.end());
    }
    std::optional<std::string> optional_text() {
        if (u8() == 0 || failed) return std::nullopt;
        return text();
    }
    std::uint8_t fail() {
        failed = true;
        return 0;
    }
};

}  // namespace

std::array<std::uint8_t, kWireHeaderSize> encode_wire_header(const WireHeader& header) {
    const auto status = static_cast<std::uint16_t>(header.status);
    return {static_cast<std::uint8_t>(header.kind),
            header.endpoint,
            static_cast<std::uint8_t>(status),
            static_cast<std::uint8_t>(status >> 8),
            static_cast<std::uint8_t>(header.length),
            static_cast<std::uint8_t>(header.length >> 8),
            static_cast<std::uint8_t>(header.length >> 16),
            static_cast<std::uint8_t>(header.length >> 24)};
}

std::expected<WireHeader, std::string> decode_wire_header(std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes, true};
    const auto kind = view.u8(0);
    const auto endpoint = view.u8(1);
    const auto status = view.u16(2);
    const auto length = view.u32(4);
    if (!kind || !endpoint || !status || !length) return std::unexpected("short frame header");
    if (*kind < 1 || *kind > 9) return std::unexpected("unknown frame kind");
    if (*status > 6) return std::unexpected("unknown frame status");
    if (*length > kWireMaxFrame) return std::unexpected("frame too large");
    return WireHeader{static_cast<WireKind>(*kind), *endpoint, static_cast<WireStatus>(*status),
                      *length};
}

std::vector<std::uint8_t> encode_device_list(std::span<const UsbDeviceEntry> devices) {
    std::vector<std::uint8_t> out;
    out.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(devices.size(), 255)));
    for (std::size_t d = 0; d < devices.size() && d < 255; ++d) {
        const UsbDeviceEntry& device = devices[d];
        put_u16(out, device.vendor_id);
        put_u16(out, device.product_id);
        out.push_back(device.address);
        put_text(out, device.bus);
        put_optional_text(out, device.manufacturer);
        put_optional_text(out, device.product);
        put_optional_text(out, device.serial);
        out.push_back(device.open_refusal
                          ? static_cast<std::uint8_t>(error_wire_status(*device.open_refusal))
                          : 0);
        const std::size_t interfaces = std::min<std::size_t>(device.interfaces.size(), 32);
        out.push_back(static_cast<std::uint8_t>(interfaces));
        for (std::size_t i = 0; i < interfaces; ++i) {
            const UsbInterfaceInfo& interface = device.interfaces[i];
            out.push_back(interface.number);
            out.push_back(interface.interface_class);
            const std::size_t endpoints = std::min<std::size_t>(interface.endpoints.size(), 32);
            out.push_back(static_cast<std::uint8_t>(endpoints));
            for (std::size_t e = 0; e < endpoints; ++e) {
                out.push_back(interface.endpoints[e].address);
                out.push_back(interface.endpoints[e].attributes);
                put_u16(out, interface.endpoints[e].max_packet_size);
            }
        }
    }
    return out;
}

std::expected<std::vector<UsbDeviceEntry>, std::string> decode_device_list(
    std::span<const std::uint8_t> bytes) {
    if (bytes.size() > kWireMaxDeviceList) return std::unexpected("device list too large");
    ListReader in{{bytes, true}};
    const std::uint8_t count = in.u8();
    std::vector<UsbDeviceEntry> devices;
    for (std::uint8_t d = 0; d < count && !in.failed; ++d) {
        UsbDeviceEntry device;
        device.vendor_id = in.u16();
        device.product_id = in.u16();
        device.address = in.u8();
        device.bus = in.text();
        device.manufacturer = in.optional_text();
        device.product = in.optional_text();
        device.serial = in.optional_text();
        if (const std::uint8_t refusal = in.u8(); refusal != 0) {
            if (refusal > 6) in.fail();
            device.open_refusal = wire_status_error(static_cast<WireStatus>(refusal));
        }
        const std::uint8_t interfaces = in.u8();
        if (interfaces > 32) in.fail();
        for (std::uint8_t i = 0; i < interfaces && !in.failed; ++i) {
            UsbInterfaceInfo interface;
            interface.number = in.u8();
            interface.interface_class = in.u8();
            const std::uint8_t endpoints = in.u8();
            if (endpoints > 32) in.fail();
            for (std::uint8_t e = 0; e < endpoints && !in.failed; ++e) {
                UsbEndpointInfo endpoint;
                endpoint.address = in.u8();
                endpoint.attributes = in.u8();
                endpoint.max_packet_size = in.u16();
                interface.endpoints.push_back(endpoint);
            }
            device.interfaces.push_back(std::move(interface));
        }
        devices.push_back(std::move(device));
    }
    if (in.failed) return std::unexpected("device list truncated");
    return devices;
}

namespace {

// The failures a frame's status carries, both ways.
constexpr std::pair<WireStatus, UsbErrorKind> kStatusKinds[] = {
    {WireStatus::Cancelled, UsbErrorKind::Cancelled}, {WireStatus::Stall, UsbErrorKind::Stall},
    {WireStatus::NoDevice, UsbErrorKind::NoDevice},   {WireStatus::Access, UsbErrorKind::Access},
    {WireStatus::Busy, UsbErrorKind::Busy},
};

}  // namespace

UsbErrorKind wire_status_error(WireStatus status) {
    for (const auto& [wire, kind] : kStatusKinds) {
        if (wire == status) return kind;
    }
    return UsbErrorKind::Other;
}

WireStatus error_wire_status(UsbErrorKind kind) {
    for (const auto& [wire, known] : kStatusKinds) {
        if (known == kind) return wire;
    }
    return WireStatus::Other;
}

namespace {

bool send_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads exactly the bytes, waiting at most until the deadline (none: without limit).
WireIo receive_all(int fd, std::span<std::uint8_t> bytes,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (!bytes.empty()) {
        int wait = -1;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return WireIo::TimedOut;
            wait = static_cast<int>(left.count());
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return WireIo::Failed;
        if (ready == 0) return WireIo::TimedOut;
        const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) return WireIo::Closed;
        if (n < 0) return errno == ECONNRESET ? WireIo::Closed : WireIo::Failed;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return WireIo::Ok;
}

}  // namespace

WireIo wire_send(int fd, const WireHeader& header, std::span<const std::uint8_t> payload) {
    return wire_send_parts(fd, header, payload, {});
}

WireIo wire_send_parts(int fd, const WireHeader& header, std::span<const std::uint8_t> first,
                       std::span<const std::uint8_t> second) {
    WireHeader h = header;
    h.length = static_cast<std::uint32_t>(first.size() + second.size());
    const auto head = encode_wire_header(h);
    if (!send_all(fd, head)) return WireIo::Closed;
    if (!send_all(fd, first)) return WireIo::Closed;
    if (!send_all(fd, second)) return WireIo::Closed;
    return WireIo::Ok;
}

WireIo wire_receive(int fd, WireHeader& header, std::vector<std::uint8_t>& payload,
                    std::uint32_t max_payload, int timeout_ms) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout_ms >= 0) {
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    std::array<std::uint8_t, kWireHeaderSize> head{};
    if (const WireIo io = receive_all(fd, head, deadline); io != WireIo::Ok) return io;
    auto decoded = decode_wire_header(head);
    if (!decoded || decoded->length > max_payload) return WireIo::Failed;
    header = *decoded;
    payload.resize(header.length);
    // Once a header is in, its payload follows at once; it is not cut by the caller's time-out.
    const auto rest = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    return receive_all(fd, payload, rest);
}

WireIo wire_receive_into(int fd, WireHeader& header, std::span<std::uint8_t> into, std::size_t& got,
                         int timeout_ms) {
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timeout_ms >= 0) {
        deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    std::array<std::uint8_t, kWireHeaderSize> head{};
    if (const WireIo io = receive_all(fd, head, deadline); io != WireIo::Ok) return io;
    auto decoded = decode_wire_header(head);
    if (!decoded || decoded->length > into.size()) return WireIo::Failed;
    header = *decoded;
    got = header.length;
    const auto rest = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    return receive_all(fd, into.first(got), rest);
}

}  // namespace tervix::app::ptp
