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

// fill_ljpeg_reader on a reader's fields passed by value, for the inner loops' readers, which
// must never have their address taken to stay in registers. The new cache, and the new position
// with kLjpegMarkerMet set once a marker or the end was met; the cache then holds
// 8 x ((64 - cached_bits) / 8) more bits.
struct LjpegFilled {
    std::uint64_t cache = 0;
    std::uint64_t position = 0;
};
inline constexpr std::uint64_t kLjpegMarkerMet = std::uint64_t{1} << 63;
LjpegFilled fill_ljpeg_bits(std::span<const std::uint8_t> bytes, std::uint64_t position,
                            std::uint64_t cache, std::uint32_t cached_bits, bool marker);

// True when any of the eight bytes of w is 0xFF.
inline bool ljpeg_has_ff_byte(std::uint64_t w) {
    const std::uint64_t v = ~w;
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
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

// The sequential reader as an inner loop holds it: a copy of an LjpegBitReader in scalars, which
// the compiler keeps in registers (no member's address ever leaves the inline functions), stored
// back once the loop ends. Bits below the counted ones may hold the next bits of the data already.
class LjpegLocalBits {
public:
    explicit LjpegLocalBits(const LjpegBitReader& r)
        : bytes_(r.bytes),
          position_(r.position),
          cache_(r.cache),
          bits_(r.cached_bits),
          marker_(r.marker != 0) {}

    void store(LjpegBitReader& r) const {
        r.position = position_;
        r.cache = cache_;
        r.cached_bits = bits_;
        r.marker = marker_ ? 1 : 0;
    }

    // One difference (32768 for the category 16). On a fault nothing is consumed, 0 is returned
    // and the first fault is kept in `fault`: the hot loops test it once per line instead of once
    // per sample.
    std::int32_t difference(const LjpegHuffmanTable& table, LjpegFault& fault) {
        return difference(table, table.lookup.data(), fault);
    }
    // The same with the table's lookup entries given (a loop keeps them in a register).
    std::int32_t difference(const LjpegHuffmanTable& table, const LjpegLookupEntry* lookup,
                            LjpegFault& fault) {
        if (bits_ <= 31) refill();
        const LjpegLookupEntry e = lookup[cache_ >> (64 - kLjpegLookupBits)];
        if (e.total_bits != 0) [[likely]] {
            cache_ <<= e.total_bits;
            bits_ -= e.total_bits;
            return e.value;
        }
        return difference_slow(table, e, fault);
    }

private:
    // Refills a cache of 31 bits or fewer. The common case: the next eight bytes hold no 0xFF,
    // and all of them are taken in one load (the whole ones that fit counted).
    void refill() {
        const std::uint64_t size = bytes_.size();
        if (!marker_ && position_ <= size && size - position_ >= 8) [[likely]] {
            std::uint64_t w = 0;
            std::memcpy(&w, bytes_.data() + position_, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
            if (!ljpeg_has_ff_byte(w)) [[likely]] {
                cache_ |= w >> bits_;
                const std::uint32_t k = (63 - bits_) >> 3;
                position_ += k;
                bits_ += 8 * k;
                return;
            }
        }
        fill();
    }

    void fill() {
        // The uncounted bits below the counted ones are the data's next bits, or zero: the slow
        // filler ORs the same bits in again.
        const LjpegFilled f = fill_ljpeg_bits(bytes_, position_, cache_, bits_, marker_);
        cache_ = f.cache;
        bits_ += 8 * ((64 - bits_) / 8);
        position_ = f.position & ~kLjpegMarkerMet;
        marker_ = (f.position & kLjpegMarkerMet) != 0;
    }

    // Past an incomplete lookup entry `e`, with at least 32 bits counted.
    std::int32_t difference_slow(const LjpegHuffmanTable& table, LjpegLookupEntry e,
                                 LjpegFault& fault) {
        std::uint32_t s = static_cast<std::uint32_t>(e.value);
        std::uint32_t length = e.code_bits;
        if (length == 0) {
            const LjpegLongCode code = find_ljpeg_long_code(table, cache_);
            if (code.fault != LjpegFault::None) [[unlikely]] {
                if (fault == LjpegFault::None) fault = code.fault;
                return 0;
            }
            s = code.ssss;
            length = code.length;
        }
        cache_ <<= length;
        bits_ -= length;
        if (s == 0) return 0;
        if (s == 16) return 0x8000;
        if (bits_ < s) fill();
        const std::uint32_t v = static_cast<std::uint32_t>(cache_ >> (64 - s));
        cache_ <<= s;
        bits_ -= s;
        return extend_ljpeg_difference(v, s);
    }

    std::span<const std::uint8_t> bytes_;
    std::uint64_t position_;
    std::uint64_t cache_;
    std::uint32_t bits_;
    bool marker_;
};

// One difference with a reader (see LjpegLocalBits::difference).
inline std::int32_t next_ljpeg_difference(LjpegBitReader& r, const LjpegHuffmanTable& table,
                                          LjpegFault& fault) {
    LjpegLocalBits bits(r);
    const std::int32_t d = bits.difference(table, fault);
    bits.store(r);
    return d;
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
// Its differences (32768 stored as -32768) are `stored` (the first ones, in room the caller gave),
// then `differences`.
struct DifferenceRun {
    std::span<std::int16_t> stored;
    std::vector<std::int16_t> differences;
    std::vector<std::uint64_t> checkpoints;  // bit position of each of the first N differences
    std::uint64_t start_phase = 0;
    std::uint64_t end_bit = 0;
    bool complete = true;  // false when an undefined code or an index past the table stopped it
    std::uint64_t count() const { return stored.size() + differences.size(); }
};

// Decodes from start_bit while the position is below end_bit and total_bits; difference i uses
// cycle[(start_phase + i) mod cycle size] (a cycle of 1 to 16 tables). `buffer` holds at least
// eight bytes past the data. The differences fill `room` first, the rest go to a vector.
DifferenceRun decode_ljpeg_differences(std::span<const std::uint8_t> buffer,
                                       std::uint64_t total_bits,
                                       std::span<const LjpegHuffmanTable* const> cycle,
                                       std::uint64_t start_bit, std::uint64_t end_bit,
                                       std::uint64_t start_phase, std::uint64_t checkpoint_count,
                                       std::span<std::int16_t> room = {});

}  // namespace tervix::rawdec
