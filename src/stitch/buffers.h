// Budgeted stitch buffers: plain arrays of the stitcher, checked against the memory the calling
// thread may use (its innermost scope's reservation, else its budget's total) before they are
// allocated. Refusals are the engine's memory error with a label that names the buffer.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/memory.h"

namespace tervix::stitch {

inline constexpr std::string_view kWorkingPlaneLabel = "panorama working plane";

// n copies of value, or the refusal (TooLarge, NotEnough naming the label, AllocFailed).
template <class T>
std::expected<engine::OwnedArray<T>, engine::MemoryError> alloc_filled(std::uint64_t n, T value,
                                                                       std::string_view label) {
    return engine::alloc_filled<T>(n, value, label);
}

// The same, raising a refusal as the engine's exceptional memory error (the stitch stages let it
// travel up to the caller of the driver).
template <class T>
engine::OwnedArray<T> alloc_filled_or_raise(std::uint64_t n, T value, std::string_view label) {
    auto out = engine::alloc_filled<T>(n, value, label);
    if (!out) throw std::move(out.error());
    return std::move(*out);
}

// Opens a memory scope of `bytes` under the working-plane label on this thread, or raises the
// refusal. The scope closes when the guard goes.
engine::MemoryScopeExit reserve_working_memory(std::uint64_t bytes);

}  // namespace tervix::stitch
