// The LAN share over real sockets on loopback: starting and stopping, the link, the manifest and
// versions, the connection limits and the slow-visitor time-outs, and the stored token.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include "app/serve/request.h"
#include "app/serve/server.h"
#include "app/serve/share_client.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "support/wait.h"

namespace tervix::app::serve {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::write_fixture;
using testing::body_of;
using testing::exchange;
using testing::header_of;
using testing::status_of;

std::uint16_t port_of(const std::string& url) {
    const auto m = test_support::search_groups(url, R"(^http://[0-9.]+:([0-9]+)/)");
    EXPECT_TRUE(m) << url;
    return m ? static_cast<std::uint16_t>(std::stoi((*m)[1])) : std::uint16_t{0};
}

struct RunningFixture {
    TempDir root{"tervix-share-server"};
    std::string token = std::string(64, 'c');
    ShareInfo info;
    std::uint16_t port = 0;
    explicit RunningFixture(bool simple = false) {
        fs::create_directories(root / "cache");
        write_fixture(root / "cache" / "k1.webp", "RIFF-k1");
        write_fixture(root / "cache" / "k2.webp", "RIFF-k2");
        write_fixture(root / "cache" / "k3.webp", "RIFF-k3");
        auto started =
            start_share_server("Trip", {{"k1", "a.jpg"}, {"k2", "b.jpg"}, {"k3", "c.jpg"}},
                               root / "cache", "127.0.0.1:0", token, simple);
        EXPECT_TRUE(started) << started.error();
        if (started) info = *started;
        port = port_of(info.url);
    }
    ~RunningFixture() { stop_share_server(); }
    std::string get(const std::string& path, std::string_view method = "GET") const {
        return exchange("127.0.0.1", port,
                        fmt::format("{} /t/{}{} HTTP/1.1\r\nHost: x\r\n\r\n", method, token, path))
            .reply;
    }
};

TEST(ShareServer, StartAnswersTheLinkAndServesUntilStopped) {
    RunningFixture f;
    EXPECT_EQ(f.info.name, "Trip");
    EXPECT_EQ(f.info.count, 3u);
    EXPECT_FALSE(f.info.open);
    EXPECT_EQ(f.info.url, fmt::format("http://127.0.0.1:{}/t/{}/", f.port, f.token));
    ASSERT_TRUE(share_status());
    EXPECT_EQ(share_status()->url, f.info.url);
    EXPECT_EQ(running_share_cache_dir(), f.root / "cache");

    const std::string page = f.get("/");
    EXPECT_EQ(status_of(page), 200);
    EXPECT_EQ(header_of(page, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header_of(page, "Referrer-Policy"), "no-referrer");
    EXPECT_EQ(header_of(page, "Connection"), "close");
    EXPECT_EQ(body_of(f.get("/img/k2.jpg")), "RIFF-k2");

    stop_share_server();
    EXPECT_FALSE(share_status());
    EXPECT_FALSE(running_share_cache_dir());
    EXPECT_EQ(testing::connect_from("127.0.0.1", "127.0.0.1", f.port), -1);
    stop_share_server();  // twice is harmless
}

TEST(ShareServer, ManifestVersionsAndTheLivePhoto) {
    RunningFixture f;
    EXPECT_EQ(body_of(f.get("/manifest.json")),
              R"({"items":[{"id":"k1","name":"a.jpg","v":0},{"id":"k2","name":"b.jpg","v":0},)"
              R"({"id":"k3","name":"c.jpg","v":0}],"live":null,"name":"Trip"})");
    EXPECT_FALSE(touch_share_item("nope", true));
    EXPECT_TRUE(touch_share_item("k2", false));
    EXPECT_TRUE(touch_share_item("k2", true));
    EXPECT_TRUE(touch_share_item("k3", true));
    const std::string manifest = body_of(f.get("/manifest.json"));
    EXPECT_NE(manifest.find(R"({"id":"k2","name":"b.jpg","v":2})"), std::string::npos);
    EXPECT_NE(manifest.find(R"("live":"k3")"), std::string::npos);
    EXPECT_TRUE(share_has_item("k1"));
    EXPECT_FALSE(share_has_item("K1"));

    const std::string get = f.get("/manifest.json");
    const std::string head = f.get("/manifest.json", "HEAD");
    EXPECT_EQ(status_of(head), 200);
    EXPECT_EQ(header_of(head, "Content-Length"), header_of(get, "Content-Length"));
    EXPECT_EQ(body_of(head), "");
}

TEST(ShareServer, WithoutAShareTheSmallOperationsAnswerNothing) {
    stop_share_server();
    EXPECT_FALSE(share_status());
    EXPECT_FALSE(share_has_item("k1"));
    EXPECT_FALSE(touch_share_item("k1", true));
    EXPECT_FALSE(running_share_cache_dir());
    EXPECT_FALSE(running_share_manifest());
}

TEST(ShareServer, AnOpenShareShowsSoAndItsShortLinkLeadsOn) {
    RunningFixture f(true);
    EXPECT_TRUE(f.info.open);
    EXPECT_EQ(f.info.url, fmt::format("http://127.0.0.1:{}/", f.port));
    const auto reply = exchange("127.0.0.1", f.port, "GET / HTTP/1.1\r\n\r\n").reply;
    EXPECT_EQ(status_of(reply), 303);
    EXPECT_EQ(header_of(reply, "Location"), "/t/" + f.token + "/");
}

TEST(ShareServer, AFailedStartLeavesNoShare) {
    RunningFixture f;
    // The running share's own port is taken (by itself until it stops, then by this listener).
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t size = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    const auto taken = start_share_server("Again", {}, f.root / "cache",
                                          fmt::format("127.0.0.1:{}", ntohs(address.sin_port)),
                                          std::nullopt, false);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), std::system_category().message(EADDRINUSE));
    EXPECT_FALSE(share_status());
    EXPECT_EQ(testing::connect_from("127.0.0.1", "127.0.0.1", f.port), -1);
    ::close(holder);
    EXPECT_FALSE(start_share_server("x", {}, f.root.path(), "localhost:1", std::nullopt, false));
    EXPECT_FALSE(
        start_share_server("x", {}, f.root.path(), "127.0.0.1:70000", std::nullopt, false));
}

