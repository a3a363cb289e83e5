// How soon the LAN share answers at its limits, over real loopback sockets (the share runs in this
// process); each benchmark reports its milliseconds and their ratio to the bar or the wait the
// share keeps, with the load average:
//   BM_ShareBusyAnswer                  the 65th connection's "busy" answer while 64 idle ones
//                                       are held (bar 500 ms)
//   BM_ShareGoodRequestDuringRejectedConnects  the median of five GETs while one peer, already at
//                                       its eight connections, floods the share with connects
//                                       (bar 100 ms)
//   BM_ShareSlowVisitorCut/0            a silent connection closed after the wait for a first
//                                       byte (2 s; bar 3.5 s)
//   BM_ShareSlowVisitorCut/1            a head trickled a byte a second, closed after the wait
//                                       for a whole head (10 s; bar 12.5 s)
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/serve/request.h"
#include "app/serve/server.h"
#include "bench/bar.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace tervix::app::serve;
using Clock = std::chrono::steady_clock;

const std::string kToken(64, 'c');

// A connection from `source` (a 127.x.y.z address) to the share; -1 when refused.
int connect_from(const std::string& source, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the share sends until it closes the connection.
std::string read_until_closed(int fd) {
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
    }
}

// A running share of one small file, stopped when it goes.
struct Share {
    tervix::test_support::TempDir root{"tervix-share-limits-bench"};
    std::uint16_t port = 0;
    Share() {
        fs::create_directories(root / "cache");
        std::ofstream(root / "cache" / "k1.webp") << "RIFF-k1";
        auto started = start_share_server("Bench", {{"k1", "a.jpg"}}, root / "cache", "127.0.0.1:0",
                                          kToken, false);
        if (started) {
            port = static_cast<std::uint16_t>(
                std::stoi(started->url.substr(started->url.rfind(':') + 1)));
        }
    }
    ~Share() { stop_share_server(); }
    // Connections from `source`, all accepted on return.
    std::vector<int> hold(const std::string& source, int count) const {
        const int before = tervix::test_support::server_socket_modes(port, 0).sockets;
        std::vector<int> fds;
        for (int i = 0; i < count; ++i) fds.push_back(connect_from(source, port));
        (void)tervix::test_support::server_socket_modes(port, before + count);
        return fds;
    }
    void let_go(std::vector<int>& fds) const {
        for (int fd : fds) ::close(fd);
        fds.clear();
        while (tervix::test_support::server_socket_modes(port, 0).sockets != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

void BM_ShareBusyAnswer(benchmark::State& state) {
    Share share;
    if (share.port == 0) {
        state.SkipWithError("the share did not start");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        std::vector<int> held;
        for (int peer = 2; peer < 10; ++peer) {
            auto some = share.hold("127.0.0." + std::to_string(peer), 8);
            held.insert(held.end(), some.begin(), some.end());
        }
        const auto start = Clock::now();
        const int fd = connect_from("127.0.0.20", share.port);
        const std::string reply = read_until_closed(fd);
        ms.push_back(tervix::bench::ms_since(start));
        ::close(fd);
        if (reply.rfind("HTTP/1.1 503", 0) != 0) state.SkipWithError("not answered busy");
        state.SetIterationTime(ms.back() / 1e3);
        share.let_go(held);
    }
    tervix::bench::report_against_bar(state, ms, 500);
}

void BM_ShareGoodRequestDuringRejectedConnects(benchmark::State& state) {
    Share share;
    if (share.port == 0) {
        state.SkipWithError("the share did not start");
        return;
    }
    const std::string request = "GET /t/" + kToken + "/manifest.json HTTP/1.1\r\n\r\n";
    std::vector<double> medians;
    for (auto _ : state) {
        auto held = share.hold("127.0.0.7", 8);
        std::atomic<bool> done{false};
        std::thread flood([&] {
            for (int i = 0; i < 200 && !done.load(); ++i) {
                const int fd = connect_from("127.0.0.7", share.port);
                if (fd >= 0) ::close(fd);
            }
        });
        std::vector<double> times;
        for (int i = 0; i < 5; ++i) {
            const auto start = Clock::now();
            const int fd = connect_from("127.0.0.1", share.port);
            ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            const std::string reply = read_until_closed(fd);
            times.push_back(tervix::bench::ms_since(start));
            ::close(fd);
            if (reply.rfind("HTTP/1.1 200", 0) != 0) state.SkipWithError("not served");
        }
        done = true;
        flood.join();
        medians.push_back(tervix::bench::median(times));
        state.SetIterationTime(medians.back() / 1e3);
        share.let_go(held);
    }
    tervix::bench::report_against_bar(state, medians, 100);
}

// 0: nothing sent; 1: the head trickled one byte a second.
void BM_ShareSlowVisitorCut(benchmark::State& state) {
    Share share;
    if (share.port == 0) {
        state.SkipWithError("the share did not start");
        return;
    }
    const bool trickle = state.range(0) == 1;
    const std::string head = "GET /t/" + kToken + "/ HTTP/1.1\r\n";
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int fd = connect_from("127.0.0.1", share.port);
        std::string got;
        if (trickle) {
            timeval second{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
            for (char c : head) {
                if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
                char byte = 0;
                const ssize_t n = ::recv(fd, &byte, 1, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
                if (n > 0) got += byte;
            }
        } else {
            got = read_until_closed(fd);
        }
        ms.push_back(tervix::bench::ms_since(start));
        ::close(fd);
        if (!got.empty()) state.SkipWithError("a slow visitor was answered");
        state.SetIterationTime(ms.back() / 1e3);
    }
    const auto wait = trickle ? kShareHeadWait : kShareFirstByteWait;
    tervix::bench::report_against_bar(state, ms, trickle ? 12'500 : 3'500);
    state.counters["ratio_to_wait"] = tervix::bench::median(ms) / static_cast<double>(wait.count());
}

BENCHMARK(BM_ShareBusyAnswer)
    ->Iterations(tervix::bench::rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareGoodRequestDuringRejectedConnects)
    ->Iterations(tervix::bench::rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShareSlowVisitorCut)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(tervix::bench::rounds(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
