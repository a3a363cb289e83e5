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

// Bits a lookup entry's code and extra bits take at most (a 12-bit code and 15 extra bits).
inline constexpr std::uint32_t kLjpegEntryBits = 27;

// The lookup entry at the top 12 bits of `window`, as its four bytes (total_bits in the low one).
inline std::uint32_t ljpeg_entry_at(const LjpegLookupEntry* lookup, std::uint64_t window) {
    std::uint32_t e = 0;
    std::memcpy(&e, lookup + (window >> (64 - kLjpegLookupBits)), sizeof e);
    return e;
}

// The difference of a lookup entry with total_bits > 0 (given as its four bytes), whose
// total_bits bits `top` holds (the last of them its lowest bit), without a branch: the entry's
// difference when its category is 0, else its category's extra bits extended. -32768 stands for
// 32768.
inline std::int32_t ljpeg_entry_difference(std::uint32_t e, std::uint32_t top) {
    const std::uint32_t mask = (1u << ((e >> 8) & 0xFF)) - 1;
    const std::uint32_t v = top & mask;
    const std::uint32_t negative = v < ((mask + 1) >> 1) ? mask : 0;
    return static_cast<std::int32_t>(static_cast<std::int16_t>(e >> 16)) +
           static_cast<std::int32_t>(v - negative);
}

// The part of take_ljpeg_difference past a lookup entry whose total_bits is 0: a code of 13 to 16
// bits, or no code.
template <class Bits>
[[gnu::always_inline]] inline std::int32_t take_ljpeg_long_difference(
    Bits& bits, const LjpegHuffmanTable& table, LjpegFault& fault) {
    bits.ensure(32);  // a code of 16 bits and 15 extra bits
    const std::uint64_t window = bits.window();
    const LjpegLongCode code = find_ljpeg_long_code(table, window);
    if (code.fault != LjpegFault::None) [[unlikely]] {
        if (fault == LjpegFault::None) fault = code.fault;
        return 0;
    }
    std::uint32_t length = code.length;
    std::int32_t d = 0;
    if (code.ssss == 16) {
        d = -32768;
    } else if (code.ssss != 0) {
        const std::uint32_t s = code.ssss;
        d = extend_ljpeg_difference(static_cast<std::uint32_t>((window << length) >> (64 - s)), s);
        length += s;
    }
    bits.skip(length);
    bits.ensure(kLjpegEntryBits);
    return d;
}

// One difference at a reader with at least kLjpegEntryBits bits counted, -32768 standing for
// 32768; the reader has kLjpegEntryBits bits counted again afterwards when a code longer than the
// lookup was read. On a fault nothing is consumed, 0 is returned and the first fault is kept in
// `fault`. `Bits` is a bit reader with window() (the cache, next bit first), skip(n) and
// ensure(n) (at least n <= 56 bits counted afterwards).
template <class Bits>
[[gnu::always_inline]] inline std::int32_t take_ljpeg_difference(Bits& bits,
                                                                 const LjpegHuffmanTable& table,
                                                                 const LjpegLookupEntry* lookup,
                                                                 LjpegFault& fault) {
    const std::uint64_t window = bits.window();
    const std::uint32_t e = ljpeg_entry_at(lookup, window);
    const std::uint32_t total = e & 0xFF;
    if (total == 0) [[unlikely]]
        return take_ljpeg_long_difference(bits, table, fault);
    bits.skip(total);
    return ljpeg_entry_difference(e, static_cast<std::uint32_t>(window >> (64 - total)));
}

// The sequential reader as an inner loop holds it: a copy of an LjpegBitReader in scalars, which
// the compiler keeps in registers (no member's address ever leaves the inline functions), stored
// back once the loop ends. Bits below the counted ones may hold the next bits of the data already.
//
// Two roads fill the cache: far from the end, eight bytes in one unaligned big-endian load when
// none of them is 0xFF; near the end and over stuffed FF 00 pairs and markers, the careful byte
// filler (fill_ljpeg_bits). Both leave the same bits.
class LjpegLocalBits {
public:
    explicit LjpegLocalBits(const LjpegBitReader& r)
        : data_(r.bytes.data()),
          size_(r.bytes.size()),
          load_limit_(r.marker != 0 || r.bytes.size() < 8
                          ? -1
                          : static_cast<std::int64_t>(r.bytes.size() - 8)),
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

