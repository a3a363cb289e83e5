// The share's answers on the wire: the head's exact bytes, the HTTP date computed from the day
// count, and whole answers written over a real socket pair, including a visitor that leaves
// before the answer is written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>
#include <thread>

#include "app/serve/share_response.h"
#include "support/text_match.h"

namespace tervix::app::serve {
namespace {

// One row of the date table: seconds since 1970-01-01 UTC and the exact header text expected for
// them.
struct DateCase {
    std::int64_t seconds;
    const char* text;
};

// The rows sit where a day count can go wrong. 86'399 is the last second of day 0 and 86'400 the
// first of day 1, so date and weekday must turn together. 68'169'600 is day 789: 365 + 365 days
// for 1970 and 1971, then 59 more, which lands on 29 February 1972. 1'709'208'000 leaves 43'200
// seconds over, hence 12:00:00.
TEST(ShareResponse, HttpDateComesFromTheDayCount) {
    const DateCase cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {-1, "Thu, 01 Jan 1970 00:00:00 GMT"},  // a clock before 1970 counts as the epoch
        {86'399, "Thu, 01 Jan 1970 23:59:59 GMT"},
        {86'400, "Fri, 02 Jan 1970 00:00:00 GMT"},
        {68'169'600, "Tue, 29 Feb 1972 00:00:00 GMT"},
        {951'782'400, "Tue, 29 Feb 2000 00:00:00 GMT"},  // a leap year of 400
        {1'709'208'000, "Thu, 29 Feb 2024 12:00:00 GMT"},
        {4'107'542'400, "Mon, 01 Mar 2100 00:00:00 GMT"},  // 2100 has no 29 February
        {253'402'300'799, "Fri, 31 Dec 9999 23:59:59 GMT"},
    };
    for (const DateCase& c : cases) EXPECT_EQ(http_date(c.seconds), c.text) << c.seconds;
}

struct HeadCase {
    ShareResponse response;
    std::string bytes;
};

TEST(ShareResponse, HeadBytes) {
    // The two extra headers must come out between Date and Content-Length, in the order given
    // here. It is a named variable because the nested braces would be hard to read inside the
    // table.
    ShareResponse redirect{303, {{"Location", "/t/abc/"}, {"X-Two", "a, b"}}, {}};
    const HeadCase cases[] = {
        {{200, {}, {}},
         "HTTP/1.1 200 OK\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Length: 0\r\n"
         "Connection: close\r\n\r\n"},
        {{418, {}, "tea"},
         "HTTP/1.1 418 \r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\nContent-Length: 3\r\n"
         "Connection: close\r\n\r\n"},
        {redirect,
         "HTTP/1.1 303 See Other\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
         "Location: /t/abc/\r\nX-Two: a, b\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"},
    };
    for (const HeadCase& c : cases) {
        // The second argument is the time in seconds; a fixed 0 makes the Date line constant, so
        // whole heads can be compared byte for byte. Content-Length follows from the body: "tea"
        // gives 3, an empty body still gives 0.
        EXPECT_EQ(share_response_head(c.response, 0), c.bytes) << c.response.status;
    }
    // A status without a known phrase, here 500 and 0, gives an empty one. The head then keeps the
    // space after the number, as the 418 row above shows.
    for (auto [status, phrase] : {std::pair<int, const char*>{200, "OK"},
                                  {303, "See Other"},
                                  {400, "Bad Request"},
                                  {404, "Not Found"},
                                  {405, "Method Not Allowed"},
                                  {431, "Request Header Fields Too Large"},
                                  {503, "Service Unavailable"},
                                  {500, ""},
                                  {0, ""}}) {
        EXPECT_EQ(share_reason_phrase(static_cast<std::uint16_t>(status)), phrase) << status;
    }
}

// A connected pair: the writer's end and the reader's.
struct SocketPair {
    // -1 means "not open". Both ends stay at -1 when socketpair fails, which is what the tests'
    // ASSERT_GE on the writer catches.
    int writer = -1;
    int reader = -1;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            writer = fds[0];
            reader = fds[1];
        }
    }
    ~SocketPair() {
        if (writer >= 0) ::close(writer);
        if (reader >= 0) ::close(reader);
    }
    // Everything the reader gets until the writer's end is closed.
    std::string read_all() {
        ::close(writer);
        // Closing the writer gives the loop below its end of stream; without that the last read
        // would block. The reset keeps the destructor from closing the same number again.
        writer = -1;
        std::string bytes;
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(reader, chunk, sizeof chunk);
            if (n > 0) {
                bytes.append(chunk, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return bytes;
            }
        }
    }
};

// write_share_response takes no time argument, so its Date cannot be predicted. The pattern spans
// the full line with both line ends: a malformed date does not match, stays in the text and fails
// the comparison.
std::string with_date_blanked(const std::string& wire) {
    return test_support::replace_all(
        wire,
        "\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
        "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n",
        "\r\nDate: *\r\n");
}

TEST(ShareResponse, WritesTheWholeAnswerAndLeavesTheBodyOutForHead) {
    const std::string body(1000, 'x');
    struct WriteCase {
        bool head_only;
        std::string expected;
    };
    const std::string head =
        "HTTP/1.1 200 OK\r\nDate: *\r\nContent-Type: image/webp\r\nContent-Length: 1000\r\n"
        "Connection: close\r\n\r\n";
    // Both rows expect Content-Length: 1000. The head-only answer announces the length of the body
    // it leaves out.
    for (const WriteCase& c : {WriteCase{false, head + body}, WriteCase{true, head}}) {
        SocketPair pair;
        ASSERT_GE(pair.writer, 0);
        ShareResponse response{200, {{"Content-Type", "image/webp"}}, body};
        // The pair's buffer holds the whole answer, so the write needs no reader running.
        ASSERT_TRUE(write_share_response(pair.writer, response, c.head_only).has_value());
        EXPECT_EQ(with_date_blanked(pair.read_all()), c.expected) << c.head_only;
    }
}

// Atomic because the handler may interrupt either the writing thread or the visitor thread.
std::atomic<int> g_sigpipes{0};
void count_sigpipe(int) {
    g_sigpipes.fetch_add(1);
}

TEST(ShareResponse, AVisitorThatLeftGivesAnErrorAndNoSignal) {
    struct sigaction counting {};
    counting.sa_handler = count_sigpipe;
    sigemptyset(&counting.sa_mask);
    struct sigaction before {};
    // The counter goes in before the first write. SIGPIPE's default action would end the test
    // program, whereas a counted signal shows up as a plain failure at the end.
    ASSERT_EQ(::sigaction(SIGPIPE, &counting, &before), 0);

    // Gone before the answer, and gone in the middle of a body larger than the pair's buffer.
    for (bool read_some : {false, true}) {
        SocketPair pair;
        ASSERT_GE(pair.writer, 0);
        std::thread visitor;
        if (read_some) {
            // The visitor takes at most 1024 bytes, then shuts both directions down. The
            // descriptor is copied into the thread and stays open, so the pair's destructor still
            // closes it.
            visitor = std::thread([fd = pair.reader] {
                char chunk[1024];
                (void)::read(fd, chunk, sizeof chunk);
                ::shutdown(fd, SHUT_RDWR);
            });
        } else {
            ::close(pair.reader);
            pair.reader = -1;
        }
        // 8 << 20 is 8'388'608 bytes, too much for the pair to buffer, so the write is still under
        // way when the visitor leaves.
        ShareResponse response{200, {}, std::string(8 << 20, 'p')};
        auto written = write_share_response(pair.writer, response, false);
        // Joined before the assertion: a failed ASSERT returns from the test, and destroying a
        // joinable thread would terminate the program.
        if (visitor.joinable()) visitor.join();
        ASSERT_FALSE(written.has_value()) << read_some;
        EXPECT_EQ(written.error().code, EPIPE) << written.error().text;
        EXPECT_FALSE(written.error().text.empty());
    }
    EXPECT_EQ(g_sigpipes.load(), 0);
    ::sigaction(SIGPIPE, &before, nullptr);
}

}  // namespace
}  // namespace tervix::app::serve