// The server ends of the share's open connections (it runs in this process).
int accepted(std::uint16_t port) {
    return test_support::server_socket_modes(port, 0).sockets;
}

TEST(ShareServer, ANewStartCutsTheOldShare) {
    RunningFixture f;
    const int idle = testing::connect_from("127.0.0.1", "127.0.0.1", f.port);
    ASSERT_GE(idle, 0);
    EXPECT_EQ(test_support::server_socket_modes(f.port, 1).sockets, 1);  // accepted and counted
    auto again =
        start_share_server("Other", {}, f.root / "cache", "127.0.0.1:0", std::nullopt, false);
    ASSERT_TRUE(again);
    EXPECT_NE(again->url, f.info.url);
    // A fresh token is 64 lower-case hexadecimal digits.
    EXPECT_TRUE(test_support::search_groups(again->url, "/t/[0-9a-f]{64}/$")) << again->url;
    const auto cut = testing::read_until_closed(idle, test_support::kHangLimit);
    EXPECT_TRUE(cut.closed);
    EXPECT_EQ(cut.reply, "");
    ::close(idle);
}

// Holds `count` idle connections from `source`, all of them accepted on return.
std::vector<int> hold_idle(std::uint16_t port, std::string_view source, int count) {
    const int before = accepted(port);
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = testing::connect_from(source, "127.0.0.1", port);
        EXPECT_GE(fd, 0);
        fds.push_back(fd);
    }
    EXPECT_GE(test_support::server_socket_modes(port, before + count).sockets, before + count);
    return fds;
}

