// The Samsung codings 32770, 32772 and 32773.
#include "rawdec/srw_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <fmt/format.h>

namespace tervix::rawdec {
namespace {

constexpr std::string_view kCanceled = "RAW develop canceled";
constexpr std::uint32_t kLeftStart = 128;
constexpr std::uint64_t kSrwBlock = 16;
constexpr std::int32_t kMaxLength = 16;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Most significant bit first over 32-bit little-endian words, read at a bit position: each read
// takes the 64 bits of the word holding the position and the next one. Checked: a word not
// wholly inside the range, and every word after it, reads as 0. Unchecked: the caller has made
// sure that every word the reads can reach lies inside the range, so words load straight from
// memory.
template <bool Checked>
struct WordBits {
    const std::uint8_t* data;
    std::uint64_t size;
    std::uint64_t pos = 0;  // bits read so far

    std::uint64_t window() const {
        const std::uint64_t at = (pos >> 5) * 4;
        std::uint64_t w = 0;
        if constexpr (Checked) {
            const std::uint64_t first = at + 4 <= size ? le32(data + at) : 0;
            const std::uint64_t second = at + 8 <= size ? le32(data + at + 4) : 0;
            w = first << 32 | second;
        } else {
            std::memcpy(&w, data + at, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            w = std::rotl(w, 32);
        }
        return w << (pos & 31);
    }
    // The next n bits (0 to 32), first bit highest.
    std::uint32_t read(std::uint32_t n) {
        const auto v = static_cast<std::uint32_t>((window() >> 1) >> (63 - n));
        pos += n;
        return v;
    }
    // Two n-bit fields (n 0 to 16) as two's-complement numbers.
    void read_signed_pair(std::uint32_t n, std::int32_t& a, std::int32_t& b) {
        const std::uint64_t w = window();
        a = to_signed(static_cast<std::uint32_t>((w >> 1) >> (63 - n)), n);
        b = to_signed(static_cast<std::uint32_t>(((w << n) >> 1) >> (63 - n)), n);
        pos += 2 * n;
    }
    // An n-bit field as a two's-complement number without a branch (n = 0 gives 0).
    static std::int32_t to_signed(std::uint32_t v, std::uint32_t n) {
        return static_cast<std::int32_t>(v) - static_cast<std::int32_t>((v << 1) & (1u << n));
    }
};

// The bytes a reader of `bits` bits from the start of a range may load: its words and the next.
constexpr std::uint64_t reach_bytes(std::uint64_t bits) {
    return 4 * (bits / 32 + 2);
}

// Reads the four 2-bit length codes of a block, then applies them in order (1 one more, 2 one
// less, 3 a fresh 4-bit length); false when a length leaves 0..16.
template <class Bits>
[[gnu::always_inline]] inline bool update_lengths(Bits& bits, std::array<std::int32_t, 4>& len) {
    const std::uint32_t codes = bits.read(8);
    bool ok = true;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::uint32_t c = (codes >> (6 - 2 * i)) & 3;
        const auto fresh = static_cast<std::int32_t>(bits.read(c == 3 ? 4 : 0));
        len[i] = c == 3 ? fresh : len[i] + (c == 1) - (c == 2);
        ok &= len[i] >= 0 && len[i] <= kMaxLength;
    }
    return ok;
}

// A block's sixteen differences by column offset: group k's four at starts[k] + 2i.
template <class Bits>
[[gnu::always_inline]] inline void read_differences(Bits& bits,
                                                    const std::array<std::int32_t, 4>& len,
                                                    const std::array<std::uint64_t, 4>& starts,
                                                    std::array<std::int32_t, kSrwBlock>& diff) {
    for (std::size_t k = 0; k < 4; ++k) {
        const auto n = static_cast<std::uint32_t>(len[k]);
        const std::uint64_t s = starts[k];
        bits.read_signed_pair(n, diff[s], diff[s + 2]);
        bits.read_signed_pair(n, diff[s + 4], diff[s + 6]);
    }
}

// The frame checked against its buffer before any decoder writes.
bool fits(std::span<std::uint16_t> out, std::uint64_t width, std::uint64_t height) {
    std::uint64_t area = 0;
    return !__builtin_mul_overflow(width, height, &area) && out.size() >= area;
}

// ---------------------------------------------------------------------------------------------
// 32772's prefix code
// ---------------------------------------------------------------------------------------------

struct LengthCode {
    std::uint32_t code;
    std::uint32_t bits;
    std::uint32_t length;
};
constexpr std::array<LengthCode, 13> kLengthCodes = {{
    {0b000, 3, 4},
    {0b001, 3, 7},
    {0b01, 2, 6},
    {0b10, 2, 5},
    {0b1100, 4, 3},
    {0b11011, 5, 1},
    {0b1111, 4, 2},
    {0b110100, 6, 0},
    {0b1101010, 7, 9},
    {0b11010110, 8, 10},
    {0b110101110, 9, 11},
    {0b1101011110, 10, 12},
    {0b1110, 4, 8},
}};

struct CodeEntry {
    std::uint8_t bits = 0;
    std::uint8_t length = 0;
};

const std::array<CodeEntry, 1024>& length_table() {
    static const std::array<CodeEntry, 1024> table = [] {
        std::array<CodeEntry, 1024> t{};
        for (const LengthCode& c : kLengthCodes) {
            const std::uint32_t first = c.code << (10 - c.bits);
            for (std::uint32_t i = 0; i < (1u << (10 - c.bits)); ++i) {
                t[first + i] = {static_cast<std::uint8_t>(c.bits),
                                static_cast<std::uint8_t>(c.length)};
            }
        }
        return t;
    }();
    return table;
}

// Bytes most significant bit first, past the end reading as 0.
struct ByteBits {
    std::span<const std::uint8_t> data;
    std::uint64_t taken = 0;  // bytes appended, the virtual ones past the end included
    std::uint64_t bits = 0;
    std::uint32_t held = 0;

