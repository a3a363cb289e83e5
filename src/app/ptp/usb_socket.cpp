// The simulated bus: each opened device is one connection to the socket, and every transfer is
// one frame out and one frame back.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "app/ptp/socket_wire.h"
#include "app/ptp/usb_backend.h"

namespace tervix::app::ptp {
namespace {

constexpr int kEnumerateTimeoutMs = 5000;
// A cancelled transfer is awaited one second at a time, this many times, before the device is
// taken for gone.
constexpr int kCancelWaits = 5;

UsbError socket_error(UsbErrorKind kind, std::string text) {
    return UsbError{kind, std::move(text)};
}

UsbError gone() {
    return socket_error(UsbErrorKind::NoDevice, "no such device (it may have been disconnected)");
}

int connect_socket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return -1;
    std::memcpy(address.sun_path, path.data(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class SocketDevice final : public UsbOpenDevice {
public:
    SocketDevice(int fd, UsbDeviceEntry entry) : fd_(fd), entry_(std::move(entry)) {}
    ~SocketDevice() override {
        if (fd_ >= 0) ::close(fd_);
    }

    std::expected<void, UsbError> claim_interface(std::uint8_t number) override {
        const std::uint8_t payload[] = {number};
        WireHeader reply;
        if (auto done = ask({WireKind::Claim, 0}, payload, {}, kEnumerateTimeoutMs, reply); !done) {
            return std::unexpected(done.error());
        }
        if (reply.status != WireStatus::Ok) return std::unexpected(status_error(reply.status));
        claimed_ = number;
        return {};
    }

    std::optional<std::vector<UsbEndpointInfo>> active_endpoints(std::uint8_t number) override {
        for (const UsbInterfaceInfo& interface : entry_.interfaces) {
            if (interface.number == number) return interface.endpoints;
        }
        return std::nullopt;
    }

    UsbTransfer read(std::uint8_t endpoint, std::span<std::uint8_t> buffer,
                     std::chrono::milliseconds timeout) override {
        const auto wanted =
            static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), kWireMaxFrame));
        const std::uint8_t payload[] = {
            static_cast<std::uint8_t>(wanted), static_cast<std::uint8_t>(wanted >> 8),
            static_cast<std::uint8_t>(wanted >> 16), static_cast<std::uint8_t>(wanted >> 24)};
        WireHeader reply;
        auto done = ask({WireKind::Read, endpoint}, payload, buffer.first(wanted),
                        static_cast<int>(timeout.count()), reply);
        if (!done) return {0, done.error()};
        const std::size_t n = got_;
        if (reply.status != WireStatus::Ok) return {n, status_error(reply.status)};
        if (cancelled_) return {n, socket_error(UsbErrorKind::Cancelled, "timed out")};
        return {n, std::nullopt};
    }

    UsbTransfer write(std::uint8_t endpoint, std::span<const std::uint8_t> bytes,
                      std::chrono::milliseconds timeout) override {
        WireHeader reply;
        auto done =
            ask({WireKind::Write, endpoint}, bytes, {}, static_cast<int>(timeout.count()), reply);
        if (!done) return {0, done.error()};
        if (reply.status != WireStatus::Ok) return {0, status_error(reply.status)};
        if (cancelled_) return {0, socket_error(UsbErrorKind::Cancelled, "timed out")};
        return {bytes.size(), std::nullopt};
    }

    std::expected<void, UsbError> clear_halt(std::uint8_t endpoint) override {
        WireHeader reply;
        if (auto done = ask({WireKind::ClearHalt, endpoint}, {}, {}, kEnumerateTimeoutMs, reply);
            !done) {
            return std::unexpected(done.error());
        }
        if (reply.status != WireStatus::Ok) return std::unexpected(status_error(reply.status));
        return {};
    }

private:
    static UsbError status_error(WireStatus status) {
        const UsbErrorKind kind = wire_status_error(status);
        switch (kind) {
            case UsbErrorKind::Cancelled:
                return socket_error(kind, "cancelled");
            case UsbErrorKind::Stall:
                return socket_error(kind, "pipe stalled");
            case UsbErrorKind::NoDevice:
                return gone();
            case UsbErrorKind::Access:
                return socket_error(kind, "access denied");
            case UsbErrorKind::Busy:
                return socket_error(kind, "resource busy");
            case UsbErrorKind::Other:
                break;
        }
        return socket_error(UsbErrorKind::Other, "hardware fault or protocol violation");
    }

