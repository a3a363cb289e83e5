// The lossless JPEG marker parser and the Huffman table build.
#include <algorithm>
#include <numeric>

#include "rawdec/ljpeg.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Does no bounds check of its own: the caller must have shown that at + 1 lies inside b.
std::uint64_t be16(Bytes b, std::uint64_t at) {
    return (std::uint64_t{b[at]} << 8) | b[at + 1];
}

// The lookup entry of code index j within the run of a code of length l (at most 12) and
// category s.
LjpegLookupEntry lookup_entry(std::uint32_t l, std::uint32_t s, std::uint32_t j) {
    // The index j is what follows the code in the lookup window, kLjpegLookupBits - l bits, of
    // which the top s are the extra bits when they all fit.
    LjpegLookupEntry e;
    if (s == 0 || s == 16) {
        // No extra bits (16: a difference of 32768).
        e.total_bits = static_cast<std::uint8_t>(l);
        // The int16_t field cannot hold +32768; -32768 gives the same sample, because samples are
        // kept modulo 65536.
        e.difference = static_cast<std::int16_t>(s == 0 ? 0 : -32768);
    } else if (l + s <= kLjpegLookupBits) {
        // Values with a clear top bit stand for negative differences. With s = 3, the bits 101 are
        // 5, at least 4, and stay 5; the bits 010 are 2, below 4, and become 2 - 8 + 1 = -5.
        const std::int32_t v =
            static_cast<std::int32_t>((j >> (kLjpegLookupBits - l - s)) & ((1u << s) - 1));
        e.difference = static_cast<std::int16_t>(v >= (1 << (s - 1)) ? v : v - (1 << s) + 1);
        e.total_bits = static_cast<std::uint8_t>(l + s);
    } else {
        // The extra bits run past the window, so no difference can be stored. This is the one
        // branch that sets category, while total_bits still counts the code and its extra bits
        // together.
        e.total_bits = static_cast<std::uint8_t>(l + s);
        e.category = static_cast<std::uint8_t>(s);
    }
    return e;
}

}  // namespace

namespace detail {

// Builds one table from its sixteen counts and symbols (symbols checked by the caller).
std::expected<LjpegHuffmanTable, RawdecError> build_ljpeg_table(
    std::span<const std::uint8_t, 16> counts, Bytes symbols) {
    LjpegHuffmanTable t;
    t.lookup.assign(std::size_t{1} << kLjpegLookupBits, LjpegLookupEntry{});
    t.symbols.assign(symbols.begin(), symbols.end());
    // No code is <= -1, so a length without codes can never match. The entry at 17 is above every
    // 17-bit value, so a search by increasing length ends there at the latest.
    t.max_code.fill(-1);
    t.max_code[17] = 0x7FFFFFFF;
    t.value_offset.fill(0);
    std::uint32_t code = 0;
    std::uint32_t k = 0;
    for (std::uint32_t l = 1; l <= 16; ++l) {
        // Adding this offset to a code of length l gives its index in symbols. With one code of
        // length 2 and five of length 3, length 3 starts at code 2 and symbol 1, so the offset is
        // -1 and code 010 maps to symbol 1.
        t.value_offset[l] = static_cast<std::int32_t>(k) - static_cast<std::int32_t>(code);
        for (std::uint32_t i = 0; i < counts[l - 1]; ++i) {
            // A code of length l must fit in l bits: a third code of length 1 would be 2, and 2 >>
            // 1 is not zero. The test also keeps first + j inside the lookup table below.
            if ((code >> l) != 0) return fail_damaged("an overfull Huffman table");
            if (l <= kLjpegLookupBits) {
                // A short code owns every window that begins with it, so its entry is repeated for
                // each value of the bits behind it.
                const std::uint32_t run = 1u << (kLjpegLookupBits - l);
                const std::uint32_t first = code << (kLjpegLookupBits - l);
                for (std::uint32_t j = 0; j < run; ++j) {
                    t.lookup[first + j] = lookup_entry(l, t.symbols[k], j);
                }
            }
            ++code;
            ++k;
        }
        // By now code is one past the last code of this length, hence the - 1.
        if (counts[l - 1] > 0) t.max_code[l] = static_cast<std::int32_t>(code) - 1;
        code <<= 1;
    }
    return t;
}

}  // namespace detail

