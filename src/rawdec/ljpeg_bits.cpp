#include "rawdec/ljpeg_bits.h"

#include <algorithm>
#include <array>

#include "base/cpu.h"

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

// Differences a run decodes between its tests of the stop and of its room, and the most bits one
// difference takes (a 16-bit code and 15 extra bits).
constexpr std::uint64_t kBlock = 8;
constexpr std::uint64_t kLongestDifferenceBits = 31;

// One difference at the reader; false (nothing consumed) on an undefined code or an index past
// the table. Counted: kLjpegEntryBits bits are counted already.
template <bool Counted = false>
inline bool run_difference(LjpegBufferBits& bits, const LjpegHuffmanTable& table,
                           const LjpegLookupEntry* lookup, std::int16_t& out) {
    if constexpr (!Counted) bits.ensure(kLjpegEntryBits);
    LjpegFault fault = LjpegFault::None;
    out = static_cast<std::int16_t>(take_ljpeg_difference(bits, table, lookup, fault));
    return fault == LjpegFault::None;
}

// The differences from the reader's position while it stands below `stop`, the start bit of the
// first `checkpoint_count` recorded; table i of the cycle decodes difference i (from the run's
// phase on).
template <bool OneTable>
[[gnu::always_inline]] inline void decode_run(LjpegBufferBits& reader, std::uint64_t stop,
                                              std::span<const LjpegHuffmanTable* const> cycle,
                                              std::uint64_t checkpoint_count,
                                              std::span<std::int16_t> room, DifferenceRun& run) {
    // A local copy, kept in registers, handed back at the end.
    LjpegBufferBits bits = reader;
    std::uint64_t stored = 0;
    const auto keep = [&](std::int16_t d) __attribute__((always_inline)) {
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
    const auto one = [&]<bool Counted = false>(std::int16_t & d) __attribute__((always_inline)) {
        const std::uint64_t k = OneTable ? 0 : phase;
        if (!run_difference<Counted>(bits, *cycle[k], lookups[k], d)) return false;
        if constexpr (!OneTable) {
            if (++phase == period) phase = 0;
        }
        return true;
    };
    std::int16_t d = 0;
    const auto finish = [&](bool complete) {
        run.stored = room.first(stored);
        run.complete = complete;
        reader = bits;
    };
    while (run.checkpoints.size() < checkpoint_count) {
        const std::uint64_t at = bits.bit();
        if (at >= stop) return finish(true);
        run.checkpoints.push_back(at);
        if (!one(d)) return finish(false);
        keep(d);
    }
    while (bits.bit() < stop) {
        // Far from the stop and from the room's end, a block of differences without either test.
        if (stop - bits.bit() > kBlock * kLongestDifferenceBits && room.size() - stored >= kBlock) {
            // The cache topped up once for two codes.
            for (std::uint64_t i = 0; i < kBlock; i += 2) {
                bits.ensure(2 * kLjpegEntryBits);
                if (!one.template operator()<true>(room[stored])) return finish(false);
                ++stored;
                if (!one.template operator()<true>(room[stored])) return finish(false);
                ++stored;
            }
            continue;
        }
        if (!one(d)) return finish(false);
        keep(d);
    }
    finish(true);
}

using RunFn = void (*)(LjpegBufferBits&, std::uint64_t, std::span<const LjpegHuffmanTable* const>,
                       std::uint64_t, std::span<std::int16_t>, DifferenceRun&);

template <bool OneTable>
void decode_run_plain(LjpegBufferBits& bits, std::uint64_t stop,
                      std::span<const LjpegHuffmanTable* const> cycle,
                      std::uint64_t checkpoint_count, std::span<std::int16_t> room,
                      DifferenceRun& run) {
    decode_run<OneTable>(bits, stop, cycle, checkpoint_count, room, run);
}

// The same with the BMI2 shifts and bit fields (see the line loops).
template <bool OneTable>
__attribute__((target("bmi2"), flatten)) void decode_run_bmi2(
    LjpegBufferBits& bits, std::uint64_t stop, std::span<const LjpegHuffmanTable* const> cycle,
    std::uint64_t checkpoint_count, std::span<std::int16_t> room, DifferenceRun& run) {
    decode_run<OneTable>(bits, stop, cycle, checkpoint_count, room, run);
}

// The run decoder for this processor and a cycle of one table or more.
RunFn run_function(bool one_table) {
    static const bool bmi2 = base::cpu_has_bmi2();
    if (bmi2) return one_table ? &decode_run_bmi2<true> : &decode_run_bmi2<false>;
    return one_table ? &decode_run_plain<true> : &decode_run_plain<false>;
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
    LjpegBufferBits bits(buffer, start_bit);
    run_function(cycle.size() == 1)(bits, stop, cycle, checkpoint_count, room, run);
    run.end_bit = bits.bit();
    return run;
}

}  // namespace tervix::rawdec
