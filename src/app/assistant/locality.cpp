/*
 * Decides which model servers count as local: resolves a host name to IP addresses, sorts each by
 * how near it is to this computer, and turns the whole name away if one address is refused. IPv4
 * and IPv6 have separate rules, and an IPv6-mapped IPv4 address follows the IPv4 ones. The rules
 * need this computer's own addresses, which own_interface_addresses collects and the caller passes
 * in as `own`. Once a name has passed, pick_reachable_address can narrow its addresses to one that
 * accepts a connection.
 */
#include "app/assistant/address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/core.h>

#include "base/unique_fd.h"

namespace tervix::app {

namespace {

using V4 = std::array<std::uint8_t, 4>;

// The mapped form is ten zero bytes, two 0xff bytes, then the IPv4 address, as in
// ::ffff:192.168.1.5.
bool is_v4_mapped(const ServerAddress& a) {
    if (!a.v6) return false;
    for (int i = 0; i < 10; ++i) {
        if (a.bytes[i] != 0) return false;
    }
    return a.bytes[10] == 0xff && a.bytes[11] == 0xff;
}

// The IPv4 address an address stands for (itself, or the IPv4 part of a mapped IPv6 one).
std::optional<V4> as_v4(const ServerAddress& a) {
    if (!a.v6) return V4{a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]};
    if (is_v4_mapped(a)) return V4{a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]};
    return std::nullopt;
}

AddressLocality classify_v4(const V4& ip, std::span<const ServerAddress> own) {
    const bool any = ip == V4{0, 0, 0, 0};
    const bool multicast = ip[0] >= 224 && ip[0] <= 239;
    const bool broadcast = ip == V4{255, 255, 255, 255};
    if (any || multicast || broadcast) return AddressLocality::Refused;
    if (ip[0] == 127) return AddressLocality::Loopback;
    for (const ServerAddress& mine : own) {
        // A plain IPv6 entry gives nullopt here, which equals no IPv4 address.
        if (as_v4(mine) == ip) return AddressLocality::OwnAddress;
    }
    // The 172 test keeps the high four bits of the second byte, so 172.16 to 172.31 match: 20 &
    // 0xf0 is 16, while 32 & 0xf0 is 32.
    const bool home = ip[0] == 10 || (ip[0] == 169 && ip[1] == 254) ||
                      (ip[0] == 172 && (ip[1] & 0xf0) == 16) || (ip[0] == 192 && ip[1] == 168);
    return home ? AddressLocality::HomeNetwork : AddressLocality::Refused;
}

// Global unicast is 2000::/3, the addresses whose top three bits are 001: a first byte of 0x2a
// passes, 0xfd does not.
bool is_global_v6(const ServerAddress& a) {
    return a.v6 && !is_v4_mapped(a) && (a.bytes[0] & 0xe0) == 0x20;
}

// Expects an address that is not IPv4-mapped; classify_address sends those to classify_v4 first.
AddressLocality classify_v6(const ServerAddress& ip, std::span<const ServerAddress> own) {
    const auto& b = ip.bytes;
    const bool unspecified = std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
    if (unspecified || b[0] == 0xff) return AddressLocality::Refused;
    const bool loopback =
        std::all_of(b.begin(), b.begin() + 15, [](std::uint8_t x) { return x == 0; }) && b[15] == 1;
    if (loopback) return AddressLocality::Loopback;
    for (const ServerAddress& mine : own) {
        // Just the address bytes are compared; port and scope id play no part.
        if (mine.v6 && !is_v4_mapped(mine) && mine.bytes == b) return AddressLocality::OwnAddress;
    }
    // fe80::/10 fixes ten bits, so the second byte may run from 0x80 to 0xbf. Unique local is
    // fc00::/7, which takes in both 0xfc and 0xfd.
    const bool link_local = b[0] == 0xfe && (b[1] & 0xc0) == 0x80;
    const bool unique_local = (b[0] & 0xfe) == 0xfc;
    if (link_local || unique_local) return AddressLocality::HomeNetwork;
    if (is_global_v6(ip)) {
        for (const ServerAddress& mine : own) {
            // Home devices often have global IPv6 addresses, so sharing the first 64 bits with one
            // of ours counts as the same network: with 2001:db8:0:1::9 as our own, 2001:db8:0:1::5
            // is HomeNetwork and 2001:db8:0:2::5 is refused.
            if (is_global_v6(mine) && std::equal(b.begin(), b.begin() + 8, mine.bytes.begin())) {
                return AddressLocality::HomeNetwork;
            }
        }
    }
    return AddressLocality::Refused;
}

// Whatever is not AF_INET is read as IPv6, so callers must filter out other families first.
// Address bytes stay in network order; the port is turned into host order.
ServerAddress from_sockaddr(const sockaddr* sa) {
    ServerAddress a;
    if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        std::memcpy(a.bytes.data(), &in->sin_addr, 4);
        a.port = ntohs(in->sin_port);
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        a.v6 = true;
        std::memcpy(a.bytes.data(), &in6->sin6_addr, 16);
        a.port = ntohs(in6->sin6_port);
        // A link-local address can be reached only with its interface's scope id, so it is kept
        // for to_sockaddr to put back.
        a.scope_id = in6->sin6_scope_id;
    }
    return a;
}