namespace {

// What read_scan needs from the frame header, kept until the scan arrives; h and v are the
// sampling factors of the first component.
struct FrameState {
    bool seen = false;
    std::uint32_t precision = 1;
    std::uint64_t height = 0;
    std::uint64_t width = 0;
    std::uint64_t h = 1;
    std::uint64_t v = 1;
    std::vector<std::uint8_t> ids;
};

// Fills a local state and moves it into f at the end, so a rejected header leaves f as it was.
// Precision and size are stored unchecked here; read_scan tests them.
std::expected<void, RawdecError> read_frame(Bytes b, bool allow_subsampled, FrameState& f) {
    if (b.size() < 6) return fail_damaged("a short frame header");
    const std::uint64_t nf = b[5];
    if (nf < 1 || nf > 4 || b.size() < 6 + 3 * nf)
        return fail_damaged("a frame header's components");
    FrameState n;
    n.seen = true;
    n.precision = b[0];
    n.height = be16(b, 1);
    n.width = be16(b, 3);
    for (std::uint64_t i = 0; i < nf; ++i) n.ids.push_back(b[6 + 3 * i]);
    // The sampling byte has the horizontal factor in its upper four bits and the vertical one in
    // its lower four: 0x21 gives h = 2, v = 1 and 0x22 gives h = 2, v = 2.
    const std::uint8_t first = b[7];
    if (first != 0x11) {
        if (allow_subsampled && nf == 3 && (first == 0x21 || first == 0x22)) {
            n.h = 2;
            n.v = first & 3;
        } else {
            return fail_not_here("subsampled lossless JPEG");
        }
    }
    for (std::uint64_t i = 1; i < nf; ++i) {
        if (b[7 + 3 * i] != 0x11) return fail_not_here("subsampled lossless JPEG");
    }
    f = std::move(n);
    return {};
}

// One segment may hold several tables back to back, each taking 17 + n bytes. A table for a slot
// already filled replaces the earlier one.
std::expected<void, RawdecError> read_tables(Bytes b, LjpegStream& s) {
    std::uint64_t o = 0;
    while (o < b.size()) {
        if (o + 17 > b.size()) return fail_damaged("a short Huffman table");
        const auto counts = b.subspan(o + 1).first<16>();
        const std::uint64_t n = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
        if (o + 17 + n > b.size()) return fail_damaged("a short Huffman table");
        const std::uint8_t slot = b[o];
        // The upper four bits are the table class, so this one comparison rejects both a nonzero
        // class and a slot above 3.
        if (slot > 3) return fail_damaged("a Huffman table class or slot");
        const Bytes symbols = b.subspan(o + 17, n);
        // The limit of 16 also bounds the shifts by category in lookup_entry.
        if (n == 0 || std::ranges::any_of(symbols, [](std::uint8_t v) { return v > 16; })) {
            return fail_damaged("a Huffman symbol outside 0..=16");
        }
        auto table = detail::build_ljpeg_table(counts, symbols);
        if (!table) return std::unexpected(table.error());
        s.tables[slot] = std::move(*table);
        o += 17 + n;
    }
    return {};
}

// Joins the frame's state with the scan header to fill s.header. Each selected table must already
// be defined, which lets decode_ljpeg_lines dereference the optionals without a test.
std::expected<void, RawdecError> read_scan(Bytes b, const FrameState& f, LjpegStream& s) {
    if (!f.seen) return fail_damaged("a scan before its frame");
    if (b.empty()) return fail_damaged("a short scan header");
    const std::uint64_t ns = b[0];
    if (ns != f.ids.size() || b.size() < 2 * ns + 4) {
        return fail_not_here("a scan of fewer components than its frame");
    }
    // Accepts streams whose frame numbers its components from 0 and whose scan numbers them from
    // 1: frame ids 0, 1, 2 then match scan ids 1, 2, 3.
    const std::uint8_t id_offset = (f.ids[0] == 0 && b[1] == 1) ? 1 : 0;
    std::vector<std::uint64_t> td(ns);
    for (std::uint64_t k = 0; k < ns; ++k) {
        if (b[1 + 2 * k] != static_cast<std::uint8_t>(f.ids[k] + id_offset)) {
            return fail_not_here("a scan in another component order");
        }
        td[k] = b[2 + 2 * k] >> 4;
        if (td[k] >= 4 || !s.tables[td[k]]) return fail_damaged("a scan's Huffman table missing");
    }
    LjpegHeader& h = s.header;
    // The predictor follows the component pairs: with three components it is byte 7, and the point
    // transform is the low half of byte 9.
    const std::uint32_t ss = b[2 * ns + 1];
    if (ss < 1 || ss > 7) return fail_damaged("a lossless predictor outside 1..=7");
    h.predictor = ss;
    h.point_transform = b[2 * ns + 3] & 0x0F;
    // The zero width must be refused here because the decoders divide by h.width, and a precision
    // of at least 2 keeps their shift by precision - 1 valid.
    if (f.precision < 2 || f.precision > 16 || h.point_transform >= f.precision || f.width == 0 ||
        f.height == 0) {
        return fail_damaged("a frame's precision or size");
    }
    h.precision = f.precision;
    if (f.h == 1 && f.v == 1) {
        h.table_selectors = td;
        h.height = f.height;
        h.width = f.width;
        h.components = ns;
    } else {
        if (f.width % f.h != 0 || f.height % f.v != 0) {
            return fail_damaged("a subsampled frame of a size its MCUs do not fill");
        }
        // Each MCU becomes one pixel of h * v first-component samples and one of each other
        // component. A 2x2 frame of 6000 x 4000 becomes 3000 x 2000 pixels of six components, with
        // selectors td[0] four times, then td[1] and td[2].
        h.table_selectors.assign(f.h * f.v, td[0]);
        h.table_selectors.push_back(td[1]);
        h.table_selectors.push_back(td[2]);
        h.height = f.height / f.v;
        h.width = f.width / f.h;
        h.components = f.h * f.v + 2;
    }
    h.h_sampling = f.h;
    h.v_sampling = f.v;
    return {};
}

}  // namespace

