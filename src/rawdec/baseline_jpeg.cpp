// The baseline JPEG decoder: markers, tables, the entropy-coded MCUs and the integer IDCT.
#include "rawdec/baseline_jpeg.h"

#include <algorithm>
#include <optional>

#include "rawdec/jpeg_huffman.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Refusal = std::unexpected<std::string>;

Refusal refuse(std::string_view text) {
    return Refusal(std::string(text));
}

struct Component {
    std::uint64_t h = 0;
    std::uint64_t v = 0;
    std::uint64_t quantizer = 0;
    std::uint64_t dc_table = 0;
    std::uint8_t id = 0;
    std::uint64_t ac_table = 0;
};

struct Decoder {
    std::array<std::array<std::uint16_t, 64>, 4> quantizers{};
    std::array<std::optional<DctHuffmanTable>, 8> tables;
    std::vector<Component> components;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t restart_interval = 0;
};

Refusal code_refusal(JpegCodeFault fault) {
    switch (fault) {
        case JpegCodeFault::PastTable:
            return refuse("a JPEG code past its table");
        case JpegCodeFault::PastBlockEnd:
            return refuse("a JPEG block past 64 coefficients");
        default:
            return refuse("a JPEG code not in its table");
    }
}

std::expected<void, std::string> read_baseline_frame(Bytes d, Decoder& dec) {
    if (d.size() < 6 || d[0] != 8) return refuse("a JPEG frame not of 8 bits");
    dec.height = std::uint64_t{d[1]} << 8 | d[2];
    dec.width = std::uint64_t{d[3]} << 8 | d[4];
    const std::uint64_t nf = d[5];
    for (std::uint64_t i = 0; i < nf; ++i) {
        if (d.size() < 9 + 3 * i) return refuse("a JPEG frame cut short");
        Component c;
        c.id = d[6 + 3 * i];
        c.h = d[7 + 3 * i] >> 4;
        c.v = d[7 + 3 * i] & 15;
        c.quantizer = d[8 + 3 * i] & 3;
        dec.components.push_back(c);
    }
    return {};
}

std::expected<void, std::string> read_baseline_huffman(Bytes d, Decoder& dec) {
    if (d.size() <= 16) return {};
    std::uint64_t o = 0;
    while (d.size() - o >= 17) {
        const std::uint8_t t = d[o];
        if (t >= 32) return refuse("a JPEG table of an unknown class");
        std::uint64_t total = 0;
        for (int n = 1; n <= 16; ++n) total += d[o + n];
        if (d.size() - o < 17 + total) return refuse("a JPEG table cut short");
        dec.tables[4 * ((t >> 4) & 1) + (t & 3)] =
            build_dct_huffman_table(d.subspan(o + 1).first<16>(), d.subspan(o + 17, total));
        o += 17 + total;
    }
    return {};
}

std::expected<void, std::string> read_baseline_quantizers(Bytes d, Decoder& dec) {
    if (d.size() <= 64) return {};
    std::uint64_t o = 0;
    while (d.size() - o >= 65) {
        if (d[o] > 15) return refuse("a 16-bit JPEG quantizer");
        auto& q = dec.quantizers[d[o] & 3];
        for (int k = 0; k < 64; ++k) q[kJpegZigzag[k]] = d[o + 1 + k];
        o += 65;
    }
    return {};
}

std::expected<void, std::string> read_baseline_scan(Bytes d, Decoder& dec) {
    const std::uint64_t ns = d.empty() ? 0 : d[0];
    for (std::uint64_t i = 0; i < ns; ++i) {
        if (d.size() < 2 * i + 3) return refuse("a JPEG scan cut short");
        const std::uint8_t selector = d[1 + 2 * i];
        auto c = std::ranges::find(dec.components, selector, &Component::id);
        if (c == dec.components.end()) return refuse("a JPEG scan of an unknown component");
        c->dc_table = (d[2 + 2 * i] >> 4) & 3;
        c->ac_table = d[2 + 2 * i] & 3;
    }
    return {};
}

