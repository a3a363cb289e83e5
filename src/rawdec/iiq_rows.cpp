// The two IIQ row decoders: bit readers over little-endian 32-bit words taken most significant
// bit first, and the per-parity predictors.
#include <algorithm>
#include <array>
#include <bit>
#include <type_traits>

#include "rawdec/iiq.h"

namespace tervix::rawdec {
namespace {

// Bits of consecutive little-endian 32-bit words, each from its top bit down; a word that does
// not lie wholly inside the bytes reads as zero when `whole_words`, else its missing bytes do.
// A word depends only on its position, so the cache is topped up a word ahead of need; the
// reader is a plain record so that a row's loop keeps it in registers.
struct IiqWordBits {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    std::uint64_t next = 0;
    std::uint64_t cache = 0;
    std::uint32_t held = 0;
    bool whole = false;
};

IiqWordBits word_bits(std::span<const std::uint8_t> bytes, std::uint64_t first, bool whole_words) {
    return {bytes.data(), bytes.size(), first, 0, 0, whole_words};
}

// A word at the end of the bytes or past it.
// Its fields come by value, so that the reader itself stays in registers.
[[gnu::noinline]] std::uint32_t iiq_edge_word(const std::uint8_t* data, std::uint64_t size,
                                              std::uint64_t at, bool whole) {
    if (at >= size) return 0;
    const std::uint64_t left = size - at;
    if (left < 4 && whole) return 0;
    std::uint32_t w = 0;
    for (std::uint64_t k = 0; k < 4 && k < left; ++k) w |= std::uint32_t{data[at + k]} << (8 * k);
    return w;
}

[[gnu::always_inline]] inline std::uint32_t next_word(IiqWordBits& b) {
    const std::uint64_t at = b.next;
    b.next += 4;
    if (at < b.size && b.size - at >= 4) {
        const std::uint8_t* w = b.data + at;
        return std::uint32_t{w[0]} | (std::uint32_t{w[1]} << 8) | (std::uint32_t{w[2]} << 16) |
               (std::uint32_t{w[3]} << 24);
    }
    return iiq_edge_word(b.data, b.size, at, b.whole);
}

// At least 33 bits held afterwards.
[[gnu::always_inline]] inline void top_up(IiqWordBits& b) {
    if (b.held <= 32) {
        b.cache = (b.cache << 32) | next_word(b);
        b.held += 32;
    }
}

// n bits of those held (n in 1..held).
[[gnu::always_inline]] inline std::uint32_t take(IiqWordBits& b, std::uint32_t n) {
    b.held -= n;
    return static_cast<std::uint32_t>((b.cache >> b.held) & ((std::uint64_t{1} << n) - 1));
}

[[gnu::always_inline]] inline std::uint32_t get(IiqWordBits& b, std::uint32_t n) {  // n in 1..32
    if (b.held < n) top_up(b);
    return take(b, n);
}

constexpr std::array<std::uint32_t, 10> kLengths = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};
constexpr std::uint32_t kLiteral = 14;

}  // namespace

namespace {

// A parity's length code at the start of a group: up to five zeros, then (after one to four
// zeros and their closing one, or five zeros) one bit choosing from a pair; no zeros keeps it.
[[gnu::always_inline]] inline std::uint32_t next_length(IiqWordBits& b, std::uint32_t length) {
    top_up(b);
    const auto window = static_cast<std::uint32_t>((b.cache >> (b.held - 6)) & 0x3F);
    const std::uint32_t zeros =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(std::countl_zero(window)) - 26, 5);
    b.held -= zeros < 5 ? zeros + 1 : 5;
    if (zeros == 0) return length;
    return kLengths[2 * (zeros - 1) + get(b, 1)];
}

// What a parity's length code makes of its samples in a group: `bits` bits each, the sample
// then (previous & keep) + bits + bias: a 16-bit literal (keep 0), no change (no bits), or a
// difference of `length` bits biased by 1 - 2^(length - 1).
struct ParityCode {
    std::uint32_t bits = 0;
    std::uint32_t keep = 0;
    std::uint32_t bias = 0;
};

[[gnu::always_inline]] inline ParityCode parity_code(std::uint32_t length) {
    if (length == kLiteral) return {16, 0, 0};
    if (length == 0) return {0, ~0U, 0};
    return {length, ~0U, 1 - (std::uint32_t{1} << (length - 1))};
}

}  // namespace

