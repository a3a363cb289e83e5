#pragma once
// Timing helpers the benchmarks share: milliseconds since a moment, and the median of runs.

#include <algorithm>
#include <chrono>
#include <vector>

namespace tervix::bench {

inline double ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The middle value (the upper one of an even count); 0 without values.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::ranges::sort(values);
    return values[values.size() / 2];
}

}  // namespace tervix::bench
