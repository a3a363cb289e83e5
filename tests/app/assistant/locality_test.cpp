// The assistant's server address: the typed text read into host and port, every resolved
// address judged as this computer, the home network or neither, a server refused before any
// connection when one of its addresses is outside, and the address the client is pinned to.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/assistant/address.h"
#include "app/assistant/client.h"
#include "model_server.h"
#include "support/counting_listener.h"

namespace tervix::app {
namespace {

// These tests follow a server address from typed text to the one address a connection uses. The
// helper here tries a literal as IPv4 first and sets v6 only when that fails, so text that is
// neither fails the test. Two tests compare tables of inputs with exact results. The next two pass
// a Resolver lambda in place of real name lookup, which fixes the resolved addresses while
// validation and chat run their normal path. The last runs a script in a separate network
// namespace and checks its exit status and output.
ServerAddress ip(const std::string& text, std::uint16_t port = 0) {
    ServerAddress a;
    a.port = port;
    if (::inet_pton(AF_INET, text.c_str(), a.bytes.data()) == 1) return a;
    a.v6 = true;
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), a.bytes.data()), 1) << text;
    return a;
}

TEST(AssistantLocality, TypedAddresses) {
    struct Case {
        const char* typed;
        const char* host;  // nullptr: refused with `error`
        std::uint16_t port;
        const char* error;
    };
    const Case cases[] = {
        {"localhost:1234", "localhost", 1234, nullptr},
        {"  http://localhost  ", "localhost", 80, nullptr},
        {"http://[::1]:1234", "::1", 1234, nullptr},
        {"http://[::1]", "::1", 80, nullptr},
        {"http://192.168.1.20:1234/v1/", "192.168.1.20", 1234, nullptr},
        {"http://host//", "host", 80, nullptr},
        {"", nullptr, 0, "Type the server's address, for example http://localhost:1234."},
        {"https://localhost:1234", nullptr, 0,
         "Local servers answer over http, not https: start the address with http://."},
        {"HTTP://localhost", nullptr, 0,
         "The address must start with http:// (or leave the scheme off)."},
        {"ftp://x", nullptr, 0, "The address must start with http:// (or leave the scheme off)."},
        {"http://x/v1/models/", nullptr, 0,
         "The address is the server alone, without a path: leave off \"/v1/models\"."},
        {"http://user@host/v2", nullptr, 0,
         "The address is the server alone, without a path: leave off \"/v2\"."},
        {"user:pw@host:80", nullptr, 0, "The address cannot carry a user name or password."},
        {"http://[::1", nullptr, 0,
         "An IPv6 address needs its closing bracket, as in http://[::1]:1234."},
        {"http://[::1]x", nullptr, 0, "Nothing may follow the IPv6 address but a port."},
        {"http://[]:80", nullptr, 0, "The address has no host name."},
        {"http://::1:1234", nullptr, 0,
         "Put an IPv6 address in brackets, as in http://[::1]:1234."},
        {":80", nullptr, 0, "The address has no host name."},
        {"host:0", nullptr, 0, "\"0\" is not a port number."},
        {"host:70000", nullptr, 0, "\"70000\" is not a port number."},
        {"host:", nullptr, 0, "\"\" is not a port number."},
        {"host:+8080", "host", 8080, nullptr},
        {"host:000080", "host", 80, nullptr},
        {"host:+", nullptr, 0, "\"+\" is not a port number."},
        {"host:99999999999", nullptr, 0, "\"99999999999\" is not a port number."},
    };
    for (const Case& c : cases) {
        auto server = assistant_check_address(c.typed);
        if (c.host != nullptr) {
            // The ASSERT must come first, because reading host or port from a result that holds an
            // error is undefined.
            ASSERT_TRUE(server) << c.typed << ": " << server.error();
            EXPECT_EQ(server->host, c.host) << c.typed;
            EXPECT_EQ(server->port, c.port) << c.typed;
        } else {
            ASSERT_FALSE(server) << c.typed;
            EXPECT_EQ(server.error(), c.error) << c.typed;
        }
    }
    // The host is stored without brackets and gets them back here, since otherwise the colon
    // before the port would look like part of the IPv6 address.
    EXPECT_EQ(server_authority_text({"::1", 1234}), "[::1]:1234");
    EXPECT_EQ(server_authority_text({"localhost", 80}), "localhost:80");
}

TEST(AssistantLocality, AddressVerdicts) {
    using L = AddressLocality;
    const std::vector<ServerAddress> own = {ip("203.0.113.7"), ip("2001:db8:1:2::10"),
                                            ip("::ffff:198.51.100.3")};
    struct Case {
        const char* ip;
        L verdict;
    };
    const Case cases[] = {
        {"127.0.0.1", L::Loopback},       {"127.9.9.9", L::Loopback},
        {"::1", L::Loopback},             {"::ffff:127.0.0.1", L::Loopback},
        {"203.0.113.7", L::OwnAddress},   {"198.51.100.3", L::OwnAddress},
        {"2001:db8:1:2::10", L::OwnAddress},
        {"192.168.1.20", L::HomeNetwork}, {"10.1.2.3", L::HomeNetwork},
        {"172.16.0.1", L::HomeNetwork},   {"172.31.255.1", L::HomeNetwork},
        {"169.254.3.3", L::HomeNetwork},  {"fd12::5", L::HomeNetwork},
        {"fe80::1", L::HomeNetwork},      {"2001:db8:1:2::99", L::HomeNetwork},
        {"2001:db8:1:3::99", L::Refused}, {"172.32.0.1", L::Refused},
        {"100.64.0.5", L::Refused},       {"8.8.8.8", L::Refused},
        {"0.0.0.0", L::Refused},          {"224.0.0.1", L::Refused},
        {"255.255.255.255", L::Refused},  {"::", L::Refused},
        {"ff02::1", L::Refused},          {"::ffff:8.8.8.8", L::Refused},
    };
    for (const Case& c : cases) EXPECT_EQ(classify_address(ip(c.ip), own), c.verdict) << c.ip;
    EXPECT_EQ(ip_text(ip("::ffff:8.8.8.8")), "8.8.8.8");
    EXPECT_EQ(socket_address_text(ip("::1", 1234)), "[::1]:1234");
}

