// What the page server reads and writes on the wire: HTTP/1.x request heads from the pages,
// response heads, the WebSocket opening handshake, and WebSocket frames (masked from the page,
// unmasked from the server). Plain functions over bytes; the server owns the sockets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervix::shell::wire {

// ---- HTTP requests ----

// The most header lines one request may carry.
inline constexpr std::size_t kMaxHeaderLines = 100;

struct HttpRequest {
    std::string method;                                        // "GET", "HEAD", ...
    std::string target;                                        // as sent: "/assets/app.js?x", "/ws"
    int minor_version = 1;                                     // HTTP/1.0 or HTTP/1.1
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
    std::uint64_t content_length = 0;

    // The first header of that (lower-case) name; empty when there is none.
    std::string_view header(std::string_view name) const;
    // Whether the connection stays open after the answer (HTTP/1.1 unless "Connection: close",
    // HTTP/1.0 only with "Connection: keep-alive").
    bool keep_alive() const;
    // An HTTP/1.1 GET asking to upgrade the connection to a WebSocket.
    bool is_websocket_upgrade() const;
};

enum class HeadStatus { complete, need_more, refused };

struct HeadParse {
    HeadStatus status = HeadStatus::need_more;
    HttpRequest request;         // once complete
    std::size_t head_bytes = 0;  // the head's length with its blank line, once complete
};

// Reads one request head from the front of `bytes`. A head longer than `max_head_bytes`, a
// malformed line, more than kMaxHeaderLines headers, a bad or doubled Content-Length, or any
// Transfer-Encoding (pages send no bodies of their own) is refused.
HeadParse parse_request_head(std::string_view bytes, std::size_t max_head_bytes);

// ---- HTTP responses ----

// "HTTP/1.<minor> <status> <reason>", the headers, Content-Length and, when it differs from the
// version's default, the Connection header, then the blank line.
std::string response_head(int minor_version, int status,
                          std::span<const std::pair<std::string_view, std::string>> headers,
                          std::uint64_t content_length, bool keep_alive);
// The reason phrase of the statuses the server answers with.
std::string_view status_reason(int status);

// ---- the WebSocket opening handshake ----

// True when Sec-WebSocket-Key is the base64 text of 16 bytes.
bool websocket_key_valid(std::string_view key);
// Sec-WebSocket-Accept for that key: base64 of SHA-1 over the key and the protocol's GUID.
std::string websocket_accept(std::string_view key);
// The 101 answer that completes the upgrade.
std::string websocket_upgrade_response(std::string_view key);

// The SHA-1 digest of `bytes`.
std::array<std::uint8_t, 20> sha1(std::string_view bytes);

// ---- WebSocket frames ----

enum Opcode : std::uint8_t {
    kContinuation = 0x0,
    kText = 0x1,
    kBinary = 0x2,
    kClose = 0x8,
    kPing = 0x9,
    kPong = 0xA,
};

// Close codes the server sends.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseBadData = 1007;
inline constexpr std::uint16_t kClosePolicy = 1008;
inline constexpr std::uint16_t kCloseTooBig = 1009;
// A close frame's reason holds at most this many bytes.
inline constexpr std::size_t kMaxCloseReason = 123;

struct FrameHead {
    bool final = false;
    std::uint8_t opcode = 0;
    std::uint64_t payload_size = 0;
    std::size_t head_bytes = 0;  // the head's length with its mask
    std::array<std::uint8_t, 4> mask{};
};

enum class FrameStatus { complete, need_more, protocol_error, too_big };

// Reads the head of one frame from a page at the front of `bytes`. Unmasked frames, reserved
// bits, unknown opcodes and control frames that are fragmented or longer than 125 bytes are
// protocol errors; a payload longer than `max_payload` is too big, found before any of it is
// read.
FrameStatus parse_frame_head(std::string_view bytes, std::uint64_t max_payload, FrameHead& head);
// Removes the page's mask from a payload in place.
void unmask(std::span<char> payload, const std::array<std::uint8_t, 4>& mask);

// The head of one final, unmasked frame from the server.
std::string frame_head(std::uint8_t opcode, std::uint64_t payload_size);
// A close frame's payload: the code, then the reason cut to kMaxCloseReason bytes on a whole
// UTF-8 character.
std::string close_payload(std::uint16_t code, std::string_view reason);
// The code of a close frame's payload; 0 for a close without one.
std::uint16_t close_code_of(std::string_view payload);

}  // namespace tervix::shell::wire
