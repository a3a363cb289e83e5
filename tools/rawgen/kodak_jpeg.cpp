// rawgen's DC120 JPEG: libjpeg encodes raw YCbCr planes, the bytes of each 16-bit pair are
// swapped, and the planes decoded back by libjpeg give the mosaic a decoder must read.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <jpeglib.h>

#include "rawgen/jpeg_compress.h"
#include "rawgen/kodak.h"

namespace tervix::rawgen {
namespace {

// 848 is 53 x 16 and its half is 53 x 8, so luma and chroma rows both fill whole JPEG blocks and
// need no padding at the right.
constexpr std::uint64_t kWidth = 848;
constexpr std::uint64_t kHalf = kWidth / 2;

struct Planes {
    std::vector<std::uint8_t> y, cb, cr;  // kWidth, kHalf and kHalf per row
};

Bytes encode(const Planes& p, std::uint64_t rows) {
    const auto setup = [](jpeg_compress_struct& c) {
        // libjpeg derives its defaults from the input colour space, so this has to be set before
        // jpeg_set_defaults.
        c.in_color_space = JCS_YCbCr;
        jpeg_set_defaults(&c);
        jpeg_set_colorspace(&c, JCS_YCbCr);
        jpeg_set_quality(&c, 95, TRUE);
        // Raw input bypasses libjpeg's colour conversion and downsampling, so the planes must
        // already have their final sizes.
        c.raw_data_in = TRUE;
        // The factors are set after jpeg_set_colorspace because that call resets them. With a
        // vertical factor of 1 throughout, one group of rows is 8 lines in each plane.
        c.comp_info[0].h_samp_factor = 2;
        c.comp_info[0].v_samp_factor = 1;
        for (int i = 1; i < 3; ++i) {
            c.comp_info[i].h_samp_factor = 1;
            c.comp_info[i].v_samp_factor = 1;
        }
    };
    const auto write = [&](jpeg_compress_struct& c) {
        std::array<std::array<JSAMPROW, 8>, 3> rows_of{};
        std::array<JSAMPARRAY, 3> planes{rows_of[0].data(), rows_of[1].data(), rows_of[2].data()};
        // Stands in for lines past the end, since jpeg_write_raw_data takes whole groups of 8.
        // With 490 rows the last group has 2 real lines and 6 blank ones. One luma-wide buffer is
        // long enough for the chroma rows too.
        std::vector<std::uint8_t> blank(kWidth, 128);
        for (std::uint64_t y0 = 0; y0 < rows; y0 += 8) {
            for (std::uint64_t k = 0; k < 8; ++k) {
                const std::uint64_t y = y0 + k;
                const bool in = y < rows;
                rows_of[0][k] =
                    in ? const_cast<std::uint8_t*>(p.y.data() + y * kWidth) : blank.data();
                rows_of[1][k] =
                    in ? const_cast<std::uint8_t*>(p.cb.data() + y * kHalf) : blank.data();
                rows_of[2][k] =
                    in ? const_cast<std::uint8_t*>(p.cr.data() + y * kHalf) : blank.data();
            }
            jpeg_write_raw_data(&c, planes.data(), 8);
        }
    };
    return compress_jpeg(kWidth, rows, setup, write);
}

Planes decode(const Bytes& jpeg, std::uint64_t rows) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&d, TRUE);
    // Set between reading the header, which fills in the defaults, and starting the decoder, which
    // acts on them. The planes then come out without upsampling or colour conversion.
    d.raw_data_out = TRUE;
    // The expected samples depend on the exact inverse transform, so it is chosen explicitly.
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    Planes p;
    // jpeg_read_raw_data writes groups of 8 lines, so the planes need room for the last group in
    // full: 490 rows take 496 lines.
    const std::uint64_t padded = (rows + 7) / 8 * 8;
    p.y.assign(padded * kWidth, 0);
    p.cb.assign(padded * kHalf, 0);
    p.cr.assign(padded * kHalf, 0);
    std::array<std::array<JSAMPROW, 8>, 3> rows_of{};
    std::array<JSAMPARRAY, 3> planes{rows_of[0].data(), rows_of[1].data(), rows_of[2].data()};
    for (std::uint64_t y0 = 0; y0 < padded; y0 += 8) {
        for (std::uint64_t k = 0; k < 8; ++k) {
            rows_of[0][k] = p.y.data() + (y0 + k) * kWidth;
            rows_of[1][k] = p.cb.data() + (y0 + k) * kHalf;
            rows_of[2][k] = p.cr.data() + (y0 + k) * kHalf;
        }
        jpeg_read_raw_data(&d, planes.data(), 8);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return p;
}

std::int32_t clamp255(std::int32_t v) {
    return std::clamp(v, 0, 255);
}

}  // namespace