// Whether the server still holds the connection open (it ends a silent one after
// kShareFirstByteWait).
bool still_open(int fd) {
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 &&
           (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Closes the connections and waits until the server has let go of every one.
void close_all(std::uint16_t port, std::vector<int>& fds) {
    for (int fd : fds) ::close(fd);
    fds.clear();
    EXPECT_TRUE(test_support::wait_until([&] { return accepted(port) == 0; }));
}

// Runs `attempt` while `held()` idle connections are open, again when the server ended one of
// them before the attempt was through: a busy machine may take longer than the server waits for a
// silent visitor's first byte, and then the attempt shows nothing about the limits.
template <class Hold, class Attempt>
void while_held(std::uint16_t port, Hold&& held, Attempt&& attempt) {
    bool whole = false;
    for (int round = 0; round < 20 && !whole; ++round) {
        std::vector<int> fds = held();
        attempt();
        whole = std::ranges::all_of(fds, still_open);
        close_all(port, fds);
    }
    EXPECT_TRUE(whole) << "every attempt outlasted the server's wait for a first byte";
}

TEST(ShareServer, SixtyFourOpenConnectionsThenBusy) {
    RunningFixture f;
    testing::Exchange busy;
    while_held(
        f.port,
        [&] {
            std::vector<int> held;
            for (int peer = 2; peer < 10; ++peer) {
                auto some = hold_idle(f.port, fmt::format("127.0.0.{}", peer), 8);
                held.insert(held.end(), some.begin(), some.end());
            }
            EXPECT_EQ(held.size(), 64u);
            return held;
        },
        [&] { busy = exchange("127.0.0.1", f.port, "", "127.0.0.20", test_support::kHangLimit); });
    EXPECT_EQ(status_of(busy.reply), 503);
    EXPECT_EQ(body_of(busy.reply), "busy, try again");
    // Once they are closed the share serves again.
    EXPECT_EQ(status_of(f.get("/manifest.json")), 200);
}

TEST(ShareServer, NinthConnectionFromOnePeerIsRefusedWhileOthersAreServed) {
    RunningFixture f;
    testing::Exchange ninth;
    testing::Exchange other;
    const std::string request = fmt::format("GET /t/{}/ HTTP/1.1\r\n\r\n", f.token);
    while_held(
        f.port, [&] { return hold_idle(f.port, "127.0.0.5", 8); },
        [&] {
            ninth = exchange("127.0.0.1", f.port, request, "127.0.0.5", test_support::kHangLimit);
            other = exchange("127.0.0.1", f.port, request, "127.0.0.6", test_support::kHangLimit);
        });
    EXPECT_EQ(status_of(ninth.reply), 503);
    EXPECT_EQ(body_of(ninth.reply), "busy, try again");
    EXPECT_EQ(status_of(other.reply), 200);
}

// (How fast the good requests are answered is BM_ShareGoodRequestDuringRejectedConnects in
// bench/app/share_limits_bench.cpp.)
TEST(ShareServer, AGoodRequestIsServedDuringManyRejectedConnects) {
    RunningFixture f;
    auto held = hold_idle(f.port, "127.0.0.7", 8);
    std::atomic<bool> done{false};
    std::thread flood([&] {
        for (int i = 0; i < 200 && !done.load(); ++i) {
            const int fd = testing::connect_from("127.0.0.7", "127.0.0.1", f.port);
            if (fd >= 0) ::close(fd);
        }
    });
    for (int i = 0; i < 5; ++i) {
        const auto good = exchange("127.0.0.1", f.port,
                                   fmt::format("GET /t/{}/manifest.json HTTP/1.1\r\n\r\n", f.token),
                                   "127.0.0.1", test_support::kHangLimit);
        EXPECT_EQ(status_of(good.reply), 200);
    }
    done = true;
    flood.join();
    close_all(f.port, held);
}

// (How soon after their waits they are closed is BM_ShareSlowVisitorCut in
// bench/app/share_limits_bench.cpp.)
TEST(ShareServer, SlowVisitorsAreClosedWithoutAnAnswer) {
    RunningFixture f;
    // Nothing sent: closed once the wait for a first byte (2 s) is over. (The waits are timed
    // from before the connection, so they are never shorter than the server's.)
    const auto connecting = std::chrono::steady_clock::now();
    const int silent = testing::connect_from("127.0.0.1", "127.0.0.1", f.port);
    ASSERT_GE(silent, 0);
    const auto quiet = testing::read_until_closed(silent, test_support::kHangLimit);
    const auto waited = std::chrono::steady_clock::now() - connecting;
    ::close(silent);
    EXPECT_TRUE(quiet.closed);
    EXPECT_EQ(quiet.reply, "");
    EXPECT_GE(waited, kShareFirstByteWait - 100ms);

    // A head trickled at one byte per second: closed once the wait for a whole head (10 s) is
    // over, unanswered.
    const auto start = std::chrono::steady_clock::now();
    const int slow = testing::connect_from("127.0.0.1", "127.0.0.1", f.port);
    ASSERT_GE(slow, 0);
    const std::string head = fmt::format("GET /t/{}/ HTTP/1.1\r\n", f.token);
    bool cut = false;
    std::string got;
    for (std::size_t i = 0; i < head.size() && !cut; ++i) {
        if (::send(slow, &head[i], 1, MSG_NOSIGNAL) != 1) cut = true;
        const auto r = testing::read_until_closed(slow, 1s);
        got += r.reply;
        cut = cut || r.closed;
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ::close(slow);
    EXPECT_TRUE(cut);
    EXPECT_EQ(got, "");
    EXPECT_GE(elapsed, kShareHeadWait - 100ms);
}

TEST(ShareServer, ABodyIsDrainedBoundedAndTheAnswerArrives) {
    RunningFixture f;
    const int fd = testing::connect_from("127.0.0.1", "127.0.0.1", f.port);
    ASSERT_GE(fd, 0);
    const std::string head = fmt::format(
        "GET /t/{}/manifest.json HTTP/1.1\r\nContent-Length: 10485760\r\n\r\n", f.token);
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(head.size()));
    std::atomic<std::size_t> pushed{0};
    std::thread writer([&] {
        const std::string block(65536, 'b');
        while (pushed < 10'485'760) {
            const ssize_t n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
            if (n <= 0) break;
            pushed += static_cast<std::size_t>(n);
        }
    });
    const auto answer = testing::read_until_closed(fd, test_support::kHangLimit);
    ::shutdown(fd, SHUT_RDWR);
    writer.join();
    ::close(fd);
    EXPECT_EQ(status_of(answer.reply), 200);
    EXPECT_NE(body_of(answer.reply).find("\"name\":\"Trip\""), std::string::npos);
    EXPECT_TRUE(answer.closed);
    EXPECT_LT(pushed.load(), 10'485'760u);  // the server stopped taking the body
}

TEST(ShareServer, StoredTokenRules) {
    TempDir folder("tervix-share-token");
    const fs::path file = folder / "share-token";
    struct Case {
        std::string content;
        std::string kept;  // empty: replaced by a new token
    } cases[] = {
        {std::string(32, 'A') + "\n", std::string(32, 'A')},
        {"  " + std::string(64, 'f') + "\r\n", std::string(64, 'f')},
        {std::string(16, 'A') + "\n", ""},
        {std::string(15, 'a'), ""},
        {std::string(40, 'a') + "g", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        write_fixture(file, c.content);
        const std::string token = read_share_token(folder.path());
        if (!c.kept.empty()) {
            EXPECT_EQ(token, c.kept);
            continue;
        }
        EXPECT_TRUE(test_support::full_match(token, "[0-9a-f]{64}")) << token;
        EXPECT_EQ(read_share_token(folder.path()), token);  // stored and reused
        struct stat st {};
        ASSERT_EQ(::lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    const std::string before = read_share_token(folder.path());
    const std::string renewed = renew_share_token(folder.path());
    EXPECT_NE(renewed, before);
    EXPECT_EQ(read_share_token(folder.path()), renewed);
    // Missing folders are made.
    EXPECT_EQ(read_share_token(folder / "a" / "b").size(), 64u);
    EXPECT_TRUE(fs::exists(folder / "a" / "b" / "share-token"));
}

TEST(ShareServer, TheTokenFileIsNeverFollowedThroughASymlink) {
    TempDir folder("tervix-share-token");
    const std::string elsewhere(64, 'e');
    write_fixture(folder / "victim", elsewhere);
    ASSERT_EQ(::symlink((folder / "victim").c_str(), (folder / "share-token").c_str()), 0);
    const std::string token = read_share_token(folder.path());
    EXPECT_NE(token, elsewhere);
    EXPECT_EQ(test_support::fixture_text(folder / "victim"), elsewhere);  // untouched
    struct stat st {};
    ASSERT_EQ(::lstat((folder / "share-token").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));  // the link itself was replaced
}

TEST(ShareServer, TheLinkShowsTheAddressItBinds) {
    const std::string lan = find_lan_address();
    EXPECT_TRUE(test_support::full_match(lan, R"(\d+\.\d+\.\d+\.\d+)")) << lan;
    EXPECT_EQ(share_bind_address(4335, true), "0.0.0.0:4335");
    EXPECT_EQ(share_bind_address(0, false), lan + ":0");
    TempDir folder("tervix-share-bind");
    const auto start = [&] {
        return start_share_server("x", {}, folder.path(), share_bind_address(0, false),
                                  std::nullopt, false);
    };
    auto started = start();
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(started->url.starts_with("http://" + lan + ":")) << started->url;
    // Bound to that address alone: loopback does not answer unless it is the address. Another
    // program (a test beside this one) may hold loopback on the same port number, so a port that
    // answers there is tried again with a new start: a server bound to every address answers on
    // each of its ports.
    if (lan != "127.0.0.1") {
        bool refused = false;
        for (int attempt = 0; attempt < 4 && !refused; ++attempt) {
            if (attempt > 0) {
                stop_share_server();
                started = start();
                ASSERT_TRUE(started) << started.error();
            }
            const int fd = testing::connect_from("127.0.0.1", "127.0.0.1", port_of(started->url));
            refused = fd < 0;
            if (fd >= 0) ::close(fd);
        }
        EXPECT_TRUE(refused) << "loopback answered on four ports of " << lan;
    }
    stop_share_server();
}

}  // namespace
}  // namespace tervix::app::serve
