#pragma once
// The first-error rule of fallible parallel RAW work over numbered items (pieces, tiles, rows):
// success only when every item succeeded; otherwise a recorded failure. Once any failure is
// recorded no further item is started; the failure that reached the slot first is reported and
// every later one is dropped. On one worker that is the first failing item; on many, which of
// several failures that happen at once is reported depends on the timing.

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>

#include "engine/parallel.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// The shared slot of one loop. Thread-safe.
class FirstErrorSlot {
public:
    // True once some item has failed: `index` (not started yet) must not start.
    bool should_skip(std::uint64_t /*index*/) const {
        return failed_item_.load(std::memory_order_acquire) != UINT64_MAX;
    }
    // The recorded failure, if any (call after the loop).
    std::optional<RawdecError> take();

private:
    friend void keep_first_error(FirstErrorSlot&, std::uint64_t, std::expected<void, RawdecError>);
    std::mutex lock_;
    std::atomic<std::uint64_t> failed_item_{UINT64_MAX};  // the failed item, UINT64_MAX before any
    std::optional<RawdecError> error_;                // the failure that arrived first
};

// Stores the result of item `index` when it is a failure and the slot holds none yet; successes and
// later failures are dropped.
void keep_first_error(FirstErrorSlot& slot, std::uint64_t index,
                      std::expected<void, RawdecError> result);

// Runs step(i) for the items i in [0, count) on the engine's pool under the rule above. An
// exception from a step (a memory refusal) reaches the caller unchanged.
template <class Step>
std::expected<void, RawdecError> try_each_item(std::uint64_t count, Step&& step) {
    FirstErrorSlot slot;
    engine::parallel_rows(count, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end && !slot.should_skip(i); ++i) {
            keep_first_error(slot, i, step(i));
        }
    });
    if (auto error = slot.take()) return std::unexpected(std::move(*error));
    return {};
}

}  // namespace tervix::rawdec