// Walks the segments up to the first scan header and returns there, with data_offset at the first
// byte of coded data. Tables, frame and restart interval therefore count only if they precede the
// scan.
std::expected<LjpegStream, RawdecError> parse_ljpeg(Bytes data, bool allow_subsampled) {
    if (data.size() < 2 || data[0] != 0xFF || data[1] != 0xD8)
        return fail_damaged("not a JPEG stream");
    LjpegStream s;
    FrameState frame;
    std::uint64_t p = 2;
    for (;;) {
        while (p + 1 < data.size() && data[p] == 0xFF && data[p + 1] == 0xFF) ++p;
        if (p + 2 > data.size()) return fail_damaged("a JPEG segment past the end");
        if (data[p] != 0xFF) return fail_damaged("a JPEG marker expected");
        const std::uint8_t marker = data[p + 1];
        // Tested before the length is read, since this marker carries none.
        if (marker == 0xD9) return fail_damaged("an image with no scan");
        if (p + 4 > data.size()) return fail_damaged("a JPEG segment past the end");
        const std::uint64_t length = be16(data, p + 2);
        // The length includes its own two bytes, so 2 means an empty payload, and 0 or 1 fails the
        // test against p + 4.
        const std::uint64_t end = p + 2 + length;
        if (end < p + 4 || end > data.size()) return fail_damaged("a JPEG segment past the end");
        const Bytes payload = data.subspan(p + 4, end - (p + 4));
        // Advanced before the dispatch, so markers that no branch handles are simply stepped over.
        p = end;
        if (marker == 0xC3) {
            if (auto r = read_frame(payload, allow_subsampled, frame); !r) {
                return std::unexpected(r.error());
            }
        } else if (marker == 0xC4) {
            if (auto r = read_tables(payload, s); !r) return std::unexpected(r.error());
        } else if (marker == 0xC8 || marker == 0xCC) {
            // These two lie in the range refused by the next branch but are no frame headers, so
            // they, like 0xC4 above, must be matched first.
            continue;
        } else if (marker >= 0xC0 && marker <= 0xCF) {
            return fail_not_here("a JPEG process other than lossless Huffman");
        } else if (marker == 0xDA) {
            if (auto r = read_scan(payload, frame, s); !r) return std::unexpected(r.error());
            s.header.data_offset = end;
            return s;
        } else if (marker == 0xDD) {
            if (payload.size() < 2) return fail_damaged("a JPEG segment past the end");
            s.header.restart_interval = be16(payload, 0);
        }
    }
}

std::expected<LjpegHeader, RawdecError> read_ljpeg_header(Bytes data) {
    auto s = parse_ljpeg(data, false);
    if (!s) return std::unexpected(s.error());
    return std::move(s->header);
}

std::expected<LjpegHeader, RawdecError> read_ljpeg_header_subsampled(Bytes data) {
    auto s = parse_ljpeg(data, true);
    if (!s) return std::unexpected(s.error());
    return std::move(s->header);
}

// Looks at every table defined before the scan, including ones the scan does not select; it does
// not tell whether such a code occurs in the data.
std::expected<bool, RawdecError> ljpeg_uses_ssss16(Bytes data) {
    auto s = parse_ljpeg(data, false);
    if (!s) return std::unexpected(s.error());
    return std::ranges::any_of(s->tables, [](const std::optional<LjpegHuffmanTable>& t) {
        return t && std::ranges::find(t->symbols, 16) != t->symbols.end();
    });
}

// Returns the shortest repeating length that divides the count: 0, 1, 0, 1 gives 2 and 0, 0, 1, 1
// gives 4. An empty list gives 0.
std::uint64_t ljpeg_selector_period(std::span<const std::uint64_t> selectors) {
    const std::uint64_t n = selectors.size();
    for (std::uint64_t p = 1; p < n; ++p) {
        if (n % p != 0) continue;
        bool periodic = true;
        for (std::uint64_t j = 0; j < n && periodic; ++j)
            periodic = selectors[j] == selectors[j % p];
        if (periodic) return p;
    }
    return n;
}

}  // namespace tervix::rawdec
