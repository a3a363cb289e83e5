// The local API: the request reader's refusals, a real HTTP round trip on 127.0.0.1, and the
// bridge that forwards methods to the web UI and takes its answers from `api_respond`.
#include "app/api/local_api.h"
#include "base/json_write.h"

#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "app/lib/frame/args.h"
#include "app/lib/frame/slots.h"
#include "app/lib/graph/ui_graph.h"
#include "fake_shell.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "support/wait.h"

namespace tervix::app::api_test {
namespace {

using namespace std::chrono_literals;
using testing::answer_text;
using testing::FakeShell;

// Thirty-two lowercase hex digits, the shape make_token() produces, so a refusal of a differing
// token comes from its value and not from an odd format.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

// ---- the request reader over in-memory bytes ----

// Feeds `bytes` in pieces of `piece` bytes, then the end of the stream.
ApiByteSource memory_source(std::string bytes, std::size_t piece = 7) {
    // The data and the read position sit behind a shared_ptr, so copies of the returned callable
    // go on reading one stream instead of each starting again at byte 0.
    auto state = std::make_shared<std::pair<std::string, std::size_t>>(std::move(bytes), 0);
    return [state, piece](std::span<char> into) -> std::expected<std::size_t, ApiIoError> {
        auto& [data, pos] = *state;
        // The smallest of three bounds: the piece size, the room in `into` and the bytes left.
        // With the default 7, a 21-byte input arrives as 7, 7 and 7 when there is room, and the
        // next call returns 0, which stands for the end of the stream. The odd size makes lines
        // and CRLF pairs straddle reads.
        const std::size_t n = std::min({piece, into.size(), data.size() - pos});
        std::copy_n(data.data() + pos, n, into.data());
        pos += n;
        return n;
    };
}

// Flattens both results of the reader into one comparable string: a refusal becomes the status and
// the reply body, such as `403 {"error":"bad token","ok":false}`, and an accepted request becomes
// `OK app.ping null`, where `null` is what absent params read as.
std::string read_outcome(std::string bytes) {
    auto read = api_read_request(memory_source(std::move(bytes)), kToken);
    if (auto* reply = std::get_if<ApiReply>(&read)) {
        return std::to_string(reply->status) + " " + reply->body;
    }
    const auto& request = std::get<ApiRequest>(read);
    return "OK " + request.method + " " + json::to_json_text(request.params);
}

// Each line in `headers` must bring its own CRLF, because the CRLF that follows it here is the
// blank line ending the head. No framing header is added: a case that wants its body read has to
// pass Content-Length or Transfer-Encoding itself.
std::string post(std::string_view headers, std::string_view body) {
    return fmt::format("POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tervix-Token: {}\r\n{}\r\n{}",
                       kToken, headers, body);
}

// The doubled braces are fmt escapes for single ones. The message goes in without JSON escaping,
// so this suits only texts free of quotes and backslashes.
std::string error_body(std::string_view message) {
    return fmt::format("{{\"error\":\"{}\",\"ok\":false}}", message);
}

TEST(ApiRequestReader, AcceptsAndRefusesRequestsWithTheirStatus) {
    // Exactly 21 bytes, the number the Content-Length headers below declare; changing this text
    // means changing those too.
    const std::string ping = R"({"method":"app.ping"})";
    // The padding alone is as long as the whole 16384-byte budget, so the header name and the
    // lines before it are bound to push the head over.
    const std::string big_head = "X-Pad: " + std::string(16'384, 'a') + "\r\n";
    // The rows also pin which check wins. GET and a bad version carry no token yet get 405 and
    // 400, so the request line is judged before the token. A second token header is refused
    // although the first one is right, and two equal Content-Length values are refused as well.
    struct Case {
        std::string name;
        std::string bytes;
        std::string expected;
    };
    // The limit 8388608 is 0x800000, so chunk size 800001 is one byte over, and a 1-byte chunk
    // followed by 800000 is over only as a sum. These rows send no such body: the declared size is
    // enough for the 413. In the accepted chunked row, sizes are hex: a + a + 1 is 10 + 10 + 1 =
    // 21 bytes, with a chunk extension and a trailer that must be skipped.
    const Case cases[] = {
        {"content length", post("Content-Length: 21\r\n", ping), "OK app.ping null"},
        {"params kept",
         post("Content-Length: 39\r\n", R"({"method":"graph.get","params":[3,4.5]})"),
         "OK graph.get [3,4.5]"},
        {"chunked",
         post("Transfer-Encoding: Chunked\r\n",
              "a;ext=1\r\n{\"method\":\r\na\r\n\"app.ping\"\r\n1\r\n}\r\n0\r\nX-T: 1\r\n\r\n"),
         "OK app.ping null"},
        {"token header in any case",
         "POST /x HTTP/1.0\r\nx-tervix-TOKEN: " + std::string(kToken) +
             "\r\nContent-Length: 21\r\n\r\n" + ping,
         "OK app.ping null"},
        {"no token", "POST /rpc HTTP/1.1\r\nContent-Length: 21\r\n\r\n" + ping,
         "403 " + error_body("bad token")},
        {"wrong token",
         "POST /rpc HTTP/1.1\r\nX-Tervix-Token: "
         "0123456789abcdef0123456789abcdeF\r\nContent-Length: 21\r\n\r\n" +
             ping,
         "403 " + error_body("bad token")},
        {"short token",
         "POST /rpc HTTP/1.1\r\nX-Tervix-Token: 0123\r\nContent-Length: 21\r\n\r\n" + ping,
         "403 " + error_body("bad token")},
        {"two tokens", post("X-Tervix-Token: x\r\nContent-Length: 21\r\n", ping),
         "403 " + error_body("bad token")},
        {"GET", "GET /rpc HTTP/1.1\r\n\r\n", "405 " + error_body("use POST for API requests")},
        {"bad version", "POST /rpc HTTP/2\r\n\r\n",
         "400 " + error_body("invalid HTTP request line")},
        {"two words", "POST /rpc\r\n\r\n", "400 " + error_body("invalid HTTP request line")},
        {"LF only", "POST /rpc HTTP/1.1\n\n", "400 " + error_body("HTTP lines require CRLF")},
        {"truncated", "POST /rpc HTTP/1.1\r\nHost: a",
         "400 " + error_body("truncated HTTP request")},
        {"no colon", post("Broken header\r\n", ""), "400 " + error_body("malformed HTTP header")},
        {"bad utf8", post("X-Name: \xff\r\n", ""),
         "400 " + error_body("invalid HTTP header encoding")},
        {"no framing", post("", ping),
         "411 " + error_body("Content-Length or chunked encoding is required")},
        {"both framings", post("Content-Length: 21\r\nTransfer-Encoding: chunked\r\n", ping),
         "400 " + error_body("Content-Length and Transfer-Encoding cannot be combined")},
        {"gzip", post("Transfer-Encoding: gzip\r\n", ping),
         "400 " + error_body("unsupported Transfer-Encoding")},
        {"signed length", post("Content-Length: +20\r\n", ping),
         "400 " + error_body("invalid Content-Length")},
        {"two lengths", post("Content-Length: 21\r\nContent-Length: 21\r\n", ping),
         "400 " + error_body("invalid Content-Length")},
        {"length over the limit", post("Content-Length: 8388609\r\n", ""),
         "413 " + error_body("request body exceeds 8388608 bytes")},
        {"length overflow", post("Content-Length: 99999999999999999999999\r\n", ""),
         "413 " + error_body("request body exceeds 8388608 bytes")},
        {"chunk over the limit", post("Transfer-Encoding: chunked\r\n", "800001\r\n"),
         "413 " + error_body("request body exceeds 8388608 bytes")},
        {"chunks summing over the limit",
         post("Transfer-Encoding: chunked\r\n", "1\r\n{\r\n800000\r\n"),
         "413 " + error_body("request body exceeds 8388608 bytes")},
        {"chunk size overflow", post("Transfer-Encoding: chunked\r\n", "10000000000000000\r\n"),
         "413 " + error_body("request body exceeds 8388608 bytes")},
        {"chunk size not hex", post("Transfer-Encoding: chunked\r\n", "1 \r\n"),
         "400 " + error_body("invalid chunk size")},
        {"empty chunk size", post("Transfer-Encoding: chunked\r\n", ";x\r\n"),
         "400 " + error_body("invalid chunk size")},
        {"chunk ending", post("Transfer-Encoding: chunked\r\n", "1\r\n{xx"),
         "400 " + error_body("invalid chunk ending")},
        {"chunk trailer", post("Transfer-Encoding: chunked\r\n", "0\r\nno colon\r\n\r\n"),
         "400 " + error_body("invalid chunk trailer")},
        {"expect", post("Expect: 100-continue\r\nContent-Length: 21\r\n", ping),
         "417 " + error_body("Expect is not supported; send the body directly")},
        {"head over the budget", post(big_head, ""),
         "431 " + error_body("HTTP headers or chunk framing exceed 16384 bytes")},
        {"body ends early", post("Content-Length: 30\r\n", ping),
         "400 " + error_body("cannot read request: unexpected end of request body")},
        {"array body", post("Content-Length: 2\r\n", "[]"),
         "400 " + error_body("JSON request needs a nonempty method string")},
        {"empty method", post("Content-Length: 13\r\n", R"({"method":""})"),
         "400 " + error_body("JSON request needs a nonempty method string")},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(read_outcome(c.bytes), c.expected) << c.name;
}

TEST(ApiRequestReader, LineBudgetIsExactly16384Bytes) {
    // Request line + token line + padding + blank line summing to exactly the budget.
    const std::string start = "POST /rpc HTTP/1.1\r\nX-Tervix-Token: " + std::string(kToken) +
                              "\r\nContent-Length: 21\r\n";
    // `start` is 20 + 50 + 20 = 90 bytes, the final blank line takes 2 and the empty padding
    // header 7, so the padding is 16384 - 90 - 2 - 7 = 16285 characters. The body is left out of
    // the sum, as it does not count towards this budget.
    const std::size_t pad = 16'384 - start.size() - 2 - std::string("X-P: \r\n").size();
    const std::string fits =
        start + "X-P: " + std::string(pad, 'p') + "\r\n\r\n" + R"({"method":"app.ping"})";
    // A head of exactly 16384 bytes is still accepted, so the comparison in the reader must be
    // inclusive.
    EXPECT_EQ(read_outcome(fits), "OK app.ping null");
    const std::string over =
        start + "X-P: " + std::string(pad + 1, 'p') + "\r\n\r\n" + R"({"method":"app.ping"})";
    // One more padding byte makes 16385. The status is enough here, as the table above already
    // checks the full message.
    EXPECT_EQ(read_outcome(over).substr(0, 3), "431");
}

TEST(ApiRequestReader, MalformedJsonNamesTheParserError) {
    // The declared 9 bytes are exactly what is sent, so the body is read whole and the failure
    // comes from the JSON parser, not from a body that ended early.
    const auto outcome = read_outcome(post("Content-Length: 9\r\n", "{\"method\""));
    // Only the fixed beginning and the presence of a position are checked, which leaves the parser
    // free to word its own message between them.
    EXPECT_EQ(outcome.rfind("400 {\"error\":\"malformed JSON: ", 0), 0u) << outcome;
    EXPECT_NE(outcome.find("line 1 column"), std::string::npos) << outcome;
}

TEST(ApiReplies, HeadsCarryExactReasonPhrases) {
    const std::pair<std::uint16_t, const char*> cases[] = {
        {200, "OK"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {411, "Length Required"},
        {413, "Content Too Large"},
        {417, "Expectation Failed"},
        {431, "Request Header Fields Too Large"},
        {503, "Service Unavailable"},
    };
    for (const auto& [status, phrase] : cases) EXPECT_EQ(api_reason_phrase(status), phrase);
    // The whole reply is compared byte for byte, so header order matters too. The length 32 is the
    // size of the body `{"error":"bad token","ok":false}`.
    EXPECT_EQ(api_reply_bytes(api_error_reply(403, "bad token")),
              "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 32\r\n"
              "Connection: close\r\n\r\n{\"error\":\"bad token\",\"ok\":false}");
}

TEST(ApiTokens, ThirtyTwoLowerHexDigitsNewEveryTime) {
    // A set drops duplicates, so 20 entries after 20 insertions mean that no token was repeated.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const auto token = make_token();
        EXPECT_TRUE(tervix::test_support::full_match(token, "[0-9a-f]{32}")) << token;
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 20u);
    EXPECT_TRUE(token_matches(kToken, kToken));
    // Length has to count in the comparison: an empty token must fail, and so must a 33-character
    // one whose first 32 characters are right.
    EXPECT_FALSE(token_matches("", kToken));
    EXPECT_FALSE(token_matches(std::string(kToken) + "0", kToken));
}

// ---- a real server on 127.0.0.1 ----

using tervix::test_support::connect_loopback;
using tervix::test_support::http_exchange;
using tervix::test_support::read_all;

// The length is computed from the body, so the framing is correct for whatever a test sends. The
// token is a parameter because some callers need a wrong one.
std::string rpc(std::string_view token, std::string_view body) {
    return fmt::format(
        "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
        "X-Tervix-Token: {}\r\nContent-Length: {}\r\n\r\n{}",
        token, body.size(), body);
}

TEST(ApiServer, RoundTripOnLoopbackChecksTheTokenAndTheBodyLimit) {
    // Declared before the server because its handler refers to them: locals are destroyed in
    // reverse order, so the server goes first and no call can reach a dead counter.
    std::atomic<int> concurrent{0};
    std::atomic<int> most{0};
    auto server = api_listen(std::string(kToken),
                             [&](const std::string& method, const json::JsonValue& params,
                                 const ApiStopFlag&) -> ApiResult {
                                 // The incremented value is the number of calls inside the
                                 // handler, this one included. The 5 ms sleep keeps each call
                                 // there long enough for overlapping ones to show up as 2 or more
                                 // in `most`.
                                 const int now = ++concurrent;
                                 most = std::max(most.load(), now);
                                 std::this_thread::sleep_for(5ms);
                                 --concurrent;
                                 // One method takes the error path; every other one echoes its
                                 // params, so a test can tell from the answer that its own request
                                 // was handled.
                                 if (method == "fail")
                                     return std::unexpected(std::string("no such photo"));
                                 return params;
                             });
    ASSERT_TRUE(server) << server.error();
    // Kept in a local because it is used again after stop().
    const auto port = (*server)->port();

    auto ok =
        http_exchange(port, rpc(kToken, R"({"method":"echo","params":{"b":1.0,"a":[true,null]}})"));
    EXPECT_EQ(ok.status, 200) << ok.raw;
    // The request has `b` before `a`, but the answer lists keys in sorted order. The number stays
    // `1.0` and is not shortened to `1`.
    EXPECT_EQ(ok.body, R"({"data":{"a":[true,null],"b":1.0},"ok":true})");
    EXPECT_NE(ok.raw.find("Connection: close\r\n"), std::string::npos);

    auto failed = http_exchange(port, rpc(kToken, R"({"method":"fail"})"));
    // A failing handler still yields HTTP 200, with `ok` false in the body. The other statuses in
    // this test report requests refused before they reach the handler.
    EXPECT_EQ(failed.status, 200);
    EXPECT_EQ(failed.body, R"({"error":"no such photo","ok":false})");

    // The length 17 matches the body, so the absent token header is the one reason for the
    // refusal.
    auto missing = http_exchange(
        port, "POST /rpc HTTP/1.1\r\nContent-Length: 17\r\n\r\n{\"method\":\"echo\"}");
    EXPECT_EQ(missing.status, 403);
    EXPECT_EQ(missing.body, R"({"error":"bad token","ok":false})");
    // A fresh token has the right form but not this server's value.
    auto wrong = http_exchange(port, rpc(make_token(), R"({"method":"echo"})"));
    EXPECT_EQ(wrong.status, 403);

    // An oversize body is refused (not truncated) while the client is still sending it.
    const std::string huge(kApiMaxBody + 1, ' ');
    auto oversize = http_exchange(port, rpc(kToken, huge));
    EXPECT_EQ(oversize.status, 413) << oversize.raw.substr(0, 200);
    EXPECT_EQ(oversize.body, R"({"error":"request body exceeds 8388608 bytes","ok":false})");

    // A body of exactly the limit is read whole.
    const std::string prefix = R"({"method":"echo","params":")";
    // The prefix takes 27 bytes and the closing quote and brace 2, leaving 8388608 - 27 - 2 =
    // 8388579 characters of text, which makes the body land exactly on the limit.
    const std::size_t text_size = kApiMaxBody - prefix.size() - 2;
    const std::string at_limit = prefix + std::string(text_size, 'x') + "\"}";
    ASSERT_EQ(at_limit.size(), kApiMaxBody);
    auto whole = http_exchange(port, rpc(kToken, at_limit));
    EXPECT_EQ(whole.status, 200);
    // The echo wraps the same text in the 21 bytes of `{"data":"","ok":true}`, so the size shows
    // whether any of it was lost without printing megabytes on failure.
    EXPECT_EQ(whole.body.size(), std::string(R"({"data":"","ok":true})").size() + text_size);

    // Several scripts at once: all answered, the handler never entered twice at a time.
    std::vector<std::thread> clients;
    std::atomic<int> answered{0};
    for (int i = 0; i < 6; ++i) {
        // `i` is captured by value because the loop variable moves on while the threads run. Each
        // client expects its own number back, so replies swapped between connections would not be
        // counted.
        clients.emplace_back([&, i] {
            auto r = http_exchange(
                port, rpc(kToken, fmt::format(R"({{"method":"echo","params":{}}})", i)));
            if (r.status == 200 && r.body == fmt::format(R"({{"data":{},"ok":true}})", i))
                ++answered;
        });
    }
    // All clients must be joined before the counters are read, and before `clients` is destroyed,
    // as destroying a joinable std::thread ends the process.
    for (auto& c : clients) c.join();
    EXPECT_EQ(answered.load(), 6);
    // This covers the earlier requests too: one call at a time over the whole life of the server.
    EXPECT_EQ(most.load(), 1);

    (*server)->stop();
    auto after = http_exchange(port, rpc(kToken, R"({"method":"echo"})"));
    EXPECT_EQ(after.status, 0);  // refused: nobody listens any more
}

TEST(ApiServer, AcceptedSocketsSendWithoutWaiting) {
    auto server = api_listen(std::string(kToken),
                             [](const std::string&, const json::JsonValue&,
                                const ApiStopFlag&) -> ApiResult { return json::JsonValue{}; });
    ASSERT_TRUE(server) << server.error();
    // The client socket stays open and silent while the modes are read, so there is an accepted
    // connection on the server side to look at.
    const int fd = connect_loopback((*server)->port());
    ASSERT_GE(fd, 0);
    const auto modes = tervix::test_support::server_socket_modes((*server)->port());
    ::close(fd);
    // At least one socket must have been seen, or the zero below would also hold when nothing was
    // counted.
    EXPECT_GE(modes.sockets, 1);
    EXPECT_EQ(modes.without_no_delay, 0);
    (*server)->stop();
}

// Answers whatever it is asked with a default JsonValue, which is sent as `"data":null`. For tests
// that are about connections and not about answers.
ApiHandler null_handler() {
    return [](const std::string&, const json::JsonValue&, const ApiStopFlag&) -> ApiResult {
        return json::JsonValue{};
    };
}

// The busy reply as a turned-away connection reads it before the server closes it.
bool answered_busy(int fd) {
    const std::string raw = read_all(fd);
    // The status must open the reply and the JSON must close it, so a cut-off reply fails. The
    // CRLF on both sides of Retry-After makes it match as a whole header line.
    return raw.starts_with("HTTP/1.1 503 Service Unavailable\r\n") &&
           raw.find("\r\nRetry-After: 1\r\n") != std::string::npos &&
           raw.ends_with(R"({"error":"the API is busy; try again in a moment","ok":false})");
}

TEST(ApiServer, SixteenIdleConnectionsAreKeptTheOldestMakesRoomAndTheRestTimeOut) {
    auto server = api_listen(std::string(kToken), null_handler());
    ASSERT_TRUE(server) << server.error();
    const auto port = (*server)->port();
    std::vector<int> idle;
    for (std::size_t i = 0; i < kApiMaxConnections; ++i) {
        idle.push_back(connect_loopback(port));
        ASSERT_GE(idle.back(), 0);
        // Accepted (and registered) in this order.
        const int accepted = static_cast<int>(i + 1);
        // The count has to reach i + 1 before the next client connects. Without this step the
        // server could register connections in another order, and idle.front() would not have to
        // be the oldest.
        ASSERT_EQ(tervix::test_support::server_socket_modes(port, accepted).sockets, accepted);
    }
    // A seventeenth is taken in; the oldest connection that never showed the token makes room,
    // answered busy before it is closed.
    const int extra = connect_loopback((*server)->port());
    ASSERT_GE(extra, 0);
    // The read comes back when the server has sent its reply and closed the connection, so it also
    // waits for the eviction to happen.
    EXPECT_TRUE(answered_busy(idle.front()));
    ::close(idle.front());
    // The evicted descriptor leaves the list so that it is not read or closed again below. With
    // the newcomer appended, the list is back at sixteen open connections.
    idle.erase(idle.begin());
    idle.push_back(extra);
    // Clients that send nothing get 408 once the 5 s request time has passed. (How soon after it
    // is BM_ApiTrickledRequestAnswer in bench/app/api_bench.cpp.)
    for (int fd : idle) {
        // Reading up to the close waits for the server's deadline, so no sleep is needed here.
        const auto raw = read_all(fd);
        EXPECT_EQ(raw.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << raw;
        EXPECT_NE(
            raw.find(
                R"({"error":"cannot read request: request read deadline exceeded","ok":false})"),
            std::string::npos)
            << raw;
        ::close(fd);
    }
}

TEST(ApiServer, WhenEveryConnectionShowedTheTokenTheSeventeenthIsTurnedAway) {
    auto server = api_listen(std::string(kToken), null_handler());
    ASSERT_TRUE(server) << server.error();
    // Sixteen callers with the token, each still sending its body.
    const std::string head = fmt::format(
        "POST /rpc HTTP/1.1\r\nX-Tervix-Token: {}\r\nContent-Length: 40\r\n\r\n", kToken);
    const auto port = (*server)->port();
    // Exactly the 40 bytes the head declares. Until the last of them arrives the server has to
    // keep each connection open.
    const std::string body = R"({"method":"app.ping","params":"0123456"})";
    ASSERT_EQ(body.size(), 40u);
    std::vector<int> callers;
    for (std::size_t i = 0; i < kApiMaxConnections; ++i) {
        callers.push_back(connect_loopback(port));
        ASSERT_GE(callers.back(), 0);
        ASSERT_EQ(::send(callers.back(), head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
    }
    // Every head read, then a first byte of every body: once the server has read those too it is
    // past each head, token and all.
    const auto all_read = [&] {
        const auto modes = tervix::test_support::server_socket_modes(port, 0);
        // The socket count belongs to the condition: zero unread bytes alone would also hold while
        // some of the sixteen were not yet accepted.
        return modes.sockets == static_cast<int>(kApiMaxConnections) && modes.unread_bytes == 0;
    };
    ASSERT_TRUE(tervix::test_support::wait_until(all_read));
    // One byte per caller goes out now and the other 39 after the seventeenth was turned away, so
    // all sixteen requests are unfinished at that moment.
    for (int fd : callers) ASSERT_EQ(::send(fd, body.data(), 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(tervix::test_support::wait_until(all_read));
    const int extra = connect_loopback(port);
    ASSERT_GE(extra, 0);
    // Here the newcomer gets the busy reply. In the test before it was the oldest idle connection,
    // because none of those had shown the token.
    EXPECT_TRUE(answered_busy(extra));
    ::close(extra);
    // None of the callers lost its place: each finishes its request.
    for (int fd : callers) {
        ASSERT_EQ(::send(fd, body.data() + 1, body.size() - 1, MSG_NOSIGNAL),
                  static_cast<ssize_t>(body.size() - 1));
    }
    // Reads start after every body is complete, so no caller's answer depends on another one still
    // sending.
    for (int fd : callers) {
        const auto raw = read_all(fd);
        EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << raw;
        ::close(fd);
    }
}

// A flood of connections that never send a byte: every one of them gets an HTTP status (the
// busy reply, or 408 for the last ones kept once their time is up), never a silent close, and a
// caller with the token that comes back after the flood is answered. (The last connections
// kept wait out the 5 s request time for their 408: the test takes that long.)
TEST(ApiServer, AFloodOfConnectionsIsAnsweredBusyWithRetryAfter) {
    auto server = api_listen(std::string(kToken), null_handler());
    ASSERT_TRUE(server) << server.error();
    const auto port = (*server)->port();
    constexpr int kFlood = 2000;
    constexpr int kFlooders = 8;
    // Each thread appends to its own inner vector, and the outer one has its full size from the
    // start, so the threads need no lock.
    std::vector<std::vector<int>> opened(kFlooders);
    std::vector<std::thread> flooders;
    for (int t = 0; t < kFlooders; ++t) {
        flooders.emplace_back([&, t] {
            // 2000 / 8 = 250 connections per thread. A different flood size should stay divisible
            // by the thread count, or the sum checked below no longer matches.
            for (int i = 0; i < kFlood / kFlooders; ++i) opened[t].push_back(connect_loopback(port));
        });
    }
    // No reply is read until all connections are open, so the busy reply of an early one has to
    // wait in its socket until the test gets to it.
    for (auto& flooder : flooders) flooder.join();
    int busy = 0, timed_out = 0;
    std::vector<std::string> unanswered;
    for (const auto& fds : opened) {
        for (int fd : fds) {
            ASSERT_GE(fd, 0);
            const std::string raw = read_all(fd);
            ::close(fd);
            if (raw.starts_with("HTTP/1.1 503 Service Unavailable\r\n") &&
                raw.find("\r\nRetry-After: 1\r\n") != std::string::npos) {
                ++busy;
            } else if (raw.starts_with("HTTP/1.1 408 Request Timeout\r\n")) {
                ++timed_out;
            } else if (unanswered.size() < 3) {
                // At most three samples are kept, so the failure message stays readable even if
                // hundreds of connections went unanswered.
                unanswered.push_back(raw.empty() ? "<closed without a reply>" : raw);
            }
        }
    }
    // Every connection must fall into one of the two groups; a silent close would leave the sum
    // short of 2000.
    EXPECT_EQ(busy + timed_out, kFlood) << ::testing::PrintToString(unanswered);
    // Only connections still held when the flood ends are left to run out their time, and the
    // server keeps no more than its connection limit.
    EXPECT_LE(timed_out, static_cast<int>(kApiMaxConnections));
    auto ping = http_exchange(port, rpc(kToken, R"({"method":"ping"})"));
    EXPECT_EQ(ping.status, 200) << ping.raw;
}

// Idle and trickling connections without the token cannot keep a caller with it out.
TEST(ApiServer, IdleAndTricklingSocketsDoNotStarveAnAuthenticatedCaller) {
    auto server = api_listen(std::string(kToken), null_handler());
    ASSERT_TRUE(server) << server.error();
    const auto port = (*server)->port();
    // These fill every place the server has, so each later caller needs one to be freed for it.
    std::vector<int> idle;
    for (std::size_t i = 0; i < kApiMaxConnections; ++i) {
        idle.push_back(connect_loopback(port));
        ASSERT_GE(idle.back(), 0);
    }
    std::atomic<bool> done{false};
    std::vector<std::thread> tricklers;
    for (int i = 0; i < 10; ++i) {
        tricklers.emplace_back([&] {
            // One byte of a request head every 300 ms; a new connection when the old one ends.
            const std::string head = "POST /rpc HTTP/1.1\r\nHost: 127.0.0.1\r\n";
            // The head is 20 + 17 = 37 bytes, about 11 s at 300 ms a byte, which is longer than
            // the 5 s request time. It has neither a token nor the closing blank line, so none of
            // these connections becomes a full request.
            while (!done) {
                const int fd = connect_loopback(port);
                if (fd < 0) continue;
                for (std::size_t k = 0; !done && k < head.size(); ++k) {
                    // MSG_NOSIGNAL turns a send on a connection the server has closed into an
                    // error instead of a SIGPIPE that would end the test process. The failure
                    // leads to a new connection.
                    if (::send(fd, &head[k], 1, MSG_NOSIGNAL) != 1) break;
                    std::this_thread::sleep_for(300ms);
                }
                ::close(fd);
            }
        });
    }
    // Gives the tricklers time to connect and start sending before the first real request.
    std::this_thread::sleep_for(500ms);
    int answered = 0;
    for (int i = 0; i < 12; ++i) {
        auto ping = http_exchange(port, rpc(kToken, R"({"method":"ping"})"));
        if (ping.status == 200 && ping.body == R"({"data":null,"ok":true})") ++answered;
        std::this_thread::sleep_for(100ms);
    }
    // EXPECT and not ASSERT: returning here would destroy threads that are still joinable, which
    // calls std::terminate.
    EXPECT_EQ(answered, 12);
    // Must be set before the joins, since the tricklers loop until they see it; each notices after
    // its current sleep of at most 300 ms.
    done = true;
    for (auto& t : tricklers) t.join();
    for (int fd : idle) ::close(fd);
}

// ---- the bridge, through the dispatcher and a fake shell ----

// The local API writes its discovery file under HOME: each test gets a temporary home.
class LocalApi : public ::testing::Test {
protected:
    void SetUp() override {
        home.emplace("tervix-api-test");
        home_ = home->path();
    }
    void TearDown() override {
        (void)stop_local_api();
        // The home goes after the API has stopped, because stopping removes the discovery file
        // that lies under it.
        home.reset();
    }
    // Optional so that SetUp can create it and TearDown can destroy it at a chosen moment, before
    // the fixture itself goes away.
    std::optional<tervix::test_support::TempHome> home;
    std::filesystem::path home_;
};

// The web UI's listener: answers each "tervix-api" event through `api_respond`.
void answer_forwarded(FakeShell& shell, std::size_t event_index, const std::string& result_json) {
    auto events = shell.wait_events(event_index + 1);
    ASSERT_GT(events.size(), event_index);
    const auto& event = events[event_index];
    ASSERT_EQ(event.event, "tervix-api");
    EXPECT_FALSE(event.label);
    auto payload = json::parse_json_value(event.payload);
    ASSERT_TRUE(payload);
    // The id in the event is what ties the answer to the waiting request, so it is read from the
    // payload and not assumed.
    const auto id = payload->find("id")->if_number()->u;
    auto call =
        shell.invoke("api_respond", fmt::format(R"({{"id":{},"result":{}}})", id, result_json));
    EXPECT_EQ(answer_text(FakeShell::wait(call)), "null");
}

TEST_F(LocalApi, StartsOnceWritesDiscoveryAndAnswersPostRpc) {
    FakeShell shell;
    auto first = answer_text(FakeShell::wait(shell.invoke("api_start")));
    const auto discovery = home_ / ".tervix" / "api.json";
    ASSERT_TRUE(std::filesystem::exists(discovery));
    std::ifstream in(discovery);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // Its content is already read. Removing it makes a second write visible: if the file exists
    // again after the next start, that start wrote it.
    std::filesystem::remove(discovery);
    // A second start answers the running API and writes no second discovery file.
    auto second = answer_text(FakeShell::wait(shell.invoke("api_start")));
    EXPECT_EQ(first, second);
    EXPECT_FALSE(std::filesystem::exists(discovery));
    // Group 1 is the port and group 2 the token; both are needed for every request below.
    const auto m = tervix::test_support::full_match_groups(
        first, R"re(\{"port":(\d+),"token":"([0-9a-f]{32})"\})re");
    ASSERT_TRUE(m) << first;
    const auto port = static_cast<std::uint16_t>(std::stoi((*m)[1]));
    const std::string token = (*m)[2];

    // The server runs inside the test process, so the recorded pid is this one.
    EXPECT_EQ(content,
              fmt::format(R"({{"pid":{},"port":{},"token":"{}"}})", ::getpid(), port, token));

    auto ping = http_exchange(port, rpc(token, R"({"method":"app.ping"})"));
    EXPECT_EQ(ping.status, 200);
    EXPECT_EQ(ping.body, R"({"data":{"app":"tervix","tervix":1},"ok":true})");
    // kToken is well formed but was not made by this start, so it must be refused.
    EXPECT_EQ(http_exchange(port, rpc(kToken, R"({"method":"app.ping"})")).status, 403);

    auto nodes = http_exchange(port, rpc(token, R"({"method":"registry.nodes"})"));
    EXPECT_EQ(nodes.status, 200);
    EXPECT_EQ(nodes.body.rfind(R"({"data":{"nodes":[{"inputs":)", 0), 0u)
        << nodes.body.substr(0, 200);

    // render.preview asks the page for its graph first; this page has no photograph open (its
    // active id is empty).
    std::thread empty_page([&] {
        answer_forwarded(shell, 0,
                         R"({"data":{"graph":{"graph_id":"g","nodes":[],"connections":[]},)"
                         R"("imageId":""}})");
    });
    // This call blocks until the page has answered the graph request, so the answering thread is
    // started first and joined after.
    auto preview = http_exchange(port, rpc(token, R"({"method":"render.preview"})"));
    empty_page.join();
    EXPECT_EQ(preview.status, 200);
    EXPECT_EQ(preview.body, R"({"error":"no active image","ok":false})");

    // Any other method goes to the UI and comes back with its answer.
    std::thread ui([&] { answer_forwarded(shell, 1, R"({"data":{"photos":5}})"); });
    auto forwarded =
        http_exchange(port, rpc(token, R"({"method":"graph.get","params":{"z":1,"a":2}})"));
    ui.join();
    EXPECT_EQ(forwarded.body, R"({"data":{"photos":5},"ok":true})");
    auto events = shell.wait_events(2);
    // Exactly two events for the four accepted requests: app.ping and registry.nodes were answered
    // without asking the page. The first event comes from render.preview, which asks for the graph
    // under a method name of its own.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(tervix::test_support::full_match(
        events[0].payload, R"(\{"id":\d+,"method":"graph.serialize","params":null\})"))
        << events[0].payload;
    // The params were sent as `z`, `a` and arrive as `a`, `z`: keys are sorted on the way through.
    EXPECT_TRUE(tervix::test_support::full_match(
        events[1].payload, R"(\{"id":\d+,"method":"graph.get","params":\{"a":2,"z":1\}\})"))
        << events[1].payload;

    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("api_stop"))), "null");
    EXPECT_FALSE(std::filesystem::exists(discovery));
    EXPECT_EQ(http_exchange(port, rpc(token, R"({"method":"app.ping"})")).status, 0);

    // A new start makes a new token.
    auto third = answer_text(FakeShell::wait(shell.invoke("api_start")));
    // The whole answer is searched for the old token, so a client still holding it cannot use the
    // restarted API.
    EXPECT_EQ(third.find(token), std::string::npos);
    // The discovery file holds the token: readable by its owner only.
    EXPECT_EQ(std::filesystem::status(discovery).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(LocalApi, StopSucceedsWithoutARunningApiAndRemovesALeftoverFile) {
    std::filesystem::create_directories(home_ / ".tervix");
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // stop.
    std::ofstream(home_ / ".tervix" / "api.json") << "{}";
    EXPECT_TRUE(stop_local_api());
    EXPECT_FALSE(std::filesystem::exists(home_ / ".tervix" / "api.json"));
}

TEST_F(LocalApi, StartsWithoutAHomeFolderAndWritesNoDiscoveryFile) {
    ::unsetenv("HOME");
    // The discovery file is optional: without HOME there is no path for it, and the server must
    // start and stop all the same.
    auto started = start_local_api(nullptr);
    ASSERT_TRUE(started) << started.error();
    EXPECT_FALSE(api_discovery_path());
    EXPECT_TRUE(stop_local_api());
}

TEST(ApiMethods, RegistryNodesListsEveryTypeOnceInIdOrder) {
    auto answer = json::parse_json_value(registry_nodes_json());
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(json::to_json_text(*answer->find("tervix")), "1");
    const auto& nodes = *answer->find("nodes")->if_array();
    // Adding or removing a node type changes this number, so it has to be updated along with the
    // registry.
    EXPECT_EQ(nodes.size(), 112u);
    std::string previous;
    std::size_t params_with_min = 0;
    for (const auto& node : nodes) {
        const auto& type = *node.find("type")->if_string();
        // The strict comparison rejects a repeated id as well as a wrong order.
        EXPECT_LT(previous, type);
        previous = type;
        EXPECT_EQ(json::to_json_text(*node.find("version")), "1");
        for (const auto& param : *node.find("params")->if_array()) {
            const auto* min = param.find("min")->if_number();
            const std::string hard_min = json::to_json_text(*param.find("hard_min"));
            EXPECT_EQ(json::to_json_text(*param.find("hard_max")), "null");
            // A minimum of zero or more gives the hard minimum 0.0; a negative one, or one that is
            // no number, gives null. For example, a `min` of 0.5 yields `0.0` and a `min` of -1
            // yields `null`. The hard maximum is null in both cases.
            if (min != nullptr && min->as_f64() >= 0) {
                EXPECT_EQ(hard_min, "0.0") << type;
                ++params_with_min;
            } else {
                EXPECT_EQ(hard_min, "null") << type;
            }
        }
        for (const char* ports : {"inputs", "outputs"}) {
            for (const auto& port : *node.find(ports)->if_array()) {
                const auto& kind = *port.find("kind")->if_string();
                EXPECT_TRUE(kind == "image" || kind == "mask" || kind == "channel") << kind;
            }
        }
    }
    // Shows that the first branch was taken at least once; otherwise its check could pass without
    // ever running.
    EXPECT_GT(params_with_min, 0u);
}

TEST(ApiMethods, UiNodeLabelIsTheTrimmedNameOrTheId) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":"  Sky  "})", "Sky"}, {R"({"name":"   "})", "node-7"},
        {R"({"name":""})", "node-7"},     {R"({"name":5})", "node-7"},
        {R"({"opacity":1})", "node-7"},   {R"({"name":"\tLeft eye\n"})", "Left eye"},
        // White space beyond ASCII: a no-break space and an ideographic space.
        {R"({"name":"\u00a0Sky\u3000"})", "Sky"}, {R"({"name":"\u2003"})", "node-7"},
    };
    for (const auto& [params, label] : cases) {
        auto value = json::parse_json_value(params);
        ASSERT_TRUE(value) << params;
        EXPECT_EQ(ui_node_label("node-7", *value), label) << params;
    }
}

TEST(ApiForwarding, AnswersAreReadForErrorAndData) {
    struct Case {
        const char* answer;
        const char* outcome;
    };
    // A string under `error` wins even when `data` is present. An `error` that is not a string is
    // ignored and `data` counts, and an answer without either reads as null.
    const Case cases[] = {
        {R"({"data":5})", "5"},
        {R"({})", "null"},
        {R"({"error":"no photo open","data":1})", "ERR no photo open"},
        {R"({"error":7,"data":1})", "1"},
    };
    FakeShell shell;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Capturing `i` by reference works because the thread is joined before the loop moves on.
        // The shell is shared by all cases, so case i answers event i.
        std::thread ui([&] { answer_forwarded(shell, i, cases[i].answer); });
        auto result = forward_api_call(shell.hooks(), "app.state", json::JsonValue{}, stop);
        ui.join();
        EXPECT_EQ(result ? json::to_json_text(*result) : "ERR " + result.error(), cases[i].outcome)
            << cases[i].answer;
    }
}

// The table of forwarded requests is not one of the app's timed locks: registering a request,
// releasing it on its way out (here: no window to ask) and dropping an answer for an unknown id
// add nothing to the thread's wait for the session and catalog locks.
TEST(ApiForwarding, ThePendingTableIsNotATimedLock) {
    // A thread of its own starts with its own lock-wait total, untouched by other tests. ASSERT
    // inside the lambda leaves just the lambda, and the join still follows.
    std::thread([] {
        const AppHooks no_window;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        // Taken after the hooks and the flag are built, so the comparison covers nothing but the
        // hundred rounds of registering, releasing and dropping.
        const auto before = to_duration(thread_lock_wait());
        for (int i = 0; i < 100; ++i) {
            auto refused = forward_api_call(no_window, "app.state", json::JsonValue{}, stop);
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error(), "no window can answer API requests");
            deliver_api_answer(999'999'999, json::JsonValue{});
        }
        EXPECT_EQ(to_duration(thread_lock_wait()), before);
    }).join();
}

