// rawgen's lossy DNG: libjpeg codes each tile of the RGB image (YCbCr with the Adobe marker), and
// the three MapPolynomial opcodes of OpcodeList2 map its 8-bit values to 16 bits.
#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "rawgen/jpeg_compress.h"

namespace tervix::rawgen {
namespace {

// The tile at (tx, ty) of the RGB image, its edge pixels repeated past the image.
Bytes encode_tile(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
                  std::uint64_t tx, std::uint64_t ty, std::uint64_t tile) {
    std::vector<std::uint8_t> rows(tile * tile * 3);
    for (std::uint64_t y = 0; y < tile; ++y) {
        // Clamping to the last row and column fills the tile beyond the image: for a width of 100
        // and tiles of 64, columns 36 to 63 of the second tile repeat image column 99.
        const std::uint64_t sy = std::min(ty * tile + y, height - 1);
        for (std::uint64_t x = 0; x < tile; ++x) {
            const std::uint64_t sx = std::min(tx * tile + x, width - 1);
            std::memcpy(&rows[(y * tile + x) * 3], &rgb[(sy * width + sx) * 3], 3);
        }
    }
    return lossy_dng_tile(rows, tile, tile);
}

// Opcode lists are big-endian in DNG whatever the file's own byte order, so these helpers take no
// byte order option.
void put_be32(Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

void put_be_double(Bytes& out, double v) {
    const auto bits = std::bit_cast<std::uint64_t>(v);
    put_be32(out, static_cast<std::uint32_t>(bits >> 32));
    put_be32(out, static_cast<std::uint32_t>(bits));
}

// OpcodeList2: one MapPolynomial of degree 2 over each whole plane.
Bytes map_polynomials(std::uint64_t width, std::uint64_t height) {
    Bytes out;
    // The list opens with its number of opcodes, which has to match the loop below.
    put_be32(out, 3);
    for (std::uint32_t plane = 0; plane < 3; ++plane) {
        put_be32(out, 8);  // MapPolynomial
        put_be32(out, 0x01030000);
        put_be32(out, 0);
        // Size of the parameters that follow: nine 32-bit values (four for the area, five for
        // plane, plane count, pitches and degree) and three doubles, 60 bytes. It must change with
        // the degree.
        put_be32(out, 9 * 4 + 3 * 8);
        // The area is given as top, left, bottom, right, which is why height comes before width.
        for (const std::uint64_t v : {std::uint64_t{0}, std::uint64_t{0}, height, width}) {
            put_be32(out, static_cast<std::uint32_t>(v));
        }
        for (const std::uint32_t v : {plane, 1u, 1u, 1u, 2u}) put_be32(out, v);
        // Coefficients from the constant term up, on values scaled to 0..1: 0.5 maps to 0.05 +
        // 0.225 = 0.275, while 0 and 1 stay where they are.
        for (const double c : {0.0, 0.1, 0.9}) put_be_double(out, c);
    }
    return out;
}

}  // namespace

Bytes lossy_dng_tile(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
                     bool adobe_marker) {
    const auto setup = [&](jpeg_compress_struct& c) {
        c.in_color_space = JCS_RGB;
        // The defaults depend on the input colour space, so that is set first. They also choose
        // YCbCr with halved chroma, so the sampling factors and marker flags have to be set
        // afterwards.
        jpeg_set_defaults(&c);
        jpeg_set_quality(&c, 90, TRUE);
        c.comp_info[0].h_samp_factor = 1;
        c.comp_info[0].v_samp_factor = 1;
        c.write_JFIF_header = adobe_marker ? FALSE : TRUE;
        c.write_Adobe_marker = adobe_marker ? TRUE : FALSE;
    };
    const auto write = [&](jpeg_compress_struct& c) {
        // jpeg_write_scanlines advances next_scanline, which both ends the loop and picks the next
        // row. The cast only satisfies libjpeg's non-const row type; the pixels are read, not
        // changed.
        while (c.next_scanline < c.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + std::uint64_t{c.next_scanline} * width * 3);
            jpeg_write_scanlines(&c, &row, 1);
        }
    };
    return compress_jpeg(width, height, setup, write);
}

// Tiles must be a multiple of 16 on a side, as TIFF asks, and the pixels are packed R, G, B
// without row padding. A larger buffer is accepted and its surplus ignored.
Bytes make_lossy_dng(std::span<const std::uint8_t> rgb, const LossyDngOptions& o) {
    const std::uint64_t w = o.identity.width;
    const std::uint64_t h = o.identity.height;
    if (w == 0 || h == 0 || o.tile == 0 || o.tile % 16 != 0 || rgb.size() < w * h * 3) {
        throw std::invalid_argument("lossy DNG shape");
    }
    TiffDir raw;
    raw.set(254, kLong, {0});
    raw.set(256, kLong, {w});
    raw.set(257, kLong, {h});
    raw.set(258, kShort, {8, 8, 8});
    raw.set(259, kShort, {34892});
    raw.set(262, kShort, {34892});
    raw.set(277, kShort, {3});
    raw.set(284, kShort, {1});
    raw.set(50714, kLong, {0, 0, 0});
    raw.set(50717, kLong, {255, 255, 255});
    const Bytes opcodes = map_polynomials(w, h);
    raw.set_bytes(51009, kUndefined, opcodes);
    raw.tiled = true;
    raw.set(322, kLong, {o.tile});
    raw.set(323, kLong, {o.tile});
    // Counts round up, so a height of 100 with tiles of 64 gives two tile rows. The pieces must be
    // added left to right, then top to bottom, because a TIFF reader finds a tile by its index.
    for (std::uint64_t ty = 0; ty * o.tile < h; ++ty) {
        for (std::uint64_t tx = 0; tx * o.tile < w; ++tx) {
            raw.pieces.push_back(encode_tile(rgb, w, h, tx, ty, o.tile));
        }
    }
    add_plain_dng_identity(raw, o.identity);
    std::vector<TiffDir> chain;
    chain.push_back(std::move(raw));
    return write_tiff(chain, o.identity.little_endian);
}

}  // namespace tervix::rawgen
