// The page server on a real loopback socket, driven by a WebSocket client of our own: assets, the
// Host and Origin gates, the token, and the calls, answers and events of the page socket. Hostile
// and malformed input: shell_server_hostile_test.cpp.
#include <utility>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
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

namespace tervix::shell {
namespace {
namespace shell_server_test {

using nlohmann::json;
using server_testing::PageServerTest;

// Drives the fixture's server from the client side: plain HTTP exchanges check assets, statuses
// and the WebSocket handshake, and page sockets check the message protocol. A page test connects,
// says hello with the token's hex form, then makes calls or waits for events; another first
// message ends the socket. Answers are compared in the order they arrive, while what the server
// reported is read from the fixture's vectors, under its mutex or after wait_for.
struct HttpResult {
    unsigned status = 0;
    std::string body;
    std::string allow_origin;
};

// One request with a Host header (sent empty when `host` is), on a connection it asks the server
// to close after its reply.
HttpResult http_get(std::uint16_t port, const std::string& host, const std::string& target,
                    const std::string& verb = "GET") {
    const auto reply = tervix::test_support::http_exchange(
        port, verb + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
    HttpResult result;
    result.status = static_cast<unsigned>(reply.status);
    result.body = reply.body;
    // Header names compare without regard to case.
    const std::string head = reply.raw.substr(0, reply.raw.find("\r\n\r\n"));
    // Lowering changes no positions, so an offset found in this copy also fits head, from which
    // the value is taken with its case kept.
    std::string lowered = head;
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The leading line break ties the match to the start of a header line, so the name inside
    // another header's value is not taken for it.
    const std::string name = "\r\naccess-control-allow-origin:";
    if (const auto at = lowered.find(name); at != std::string::npos) {
        const auto start = head.find_first_not_of(' ', at + name.size());
        // When this header is the last one, head has no line break after it: find gives npos, and
        // substr stops at the end of the text.
        result.allow_origin = head.substr(start, head.find("\r\n", start) - start);
    }
    return result;
}

using Page = tervix::test_support::PageSocket;

TEST_F(PageServerTest, ServesThePagesOnlyToTheRightHost) {
    struct Case {
        std::string host;
        std::string target;
        unsigned status;
    };
    // The table holds only /index.html, so "/" has to lead to it and the query has to be ignored.
    // The Host must match address and port exactly: localhost with the right port and the address
    // without a port both get 421.
    const Case cases[] = {
        {host(), "/", 200},
        {host(), "/index.html?view=console", 200},
        {host(), "/assets/none.js", 404},
        {"localhost:" + std::to_string(server->port()), "/", 421},
        {"127.0.0.1", "/", 421},
        {"", "/", 421},
    };
    for (const Case& c : cases) {
        const HttpResult r = http_get(server->port(), c.host, c.target);
        EXPECT_EQ(r.status, c.status) << c.host << c.target;
        if (c.status == 200) {
            // The asset is stored compressed, but the request names no accepted encoding, so the
            // plain page is expected.
            EXPECT_EQ(r.body, "<!doctype html><title>Tervix</title>");
            EXPECT_EQ(r.allow_origin, origin());
        }
    }
    EXPECT_EQ(http_get(server->port(), host(), "/", "POST").status, 405u);
    EXPECT_EQ(http_get(server->port(), host(), "/", "HEAD").status, 200u);
}

TEST_F(PageServerTest, KeptAliveConnectionsAnswerEachRequestInTurn) {
    const std::string h = "Host: " + host() + "\r\n";
    // Two requests in one write: both are answered in order, the HEAD with the length only.
    const auto both = tervix::test_support::http_exchange(
        server->port(), "GET / HTTP/1.1\r\n" + h + "\r\nHEAD /index.html HTTP/1.1\r\n" + h +
                            "Connection: close\r\n\r\n");
    const std::string body = "<!doctype html><title>Tervix</title>";
    // The first reply's status line is at offset 0; searching from 1 finds the second reply's.
    const std::size_t second = both.raw.find("HTTP/1.1 200 OK", 1);
    ASSERT_NE(second, std::string::npos) << both.raw;
    EXPECT_EQ(both.raw.find(body), both.raw.find("\r\n\r\n") + 4);
    // 36 is the length of the uncompressed page: 15 for the doctype, 7 and 8 for the title tags, 6
    // for the word between them.
    EXPECT_NE(both.raw.find("Content-Length: 36\r\n", second), std::string::npos);
    // Ending right at the blank line shows that the HEAD reply carried no body after its length.
    EXPECT_TRUE(both.raw.ends_with("Connection: close\r\n\r\n")) << both.raw;
    // HTTP/1.0 closes after its answer; a malformed request is refused and closed.
    const auto old =
        tervix::test_support::http_exchange(server->port(), "GET / HTTP/1.0\r\n" + h + "\r\n");
    EXPECT_TRUE(old.raw.starts_with("HTTP/1.0 200 OK\r\n")) << old.raw;
    EXPECT_EQ(old.body, body);
    // In turn: a request line without a version, a header line without a colon, and a chunked
    // transfer coding.
    for (const std::string bad : {"GET /\r\n\r\n", "GET / HTTP/1.1\r\nA b\r\n\r\n",
                                  "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"})
        EXPECT_EQ(tervix::test_support::http_exchange(server->port(), bad).status, 400) << bad;
}

// The head of the server's reply to an upgrade request, read on a connection kept open.
std::string upgrade_reply(int fd, const std::string& request) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Reading byte by byte stops exactly at the blank line, so frames sent after it stay in the
    // socket for the caller. A closed or failed connection ends the loop too and gives back what
    // came so far.
    std::string reply;
    char c;
    while (reply.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) reply += c;
    return reply;
}

TEST_F(PageServerTest, TheUpgradeNeedsVersionThirteenAndAWellFormedKey) {
    // The head lacks its closing blank line; each case below adds its own key and version and then
    // ends it.
    const std::string head = "GET /ws HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    const auto old_version = tervix::test_support::http_exchange(
        server->port(),
        head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n");
    EXPECT_EQ(old_version.status, 426);
    EXPECT_NE(old_version.raw.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
    // The standard wants a key that is 16 bytes in base64, which this one is not, even though the
    // version is right.
    EXPECT_EQ(
        tervix::test_support::http_exchange(
            server->port(), head + "Sec-WebSocket-Key: short\r\nSec-WebSocket-Version: 13\r\n\r\n")
            .status,
        400);
    // The frames below go over this same connection, so the test holds the descriptor itself.
    const int fd = tervix::test_support::connect_loopback(server->port());
    ASSERT_GE(fd, 0);
    const std::string reply = upgrade_reply(
        fd,
        head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 101 ")) << reply;
    // The standard derives this value from the key sent above (a SHA-1 in base64), so changing the
    // key means changing it here.
    EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos)
        << reply;
    // A ping is answered with its payload; an unmasked frame is a protocol error (1002).
    const std::string ping("\x89\x82\0\0\0\0hi", 8);
    ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
    // A server's frames are not masked, so the pong is two header bytes and the two payload bytes;
    // MSG_WAITALL keeps a split delivery from giving fewer.
    char pong[4] = {};
    ASSERT_EQ(::recv(fd, pong, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(pong, 4), "\x8A\x02hi");
    // The second byte holds only the length, 2, with the mask bit clear, which a client's frame
    // may not have.
    const std::string unmasked("\x81\x02hi", 4);
    ::send(fd, unmasked.data(), unmasked.size(), MSG_NOSIGNAL);
    const std::string rest = tervix::test_support::read_all(fd);
    // The last two bytes are the close code, high byte first: 0x03EA is 1002. Comparing all that
    // is left shows that no answer to the text frame came before it.
    EXPECT_EQ(rest, std::string("\x88\x02\x03\xEA", 4));
    ::close(fd);
}

TEST_F(PageServerTest, TheSocketOpensOnlyForThePagesOrigin) {
    struct Case {
        std::string origin;
        bool opens;
    };
    const Case cases[] = {
        {origin(), true},
        {"http://localhost:" + std::to_string(server->port()), false},
        {"http://evil.example", false},
        {"null", false},
        {"", false},
    };
    for (const Case& c : cases) {
        Page page(server->port(), host(), c.origin);
        EXPECT_EQ(page.is_open(), c.opens) << c.origin << ": " << page.error();
    }
    // A right Origin does not make up for a wrong Host; both have to match.
    Page wrong_host(server->port(), "localhost:" + std::to_string(server->port()), origin());
    EXPECT_FALSE(wrong_host.is_open());
}

TEST_F(PageServerTest, AWrongTokenClosesTheSocketBeforeAnyCall) {
    const std::string right = token_hex(token);
    std::string near = right;
    // The replacement differs whatever digit was there: 0 becomes 1, anything else becomes 0. The
    // token keeps its length and is wrong in one place only.
    near[31] = near[31] == '0' ? '1' : '0';
    for (const std::string& presented : {near, right.substr(0, 16), std::string()}) {
        Page page(server->port(), host(), origin());
        ASSERT_TRUE(page.is_open()) << page.error();
        page.send({{"t", "hello"}, {"token", presented}, {"label", "main"}});
        // The call is sent without waiting for the verdict on the hello, so it may already be
        // queued when the token is refused. It must neither be answered nor reach on_invoke.
        page.send({{"t", "invoke"}, {"id", 1}, {"cmd", "json"}});
        EXPECT_EQ(page.next(), (json{{"closed", 1008}})) << presented;
    }
    // Anything but a hello first is refused the same way.
    Page early(server->port(), host(), origin());
    early.send({{"t", "invoke"}, {"id", 1}, {"cmd", "json"}});
    EXPECT_EQ(early.next(), (json{{"closed", 1008}}));
    std::lock_guard lock(mutex);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(opened.empty());
}

TEST_F(PageServerTest, CallsAreAnsweredWithJsonBytesOrErrors) {
    Page page(server->port(), host(), origin());
    const json ready = page.hello(token_hex(token), "graph");
    // The configured paths arrive as a JSON object inside the message, unlike the results of
    // calls, which arrive as JSON text in a string.
    EXPECT_EQ(ready, (json{{"t", "ready"}, {"label", "graph"}, {"paths", {{"appData", "/data"}}}}));
    page.send({{"t", "invoke"}, {"id", 5}, {"cmd", "json"}, {"args", {{"a", 1}}}});
    EXPECT_EQ(page.next(),
              (json{{"t", "answer"}, {"id", 5}, {"ok", true}, {"json", R"({"window":"graph"})"}}));
    page.send({{"t", "invoke"}, {"id", 258}, {"cmd", "bytes"}});
    // A binary answer starts with the call's id in four bytes, low byte first: 258 is 2 + 1 * 256,
    // hence 2, 1, 0, 0. The command's bytes 1, 2, 3 follow. An id below 256 would leave the second
    // byte unchecked.
    EXPECT_EQ(page.next(), (json{{"binary", {2, 1, 0, 0, 1, 2, 3}}}));
    page.send({{"t", "invoke"}, {"id", 7}, {"cmd", "nope"}});
    EXPECT_EQ(
        page.next(),
        (json{{"t", "answer"}, {"id", 7}, {"ok", false}, {"error", "Command nope not found"}}));
    // A failure whose kind is known carries it beside the text; one without a kind is written as
    // before, with no "kind" key at all.
    page.send({{"t", "invoke"}, {"id", 9}, {"cmd", "refused"}});
    EXPECT_EQ(page.next(), (json{{"t", "answer"},
                                 {"id", 9},
                                 {"ok", false},
                                 {"error", "unsupported or unrecognized image format: /p/e.jpg"},
                                 {"kind", "unsupported"}}));
    // Window operations share the answer format but go to on_window_op, which builds its text from
    // the label given in the hello.
    page.send({{"t", "win"}, {"id", 8}, {"op", "close"}});
    EXPECT_EQ(page.next(),
              (json{{"t", "answer"}, {"id", 8}, {"ok", true}, {"json", "\"graph:close\""}}));
    std::lock_guard lock(mutex);
    // Four are the invokes json, bytes, nope and refused; the window operation is not among them.
    // Each was recorded before its reply was made, so having read the answers is enough and no
    // wait is needed.
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args_json, R"({"a":1})");
    EXPECT_EQ(calls[0].window_label, "graph");
}

// A cached answer goes out as several writes; with Nagle's rule on, every one after the first
// waits for the page's delayed acknowledgement (about 40 ms a call).
TEST_F(PageServerTest, AcceptedSocketsSendWithoutWaiting) {
    Page page(server->port(), host(), origin());
    (void)page.hello(token_hex(token), "main");
    // The finished hello means that an accepted socket exists by now.
    const auto modes = tervix::test_support::server_socket_modes(server->port());
    // Without this check, finding no sockets at all would let the next one pass.
    EXPECT_GE(modes.sockets, 1);
    EXPECT_EQ(modes.without_no_delay, 0);
}

TEST_F(PageServerTest, EventsGoToEveryPageOrToOneLabel) {
    Page main(server->port(), host(), origin());
    Page graph(server->port(), host(), origin());
    main.hello(token_hex(token), "main");
    graph.hello(token_hex(token), "graph");
    // Both pages must have been reported before the emits below, or an event could go out while
    // one is still missing.
    ASSERT_TRUE(wait_for([&] { return opened.size() == 2; }));
    // Labels come in order of arrival, not sorted.
    EXPECT_EQ(server->labels(), (std::vector<std::string>{"main", "graph"}));

    server->emit("tervix:progress", R"({"done":1})", std::string("graph"));
    server->emit("tervix:dock", R"("spectrum")", std::nullopt);
    // The payload travels as JSON text in a string, for the server's own events and for those from
    // pages: the number 2 below arrives as "2".
    const json progress{{"t", "event"}, {"event", "tervix:progress"}, {"payload", R"({"done":1})"}};
    const json dock{{"t", "event"}, {"event", "tervix:dock"}, {"payload", R"("spectrum")"}};
    EXPECT_EQ(graph.next(), progress);
    EXPECT_EQ(graph.next(), dock);
    // Messages come in order, so the dock event being first here shows that the progress event
    // meant for graph did not reach main.
    EXPECT_EQ(main.next(), dock);

    // Page to page: to one label, then to all (the sender included).
    main.send(
        {{"t", "emit"}, {"event", "tervix:cmd"}, {"payload", {{"x", 1}}}, {"target", "graph"}});
    main.send({{"t", "emit"}, {"event", "tervix:frame"}, {"payload", 2}});
    EXPECT_EQ(graph.next(),
              (json{{"t", "event"}, {"event", "tervix:cmd"}, {"payload", R"({"x":1})"}}));
    EXPECT_EQ(graph.next(), (json{{"t", "event"}, {"event", "tervix:frame"}, {"payload", "2"}}));
    // Likewise, the frame event coming next shows that main was not sent the command it aimed at
    // graph.
    EXPECT_EQ(main.next(), (json{{"t", "event"}, {"event", "tervix:frame"}, {"payload", "2"}}));
}

TEST_F(PageServerTest, LabelsAreUniqueAndDepartureIsReported) {
    Page first(server->port(), host(), origin());
    first.hello(token_hex(token), "console");
    Page second(server->port(), host(), origin());
    second.send({{"t", "hello"}, {"token", token_hex(token)}, {"label", "console"}});
    // The token is right, yet the newcomer is refused because its label is in use; the page that
    // holds the label stays connected.
    EXPECT_EQ(second.next(), (json{{"closed", 1008}}));

    server->disconnect("console");
    // A disconnect asked for by the server ends with the normal code 1000, not with the 1008 of a
    // refusal.
    EXPECT_EQ(first.next()["closed"], 1000);
    // The departure is reported through a callback, separately from the close the page sees, so
    // the test waits for it before checking the labels.
    ASSERT_TRUE(wait_for([&] { return gone.size() == 1; }));
    EXPECT_EQ(gone.front(), "console");
    EXPECT_TRUE(server->labels().empty());
}

}  // namespace shell_server_test
}  // namespace
}  // namespace tervix::shell