TEST(ApiForwarding, TimeLimitsStopAndLateAnswers) {
    // The limit depends on the method name: an hour for the export, ten minutes for stack and
    // panorama work, and 10 s for ordinary requests.
    EXPECT_EQ(api_forward_limit("export.run"), 3600s);
    EXPECT_EQ(api_forward_limit("stack.bake"), 600s);
    EXPECT_EQ(api_forward_limit("stack.create"), 600s);
    EXPECT_EQ(api_forward_limit("pano.create"), 600s);
    EXPECT_EQ(api_forward_limit("graph.serialize"), 10s);
    EXPECT_EQ(api_forward_limit("app.state"), 10s);

    FakeShell shell;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // The explicit 120 ms replaces the 10 s this method would get, which keeps the test short.
    // Nobody answers, so the wait has to run out.
    auto silent = forward_api_call(shell.hooks(), "app.state", json::JsonValue{}, stop, 120ms);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), "frontend did not answer");

    // The late answer for that id is dropped, and api_respond still succeeds.
    auto events = shell.wait_events(1);
    auto payload = json::parse_json_value(events[0].payload);
    // This id was really issued, but its request has already given up, unlike 999999 below, for
    // which no request is waiting either.
    const auto late_id = payload->find("id")->if_number()->u;
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke(
                  "api_respond", fmt::format(R"({{"id":{},"result":{{"data":1}}}})", late_id)))),
              "null");
    EXPECT_EQ(answer_text(FakeShell::wait(
                  shell.invoke("api_respond", R"({"id":999999,"result":{"data":1}})"))),
              "null");
    // An unknown id is quietly accepted, but a negative one fails while the arguments are decoded,
    // because the id is an unsigned 64-bit number.
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("api_respond", R"({"id":-1,"result":1})"))),
              "ERR invalid args `id` for command `api_respond`: invalid value: integer `-1`, "
              "expected u64");

    // Stopping the API while a request waits ends it (instead of the hour export.run may take; how
    // soon is BM_ApiForwardStop in bench/app/api_bench.cpp).
    std::thread stopper([&] {
        // The delay lets the request below start waiting first, so that the flag interrupts a wait
        // and does not merely refuse a new request.
        std::this_thread::sleep_for(100ms);
        stop->store(true);
    });
    // No limit is passed, so the method's own 3600 s applies and a prompt return can come only
    // from the flag.
    auto stopped = forward_api_call(shell.hooks(), "export.run", json::JsonValue{}, stop);
    stopper.join();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "API stopped");
    // The flag stays set, so a request made after the stop gets the same error.
    EXPECT_EQ(forward_api_call(shell.hooks(), "x", json::JsonValue{}, stop).error(), "API stopped");
}

}  // namespace
}  // namespace tervix::app::api_test
