#pragma once
// Memory reservations of the output side: every encoder reserves width x height x its factor +
// 65,536 bytes under its label before it converts anything, and leaves the scope on every path.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "engine/memory.h"
#include "io/io_error.h"

namespace tervix::io {

// Slack every encoder reserves on top of its per-pixel factor.
inline constexpr std::uint64_t kEncoderSlackBytes = 65536;
// The shared label of the whole-image PNG, JPEG and WebP encoders.
inline constexpr std::string_view kImageEncodingLabel = "image encoding, metadata and output";

using ScopedReservation = engine::MemoryScopeExit;

// What every whole-image encoder returns: the complete file bytes, or the refusal.
using EncodeResult = std::expected<std::vector<std::uint8_t>, ImageIoError>;

// width x height x channels x element bytes (the engine's size error on overflow).
inline std::expected<std::uint64_t, engine::MemoryError> pixel_buffer_bytes(
    std::uint64_t width, std::uint64_t height, std::uint64_t channels,
    std::uint64_t element_bytes) {
    return engine::buffer_byte_size(width, height, channels, element_bytes);
}

[[noreturn]] inline void throw_memory_too_large(std::string_view label) {
    throw engine::MemoryError::too_large(label);
}

// Reserves bytes under the label; a refusal is thrown as the MemoryError (writer convention).
inline ScopedReservation reserve_or_throw(std::uint64_t bytes, std::string_view label) {
    auto scope = engine::reserve_memory_scoped(bytes, label);
    if (!scope) throw std::move(scope.error());
    return std::move(*scope);
}

// Reserves width x height x factor + 65,536 bytes under the label: the size error of the product,
// "working buffers" when the sum leaves the signed 64-bit range, or the budget's refusal.
std::expected<ScopedReservation, ImageIoError> reserve_encoder_memory(std::uint64_t width,
                                                                      std::uint64_t height,
                                                                      std::uint64_t factor,
                                                                      std::string_view label);
// The same for working bytes counted by the caller (its size error passed on): bytes + 65,536.
std::expected<ScopedReservation, ImageIoError> reserve_encoder_bytes(
    std::expected<std::uint64_t, engine::MemoryError> bytes, std::string_view label);

}  // namespace tervix::io
