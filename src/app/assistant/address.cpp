/*
 * Turns the address text a user typed into a host and port, and turns such a pair back into text.
 * The check narrows one view step by step: white space, scheme, path and user name are dealt with
 * in that order, and the rest is split into host and port, with its own branch for bracketed IPv6.
 * The first problem found ends the check with a sentence for the user. No name is looked up here,
 * so a well-formed host that does not exist passes.
 */
#include "app/assistant/address.h"

#include <fmt/core.h>

#include "base/text.h"

namespace tervix::app {

namespace {

// Accepts 1 to 65535 in decimal digits after at most one plus sign; empty text, zero and any other
// character give nothing.
std::optional<std::uint16_t> port_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so the value never passes 655359 and cannot overflow however
        // long the text is: "70000" reaches 7000, then 70000, and stops.
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::expected<std::uint16_t, std::string> read_port(std::string_view text) {
    if (auto port = port_number(text)) return *port;
    return std::unexpected(fmt::format("\"{}\" is not a port number.", text));
}

}  // namespace

std::expected<ModelServerAddress, std::string> assistant_check_address(std::string_view typed) {
    std::string_view text = base::trim_white_space(typed);
    if (text.empty()) {
        return std::unexpected(
            std::string("Type the server's address, for example http://localhost:1234."));
    }
    if (text.starts_with("http://")) {
        text.remove_prefix(7);
    } else if (text.starts_with("https://")) {
        return std::unexpected(std::string(
            "Local servers answer over http, not https: start the address with http://."));
    } else if (text.find("://") != std::string_view::npos) {
        return std::unexpected(
            std::string("The address must start with http:// (or leave the scheme off)."));
    }
    const std::size_t slash = text.find('/');
    std::string_view host_part = text.substr(0, slash);
    if (slash != std::string_view::npos) {
        // Trailing slashes go first, so "localhost:1234/" leaves an empty path and
        // "localhost:1234/v1/" leaves "/v1". Both pass, and neither is kept in the result.
        std::string_view path = text.substr(slash);
        while (path.ends_with('/')) path.remove_suffix(1);
        if (!path.empty() && path != "/v1") {
            return std::unexpected(fmt::format(
                "The address is the server alone, without a path: leave off \"{}\".", path));
        }
    }
    if (host_part.find('@') != std::string_view::npos) {
        return std::unexpected(std::string("The address cannot carry a user name or password."));
    }
    ModelServerAddress server;
    // Stands when no port is typed.
    server.port = 80;
    if (host_part.starts_with('[')) {
        const std::size_t close = host_part.find(']');
        if (close == std::string_view::npos) {
            return std::unexpected(std::string(
                "An IPv6 address needs its closing bracket, as in http://[::1]:1234."));
        }
        const std::string_view after = host_part.substr(close + 1);
        if (!after.empty() && !after.starts_with(':')) {
            return std::unexpected(
                std::string("Nothing may follow the IPv6 address but a port."));
        }
        if (close == 1) return std::unexpected(std::string("The address has no host name."));
        // The host is kept without its brackets: in "[::1]:1234" the closing one is at index 4, so
        // three characters from index 1 give "::1".
        server.host = std::string(host_part.substr(1, close - 1));
        if (!after.empty()) {
            auto port = read_port(after.substr(1));
            if (!port) return std::unexpected(std::move(port.error()));
            server.port = *port;
        }
        return server;
    }
    // The last colon separates the port, but a second colon before it means a bare IPv6 address.
    // Without that test "::1" would be read as host ":" and port 1.
    const std::size_t colon = host_part.rfind(':');
    if (colon != std::string_view::npos &&
        host_part.substr(0, colon).find(':') != std::string_view::npos) {
        return std::unexpected(
            std::string("Put an IPv6 address in brackets, as in http://[::1]:1234."));
    }
    if (host_part.empty() || colon == 0) {
        return std::unexpected(std::string("The address has no host name."));
    }
    if (colon == std::string_view::npos) {
        server.host = std::string(host_part);
        return server;
    }
    server.host = std::string(host_part.substr(0, colon));
    auto port = read_port(host_part.substr(colon + 1));
    if (!port) return std::unexpected(std::move(port.error()));
    server.port = *port;
    return server;
}

std::string server_authority_text(const ModelServerAddress& server) {
    // Only an IPv6 host can hold a colon here, so the colon alone decides whether the brackets
    // come back.
    return server.host.find(':') != std::string::npos
               ? fmt::format("[{}]:{}", server.host, server.port)
               : fmt::format("{}:{}", server.host, server.port);
}

}  // namespace tervix::app