// Builds planes from the mosaic, encodes them, and decodes the result to overwrite the mosaic.
// JPEG is lossy, so the expected samples have to come from the decoded planes rather than the
// input.
Bytes dc120_jpeg_from_mosaic(std::vector<std::uint16_t>& mosaic, std::uint64_t rows) {
    if (mosaic.size() != kWidth * 976) throw std::invalid_argument("DC120 size");
    Planes in;
    in.y.resize(rows * kWidth);
    in.cb.resize(rows * kHalf);
    in.cr.resize(rows * kHalf);
    for (std::uint64_t y = 0; y < rows; ++y) {
        // JPEG row y draws on mosaic rows 2y and 2y + 1. Rows from 488 on reuse the last pair, 974
        // and 975, which keeps the reads inside the mosaic.
        const std::uint64_t top = std::min<std::uint64_t>(2 * y, 974) * kWidth;
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            // Luma is squeezed into 16 to 239: a low byte of 255 gives 16 + 223.
            in.y[y * kWidth + x] = static_cast<std::uint8_t>(16 + (mosaic[top + x] & 0xFF) * 7 / 8);
        }
        for (std::uint64_t c = 0; c < kHalf; ++c) {
            // Chroma keeps six bits and lies between 96 and 159, around the neutral 128: a sample
            // of 200 gives 96 + 8 = 104.
            in.cb[y * kHalf + c] =
                static_cast<std::uint8_t>(96 + (mosaic[top + kWidth + 2 * c] & 63));
            in.cr[y * kHalf + c] =
                static_cast<std::uint8_t>(96 + (mosaic[top + kWidth + 2 * c + 1] & 63));
        }
    }
    Bytes jpeg = encode(in, rows);
    const Planes p = decode(jpeg, rows);
    // The mosaic of the decoded planes: the chroma interpolated along the row, the fixed-point
    // YCbCr to RGB factors, two rows per JPEG row.
    std::fill(mosaic.begin(), mosaic.end(), 0);
    // The mosaic has room for 488 row pairs, so further JPEG rows are ignored; with fewer, the
    // remaining mosaic rows stay 0 from the fill above.
    for (std::uint64_t y = 0; y < std::min<std::uint64_t>(rows, 488); ++y) {
        std::vector<std::array<std::int32_t, 3>> rgb(kWidth);
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            const auto chroma = [&](const std::vector<std::uint8_t>& plane) -> std::int32_t {
                const std::uint8_t* c = plane.data() + y * kHalf;
                const std::uint64_t i = x / 2;
                // The two outermost pixels have no chroma neighbour on their outer side and take
                // the nearest sample as it is.
                if (x == 0) return c[0];
                if (x == kWidth - 1) return c[kHalf - 1];
                // Three parts of the pixel's own chroma sample and one of the nearer neighbour,
                // with a rounding term of 1 for even and 2 for odd columns. For samples 100, 104,
                // 108 the middle pair becomes 103 and 105.
                return x % 2 == 0 ? (3 * c[i] + c[i - 1] + 1) / 4 : (3 * c[i] + c[i + 1] + 2) / 4;
            };
            const std::int32_t l = p.y[y * kWidth + x];
            const std::int32_t cb = chroma(p.cb);
            const std::int32_t cr = chroma(p.cr);
            // The factors are scaled by 65536, and the constants remove the chroma offset. At cb =
            // cr = 128 the shifted terms are 179, 135 and 227, which cancel exactly and leave all
            // three colours equal to the luma.
            rgb[x] = {clamp255(l + ((91881 * cr + 2944) >> 16) - 179),
                      clamp255(l + 135 - ((46802 * cr + 22554 * cb + 2559) >> 16)),
                      clamp255(l + ((116130 * cb + 44800) >> 16) - 227)};
        }
        std::uint16_t* top = mosaic.data() + 2 * y * kWidth;
        std::uint16_t* bottom = top + kWidth;
        for (std::uint64_t k = 0; k < kHalf; ++k) {
            // Each pixel pair fills a 2 x 2 cell, green and red above blue and green. Red and blue
            // add both pixels, while each green doubles its own pixel, so all samples share the
            // range 0 to 510: reds of 90 and 94 store 184.
            top[2 * k] = static_cast<std::uint16_t>(2 * rgb[2 * k][1]);
            top[2 * k + 1] = static_cast<std::uint16_t>(rgb[2 * k][0] + rgb[2 * k + 1][0]);
            bottom[2 * k] = static_cast<std::uint16_t>(rgb[2 * k][2] + rgb[2 * k + 1][2]);
            bottom[2 * k + 1] = static_cast<std::uint16_t>(2 * rgb[2 * k + 1][1]);
        }
    }
    // The swap comes last because libjpeg could not decode the swapped bytes. If the length is
    // odd, the final byte stays in place.
    for (std::size_t i = 0; i + 1 < jpeg.size(); i += 2) std::swap(jpeg[i], jpeg[i + 1]);
    return jpeg;
}

Bytes encode_rgb_jpeg(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
                      int quality) {
    if (rgb.size() != width * height * 3) throw std::invalid_argument("RGB JPEG size");
    const auto setup = [quality](jpeg_compress_struct& c) {
        // Has to precede jpeg_set_defaults, which picks the JPEG's own colour space from it.
        c.in_color_space = JCS_RGB;
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, quality, TRUE);
    };
    const auto write = [&](jpeg_compress_struct& c) {
        // libjpeg advances `next_scanline` with each line written, so it serves as both loop
        // counter and row index. Rows are packed with no gap, width * 3 bytes apart.
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<std::uint8_t*>(rgb.data() + c.next_scanline * width * 3);
            jpeg_write_scanlines(&c, &row, 1);
        }
    };
    return compress_jpeg(width, height, setup, write);
}

}  // namespace tervix::rawgen
