#include "tervix-ipc/websocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

namespace tervix::ws {

namespace {

using Clock = std::chrono::steady_clock;

// The longest response head of the opening handshake.
constexpr std::size_t kMaxHandshakeBytes = 64 * 1024;
// Bytes asked of the socket at a time.
constexpr std::size_t kReadChunk = 256 * 1024;

constexpr std::uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9,
                       kPong = 0xA;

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

struct Frame {
    bool final = false;
    std::uint8_t opcode = 0;
    std::string payload;
};

enum class Parse { frame, need_more, refused };

// Reads one frame from the front of `bytes`; `used` is its length once whole. A frame longer
// than `max_payload` or with reserved bits set is refused.
Parse parse_frame(std::string_view bytes, std::uint64_t max_payload, Frame& frame,
                  std::size_t& used) {
    if (bytes.size() < 2) return Parse::need_more;
    const auto b0 = static_cast<std::uint8_t>(bytes[0]);
    const auto b1 = static_cast<std::uint8_t>(bytes[1]);
    if ((b0 & 0x70) != 0) return Parse::refused;
    std::size_t at = 2;
    std::uint64_t size = b1 & 0x7F;
    if (size >= 126) {
        const std::size_t width = size == 126 ? 2 : 8;
        if (bytes.size() < at + width) return Parse::need_more;
        size = 0;
        for (std::size_t i = 0; i < width; ++i)
            size = (size << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        at += width;
    }
    if (size > max_payload) return Parse::refused;
    const bool masked = (b1 & 0x80) != 0;
    std::array<char, 4> mask{};
    if (masked) {
        if (bytes.size() < at + 4) return Parse::need_more;
        std::memcpy(mask.data(), bytes.data() + at, 4);
        at += 4;
    }
    if (bytes.size() - at < size) return Parse::need_more;
    frame.final = (b0 & 0x80) != 0;
    frame.opcode = b0 & 0x0F;
    frame.payload.assign(bytes.data() + at, static_cast<std::size_t>(size));
    if (masked)
        for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= mask[i % 4];
    used = at + static_cast<std::size_t>(size);
    return Parse::frame;
}

}  // namespace

struct Client::State {
    int fd = -1;
    bool ended = true;
    std::uint64_t max_message_bytes = 0;
    std::string pending;     // bytes read and not yet parsed, from `parsed` on
    std::size_t parsed = 0;  // bytes at the front of `pending` already taken
    std::string message;     // the fragments of the message being joined
    std::uint8_t kind = 0;   // text or binary, from that message's first frame; 0 between
    std::uint16_t close_code = kNoCloseCode;
    std::mt19937 masks{std::random_device{}()};
    std::unique_ptr<char[]> chunk;  // what one read takes from the socket

    ~State() { end(); }

    void end() {
        ended = true;
        if (fd >= 0) {
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
            fd = -1;
        }
    }

    enum class Fill { data, timeout, ended };

    // Reads at least one more byte into `pending`, waiting until `deadline`.
    Fill fill(Clock::time_point deadline) {
        if (ended || fd < 0) return Fill::ended;
        if (parsed > 0 && parsed * 2 >= pending.size()) {
            pending.erase(0, parsed);
            parsed = 0;
        }
        for (;;) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return Fill::timeout;
            pollfd waiting{fd, POLLIN, 0};
            const int ready =
                ::poll(&waiting, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) continue;  // the loop decides whether the deadline has passed
            if (ready < 0) break;
            if (!chunk) chunk = std::make_unique<char[]>(kReadChunk);
            const ssize_t n = ::recv(fd, chunk.get(), kReadChunk, MSG_DONTWAIT);
            if (n > 0) {
                pending.append(chunk.get(), static_cast<std::size_t>(n));
                return Fill::data;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            break;
        }
        end();
        return Fill::ended;
    }

