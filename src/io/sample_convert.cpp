/*
 * Turns float pixels into 16-bit samples, scaled straight or through the sRGB table, searches
 * images for translucent alpha and unpacks 32-bit integers. The converters stop at the shorter of
 * input and output, so a short buffer gives fewer samples, not an error. The image search splits
 * rows into tasks that share one atomic flag, which both records a find and ends the other tasks
 * early.
 */
#include "io/sample_convert.h"

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"
#include "io/encode/encode_8bit.h"

namespace tervix::io {

namespace {

// Pixels a task of the transparency search reads.
constexpr std::uint64_t kScanTaskPixels = 32 * 1024;

// Clamp with NaN going to 0.
float clamp01(float v) {
    // Comparisons with NaN are false, so testing v > 0 first sends it to 0; testing v < 0 first
    // would let it through.
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}

std::uint16_t to_u16(float scaled) {
    const float r = std::round(scaled);
    // The range is tested before the cast because converting an out-of-range float to an integer
    // is undefined.
    return static_cast<std::uint16_t>(r > 0.0f ? (r < 65535.0f ? r : 65535.0f) : 0.0f);
}

void put_le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

void rgba_row_to_u16(std::uint64_t y, const engine::RgbaImage& image,
                     std::span<std::uint16_t> out) {
    const float* row = image.row(y);
    const std::size_t n = std::min<std::size_t>(image.width * 4, out.size());
    for (std::size_t i = 0; i < n; ++i) out[i] = to_u16(clamp01(row[i]) * 65535.0f);
}

// The sample of the clamped value through the sRGB curve is the encoders' srgb_sample16 for every
// float (the same curve in single precision; NaN, negatives and values from 1 up give the same
// ends), so it comes from their table of steps.
std::uint16_t srgb16_value(float v) {
    return srgb_sample16_from(srgb16_table(), v);
}

void encode_srgb16_pixel_run(std::span<std::uint8_t> out, std::span<const float> pixels,
                             std::size_t stride, bool with_alpha) {
    // A smaller stride would let the last pixel write past the end of out, and a zero one would
    // divide by zero below.
    if (stride < (with_alpha ? 8u : 6u)) return;
    const Srgb16Table& table = srgb16_table();
    const std::size_t n = std::min(pixels.size() / 4, out.size() / stride);
    for (std::size_t i = 0; i < n; ++i) {
        const float* p = pixels.data() + 4 * i;
        std::uint8_t* o = out.data() + stride * i;
        put_le16(o, srgb_sample16_from(table, p[0]));
        put_le16(o + 2, srgb_sample16_from(table, p[1]));
        put_le16(o + 4, srgb_sample16_from(table, p[2]));
        // Alpha skips the sRGB curve: 0.5 becomes 32767.5, rounds to 32768 and is stored as bytes
        // 00 80.
        if (with_alpha) put_le16(o + 6, to_u16(clamp01(p[3]) * 65535.0f));
    }
}

// Stopped means the rest of the band was not read, so it is no answer about transparency.
TransparencyScan band_has_transparency(std::span<const float> pixels, std::size_t channels,
                                       const std::atomic<bool>& stop) {
    if (channels < 4) return TransparencyScan::NotFound;
    for (std::size_t i = 0; i + channels <= pixels.size(); i += channels) {
        if (stop.load(std::memory_order_relaxed)) return TransparencyScan::Stopped;
        if (is_translucent_alpha(pixels[i + 3])) return TransparencyScan::Found;
    }
    return TransparencyScan::NotFound;
}

bool has_translucent_pixel(const engine::RgbaImage& image) {
    std::atomic<bool> found{false};
    const std::uint64_t w = image.width;
    // A width of 6000 gives 5 rows a task; above 32768 the division gives 0, raised to 1.
    const std::uint64_t rows =
        std::max<std::uint64_t>(1, kScanTaskPixels / std::max<std::uint64_t>(w, 1));
    engine::parallel_rows(image.height, rows, [&](std::uint64_t y0, std::uint64_t y1) {
        const std::span<const float> pixels(image.row(y0), (y1 - y0) * w * 4);
        // Stopped needs no handling, since it is returned only once found is already set.
        if (band_has_transparency(pixels, 4, found) == TransparencyScan::Found)
            found.store(true, std::memory_order_relaxed);
    });
    return found.load();
}

void read_u32_run(std::span<const std::uint8_t> bytes, std::size_t element_size, bool little_endian,
                  std::vector<std::uint64_t>& out) {
    // This keeps p[3] inside the element and stops a zero size from looping forever.
    if (element_size < 4) return;
    // Longer elements give only their first four bytes, and an incomplete last element is dropped.
    for (std::size_t i = 0; i + element_size <= bytes.size(); i += element_size) {
        const std::uint8_t* p = bytes.data() + i;
        const std::uint32_t v = little_endian
                                    ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                       std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24)
                                    : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                       std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
        out.push_back(v);
    }
}

}  // namespace tervix::io
