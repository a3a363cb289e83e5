// Timing of an operation against a copy of the same bytes, both run one after the other in the
// same iterations. Each is timed twice: by the wall clock (counter ratio_vs_copy) and by the
// processor time of the whole process, every thread with its page faults included (counter
// cpu_ratio_vs_copy). On a shared, busy machine the wall-clock ratio swings with whatever else
// runs; the processor-time ratio measures the work itself. The processor time is also split into
// user time (the kernels) and system time (mostly clearing the fresh pages the outputs fault in).
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "engine/buffers.h"
#include "engine/parallel.h"

namespace tervix::engine::bench {

struct Spent {
    double wall = 0.0;                // seconds
    double cpu = 0.0;                 // processor seconds of all threads
    double user = 0.0, system = 0.0;  // the same split into user and system time
};

inline double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
}

// Runs fn and adds its wall and processor time to `spent`.
template <class Fn>
void timed(Spent& spent, Fn&& fn) {
    rusage use0{}, use1{};
    getrusage(RUSAGE_SELF, &use0);
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = process_cpu_seconds();
    fn();
    spent.cpu += process_cpu_seconds() - cpu0;
    spent.wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    getrusage(RUSAGE_SELF, &use1);
    spent.user += seconds_of(use1.ru_utime) - seconds_of(use0.ru_utime);
    spent.system += seconds_of(use1.ru_stime) - seconds_of(use0.ru_stime);
}

// The copy the operations are measured against: the picture's values into a new image, rows on
// the pool.
inline void copy_on_pool(const RgbaImage& src) {
    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    const std::uint64_t stride = src.width * 4;
    const float* from = src.data.data();
    float* to = out.data.data();
    parallel_rows(src.height, [&](std::uint64_t y0, std::uint64_t y1) {
        std::copy(from + y0 * stride, from + y1 * stride, to + y0 * stride);
    });
    benchmark::DoNotOptimize(out.data.data());
}

// ratio_vs_copy, cpu_ratio_vs_copy, and the operation's and copy's milliseconds per iteration
// under `op_name` ("op_ms", "lut_ms", ...) and "copy_ms".
inline void set_copy_counters(benchmark::State& state, const Spent& op, const Spent& copy,
                              const char* op_name = "op_ms") {
    const auto n = static_cast<double>(state.iterations());
    state.counters["ratio_vs_copy"] = op.wall / copy.wall;
    state.counters["cpu_ratio_vs_copy"] = op.cpu / copy.cpu;
    state.counters[op_name] = 1e3 * op.wall / n;
    state.counters["copy_ms"] = 1e3 * copy.wall / n;
    state.counters["op_user_ms"] = 1e3 * op.user / n;
    state.counters["op_sys_ms"] = 1e3 * op.system / n;
    state.counters["copy_user_ms"] = 1e3 * copy.user / n;
    state.counters["copy_sys_ms"] = 1e3 * copy.system / n;
}

}  // namespace tervix::engine::bench
