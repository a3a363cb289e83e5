#pragma once
// The smoke run of the benchmarks: TERVIX_BENCH_SMOKE set (to anything but "0") asks every
// benchmark program to run once on a small input, so that CI sees each one still build, start,
// find its peers and print its rows, in seconds even under the sanitizers. Fixtures shrink (a
// picture of a few hundred pixels, a handful of files, a small catalog) and repeated or
// alternating rounds run once; nothing else changes. None of a smoke run's figures mean anything:
// only a run without the switch measures.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <type_traits>

namespace tervix::bench {

// Whether this is a smoke run (the switch is read once).
inline bool smoke_run() {
    static const bool smoke = [] {
        const char* value = std::getenv("TERVIX_BENCH_SMOKE");
        return value != nullptr && *value != '\0' && std::string_view(value) != "0";
    }();
    return smoke;
}

// `full` in a measuring run, `smoke` in a smoke run.
template <class T>
T full_or_smoke(T full, std::type_identity_t<T> smoke) {
    return smoke_run() ? smoke : full;
}

// A count of rounds (or runs, repeats, frames): one in a smoke run.
inline int rounds(int full) {
    return full_or_smoke(full, 1);
}

// A benchmark's minimum time in seconds: the shortest there is in a smoke run, so that one
// iteration ends it.
inline double min_time(double full) {
    return full_or_smoke(full, 1e-9);
}

// The size of the photograph most benchmarks work on: 24 MP (6000 x 4000), 480 x 320 in a smoke
// run.
inline const std::uint32_t kPhotoWidth = full_or_smoke<std::uint32_t>(6000, 480);
inline const std::uint32_t kPhotoHeight = full_or_smoke<std::uint32_t>(4000, 320);

}  // namespace tervix::bench
