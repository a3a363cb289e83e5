// The share's request reading and routing: the pure reader and router over heads, and the
// answers' wire form.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/serve/pages.h"
#include "app/serve/request.h"
#include "support/temp_dir.h"

namespace tervix::app::serve {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_fixture;

const std::string kToken(64, 'a');

// A share of two listed items with rendered files, one unlisted file beside them, and a canary
// with the token's name one folder up.
struct Fixture {
    TempDir root{"tervix-share-request"};
    ShareContext context;
    Fixture() {
        fs::create_directories(root / "cache");
        write_fixture(root / "cache" / "IMG_1.webp", "RIFF-one");
        write_fixture(root / "cache" / "a_b.webp", "RIFF-ab");
        write_fixture(root / "cache" / "stranger.webp", "RIFF-stranger");
        write_fixture(root / "share-token.webp", "CANARY");
        write_fixture(root / "share-token", "CANARY");
        context.token = kToken;
        context.name = "Trip";
        context.cache_dir = root / "cache";
        context.stop = std::make_shared<std::atomic<bool>>(false);
        context.state = std::make_shared<ShareState>();
        context.state->items = {{"IMG_1", "one.jpg", 0}, {"a_b", "ab.jpg", 0}};
    }
    ShareAnswer ask(std::string_view request_line) const {
        ShareHead head{HeadOutcome::Complete, std::string(request_line) + "\r\nHost: x"};
        return answer_share_request(head, context);
    }
};

std::string type_of(const ShareResponse& response) {
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Type") return value;
    }
    return "";
}

