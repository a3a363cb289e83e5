// The assistant's model server as the user typed it: the address text read into a host and a
// port (no scheme but plain http, no path but "/v1", no user name), its authority text, and the
// server's resolved addresses judged as this computer, the home network or neither.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/assistant/service_helpers.h"
#include "app/lib/library/list_orders.h"

namespace tervix::app {

// ---- the typed address ----

// The host and port of the typed text, or the message that says what is wrong with it.
std::expected<ModelServerAddress, std::string> assistant_check_address(std::string_view typed);
// host + ":" + port, a host holding ":" in square brackets ("[::1]:1234", "localhost:1234").
std::string server_authority_text(const ModelServerAddress& server);

// ---- locality ----

enum class AddressLocality { Loopback, OwnAddress, HomeNetwork, Refused };

// The verdict on one IP address (its port plays no part) given this computer's own addresses.
AddressLocality classify_address(const ServerAddress& ip, std::span<const ServerAddress> own);
// The IP address's usual text ("192.168.1.2", "fd12::5"; an IPv4-mapped one as IPv4).
std::string ip_text(const ServerAddress& ip);
// "127.0.0.1:1234" or "[::1]:1234".
std::string socket_address_text(const ServerAddress& address);

// The resolver's answer for a host and port, or its failure text.
using Resolver = std::function<std::expected<std::vector<ServerAddress>, std::string>(
    const std::string& host, std::uint16_t port)>;
// The system's resolver (getaddrinfo, TCP addresses only).
std::expected<std::vector<ServerAddress>, std::string> system_resolve(const std::string& host,
                                                                      std::uint16_t port);

struct ResolveOutcome {
    enum class Kind { Local, NotLocal, NotFound };
    Kind kind = Kind::NotFound;
    std::vector<ServerAddress> addresses;  // Local: every resolved address, in resolver order
    std::optional<ServerAddress> refused;  // NotLocal: the first refused address
    std::string reason;                    // NotFound
};
// Resolves the server once and judges every address; one refused address refuses the server.
ResolveOutcome resolve_server_address(const ModelServerAddress& server,
                                      std::span<const ServerAddress> own,
                                      const Resolver& resolve = system_resolve);

// When more than one address is left, the first that accepts a TCP connection within 1.5 s
// alone (the connection closed at once); otherwise, or when none connects, the list unchanged.
std::vector<ServerAddress> pick_reachable_address(std::vector<ServerAddress> addresses);

// The IP addresses of this computer's network interfaces; empty when they cannot be read.
std::vector<ServerAddress> own_interface_addresses();

}  // namespace tervix::app