    // Writes every byte; a refused write ends the connection.
    bool write_all(std::string_view bytes) {
        std::size_t sent = 0;
        while (fd >= 0 && sent < bytes.size()) {
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                end();
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return fd >= 0;
    }

    // One whole frame from the client: always final, always masked.
    bool write_frame(std::uint8_t opcode, std::string_view payload) {
        if (ended) return false;
        std::string frame;
        frame.reserve(payload.size() + 14);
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
        return write_all(frame);
    }

    // The next frame; none when the connection ends, the deadline passes (`timed_out`) or the
    // frame is refused (which ends the connection).
    bool read_frame(Frame& frame, Clock::time_point deadline, bool& timed_out) {
        timed_out = false;
        for (;;) {
            std::size_t used = 0;
            const std::string_view unread = std::string_view(pending).substr(parsed);
            switch (parse_frame(unread, max_message_bytes, frame, used)) {
                case Parse::frame:
                    parsed += used;
                    return true;
                case Parse::refused:
                    end();
                    return false;
                case Parse::need_more:
                    break;
            }
            switch (fill(deadline)) {
                case Fill::data:
                    continue;
                case Fill::timeout:
                    timed_out = true;
                    return false;
                case Fill::ended:
                    return false;
            }
        }
    }

    Message closed() {
        end();
        Message out;
        out.kind = Message::Kind::closed;
        out.close_code = close_code;
        return out;
    }
};

Client::Client() : state_(std::make_unique<State>()) {}

Client::~Client() = default;

std::string Client::open(const ConnectOptions& options) {
    State& s = *state_;
    s.end();
    s.pending.clear();
    s.parsed = 0;
    s.message.clear();
    s.kind = 0;
    s.close_code = kNoCloseCode;
    s.max_message_bytes = options.max_message_bytes;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.fd < 0) return std::strerror(errno);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(options.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        std::string why = std::strerror(errno);
        s.end();
        return why;
    }
    s.ended = false;
    // A message leaves in one go, like a browser's: no wait for the acknowledgement of the last.
    const int on = 1;
    ::setsockopt(s.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

    std::array<std::uint8_t, 16> nonce{};
    for (auto& byte : nonce) byte = static_cast<std::uint8_t>(s.masks());
    std::string request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n",
        options.path, options.host, base64(nonce.data(), nonce.size()));
    if (!options.origin.empty()) request += fmt::format("Origin: {}\r\n", options.origin);
    request += "\r\n";
    if (!s.write_all(request)) return "the server closed the connection during the handshake";

    const auto deadline = Clock::now() + options.handshake_limit;
    std::size_t head_end;
    while ((head_end = s.pending.find("\r\n\r\n")) == std::string::npos) {
        if (s.pending.size() > kMaxHandshakeBytes) {
            s.end();
            return "the handshake's answer is too long";
        }
        switch (s.fill(deadline)) {
            case State::Fill::data:
                continue;
            case State::Fill::timeout:
                s.end();
                return "the server did not answer the handshake";
            case State::Fill::ended:
                return "the server closed the connection during the handshake";
        }
    }
    const std::string status_line = s.pending.substr(0, s.pending.find("\r\n"));
    s.pending.erase(0, head_end + 4);
    if (status_line.rfind("HTTP/1.1 101", 0) != 0) {
        s.end();
        return fmt::format("the server refused the upgrade: {}", status_line);
    }
    return {};
}

bool Client::is_open() const {
    return !state_->ended;
}

bool Client::send_text(std::string_view text) {
    return state_->write_frame(kText, text);
}

bool Client::send_binary(std::string_view bytes) {
    return state_->write_frame(kBinary, bytes);
}

Message Client::next(std::chrono::milliseconds limit) {
    State& s = *state_;
    const auto deadline = Clock::now() + limit;
    Frame frame;
    bool timed_out = false;
    while (s.read_frame(frame, deadline, timed_out)) {
        switch (frame.opcode) {
            case kPing:
                s.write_frame(kPong, frame.payload);
                continue;
            case kPong:
                continue;
            case kClose:
                s.close_code = frame.payload.size() >= 2
                                   ? static_cast<std::uint16_t>(
                                         (static_cast<std::uint8_t>(frame.payload[0]) << 8) |
                                         static_cast<std::uint8_t>(frame.payload[1]))
                                   : kNoCloseCode;
                // Answering the close ends the handshake from this side.
                s.write_frame(kClose, std::string_view(frame.payload).substr(0, 2));
                return s.closed();
            case kText:
            case kBinary:
                if (s.kind != 0) return s.closed();  // a new message inside a fragmented one
                s.kind = frame.opcode;
                s.message = std::move(frame.payload);
                break;
            case kContinuation:
                if (s.kind == 0 || s.message.size() + frame.payload.size() > s.max_message_bytes)
                    return s.closed();
                s.message += frame.payload;
                break;
            default:  // an opcode the protocol does not have
                return s.closed();
        }
        if (!frame.final) continue;
        Message out;
        out.kind = s.kind == kBinary ? Message::Kind::binary : Message::Kind::text;
        out.payload = std::move(s.message);
        s.message.clear();
        s.kind = 0;
        return out;
    }
    if (timed_out) {
        Message out;
        out.kind = Message::Kind::timeout;
        return out;
    }
    return s.closed();
}

void Client::close(std::chrono::milliseconds limit) {
    State& s = *state_;
    if (s.ended) return s.end();
    const std::string normal{"\x03\xE8", 2};  // 1000, the normal close
    s.write_frame(kClose, normal);
    // The close handshake ends with the server's close frame; messages before it are dropped.
    const auto deadline = Clock::now() + limit;
    Frame frame;
    bool timed_out = false;
    while (s.read_frame(frame, deadline, timed_out))
        if (frame.opcode == kClose) break;
    s.end();
}

void Client::end() {
    state_->end();
}

}  // namespace tervix::ws
