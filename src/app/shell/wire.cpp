#include "app/shell/wire.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/text.h"

namespace tervix::shell::wire {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// True when the comma-separated list holds `token` (lower case), ignoring case.
bool list_has_token(std::string_view list, std::string_view token) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (iequals(trim(list.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

// Visible characters and tabs, as header values may hold (bytes past ASCII included).
bool is_field_value(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7F);
    });
}

bool parse_request_line(std::string_view line, HttpRequest& request) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return false;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos) return false;
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const std::string_view version = line.substr(second + 1);
    if (!is_token(method) || target.empty()) return false;
    if (!std::all_of(target.begin(), target.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            return u > 0x20 && u != 0x7F;
        }))
        return false;
    if (version == "HTTP/1.1") {
        request.minor_version = 1;
    } else if (version == "HTTP/1.0") {
        request.minor_version = 0;
    } else {
        return false;
    }
    request.method = method;
    request.target = target;
    return true;
}

constexpr std::string_view kWebSocketGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::uint32_t rotl(std::uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

}  // namespace

// ---- HTTP requests ----

std::string_view HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (key == name) return value;
    return {};
}

bool HttpRequest::keep_alive() const {
    const std::string_view connection = header("connection");
    if (minor_version == 0) return list_has_token(connection, "keep-alive");
    return !list_has_token(connection, "close");
}

bool HttpRequest::is_websocket_upgrade() const {
    return minor_version == 1 && method == "GET" &&
           list_has_token(header("connection"), "upgrade") &&
           list_has_token(header("upgrade"), "websocket");
}

HeadParse parse_request_head(std::string_view bytes, std::size_t max_head_bytes) {
    HeadParse out;
    const std::size_t end = bytes.substr(0, max_head_bytes).find("\r\n\r\n");
    if (end == std::string_view::npos) {
        out.status = bytes.size() >= max_head_bytes ? HeadStatus::refused : HeadStatus::need_more;
        return out;
    }
    out.status = HeadStatus::refused;
    std::string_view head = bytes.substr(0, end + 2);  // every line ends with CRLF
    bool first = true;
    bool saw_length = false;
    while (!head.empty()) {
        const std::size_t eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        head.remove_prefix(eol + 2);
        if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            return out;
        if (first) {
            if (!parse_request_line(line, out.request)) return out;
            first = false;
            continue;
        }
        // Folded continuation lines are obsolete and refused.
        if (line.empty() || line.front() == ' ' || line.front() == '\t') return out;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) return out;
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (!is_token(name) || !is_field_value(value)) return out;
        if (out.request.headers.size() >= kMaxHeaderLines) return out;
        std::string key(name);
        std::transform(key.begin(), key.end(), key.begin(), lower);
        if (key == "transfer-encoding") return out;
        if (key == "content-length") {
            std::uint64_t length = 0;
            if (value.empty() || value.size() > 18 ||
                !std::all_of(value.begin(), value.end(),
                             [](char c) { return c >= '0' && c <= '9'; }))
                return out;
            for (char c : value) length = length * 10 + static_cast<std::uint64_t>(c - '0');
            if (saw_length && length != out.request.content_length) return out;
            saw_length = true;
            out.request.content_length = length;
        }
        out.request.headers.emplace_back(std::move(key), std::string(value));
    }
    if (first) return out;
    out.status = HeadStatus::complete;
    out.head_bytes = end + 4;
    return out;
}

// ---- HTTP responses ----

std::string_view status_reason(int status) {
    switch (status) {
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 421:
            return "Misdirected Request";
        case 426:
            return "Upgrade Required";
        case 500:
            return "Internal Server Error";
        default:
            return "Unknown";
    }
}

std::string response_head(int minor_version, int status,
                          std::span<const std::pair<std::string_view, std::string>> headers,
                          std::uint64_t content_length, bool keep_alive) {
    std::string head =
        fmt::format("HTTP/1.{} {} {}\r\n", minor_version, status, status_reason(status));
    for (const auto& [name, value] : headers)
        fmt::format_to(std::back_inserter(head), "{}: {}\r\n", name, value);
    fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", content_length);
    const bool default_keep = minor_version == 1;
    if (keep_alive != default_keep)
        head += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    head += "\r\n";
    return head;
}

// ---- the WebSocket opening handshake ----

