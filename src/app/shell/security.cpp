#include "app/shell/security.h"

#include <cerrno>
#include <cstring>
#include <sys/random.h>

#include <fmt/core.h>

namespace tervix::shell {

std::expected<PageToken, std::string> make_page_token() {
    PageToken token;
    std::size_t filled = 0;
    while (filled < token.bytes.size()) {
        const ssize_t got = getrandom(token.bytes.data() + filled, token.bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                fmt::format("the secure random source failed: {}", std::strerror(errno)));
        }
        filled += static_cast<std::size_t>(got);
    }
    return token;
}

std::string token_hex(const PageToken& token) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(token.bytes.size() * 2);
    for (const std::uint8_t b : token.bytes) {
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 15]);
    }
    return text;
}

bool token_matches(const PageToken& token, std::string_view presented) {
    const std::string expected = token_hex(token);
    if (presented.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        diff |= static_cast<unsigned char>(expected[i] ^ presented[i]);
    }
    // Reading through a volatile keeps the loop from being cut short by the optimiser.
    volatile unsigned char settled = diff;
    return settled == 0;
}

std::string page_origin(std::uint16_t port) {
    return fmt::format("http://127.0.0.1:{}", port);
}

bool host_allowed(std::string_view host, std::uint16_t port) {
    return host == fmt::format("127.0.0.1:{}", port);
}

bool origin_allowed(std::string_view origin, std::uint16_t port) {
    return origin == page_origin(port);
}

}  // namespace tervix::shell

namespace tervix::shell {

bool url_is_page(std::string_view url, std::uint16_t port) {
    const std::string prefix = page_origin(port) + "/";
    return url.substr(0, prefix.size()) == prefix || url == page_origin(port);
}

}  // namespace tervix::shell
