#pragma once
// What the unpack benchmarks share: the develop's unpacking of a prepared file (its mosaic, or its
// three samples a pixel) timed on a pool limited to state.range(1) threads (0: all), and the
// peer's unpack of the same file reported as manual time; both count megapixels per second of the
// given frame size. A smoke run's files are an eighth a side.

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bench/smoke.h"
#include "engine/parallel.h"
#include "peer_unpack.h"
#include "rawdec/develop.h"

namespace tervix::bench {

// A side of a benchmark's file: `full`, or in a smoke run about an eighth of it (at least `step`),
// a multiple of `step` so that the codings' blocks and colour patterns still fit.
inline std::uint64_t file_side(std::uint64_t full, std::uint64_t step = 48) {
    if (!smoke_run()) return full;
    return std::max(step, full / 8 / step * step);
}

// A benchmark's file and what the develop prepared from it.
struct PreparedFile {
    std::vector<std::uint8_t> file;
    rawdec::PreparedRaw prepared;
};

// What the develop prepared of a benchmark's file; a refusal ends the benchmark program with its
// message.
inline rawdec::PreparedRaw prepared_or_abort(
    std::expected<rawdec::PreparedRaw, rawdec::RawdecError> prepared) {
    if (!prepared) {
        std::fprintf(stderr, "the develop refused the benchmark's file: %s\n",
                     prepared.error().message().c_str());
        std::abort();
    }
    return std::move(*prepared);
}

// Prepares a file written by rawgen; a file the develop refuses ends the benchmark program.
inline std::unique_ptr<PreparedFile> prepare_file(std::vector<std::uint8_t> file) {
    auto out = std::make_unique<PreparedFile>();
    out->file = std::move(file);
    out->prepared = prepared_or_abort(rawdec::prepare_develop(out->file, {}));
    return out;
}

// The pool limited to state.range(1) threads while it lives; none for 0 (all threads).
inline std::unique_ptr<tbb::global_control> limit_threads(const benchmark::State& state) {
    if (state.range(1) == 0) return nullptr;
    return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                 static_cast<std::size_t>(state.range(1)));
}

inline void run_unpack(benchmark::State& state, std::span<const std::uint8_t> file,
                       const rawdec::PreparedRaw& prepared, double megapixels) {
    const auto limit = limit_threads(state);
    const bool rgb = rawdec::three_color_frame(prepared);
    for (auto _ : state) {
        auto mosaic = rgb ? rawdec::unpack_three_color(file, prepared, nullptr)
                          : rawdec::unpack_mosaic(file, prepared, nullptr);
        if (!mosaic) state.SkipWithError(mosaic.error().message().c_str());
        benchmark::DoNotOptimize(mosaic);
    }
    state.counters["MP/s"] =
        benchmark::Counter(megapixels, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["threads"] = static_cast<double>(std::min<std::size_t>(
        engine::pool_concurrency(),
        tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism)));
}

inline void run_peer_unpack(benchmark::State& state, std::span<const std::uint8_t> file,
                            const std::string& stem, double megapixels,
                            const std::string& suffix = ".dng") {
    const double ms = peer_unpack_ms(file, stem, state.range(1) == 1, suffix);
    if (ms < 0) {
        state.SkipWithError("dcraw_emu (libraw-bin) did not run or did not read the file");
        return;
    }
    for (auto _ : state) state.SetIterationTime(ms / 1000.0);
    state.counters["MP/s"] = benchmark::Counter(megapixels / (ms / 1000.0));
}

}  // namespace tervix::bench
