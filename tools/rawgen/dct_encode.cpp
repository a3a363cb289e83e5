// The 12-bit DCT tile encoder of DNG: the tile's rows in pairs side by side as one JPEG frame,
// a double-precision forward DCT, quantization and Huffman tables from the block statistics.
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "rawgen/bit_writer.h"

namespace tervix::rawgen {

namespace {

// Natural index of zig-zag position k.
constexpr std::array<std::uint8_t, 64> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Holds the symbols between the two passes, as the Huffman tables can be built only after the
// symbols of all blocks have been counted.
struct Symbols {
    std::vector<std::pair<std::uint8_t, std::int32_t>> dc;  // (category, value)
    std::vector<std::pair<std::uint8_t, std::int32_t>> ac;  // (run/size, value); block ends kept
    std::vector<std::size_t> ac_block_end;
};

}  // namespace

// Blocks and quantizer both come in natural order and are put into zig-zag order here. The blocks
// must already be quantized: the quantizer is just written to the file, not applied.
Bytes write_dct_jpeg(std::span<const std::array<std::int32_t, 64>> blocks,
                     const std::array<std::uint16_t, 64>& quantizer, std::uint64_t frame_width,
                     std::uint64_t frame_height) {
    std::array<std::uint64_t, 256> dc_freq{};
    std::array<std::uint64_t, 256> ac_freq{};
    Symbols sym;
    std::int32_t pred = 0;
    for (const auto& b : blocks) {
        // The DC value is coded as its change from the block before, starting from 0. DC values of
        // 50, 53 and 51 give 50, 3 and -2.
        const std::int32_t d = b[0] - pred;
        pred = b[0];
        const std::uint32_t s = magnitude_category(d);
        sym.dc.emplace_back(static_cast<std::uint8_t>(s), d);
        ++dc_freq[s];
        std::uint32_t run = 0;
        for (std::uint32_t k = 1; k < 64; ++k) {
            const std::int32_t v = b[kZigzag[k]];
            if (v == 0) {
                ++run;
                continue;
            }
            // A symbol has four bits for the run, so longer runs are split. For 35 zeros before a
            // 3, two 0xF0 take 32 of them, and the remaining 3 with size 2 make 0x32.
            while (run > 15) {
                sym.ac.emplace_back(0xF0, 0);
                ++ac_freq[0xF0];
                run -= 16;
            }
            const std::uint32_t size = magnitude_category(v);
            // The size shares its byte with the run, so a sixteenth bit would spill into the run's
            // half.
            if (size > 15) throw std::invalid_argument("an AC coefficient past 15 bits");
            const auto rs = static_cast<std::uint8_t>(run << 4 | size);
            sym.ac.emplace_back(rs, v);
            ++ac_freq[rs];
            run = 0;
        }
        // Trailing zeros get one end symbol however many there are. A block whose last coefficient
        // is nonzero gets none.
        if (run > 0) {
            sym.ac.emplace_back(0x00, 0);
            ++ac_freq[0x00];
        }
        sym.ac_block_end.push_back(sym.ac.size());
    }
    const HuffmanSpec dc_spec = optimal_huffman(dc_freq);
    const HuffmanSpec ac_spec = optimal_huffman(ac_freq);
    const HuffmanCodes dc = canonical_codes(dc_spec);
    const HuffmanCodes ac = canonical_codes(ac_spec);

    Bytes out = {0xFF, 0xD8};
    bool wide = false;
    // One entry above 255 makes the whole table 16-bit, marked by 0x10 in the first byte, with the
    // high byte of an entry first.
    for (const std::uint16_t q : quantizer) wide = wide || q > 255;
    Bytes dqt = {static_cast<std::uint8_t>(wide ? 0x10 : 0x00)};
    for (std::uint32_t k = 0; k < 64; ++k) {
        const std::uint16_t q = quantizer[kZigzag[k]];
        if (wide) dqt.push_back(static_cast<std::uint8_t>(q >> 8));
        dqt.push_back(static_cast<std::uint8_t>(q));
    }
    put_segment(out, 0xDB, dqt);
    Bytes dht;
    append_dht_table(dht, 0x00, dc_spec);
    append_dht_table(dht, 0x10, ac_spec);
    put_segment(out, 0xC4, dht);
    // The frame header gives 12-bit precision, then height before width in 16 bits, and a single
    // component that uses quantization table 0.
    put_segment(
        out, 0xC1,
        {12, static_cast<std::uint8_t>(frame_height >> 8), static_cast<std::uint8_t>(frame_height),
         static_cast<std::uint8_t>(frame_width >> 8), static_cast<std::uint8_t>(frame_width), 1, 1,
         0x11, 0});
    put_segment(out, 0xDA, {1, 1, 0x00, 0, 63, 0});
    JpegBitWriter bits(out);
    // a runs on through all the blocks, and ac_block_end tells where the symbols of block i stop.
    std::size_t a = 0;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const auto [s, d] = sym.dc[i];
        bits.put(dc.code[s], dc.length[s]);
        bits.put(magnitude_bits(d, s), s);
        for (; a < sym.ac_block_end[i]; ++a) {
            const auto [rs, v] = sym.ac[a];
            bits.put(ac.code[rs], ac.length[rs]);
            // The low four bits of 0x00 and 0xF0 are zero, so no value bits follow these two.
            bits.put(magnitude_bits(v, rs & 15), rs & 15);
        }
    }
    bits.flush();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

// The frame is twice as wide and half as high as the tile, so a tile of 256 x 256 becomes 512 x
// 128. An odd number of rows cannot be paired and is refused.
Bytes encode_dct_tile(std::span<const std::uint16_t> tile, std::uint64_t tw, std::uint64_t tl,
                      const std::array<std::uint16_t, 64>& quantizer) {
    if (tw == 0 || tl % 2 != 0 || tile.size() < tw * tl) throw std::invalid_argument("tile shape");
    const std::uint64_t fw = 2 * tw;
    const std::uint64_t fh = tl / 2;
    // JPEG row R, column X is tile row 2R + X / tw, column X mod tw; blocks past the frame repeat
    // its last row and column.
    auto sample = [&](std::uint64_t r, std::uint64_t x) {
        r = std::min(r, fh - 1);
        x = std::min(x, fw - 1);
        // For a tile width of 256, frame row 1 and column 300 read tile row 3, column 44.
        // Subtracting 2048 centres the 12-bit range on zero.
        return static_cast<double>(tile[(2 * r + x / tw) * tw + x % tw]) - 2048.0;
    };
    std::array<std::array<double, 8>, 8> basis{};
    for (int x = 0; x < 8; ++x) {
        for (int u = 0; u < 8; ++u) {
            // The smaller factor for u = 0, together with the division by 4 below, gives the
            // scaling that JPEG decoders expect.
            basis[x][u] = (u == 0 ? std::numbers::sqrt2 / 2 : 1.0) *
                          std::cos((2 * x + 1) * u * std::numbers::pi / 16);
        }
    }
    const std::uint64_t bw = (fw + 7) / 8;
    const std::uint64_t bh = (fh + 7) / 8;
    std::vector<std::array<std::int32_t, 64>> blocks(bw * bh);
    for (std::uint64_t j = 0; j < bh; ++j) {
        for (std::uint64_t i = 0; i < bw; ++i) {
            auto& blk = blocks[j * bw + i];
            for (int v = 0; v < 8; ++v) {
                for (int u = 0; u < 8; ++u) {
                    double sum = 0;
                    for (int y = 0; y < 8; ++y) {
                        for (int x = 0; x < 8; ++x) {
                            sum += sample(8 * j + y, 8 * i + x) * basis[x][u] * basis[y][v];
                        }
                    }
                    // A flat block of 2148 is 100 after the shift, so its DC term is 800, and a
                    // quantizer of 16 stores 50. The quantizer entries must not be zero, since
                    // they divide here. lround rounds halves away from zero.
                    const double f = sum / 4.0;
                    blk[8 * v + u] =
                        static_cast<std::int32_t>(std::lround(f / quantizer[8 * v + u]));
                }
            }
        }
    }
    return write_dct_jpeg(blocks, quantizer, fw, fh);
}

}  // namespace tervix::rawgen
