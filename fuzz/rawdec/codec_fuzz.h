#pragma once
// The common frame of the RAW codec fuzz targets: the input under a memory budget of its own, so
// that a stream describing a huge frame is refused by the budget, with memory refusals taken as
// allowed answers; and a bound on the samples a target lets a stream ask for, so that a tiny
// input cannot make one run decode for minutes.

#include <cstddef>
#include <cstdint>
#include <span>

#include <tbb/global_control.h>

#include "engine/memory.h"

namespace tervix::rawdec::fuzzing {

inline constexpr std::uint64_t kCodecBudgetBytes = 256ull << 20;
inline constexpr std::uint64_t kMaxFuzzSamples = 1ull << 22;

// Two pool threads: the parallel decoders split their work by the thread count, and a fuzzing
// session runs several targets side by side.
inline constexpr std::size_t kFuzzThreads = 2;

template <class Body>
int run_codec(const std::uint8_t* data, std::size_t size, Body&& body) {
    static const tbb::global_control threads(tbb::global_control::max_allowed_parallelism,
                                             kFuzzThreads);
    const engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(kCodecBudgetBytes));
    try {
        body(std::span<const std::uint8_t>(data, size));
    } catch (const engine::MemoryError&) {}
    return 0;
}

// Stops the process when a property fails, so the fuzzer records the input.
inline void require(bool property) {
    if (!property) __builtin_trap();
}

}  // namespace tervix::rawdec::fuzzing