// The markers up to the scan; the offset of the entropy-coded data.
std::expected<std::uint64_t, std::string> read_markers(Bytes b, Decoder& dec) {
    std::uint64_t p = 2;
    for (;;) {
        if (p >= b.size() || b[p] != 0xFF) return refuse("a JPEG marker expected");
        if (b.size() - p < 4) return refuse("a JPEG cut short");
        const std::uint8_t m = b[p + 1];
        const std::uint64_t length = std::uint64_t{b[p + 2]} << 8 | b[p + 3];
        if (length < 2 || p + 2 + length > b.size()) return refuse("a JPEG segment past the end");
        const Bytes d = b.subspan(p + 4, length - 2);
        const std::uint64_t at = p;
        p += 2 + length;
        std::expected<void, std::string> r;
        if (m < 0xC0 || m > 0xDD || m == 0xC8 || m == 0xCC || (m >= 0xD0 && m <= 0xD9) ||
            m == 0xDC) {
            continue;
        } else if (m == 0xC0 || m == 0xC1) {
            r = read_baseline_frame(d, dec);
        } else if (m == 0xC4) {
            r = read_baseline_huffman(d, dec);
        } else if (m == 0xDB) {
            r = read_baseline_quantizers(d, dec);
        } else if (m == 0xDD) {
            if (at + 5 >= b.size()) return refuse("a JPEG cut short");
            dec.restart_interval = std::uint64_t{b[at + 4]} << 8 | b[at + 5];
        } else if (m == 0xDA) {
            if (auto s = read_baseline_scan(d, dec); !s) return std::unexpected(s.error());
            return p;
        } else {
            return refuse("a JPEG coding other than baseline");
        }
        if (!r) return std::unexpected(r.error());
    }
}

// The byte after the next RSTn marker from p, or the end of the data.
std::uint64_t after_restart_marker(Bytes b, std::uint64_t p) {
    for (; p + 1 < b.size(); ++p) {
        if (b[p] == 0xFF && (b[p + 1] & 0xF8) == 0xD0) return p + 2;
    }
    return b.size();
}

// One butterfly of the integer IDCT over eight values x[0], x[s], ..., x[7s], 64-bit
// intermediates, written to y[0], y[t], ..., y[7t].
template <class In>
inline void idct_1d(const In* x, std::ptrdiff_t s, std::int64_t* y, std::ptrdiff_t t) {
    const std::int64_t x0 = x[0], x1 = x[s], x2 = x[2 * s], x3 = x[3 * s];
    const std::int64_t x4 = x[4 * s], x5 = x[5 * s], x6 = x[6 * s], x7 = x[7 * s];
    const std::int64_t z1 = (x2 + x6) * 4433;
    const std::int64_t t2 = z1 - x6 * 15137;
    const std::int64_t t3 = z1 + x2 * 6270;
    const std::int64_t t0 = (x0 + x4) * 8192;
    const std::int64_t t1 = (x0 - x4) * 8192;
    const std::int64_t t10 = t0 + t3;
    const std::int64_t t13 = t0 - t3;
    const std::int64_t t11 = t1 + t2;
    const std::int64_t t12 = t1 - t2;
    const std::int64_t a = x7, b = x5, c = x3, d = x1;
    const std::int64_t z5 = (a + b + c + d) * 9633;
    const std::int64_t z3 = z5 - (a + c) * 16069;
    const std::int64_t z4 = z5 - (b + d) * 3196;
    const std::int64_t zz1 = -(a + d) * 7373;
    const std::int64_t zz2 = -(b + c) * 20995;
    const std::int64_t p0 = a * 2446 + zz1 + z3;
    const std::int64_t p1 = b * 16819 + zz2 + z4;
    const std::int64_t p2 = c * 25172 + zz2 + z3;
    const std::int64_t p3 = d * 12299 + zz1 + z4;
    y[0] = t10 + p3;
    y[t] = t11 + p2;
    y[2 * t] = t12 + p1;
    y[3 * t] = t13 + p0;
    y[4 * t] = t13 - p0;
    y[5 * t] = t12 - p1;
    y[6 * t] = t11 - p2;
    y[7 * t] = t10 - p3;
}

}  // namespace

std::array<std::uint8_t, 64> jpeg_inverse_dct(const std::array<std::int32_t, 64>& in) {
    // Columns first, each rounded to 11 fewer bits, then rows.
    std::int64_t work[64];
    for (int c = 0; c < 8; ++c) {
        bool ac = false;
        for (int r = 1; r < 8; ++r) ac = ac || in[8 * r + c] != 0;
        if (!ac) {
            // A column of its DC term alone: every output is that term times 8192.
            const std::int64_t v = (std::int64_t{in[c]} * 8192 + 1024) >> 11;
            for (int r = 0; r < 8; ++r) work[8 * r + c] = v;
            continue;
        }
        std::int64_t y[8];
        idct_1d(in.data() + c, 8, y, 1);
        for (int r = 0; r < 8; ++r) work[8 * r + c] = (y[r] + 1024) >> 11;
    }
    std::array<std::uint8_t, 64> out{};
    for (int r = 0; r < 8; ++r) {
        std::int64_t y[8];
        idct_1d(work + 8 * r, 1, y, 1);
        for (int k = 0; k < 8; ++k) {
            out[8 * r + k] = static_cast<std::uint8_t>(
                std::clamp<std::int64_t>(((y[k] + 131072) >> 18) + 128, 0, 255));
        }
    }
    return out;
}