    // Sends one ask and takes its one answer into `reply`, its bytes into `answer` (got_ of
    // them). A time-out cancels the ask and waits for its answer (which then may still carry
    // data); cancelled_ tells.
    std::expected<void, UsbError> ask(WireHeader header, std::span<const std::uint8_t> payload,
                                      std::span<std::uint8_t> answer, int timeout_ms,
                                      WireHeader& reply) {
        cancelled_ = false;
        got_ = 0;
        if (fd_ < 0) return std::unexpected(gone());
        if (wire_send(fd_, header, payload) != WireIo::Ok) return std::unexpected(lost());
        WireIo io = wire_receive_into(fd_, reply, answer, got_, timeout_ms);
        if (io == WireIo::TimedOut) {
            cancelled_ = true;
            if (wire_send(fd_, {WireKind::Cancel, header.endpoint}, {}) != WireIo::Ok) {
                return std::unexpected(lost());
            }
            for (int wait = 0; wait < kCancelWaits && io == WireIo::TimedOut; ++wait) {
                io = wire_receive_into(fd_, reply, answer, got_, 1000);
            }
        }
        if (io == WireIo::TimedOut || io == WireIo::Closed) return std::unexpected(lost());
        if (io == WireIo::Failed) {
            // A frame that breaks the framing leaves the stream unusable.
            ::close(fd_);
            fd_ = -1;
            return std::unexpected(
                socket_error(UsbErrorKind::Other, "hardware fault or protocol violation"));
        }
        return {};
    }

    UsbError lost() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return gone();
    }

    int fd_;
    UsbDeviceEntry entry_;
    std::size_t got_ = 0;
    bool cancelled_ = false;
    std::optional<std::uint8_t> claimed_;
};

class SocketBackend final : public UsbBackend {
public:
    explicit SocketBackend(std::string path) : path_(std::move(path)) {}

    std::string_view description() const override {
        return "simulated USB bus on a Unix socket (test build)";
    }

    std::expected<std::vector<UsbDeviceEntry>, UsbError> enumerate() override {
        const int fd = connect_socket(path_);
        if (fd < 0) return std::unexpected(socket_error(UsbErrorKind::Other, "no simulated bus"));
        WireHeader reply;
        std::vector<std::uint8_t> list;
        WireIo io = wire_send(fd, {WireKind::Enumerate, 0}, {});
        if (io == WireIo::Ok)
            io = wire_receive(fd, reply, list, kWireMaxDeviceList, kEnumerateTimeoutMs);
        ::close(fd);
        if (io != WireIo::Ok || reply.kind != WireKind::DeviceList) {
            return std::unexpected(socket_error(UsbErrorKind::Other, "the bus did not answer"));
        }
        auto devices = decode_device_list(list);
        if (!devices) return std::unexpected(socket_error(UsbErrorKind::Other, devices.error()));
        return std::move(*devices);
    }

    std::expected<std::unique_ptr<UsbOpenDevice>, UsbError> open(
        const UsbDeviceEntry& device) override {
        const int fd = connect_socket(path_);
        if (fd < 0) return std::unexpected(gone());
        return std::make_unique<SocketDevice>(fd, device);
    }

private:
    std::string path_;
};

}  // namespace

std::shared_ptr<UsbBackend> make_socket_backend(std::string socket_path) {
    return std::make_shared<SocketBackend>(std::move(socket_path));
}

}  // namespace tervix::app::ptp
