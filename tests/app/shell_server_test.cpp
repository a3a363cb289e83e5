// The page server on a real loopback socket, driven by a WebSocket client of our own: assets, the
// Host and Origin gates, the token, and the calls, answers and events of the page socket.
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
#include "support/loopback_http.h"
#include "support/nlohmann.h"
#include "support/page_socket.h"
#include "support/text_match.h"

namespace tervix::shell {
namespace {

using nlohmann::json;

struct PageServerTest : ::testing::Test {
    std::string page_bytes;
    std::vector<Asset> entries;
    PageToken token;
    std::unique_ptr<PageServer> server;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> opened, gone;
    std::vector<InvokeRequest> calls;
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> dialogs;

    void SetUp() override {
        page_bytes = *compress_brotli("<!doctype html><title>Tervix</title>", 9);
        entries.push_back(
            {"/index.html",
             {reinterpret_cast<const std::uint8_t*>(page_bytes.data()), page_bytes.size()}});
        token = *make_page_token();
        PageServerConfig config;
        config.assets = AssetTable{entries};
        config.token = token;
        config.paths_json = R"({"appData":"/data"})";
        config.on_invoke = [this](InvokeRequest request, InvokeReply reply) {
            {
                std::lock_guard lock(mutex);
                calls.push_back(request);
            }
            if (request.command == "json") {
                reply(InvokeAnswer::ok_json(R"({"window":")" + request.window_label + R"("})"));
            } else if (request.command == "bytes") {
                std::thread([reply] { reply(InvokeAnswer::ok_binary({1, 2, 3})); }).detach();
            } else if (request.command == "refused") {
                reply(InvokeAnswer::fail("unsupported or unrecognized image format: /p/e.jpg",
                                         "unsupported"));
            } else {
                reply(InvokeAnswer::fail("Command " + request.command + " not found"));
            }
        };
        config.on_window_op = [](const std::string& label, const std::string& op,
                                 const std::string&, InvokeReply reply) {
            reply(InvokeAnswer::ok_json("\"" + label + ":" + op + "\""));
        };
        config.on_page_open = [this](const std::string& label) {
            std::lock_guard lock(mutex);
            opened.push_back(label);
            changed.notify_all();
        };
        config.on_dialog_answer = [this](std::uint32_t id, std::vector<std::string> paths) {
            std::lock_guard lock(mutex);
            dialogs.emplace_back(id, std::move(paths));
            changed.notify_all();
        };
        config.on_page_gone = [this](const std::string& label) {
            std::lock_guard lock(mutex);
            gone.push_back(label);
            changed.notify_all();
        };
        auto started = PageServer::start(std::move(config));
        ASSERT_TRUE(started.has_value()) << started.error();
        server = std::move(*started);
    }
    void TearDown() override {
        if (server) server->stop();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(server->port()); }
    std::string origin() const { return "http://" + host(); }

    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), pred);
    }
};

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
    std::string lowered = head;
    for (char& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::string name = "\r\naccess-control-allow-origin:";
    if (const auto at = lowered.find(name); at != std::string::npos) {
        const auto start = head.find_first_not_of(' ', at + name.size());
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
    const std::size_t second = both.raw.find("HTTP/1.1 200 OK", 1);
    ASSERT_NE(second, std::string::npos) << both.raw;
    EXPECT_EQ(both.raw.find(body), both.raw.find("\r\n\r\n") + 4);
    EXPECT_NE(both.raw.find("Content-Length: 36\r\n", second), std::string::npos);
    EXPECT_TRUE(both.raw.ends_with("Connection: close\r\n\r\n")) << both.raw;
    // HTTP/1.0 closes after its answer; a malformed request is refused and closed.
    const auto old =
        tervix::test_support::http_exchange(server->port(), "GET / HTTP/1.0\r\n" + h + "\r\n");
    EXPECT_TRUE(old.raw.starts_with("HTTP/1.0 200 OK\r\n")) << old.raw;
    EXPECT_EQ(old.body, body);
    for (const std::string bad : {"GET /\r\n\r\n", "GET / HTTP/1.1\r\nA b\r\n\r\n",
                                  "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"})
        EXPECT_EQ(tervix::test_support::http_exchange(server->port(), bad).status, 400) << bad;
}

// The head of the server's reply to an upgrade request, read on a connection kept open.
std::string upgrade_reply(int fd, const std::string& request) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char c;
    while (reply.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) reply += c;
    return reply;
}