// The reverse of from_sockaddr. Returns the size of the structure filled in, which is the length
// connect needs, not that of the larger storage.
socklen_t to_sockaddr(const ServerAddress& a, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (!a.v6) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(a.port);
        std::memcpy(&in->sin_addr, a.bytes.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(a.port);
    in6->sin6_scope_id = a.scope_id;
    std::memcpy(&in6->sin6_addr, a.bytes.data(), 16);
    return sizeof(sockaddr_in6);
}

// Whether a TCP connection to the address is accepted within `limit_ms`.
bool connects(const ServerAddress& address, int limit_ms) {
    sockaddr_storage storage;
    const socklen_t length = to_sockaddr(address, storage);
    // Non-blocking, so that connect returns at once and poll sets the time limit instead of the
    // system's much longer one.
    base::UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd.ok()) return false;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) == 0) return true;
    if (errno != EINPROGRESS) return false;
    pollfd ready{fd.get(), POLLOUT, 0};
    // A timeout gives 0 and an error, including an interrupting signal, gives -1; both count as
    // not reachable.
    if (::poll(&ready, 1, limit_ms) != 1) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // The socket also becomes ready when the connection fails, so SO_ERROR has to tell a refusal
    // from success.
    return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

}  // namespace

AddressLocality classify_address(const ServerAddress& ip, std::span<const ServerAddress> own) {
    if (auto v4 = as_v4(ip)) return classify_v4(*v4, own);
    return classify_v6(ip, own);
}

std::string ip_text(const ServerAddress& ip) {
    char text[INET6_ADDRSTRLEN] = {};
    if (auto v4 = as_v4(ip)) {
        ::inet_ntop(AF_INET, v4->data(), text, sizeof text);
    } else {
        ::inet_ntop(AF_INET6, ip.bytes.data(), text, sizeof text);
    }
    return text;
}

std::string socket_address_text(const ServerAddress& address) {
    return address.v6 && !is_v4_mapped(address)
               ? fmt::format("[{}]:{}", ip_text(address), address.port)
               : fmt::format("{}:{}", ip_text(address), address.port);
}

std::expected<std::vector<ServerAddress>, std::string> system_resolve(const std::string& host,
                                                                      std::uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return std::unexpected(std::string(::gai_strerror(rc)));
    std::vector<ServerAddress> addresses;
    for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
        if (at->ai_family == AF_INET || at->ai_family == AF_INET6) {
            addresses.push_back(from_sockaddr(at->ai_addr));
        }
    }
    ::freeaddrinfo(found);
    return addresses;
}

// All or nothing: the outcome is Local only when each address found is local. A failed or empty
// lookup leaves the kind at its default and sets just the reason.
ResolveOutcome resolve_server_address(const ModelServerAddress& server,
                                      std::span<const ServerAddress> own,
                                      const Resolver& resolve) {
    ResolveOutcome outcome;
    auto found = resolve(server.host, server.port);
    if (!found) {
        outcome.reason = std::move(found.error());
        return outcome;
    }
    if (found->empty()) {
        outcome.reason = "the name did not resolve to any address";
        return outcome;
    }
    for (ServerAddress& address : *found) {
        address.port = server.port;
        if (classify_address(address, own) == AddressLocality::Refused) {
            outcome.kind = ResolveOutcome::Kind::NotLocal;
            outcome.refused = address;
            return outcome;
        }
    }
    outcome.kind = ResolveOutcome::Kind::Local;
    outcome.addresses = std::move(*found);
    return outcome;
}

// Tries the addresses in order, waiting up to 1500 ms for each, so three silent ones take about
// 4.5 seconds. If none answers, the full list comes back; a non-empty result therefore does not
// prove that a server is there.
std::vector<ServerAddress> pick_reachable_address(std::vector<ServerAddress> addresses) {
    if (addresses.size() <= 1) return addresses;
    for (const ServerAddress& address : addresses) {
        if (connects(address, 1500)) return {address};
    }
    return addresses;
}

// On failure the list is empty: loopback and the fixed private ranges are still recognised, but
// OwnAddress and the shared IPv6 prefix can no longer match.
std::vector<ServerAddress> own_interface_addresses() {
    std::vector<ServerAddress> own;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return own;
    for (const ifaddrs* at = list; at != nullptr; at = at->ifa_next) {
        // An interface without an address is listed with a null pointer.
        if (at->ifa_addr == nullptr) continue;
        const int family = at->ifa_addr->sa_family;
        if (family == AF_INET || family == AF_INET6) own.push_back(from_sockaddr(at->ifa_addr));
    }
    ::freeifaddrs(list);
    return own;
}

}  // namespace tervix::app
