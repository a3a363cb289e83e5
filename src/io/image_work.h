#pragma once
// The image input/output code's side of the memory budget: the runners that put a public decode in
// the "image work" scope and turn a thrown MemoryError back into ImageIoError::Memory, the budgeted
// buffers of the element types the codecs use, overflow-checked sums of byte counts, and the
// hand-offs of a RAW render: the capture-sharpening gate counted on top of the bytes a stage holds
// (and the engine's gate the RAW front end installs), and the second RAW develop run on a worker
// thread inside the caller's lent scope.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "engine/memory.h"
#include "engine/row_source.h"
#include "io/io_error.h"

namespace tervix::engine {
struct SharpenProbe;  // engine/capture_sharpen.h
}  // namespace tervix::engine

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
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> io_alloc_filled_bytes(
    std::uint64_t n, std::uint8_t fill, std::string_view label);
std::expected<IoBuffer<std::uint16_t>, engine::MemoryError> io_alloc_filled_u16(
    std::uint64_t n, std::uint16_t fill, std::string_view label);
std::expected<IoBuffer<float>, engine::MemoryError> io_alloc_filled_f32(std::uint64_t n, float fill,
                                                                        std::string_view label);
std::expected<IoBuffer<std::uint32_t>, engine::MemoryError> io_alloc_filled_u32(
    std::uint64_t n, std::uint32_t fill, std::string_view label);
std::expected<IoBuffer<double>, engine::MemoryError> io_alloc_filled_f64(std::uint64_t n,
                                                                         double fill,
                                                                         std::string_view label);

// Sums of byte counts; TooLarge "working buffers" when a count or a partial sum exceeds 2^63 - 1.
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_2(std::uint64_t a,
                                                                      std::uint64_t b);
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_3(std::uint64_t a,
                                                                      std::uint64_t b,
                                                                      std::uint64_t c);
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_4(std::uint64_t a,
                                                                      std::uint64_t b,
                                                                      std::uint64_t c,
                                                                      std::uint64_t d);
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_5(
    std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e);

// ---------------------------------------------------------------------------------------------
// RAW render hand-offs. The gate and the develop belong to the banded renderer and the RAW
// develop; the RAW rendering passes them in, and these wrappers only arrange the memory context.
// ---------------------------------------------------------------------------------------------

inline constexpr float kCaptureSharpenRadius = 0.8f;

// The capture-sharpening gate's arguments: amount in percent, the developed frame's size and the
// RAW row source the gate reads its bands from.
template <class RowSource>
struct SharpenGateRequest {
    std::uint8_t percent = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    const RowSource* rows = nullptr;
};

// The row reader handed to the gate: (first row, end row) forwards to develop_rows over the
// captured row source and gives that band of the developed frame.
template <class RowSource, class DevelopRows>
struct GateRowReader {
    const RowSource* rows;
    DevelopRows* develop_rows;
    auto operator()(std::uint64_t first, std::uint64_t end) const {
        return (*develop_rows)(*rows, first, end);
    }
};

// Runs gate(amount = percent / 100, radius 0.8, width, height, row reader) with the thread's
// reserved offset raised by stage_hold, so every reservation the gate makes also counts the bytes
// the stage already holds. The offset is put back on every path. A negative offset, or one that
// would pass 2^63 - 1, throws MemoryError::TooLarge "working buffers" without running the gate.
template <class RowSource, class Gate, class DevelopRows>
auto capture_sharpen_gate_with_offset(std::uint64_t stage_hold,
                                      const SharpenGateRequest<RowSource>& request, Gate&& gate,
                                      DevelopRows&& develop_rows) {
    auto offset = raise_memory_error(engine::enter_memory_offset(stage_hold));
    const GateRowReader<RowSource, std::remove_reference_t<DevelopRows>> reader{request.rows,
                                                                                &develop_rows};
    return std::forward<Gate>(gate)(static_cast<float>(request.percent / 100.0),
                                    kCaptureSharpenRadius, request.width, request.height, reader);
}

class SharpenPlan;  // io/raw_front_end.h

// The engine's banded capture sharpening as the RAW front end's gate (io/raw_front_end.h): the
// frame measured band by band through the reader; null when it sharpens nothing (a side below 3,
// an amount or radius not above 0). The plan's row calls are the engine's banded sharpening over
// the measured state, which keeps its window of sharpened rows behind its own lock.
std::expected<std::shared_ptr<const SharpenPlan>, engine::EngineError> engine_capture_sharpen_gate(
    float amount, float radius, std::uint64_t width, std::uint64_t height,
    const engine::RowReader& rows, engine::SharpenProbe* probe);

// The body of the worker thread that runs the second RAW develop: installs the lent context (the
// lending scope's budget, the byte cap as fixed limit, offset 0, the lending scope pushed), runs
// develop() and restores the worker's own context on every path. The develop's allocations count
// against the lender's scope and never exceed the cap.
template <class Develop>
auto develop_raw_in_lent_context(const engine::MemoryShare& lent, Develop&& develop) {
    auto context = engine::enter_memory_share(lent);
    return std::forward<Develop>(develop)();
}

}  // namespace tervix::io
