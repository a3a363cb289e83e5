#include "support/page_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

// The page's end of the WebSocket, written against the protocol itself over plain sockets: the
// opening handshake, masked frames out, frames in (fragments joined, pings answered, the close
// handshake), so the shell's tests talk to the page server through a client that shares no code
// with it.

namespace tervix::test_support {

using nlohmann::json;

namespace {

// The largest message the tests take from the server (the program's largest answers are images
// of some tens of MiB); a longer one ends the connection.
constexpr std::uint64_t kMaxMessageBytes = 512ull << 20;
// The longest response head of the opening handshake.
constexpr std::size_t kMaxHandshakeBytes = 64 * 1024;

constexpr std::uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
                       kPong = 0xA;
constexpr std::uint16_t kNoCode = 0;  // a close without a code, or a connection that just ended

std::string base64(const std::uint8_t* data, std::size_t size) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        const std::uint32_t n = (std::uint32_t{data[i]} << 16) |
                                (i + 1 < size ? std::uint32_t{data[i + 1]} << 8 : 0u) |
                                (i + 2 < size ? std::uint32_t{data[i + 2]} : 0u);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < size ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < size ? kAlphabet[n & 63] : '=';
    }
    return out;
}

}  // namespace

struct PageSocket::Connection {
    int fd = -1;
    std::string error;    // why the connection or the handshake failed
    std::string pending;  // bytes read past what has been parsed
    bool ended = false;   // the connection is over (closed, failed or refused)
    std::uint16_t close_code = kNoCode;
    std::mt19937 masks{std::random_device{}()};

    ~Connection() {
        if (fd >= 0) ::close(fd);
    }

    // Connects to 127.0.0.1:port and runs the opening handshake with these Host and Origin
    // headers (no Origin when empty); why it failed, or empty once the socket is open.
    std::string open(std::uint16_t port, const std::string& host, const std::string& origin);

    // Reads at least one more byte into `pending`; false once the connection has ended.
    bool fill() {
        if (ended || fd < 0) return false;
        char chunk[64 * 1024];
        for (;;) {
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n > 0) {
                pending.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            end();
            return false;
        }
    }

    // Takes `count` bytes from the connection; false when it ends first.
    bool take(std::size_t count, std::string& out) {
        while (pending.size() < count)
            if (!fill()) return false;
        out.assign(pending, 0, count);
        pending.erase(0, count);
        return true;
    }

    // Writes every byte; a refused write ends the connection (the next read sees the end).
    void write_all(const std::string& bytes) {
        std::size_t sent = 0;
        while (fd >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
    }

    // One whole frame from the client: always final, always masked.
    void write_frame(std::uint8_t opcode, std::string_view payload) {
        std::string frame;
        frame += static_cast<char>(0x80 | opcode);
        const std::uint64_t size = payload.size();
        if (size < 126) {
            frame += static_cast<char>(0x80 | size);
        } else if (size <= 0xFFFF) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(size >> 8);
            frame += static_cast<char>(size & 0xFF);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8)
                frame += static_cast<char>((size >> shift) & 0xFF);
        }
        const std::uint32_t mask_word = masks();
        std::array<char, 4> mask{};
        std::memcpy(mask.data(), &mask_word, 4);
        frame.append(mask.data(), 4);
        const std::size_t start = frame.size();
        frame.append(payload);
        for (std::size_t i = 0; i < payload.size(); ++i) frame[start + i] ^= mask[i % 4];
        write_all(frame);
    }

    struct Frame {
        bool final = false;
        std::uint8_t opcode = 0;
        std::string payload;
    };

    // The next frame from the server; false when the connection ends first or the frame is longer
    // than the tests take.
    bool read_frame(Frame& frame) {
        std::string head;
        if (!take(2, head)) return false;
        const auto b0 = static_cast<std::uint8_t>(head[0]);
        const auto b1 = static_cast<std::uint8_t>(head[1]);
        frame.final = (b0 & 0x80) != 0;
        frame.opcode = b0 & 0x0F;
        std::uint64_t size = b1 & 0x7F;
        if (size >= 126) {
            std::string extended;
            if (!take(size == 126 ? 2 : 8, extended)) return false;
            size = 0;
            for (char c : extended) size = (size << 8) | static_cast<std::uint8_t>(c);
        }
        std::string mask;
        const bool masked = (b1 & 0x80) != 0;
        if (masked && !take(4, mask)) return false;
        if (size > kMaxMessageBytes) {
            end();
            return false;
        }
        if (!take(static_cast<std::size_t>(size), frame.payload)) return false;
        if (masked)
            for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= mask[i % 4];
        return true;
    }

    // Records the server's close and answers it, which ends the connection.
    void closed_by_server(const std::string& payload) {
        close_code = payload.size() >= 2
                         ? static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                                      static_cast<std::uint8_t>(payload[1]))
                         : kNoCode;
        write_frame(kClose, payload.substr(0, 2));
        end();
    }

    // Ends the connection and lets the socket go, so the server sees the page leave.
    void end() {
        ended = true;
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            fd = -1;
        }
    }
};

