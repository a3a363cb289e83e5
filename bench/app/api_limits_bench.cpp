// How soon the local API answers at its limits, over real loopback sockets (the API runs in this
// process); each benchmark reports its milliseconds and their ratio to the bar or to the API's own
// wait, with the load average:
//   BM_ApiTrickledRequestAnswer  a request head trickled one byte a second: the 408 after the
//                                read deadline (5 s; bar 8 s)
//   BM_ApiStopClosesConnections  stop() with eight idle connections open, until every one of
//                                them is closed (bar 300 ms)
//   BM_ApiForwardStop            a forwarded call waiting for the page, from the stop flag set
//                                until the call returns (the API asks every 50 ms; bar 2 s)
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/api/local_api.h"
#include "app/api/transport.h"
#include "app/dispatcher.h"
#include "bench/bar.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/loopback_http.h"

namespace {

using namespace tervix::app;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";

std::unique_ptr<ApiServer> echo_server() {
    auto server = api_listen(std::string(kToken),
                             [](const std::string&, const tervix::json::JsonValue& params,
                                const ApiStopFlag&) -> ApiResult { return params; });
    return server ? std::move(*server) : nullptr;
}

void BM_ApiTrickledRequestAnswer(benchmark::State& state) {
    auto server = echo_server();
    if (!server) {
        state.SkipWithError("the API did not start");
        return;
    }
    const std::string head = std::string("POST /rpc HTTP/1.1\r\nX-Tervix-Token: ") + kToken +
                             "\r\nContent-Length: 14\r\n\r\n{\"method\":\"m\"}";
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = Clock::now();
        const int fd = tervix::test_support::connect_loopback(server->port());
        timeval second{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
        std::string answer;
        for (char c : head) {
            if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
            char buffer[512];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                answer.assign(buffer, static_cast<std::size_t>(n));
                break;
            }
            if (n == 0) break;
        }
        ms.push_back(tervix::bench::ms_since(start));
        ::close(fd);
        if (answer.rfind("HTTP/1.1 408", 0) != 0) state.SkipWithError("not answered 408");
        state.SetIterationTime(ms.back() / 1e3);
    }
    tervix::bench::report_against_bar(state, ms, 8'000);
    state.counters["ratio_to_deadline"] =
        tervix::bench::median(ms) / static_cast<double>(kApiReadTimeout.count());
}

void BM_ApiStopClosesConnections(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        auto server = echo_server();
        if (!server) {
            state.SkipWithError("the API did not start");
            return;
        }
        const std::uint16_t port = server->port();
        std::vector<int> idle;
        for (int i = 0; i < 8; ++i) idle.push_back(tervix::test_support::connect_loopback(port));
        (void)tervix::test_support::server_socket_modes(port, 8);
        const auto start = Clock::now();
        server->stop();
        for (int fd : idle) {
            char byte = 0;
            (void)::recv(fd, &byte, 1, 0);
            ::close(fd);
        }
        ms.push_back(tervix::bench::ms_since(start));
        state.SetIterationTime(ms.back() / 1e3);
    }
    tervix::bench::report_against_bar(state, ms, 300);
}

void BM_ApiForwardStop(benchmark::State& state) {
    AppHooks hooks;
    hooks.emit = [](const std::string&, const std::string&, const std::optional<std::string>&) {};
    std::vector<double> ms;
    for (auto _ : state) {
        auto stop = std::make_shared<std::atomic<bool>>(false);
        std::atomic<std::int64_t> stopped_at{0};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            stopped_at = Clock::now().time_since_epoch().count();
            stop->store(true);
        });
        auto result = forward_api_call(hooks, "export.run", tervix::json::JsonValue{}, stop);
        const auto returned = Clock::now().time_since_epoch().count();
        stopper.join();
        if (result) state.SkipWithError("the call was not stopped");
        ms.push_back(
            std::chrono::duration<double, std::milli>(Clock::duration(returned - stopped_at.load()))
                .count());
        state.SetIterationTime(ms.back() / 1e3);
    }
    tervix::bench::report_against_bar(state, ms, 2'000);
}

BENCHMARK(BM_ApiTrickledRequestAnswer)
    ->Iterations(tervix::bench::rounds(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiStopClosesConnections)
    ->Iterations(tervix::bench::rounds(10))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApiForwardStop)
    ->Iterations(tervix::bench::rounds(10))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
