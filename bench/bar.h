#pragma once
// How the benchmarks that time one answer report it: the median milliseconds against a bar (the
// claim the answer is held to), with the machine's load.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <vector>

#include "bench/timing.h"

namespace tervix::bench {

// The one-minute load average (0 when it cannot be read).
inline double load_average() {
    double load[1] = {0};
    (void)getloadavg(load, 1);
    return load[0];
}

// "ms" the median of `ms`, "ratio_to_bar" that against `bar_ms`, and "load".
inline void report_against_bar(benchmark::State& state, const std::vector<double>& ms,
                               double bar_ms) {
    const double middle = median(ms);
    state.counters["ms"] = middle;
    state.counters["ratio_to_bar"] = middle / bar_ms;
    state.counters["load"] = load_average();
}

}  // namespace tervix::bench
