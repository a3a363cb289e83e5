// The simulated body's PTP/IP front (CIPA DC-005): the command and event connections of one
// initiator, with operations answered by the same responder as the USB front.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "sim_camera.h"
#include "sim_connection.h"

namespace tervix::ptpsim {
namespace {

// Packet types.
constexpr std::uint32_t kInitCommandRequest = 1;
constexpr std::uint32_t kInitCommandAck = 2;
constexpr std::uint32_t kInitEventRequest = 3;
constexpr std::uint32_t kInitEventAck = 4;
constexpr std::uint32_t kOperationRequest = 6;
constexpr std::uint32_t kOperationResponse = 7;
constexpr std::uint32_t kEvent = 8;
constexpr std::uint32_t kStartData = 9;
constexpr std::uint32_t kData = 10;
constexpr std::uint32_t kEndData = 12;
constexpr std::uint32_t kProbeRequest = 13;
constexpr std::uint32_t kProbeResponse = 14;
// The largest packet an initiator may send.
constexpr std::uint32_t kMostPacket = 64u << 20;

void put_le16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_le32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
std::uint32_t get_le32(std::span<const std::uint8_t> in, std::size_t at) {
    if (at + 4 > in.size()) return 0;
    return std::uint32_t{in[at]} | std::uint32_t{in[at + 1]} << 8 |
           std::uint32_t{in[at + 2]} << 16 | std::uint32_t{in[at + 3]} << 24;
}
std::uint16_t get_le16(std::span<const std::uint8_t> in, std::size_t at) {
    if (at + 2 > in.size()) return 0;
    return static_cast<std::uint16_t>(in[at] | in[at + 1] << 8);
}

bool send_all(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

bool receive_all(int fd, std::span<std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::recv(fd, bytes.data(), bytes.size(), 0);
        if (n <= 0) return false;
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return true;
}

// One packet: its type and the bytes after the 8-byte header.
bool receive_packet(int fd, std::uint32_t& type, std::vector<std::uint8_t>& body) {
    std::uint8_t head[8];
    if (!receive_all(fd, head)) return false;
    const std::uint32_t length = get_le32(head, 0);
    type = get_le32(head, 4);
    if (length < 8 || length > kMostPacket) return false;
    body.resize(length - 8);
    return receive_all(fd, body);
}

bool send_packet(int fd, std::uint32_t type, std::span<const std::uint8_t> body,
                 std::span<const std::uint8_t> tail = {}) {
    std::vector<std::uint8_t> head;
    put_le32(head, static_cast<std::uint32_t>(8 + body.size() + tail.size()));
    put_le32(head, type);
    return send_all(fd, head) && send_all(fd, body) && send_all(fd, tail);
}

std::vector<std::uint8_t> friendly_name() {
    std::vector<std::uint8_t> out;
    for (char c : std::string_view("ptp-sim")) put_le16(out, static_cast<unsigned char>(c));
    put_le16(out, 0);
    return out;
}

}  // namespace

bool SimCamera::serve_ptpip(std::uint16_t port) {
    ptpip_listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ptpip_listen_fd_ < 0) return false;
    const int on = 1;
    ::setsockopt(ptpip_listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(ptpip_listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) !=
            0 ||
        ::listen(ptpip_listen_fd_, 4) != 0) {
        ::close(ptpip_listen_fd_);
        ptpip_listen_fd_ = -1;
        return false;
    }
    ptpip_thread_ = std::thread([this] {
        while (!stopping_) {
            const int fd = ::accept4(ptpip_listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) break;
            const int nodelay = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay));
            ptpip_session(fd, ptpip_listen_fd_);
        }
    });
    return true;
}

