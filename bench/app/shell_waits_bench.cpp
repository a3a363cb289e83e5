// How soon the program ends after the waits its shell keeps; each reports its milliseconds and
// their ratio to the bar, with the load average:
//   BM_ShutdownNothingHeld      the shutdown of two windows that go when asked (poll 5 ms,
//                               deadline 300 ms, settle 50 ms), until the exit request: no wait
//                               for the deadline (bar: the deadline)
//   BM_ShutdownStuckWindow      the same with a window that never goes: held until the deadline
//                               (bar: deadline + settle + 500 ms)
//   BM_MainPageGoneForGood      the browser shell's main page closed and not back: the main
//                               window ends after the wait for a reloaded page (3 s; bar 6 s)
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/shell.h"
#include "app/shutdown.h"
#include "bench/bar.h"
#include "bench/smoke.h"
#include "bench/timing.h"
#include "support/page_socket.h"
#include "support/text_match.h"
#include "tests/app/startup_fake_windows.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tervix::app::ShutdownTimings;

constexpr ShutdownTimings kFast{5ms, 300ms, 50ms};

// One shutdown of "main" and "graph" (the second stuck when `stuck`), in milliseconds.
double shutdown_ms(bool stuck) {
    tervix::app::testing::FakeWindows windows;
    windows.open("main");
    windows.open("graph");
    if (stuck) windows.stuck.insert("graph");
    std::atomic<bool> flag{false};
    const auto start = Clock::now();
    (void)tervix::app::begin_shutdown(windows.handle(), flag, kFast);
    (void)windows.wait_exit(std::chrono::minutes(2));
    return tervix::bench::ms_since(start);
}

void BM_ShutdownNothingHeld(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        ms.push_back(shutdown_ms(false));
        state.SetIterationTime(ms.back() / 1e3);
    }
    tervix::bench::report_against_bar(state, ms, static_cast<double>(kFast.deadline.count()));
}

void BM_ShutdownStuckWindow(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        ms.push_back(shutdown_ms(true));
        state.SetIterationTime(ms.back() / 1e3);
    }
    tervix::bench::report_against_bar(
        state, ms, static_cast<double>((kFast.deadline + kFast.settle + 500ms).count()));
}

void BM_MainPageGoneForGood(benchmark::State& state) {
    std::vector<double> ms;
    for (auto _ : state) {
        std::promise<tervix::shell::AppHandle> handle;
        std::promise<std::string> address;
        std::atomic<std::int64_t> destroyed_at{0};
        tervix::shell::ShellConfig config;
        config.mode = tervix::shell::ShellMode::Browser;
        config.setup = [&](const tervix::shell::AppHandle& h) { handle.set_value(h); };
        config.announce = [&](const std::string& a) { address.set_value(a); };
        config.on_window_event = [&](const tervix::shell::WindowEvent& e) {
            if (e.kind == tervix::shell::WindowEventKind::Destroyed)
                destroyed_at = Clock::now().time_since_epoch().count();
        };
        config.on_invoke = [](tervix::shell::InvokeRequest r, tervix::shell::InvokeReply reply) {
            reply(tervix::shell::InvokeAnswer::fail("Command " + r.command + " not found"));
        };
        auto loop = std::async(std::launch::async,
                               [config] { return tervix::shell::run_shell(config); });
        const tervix::shell::AppHandle app = handle.get_future().get();
        const std::string announced = address.get_future().get();
        const auto m = tervix::test_support::search_groups(
            announced, tervix::test_support::kPageAddressPattern);
        if (!m) {
            state.SkipWithError("no page address");
            return;
        }
        const auto port = static_cast<std::uint16_t>(std::stoi((*m)[1]));
        auto page = std::make_unique<tervix::test_support::PageSocket>(port);
        (void)page->hello((*m)[2], "main");
        while (app->window_labels().size() != 1) std::this_thread::sleep_for(1ms);
        const auto gone = Clock::now();
        page.reset();
        while (destroyed_at.load() == 0) std::this_thread::sleep_for(1ms);
        ms.push_back(std::chrono::duration<double, std::milli>(
                         Clock::duration(destroyed_at.load()) - gone.time_since_epoch())
                         .count());
        state.SetIterationTime(ms.back() / 1e3);
        (void)app->request_exit(0);
        (void)loop.get();
    }
    tervix::bench::report_against_bar(state, ms, 6'000);
}

BENCHMARK(BM_ShutdownNothingHeld)
    ->Iterations(tervix::bench::rounds(10))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShutdownStuckWindow)
    ->Iterations(tervix::bench::rounds(5))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainPageGoneForGood)
    ->Iterations(tervix::bench::rounds(3))
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
