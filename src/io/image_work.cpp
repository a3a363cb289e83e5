#include "io/image_work.h"

#include <initializer_list>
#include <limits>

namespace tervix::io {

namespace {

constexpr std::uint64_t kMaxWorkingBytes = std::numeric_limits<std::int64_t>::max();

std::expected<std::uint64_t, engine::MemoryError> sum_counts(
    std::initializer_list<std::uint64_t> counts) {
    std::uint64_t sum = 0;
    for (std::uint64_t c : counts) {
        if (c > kMaxWorkingBytes || sum > kMaxWorkingBytes - c) {
            return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
        }
        sum += c;
    }
    return sum;
}

}  // namespace

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> io_alloc_filled_bytes(
    std::uint64_t n, std::uint8_t fill, std::string_view label) {
    return engine::alloc_filled<std::uint8_t>(n, fill, label);
}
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
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_4(std::uint64_t a,
                                                                      std::uint64_t b,
                                                                      std::uint64_t c,
                                                                      std::uint64_t d) {
    return sum_counts({a, b, c, d});
}
std::expected<std::uint64_t, engine::MemoryError> sum_working_bytes_5(
    std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e) {
    return sum_counts({a, b, c, d, e});
}

}  // namespace tervix::io
