// DCT-coded DNG tiles: header reader, shape check and decoder.
#include "rawdec/dct_dng.h"
#include "rawdec/samples_label.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "engine/parallel.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::string_view kCoefficientsLabel = "RAW coefficients";

struct HeaderState {
    std::array<std::optional<DctHuffmanTable>, 8> huffman;
    std::array<std::array<std::uint32_t, 64>, 4> quantizers{};
    std::uint32_t quantizer_slot = 0;
};

std::expected<void, RawdecError> read_quantizers(Bytes d, HeaderState& s) {
    std::uint64_t o = 0;
    while (o < d.size()) {
        const std::uint8_t t = d[o++];
        const bool wide = t >= 16;
        const std::uint64_t size = wide ? 128 : 64;
        if (d.size() - o < size) return fail_damaged("a JPEG quantizer cut short");
        auto& q = s.quantizers[t & 3];
        for (std::uint32_t k = 0; k < 64; ++k) {
            q[kJpegZigzag[k]] =
                wide ? (std::uint32_t{d[o + 2 * k]} << 8 | d[o + 2 * k + 1]) : d[o + k];
        }
        o += size;
    }
    return {};
}

std::expected<void, RawdecError> read_huffman(Bytes d, HeaderState& s) {
    if (d.size() < 17) return {};
    std::uint64_t o = 0;
    while (d.size() - o >= 17) {
        const std::uint8_t t = d[o];
        if (t > 31 || (t & 0x0C) != 0) return fail_damaged("a JPEG Huffman table's class or slot");
        const auto lengths = d.subspan(o + 1).first<16>();
        const std::uint64_t n = std::accumulate(lengths.begin(), lengths.end(), std::uint64_t{0});
        if (d.size() - o < 17 + n) return fail_damaged("a JPEG table cut short");
        s.huffman[4 * (t >> 4) + (t & 3)] = build_dct_huffman_table(lengths, d.subspan(o + 17, n));
        o += 17 + n;
    }
    return {};
}

}  // namespace

std::expected<DctJpegHeader, RawdecError> read_dct_jpeg_header(Bytes b) {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return fail_damaged("not a JPEG");
    DctJpegHeader h;
    HeaderState s;
    std::uint64_t p = 2;
    while (p < b.size()) {
        if (b[p] != 0xFF) return fail_damaged("a JPEG marker expected");
        if (p + 3 >= b.size()) return fail_damaged("a JPEG cut short");
        const std::uint8_t m = b[p + 1];
        const std::uint64_t length = std::uint64_t{b[p + 2]} << 8 | b[p + 3];
        if (length < 2) return fail_damaged("a JPEG segment's length");
        const std::uint64_t e = p + 2 + length;
        if (e > b.size()) return fail_damaged("a JPEG segment past the end");
        const Bytes d = b.subspan(p + 4, length - 2);
        if (m == 0xDB) {
            if (auto r = read_quantizers(d, s); !r) return std::unexpected(r.error());
        } else if (m == 0xC4) {
            if (auto r = read_huffman(d, s); !r) return std::unexpected(r.error());
        } else if (m >= 0xC0 && m <= 0xCF && m != 0xC8 && m != 0xCC) {
            if (d.size() < 9) return fail_damaged("a JPEG cut short");
            h.precision = d[0];
            h.height = std::uint64_t{d[1]} << 8 | d[2];
            h.width = std::uint64_t{d[3]} << 8 | d[4];
            h.component_count = d[5];
            h.sampling = d[7];
            s.quantizer_slot = d[8] & 3;
            h.frame_marker = m;
        } else if (m == 0xDD) {
            if (p + 5 >= b.size()) return fail_damaged("a JPEG cut short");
            h.restart_interval = std::uint64_t{b[p + 4]} << 8 | b[p + 5];
        } else if (m == 0xDA) {
            if (d.size() < 3) return fail_damaged("a JPEG cut short");
            const std::uint8_t sel = d[2];
            h.dc_table = std::move(s.huffman[(sel >> 4) & 3]);
            h.ac_table = std::move(s.huffman[4 + (sel & 3)]);
            h.quantizer = s.quantizers[s.quantizer_slot];
            h.scan_offset = e;
            return h;
        }
        p = e;
    }
    return fail_damaged("a JPEG marker expected");
}

std::expected<void, RawdecError> check_dct_tile(Bytes bytes, std::uint64_t tile_width,
                                                std::uint64_t tile_length) {
    const auto h = read_dct_jpeg_header(bytes);
    if (!h) return std::unexpected(h.error());
    if ((h->frame_marker & 0xFE) != 0xC0) {
        return std::unexpected(
            RawdecError::not_here("a DCT JPEG not sequential and Huffman coded"));
    }
    if (h->precision != 12 || h->component_count != 1 || h->sampling != 0x11 ||
        h->restart_interval != 0) {
        return std::unexpected(
            RawdecError::not_here("a DCT JPEG tile not of one 12-bit component without restarts"));
    }
    if (tile_width == 0 || h->width != 2 * tile_width || 2 * h->height != tile_length) {
        return std::unexpected(
            RawdecError::not_here("a DCT JPEG frame of another shape than its tile's"));
    }
    return {};
}

bool probe_dct_tile(Bytes bytes) {
    const auto h = read_dct_jpeg_header(bytes);
    return h && (h->frame_marker == 0xC0 || h->frame_marker == 0xC1);
}

