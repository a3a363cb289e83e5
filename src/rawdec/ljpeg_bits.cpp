#include "rawdec/ljpeg_bits.h"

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

void fill_ljpeg_reader(LjpegBitReader& r) {
    const std::uint32_t k = (64 - r.cached_bits) / 8;
    if (k == 0) return;
    const std::uint64_t size = r.bytes.size();
    if (!r.marker && r.position <= size && size - r.position >= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, r.bytes.data() + r.position, 8);
        if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap64(w);
        if (!ljpeg_has_ff_byte(w)) {
            // k is 1..8: the top k bytes of w go just below the valid bits.
            const std::uint64_t taken = k == 8 ? w : w >> (64 - 8 * k);
            const std::uint32_t shift = 64 - r.cached_bits - 8 * k;
            r.cache |= shift >= 64 ? 0 : taken << shift;
            r.cached_bits += 8 * k;
            r.position += k;
            return;
        }
    }
    for (std::uint32_t i = 0; i < k; ++i) {
        std::uint64_t byte = 0;
        if (!r.marker && r.position < size) {
            const std::uint8_t b = r.bytes[r.position];
            if (b != 0xFF) {
                byte = b;
                ++r.position;
            } else if (r.position + 1 < size && r.bytes[r.position + 1] == 0x00) {
                byte = 0xFF;
                r.position += 2;
            } else {
                r.marker = 1;
            }
        } else {
            r.marker = 1;
        }
        r.cache |= byte << (56 - r.cached_bits);
        r.cached_bits += 8;
    }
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

DifferenceRun decode_ljpeg_differences(std::span<const std::uint8_t> buffer,
                                       std::uint64_t total_bits,
                                       std::span<const LjpegHuffmanTable* const> cycle,
                                       std::uint64_t start_bit, std::uint64_t end_bit,
                                       std::uint64_t start_phase, std::uint64_t checkpoint_count) {
    DifferenceRun run;
    run.start_phase = start_phase;
    run.differences.reserve(end_bit > start_bit ? (end_bit - start_bit) / 4 : 0);
    run.checkpoints.reserve(checkpoint_count);
    const std::uint8_t* data = buffer.data();
    const std::uint64_t cycle_size = cycle.size();
    std::uint64_t phase = start_phase;
    std::uint64_t bit = start_bit;
    const std::uint64_t stop = std::min(end_bit, total_bits);
    while (bit < stop) {
        if (run.checkpoints.size() < checkpoint_count) run.checkpoints.push_back(bit);
        const LjpegHuffmanTable& table = *cycle[phase];
        const std::uint64_t window = ljpeg_window_at(data, bit);
        const LjpegLookupEntry& e = table.lookup[window >> (64 - kLjpegLookupBits)];
        std::int32_t value = 0;
        if (e.complete) {
            value = e.value;
            bit += e.total_bits;
        } else {
            std::uint32_t s = e.ssss;
            std::uint32_t length = e.code_bits;
            if (length == 0) {
                const LjpegLongCode code = find_ljpeg_long_code(table, window);
                if (code.fault != LjpegFault::None) {
                    run.complete = false;
                    break;
                }
                s = code.ssss;
                length = code.length;
            }
            if (s == 16) {
                value = 0x8000;
            } else if (s != 0) {
                const std::uint32_t v = static_cast<std::uint32_t>((window << length) >> (64 - s));
                value = extend_ljpeg_difference(v, s);
            }
            bit += length + (s == 16 ? 0 : s);
        }
        run.differences.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(value)));
        if (++phase == cycle_size) phase = 0;
    }
    run.end_bit = bit;
    return run;
}

}  // namespace tervix::rawdec
