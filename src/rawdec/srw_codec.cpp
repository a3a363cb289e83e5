// The Samsung codings 32770, 32772 and 32773.
#include "rawdec/srw_codec.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace tervix::rawdec {
namespace {

constexpr std::string_view kCanceled = "RAW develop canceled";
constexpr std::uint32_t kLeftStart = 128;
constexpr std::uint64_t kBlock = 16;
constexpr std::int32_t kMaxLength = 16;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

// Reads the four 2-bit length codes of a block, then applies them in order; false when a length
// leaves 0..16.
bool update_lengths(WordBitReader& bits, std::array<std::int32_t, 4>& len) {
    std::array<std::uint32_t, 4> codes{};
    for (std::uint32_t& c : codes) c = bits.read(2);
    for (std::size_t i = 0; i < 4; ++i) {
        if (codes[i] == 1) len[i] += 1;
        if (codes[i] == 2) len[i] -= 1;
        if (codes[i] == 3) len[i] = static_cast<std::int32_t>(bits.read(4));
        if (len[i] < 0 || len[i] > kMaxLength) return false;
    }
    return true;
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

}  // namespace

std::uint32_t WordBitReader::read(std::uint32_t n) {
    if (n == 0) return 0;
    if (held < n) {
        std::uint32_t word = 0;
        if (!ended && next + 4 <= data.size()) {
            word = le32(data.data() + next);
            next += 4;
        } else {
            ended = true;
        }
        bits |= std::uint64_t{word} << (32 - held);
        held += 32;
    }
    const auto v = static_cast<std::uint32_t>(bits >> (64 - n));
    bits <<= n;
    held -= n;
    consumed += n;
    return v;
}

std::int32_t WordBitReader::read_signed(std::uint32_t n) {
    if (n == 0) return 0;
    const std::uint32_t v = read(n);
    const bool negative = (v >> (n - 1)) != 0;
    return negative ? static_cast<std::int32_t>(v) - (std::int32_t{1} << n)
                    : static_cast<std::int32_t>(v);
}

SamsungResult decode_samsung_32770(std::span<const std::uint8_t> strip,
                                   std::span<const std::uint8_t> table, std::uint64_t width,
                                   std::uint64_t height, CancelFlag cancel,
                                   std::span<std::uint16_t> out) {
    if (width % 2 != 0 || height % 2 != 0) return fail("a 32770 frame of odd size");
    if (table.size() / 4 < height) return fail("a short 32770 row offset table");
    if (!fits(out, width, height)) return fail("a 32770 frame larger than its buffer");
    const std::uint64_t w = width;
    for (std::uint64_t r = 0; r < height; ++r) {
        if (cancel_requested(cancel)) return fail(std::string(kCanceled));
        const std::uint64_t off = le32(table.data() + 4 * r);
        if (off >= strip.size()) return fail(fmt::format("32770 row {} starts past the strip", r));
        if (w == 0) continue;
        WordBitReader bits{strip.subspan(off)};
        std::array<std::int32_t, 4> len{};
        len.fill(r < 2 ? 7 : 4);
        std::array<std::uint16_t, 2> left = {kLeftStart, kLeftStart};
        std::uint16_t* row = out.data() + r * w;
        for (std::uint64_t col = 0; col < w; col += kBlock) {
            const bool above = bits.read(1) != 0;
            if (above && r < 2) {
                return fail(fmt::format("32770 row {} predicted from rows above it", r));
            }
            if (!update_lengths(bits, len)) {
                return fail(fmt::format("32770 row {}: a sample length out of range", r));
            }
            constexpr std::array<std::uint64_t, 4> kStart = {0, 8, 1, 9};
            for (std::size_t k = 0; k < 4; ++k) {
                for (std::uint64_t i = 0; i < 4; ++i) {
                    const std::uint64_t offset = kStart[k] + 2 * i;
                    const std::int32_t diff =
                        bits.read_signed(static_cast<std::uint32_t>(len[k]));
                    const std::uint64_t c = col + offset;
                    if (c >= w) continue;
                    std::uint32_t pred = left[offset % 2];
                    if (above) pred = offset % 2 == 0 ? row[c - w] : row[c - 2 * w];
                    row[c] = static_cast<std::uint16_t>(pred + static_cast<std::uint32_t>(diff));
                }
            }
            const std::uint64_t e = std::min(w, col + kBlock);
            const std::uint64_t last_even = (e - 1) % 2 == 0 ? e - 1 : e - 2;
            const std::uint64_t last_odd = (e - 1) % 2 == 1 ? e - 1 : e - 2;
            left = {row[last_even], row[last_odd]};
        }
    }
    // The decoded rows swap the two greens of every 2 x 2 cell: (even row, odd column) with
    // (odd row, even column).
    for (std::uint64_t r = 0; r < height; r += 2) {
        if (cancel_requested(cancel)) return fail(std::string(kCanceled));
        std::uint16_t* upper = out.data() + r * w;
        std::uint16_t* lower = upper + w;
        for (std::uint64_t s = 0; s < w; s += 2) std::swap(upper[s + 1], lower[s]);
    }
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
    const bool quantised = strip[0] == 'E';
    const std::int64_t limit = (std::int64_t{1} << depth) - 1;
    const auto w = static_cast<std::int64_t>(width);
    std::uint64_t start = 16;
    for (std::uint64_t r = 0; r < height; ++r) {
        if (cancel_requested(cancel)) return fail(std::string(kCanceled));
        if (start > strip.size()) return fail(fmt::format("32773 row {} starts past the strip", r));
        WordBitReader bits{strip.subspan(start)};
        const auto read = [&bits](std::uint32_t n) { return bits.read(n); };
        std::array<std::int32_t, 4> len{};
        len.fill(r < 2 ? 7 : 4);
        std::uint32_t pmode = 7;
        std::int64_t mag = 0;
        std::uint16_t* row = out.data() + r * width;
        const std::uint64_t rp = r % 2;
        for (std::uint64_t col = 0; col < width; col += kBlock) {
            if (quantised && col % 64 == 0) {
                const std::uint32_t q = read(2);
                if (q == 1 || q == 2) {
                    return fail(
                        fmt::format("32773 row {}: a quantizer code {}, not seen before", r, q));
                }
                if (q == 3) mag = read(12);
            }
            if (read(1) == 0) pmode = read(3);
            if (quantised && read(1) == 1) {
                return fail(fmt::format("32773 row {}: a block flag of 1, not seen before", r));
            }
            if (!update_lengths(bits, len)) {
                return fail(fmt::format("32773 row {}: a sample length out of range", r));
            }
            const std::array<std::uint64_t, 4> starts = {rp, 8 + rp, rp ^ 1, rp ^ 9};
            for (std::size_t k = 0; k < 4; ++k) {
                for (std::uint64_t i = 0; i < 4; ++i) {
                    const std::uint64_t offset = starts[k] + 2 * i;
                    const std::int64_t diff =
                        bits.read_signed(static_cast<std::uint32_t>(len[k]));
                    const std::uint64_t c = col + offset;
                    if (c >= width) continue;
                    std::int64_t pred = 0;
                    if (pmode == 7) {
                        pred = col == 0 ? kLeftStart : row[col - 2 + c % 2];
                    } else {
                        const bool same = c % 2 == rp;
                        const std::uint64_t back = same ? 1 : 2;
                        if (r < back) {
                            return fail(
                                fmt::format("32773 row {} predicted from rows above it", r));
                        }
                        const std::uint16_t* ref = row - back * width;
                        const std::int64_t x = static_cast<std::int64_t>(c) +
                                               (same ? (rp == 0 ? 1 : -1) : 0);
                        constexpr std::array<std::array<std::int64_t, 2>, 7> kTaps = {{
                            {-4, -4}, {-2, -2}, {-2, 0}, {0, 0}, {0, 2}, {2, 2}, {4, 4}}};
                        const std::int64_t a = x + kTaps[pmode][0];
                        const std::int64_t b = x + kTaps[pmode][1];
                        if (a < 0 || b < 0 || a >= w || b >= w) {
                            return fail("a 32773 prediction from outside the row");
                        }
                        pred = (std::int64_t{ref[a]} + ref[b] + 1) >> 1;
                    }
                    if (quantised) {
                        const std::int64_t v = pred + mag + diff * (2 * mag + 1);
                        row[c] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, limit));
                    } else {
                        row[c] = static_cast<std::uint16_t>(pred + diff);
                    }
                }
            }
        }
        start += 16 * ((bits.consumed + 127) / 128);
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
