// The local API against requests a hostile local page or program could send: the refusal table
// over a real loopback connection, deep JSON, trickled requests, stopping with connections open,
// and the discovery file's folder, mode and links.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/api/local_api.h"
#include "app/api/transport.h"
#include "support/loopback_http.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::app::api_hardening_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::http_exchange;

// The letters a to f matter here: the upper-cased copy in the refusal table differs only through
// them, so a comparison that ignored case would be caught.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// The handler answers every method with its own params, so the status a test sees comes from the
// HTTP layer in front of it and not from a command. A failed listen is recorded and gives null,
// which each caller turns into an abort of its test.
std::unique_ptr<ApiServer> echo_server() {
    auto server = api_listen(std::string(kToken),
                             [](const std::string&, const json::JsonValue& params,
                                const ApiStopFlag&) -> ApiResult { return params; });
    EXPECT_TRUE(server.has_value());
    return server ? std::move(*server) : nullptr;
}

// The head must be whole header lines, each with its own line end, because Content-Length follows
// it directly. The length is taken from the body, so the two agree; the chunked cases write their
// bytes themselves.
std::string request(std::string_view head, std::string_view body,
                    std::string_view method = "POST") {
    return fmt::format("{} /rpc HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", method, head,
                       body.size(), body);
}

TEST(ApiHardening, RefusalTableOverLoopback) {
    auto server = echo_server();
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();
    // The Host line has to name the port the server really got, so it can only be built once the
    // server listens.
    const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
    const std::string token = fmt::format("X-Tervix-Token: {}\r\n", kToken);
    const std::string ping = R"({"method":"app.ping"})";
    std::string upper(kToken);
    // The inner cast is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The 10,000 arrays are closed again, so the text is well-formed JSON and the refusal can only
    // come from its depth.
    std::string deep = R"({"method":"m","params":)";
    deep += std::string(10'000, '[') + std::string(10'000, ']') + "}";
    // The body part is searched for as a substring; an empty one is found in any body, so those
    // cases check the status alone.
    struct Case {
        std::string name;
        std::string bytes;
        int status;
        std::string body_part;
    };
    // A refused case departs from the good request in one respect, so its status belongs to that.
    // Two tokens are refused though both are right. Twenty f digits state an 80-bit chunk size,
    // more than 64 bits hold. In the chunks over the cap, 0x400000 bytes are sent and 0x400001
    // more only announced, 8,388,609 in all, so the 413 has to come from the stated size, before
    // the data.
    const Case cases[] = {
        {"good", request(host + token, ping), 200, R"("ok":true)"},
        {"localhost with the port",
         request(fmt::format("Host: LOCALHOST:{}\r\n", port) + token, ping), 200, ""},
        {"no token", request(host, ping), 403, "bad token"},
        {"wrong token", request(host + "X-Tervix-Token: " + std::string(32, 'f') + "\r\n", ping),
         403, "bad token"},
        {"two tokens", request(host + token + token, ping), 403, "bad token"},
        {"token of another case", request(host + "X-Tervix-Token: " + upper + "\r\n", ping), 403,
         "bad token"},
        {"host of a web page",
         request(fmt::format("Host: evil.example:{}\r\n", port) + token, ping), 403,
         std::string(kApiBadHostText)},
        {"host with another port",
         request(fmt::format("Host: 127.0.0.1:{}\r\n", port == 1 ? 2 : port - 1) + token, ping),
         403, std::string(kApiBadHostText)},
        {"host with an empty port", request("Host: 127.0.0.1:\r\n" + token, ping), 403,
         std::string(kApiBadHostText)},
        {"origin", request(host + token + "Origin: http://evil.example\r\n", ping), 403,
         std::string(kApiOriginText)},
        {"get", request(host + token, ping, "GET"), 405, "use POST"},
        {"expect", request(host + token + "Expect: 100-continue\r\n", ping), 417, "Expect"},
        {"huge header", request(host + token + "X-Pad: " + std::string(16'385, 'a') + "\r\n", ping),
         431, ""},
        {"chunk size of 20 f",
         fmt::format("POST /rpc HTTP/1.1\r\n{}{}Transfer-Encoding: chunked\r\n\r\n{}\r\n", host,
                     token, std::string(20, 'f')),
         413, ""},
        {"chunks over the cap",
         fmt::format("POST /rpc HTTP/1.1\r\n{}{}Transfer-Encoding: "
                     "chunked\r\n\r\n400000\r\n{}\r\n400001\r\n",
                     host, token, std::string(0x400000, ' ')),
         413, ""},
        {"deep nesting", request(host + token, deep), 400, "recursion limit exceeded"},
    };
    for (const Case& c : cases) {
        const auto reply = http_exchange(port, c.bytes);
        EXPECT_EQ(reply.status, c.status) << c.name << "\n" << reply.raw.substr(0, 300);
        EXPECT_NE(reply.body.find(c.body_part), std::string::npos) << c.name << "\n" << reply.body;
    }
    // Still serving after all of that.
    EXPECT_EQ(http_exchange(port, request(host + token, ping)).status, 200);
}

TEST(ApiHardening, HostNamesThisEndpointOnly) {
    const std::pair<std::string_view, bool> cases[] = {
        {"127.0.0.1", true},
        {"localhost", true},
        {"127.0.0.1:4000", true},
        {"LocalHost:4000", true},
        {"127.0.0.1:4001", false},
        {"127.0.0.2:4000", false},
        {"evil.example", false},
        {"localhost.evil:4000", false},
        {"127.0.0.1:", false},
        {"127.0.0.1:99999", false},
        {"", false},
        {"[::1]:4000", false},
    };
    for (const auto& [host, allowed] : cases)
        EXPECT_EQ(api_host_allowed(host, 4000), allowed) << host;
}

// (How soon after its deadline it is answered is BM_ApiTrickledRequestAnswer in
// bench/app/api_bench.cpp.)
TEST(ApiHardening, ATrickledRequestTimesOutAtItsDeadline) {
    auto server = echo_server();
    ASSERT_TRUE(server);
    // Timed from before the connection, so the wait is never shorter than the server's.
    const auto start = std::chrono::steady_clock::now();
    const int fd = test_support::connect_loopback(server->port());
    ASSERT_GE(fd, 0);
    const std::string bytes =
        request(fmt::format("X-Tervix-Token: {}\r\n", kToken), R"({"method":"m"})");
    std::string answer;
    // One byte goes out per second and the request is over a hundred bytes long, so it is still
    // incomplete when the loop gives up after 9 seconds.
    for (char c : bytes) {
        // Without MSG_NOSIGNAL, a send to a connection the server has closed would raise SIGPIPE
        // and end the whole test program.
        if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
        char buffer[512];
        // The read must not block, or the trickle would stop; with nothing there yet it returns -1
        // and the next byte follows.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) {
            answer.assign(buffer, static_cast<std::size_t>(n));
            break;
        }
        if (std::chrono::steady_clock::now() - start > 9s) break;
        std::this_thread::sleep_for(1s);
    }
    // The loop can end without an answer, at its time limit or on a failed send; the answer is
    // then read here.
    if (answer.empty()) answer = test_support::read_all(fd);
    ::close(fd);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer;
    // Only an early answer fails, with 100 ms of slack; a late one is not judged here.
    EXPECT_GE(took, kApiReadTimeout - 100ms);
}

// Stop ends the connections itself: without a word, long before their read deadline would have
// answered them 408. (How soon is BM_ApiStopClosesConnections in bench/app/api_bench.cpp.)
TEST(ApiHardening, StopClosesEveryOpenConnection) {
    auto server = echo_server();
    ASSERT_TRUE(server);
    const std::uint16_t port = server->port();
    std::vector<int> idle;
    for (int i = 0; i < 8; ++i) idle.push_back(test_support::connect_loopback(port));
    // A connect can return before the server has accepted the connection. Without this check, stop
    // could run while it holds fewer than eight.
    EXPECT_EQ(test_support::server_socket_modes(port, 8).sockets, 8);  // accepted
    server->stop();
    for (int fd : idle) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(test_support::kHangLimit);
        // The limit keeps a connection left open from hanging the test: recv then fails with an
        // errno other than ECONNRESET, which the check below rejects.
        timeval limit{static_cast<time_t>(seconds.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, 0);
        // Zero is an orderly close and ECONNRESET an abrupt one. A single received byte, such as
        // the start of a 408, makes the result 1 and fails.
        EXPECT_TRUE(got == 0 || (got < 0 && errno == ECONNRESET))
            << "received " << got << ", errno " << errno;
        ::close(fd);
    }
}

// A peer in a network namespace of the test's own, joined to this one by a veth pair, connects to
// this side's address at the API's port: refused, because the API listens on 127.0.0.1 only. A
// listener the test binds to that address is reached the same way (the pair works).
TEST(ApiHardening, APeerOnAnotherInterfaceIsRefused) {
    auto server = echo_server();
    ASSERT_TRUE(server);
    // The remainder keeps the interface names within Linux's 15 characters, and the process id
    // keeps parallel runs apart. Process 123456 gives tag 23456, interface tva23456 and network
    // 10.231.206, as 23456 modulo 250 is 206 and fits an address byte.
    const int tag = static_cast<int>(::getpid() % 100000);
    const std::string ns = fmt::format("tervix-api-{}", tag);
    const std::string here = fmt::format("tva{}", tag);
    const std::string there = fmt::format("tvb{}", tag);
    const std::string net = fmt::format("10.231.{}", tag % 250);
    const auto shell = [](const std::string& line) {
        return test_support::run_shell(line + " 2>&1");
    };
    // The steps are chained so that the first failure ends them and sets the code. The far end is
    // moved into the namespace before it gets its address, and from then on it can only be reached
    // through "ip netns exec".
    const auto made = shell(fmt::format(
        "ip netns add {0} && ip link add {1} type veth peer name {2} && ip link set {2} netns {0} "
        "&& "
        "ip addr add {3}.1/24 dev {1} && ip link set {1} up && "
        "ip netns exec {0} ip addr add {3}.2/24 dev {2} && ip netns exec {0} ip link set {2} up && "
        "ip netns exec {0} ip link set lo up",
        ns, here, there, net));
    // Declared before the skip below, so that a half-made setup is removed too. The commands are
    // joined by a semicolon, so the namespace is deleted even when the link was never made;
    // deleting one end of a veth pair removes the other.
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] { (void)shell(fmt::format("ip link del {}; ip netns del {}", here, ns)); }};
    if (made.code != 0) GTEST_SKIP() << "network namespaces cannot be made here: " << made.output;
    // The control: a listener of the test's own on this side's veth address.
    const int control = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ASSERT_EQ(::inet_pton(AF_INET, (net + ".1").c_str(), &address.sin_addr), 1);
    ASSERT_EQ(::bind(control, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The control never calls accept: the kernel completes the connection from the backlog, which
    // is enough for the peer to report it as connected.
    ASSERT_EQ(::listen(control, 4), 0);
    // The port was left at zero, so the kernel picked a free one at bind; it is read back here for
    // the probe.
    socklen_t length = sizeof address;
    ::getsockname(control, reinterpret_cast<sockaddr*>(&address), &length);
    // The peer prints one word for each outcome. A refusal is caught ahead of OSError, its base
    // class, and a timeout counts as "other", so silently dropped packets do not pass for a
    // refusal.
    const auto probe = [&](std::uint16_t port) {
        return shell(fmt::format("timeout 10 ip netns exec {} /usr/bin/python3 -c \"import socket\n"
                                 "try:\n  socket.create_connection(('{}.1', {}), timeout=3); "
                                 "print('connected')\n"
                                 "except ConnectionRefusedError: print('refused')\n"
                                 "except OSError as e: print('other', e)\"",
                                 ns, net, port))
            .output;
    };
    EXPECT_EQ(probe(ntohs(address.sin_port)), "connected\n");
    EXPECT_EQ(probe(server->port()), "refused\n");
    ::close(control);
}

class ApiHardeningDiscovery : public ::testing::Test {
protected:
    void SetUp() override { home_.emplace("tervix-api-hardening"); }
    // The API is stopped while its home folder still exists, and also when a test ended early. The
    // result is ignored because the test may have stopped it already.
    void TearDown() override {
        (void)stop_local_api();
        home_.reset();
    }
    std::optional<test_support::TempHome> home_;
};

TEST_F(ApiHardeningDiscovery, PrivateFolderNoLinksFollowedAndGoneAfterStop) {
    const auto discovery = api_discovery_path();
    ASSERT_TRUE(discovery);
    // A link planted at the name points at a file of the user's that must stay as it is.
    fs::create_directories(discovery->parent_path());
    ::chmod(discovery->parent_path().c_str(), 0755);
    // The file lies outside the discovery folder, so the change of that folder's mode does not
    // touch it.
    const fs::path victim = discovery->parent_path().parent_path() / "victim.txt";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, *discovery);
    // The start meets a folder of mode 0755 and a link at the file's name. It has to tighten the
    // first to 0700 and replace the second by a file of mode 0600; writing through the link would
    // overwrite "keep".
    auto started = start_local_api(nullptr);
    ASSERT_TRUE(started) << started.error();
    std::ifstream kept(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep");
    EXPECT_FALSE(fs::is_symlink(*discovery));
    EXPECT_EQ(fs::status(*discovery).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(discovery->parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    ASSERT_TRUE(stop_local_api());
    // The status of the name itself is asked for, because a plain exists follows links and would
    // report a dangling one as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(*discovery)));
}

}  // namespace
}  // namespace tervix::app::api_hardening_test
