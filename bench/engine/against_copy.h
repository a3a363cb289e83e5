// Timing of an operation against a copy of the same bytes, both run one after the other in the
// same iterations. Each is timed twice: by the wall clock (counter ratio_vs_copy) and by the
// processor time of the whole process, every thread with its page faults included (counter
// cpu_ratio_vs_copy). On a shared, busy machine the wall-clock ratio swings with whatever else
// runs; the processor-time ratio measures the work itself. The processor time is also split into
// user time (the kernels) and system time (page faults).
//
// Neither side pays for fresh pages: the copy writes into one buffer kept for the whole run,
// faulted in before its first timing, and a WarmOutputs held over the iterations keeps the
// operation's freed output mapped for its next one (as a banded render keeps its buffers band
// after band). Fresh pages cost the kernel's clearing of them, which swings with the machine's
// load by more than the work being compared.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <vector>

#include "engine/buffers.h"
#include "engine/kept_blocks.h"
#include "engine/memory.h"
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

// The copy the operations are measured against: the picture's values into one buffer kept for the
// whole run (faulted in when it is first made, before any timing), rows on the pool.
inline std::vector<float>& copy_target(std::size_t values) {
    static std::vector<float> into;
    if (into.size() != values) into.assign(values, 0.0f);
    return into;
}
inline void copy_on_pool(const RgbaImage& src) {
    std::vector<float>& into = copy_target(src.data.size());
    const std::uint64_t stride = src.width * 4;
    const float* from = src.data.data();
    float* to = into.data();
    parallel_rows(src.height, [&](std::uint64_t y0, std::uint64_t y1) {
        std::copy(from + y0 * stride, from + y1 * stride, to + y0 * stride);
    });
    benchmark::DoNotOptimize(into.data());
}

// Held over a benchmark's iterations, keeps the operation's large outputs in mapped pages: the
// thread's large blocks are kept when freed and handed to its next allocations of their size
// (engine/kept_blocks.h). Before the first iteration it faults in and keeps one block of the
// output's size, so the first timed output lands in mapped pages as well, and makes the copy's
// buffer for a picture of that size. Blocks are kept only below a 16th under the most the live
// allocations have reached, so the priming holds two such blocks at once and keeps the second.
class WarmOutputs {
public:
    explicit WarmOutputs(std::uint64_t width, std::uint64_t height)
        : guard_(current_memory_budget(), std::numeric_limits<std::uint64_t>::max()) {
        std::optional<RgbaImage> first = RgbaImage::create_faulted(width, height);
        RgbaImage second = RgbaImage::create_faulted(width, height);
        first.reset();
        benchmark::DoNotOptimize(second.data.data());
        copy_target(second.data.size());
    }
    explicit WarmOutputs(const RgbaImage& like) : WarmOutputs(like.width, like.height) {}

private:
    KeptBlocksGuard guard_;
};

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
