#pragma once
// The image input/output code's side of the memory budget: the runners that put a public decode in
// the "image work" scope and turn a thrown MemoryError back into ImageIoError::Memory, the budgeted
// buffers of the element types the codecs use, and overflow-checked sums of byte counts.

#include <cstdint>
#include <expected>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/memory.h"
#include "io/io_error.h"

namespace tervix::io {

inline constexpr std::string_view kImageWorkLabel = "image work";

// Runs body (returning std::expected<T, ImageIoError>) with no scope of its own; a MemoryError
// thrown out of it becomes ImageIoError::Memory, other exceptions go on unwinding.
template <class Body>
auto catch_memory_refusal(Body&& body) -> std::invoke_result_t<Body> {
    try {
        return std::forward<Body>(body)();
    } catch (const engine::MemoryError& error) {
        return std::unexpected(ImageIoError(error));
    }
}

// Opens the scope "image work" with 0 bytes (a refusal is returned and the body does not run),
// runs the body, leaves the scope on every path and catches a thrown MemoryError.
template <class Body>
auto run_in_image_work_scope(Body&& body) -> std::invoke_result_t<Body> {
    auto scope = engine::reserve_memory_scoped(0, kImageWorkLabel);
    if (!scope) return std::unexpected(ImageIoError(std::move(scope.error())));
    return catch_memory_refusal(std::forward<Body>(body));
}

// The value of a budgeted allocation, reservation or size computation, or the MemoryError thrown.
template <class T>
T raise_memory_error(std::expected<T, engine::MemoryError> result) {
    if (!result) throw std::move(result.error());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}
inline void raise_memory_error(std::expected<void, engine::MemoryError> result) {
    if (!result) throw std::move(result.error());
}

// Budgeted buffers of n copies of a fill value: capped by the innermost scope's reservation (the
// budget's total without a scope, at most the fixed limit); NotEnough, TooLarge or AllocFailed
// naming the label. n = 0 allocates nothing.
template <class T>
using IoBuffer = engine::OwnedArray<T>;
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> io_alloc_filled_bytes(std::uint64_t n, std::uint8_t fill,
                                                                                 std::string_view label);
std::expected<IoBuffer<std::uint16_t>, engine::MemoryError> io_alloc_filled_u16(std::uint64_t n, std::uint16_t fill,
                                                                               std::string_view label);
std::expected<IoBuffer<float>, engine::MemoryError> io_alloc_filled_f32(std::uint64_t n, float fill,
                                                                       std::string_view label);
std::expected<IoBuffer<std::uint32_t>, engine::MemoryError> io_alloc_filled_u32(std::uint64_t n, std::uint32_t fill,
                                                                               std::string_view label);
std::expected<IoBuffer<double>, engine::MemoryError> io_alloc_filled_f64(std::uint64_t n, double fill,
                                                                        std::string_view label);

// Sums of byte counts; TooLarge "working buffers" when a count or a partial sum exceeds 2^63 - 1.
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_2(std::uint64_t a, std::uint64_t b);
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_4(std::uint64_t a, std::uint64_t b,
                                                                      std::uint64_t c, std::uint64_t d);
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_5(std::uint64_t a, std::uint64_t b,
                                                                      std::uint64_t c, std::uint64_t d,
                                                                      std::uint64_t e);

}  // namespace tervix::io