std::expected<JpegImage, std::string> decode_baseline_jpeg(Bytes b) {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return refuse("not a JPEG");
    Decoder dec;
    const auto scan_start = read_markers(b, dec);
    if (!scan_start) return std::unexpected(scan_start.error());
    if (dec.width == 0 || dec.height == 0 || dec.components.empty()) {
        return refuse("a JPEG without a frame");
    }
    if (dec.components.size() > 4 || std::ranges::any_of(dec.components, [](const Component& c) {
            return c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4;
        })) {
        return refuse("a JPEG of more than four components or sampled outside 1 to 4");
    }
    std::uint64_t hmax = 0, vmax = 0, per_mcu = 0;
    for (const Component& c : dec.components) {
        hmax = std::max(hmax, c.h);
        vmax = std::max(vmax, c.v);
        per_mcu += c.h * c.v;
    }
    const std::uint64_t mcu_cols = (dec.width + 8 * hmax - 1) / (8 * hmax);
    const std::uint64_t mcu_rows = (dec.height + 8 * vmax - 1) / (8 * vmax);
    const std::uint64_t blocks = per_mcu * mcu_cols * mcu_rows;
    if (blocks > 4 * (b.size() - *scan_start)) {
        return refuse("a JPEG frame larger than its data");
    }
    JpegImage image;
    image.width = dec.width;
    image.height = dec.height;
    for (const Component& c : dec.components) {
        JpegPlane plane;
        plane.h = c.h;
        plane.v = c.v;
        plane.width = c.h * mcu_cols * 8;
        plane.height = c.v * mcu_rows * 8;
        auto samples =
            engine::alloc_filled<std::uint8_t>(plane.width * plane.height, 0, kJpegPlanesLabel);
        if (!samples) return std::unexpected(samples.error().message());
        plane.samples = std::move(*samples);
        image.planes.push_back(std::move(plane));
    }
    JpegHuffmanBits reader(b, *scan_start);
    JpegCodeFault fault = JpegCodeFault::None;
    std::vector<std::int32_t> predictors(dec.components.size(), 0);
    std::array<std::int32_t, 64> coefficients{};
    for (std::uint64_t m = 0; m < mcu_cols * mcu_rows; ++m) {
        if (dec.restart_interval != 0 && m > 0 && m % dec.restart_interval == 0) {
            reader.restart_at(after_restart_marker(b, reader.position()));
            std::ranges::fill(predictors, 0);
        }
        const std::uint64_t mcu_row = m / mcu_cols;
        const std::uint64_t mcu_col = m % mcu_cols;
        for (std::size_t ci = 0; ci < dec.components.size(); ++ci) {
            const Component& c = dec.components[ci];
            const auto& dc = dec.tables[c.dc_table];
            const auto& ac = dec.tables[c.ac_table + 4];
            if (!dc) return refuse("a JPEG DC table missing");
            if (!ac) return refuse("a JPEG AC table missing");
            const auto& q = dec.quantizers[c.quantizer];
            JpegPlane& plane = image.planes[ci];
            for (std::uint64_t v = 0; v < c.v; ++v) {
                for (std::uint64_t h = 0; h < c.h; ++h) {
                    coefficients.fill(0);
                    const std::uint8_t s = reader.symbol(*dc, fault);
                    if (fault != JpegCodeFault::None) return code_refusal(fault);
                    // A category above 16 (no valid stream has one) reads 16 bits.
                    const std::int32_t d = reader.receive(std::min<std::uint32_t>(s, 16));
                    predictors[ci] = static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(predictors[ci]) + static_cast<std::uint32_t>(d));
                    coefficients[0] = static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(predictors[ci]) * q[0]);
                    fault = decode_jpeg_ac(reader, *ac, q, coefficients.data());
                    if (fault != JpegCodeFault::None) return code_refusal(fault);
                    const auto pixels = jpeg_inverse_dct(coefficients);
                    const std::uint64_t row0 = 8 * (mcu_row * c.v + v);
                    const std::uint64_t col0 = 8 * (mcu_col * c.h + h);
                    for (std::uint64_t y = 0; y < 8; ++y) {
                        std::copy_n(pixels.begin() + 8 * y, 8,
                                    plane.samples.data() + (row0 + y) * plane.width + col0);
                    }
                }
            }
        }
    }
    return image;
}

}  // namespace tervix::rawdec