std::array<std::uint8_t, 20> sha1(std::string_view bytes) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::string message(bytes);
    const std::uint64_t bit_length = static_cast<std::uint64_t>(bytes.size()) * 8;
    message += static_cast<char>(0x80);
    while (message.size() % 64 != 56) message += '\0';
    for (int shift = 56; shift >= 0; shift -= 8)
        message += static_cast<char>((bit_length >> shift) & 0xFF);
    for (std::size_t block = 0; block < message.size(); block += 64) {
        std::uint32_t w[80];
        for (int i = 0; i < 16; ++i) {
            const auto* p = reinterpret_cast<const unsigned char*>(message.data() + block + 4 * i);
            w[i] = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                   (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        }
        for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
        for (int i = 0; i < 80; ++i) {
            std::uint32_t f, k;
            if (i < 20) {
                f = (b & c) | (~b & d);
                k = 0x5A827999;
            } else if (i < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (i < 60) {
                f = (b & c) | (b & d) | (c & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const std::uint32_t t = rotl(a, 5) + f + e + k + w[i];
            e = d;
            d = c;
            c = rotl(b, 30);
            b = a;
            a = t;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
    std::array<std::uint8_t, 20> digest{};
    for (int i = 0; i < 20; ++i)
        digest[i] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
    return digest;
}

bool websocket_key_valid(std::string_view key) {
    // 16 bytes encode to 22 characters and "==".
    if (key.size() != 24 || key.substr(22) != "==") return false;
    return std::all_of(key.begin(), key.begin() + 22, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/';
    });
}

std::string websocket_accept(std::string_view key) {
    const auto digest = sha1(std::string(key) + std::string(kWebSocketGuid));
    std::string out;
    base::append_base64(out, digest);
    return out;
}

std::string websocket_upgrade_response(std::string_view key) {
    return fmt::format(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: {}\r\n\r\n",
        websocket_accept(key));
}

// ---- WebSocket frames ----

FrameStatus parse_frame_head(std::string_view bytes, std::uint64_t max_payload, FrameHead& head) {
    if (bytes.size() < 2) return FrameStatus::need_more;
    const auto b0 = static_cast<std::uint8_t>(bytes[0]);
    const auto b1 = static_cast<std::uint8_t>(bytes[1]);
    head.final = (b0 & 0x80) != 0;
    head.opcode = b0 & 0x0F;
    if ((b0 & 0x70) != 0 || (b1 & 0x80) == 0) return FrameStatus::protocol_error;
    const bool control = (head.opcode & 0x8) != 0;
    switch (head.opcode) {
        case kContinuation:
        case kText:
        case kBinary:
        case kClose:
        case kPing:
        case kPong:
            break;
        default:
            return FrameStatus::protocol_error;
    }
    std::uint64_t size = b1 & 0x7F;
    std::size_t at = 2;
    if (control && (!head.final || size > 125)) return FrameStatus::protocol_error;
    if (size >= 126) {
        const std::size_t width = size == 126 ? 2 : 8;
        if (bytes.size() < at + width) return FrameStatus::need_more;
        size = 0;
        for (std::size_t i = 0; i < width; ++i)
            size = (size << 8) | static_cast<std::uint8_t>(bytes[at + i]);
        at += width;
        if (size >> 63) return FrameStatus::protocol_error;
    }
    if (size > max_payload) return FrameStatus::too_big;
    if (bytes.size() < at + 4) return FrameStatus::need_more;
    std::memcpy(head.mask.data(), bytes.data() + at, 4);
    head.head_bytes = at + 4;
    head.payload_size = size;
    return FrameStatus::complete;
}

void unmask(std::span<char> payload, const std::array<std::uint8_t, 4>& mask) {
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(static_cast<std::uint8_t>(payload[i]) ^ mask[i % 4]);
}

std::string frame_head(std::uint8_t opcode, std::uint64_t payload_size) {
    std::string head(1, static_cast<char>(0x80 | opcode));
    if (payload_size < 126) {
        head += static_cast<char>(payload_size);
    } else if (payload_size <= 0xFFFF) {
        head += static_cast<char>(126);
        head += static_cast<char>(payload_size >> 8);
        head += static_cast<char>(payload_size & 0xFF);
    } else {
        head += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            head += static_cast<char>((payload_size >> shift) & 0xFF);
    }
    return head;
}

std::string close_payload(std::uint16_t code, std::string_view reason) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    payload += base::utf8_prefix(reason, kMaxCloseReason);
    return payload;
}

std::uint16_t close_code_of(std::string_view payload) {
    if (payload.size() < 2) return 0;
    return static_cast<std::uint16_t>((static_cast<std::uint8_t>(payload[0]) << 8) |
                                      static_cast<std::uint8_t>(payload[1]));
}

}  // namespace tervix::shell::wire