TEST(AssistantLocality, MixedAnswerRefusedBeforeAnyConnection) {
    // The listener is real and the stub's first address can reach it, so a client that tried the
    // local address before judging the whole list would be counted.
    test_support::CountingListener server;
    const Resolver stub = [](const std::string&, std::uint16_t) {
        return std::expected<std::vector<ServerAddress>, std::string>(
            std::vector<ServerAddress>{ip("127.0.0.1"), ip("8.8.8.8")});
    };
    const std::string address = "http://model.home:" + std::to_string(server.port());
    auto outcome = resolve_server_address({"model.home", server.port()}, {}, stub);
    EXPECT_EQ(outcome.kind, ResolveOutcome::Kind::NotLocal);
    EXPECT_EQ(ip_text(*outcome.refused), "8.8.8.8");

    // The same refusal has to come out of three entry points, each in its own form: a JSON result
    // from validation, a full sentence from the chat, and no value from the context length query.
    const AssistantValidation validation = validate_server(address, {}, stub);
    EXPECT_EQ(write_result(validation),
              "{\"kind\":\"notLocal\",\"host\":\"model.home:" + std::to_string(server.port()) +
                  "\",\"address\":\"8.8.8.8\"}");
    auto chat = assistant_chat_request(address, "qwen3-30b-a3b-instruct-2507",
                                       std::vector<ChatMessage>{{"user", "hi"}}, {},
                                       std::chrono::seconds(5), 0.2, stub);
    ASSERT_FALSE(chat);
    EXPECT_EQ(chat.error(), "model.home:" + std::to_string(server.port()) +
                                " resolves to 8.8.8.8, which is neither this computer nor the "
                                "home network, so the assistant will not send to it.");
    EXPECT_FALSE(query_context_length(address, "qwen3-30b-a3b-instruct-2507", {}, stub));
    // Read after all three calls, so one zero covers them all.
    EXPECT_EQ(server.connections(), 0);

    // An empty list is a successful resolver answer, not an error, and must still end as notFound
    // with a reason.
    const Resolver empty = [](const std::string&, std::uint16_t) {
        return std::expected<std::vector<ServerAddress>, std::string>(std::vector<ServerAddress>{});
    };
    EXPECT_EQ(write_result(validate_server(address, {}, empty)),
              "{\"kind\":\"notFound\",\"host\":\"model.home:" + std::to_string(server.port()) +
                  "\",\"reason\":\"the name did not resolve to any address\"}");
}

TEST(AssistantLocality, PinnedToTheAddressThatAnswers) {
    // localhost as ::1 first and 127.0.0.1 second, with the server on IPv4 only: the ordered
    // list starts with IPv4 and the probe keeps it alone.
    testing_assistant::ModelServer server;
    const Resolver both = [](const std::string&, std::uint16_t) {
        return std::expected<std::vector<ServerAddress>, std::string>(
            std::vector<ServerAddress>{ip("::1"), ip("127.0.0.1"), ip("127.0.0.1")});
    };
    const AssistantValidation validation =
        validate_server("localhost:" + std::to_string(server.port()), {}, both);
    EXPECT_EQ(validation.kind, AssistantValidation::Kind::Connected);
    EXPECT_EQ(validation.address, "127.0.0.1:" + std::to_string(server.port()));
    // No typed address is involved here, so the port is set on each candidate by hand.
    const auto picked = pick_reachable_address(
        order_server_addresses({ip("::1", static_cast<std::uint16_t>(server.port())),
                                ip("127.0.0.1", static_cast<std::uint16_t>(server.port()))}));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_FALSE(picked[0].v6);
}

TEST(AssistantLocality, HomeNetworkPeerInANetworkNamespace) {
    // A veth pair from a network namespace of the test's own to a second one holding the server
    // at 192.168.77.2/24 (tests/fixtures/home_network_check.sh): judged as the home network, and
    // the validation connects.
    if (std::system("unshare -n true 2>/dev/null") != 0) {
        GTEST_SKIP() << "network namespaces cannot be made here (unshare -n needs the right to "
                        "make them)";
    }
    const std::string script =
        (test_support::fixtures_folder() / "home_network_check.sh").string();
    // Standard error is merged into the output so that a failure message shows what the script
    // complained about.
    const std::string command = "unshare -n '" + script + "' '" TERVIX_DEV "' 2>&1";
    std::FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    // The output is read to its end before pclose, so the script cannot stall on a full pipe or be
    // cut off while writing.
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, n);
    ASSERT_EQ(::pclose(out), 0) << text;
    // The verdict is the whole first line, JSON quotes included. The connected result is searched
    // for only up to the colon, because the port after it is not fixed.
    EXPECT_EQ(text.substr(0, text.find('\n')), "\"home network\"") << text;
    EXPECT_NE(text.find("{\"kind\":\"connected\",\"address\":\"192.168.77.2:"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace tervix::app