namespace {

// decode_iiq_row with the shift a constant (std::integral_constant) where it is known, so that
// the row's loop is compiled for it.
template <class Shift>
void decode_coded_row(std::span<const std::uint8_t> bits, Shift shift,
                      std::span<std::uint16_t> out) {
    IiqWordBits in = word_bits(bits, 0, false);
    std::uint32_t len0 = 0;
    std::uint32_t len1 = 0;
    std::uint32_t pred0 = 0;  // signed accumulators, wrapping
    std::uint32_t pred1 = 0;
    std::uint16_t* const o = out.data();
    const auto put = [o, shift](std::uint64_t i, std::uint32_t p) {
        o[i] = static_cast<std::uint16_t>((p & 0xFFFF) << shift);
    };
    const std::uint64_t n = out.size();
    const std::uint64_t groups_end = n & ~std::uint64_t{7};
    for (std::uint64_t g = 0; g < groups_end; g += 8) {
        len0 = next_length(in, len0);
        len1 = next_length(in, len1);
        const ParityCode c0 = parity_code(len0);
        const ParityCode c1 = parity_code(len1);
        const std::uint32_t pair_bits = c0.bits + c1.bits;  // at most 32
        const std::uint64_t low_mask = (std::uint64_t{1} << c1.bits) - 1;
        for (std::uint64_t i = g; i < g + 8; i += 2) {
            top_up(in);
            // Both parities' bits at once: parity 0's on top.
            const std::uint64_t v = pair_bits == 0 ? 0 : take(in, pair_bits);
            pred0 = (pred0 & c0.keep) + static_cast<std::uint32_t>(v >> c1.bits) + c0.bias;
            put(i, pred0);
            pred1 = (pred1 & c1.keep) + static_cast<std::uint32_t>(v & low_mask) + c1.bias;
            put(i + 1, pred1);
        }
    }
    for (std::uint64_t i = groups_end; i < n; ++i) put(i, get(in, 16));  // literals
}

}  // namespace

void decode_iiq_row(std::span<const std::uint8_t> bits, std::uint64_t shift,
                    std::span<std::uint16_t> out) {
    if (shift == 0) return decode_coded_row(bits, std::integral_constant<std::uint32_t, 0>{}, out);
    if (shift == 2) return decode_coded_row(bits, std::integral_constant<std::uint32_t, 2>{}, out);
    decode_coded_row(bits, shift, out);
}

void decode_iiq_compressed_row(std::span<const std::uint8_t> row, std::span<std::uint16_t> out) {
    IiqWordBits in = word_bits(row, 4, true);
    get(in, 1);  // the first bit is not used
    std::array<std::uint32_t, 2> len{kLiteral, kLiteral};
    std::array<std::int64_t, 2> pred{0, 0};
    std::uint32_t width = 3;  // of the coded differences
    const std::uint64_t n = out.size();
    const std::uint64_t groups_end = n & ~std::uint64_t{7};
    for (std::uint64_t i = 0; i < n; ++i) {
        if (i >= groups_end) {
            len = {kLiteral, kLiteral};
        } else if (i > 0 && i % 8 == 0) {
            for (std::uint32_t& a : len) {
                if (get(in, 1) == 1) {
                    a += get(in, 1);  // 1 0 keeps, 1 1 grows
                } else if (get(in, 1) == 1) {
                    a = a == 0 ? 0 : a - 1;
                } else {
                    std::uint32_t zeros = 0;
                    while (zeros < 4 && get(in, 1) == 0) ++zeros;
                    a = kLengths[2 * zeros + get(in, 1)];
                }
            }
            width = get(in, 1) == 1 ? 3 : 4 + get(in, 2);
        }
        const std::uint32_t l = len[i & 1];
        std::int64_t& p = pred[i & 1];
        if (l >= kLiteral) {
            p = get(in, kLiteral);
        } else {
            const std::int64_t m =
                static_cast<std::int64_t>(get(in, width)) - (std::int64_t{1} << (width - 1));
            const std::int64_t k = l < 2 ? 0 : l - 2;
            const std::int64_t d = k >= width ? m * (std::int64_t{1} << (k - width))
                                              : (m >> (width - k));  // arithmetic shift
            p = p + d + 1;
        }
        out[i] = static_cast<std::uint16_t>(static_cast<std::uint64_t>(p) * 4);
    }
}

}  // namespace tervix::rawdec
