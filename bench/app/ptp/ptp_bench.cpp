// GetObject of a 60 MB object from the simulated body through the socket backend and the PTP
// transport, against a plain copy of the same bytes over a Unix socket pair in 1 MiB writes (the
// floor any transport over that socket has), alternating in one run. Reported in bytes/s; the
// ratio of the two is the transport's efficiency.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/ptp/camera_ops.h"
#include "bench/smoke.h"
#include "sim_camera.h"

namespace {

namespace ptp = tervix::app::ptp;
// A smoke run's object is 1 MB.
const std::size_t kObjectBytes = tervix::bench::full_or_smoke<std::size_t>(60'000'000, 1'000'000);

// Both benchmarks send these bytes. The cast keeps the low eight bits of i * 13, so byte 20 is 260
// - 256 = 4, and the pattern repeats every 256 bytes.
std::vector<std::uint8_t> object_bytes() {
    std::vector<std::uint8_t> bytes(kObjectBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
    return bytes;
}

void BM_GetObjectThroughTheTransport(benchmark::State& state) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/ptp-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(name);
    tervix::ptpsim::SimCamera sim({}, {}, {});
    sim.add_object({0x1000, 0xB103, "BIG.RW2", object_bytes(), 0});
    if (!sim.start((folder / "bus").string())) {
        state.SkipWithError("no simulated bus");
        return;
    }
    // The simulator must already be started on this path. Opening the camera also stays outside
    // the loop, so only the fetches are timed.
    auto backend = ptp::make_socket_backend((folder / "bus").string());
    auto camera = ptp::open_ptp_camera(*backend, "04da:2382:sim:1", {});
    if (!camera) {
        state.SkipWithError(camera.error().c_str());
        return;
    }
    for (auto _ : state) {
        auto file = ptp::ptp_get_object(*camera, 0x1000);
        if (!file || file->bytes.size() != kObjectBytes) {
            state.SkipWithError("the fetch failed");
            break;
        }
        benchmark::DoNotOptimize(file->bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectBytes));
    // Teardown runs in reverse of the setup: the device is released while the simulator still
    // runs, then the simulator stops, and the folder holding the bus path goes last.
    camera->device.reset();
    sim.stop();
    std::filesystem::remove_all(folder);
}

void BM_PlainSocketCopy(benchmark::State& state) {
    const auto bytes = object_bytes();
    for (auto _ : state) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            state.SkipWithError("no socket pair");
            break;
        }
        // Sending needs its own thread: the full object does not fit in the socket's buffer, so a
        // single thread would block in send with nobody receiving.
        std::thread writer([&] {
            std::size_t at = 0;
            while (at < bytes.size()) {
                // At 60,000,000 bytes this makes 57 full pieces and a last one of 231,168, if each
                // send takes all it is offered. A short send is allowed for, since the position
                // moves by what was really sent.
                const std::size_t n = std::min<std::size_t>(1u << 20, bytes.size() - at);
                const ssize_t sent = ::send(pair[0], bytes.data() + at, n, MSG_NOSIGNAL);
                if (sent <= 0) break;
                at += static_cast<std::size_t>(sent);
            }
        });
        std::vector<std::uint8_t> received;
        received.reserve(bytes.size());
        std::vector<std::uint8_t> piece(1u << 20);
        // A stream keeps no piece boundaries, so the loop counts bytes. It can't wait for end of
        // stream, because the sending end is closed only after the join.
        while (received.size() < bytes.size()) {
            const ssize_t n = ::recv(pair[1], piece.data(), piece.size(), 0);
            if (n <= 0) break;
            received.insert(received.end(), piece.begin(), piece.begin() + n);
        }
        writer.join();
        ::close(pair[0]);
        ::close(pair[1]);
        benchmark::DoNotOptimize(received.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kObjectBytes));
}

// Each benchmark is registered twice, in turn, so that a slow drift in the machine's load falls on
// both sides of the comparison.
BENCHMARK(BM_PlainSocketCopy)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2));
BENCHMARK(BM_GetObjectThroughTheTransport)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2));
BENCHMARK(BM_PlainSocketCopy)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2));
BENCHMARK(BM_GetObjectThroughTheTransport)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(tervix::bench::min_time(2));

}  // namespace