    void refill() {
        while (held <= 56) {
            const std::uint64_t byte = taken < data.size() ? data[taken] : 0;
            ++taken;
            bits |= byte << (56 - held);
            held += 8;
        }
    }
    std::uint32_t peek(std::uint32_t n) const {
        return n == 0 ? 0 : static_cast<std::uint32_t>(bits >> (64 - n));
    }
    void skip(std::uint32_t n) {
        bits = n >= 64 ? 0 : bits << n;
        held -= n;
    }
};

// ---------------------------------------------------------------------------------------------
// 32770's rows
// ---------------------------------------------------------------------------------------------

// The most bits a block can take: the prediction flag, four length codes with four fresh lengths
// and sixteen differences of the longest length.
constexpr std::uint64_t kMaxBlockBits32770 = 1 + 8 + 16 + kSrwBlock * kMaxLength;

// One row of an even width w; rows r - 1 and r - 2 are already decoded (not yet swapped).
template <bool Checked>
SamsungResult row_32770(WordBits<Checked> bits, std::uint16_t* row, std::uint64_t w,
                        std::uint64_t r) {
    std::array<std::int32_t, 4> len{};
    len.fill(r < 2 ? 7 : 4);
    std::uint32_t left_even = kLeftStart;
    std::uint32_t left_odd = kLeftStart;
    std::array<std::int32_t, kSrwBlock> diff{};
    for (std::uint64_t col = 0; col < w; col += kSrwBlock) {
        const bool above = bits.read(1) != 0;
        if (above && r < 2) {
            return fail(fmt::format("32770 row {} predicted from rows above it", r));
        }
        if (!update_lengths(bits, len)) {
            return fail(fmt::format("32770 row {}: a sample length out of range", r));
        }
        read_differences(bits, len, {0, 8, 1, 9}, diff);
        const std::uint64_t n = std::min(kSrwBlock, w - col);  // even, as w is
        std::uint16_t* out = row + col;
        if (above) {
            // Even columns from the row above, odd ones from two rows above.
            const std::uint16_t* up = out - w;
            const std::uint16_t* up2 = out - 2 * w;
            for (std::uint64_t o = 0; o < n; o += 2) {
                out[o] = static_cast<std::uint16_t>(up[o] + static_cast<std::uint32_t>(diff[o]));
                out[o + 1] = static_cast<std::uint16_t>(up2[o + 1] +
                                                        static_cast<std::uint32_t>(diff[o + 1]));
            }
        } else {
            for (std::uint64_t o = 0; o < n; o += 2) {
                out[o] =
                    static_cast<std::uint16_t>(left_even + static_cast<std::uint32_t>(diff[o]));
                out[o + 1] =
                    static_cast<std::uint16_t>(left_odd + static_cast<std::uint32_t>(diff[o + 1]));
            }
        }
        left_even = out[n - 2];
        left_odd = out[n - 1];
    }
    return {};
}

// The decoded rows swap the two greens of every 2 x 2 cell: (even row, odd column) with
// (odd row, even column).
void swap_greens(std::uint16_t* upper, std::uint64_t w) {
    std::uint16_t* lower = upper + w;
    for (std::uint64_t s = 0; s < w; s += 2) std::swap(upper[s + 1], lower[s]);
}

// ---------------------------------------------------------------------------------------------
// 32773's rows
// ---------------------------------------------------------------------------------------------

// The most bits a block can take: a quantiser code with its magnitude, a prediction mode, the
// block flag, four length codes with four fresh lengths and sixteen differences.
constexpr std::uint64_t kMaxBlockBits32773 = 2 + 12 + 1 + 3 + 1 + 8 + 16 + kSrwBlock * kMaxLength;
// Columns a prediction from above reaches on either side of its sample: the one-column step to
// the same colour and the farthest tap.
constexpr std::uint64_t kTapReach = 5;
constexpr std::array<std::array<std::int64_t, 2>, 7> kTaps = {
    {{-4, -4}, {-2, -2}, {-2, 0}, {0, 0}, {0, 2}, {2, 2}, {4, 4}}};

struct Row32773 {
    std::uint16_t* row;
    std::uint64_t width;
    std::uint64_t r;
    bool quantised;
    std::int32_t limit;  // 2^depth - 1
};

// Predictions of a block from the rows above, sample by sample in the order of the differences,
// each checked against the rows and the row's ends.
SamsungResult predict_checked(const Row32773& p, std::uint64_t col, std::uint32_t pmode,
                              const std::array<std::uint64_t, 4>& starts,
                              std::array<std::int32_t, kSrwBlock>& pred) {
    const std::uint64_t rp = p.r % 2;
    const auto w = static_cast<std::int64_t>(p.width);
    for (std::size_t k = 0; k < 4; ++k) {
        for (std::uint64_t i = 0; i < 4; ++i) {
            const std::uint64_t offset = starts[k] + 2 * i;
            const std::uint64_t c = col + offset;
            if (c >= p.width) continue;
            const bool same = c % 2 == rp;
            const std::uint64_t back = same ? 1 : 2;
            if (p.r < back)
                return fail(fmt::format("32773 row {} predicted from rows above it", p.r));
            const std::uint16_t* ref = p.row - back * p.width;
            const std::int64_t x = static_cast<std::int64_t>(c) + (same ? (rp == 0 ? 1 : -1) : 0);
            const std::int64_t a = x + kTaps[pmode][0];
            const std::int64_t b = x + kTaps[pmode][1];
            if (a < 0 || b < 0 || a >= w || b >= w) {
                return fail("a 32773 prediction from outside the row");
            }
            pred[offset] = (std::int32_t{ref[a]} + ref[b] + 1) >> 1;
        }
    }
    return {};
}

// The same predictions for a whole block whose taps all lie inside rows that exist (r >= 2,
// kTapReach <= col and col + kSrwBlock + kTapReach <= width).
void predict_inside(const Row32773& p, std::uint64_t col, std::uint32_t pmode,
                    std::array<std::int32_t, kSrwBlock>& pred) {
    const std::uint64_t rp = p.r % 2;
    // Samples of the row's own parity come from the row above, one column over; the others from
    // two rows above, same column.
    const std::uint16_t* near = p.row - p.width + col;
    const std::uint16_t* far = p.row - 2 * p.width + col;
    const std::int64_t t0 = kTaps[pmode][0];
    const std::int64_t t1 = kTaps[pmode][1];
    const std::int64_t step = rp == 0 ? 1 : -1;
    for (std::uint64_t o = 0; o < kSrwBlock; o += 2) {
        const std::uint64_t e = o + rp;
        const std::uint64_t f = o + (rp ^ 1);
        const std::int64_t xe = static_cast<std::int64_t>(e) + step;
        const auto xf = static_cast<std::int64_t>(f);
        pred[e] = (std::int32_t{near[xe + t0]} + near[xe + t1] + 1) >> 1;
        pred[f] = (std::int32_t{far[xf + t0]} + far[xf + t1] + 1) >> 1;
    }
}

template <bool Checked>
SamsungResult row_32773(WordBits<Checked>& bits, const Row32773& p) {
    const std::uint64_t r = p.r;
    const std::uint64_t width = p.width;
    std::uint16_t* row = p.row;
    std::array<std::int32_t, 4> len{};
    len.fill(r < 2 ? 7 : 4);
    std::uint32_t pmode = 7;
    std::int32_t mag = 0;
    const std::uint64_t rp = r % 2;
    const std::array<std::uint64_t, 4> starts = {rp, 8 + rp, rp ^ 1, rp ^ 9};
    std::array<std::int32_t, kSrwBlock> diff{};
    std::array<std::int32_t, kSrwBlock> pred{};
    for (std::uint64_t col = 0; col < width; col += kSrwBlock) {
        if (p.quantised && col % 64 == 0) {
            const std::uint32_t q = bits.read(2);
            if (q == 1 || q == 2) {
                return fail(
                    fmt::format("32773 row {}: a quantizer code {}, not seen before", r, q));
            }
            if (q == 3) mag = static_cast<std::int32_t>(bits.read(12));
        }
        if (bits.read(1) == 0) pmode = bits.read(3);
        if (p.quantised && bits.read(1) == 1) {
            return fail(fmt::format("32773 row {}: a block flag of 1, not seen before", r));
        }
        if (!update_lengths(bits, len)) {
            return fail(fmt::format("32773 row {}: a sample length out of range", r));
        }
        read_differences(bits, len, starts, diff);
        const std::uint64_t n = std::min(kSrwBlock, width - col);
        if (pmode == 7) {
            // From the left: the last two samples of the block before.
            const std::int32_t even = col == 0 ? kLeftStart : row[col - 2];
            const std::int32_t odd = col == 0 ? kLeftStart : row[col - 1];
            for (std::uint64_t o = 0; o < kSrwBlock; o += 2) {
                pred[o] = even;
                pred[o + 1] = odd;
            }
        } else if (r >= 2 && col >= kTapReach && col + kSrwBlock + kTapReach <= width) {
            predict_inside(p, col, pmode, pred);
        } else if (auto done = predict_checked(p, col, pmode, starts, pred); !done) {
            return done;
        }
        std::uint16_t* out = row + col;
        if (p.quantised) {
            const std::int32_t step = 2 * mag + 1;
            for (std::uint64_t o = 0; o < n; ++o) {
                const std::int32_t v = pred[o] + mag + diff[o] * step;
                out[o] = static_cast<std::uint16_t>(std::clamp(v, 0, p.limit));
            }
        } else {
            for (std::uint64_t o = 0; o < n; ++o) {
                out[o] = static_cast<std::uint16_t>(static_cast<std::uint32_t>(pred[o]) +
                                                    static_cast<std::uint32_t>(diff[o]));
            }
        }
    }
    return {};
}

}  // namespace

SamsungResult decode_samsung_32770(std::span<const std::uint8_t> strip,
                                   std::span<const std::uint8_t> table, std::uint64_t width,
                                   std::uint64_t height, CancelFlag cancel,
                                   std::span<std::uint16_t> out) {
    if (width % 2 != 0 || height % 2 != 0) return fail("a 32770 frame of odd size");
    if (table.size() / 4 < height) return fail("a short 32770 row offset table");
    if (!fits(out, width, height)) return fail("a 32770 frame larger than its buffer");
    const std::uint64_t w = width;
    const std::uint64_t reach = reach_bytes((w + kSrwBlock - 1) / kSrwBlock * kMaxBlockBits32770);
    std::uint64_t swapped = 0;  // rows whose greens are swapped
    for (std::uint64_t r = 0; r < height; ++r) {
        if (cancel_requested(cancel)) return fail(std::string(kCanceled));
        const std::uint64_t off = le32(table.data() + 4 * r);
        if (off >= strip.size()) return fail(fmt::format("32770 row {} starts past the strip", r));
        if (w == 0) continue;
        const std::span<const std::uint8_t> rest = strip.subspan(off);
        std::uint16_t* row = out.data() + r * w;
        // Rows far from the strip's end read their words without bounds tests.
        const auto done = rest.size() >= reach
                              ? row_32770(WordBits<false>{rest.data(), rest.size()}, row, w, r)
                              : row_32770(WordBits<true>{rest.data(), rest.size()}, row, w, r);
        if (!done) return done;
        // Rows before r - 1 are no longer predicted from: their pairs swap while still cached.
        for (; swapped + 3 <= r; swapped += 2) swap_greens(out.data() + swapped * w, w);
    }
    for (; swapped < height; swapped += 2) swap_greens(out.data() + swapped * w, w);
    return {};
}

SamsungResult decode_samsung_32772(std::span<const std::uint8_t> strip, std::uint64_t width,
                                   std::uint64_t height, CancelFlag cancel,
                                   std::span<std::uint16_t> out) {
    if (!fits(out, width, height)) return fail("a 32772 frame larger than its buffer");
    const auto& table = length_table();
    ByteBits bits{strip};
    const std::uint64_t w = width;
    for (std::uint64_t r = 0; r < height; ++r) {
        if (cancel_requested(cancel)) return fail(std::string(kCanceled));
        std::uint16_t* row = out.data() + r * w;
        for (std::uint64_t c = 0; c < w; ++c) {
            if (bits.held <= 9) bits.refill();
            const CodeEntry e = table[bits.peek(10)];
            if (e.bits == 0) return fail(fmt::format("32772 row {}: a code not in the table", r));
            bits.skip(e.bits);
            std::int32_t diff = 0;
            if (e.length > 0) {
                if (bits.held < e.length) bits.refill();
                const std::uint32_t v = bits.peek(e.length);
                bits.skip(e.length);
                diff = (v >> (e.length - 1)) != 0
                           ? static_cast<std::int32_t>(v)
                           : static_cast<std::int32_t>(v) - (std::int32_t{1} << e.length) + 1;
            }
            std::uint32_t pred = 0;
            if (c >= 2) {
                pred = row[c - 2];
            } else if (r >= 2) {
                pred = row[c - 2 * w];
            }
            row[c] = static_cast<std::uint16_t>(pred + static_cast<std::uint32_t>(diff));
        }
    }
    if (bits.taken - bits.held / 8 > strip.size()) return fail("the 32772 strip ends early");
    return {};
}

SamsungResult decode_samsung_32773(std::span<const std::uint8_t> strip, std::uint64_t width,
                                   std::uint64_t height, std::uint32_t depth, CancelFlag cancel,
                                   std::span<std::uint16_t> out) {
    if (strip.size() < 16 || (strip[0] != 'E' && strip[0] != 'K')) {
        return fail("a 32773 strip of a kind not read here");
    }
    if (depth < 1 || depth > 16) return fail("a 32773 sample depth out of range");
    if (!fits(out, width, height)) return fail("a 32773 frame larger than its buffer");
    Row32773 p{nullptr, width, 0, strip[0] == 'E', (std::int32_t{1} << depth) - 1};
    const std::uint64_t reach =
        reach_bytes((width + kSrwBlock - 1) / kSrwBlock * kMaxBlockBits32773);
    std::uint64_t start = 16;
    for (std::uint64_t r = 0; r < height; ++r) {
        if (cancel_requested(cancel)) return fail(std::string(kCanceled));
        if (start > strip.size()) return fail(fmt::format("32773 row {} starts past the strip", r));
        const std::span<const std::uint8_t> rest = strip.subspan(start);
        p.row = out.data() + r * width;
        p.r = r;
        // Rows far from the strip's end read their words without bounds tests.
        std::uint64_t used = 0;
        if (rest.size() >= reach) {
            WordBits<false> bits{rest.data(), rest.size()};
            if (auto done = row_32773(bits, p); !done) return done;
            used = bits.pos;
        } else {
            WordBits<true> bits{rest.data(), rest.size()};
            if (auto done = row_32773(bits, p); !done) return done;
            used = bits.pos;
        }
        start += 16 * ((used + 127) / 128);
    }
    return {};
}

SamsungResult decode_samsung_coding(std::span<const std::uint8_t> file,
                                    std::span<const std::uint8_t> strip,
                                    const coding::SamsungCoded& payload, std::uint64_t width,
                                    std::uint64_t height, CancelFlag cancel,
                                    std::span<std::uint16_t> out) {
    switch (payload.word1) {
        case 32770: {
            std::uint64_t end = 0;
            if (__builtin_add_overflow(payload.first, payload.second, &end) || end > file.size()) {
                return fail("SRW row offsets past the end of the file");
            }
            return decode_samsung_32770(strip, file.subspan(payload.first, payload.second), width,
                                        height, cancel, out);
        }
        case 32772:
            return decode_samsung_32772(strip, width, height, cancel, out);
        case 32773:
            return decode_samsung_32773(strip, width, height, payload.word2, cancel, out);
        default:
            return fail("a Samsung coding not read here");
    }
}

}  // namespace tervix::rawdec