PageSocket::PageSocket(std::uint16_t port)
    : PageSocket(port, "127.0.0.1:" + std::to_string(port),
                 "http://127.0.0.1:" + std::to_string(port)) {}

std::string PageSocket::Connection::open(std::uint16_t port, const std::string& host,
                                         const std::string& origin) {
    Connection& c = *this;
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return std::strerror(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::strerror(errno);
    const int on = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::array<std::uint8_t, 16> nonce{};
    for (auto& byte : nonce) byte = static_cast<std::uint8_t>(c.masks());
    std::string request = fmt::format(
        "GET /ws HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n",
        host, base64(nonce.data(), nonce.size()));
    if (!origin.empty()) request += fmt::format("Origin: {}\r\n", origin);
    request += "\r\n";
    c.write_all(request);

    std::size_t head_end;
    while ((head_end = c.pending.find("\r\n\r\n")) == std::string::npos) {
        if (c.pending.size() > kMaxHandshakeBytes) return "the handshake's answer is too long";
        if (!c.fill()) return "the server closed the connection during the handshake";
    }
    const std::string status_line = c.pending.substr(0, c.pending.find("\r\n"));
    c.pending.erase(0, head_end + 4);
    if (status_line.rfind("HTTP/1.1 101", 0) != 0)
        return fmt::format("the server refused the upgrade: {}", status_line);
    return {};
}

PageSocket::PageSocket(std::uint16_t port, const std::string& host, const std::string& origin)
    : connection_(std::make_unique<Connection>()) {
    connection_->error = connection_->open(port, host, origin);
    if (!connection_->error.empty()) connection_->ended = true;
}

PageSocket::~PageSocket() = default;

std::string PageSocket::error() const {
    return connection_->error;
}

bool PageSocket::is_open() const {
    return connection_->error.empty();
}

void PageSocket::send(const nlohmann::json& message) {
    send_text(message.dump());
}

void PageSocket::send_text(std::string_view text) {
    if (!connection_->ended) connection_->write_frame(kText, text);
}

nlohmann::json PageSocket::next() {
    auto& c = *connection_;
    std::string message;
    std::uint8_t kind = 0;  // text or binary, from the message's first frame
    Connection::Frame frame;
    while (c.read_frame(frame)) {
        switch (frame.opcode) {
            case kPing:
                c.write_frame(kPong, frame.payload);
                continue;
            case kPong:
                continue;
            case kClose:
                c.closed_by_server(frame.payload);
                return json{{"closed", c.close_code}};
            case kText:
            case kBinary:
                kind = frame.opcode;
                message = std::move(frame.payload);
                break;
            case kContinuation:
                if (kind == 0 || message.size() + frame.payload.size() > kMaxMessageBytes) {
                    c.end();
                    return json{{"closed", c.close_code}};
                }
                message += frame.payload;
                break;
            default:  // an opcode the protocol does not have
                c.end();
                return json{{"closed", c.close_code}};
        }
        if (!frame.final) continue;
        if (kind == kBinary)
            return json{{"binary", std::vector<std::uint8_t>(message.begin(), message.end())}};
        return json::parse(message, nullptr, false);
    }
    return json{{"closed", c.close_code}};
}

nlohmann::json PageSocket::hello(const std::string& token, const std::string& label) {
    send({{"t", "hello"}, {"token", token}, {"label", label}});
    return next();
}

nlohmann::json PageSocket::invoke(const std::string& command, const nlohmann::json& args) {
    const std::uint32_t id = ++next_id_;
    send({{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
    for (;;) {
        json frame = next();
        if (frame.contains("closed")) return frame;
        if (frame.contains("binary")) {
            // A binary answer starts with the call id, four bytes little-endian.
            const auto& bytes = frame["binary"];
            if (bytes.size() < 4) continue;
            std::uint32_t answered = 0;
            for (int i = 3; i >= 0; --i) answered = (answered << 8) | bytes[i].get<std::uint32_t>();
            if (answered == id) return json{{"binary", bytes.size() - 4}, {"id", answered}};
            continue;
        }
        if (frame.value("t", "") == "answer" && frame.value("id", 0u) == id) return frame;
    }
}

void PageSocket::close() {
    auto& c = *connection_;
    if (c.ended) return c.end();
    const std::string normal{"\x03\xE8", 2};  // 1000, the normal close
    c.write_frame(kClose, normal);
    // The close handshake ends with the server's close frame; messages before it are dropped.
    Connection::Frame frame;
    while (c.read_frame(frame))
        if (frame.opcode == kClose) break;
    c.end();
}

}  // namespace tervix::test_support
