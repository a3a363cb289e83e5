/*
 * Backs the image code's memory accounting with budgeted buffers and overflow-checked byte sums,
 * and adapts the engine's capture sharpening to the interface the RAW front end expects. The gate
 * measures a frame through a row reader and, when there is something to sharpen, moves the
 * measured state into a plan that answers the later row calls. Failures come back as values in
 * std::expected, so callers must test the result before using it.
 */
#include "io/image_work.h"

#include <initializer_list>
#include <limits>
#include <utility>

#include "engine/capture_sharpen.h"
#include "io/raw_front_end.h"

namespace tervix::io {

namespace {

// The limit is the signed 64-bit maximum although the counts are unsigned, so an accepted sum also
// fits a signed 64-bit integer.
constexpr std::uint64_t kMaxWorkingBytes = std::numeric_limits<std::int64_t>::max();

std::expected<std::uint64_t, engine::MemoryError> sum_counts(
    std::initializer_list<std::uint64_t> counts) {
    std::uint64_t sum = 0;
    for (std::uint64_t c : counts) {
        // The first test must come before the subtraction, which would wrap for a larger c.
        // Comparing against the room left avoids overflowing sum + c: with sum 10 below the limit,
        // c = 10 is accepted and lands exactly on it, while c = 11 is refused.
        if (c > kMaxWorkingBytes || sum > kMaxWorkingBytes - c) {
            return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
        }
        sum += c;
    }
    return sum;
}

// A measured frame's capture sharpening: row calls go to the engine's banded form.
class EngineSharpenPlan final : public SharpenPlan {
public:
    explicit EngineSharpenPlan(engine::CaptureSharpenState state) : state_(std::move(state)) {}
    std::expected<std::uint64_t, engine::MemoryError> working_bytes() const override {
        return engine::capture_sharpen_working_bytes(state_);
    }
    // The plan's only member is the measured state, so the caller supplies the reader on each
    // call; it has to deliver the same developed frame that the gate measured.
    std::expected<engine::RgbaImage, engine::EngineError> sharpen_rows(
        std::uint64_t first, std::uint64_t end, const DevelopedRowReader& rows) const override {
        return engine::capture_sharpen_banded(state_, first, end, rows);
    }
    void sharpen_probe(const engine::SharpenProbe& probe, std::span<float> rgba) const override {
        engine::sharpen_probe(state_, probe, rgba);
    }

private:
    engine::CaptureSharpenState state_;
};

}  // namespace

std::expected<std::shared_ptr<const SharpenPlan>, engine::EngineError> engine_capture_sharpen_gate(
    float amount, float radius, std::uint64_t width, std::uint64_t height,
    const DevelopedRowReader& rows, engine::SharpenProbe* probe) {
    auto state = engine::capture_sharpen_gate_banded(amount, radius, width, height, rows, probe);
    if (!state) return std::unexpected(std::move(state.error()));
    // Nothing to sharpen is a success holding a null pointer, not an error, so callers must check
    // the pointer as well as the expected.
    if (state->mode != 1) return std::shared_ptr<const SharpenPlan>{};
    return std::make_shared<const EngineSharpenPlan>(std::move(*state));
}

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> io_alloc_filled_bytes(
    std::uint64_t n, std::uint8_t fill, std::string_view label) {
    return engine::alloc_filled<std::uint8_t>(n, fill, label);
}
// n counts elements, not bytes: n = 1000 here asks for 2000 bytes of samples.
std::expected<IoBuffer<std::uint16_t>, engine::MemoryError> io_alloc_filled_u16(
    std::uint64_t n, std::uint16_t fill, std::string_view label) {
    return engine::alloc_filled<std::uint16_t>(n, fill, label);
}
std::expected<IoBuffer<float>, engine::MemoryError> io_alloc_filled_f32(std::uint64_t n, float fill,
                                                                        std::string_view label) {
    return engine::alloc_filled<float>(n, fill, label);
}
std::expected<IoBuffer<std::uint32_t>, engine::MemoryError> io_alloc_filled_u32(
    std::uint64_t n, std::uint32_t fill, std::string_view label) {
    return engine::alloc_filled<std::uint32_t>(n, fill, label);
}
std::expected<IoBuffer<double>, engine::MemoryError> io_alloc_filled_f64(std::uint64_t n,
                                                                         double fill,
                                                                         std::string_view label) {
    return engine::alloc_filled<double>(n, fill, label);
}

std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_2(std::uint64_t a,
                                                                      std::uint64_t b) {
    return sum_counts({a, b});
}
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_3(std::uint64_t a,
                                                                      std::uint64_t b,
                                                                      std::uint64_t c) {
    return sum_counts({a, b, c});
}
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_4(std::uint64_t a,
                                                                      std::uint64_t b,
                                                                      std::uint64_t c,
                                                                      std::uint64_t d) {
    return sum_counts({a, b, c, d});
}
// Argument order cannot change the outcome: counts are unsigned, so once a partial sum passes the
// limit the full sum does too.
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_5(
    std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e) {
    return sum_counts({a, b, c, d, e});
}

}  // namespace tervix::io