    // At least n bits counted afterwards (n <= 56).
    [[gnu::always_inline]] void ensure(std::uint32_t n) {
        if (bits_ < n) refill();
    }

    // One difference (32768 for the category 16). On a fault nothing is consumed, 0 is returned
    // and the first fault is kept in `fault`: the hot loops test it once per line instead of once
    // per sample.
    std::int32_t difference(const LjpegHuffmanTable& table, LjpegFault& fault) {
        ensure(kLjpegEntryBits);
        const std::int32_t d = counted_difference(table, table.lookup.data(), fault);
        return d == -32768 ? 32768 : d;
    }

    // One difference with at least kLjpegEntryBits bits counted (ensure), -32768 standing for
    // 32768; afterwards at least kLjpegEntryBits bits are counted again when a code longer than
    // the lookup was read. The lookup entries are the table's (a loop keeps them in a register).
    [[gnu::always_inline]] std::int32_t counted_difference(const LjpegHuffmanTable& table,
                                                           const LjpegLookupEntry* lookup,
                                                           LjpegFault& fault) {
        return take_ljpeg_difference(*this, table, lookup, fault);
    }

    std::uint64_t window() const { return cache_; }
    void skip(std::uint32_t n) {
        cache_ <<= n;
        bits_ -= n;
    }

private:
    // The common case of a refill: the next eight bytes hold no 0xFF, and all of them are taken
    // in one load (the whole ones that fit counted). A cache of fewer than 57 counted bits gets
    // at least one byte and holds at least 56 afterwards.
    [[gnu::always_inline]] void refill() {
        if (static_cast<std::int64_t>(position_) <= load_limit_) [[likely]] {
            std::uint64_t w = 0;
            std::memcpy(&w, data_ + position_, 8);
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

    [[gnu::always_inline]] void fill() {
        // The uncounted bits below the counted ones are the data's next bits, or zero: the slow
        // filler ORs the same bits in again.
        const LjpegFilled f = fill_ljpeg_bits({data_, size_}, position_, cache_, bits_, marker_);
        cache_ = f.cache;
        bits_ += 8 * ((64 - bits_) / 8);
        position_ = f.position & ~kLjpegMarkerMet;
        if ((f.position & kLjpegMarkerMet) != 0) {
            marker_ = true;
            load_limit_ = -1;
        }
    }

    const std::uint8_t* data_;
    std::uint64_t size_;
    std::int64_t load_limit_;  // the last position of an eight-byte load; -1 once a marker met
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

// The bits of an unstuffed buffer from a bit position on, in a 64-bit cache, eight bytes loaded
// at a time; bytes past the buffer read as zeros. Kept in registers like LjpegLocalBits.
class LjpegBufferBits {
public:
    LjpegBufferBits(std::span<const std::uint8_t> buffer, std::uint64_t bit)
        : data_(buffer.data()), size_(buffer.size()), position_(bit >> 3) {
        refill();
        skip(static_cast<std::uint32_t>(bit & 7));
    }
    // The position of the next bit.
    std::uint64_t bit() const { return position_ * 8 - bits_; }
    std::uint64_t window() const { return cache_; }
    [[gnu::always_inline]] void ensure(std::uint32_t n) {
        if (bits_ < n) refill();
    }
    void skip(std::uint32_t n) {
        cache_ <<= n;
        bits_ -= n;
    }
    // See LjpegLocalBits::counted_difference.
    [[gnu::always_inline]] std::int32_t counted_difference(const LjpegHuffmanTable& table,
                                                           const LjpegLookupEntry* lookup,
                                                           LjpegFault& fault) {
        return take_ljpeg_difference(*this, table, lookup, fault);
    }

private:
    // Whole bytes up to 56 to 63 counted bits.
    [[gnu::always_inline]] void refill() {
        std::uint64_t w = 0;
        if (position_ <= size_ && size_ - position_ >= 8) [[likely]] {
            std::memcpy(&w, data_ + position_, 8);
            if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        } else {
            for (std::uint64_t i = 0; i < 8 && position_ + i < size_; ++i) {
                w |= std::uint64_t{data_[position_ + i]} << (56 - 8 * i);
            }
        }
        cache_ |= w >> bits_;
        position_ += (63 - bits_) >> 3;
        bits_ |= 56;
    }

    const std::uint8_t* data_;
    std::uint64_t size_;
    std::uint64_t position_;  // the next byte not yet counted
    std::uint64_t cache_ = 0;
    std::uint32_t bits_ = 0;
};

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
