// The loopback server's gatekeeping: the per-launch page token, and the Host and Origin checks
// that keep other web sites and other names for this machine away from the pages' socket.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tervix::shell {

// 128 bits from the kernel's secure random source. Never logged, never served over HTTP.
struct PageToken {
    std::array<std::uint8_t, 16> bytes{};
};

// A fresh token from getrandom(); fails with the OS error text when the source is unavailable.
std::expected<PageToken, std::string> make_page_token();

// The token as 32 lower-case hexadecimal digits (what the page presents).
std::string token_hex(const PageToken& token);

// True when `presented` is exactly the token's hexadecimal text. The comparison takes the same
// time wherever the first difference lies; a wrong length is refused without comparing.
bool token_matches(const PageToken& token, std::string_view presented);

// True when a request's Host header is exactly "127.0.0.1:<port>".
bool host_allowed(std::string_view host, std::uint16_t port);

// True when a WebSocket upgrade's Origin header is exactly "http://127.0.0.1:<port>".
bool origin_allowed(std::string_view origin, std::uint16_t port);

// "http://127.0.0.1:<port>", the one origin of every page.
std::string page_origin(std::uint16_t port);

}  // namespace tervix::shell

namespace tervix::shell {

// True when `url` is one of this server's pages ("http://127.0.0.1:<port>/..."): windows may
// navigate there and nowhere else.
bool url_is_page(std::string_view url, std::uint16_t port);

}  // namespace tervix::shell
