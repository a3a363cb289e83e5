/*
 * Converts whole float pictures to interleaved bytes or 16-bit samples. Each public conversion
 * picks a pixel size and a row kernel, and convert_rows allocates the buffer and runs that kernel
 * over the rows on the pool. The sRGB byte path looks its values up in one shared table, while the
 * 16-bit path computes the curve for each sample. A failed allocation comes back as the
 * MemoryError.
 */
#include "io/encode_8bit.h"

#include <cstring>

#include "engine/parallel.h"
#include "io/encoder_buffers.h"
#include "io/srgb.h"

namespace tervix::io {
namespace {

// Converts every row with kernel(const float* in_row, uint8_t* out_row) in parallel.
template <class Kernel>
std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> convert_rows(const engine::RgbaImage& image,
                                                                        std::uint64_t bytes_per_pixel, Kernel kernel) {
    auto buffer = alloc_encoder_pixels(image, bytes_per_pixel);
    if (!buffer) return buffer;
    if (image.width == 0 || image.height == 0) return buffer;
    std::uint8_t* out = buffer->data();
    const std::uint64_t stride = image.width * bytes_per_pixel;
    // Each row writes only its own stride bytes, so the workers need no lock. They share one
    // kernel, which must therefore keep no changing state.
    engine::parallel_rows(image.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) kernel(image.row(y), out + y * stride);
    });
    return buffer;
}

// memcpy stores the value in native byte order without assuming that p is aligned for 16-bit
// access.
void put16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

}  // namespace

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_bytes_srgb(const engine::RgbaImage& image,
                                                                               bool with_alpha) {
    const SrgbEncodeTable& table = srgb_encode_table();
    const std::uint64_t w = image.width;
    if (with_alpha) {
        return convert_rows(image, 4, [&table, w](const float* in, std::uint8_t* out) {
            for (std::uint64_t x = 0; x < w; ++x, in += 4, out += 4) {
                out[0] = srgb_byte_from(table, in[0]);
                out[1] = srgb_byte_from(table, in[1]);
                out[2] = srgb_byte_from(table, in[2]);
                // Alpha skips the curve: 0.5 gives 0.5 x 255 + 0.5 = 128.
                out[3] = unit_byte(in[3]);
            }
        });
    }
    return convert_rows(image, 3, [&table, w](const float* in, std::uint8_t* out) {
        // The source still holds four floats a pixel, so it steps by 4 while the output steps by
        // 3.
        for (std::uint64_t x = 0; x < w; ++x, in += 4, out += 3) {
            out[0] = srgb_byte_from(table, in[0]);
            out[1] = srgb_byte_from(table, in[1]);
            out[2] = srgb_byte_from(table, in[2]);
        }
    });
}

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_rgb8_parallel(const engine::RgbaImage& image) {
    return rgba_to_bytes_srgb(image, false);
}

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_samples16(const engine::RgbaImage& image,
                                                                              Sample16Curve curve, bool with_alpha) {
    const std::uint64_t w = image.width;
    const std::uint64_t channels = with_alpha ? 4 : 3;
    const bool srgb = curve == Sample16Curve::Srgb;
    return convert_rows(image, channels * 2, [w, channels, srgb](const float* in, std::uint8_t* out) {
        for (std::uint64_t x = 0; x < w; ++x, in += 4, out += channels * 2) {
            // Without the curve 0.5 becomes 32767.5, which rounds to 32768.
            for (int c = 0; c < 3; ++c) put16(out + 2 * c, srgb ? srgb_sample16(in[c]) : unit_sample16(in[c]));
            if (channels == 4) put16(out + 6, unit_sample16(in[3]));
        }
    });
}

std::expected<IoBuffer<std::uint8_t>, engine::MemoryError> rgba_to_display_bytes(const engine::RgbaImage& image) {
    const std::uint64_t w = image.width;
    return convert_rows(image, 4, [w](const float* in, std::uint8_t* out) {
        // All four channels are treated alike, so the row is walked as w x 4 plain values.
        for (std::uint64_t i = 0; i < w * 4; ++i) out[i] = unit_byte(in[i]);
    });
}

}  // namespace tervix::io
