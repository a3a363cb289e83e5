#include "rawdec/ljpeg_bits.h"

#include <algorithm>
#include <array>

namespace tervix::rawdec {

std::expected<void, RawdecError> skip_ljpeg_restart_marker(LjpegBitReader& reader) {
    reader.cache = 0;
    reader.cached_bits = 0;
    reader.marker = 0;
    const auto& b = reader.bytes;
    std::uint64_t p = reader.position;
    if (p < b.size() && b[p] == 0xFF) {
        while (p + 1 < b.size() && b[p + 1] == 0xFF) ++p;
    }
    if (p < b.size() && b.size() - p >= 2 && b[p] == 0xFF && (b[p + 1] & 0xF8) == 0xD0) {
        reader.position = p + 2;
        return {};
    }
    return std::unexpected(RawdecError::damaged("a restart marker missing"));
}

LjpegFilled fill_ljpeg_bits(std::span<const std::uint8_t> bytes, std::uint64_t position,
                            std::uint64_t cache, std::uint32_t cached_bits, bool marker) {
    const std::uint32_t k = (64 - cached_bits) / 8;
    const auto result = [&] {
        return LjpegFilled{cache, position | (marker ? kLjpegMarkerMet : 0)};
    };
    if (k == 0) return result();
    const std::uint64_t size = bytes.size();
    if (!marker && position <= size && size - position >= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, bytes.data() + position, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        if (!ljpeg_has_ff_byte(w)) {
            // k is 1..8: the top k bytes of w go just below the valid bits.
            const std::uint64_t taken = k == 8 ? w : w >> (64 - 8 * k);
            const std::uint32_t shift = 64 - cached_bits - 8 * k;
            cache |= shift >= 64 ? 0 : taken << shift;
            position += k;
            return result();
        }
    }
    for (std::uint32_t i = 0; i < k; ++i) {
        std::uint64_t byte = 0;
        if (!marker && position < size) {
            const std::uint8_t b = bytes[position];
            if (b != 0xFF) {
                byte = b;
                ++position;
            } else if (position + 1 < size && bytes[position + 1] == 0x00) {
                byte = 0xFF;
                position += 2;
            } else {
                marker = true;
            }
        } else {
            marker = true;
        }
        cache |= byte << (56 - cached_bits - 8 * i);
    }
    return result();
}

void fill_ljpeg_reader(LjpegBitReader& r) {
    const LjpegFilled f = fill_ljpeg_bits(r.bytes, r.position, r.cache, r.cached_bits, r.marker);
    r.cache = f.cache;
    r.cached_bits += 8 * ((64 - r.cached_bits) / 8);
    r.position = f.position & ~kLjpegMarkerMet;
    r.marker = (f.position & kLjpegMarkerMet) != 0 ? 1 : 0;
}

RawdecError ljpeg_fault_error(LjpegFault fault) {
    return fault == LjpegFault::PastTable ? RawdecError::damaged("a Huffman code past its table")
                                          : RawdecError::damaged("an undefined Huffman code");
}

LjpegLongCode find_ljpeg_long_code(const LjpegHuffmanTable& table, std::uint64_t window) {
    for (std::uint32_t l = 13; l <= 16; ++l) {
        const std::int64_t code = static_cast<std::int64_t>(window >> (64 - l));
        if (table.max_code[l] >= code) {
            const std::int64_t index = code + table.value_offset[l];
            if (index < 0 || static_cast<std::uint64_t>(index) >= table.symbols.size()) {
                return {0, 0, LjpegFault::PastTable};
            }
            return {table.symbols[static_cast<std::size_t>(index)], l, LjpegFault::None};
        }
    }
    return {0, 0, LjpegFault::UndefinedCode};
}

namespace {

// The bits of an unstuffed buffer from a bit position on, in a 64-bit cache. Bytes past the
// buffer read as zeros.
class RunBits {
public:
    RunBits(std::span<const std::uint8_t> buffer, std::uint64_t bit)
        : data_(buffer.data()), size_(buffer.size()), position_(bit >> 3) {
        refill();
        const std::uint32_t skip = static_cast<std::uint32_t>(bit & 7);
        cache_ <<= skip;
        bits_ -= skip;
    }
    std::uint64_t bit() const { return position_ * 8 - bits_; }
    std::uint64_t window() const { return cache_; }
    // At least 32 bits counted afterwards.
    void top_up() {
        if (bits_ < 32) refill();
    }
    void skip(std::uint32_t n) {
        cache_ <<= n;
        bits_ -= n;
    }

private:
    void refill() {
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

// One difference at the reader; false (nothing consumed) on an undefined code or an index past
// the table.
inline bool run_difference(RunBits& bits, const LjpegHuffmanTable& table,
                           const LjpegLookupEntry* lookup, std::int16_t& out) {
    bits.top_up();
    const std::uint64_t window = bits.window();
    const std::uint32_t e = ljpeg_entry_at(lookup, window);
    const std::uint32_t total = e & 0xFF;
    if (total != 0) [[likely]] {
        bits.skip(total);
        out = static_cast<std::int16_t>(
            ljpeg_entry_difference(e, static_cast<std::uint32_t>(window >> (64 - total))));
        return true;
    }
    const LjpegLongCode code = find_ljpeg_long_code(table, window);
    if (code.fault != LjpegFault::None) return false;
    const std::uint32_t s = code.ssss;
    std::uint32_t length = code.length;
    std::int32_t value = 0;
    if (s == 16) {
        value = -32768;
    } else if (s != 0) {
        const std::uint32_t v = static_cast<std::uint32_t>((window << length) >> (64 - s));
        value = extend_ljpeg_difference(v, s);
        length += s;
    }
    bits.skip(length);
    out = static_cast<std::int16_t>(value);
    return true;
}

// The differences from the reader's position while it stands below `stop`, the start bit of the
// first `checkpoint_count` recorded; table i of the cycle decodes difference i (from the run's
// phase on).
template <bool OneTable>
void decode_run(RunBits& bits, std::uint64_t stop, std::span<const LjpegHuffmanTable* const> cycle,
                std::uint64_t checkpoint_count, std::span<std::int16_t> room, DifferenceRun& run) {
    std::uint64_t stored = 0;
    const auto keep = [&](std::int16_t d) {
        if (stored < room.size()) [[likely]] {
            room[stored++] = d;
        } else {
            run.differences.push_back(d);
        }
    };
    std::array<const LjpegLookupEntry*, 16> lookups{};
    const std::uint64_t period = std::min<std::uint64_t>(cycle.size(), lookups.size());
    for (std::uint64_t i = 0; i < period; ++i) lookups[i] = cycle[i]->lookup.data();
    std::uint64_t phase = run.start_phase;
    const auto one = [&](std::int16_t& d) {
        const std::uint64_t k = OneTable ? 0 : phase;
        if (!run_difference(bits, *cycle[k], lookups[k], d)) return false;
        if constexpr (!OneTable) {
            if (++phase == period) phase = 0;
        }
        return true;
    };
    std::int16_t d = 0;
    const auto finish = [&](bool complete) {
        run.stored = room.first(stored);
        run.complete = complete;
    };
    while (run.checkpoints.size() < checkpoint_count) {
        const std::uint64_t at = bits.bit();
        if (at >= stop) return finish(true);
        run.checkpoints.push_back(at);
        if (!one(d)) return finish(false);
        keep(d);
    }
    while (bits.bit() < stop) {
        if (!one(d)) return finish(false);
        keep(d);
    }
    finish(true);
}

}  // namespace

DifferenceRun decode_ljpeg_differences(std::span<const std::uint8_t> buffer,
                                       std::uint64_t total_bits,
                                       std::span<const LjpegHuffmanTable* const> cycle,
                                       std::uint64_t start_bit, std::uint64_t end_bit,
                                       std::uint64_t start_phase, std::uint64_t checkpoint_count,
                                       std::span<std::int16_t> room) {
    DifferenceRun run;
    run.start_phase = start_phase;
    run.end_bit = start_bit;
    const std::uint64_t stop = std::min(end_bit, total_bits);
    if (start_bit >= stop) return run;
    if (cycle.empty() || cycle.size() > 16) {  // no scan has more than four components
        run.complete = false;
        return run;
    }
    run.checkpoints.reserve(checkpoint_count);
    RunBits bits(buffer, start_bit);
    if (cycle.size() == 1) {
        decode_run<true>(bits, stop, cycle, checkpoint_count, room, run);
    } else {
        decode_run<false>(bits, stop, cycle, checkpoint_count, room, run);
    }
    run.end_bit = bits.bit();
    return run;
}

}  // namespace tervix::rawdec
