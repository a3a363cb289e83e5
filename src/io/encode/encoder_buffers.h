#pragma once
// The encoders' two shared buffers: the budgeted sample buffer they convert into, and the growable
// output buffer the PNG and JPEG encoders write into.

#include <cstdint>
#include <cstdlib>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "engine/buffers.h"
#include "io/image_work.h"
#include "io/io_error.h"

namespace tervix::io {

inline constexpr std::string_view kEncoderPixelsLabel = "encoder pixels";

// A zero-filled budgeted buffer of width x height x bytes_per_pixel bytes ("encoder pixels"), which
// the caller fills. TooLarge on size overflow or "encoder dimensions" when a side does not fit in
// 32 bits; NotEnough when the caller's open reservation does not cover it.
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> alloc_encoder_pixels(
    const engine::RgbaImage& image, std::uint64_t bytes_per_pixel);
// The same for explicit dimensions.
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> alloc_encoder_pixels(
    std::uint64_t width, std::uint64_t height, std::uint64_t bytes_per_pixel);

// Growable output: a write that does not fit grows the capacity to max(2 x capacity, needed, 8);
// when the allocator refuses, the write fails with "Not enough memory for encoded image".
class EncodedBuffer {
public:
    EncodedBuffer() = default;
    EncodedBuffer(EncodedBuffer&&) noexcept = default;
    EncodedBuffer& operator=(EncodedBuffer&&) noexcept = default;

    // Appends all bytes; the number written.
    std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes);
    // Repeats writes until the slice is consumed; "failed to write whole buffer" on a zero write.
    std::expected<void, IoError> write_all(std::span<const std::uint8_t> bytes);

    std::span<const std::uint8_t> bytes() const { return {data_.get(), size_}; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // Gives up the bytes as an owned vector-like copy.
    std::vector<std::uint8_t> to_vector() const { return {data_.get(), data_.get() + size_}; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace tervix::io