void SimCamera::ptpip_session(int command_fd, int listen_fd) {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> body;
    int event_fd = -1;
    const auto finish = [&] {
        ::close(command_fd);
        if (event_fd >= 0) ::close(event_fd);
    };
    if (!receive_packet(command_fd, type, body) || type != kInitCommandRequest) return finish();
    {
        std::vector<std::uint8_t> ack;
        put_le32(ack, 1);  // connection number
        for (int i = 0; i < 16; ++i) ack.push_back(static_cast<std::uint8_t>(0xA0 + i));  // GUID
        const auto name = friendly_name();
        ack.insert(ack.end(), name.begin(), name.end());
        put_le32(ack, 0x00010000);  // protocol version 1.0
        if (!send_packet(command_fd, kInitCommandAck, ack)) return finish();
    }
    event_fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (event_fd < 0 || !receive_packet(event_fd, type, body) || type != kInitEventRequest ||
        !send_packet(event_fd, kInitEventAck, {})) {
        return finish();
    }
    Connection c;  // the responder's queues; nothing of the USB framing is used
    std::optional<std::vector<std::uint8_t>> data_out;  // the command awaiting its data phase
    for (;;) {
        pollfd fds[] = {{command_fd, POLLIN, 0}, {event_fd, POLLIN, 0}};
        if (::poll(fds, 2, 200) < 0 || stopping_) break;
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            if (!receive_packet(event_fd, type, body)) break;
            if (type == kProbeRequest && !send_packet(event_fd, kProbeResponse, {})) break;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
        if (!receive_packet(command_fd, type, body)) break;
        std::vector<std::uint8_t> command;
        if (type == kOperationRequest) {
            // As a USB command container: length, type 1, code, transaction, parameters.
            const std::uint32_t phase = get_le32(body, 0);
            const std::uint16_t code = get_le16(body, 4);
            const std::uint32_t transaction = get_le32(body, 6);
            put_le32(command,
                     static_cast<std::uint32_t>(12 + (body.size() > 10 ? body.size() - 10 : 0)));
            put_le16(command, 1);
            put_le16(command, code);
            put_le32(command, transaction);
            if (body.size() > 10) command.insert(command.end(), body.begin() + 10, body.end());
            if (phase == 2) {
                command.resize(16);  // the one parameter of a data-out operation
                data_out = std::move(command);
                continue;
            }
        } else if (type == kStartData) {
            continue;
        } else if ((type == kData || type == kEndData) && data_out && body.size() >= 4) {
            data_out->insert(data_out->end(), body.begin() + 4, body.end());
            if (type == kData) continue;
            command = std::move(*data_out);
            data_out.reset();
        } else if (type == kProbeRequest) {
            if (!send_packet(command_fd, kProbeResponse, {})) break;
            continue;
        } else {
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            c.command = std::move(command);
            run_operation(c);
            c.command.reset();
            for (auto& [when, chunk] : c.delayed) c.bulk.push_back(std::move(chunk));
            c.delayed.clear();
        }
        bool ok = true;
        while (ok && !c.bulk.empty()) {
            Chunk chunk = std::move(c.bulk.front());
            c.bulk.pop_front();
            if (chunk.zero_length || chunk.bytes.size() < 12) continue;
            const std::span<const std::uint8_t> head(chunk.bytes);
            const std::uint16_t kind = get_le16(head, 4);
            const std::uint16_t code = get_le16(head, 6);
            const std::uint32_t transaction = get_le32(head, 8);
            std::vector<std::uint8_t> rest(chunk.bytes.begin() + 12, chunk.bytes.end());
            const std::span<const std::uint8_t> tail =
                chunk.body ? std::span<const std::uint8_t>(*chunk.body)
                           : std::span<const std::uint8_t>();
            if (kind == 2) {
                std::vector<std::uint8_t> start;
                put_le32(start, transaction);
                const std::uint64_t total = rest.size() + tail.size();
                put_le32(start, static_cast<std::uint32_t>(total));
                put_le32(start, static_cast<std::uint32_t>(total >> 32));
                std::vector<std::uint8_t> end;
                put_le32(end, transaction);
                end.insert(end.end(), rest.begin(), rest.end());
                ok = send_packet(command_fd, kStartData, start) &&
                     send_packet(command_fd, kEndData, end, tail);
            } else if (kind == 3) {
                std::vector<std::uint8_t> response;
                put_le16(response, code);
                put_le32(response, transaction);
                response.insert(response.end(), rest.begin(),
                                rest.begin() + static_cast<std::ptrdiff_t>(
                                                   std::min<std::size_t>(rest.size(), 20)));
                ok = send_packet(command_fd, kOperationResponse, response);
            }
        }
        while (ok && !c.events.empty()) {
            const std::vector<std::uint8_t> event = std::move(c.events.front());
            c.events.pop_front();
            std::vector<std::uint8_t> packet;
            put_le16(packet, get_le16(event, 6));
            put_le32(packet, get_le32(event, 8));
            put_le32(packet, get_le32(event, 12));
            ok = send_packet(event_fd, kEvent, packet);
        }
        if (!ok) break;
    }
    finish();
}

}  // namespace tervix::ptpsim