namespace {

std::unexpected<RawdecError> code_fault(JpegCodeFault fault) {
    switch (fault) {
        case JpegCodeFault::PastTable:
            return fail_damaged("a JPEG code past its table");
        case JpegCodeFault::PastBlockEnd:
            return fail_damaged("a JPEG block past 64 coefficients");
        default:
            return fail_damaged("a JPEG code not in its table");
    }
}

using Block = std::array<std::int32_t, 64>;

std::int32_t wrap_mul(std::int32_t a, std::uint32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * b);
}

std::expected<void, RawdecError> decode_blocks(const DctJpegHeader& h, Bytes data,
                                               std::span<Block> blocks) {
    JpegHuffmanBits reader(data, h.scan_offset);
    JpegCodeFault fault = JpegCodeFault::None;
    const DctHuffmanTable& dc = *h.dc_table;
    const DctHuffmanTable& ac = *h.ac_table;
    std::int32_t predictor = 0;
    for (Block& block : blocks) {
        const std::uint8_t s = reader.symbol(dc, fault);
        if (fault != JpegCodeFault::None) return code_fault(fault);
        if (s > 16) return fail_damaged("a JPEG DC difference past 16 bits");
        predictor = static_cast<std::int32_t>(static_cast<std::uint32_t>(predictor) +
                                              static_cast<std::uint32_t>(reader.receive(s)));
        block[0] = wrap_mul(predictor, h.quantizer[0]);
        fault = decode_jpeg_ac(reader, ac, h.quantizer, block.data());
        if (fault != JpegCodeFault::None) return code_fault(fault);
    }
    return {};
}

using Basis = std::array<std::array<double, 8>, 8>;

Basis make_basis() {
    Basis t{};
    for (int x = 0; x < 8; ++x) {
        t[x][0] = 1.0;
        for (int u = 1; u < 8; ++u) {
            const double k = static_cast<double>((2 * x + 1) * u);
            const double v = std::cos(k * 3.141592653589793 * 0.0625) * 1.4142135623730951;
            t[x][u] = std::fabs(std::round(v) - v) < 1e-12 ? std::round(v) : v;
        }
    }
    return t;
}

// 8 x 8 samples of one block, row-major.
void inverse_block(const Basis& t, const Block& f, std::uint16_t* out) {
    double g[8][8];
    for (int y = 0; y < 8; ++y) {
        for (int u = 0; u < 8; ++u) {
            double sum = 0.0;
            for (int v = 0; v < 8; ++v) sum += t[y][v] * static_cast<double>(f[8 * v + u]);
            g[y][u] = sum;
        }
    }
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            double sum = 0.0;
            for (int u = 0; u < 8; ++u) sum += t[x][u] * g[y][u];
            const double s = std::floor(sum * 0.125 + 2048.5);
            out[8 * y + x] = static_cast<std::uint16_t>(std::clamp(s, 0.0, 4095.0));
        }
    }
}

}  // namespace

std::array<std::uint16_t, 64> inverse_dct_block_12bit(const std::array<std::int32_t, 64>& block) {
    std::array<std::uint16_t, 64> out{};
    inverse_block(make_basis(), block, out.data());
    return out;
}

std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> decode_dng_dct(
    Bytes bytes, std::uint64_t tile_width, std::uint64_t tile_length) {
    if (auto ok = check_dct_tile(bytes, tile_width, tile_length); !ok) {
        return std::unexpected(ok.error());
    }
    const auto h = read_dct_jpeg_header(bytes);
    if (!h) return std::unexpected(h.error());
    if (!h->dc_table) return fail_damaged("a JPEG DC table missing");
    if (!h->ac_table) return fail_damaged("a JPEG AC table missing");
    const std::uint64_t across = (h->width + 7) / 8;
    const std::uint64_t down = (h->height + 7) / 8;
    auto blocks = engine::alloc_filled<Block>(across * down, Block{}, kCoefficientsLabel);
    if (!blocks) return std::unexpected(RawdecError::from_memory(std::move(blocks.error())));
    if (auto r = decode_blocks(*h, bytes, std::span<Block>(blocks->data(), blocks->size())); !r) {
        return std::unexpected(r.error());
    }
    const Basis basis = make_basis();
    auto out = engine::alloc_filled<std::uint16_t>(tile_width * tile_length, 0, kRawSamplesLabel);
    if (!out) return std::unexpected(RawdecError::from_memory(std::move(out.error())));
    const std::uint64_t chunk = 16 * tile_width;
    std::uint16_t* samples = out->data();
    const std::uint64_t total = out->size();
    engine::parallel_for_each_row(down, [&](std::uint64_t j) {
        std::uint16_t* dst = samples + j * chunk;
        const std::uint64_t room = std::min(chunk, total - j * chunk);
        std::uint16_t block[64];
        for (std::uint64_t i = 0; i < across; ++i) {
            inverse_block(basis, (*blocks)[j * across + i], block);
            for (std::uint64_t y = 0; y < 8; ++y) {
                for (std::uint64_t x = 0; x < 8; ++x) {
                    const std::uint64_t col = 8 * i + x;
                    if (col >= h->width) break;
                    const std::uint64_t index =
                        col % tile_width + tile_width * (col / tile_width + 2 * y);
                    if (index < room) dst[index] = block[8 * y + x];
                }
            }
        }
    });
    return std::move(*out);
}

}  // namespace tervix::rawdec
