/*
 * Hands out zeroed pixel buffers whose size is settled up front, and collects encoded output in a
 * heap block that grows on demand. The first reports a MemoryError, the second an IoError. All
 * output goes through write, and a failed write leaves the bytes already collected as they were.
 */
#include "io/encode/encoder_buffers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace tervix::io {

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> alloc_encoder_pixels(
    std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel) {
    auto bytes = engine::buffer_byte_size(width, height, bytes_per_pixel, 1);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
    // Checked apart from the byte size because a side of 2^32 with a height of 1 can still give a
    // product that fits in 64 bits.
    if (width > kMax32 || height > kMax32) {
        return std::unexpected(engine::MemoryError::too_large("encoder dimensions"));
    }
    return io_alloc_filled_bytes(*bytes, 0, kEncoderPixelsLabel);
}

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> alloc_encoder_pixels(
    const engine::RgbaImage& image, std::uint64_t bytes_per_pixel) {
    return alloc_encoder_pixels(image.width, image.height, bytes_per_pixel);
}

std::expected<std::size_t, IoError> EncodedBuffer::write(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    // Compared by subtraction, since size_ + bytes.size() could itself wrap.
    if (bytes.size() > std::numeric_limits<std::size_t>::max() - size_) {
        return std::unexpected(
            IoError{IoErrorKind::OutOfMemory, "Not enough memory for encoded image"});
    }
    const std::size_t needed = size_ + bytes.size();
    if (needed > capacity_) {
        const std::size_t doubled = capacity_ > std::numeric_limits<std::size_t>::max() / 2
                                        ? std::numeric_limits<std::size_t>::max()
                                        : capacity_ * 2;
        // With 6 of 8 bytes used, a write of 5 needs 11 and grows to 16; a write of 20 needs 26
        // and gets exactly that.
        const std::size_t grown = std::max({doubled, needed, std::size_t{8}});
        // On failure realloc keeps the old block and data_ still owns it. On success the old
        // pointer is stale, so it is released first; reset would otherwise free it again.
        auto* p = static_cast<std::uint8_t*>(std::realloc(data_.get(), grown));
        if (p == nullptr) {
            return std::unexpected(
                IoError{IoErrorKind::OutOfMemory, "Not enough memory for encoded image"});
        }
        (void)data_.release();
        data_.reset(p);
        capacity_ = grown;
    }
    std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ = needed;
    return bytes.size();
}

std::expected<void, IoError> EncodedBuffer::write_all(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        auto n = write(bytes);
        if (!n) return std::unexpected(std::move(n.error()));
        if (*n == 0)
            return std::unexpected(IoError{IoErrorKind::WriteZero, "failed to write whole buffer"});
        bytes = bytes.subspan(*n);
    }
    return {};
}

}  // namespace tervix::io