TEST_F(PageServerTest, TheUpgradeNeedsVersionThirteenAndAWellFormedKey) {
    const std::string head = "GET /ws HTTP/1.1\r\nHost: " + host() + "\r\nOrigin: " + origin() +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    const auto old_version = tervix::test_support::http_exchange(
        server->port(),
        head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n");
    EXPECT_EQ(old_version.status, 426);
    EXPECT_NE(old_version.raw.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
    EXPECT_EQ(
        tervix::test_support::http_exchange(
            server->port(), head + "Sec-WebSocket-Key: short\r\nSec-WebSocket-Version: 13\r\n\r\n")
            .status,
        400);
    const int fd = tervix::test_support::connect_loopback(server->port());
    ASSERT_GE(fd, 0);
    const std::string reply = upgrade_reply(
        fd,
        head + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 101 ")) << reply;
    EXPECT_NE(reply.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
              std::string::npos)
        << reply;
    // A ping is answered with its payload; an unmasked frame is a protocol error (1002).
    const std::string ping("\x89\x82\0\0\0\0hi", 8);
    ::send(fd, ping.data(), ping.size(), MSG_NOSIGNAL);
    char pong[4] = {};
    ASSERT_EQ(::recv(fd, pong, 4, MSG_WAITALL), 4);
    EXPECT_EQ(std::string(pong, 4), "\x8A\x02hi");
    const std::string unmasked("\x81\x02hi", 4);
    ::send(fd, unmasked.data(), unmasked.size(), MSG_NOSIGNAL);
    const std::string rest = tervix::test_support::read_all(fd);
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
    Page wrong_host(server->port(), "localhost:" + std::to_string(server->port()), origin());
    EXPECT_FALSE(wrong_host.is_open());
}

TEST_F(PageServerTest, AWrongTokenClosesTheSocketBeforeAnyCall) {
    const std::string right = token_hex(token);
    std::string near = right;
    near[31] = near[31] == '0' ? '1' : '0';
    for (const std::string& presented : {near, right.substr(0, 16), std::string()}) {
        Page page(server->port(), host(), origin());
        ASSERT_TRUE(page.is_open()) << page.error();
        page.send({{"t", "hello"}, {"token", presented}, {"label", "main"}});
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
    EXPECT_EQ(ready, (json{{"t", "ready"}, {"label", "graph"}, {"paths", {{"appData", "/data"}}}}));
    page.send({{"t", "invoke"}, {"id", 5}, {"cmd", "json"}, {"args", {{"a", 1}}}});
    EXPECT_EQ(page.next(),
              (json{{"t", "answer"}, {"id", 5}, {"ok", true}, {"json", R"({"window":"graph"})"}}));
    page.send({{"t", "invoke"}, {"id", 258}, {"cmd", "bytes"}});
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
    page.send({{"t", "win"}, {"id", 8}, {"op", "close"}});
    EXPECT_EQ(page.next(),
              (json{{"t", "answer"}, {"id", 8}, {"ok", true}, {"json", "\"graph:close\""}}));
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].args_json, R"({"a":1})");
    EXPECT_EQ(calls[0].window_label, "graph");
}

// A cached answer goes out as several writes; with Nagle's rule on, every one after the first
// waits for the page's delayed acknowledgement (about 40 ms a call).
TEST_F(PageServerTest, AcceptedSocketsSendWithoutWaiting) {
    Page page(server->port(), host(), origin());
    (void)page.hello(token_hex(token), "main");
    const auto modes = tervix::test_support::server_socket_modes(server->port());
    EXPECT_GE(modes.sockets, 1);
    EXPECT_EQ(modes.without_no_delay, 0);
}

TEST_F(PageServerTest, EventsGoToEveryPageOrToOneLabel) {
    Page main(server->port(), host(), origin());
    Page graph(server->port(), host(), origin());
    main.hello(token_hex(token), "main");
    graph.hello(token_hex(token), "graph");
    ASSERT_TRUE(wait_for([&] { return opened.size() == 2; }));
    EXPECT_EQ(server->labels(), (std::vector<std::string>{"main", "graph"}));

    server->emit("tervix:progress", R"({"done":1})", std::string("graph"));
    server->emit("tervix:dock", R"("spectrum")", std::nullopt);
    const json progress{{"t", "event"}, {"event", "tervix:progress"}, {"payload", R"({"done":1})"}};
    const json dock{{"t", "event"}, {"event", "tervix:dock"}, {"payload", R"("spectrum")"}};
    EXPECT_EQ(graph.next(), progress);
    EXPECT_EQ(graph.next(), dock);
    EXPECT_EQ(main.next(), dock);

    // Page to page: to one label, then to all (the sender included).
    main.send(
        {{"t", "emit"}, {"event", "tervix:cmd"}, {"payload", {{"x", 1}}}, {"target", "graph"}});
    main.send({{"t", "emit"}, {"event", "tervix:frame"}, {"payload", 2}});
    EXPECT_EQ(graph.next(),
              (json{{"t", "event"}, {"event", "tervix:cmd"}, {"payload", R"({"x":1})"}}));
    EXPECT_EQ(graph.next(), (json{{"t", "event"}, {"event", "tervix:frame"}, {"payload", "2"}}));
    EXPECT_EQ(main.next(), (json{{"t", "event"}, {"event", "tervix:frame"}, {"payload", "2"}}));
}

TEST_F(PageServerTest, LabelsAreUniqueAndDepartureIsReported) {
    Page first(server->port(), host(), origin());
    first.hello(token_hex(token), "console");
    Page second(server->port(), host(), origin());
    second.send({{"t", "hello"}, {"token", token_hex(token)}, {"label", "console"}});
    EXPECT_EQ(second.next(), (json{{"closed", 1008}}));

    server->disconnect("console");
    EXPECT_EQ(first.next()["closed"], 1000);
    ASSERT_TRUE(wait_for([&] { return gone.size() == 1; }));
    EXPECT_EQ(gone.front(), "console");
    EXPECT_TRUE(server->labels().empty());
}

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

}  // namespace
}  // namespace tervix::shell
