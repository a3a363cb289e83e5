// The baseline JPEG decoder: markers and tables, and the entropy-coded MCUs (baseline_jpeg_scan.h)
// with the portable inverse DCT.
#include "rawdec/baseline_jpeg.h"

#include <algorithm>
#include <optional>

#include "rawdec/baseline_jpeg_scan.h"
#include "rawdec/jpeg_huffman.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Refusal = std::unexpected<std::string>;

Refusal refuse(std::string_view text) {
    return Refusal(std::string(text));
}

using Component = JpegComponent;
using Decoder = JpegScan;

// Each component takes three bytes after the six fixed ones, so component i needs 9 + 3i bytes.
// The sampling byte holds h in its high half and v in its low half: 0x21 gives h 2, v 1. Their
// range is checked later, in the public read_baseline_scan.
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

// One segment may carry several tables, each a class-and-slot byte, 16 counts and as many symbols
// as the counts add up to. A remainder under 17 bytes is ignored.
std::expected<void, std::string> read_baseline_huffman(Bytes d, Decoder& dec) {
    if (d.size() <= 16) return {};
    std::uint64_t o = 0;
    while (d.size() - o >= 17) {
        const std::uint8_t t = d[o];
        if (t >= 32) return refuse("a JPEG table of an unknown class");
        std::uint64_t total = 0;
        for (int n = 1; n <= 16; ++n) total += d[o + n];
        if (d.size() - o < 17 + total) return refuse("a JPEG table cut short");
        // Class 1 (AC) tables go after the four DC ones, so 0x11 lands in slot 5; decode_rows_with
        // relies on this when it adds 4 to ac_table. A later table for the same slot replaces the
        // earlier one.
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
        // The stream lists quantizers in zigzag order; storing them in natural order lets them
        // multiply coefficients position by position.
        for (int k = 0; k < 64; ++k) q[kJpegZigzag[k]] = d[o + 1 + k];
        o += 65;
    }
    return {};
}

// Selectors are looked up among the components already read, so a scan header before the frame
// header is refused. The table byte holds the DC slot in its high half and the AC slot in its low
// half.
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
        // The length counts its own two bytes but not the marker's two, so the smallest legal
        // value is 2 and the segment ends at p + 2 + length.
        if (length < 2 || p + 2 + length > b.size()) return refuse("a JPEG segment past the end");
        const Bytes d = b.subspan(p + 4, length - 2);
        const std::uint64_t at = p;
        // Moving p before the segment is parsed means that at the scan marker it already points at
        // the first entropy-coded byte, which is what gets returned.
        p += 2 + length;
        std::expected<void, std::string> r;
        // Segments with no bearing on decoding are skipped by length. What then reaches the last
        // branch is C2, C3, C5 to C7, C9 to CB and CD to CF, the frame types this decoder cannot
        // read.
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
            // The segment check accepts a length of 2, which carries no payload, so the two
            // interval bytes need their own bounds check.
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

}  // namespace

// Everything the MCU loop and the plane sizes depend on is settled here, before anything is
// allocated for samples. Whether the tables a component names exist is left to decode_rows_with.
std::expected<JpegScan, std::string> read_baseline_scan(Bytes b) {
    if (b.size() < 2 || b[0] != 0xFF || b[1] != 0xD8) return refuse("not a JPEG");
    JpegScan dec;
    const auto scan_start = read_markers(b, dec);
    if (!scan_start) return std::unexpected(scan_start.error());
    if (dec.width == 0 || dec.height == 0 || dec.components.empty()) {
        return refuse("a JPEG without a frame");
    }
    // Four is also the number of DC predictors the MCU loop keeps, and factors of at least 1 keep
    // the divisions below from dividing by zero.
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
    // Rounds up to whole MCUs: width 100 with hmax 2 gives (100 + 15) / 16 = 7 columns, covering
    // 112 pixels.
    dec.mcu_cols = (dec.width + 8 * hmax - 1) / (8 * hmax);
    dec.mcu_rows = (dec.height + 8 * vmax - 1) / (8 * vmax);
    const std::uint64_t blocks = per_mcu * dec.mcu_cols * dec.mcu_rows;
    // A block needs at least one DC and one AC code of one bit or more each, so a byte holds at
    // most four blocks. This keeps a short file with a huge stated size from causing huge
    // allocations: 4800 blocks need at least 1200 bytes.
    if (blocks > 4 * (b.size() - *scan_start)) {
        return refuse("a JPEG frame larger than its data");
    }
    dec.data_start = *scan_start;
    return dec;
}

std::expected<void, std::string> decode_baseline_rows(
    Bytes b, const JpegScan& dec, std::span<const JpegStrip> strips,
    const std::function<void(std::uint64_t)>& rows_done, JpegIdctForm form) {
    if (form == JpegIdctForm::Avx2) return decode_baseline_rows_avx2(b, dec, strips, rows_done);
    return decode_rows_with(b, dec, strips, rows_done, PortableBlockIdct{});
}

// Reads the headers, allocates one zero-filled plane per component, then decodes all MCU rows into
// them. If decoding fails partway the planes are dropped and only the refusal text is returned.
std::expected<JpegImage, std::string> decode_baseline_jpeg(Bytes b) {
    auto dec = read_baseline_scan(b);
    if (!dec) return std::unexpected(std::move(dec.error()));
    JpegImage image;
    image.width = dec->width;
    image.height = dec->height;
    std::vector<JpegStrip> strips;
    for (const Component& c : dec->components) {
        JpegPlane plane;
        plane.h = c.h;
        plane.v = c.v;
        plane.width = c.h * dec->mcu_cols * 8;
        plane.height = c.v * dec->mcu_rows * 8;
        auto samples =
            engine::alloc_filled<std::uint8_t>(plane.width * plane.height, 0, kJpegPlanesLabel);
        if (!samples) return std::unexpected(samples.error().message());
        plane.samples = std::move(*samples);
        // Strips must follow component order, since the decoder pairs them by index. A row_step of
        // one full MCU row stacks the rows without gaps: width 112 and v 2 give 1792 bytes. The
        // pointer is taken before the plane moves into the image, so moving must keep the buffer
        // in place.
        strips.push_back({plane.samples.data(), plane.width, plane.width * 8 * c.v});
        image.planes.push_back(std::move(plane));
    }
    if (auto done = decode_baseline_rows(b, *dec, strips, {}); !done) {
        return std::unexpected(std::move(done.error()));
    }
    return image;
}

}  // namespace tervix::rawdec
