#pragma once
// The bit reading of lossless-JPEG scans: the sequential reader over the stuffed bytes (with the
// step over a restart marker between intervals), the decode of one difference with a table, and
// the run decoder over an unstuffed buffer used by the speculative parallel decoder. The decode
// of one difference sits here inline because every decoder's innermost loop calls it.

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <vector>

#include "rawdec/ljpeg.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// A reader over a scan's coded bytes. Once it meets a marker (0xFF not followed by 0x00) or the
// end of the bytes, it sets `marker` and feeds zero bits without advancing.
struct LjpegBitReader {
    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;  // the next byte to fetch
    std::uint64_t cache = 0;     // bits not yet used, most significant first
    std::uint32_t cached_bits = 0;
    std::uint8_t marker = 0;
};

// Drops the cached bits and clears the marker flag, steps over 0xFF fill bytes to the last 0xFF
// of their run, and over one RST0..RST7 marker there (any number, at every boundary). Damaged "a
// restart marker missing" otherwise (the position then stays where it was).
std::expected<void, RawdecError> skip_ljpeg_restart_marker(LjpegBitReader& reader);

// Fills the cache with as many whole bytes as fit, unstuffing FF 00 and feeding zero bytes from
// a marker or the end on. Running out of data is never an error.
void fill_ljpeg_reader(LjpegBitReader& reader);

// True when any of the eight bytes of w is 0xFF.
inline bool ljpeg_has_ff_byte(std::uint64_t w) {
    const std::uint64_t v = ~w;
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// fill_ljpeg_reader for a cache of 31 bits or fewer, with the common case inline: the next eight
// bytes hold no 0xFF, so the whole bytes that fit are taken with one load.
inline void refill_ljpeg_reader(LjpegBitReader& r) {
    const std::uint64_t size = r.bytes.size();
    if (!r.marker && r.position <= size && size - r.position >= 8) [[likely]] {
        std::uint64_t w = 0;
        std::memcpy(&w, r.bytes.data() + r.position, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        if (!ljpeg_has_ff_byte(w)) [[likely]] {
            const std::uint32_t k = (64 - r.cached_bits) / 8;  // 5..8 bytes
            r.cache |= (k == 8 ? w : w >> (64 - 8 * k)) << (64 - r.cached_bits - 8 * k);
            r.cached_bits += 8 * k;
            r.position += k;
            return;
        }
    }
    fill_ljpeg_reader(r);
}

// A decoding fault of the inner loops, turned into an error once the loop stops.
enum class LjpegFault : std::uint8_t { None, UndefinedCode, PastTable };

// Damaged "an undefined Huffman code" or "a Huffman code past its table".
RawdecError ljpeg_fault_error(LjpegFault fault);

// The symbol and length of a code of 13 to 16 bits at the top of `window` (at least 16 valid
// bits), or the fault.
struct LjpegLongCode {
    std::uint32_t ssss = 0;
    std::uint32_t length = 0;
    LjpegFault fault = LjpegFault::None;
};
LjpegLongCode find_ljpeg_long_code(const LjpegHuffmanTable& table, std::uint64_t window);

// The difference of extra bits v of category s (1..15), as in T.81 Annex H.
inline std::int32_t extend_ljpeg_difference(std::uint32_t v, std::uint32_t s) {
    return v >= (1u << (s - 1)) ? static_cast<std::int32_t>(v)
                                : static_cast<std::int32_t>(v) - (1 << s) + 1;
}

// One difference with the sequential reader (32768 for the category 16). On a fault nothing is
// consumed, 0 is returned and the first fault is kept in `fault`: the hot loops test it once
// per line instead of once per sample.
inline std::int32_t next_ljpeg_difference(LjpegBitReader& r, const LjpegHuffmanTable& table,
                                          LjpegFault& fault) {
    if (r.cached_bits <= 31) refill_ljpeg_reader(r);
    const LjpegLookupEntry& e = table.lookup[r.cache >> (64 - kLjpegLookupBits)];
    if (e.complete) [[likely]] {
        r.cache <<= e.total_bits;
        r.cached_bits -= e.total_bits;
        return e.value;
    }
    std::uint32_t s = e.ssss;
    if (e.code_bits != 0) {
        r.cache <<= e.code_bits;
        r.cached_bits -= e.code_bits;
    } else {
        const LjpegLongCode code = find_ljpeg_long_code(table, r.cache);
        if (code.fault != LjpegFault::None) [[unlikely]] {
            if (fault == LjpegFault::None) fault = code.fault;
            return 0;
        }
        r.cache <<= code.length;
        r.cached_bits -= code.length;
        s = code.ssss;
        if (s == 0) return 0;
        if (s == 16) return 0x8000;
    }
    if (r.cached_bits < s) fill_ljpeg_reader(r);
    const std::uint32_t v = static_cast<std::uint32_t>(r.cache >> (64 - s));
    r.cache <<= s;
    r.cached_bits -= s;
    return extend_ljpeg_difference(v, s);
}

// The same with the fault as an error.
inline std::expected<std::int32_t, RawdecError> decode_ljpeg_difference(
    LjpegBitReader& r, const LjpegHuffmanTable& table) {
    LjpegFault fault = LjpegFault::None;
    const std::int32_t d = next_ljpeg_difference(r, table, fault);
    if (fault != LjpegFault::None) return std::unexpected(ljpeg_fault_error(fault));
    return d;
}

// A run of differences decoded from an unstuffed buffer (eight zero bytes after the data).
struct DifferenceRun {
    std::vector<std::int16_t> differences;   // 32768 stored as -32768
    std::vector<std::uint64_t> checkpoints;  // bit position of each of the first N differences
    std::uint64_t start_phase = 0;
    std::uint64_t end_bit = 0;
    bool complete = true;  // false when an undefined code or an index past the table stopped it
};

// Decodes from start_bit while the position is below end_bit and total_bits; difference i uses
// cycle[(start_phase + i) mod cycle size]. `buffer` holds at least eight bytes past the data.
DifferenceRun decode_ljpeg_differences(std::span<const std::uint8_t> buffer,
                                       std::uint64_t total_bits,
                                       std::span<const LjpegHuffmanTable* const> cycle,
                                       std::uint64_t start_bit, std::uint64_t end_bit,
                                       std::uint64_t start_phase, std::uint64_t checkpoint_count);

// The 64 bits from bit `bit` of an unstuffed buffer, most significant first (eight bytes past
// the byte of `bit` must be readable).
inline std::uint64_t ljpeg_window_at(const std::uint8_t* buffer, std::uint64_t bit) {
    std::uint64_t w = 0;
    std::memcpy(&w, buffer + (bit >> 3), 8);
    if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
    return w << (bit & 7);
}

}  // namespace tervix::rawdec