TEST(ShareRequest, RoutesUnderTheToken) {
    Fixture f;
    const std::string t = "/t/" + kToken;
    struct Case {
        std::string line;
        int status;
        std::string type;
        std::string body_has;
    } cases[] = {
        {"GET " + t + "/ HTTP/1.1", 200, "text/html; charset=utf-8", "\"server\":true"},
        {"GET " + t + " HTTP/1.1", 200, "text/html; charset=utf-8", "\"server\":true"},
        {"GET " + t + "/?x=1 HTTP/1.1", 200, "text/html; charset=utf-8", "\"server\":true"},
        {"GET " + t + "/live HTTP/1.1", 200, "text/html; charset=utf-8", "live - Tervix"},
        {"GET " + t + "/live/ HTTP/1.1", 200, "text/html; charset=utf-8", "live - Tervix"},
        {"GET " + t + "/view//view/IMG_1 HTTP/1.1", 200, "text/html; charset=utf-8",
         "\"id\":\"IMG_1\""},
        {"GET " + t + "/view/ HTTP/1.1", 404, "text/plain", "not found"},
        {"GET " + t + "/view/nope HTTP/1.1", 404, "text/plain", "not found"},
        {"GET " + t + "/manifest.json?v=3 HTTP/1.1", 200, "application/json", "\"live\":null"},
        {"GET " + t + "/MANIFEST.json HTTP/1.1", 404, "text/plain", "not found"},
        {"GET " + t + "/img/IMG_1.webp HTTP/1.1", 200, "image/webp", "RIFF-one"},
        {"GET " + t + "/img/IMG_1.jpg HTTP/1.1", 200, "image/webp", "RIFF-one"},
        {"GET " + t + "/thumb/IMG_1.webp?v=2 HTTP/1.1", 200, "image/webp", "RIFF-one"},
        {"GET " + t + "/img/a%5Fb.webp HTTP/1.1", 200, "image/webp", "RIFF-ab"},
        {"GET " + t + "/img/a%5fb.jpg HTTP/1.1", 200, "image/webp", "RIFF-ab"},
        {"GET " + t + "/img/.webp HTTP/1.1", 404, "text/plain", "not found"},
        {"GET " + t + "/img/IMG_1.png HTTP/1.1", 404, "text/plain", "not found"},
        {"GET " + t + "/img/stranger.webp HTTP/1.1", 404, "text/plain", "not found"},
        {"GET " + t + "x/ HTTP/1.1", 404, "text/plain", "not found"},
        {"GET /t/WRONG/ HTTP/1.1", 404, "text/plain", "not found"},
        {"GET / HTTP/1.1", 404, "text/plain", "not found"},
        {"GET /t/" + kToken.substr(0, 63) + "b/ HTTP/1.1", 404, "text/plain", "not found"},
        {"GET / HTTP/1.9", 404, "text/plain", "not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ShareAnswer answer = f.ask(c.line);
        EXPECT_EQ(answer.response.status, c.status);
        EXPECT_EQ(type_of(answer.response), c.type);
        EXPECT_NE(answer.response.body.find(c.body_has), std::string::npos)
            << answer.response.body.substr(0, 200);
        EXPECT_FALSE(answer.head_only);
    }
}

TEST(ShareRequest, PathsThatClimbOrSmuggleNeverLeaveTheListedFiles) {
    Fixture f;
    // A listed id whose file is a symlink to the canary is not followed either.
    f.context.state->items.push_back({"linked", "linked.jpg", 0});
    ASSERT_EQ(::symlink((f.root / "share-token.webp").c_str(),
                        (f.root / "cache" / "linked.webp").c_str()),
              0);
    const std::string t = "/t/" + kToken;
    const std::string targets[] = {
        t + "/img/..%2F..%2Fshare-token.webp",
        t + "/img/..%2Fshare-token.webp",
        t + "/img/%2e%2e%2fshare-token.webp",
        t + "/img/%2E%2E/share-token.webp",
        t + "/img/../share-token.webp",
        t + "/img/..\\share-token.webp",
        t + "/img/%5c..%5cshare-token.webp",
        t + "/img/IMG_1%00.webp",
        t + "/img/IMG_1.webp/..",
        t + "/img/IMG_1.webp%00.webp",
        t + "/thumb/%252e%252e%252fshare-token.webp",
        t + "/img/linked.webp",
        t + "/view/..%2F..%2Fshare-token",
        t + "/../share-token",
        t + "/%2e%2e/share-token",
    };
    for (const std::string& target : targets) {
        SCOPED_TRACE(target);
        const ShareAnswer answer = f.ask("GET " + target + " HTTP/1.1");
        EXPECT_EQ(answer.response.status, 404);
        EXPECT_EQ(answer.response.body, "not found");
    }
}

TEST(ShareRequest, MethodsAndMalformedLines) {
    Fixture f;
    const std::string t = "/t/" + kToken + "/";
    struct Case {
        std::string line;
        int status;
        std::string body;
    } cases[] = {
        {"get " + t + " HTTP/1.1", 405, "method not allowed"},
        {"POST / HTTP/1.1", 405, "method not allowed"},
        {"POST " + t + "manifest.json HTTP/1.1", 405, "method not allowed"},
        {"PUT " + t + "img/IMG_1.webp HTTP/1.1", 405, "method not allowed"},
        {"DELETE " + t + "img/IMG_1.webp HTTP/1.1", 405, "method not allowed"},
        {"OPTIONS * HTTP/1.1", 400, "bad request"},  // the target must begin with "/"
        {"OPTIONS / HTTP/1.1", 405, "method not allowed"},
        {"GET / HTTP/2.0", 400, "bad request"},
        {"GET  / HTTP/1.1", 400, "bad request"},
        {"GET / HTTP/1.1 x", 400, "bad request"},
        {"GET / HTTP/1.1 ", 400, "bad request"},
        {"GET / HTTP/1", 400, "bad request"},
        {"GET /", 400, "bad request"},
        {"GET x HTTP/1.1", 400, "bad request"},
        {"", 400, "bad request"},
        {"GET /\xff HTTP/1.1", 400, "bad request"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const ShareAnswer answer = f.ask(c.line);
        EXPECT_EQ(answer.response.status, c.status);
        EXPECT_EQ(answer.response.body, c.body);
        const bool has_allow =
            std::find(answer.response.headers.begin(), answer.response.headers.end(),
                      std::pair<std::string, std::string>("Allow", "GET, HEAD")) !=
            answer.response.headers.end();
        EXPECT_EQ(has_allow, c.status == 405);
    }
}

TEST(ShareRequest, HeadAnswersTheSameHeadWithoutTheBody) {
    Fixture f;
    const ShareAnswer get = f.ask("GET /t/" + kToken + "/manifest.json HTTP/1.1");
    const ShareAnswer head = f.ask("HEAD /t/" + kToken + "/manifest.json HTTP/1.1");
    EXPECT_TRUE(head.head_only);
    EXPECT_EQ(head.response.body, get.response.body);  // its length goes into the head
    const std::string wire = share_response_head(head.response, 0);
    EXPECT_NE(wire.find(fmt::format("Content-Length: {}\r\n", get.response.body.size())),
              std::string::npos);
    // Errors keep their body also for HEAD.
    EXPECT_FALSE(f.ask("HEAD / HTTP/2.0").head_only);
}

TEST(ShareRequest, TheBareRootRedirectsOnlyInAnOpenShare) {
    Fixture f;
    EXPECT_EQ(f.ask("GET / HTTP/1.1").response.status, 404);
    f.context.simple = true;
    const ShareAnswer root = f.ask("GET / HTTP/1.1");
    EXPECT_EQ(root.response.status, 303);
    ASSERT_EQ(root.response.headers.size(), 1u);
    EXPECT_EQ(root.response.headers[0].first, "Location");
    EXPECT_EQ(root.response.headers[0].second, "/t/" + kToken + "/");
    EXPECT_NE(share_response_head(root.response, 0).find("Content-Length: 0\r\n"),
              std::string::npos);
    // Stray paths of an open share do not hand out the token.
    for (const char* line : {"GET /favicon.ico HTTP/1.1", "GET /t/x/ HTTP/1.1"}) {
        const ShareAnswer answer = f.ask(line);
        EXPECT_EQ(answer.response.status, 404) << line;
        EXPECT_EQ(share_response_head(answer.response, 0).find(kToken), std::string::npos);
    }
}

TEST(ShareRequest, NoAnswerOffTheTokenCarriesTheToken) {
    Fixture f;
    for (const char* line : {"GET / HTTP/1.1", "GET /t/WRONG/ HTTP/1.1", "POST / HTTP/1.1",
                             "GET / HTTP/2.0", "HEAD /t/ HTTP/1.1"}) {
        const ShareAnswer answer = f.ask(line);
        const std::string wire = share_response_head(answer.response, 0) + answer.response.body;
        EXPECT_EQ(wire.find(kToken), std::string::npos) << line;
    }
}

// A byte source over a text, handing out at most `piece` bytes per read.
ApiByteSource source_over(const std::string& bytes, std::size_t piece) {
    auto at = std::make_shared<std::size_t>(0);
    return [&bytes, piece, at](std::span<char> into) -> std::expected<std::size_t, ApiIoError> {
        const std::size_t n = std::min({piece, into.size(), bytes.size() - *at});
        std::memcpy(into.data(), bytes.data() + *at, n);
        *at += n;
        return n;
    };
}

TEST(ShareRequest, HeadSizeLimit) {
    const std::string line = "GET / HTTP/1.1\r\nX: ";
    struct Case {
        std::size_t head_size;
        bool ended;
        HeadOutcome outcome;
    } cases[] = {
        {kShareMaxHead, true, HeadOutcome::Complete},
        {kShareMaxHead + 1, true, HeadOutcome::Oversize},
        {kShareMaxHead + 1, false, HeadOutcome::Oversize},
        {100, false, HeadOutcome::Dropped},  // the visitor closed before the blank line
    };
    for (const Case& c : cases) {
        for (std::size_t piece : {1u, 7u, 2048u}) {
            SCOPED_TRACE(fmt::format("{} {} {}", c.head_size, c.ended, piece));
            std::string bytes = line + std::string(c.head_size - line.size(), 'y');
            if (c.ended) bytes += "\r\n\r\nbody";
            if (!c.ended && c.outcome == HeadOutcome::Oversize) bytes += std::string(5000, 'z');
            const ShareHead head = read_share_head(source_over(bytes, piece));
            EXPECT_EQ(head.outcome, c.outcome);
            if (c.outcome == HeadOutcome::Complete) {
                EXPECT_EQ(head.head.size(), c.head_size);
            }
        }
    }
    Fixture f;
    EXPECT_EQ(answer_share_request({HeadOutcome::Oversize, ""}, f.context).response.status, 431);
    EXPECT_EQ(answer_share_request({HeadOutcome::Oversize, ""}, f.context).response.body,
              "request too large");
}

TEST(ShareRequest, PercentDecodingIsOneStep) {
    const std::pair<std::string, std::string> cases[] = {
        {"a%5Fb", "a_b"},
        {"a%5fb", "a_b"},
        {"%zz", "%zz"},
        {"x%4", "x%4"},
        {"%", "%"},
        {"a+b", "a+b"},
        {"%252e", "%2e"},
        {"%2e%2e%2F", "../"},
        {"%ff", "\xef\xbf\xbd"},
        {"%C3%A9", "\xc3\xa9"},
        {"%00", std::string(1, '\0')},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode_text(in), out) << in;
}

TEST(ShareRequest, WireForm) {
    EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http_date(-5), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(http_date(1'700'000'000), "Tue, 14 Nov 2023 22:13:20 GMT");
    ShareResponse response = make_share_response(405, "text/plain", "method not allowed");
    response.headers.emplace_back("Allow", "GET, HEAD");
    add_share_fixed_headers(response);
    const std::string head = share_response_head(response, 0);
    EXPECT_TRUE(head.starts_with("HTTP/1.1 405 Method Not Allowed\r\nDate: "));
    EXPECT_NE(head.find(" GMT\r\nContent-Type: text/plain\r\nAllow: GET, HEAD\r\n"
                        "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n"
                        "Content-Length: 18\r\nConnection: close\r\n\r\n"),
              std::string::npos)
        << head;
    EXPECT_TRUE(head.ends_with("\r\n\r\n"));
    for (auto [status, phrase] : {std::pair{200, "OK"},
                                  {303, "See Other"},
                                  {400, "Bad Request"},
                                  {404, "Not Found"},
                                  {431, "Request Header Fields Too Large"},
                                  {503, "Service Unavailable"}}) {
        EXPECT_TRUE(share_response_head(make_share_response(status, "text/plain", ""), 0)
                        .starts_with(fmt::format("HTTP/1.1 {} {}\r\n", status, phrase)));
    }
}

}  // namespace
}  // namespace tervix::app::serve
