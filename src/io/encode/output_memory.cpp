/*
 * Opens the memory reservation an encoder holds while it works, from a factor of bytes a pixel or
 * from a byte count the caller worked out. The first form is turned into the second, so both share
 * the same slack, range check and error wrapping.
 */
#include "io/encode/output_memory.h"

#include <limits>

namespace tervix::io {

std::expected<ScopedReservation, ImageIoError> reserve_encoder_memory(std::uint64_t width,
                                                                      std::uint64_t height,
                                                                      std::uint64_t factor,
                                                                      std::string_view label) {
    return reserve_encoder_bytes(engine::buffer_byte_size(width, height, 1, factor), label);
}

std::expected<ScopedReservation, ImageIoError> reserve_encoder_bytes(
    std::expected<std::uint64_t, engine::MemoryError> bytes, std::string_view label) {
    if (!bytes) return std::unexpected(ImageIoError(std::move(bytes.error())));
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Compared by subtraction because adding the slack first could wrap past 64 bits.
    if (*bytes > kMax - kEncoderSlackBytes)
        return std::unexpected(
            ImageIoError(engine::MemoryError::too_large(engine::kWorkingBuffersLabel)));
    auto scope = engine::reserve_memory_scoped(*bytes + kEncoderSlackBytes, label);
    if (!scope) return std::unexpected(ImageIoError(std::move(scope.error())));
    return std::move(*scope);
}

}  // namespace tervix::io
