// The page server on a real loopback socket against hostile and malformed input: deep messages
// before and after the hello, the frame sizes read before the hello, malformed calls and dialog
// answers, refusal texts cut short, floods of connections that never show the token, and the
// fallback to an ephemeral port.
#include <utility>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/shell/protocol.h"
#include "app/shell/server.h"
#include "shell_server_fixture.h"
#include "support/loopback_http.h"
#include "support/nlohmann.h"
#include "support/page_socket.h"
#include "support/text_match.h"
#include "support/wait.h"

namespace tervix::shell {
namespace {
namespace shell_server_hostile_test {

using nlohmann::json;
using server_testing::PageServerTest;

using Page = tervix::test_support::PageSocket;

// "[[[...1...]]]" nested `depth` deep.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

TEST_F(PageServerTest, DeepMessagesNeverCrashTheServerBeforeOrAfterTheHello) {
    // Before the hello: sixty thousand levels (a frame far above the hello's size) and two
    // thousand levels (within it) both end the socket.
    for (const std::size_t depth : {std::size_t{60'000}, std::size_t{2'000}}) {
        Page early(server->port(), host(), origin());
        ASSERT_TRUE(early.is_open()) << early.error();
        early.send_text(R"({"t":"emit","event":"x","payload":)" + nested(depth) + "}");
        EXPECT_TRUE(early.next().contains("closed")) << depth;
    }
    // After it: a call whose id comes first is answered with the reader's refusal; one whose id
    // comes after the too-deep arguments has no id that can be read, and its socket ends.
    Page page(server->port(), host(), origin());
    ASSERT_EQ(page.hello(token_hex(token), "main").value("t", ""), "ready");
    page.send_text(R"({"t":"invoke","id":3,"cmd":"json","args":)" + nested(100'000) + "}");
    const json refused = page.next();
    EXPECT_EQ(refused.value("id", 0), 3) << refused.dump();
    EXPECT_EQ(refused.value("ok", true), false);
    EXPECT_TRUE(tervix::test_support::full_match(
        refused.value("error", ""),
        R"(page message is not valid JSON: recursion limit exceeded at line 1 column \d+)"))
        << refused.dump();
    page.send_text(R"({"t":"invoke","cmd":"json","args":)" + nested(100'000) + R"(,"id":4})");
    EXPECT_EQ(page.next(), (json{{"closed", 1008}}));
    // 127 levels of arguments inside the message still pass.
    Page fine(server->port(), host(), origin());
    ASSERT_EQ(fine.hello(token_hex(token), "graph").value("t", ""), "ready");
    fine.send_text(R"({"t":"invoke","id":5,"cmd":"json","args":)" + nested(126) + "}");
    EXPECT_EQ(fine.next().value("ok", false), true);
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args_json, nested(126));
}

TEST_F(PageServerTest, OnlySmallFramesAreReadBeforeTheHello) {
    const std::string big(64 * 1024, ' ');
    Page early(server->port(), host(), origin());
    early.send_text(R"({"t":"hello","token":")" + token_hex(token) + R"(","pad":")" + big +
                    R"("})");
    EXPECT_TRUE(early.next().contains("closed"));
    // Once the token is presented, large messages are read.
    Page page(server->port(), host(), origin());
    ASSERT_EQ(page.hello(token_hex(token), "main").value("t", ""), "ready");
    const std::string text(4 << 20, 'x');
    page.send({{"t", "invoke"}, {"id", 9}, {"cmd", "json"}, {"args", {{"text", text}}}});
    EXPECT_EQ(page.next().value("ok", false), true);
}

// Every call the page makes gets an answer; a message without a readable id ends the socket
// instead of leaving the page waiting.
TEST_F(PageServerTest, MalformedCallsAreAnsweredOrTheSocketEnds) {
    struct Case {
        std::string message;
        json expected;
    };
    const auto answer = [](int id, const char* error) {
        return json{{"t", "answer"}, {"id", id}, {"ok", false}, {"error", error}};
    };
    const Case cases[] = {
        // Arguments of any kind reach the command, whose readers judge them.
        {R"({"t":"invoke","id":1,"cmd":"nope","args":[1,2]})", answer(1, "Command nope not found")},
        {R"({"t":"invoke","id":2,"cmd":"nope","args":"text"})",
         answer(2, "Command nope not found")},
        {R"({"t":"invoke","id":3,"cmd":5})", answer(3, R"(message field "cmd" must be a string)")},
        {R"({"t":"invoke","id":4})", answer(4, R"(message field "cmd" must be a string)")},
        {R"({"t":"win","id":5,"op":"close","args":[]})",
         answer(5, R"(message field "args" must be an object)")},
        {R"({"t":"win","id":6,"op":null})", answer(6, R"(message field "op" must be a string)")},
        // No id that can be read: the socket ends with the policy-violation code.
        {R"({"t":"invoke","id":0,"cmd":"json"})", json{{"closed", 1008}}},
        {R"({"t":"invoke","id":-1,"cmd":"json"})", json{{"closed", 1008}}},
        {R"({"t":"invoke","id":1.5,"cmd":"json"})", json{{"closed", 1008}}},
        {R"({"t":"invoke","id":"7","cmd":"json"})", json{{"closed", 1008}}},
        {R"({"t":"invoke","id":4294967296,"cmd":"json"})", json{{"closed", 1008}}},
        {R"({"t":"invoke","cmd":"json"})", json{{"closed", 1008}}},
        {R"({"t":"invoke","cmd":"json")", json{{"closed", 1008}}},
        {R"({"t":"emit","event":7})", json{{"closed", 1008}}},
        {R"({"t":"nothing"})", json{{"closed", 1008}}},
        {R"([1,2,3])", json{{"closed", 1008}}},
    };
    for (const Case& c : cases) {
        Page page(server->port(), host(), origin());
        ASSERT_EQ(page.hello(token_hex(token), "main").value("t", ""), "ready");
        page.send_text(c.message);
        EXPECT_EQ(page.next(), c.expected) << c.message;
        page.close();
        ASSERT_TRUE(wait_for([&] { return server->labels().empty(); }));
    }
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args_json, "[1,2]");
    EXPECT_EQ(calls[1].args_json, "\"text\"");
}

TEST_F(PageServerTest, AMalformedDialogAnswerCancelsItsDialog) {
    Page page(server->port(), host(), origin());
    ASSERT_EQ(page.hello(token_hex(token), "main").value("t", ""), "ready");
    page.send_text(R"({"t":"dialog-answer","id":12,"path":5})");
    page.send_text(R"({"t":"dialog-answer","id":13,"path":"/home/a.jpg"})");
    page.send_text(R"({"t":"dialog-answer","id":14,"paths":["/a.jpg",7]})");
    page.send_text(R"({"t":"dialog-answer","id":15,"paths":["/a.jpg","/b c.jpg"]})");
    ASSERT_TRUE(wait_for([&] { return dialogs.size() == 4; }));
    std::lock_guard lock(mutex);
    using Answer = std::pair<std::uint32_t, std::vector<std::string>>;
    EXPECT_EQ(dialogs[0], (Answer{12, {}}));
    EXPECT_EQ(dialogs[1], (Answer{13, {"/home/a.jpg"}}));
    EXPECT_EQ(dialogs[2], (Answer{14, {}}));
    EXPECT_EQ(dialogs[3], (Answer{15, {"/a.jpg", "/b c.jpg"}}));
}

// A connection to the server from `source` (an address of the loopback network) that never
// sends a byte; -1 when it cannot be made.
int idle_guest(std::uint16_t port, const char* source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the server has let the connection go: reading it gives the end or a reset.
bool let_go(int fd) {
    pollfd ready{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::size_t count_let_go(const std::vector<int>& fds) {
    return static_cast<std::size_t>(std::count_if(fds.begin(), fds.end(), let_go));
}

struct Descriptors {
    std::vector<int> fds;
    ~Descriptors() {
        for (const int fd : fds) ::close(fd);
    }
};

TEST_F(PageServerTest, GuestsPastTheirCapsCloseTheLongestIdleAndPagesKeepWorking) {
    const std::uint16_t port = server->port();
    // One peer past its own cap: its eight longest-idle connections go, the newer ones stay.
    Descriptors first;
    for (std::size_t i = 0; i < kMaxGuestConnectionsPerPeer + 8; ++i) {
        first.fds.push_back(idle_guest(port, "127.0.0.2"));
        ASSERT_GE(first.fds.back(), 0) << i;
    }
    ASSERT_TRUE(test_support::wait_until([&] { return count_let_go(first.fds) == 8; }))
        << count_let_go(first.fds);
    for (std::size_t i = 0; i < first.fds.size(); ++i) EXPECT_EQ(let_go(first.fds[i]), i < 8) << i;

    // Other peers fill the cap of all guests; one more closes the longest idle of any peer.
    Descriptors others;
    for (std::size_t i = 0; i < kMaxGuestConnections - kMaxGuestConnectionsPerPeer; ++i) {
        others.fds.push_back(idle_guest(port, i % 2 == 0 ? "127.0.0.3" : "127.0.0.4"));
        ASSERT_GE(others.fds.back(), 0) << i;
    }
    others.fds.push_back(idle_guest(port, "127.0.0.5"));
    ASSERT_TRUE(test_support::wait_until([&] { return let_go(first.fds[8]); }));
    EXPECT_FALSE(let_go(first.fds[9]));
    EXPECT_EQ(count_let_go(others.fds), 0u);

    // A page is a guest until its hello, then none: a flood after it leaves it working.
    Page page(port, host(), origin());
    ASSERT_EQ(page.hello(token_hex(token), "main").value("t", ""), "ready");
    Descriptors flood;
    for (std::size_t i = 0; i < 3 * kMaxGuestConnections; ++i) {
        flood.fds.push_back(idle_guest(port, i % 2 == 0 ? "127.0.0.6" : "127.0.0.7"));
        ASSERT_GE(flood.fds.back(), 0) << i;
    }
    ASSERT_TRUE(test_support::wait_until([&] {
        return count_let_go(flood.fds) ==
               3 * kMaxGuestConnections - 2 * kMaxGuestConnectionsPerPeer;
    }));
    EXPECT_EQ(page.invoke("json").value("ok", false), true);
    EXPECT_EQ(count_let_go(first.fds) + count_let_go(others.fds),
              first.fds.size() + others.fds.size());
    EXPECT_GE(server->turned_away(), 3 * kMaxGuestConnections + 9);
    // A page arriving now still gets in.
    Page late(port, host(), origin());
    EXPECT_EQ(late.hello(token_hex(token), "graph").value("t", ""), "ready");
}

TEST(PageProtocol, LongTextsInRefusalsAreCut) {
    const std::string label(5'000'000, 'w');
    const std::string text = invalid_label_text(label);
    EXPECT_LT(text.size(), 400u);
    EXPECT_NE(text.find("(cut, 5000000 bytes in all)"), std::string::npos) << text;
    auto unknown = parse_page_message(R"({"t":")" + label + "\"}");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_LT(unknown.error().text.size(), 400u);
}

TEST(PageServerPort, FallsBackToAnEphemeralPortWhenThePreferredIsTaken) {
    // A port some other program listens on.
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t busy = ntohs(address.sin_port);
    PageServerConfig config;
    config.token = *make_page_token();
    config.preferred_port = busy;
    auto server = PageServer::start(std::move(config));
    ASSERT_TRUE(server.has_value()) << server.error();
    EXPECT_NE((*server)->port(), busy);
    EXPECT_NE((*server)->port(), 0);
    const std::uint16_t user = preferred_user_port();
    EXPECT_GE(user, 20000);
    EXPECT_LT(user, 40000);
    EXPECT_EQ(user, preferred_user_port());
    ::close(taken);
}

}  // namespace shell_server_hostile_test
}  // namespace
}  // namespace tervix::shell
