#pragma once
// Inside the DCT decoders (DNG DCT tiles and baseline JPEG): Huffman tables in canonical form
// and the bit reader of their entropy-coded segments. From a marker or the end of the data on,
// the reader supplies one bits, which no code of a table of standard form uses.

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace tervix::rawdec {

// The bits a symbol lookup reads at once.
inline constexpr std::uint32_t kDctFastBits = 9;
// The bits an AC coefficient lookup (its symbol and its value bits together) reads at once.
inline constexpr std::uint32_t kDctFastAcBits = 10;

// One entry of the AC coefficient lookup: a symbol of a run and a size other than 0 whose code
// and value bits all lie within the next kDctFastAcBits bits, with the value those bits give.
struct DctFastAc {
    std::int16_t value = 0;  // the coefficient, extended (ITU T.81 F.2.2.1), before dequantizing
    std::uint8_t run = 0;    // zero coefficients before it
    std::uint8_t bits = 0;   // code and value bits consumed; 0 where the lookup does not decide
};

// A Huffman table in canonical form (ITU T.81 Annex C).
struct DctHuffmanTable {
    std::vector<std::uint8_t> values;
    std::array<std::uint64_t, 17> shorter_codes{};  // codes shorter than k bits
    std::array<std::uint32_t, 17> first_codes{};    // the first code of length k
    std::array<std::uint32_t, 17> counts{};         // codes of length k
    // By the next kDctFastBits bits: the symbol the canonical search finds when it ends within
    // them, as its length << 8 | its value; 0 where the search goes on or faults.
    std::array<std::uint16_t, 1u << kDctFastBits> fast{};
    // By the next kDctFastAcBits bits: the coefficient the symbol search and its value bits give
    // when both end within them and the symbol's size is not 0.
    std::array<DctFastAc, 1u << kDctFastAcBits> fast_ac{};
};

// The table of a DHT segment's sixteen counts and its values.
DctHuffmanTable build_dct_huffman_table(std::span<const std::uint8_t, 16> counts,
                                        std::span<const std::uint8_t> values);

// Natural (row-major) index of zig-zag position k of an 8 x 8 block.
extern const std::array<std::uint8_t, 64> kJpegZigzag;

// Why a symbol or a block could not be decoded.
enum class JpegCodeFault : std::uint8_t { None, NotInTable, PastTable, PastBlockEnd };

class JpegHuffmanBits {
public:
    JpegHuffmanBits(std::span<const std::uint8_t> data, std::uint64_t start)
        : data_(data), position_(start) {}

    std::uint64_t position() const { return position_; }
    // Continues at byte p with an empty buffer.
    void restart_at(std::uint64_t p) {
        position_ = p;
        bits_ = 0;
        count_ = 0;
    }
    // The next n bits (0..16) as an unsigned value.
    std::uint32_t get_bits(std::uint32_t n) {
        if (n == 0) return 0;
        if (count_ < n) top_up();
        const auto v = static_cast<std::uint32_t>(bits_ >> (64 - n));
        bits_ <<= n;
        count_ -= n;
        return v;
    }
    // get_bits(s) as a signed magnitude of category s (EXTEND of ITU T.81 F.2.2.1).
    std::int32_t receive(std::uint32_t s) {
        const std::uint32_t v = get_bits(s);
        if (s == 0) return 0;
        return v >= (1u << (s - 1)) ? static_cast<std::int32_t>(v)
                                    : static_cast<std::int32_t>(v) - (1 << s) + 1;
    }
    // The next symbol; on a fault nothing is consumed.
    std::uint8_t symbol(const DctHuffmanTable& t, JpegCodeFault& fault) {
        if (count_ < 16) top_up();
        if (const std::uint16_t e = t.fast[bits_ >> (64 - kDctFastBits)]; e != 0) {
            const std::uint32_t k = e >> 8;
            bits_ <<= k;
            count_ -= k;
            return static_cast<std::uint8_t>(e);
        }
        return searched_symbol(t, fault);
    }
    // The AC coefficient lookup's entry for the next bits (at least 16 held after it); nothing is
    // consumed.
    const DctFastAc& peek_ac(const DctHuffmanTable& t) {
        if (count_ < 16) top_up();
        return t.fast_ac[bits_ >> (64 - kDctFastAcBits)];
    }
    // Consumes n bits (n no more than those held).
    void skip(std::uint32_t n) {
        bits_ <<= n;
        count_ -= n;
    }

private:
    // The canonical search of symbol() past its lookup.
    std::uint8_t searched_symbol(const DctHuffmanTable& t, JpegCodeFault& fault) {
        for (std::uint32_t k = 1; k <= 16; ++k) {
            const std::uint32_t d =
                static_cast<std::uint32_t>(bits_ >> (64 - k)) - t.first_codes[k];
            if (d < t.counts[k]) {
                const std::uint64_t index = t.shorter_codes[k] + d;
                if (index >= t.values.size()) {
                    fault = JpegCodeFault::PastTable;
                    return 0;
                }
                bits_ <<= k;
                count_ -= k;
                return t.values[index];
            }
        }
        fault = JpegCodeFault::NotInTable;
        return 0;
    }

    // Appends bytes while at least 8 bits of the buffer are free: eight bytes at once where eight
    // lie ahead and none is 0xFF, else byte by byte (top_up_bytes).
    void top_up() {
        if (count_ > 56) return;
        if (position_ + 8 <= data_.size()) {
            std::uint64_t w;
            std::memcpy(&w, data_.data() + position_, 8);
            // A byte of 0xFF is a zero byte of ~w.
            const std::uint64_t x = ~w;
            if (((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) == 0) {
                const std::uint32_t n = (64 - count_) / 8;
                w = __builtin_bswap64(w) & (~std::uint64_t{0} << (64 - 8 * n));
                bits_ |= w >> count_;
                count_ += 8 * n;
                position_ += n;
                return;
            }
        }
        top_up_bytes();
    }
    // One byte at a time: past the end, and at 0xFF, a stuffed byte or a marker (from which on
    // one-bits).
    void top_up_bytes() {
        while (count_ <= 56) {
            std::uint64_t byte = 0xFF;
            if (position_ < data_.size()) {
                const std::uint8_t b = data_[position_];
                if (b != 0xFF) {
                    byte = b;
                    ++position_;
                } else if (position_ + 1 < data_.size() && data_[position_ + 1] == 0x00) {
                    position_ += 2;
                }
            }
            bits_ |= byte << (56 - count_);
            count_ += 8;
        }
    }

    std::span<const std::uint8_t> data_;
    std::uint64_t position_;
    std::uint64_t bits_ = 0;
    std::uint32_t count_ = 0;
};

// The AC coefficients of one block (zig-zag positions 1..63) into block[] at their natural
// positions, each times its quantizer entry with 32-bit wrap-around: ZRL advances 16, EOB ends
// the block, a run past position 63 is the fault PastBlockEnd.
template <class Quantizer>
[[gnu::always_inline]] inline JpegCodeFault decode_jpeg_ac(JpegHuffmanBits& reader, const DctHuffmanTable& ac,
                             const Quantizer& quantizer, std::int32_t* block) {
    JpegCodeFault fault = JpegCodeFault::None;
    for (std::uint32_t k = 1; k < 64;) {
        // A coefficient whose code and value bits the lookup holds: the steps below at once.
        if (const DctFastAc& e = reader.peek_ac(ac); e.bits != 0) {
            reader.skip(e.bits);
            k += e.run;
            if (k > 63) return JpegCodeFault::PastBlockEnd;
            const std::uint32_t n = kJpegZigzag[k];
            block[n] = static_cast<std::int32_t>(static_cast<std::uint32_t>(e.value) *
                                                 static_cast<std::uint32_t>(quantizer[n]));
            ++k;
            continue;
        }
        const std::uint8_t rs = reader.symbol(ac, fault);
        if (fault != JpegCodeFault::None) return fault;
        const std::uint32_t r = rs >> 4u;
        const std::uint32_t size = rs & 15u;
        if (size == 0) {
            if (r != 15) break;
            k += 16;
            continue;
        }
        k += r;
        if (k > 63) return JpegCodeFault::PastBlockEnd;
        const std::uint32_t n = kJpegZigzag[k];
        block[n] = static_cast<std::int32_t>(static_cast<std::uint32_t>(reader.receive(size)) *
                                             static_cast<std::uint32_t>(quantizer[n]));
        ++k;
    }
    return JpegCodeFault::None;
}

}  // namespace tervix::rawdec
