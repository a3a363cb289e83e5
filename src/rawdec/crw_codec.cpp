// The Canon CRW compressed-sample decoder.
#include "rawdec/crw_codec.h"

#include <algorithm>
#include <cstring>

#include "engine/parallel.h"
#include "rawdec/bit_window.h"
#include "rawdec/list_budget.h"
#include "rawdec/samples_label.h"

namespace tervix::rawdec {
namespace {

constexpr RawdecReason kCrwEndsEarly = "CRW samples that end early";
constexpr RawdecReason kOutsideTable = "a CRW code outside its table";
constexpr std::uint64_t kParallelMinBytes = 262144;
constexpr std::uint64_t kMinChunkBytes = 65536;
constexpr std::uint64_t kSearchedStarts = 4096;
constexpr std::uint64_t kCrwOverreadBytes = 8;
constexpr std::int64_t kRowBase = 512;
constexpr std::int64_t kSampleMax = 1023;

constexpr std::array<std::uint8_t, 12> kFirst0 = {0x04, 0x03, 0x05, 0x06, 0x02, 0x07,
                                                  0x01, 0x08, 0x09, 0x00, 0x0A, 0x0B};
constexpr std::array<std::uint8_t, 12> kFirst1 = {0x03, 0x02, 0x04, 0x01, 0x05, 0x00,
                                                  0x06, 0x07, 0x09, 0x08, 0x0A, 0x0B};
constexpr std::array<std::uint8_t, 12> kFirst2 = {0x06, 0x05, 0x07, 0x04, 0x08, 0x03,
                                                  0x09, 0x02, 0x00, 0x0A, 0x01, 0x0B};
constexpr std::array<std::uint8_t, 162> kLater0 = {
    0x03, 0x04, 0x02, 0x05, 0x01, 0x06, 0x07, 0x08, 0x12, 0x13, 0x11, 0x14, 0x09, 0x15, 0x22,
    0x00, 0x21, 0x16, 0x0A, 0xF0, 0x23, 0x17, 0x24, 0x31, 0x32, 0x18, 0x19, 0x33, 0x25, 0x41,
    0x34, 0x42, 0x35, 0x51, 0x36, 0x37, 0x38, 0x29, 0x79, 0x26, 0x1A, 0x39, 0x56, 0x57, 0x28,
    0x27, 0x52, 0x55, 0x58, 0x43, 0x76, 0x59, 0x77, 0x54, 0x61, 0xF9, 0x71, 0x78, 0x75, 0x96,
    0x97, 0x49, 0xB7, 0x53, 0xD7, 0x74, 0xB6, 0x98, 0x47, 0x48, 0x95, 0x69, 0x99, 0x91, 0xFA,
    0xB8, 0x68, 0xB5, 0xB9, 0xD6, 0xF7, 0xD8, 0x67, 0x46, 0x45, 0x94, 0x89, 0xF8, 0x81, 0xD5,
    0xF6, 0xB4, 0x88, 0xB1, 0x2A, 0x44, 0x72, 0xD9, 0x87, 0x66, 0xD4, 0xF5, 0x3A, 0xA7, 0x73,
    0xA9, 0xA8, 0x86, 0x62, 0xC7, 0x65, 0xC8, 0xC9, 0xA1, 0xF4, 0xD1, 0xE9, 0x5A, 0x92, 0x85,
    0xA6, 0xE7, 0x93, 0xE8, 0xC1, 0xC6, 0x7A, 0x64, 0xE1, 0x4A, 0x6A, 0xE6, 0xB3, 0xF1, 0xD3,
    0xA5, 0x8A, 0xB2, 0x9A, 0xBA, 0x84, 0xA4, 0x63, 0xE5, 0xC5, 0xF3, 0xD2, 0xC4, 0x82, 0xAA,
    0xDA, 0xE4, 0xF2, 0xCA, 0x83, 0xA3, 0xA2, 0xC3, 0xEA, 0xC2, 0xE2, 0xE3};
constexpr std::array<std::uint8_t, 162> kLater1 = {
    0x02, 0x03, 0x01, 0x04, 0x05, 0x12, 0x11, 0x06, 0x13, 0x07, 0x08, 0x14, 0x22, 0x09, 0x21,
    0x00, 0x23, 0x15, 0x31, 0x32, 0x0A, 0x16, 0xF0, 0x24, 0x33, 0x41, 0x42, 0x19, 0x17, 0x25,
    0x18, 0x51, 0x34, 0x43, 0x52, 0x29, 0x35, 0x61, 0x39, 0x71, 0x62, 0x36, 0x53, 0x26, 0x38,
    0x1A, 0x37, 0x81, 0x27, 0x91, 0x79, 0x55, 0x45, 0x28, 0x72, 0x59, 0xA1, 0xB1, 0x44, 0x69,
    0x54, 0x58, 0xD1, 0xFA, 0x57, 0xE1, 0xF1, 0xB9, 0x49, 0x47, 0x63, 0x6A, 0xF9, 0x56, 0x46,
    0xA8, 0x2A, 0x4A, 0x78, 0x99, 0x3A, 0x75, 0x74, 0x86, 0x65, 0xC1, 0x76, 0xB6, 0x96, 0xD6,
    0x89, 0x85, 0xC9, 0xF5, 0x95, 0xB4, 0xC7, 0xF7, 0x8A, 0x97, 0xB8, 0x73, 0xB7, 0xD8, 0xD9,
    0x87, 0xA7, 0x7A, 0x48, 0x82, 0x84, 0xEA, 0xF4, 0xA6, 0xC5, 0x5A, 0x94, 0xA4, 0xC6, 0x92,
    0xC3, 0x68, 0xB5, 0xC8, 0xE4, 0xE5, 0xE6, 0xE9, 0xA2, 0xA3, 0xE3, 0xC2, 0x66, 0x67, 0x93,
    0xAA, 0xD4, 0xD5, 0xE7, 0xF8, 0x88, 0x9A, 0xD7, 0x77, 0xC4, 0x64, 0xE2, 0x98, 0xA5, 0xCA,
    0xDA, 0xE8, 0xF3, 0xF6, 0xA9, 0xB2, 0xB3, 0xF2, 0xD2, 0x83, 0xBA, 0xD3};
constexpr std::array<std::uint8_t, 162> kLater2 = {
    0x04, 0x05, 0x03, 0x06, 0x02, 0x07, 0x01, 0x08, 0x09, 0x12, 0x13, 0x14, 0x11, 0x15, 0x0A,
    0x16, 0x17, 0xF0, 0x00, 0x22, 0x21, 0x18, 0x23, 0x19, 0x24, 0x32, 0x31, 0x25, 0x33, 0x38,
    0x37, 0x34, 0x35, 0x36, 0x39, 0x79, 0x57, 0x58, 0x59, 0x28, 0x56, 0x78, 0x27, 0x41, 0x29,
    0x77, 0x26, 0x42, 0x76, 0x99, 0x1A, 0x55, 0x98, 0x97, 0xF9, 0x48, 0x54, 0x96, 0x89, 0x47,
    0xB7, 0x49, 0xFA, 0x75, 0x68, 0xB6, 0x67, 0x69, 0xB9, 0xB8, 0xD8, 0x52, 0xD7, 0x88, 0xB5,
    0x74, 0x51, 0x46, 0xD9, 0xF8, 0x3A, 0xD6, 0x87, 0x45, 0x7A, 0x95, 0xD5, 0xF6, 0x86, 0xB4,
    0xA9, 0x94, 0x53, 0x2A, 0xA8, 0x43, 0xF5, 0xF7, 0xD4, 0x66, 0xA7, 0x5A, 0x44, 0x8A, 0xC9,
    0xE8, 0xC8, 0xE7, 0x9A, 0x6A, 0x73, 0x4A, 0x61, 0xC7, 0xF4, 0xC6, 0x65, 0xE9, 0x72, 0xE6,
    0x71, 0x91, 0x93, 0xA6, 0xDA, 0x92, 0x85, 0x62, 0xF3, 0xC5, 0xB2, 0xA4, 0x84, 0xBA, 0x64,
    0xA5, 0xB3, 0xD2, 0x81, 0xE5, 0xD3, 0xAA, 0xC4, 0xCA, 0xF2, 0xB1, 0xE4, 0xD1, 0x83, 0x63,
    0xEA, 0xC3, 0xE2, 0x82, 0xF1, 0xA3, 0xC2, 0xA1, 0xC1, 0xE3, 0xA2, 0xE1};

constexpr std::array<std::array<std::uint8_t, 16>, 3> kFirstCounts = {{
    {0, 1, 4, 2, 3, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 2, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 6, 3, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
}};
constexpr std::array<std::array<std::uint8_t, 16>, 3> kLaterCounts = {{
    {0, 2, 2, 2, 1, 4, 2, 1, 2, 5, 1, 1, 0, 0, 0, 139},
    {0, 2, 2, 1, 4, 1, 4, 1, 3, 3, 1, 0, 0, 0, 0, 140},
    {0, 0, 6, 2, 1, 3, 3, 2, 5, 1, 2, 2, 8, 10, 0, 117},
}};

// Bits of the stuffing-free stream from any position, most significant first; zero bytes past
// the end. `fetched` follows how far a 64-bit reader topping up whole bytes to more than 56
// buffered bits would have read, which decides the end rule.
class CrwBits {
public:
    explicit CrwBits(std::span<const std::uint8_t> data) : data_(data) {}

    std::uint64_t position = 0;
    std::uint64_t fetched = 0;  // bits

    // A 64-bit reader topping up before a read at the current position.
    void note_read() {
        if (fetched < position || fetched - position <= 56) fetched = (position + 57 + 7) / 8 * 8;
    }
    // The next 64 bits from the current position (at least 57 of them from the data or zeros).
    std::uint64_t window() const { return msb_bit_window(data_, position); }
    std::uint64_t fetched_bytes() const { return fetched / 8; }

private:
    std::span<const std::uint8_t> data_;
};

// The difference of n bits g (n > 0).
inline std::int32_t crw_difference(std::int32_t g, std::uint32_t n) {
    return (g >> (n - 1)) != 0 ? g : g - (1 << n) + 1;
}

// One block's 64 differences at the reader's position; false on a code outside its table.
bool decode_block(CrwBits& bits, const CrwLookups& lookups, std::int16_t* out) {
    std::fill_n(out, kCrwBlockSamples, std::int16_t{0});
    std::uint64_t i = 0;
    for (;;) {
        const PrefixCodeTable& table = i == 0 ? lookups.first : lookups.later;
        bits.note_read();
        // One window serves the code and its difference bits (at most 16 + 15 of them).
        const std::uint64_t w = bits.window();
        const PrefixCodeEntry e = table.entries[w >> (64 - table.bits)];
        if (e.length == 0) return false;
        bits.position += e.length;
        if (i > 0 && e.symbol == 0) return true;
        const std::uint32_t n = i == 0 ? e.symbol : (e.symbol & 15u);
        const std::uint64_t o = i + (i == 0 ? 0 : (e.symbol >> 4));
        if (n > 0) {
            bits.note_read();
            const auto g = static_cast<std::int32_t>((w << e.length) >> (64 - n));
            bits.position += n;
            if (o < kCrwBlockSamples) out[o] = static_cast<std::int16_t>(crw_difference(g, n));
        }
        if (o >= kCrwBlockSamples - 1) return true;
        i = o + 1;
    }
}

// A second lookup over the next kCrwFastBits bits that gives a code together with its difference
// bits when both fit there: the bits taken, how far the coefficient index moves, the
// difference (0 when the code carries none) and whether the code ends the block. Longer codes
// and codes outside the table are left to the full lookup.
constexpr std::uint32_t kCrwFastBits = 12;

struct FastCode {
    std::int16_t difference = 0;
    std::uint8_t bits = 0;  // 0: not resolved here
    std::uint8_t skip = 0;  // kEndOfBlock: the block ends
};
constexpr std::uint8_t kEndOfBlock = 0xFF;

using CrwFastTable = std::array<FastCode, std::size_t{1} << kCrwFastBits>;

CrwFastTable fast_table(const PrefixCodeTable& table, bool first) {
    CrwFastTable out{};
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        const std::uint64_t w = std::uint64_t{i} << (64 - kCrwFastBits);
        const PrefixCodeEntry e = table.entries[w >> (64 - table.bits)];
        if (e.length == 0 || e.length > kCrwFastBits) continue;
        if (!first && e.symbol == 0) {
            out[i] = {0, e.length, kEndOfBlock};
            continue;
        }
        const std::uint32_t n = first ? e.symbol : (e.symbol & 15u);
        if (e.length + n > kCrwFastBits) continue;
        std::int32_t d = 0;
        if (n > 0) d = crw_difference(static_cast<std::int32_t>((w << e.length) >> (64 - n)), n);
        out[i] = {static_cast<std::int16_t>(d), static_cast<std::uint8_t>(e.length + n),
                  static_cast<std::uint8_t>(first ? 0 : e.symbol >> 4)};
    }
    return out;
}

// The blocks of one stream decoded with a bit buffer and the fast lookups, into zeroed blocks.
// It gives the same differences and positions as decode_block but does not follow the fetched
// bytes, so it serves only where the end rule cannot apply.
class FastBlocks {
public:
    FastBlocks(std::span<const std::uint8_t> data, const CrwLookups& lookups)
        : data_(data),
          lookups_(lookups),
          first_(fast_table(lookups.first, true)),
          later_(fast_table(lookups.later, false)) {}

    // One block at `position`, moved past it; false on a code outside its table.
    bool decode(std::uint64_t& position, std::int16_t* out) const {
        std::uint64_t w = msb_bit_window(data_, position);
        std::uint32_t valid = 64 - static_cast<std::uint32_t>(position % 8);
        const auto take = [&](std::uint32_t n) {
            w <<= n;
            valid -= n;
            position += n;
        };
        // A code and its difference bits take at most 31 bits.
        const auto top_up = [&]() {
            if (valid < 31) {
                w = msb_bit_window(data_, position);
                valid = 64 - static_cast<std::uint32_t>(position % 8);
            }
        };
        std::uint64_t i = 0;
        for (;;) {
            top_up();
            const CrwFastTable& fast = i == 0 ? first_ : later_;
            const FastCode f = fast[w >> (64 - kCrwFastBits)];
            std::uint64_t o = 0;
            if (f.bits != 0) {
                take(f.bits);
                if (f.skip == kEndOfBlock) return true;
                o = i + f.skip;
                if (o < kCrwBlockSamples) out[o] = f.difference;
            } else {
                const PrefixCodeTable& table = i == 0 ? lookups_.first : lookups_.later;
                const PrefixCodeEntry e = table.entries[w >> (64 - table.bits)];
                if (e.length == 0) return false;
                if (i > 0 && e.symbol == 0) {
                    take(e.length);
                    return true;
                }
                const std::uint32_t n = i == 0 ? e.symbol : (e.symbol & 15u);
                o = i + (i == 0 ? 0 : (e.symbol >> 4));
                if (n > 0) {
                    const auto g = static_cast<std::int32_t>((w << e.length) >> (64 - n));
                    if (o < kCrwBlockSamples) {
                        out[o] = static_cast<std::int16_t>(crw_difference(g, n));
                    }
                }
                take(e.length + n);
            }
            if (o >= kCrwBlockSamples - 1) return true;
            i = o + 1;
        }
    }

private:
    std::span<const std::uint8_t> data_;
    const CrwLookups& lookups_;
    CrwFastTable first_;
    CrwFastTable later_;
};

std::vector<std::int16_t> budgeted_differences(std::uint64_t blocks) {
    check_list_budget(blocks * kCrwBlockSamples * sizeof(std::int16_t), kRawSamplesLabel);
    return std::vector<std::int16_t>(blocks * kCrwBlockSamples);
}

// A chunk's speculative result: its blocks' start bits and differences, and the bit after the
// last one.
struct ChunkResult {
    std::vector<std::uint64_t> starts;
    std::vector<std::int16_t> differences;
    std::uint64_t end = 0;
};

ChunkResult decode_chunk(const FastBlocks& fast, std::uint64_t first_bit, std::uint64_t end_bit,
                         std::uint64_t limit_bit) {
    ChunkResult out;
    std::uint64_t position = first_bit;
    std::array<std::int16_t, kCrwBlockSamples> block{};
    while (position < end_bit) {
        const std::uint64_t start = position;
        block.fill(0);
        if (!fast.decode(position, block.data()) || position > limit_bit) {
            out.starts.clear();
            out.differences.clear();
            position = start + 1;
            if (position > limit_bit) break;
            continue;
        }
        out.starts.push_back(start);
        out.differences.insert(out.differences.end(), block.begin(), block.end());
    }
    out.end = position;
    return out;
}

// The blocks from block b at `position` on, with the reader's fetches followed from there.
std::expected<std::vector<std::int16_t>, RawdecError> decode_followed(
    std::span<const std::uint8_t> unstuffed, const CrwLookups& lookups, std::uint64_t b,
    std::uint64_t position, std::vector<std::int16_t> out) {
    const std::uint64_t blocks = out.size() / kCrwBlockSamples;
    CrwBits bits(unstuffed);
    bits.position = position;
    for (; b < blocks; ++b) {
        if (!decode_block(bits, lookups, out.data() + b * kCrwBlockSamples)) {
            return fail_damaged(kOutsideTable);
        }
        // Past the data the reader fetches only zeros; a stream running on there is cut short.
        if (bits.fetched_bytes() > unstuffed.size() + kCrwOverreadBytes)
            return fail_damaged(kCrwEndsEarly);
    }
    return out;
}

}  // namespace

std::array<CrwTableSpec, 2> crw_table_set(std::uint64_t set) {
    switch (set) {
        case 1:
            return {CrwTableSpec{kFirstCounts[1], kFirst1}, CrwTableSpec{kLaterCounts[1], kLater1}};
        case 2:
            return {CrwTableSpec{kFirstCounts[2], kFirst2}, CrwTableSpec{kLaterCounts[2], kLater2}};
        default:
            return {CrwTableSpec{kFirstCounts[0], kFirst0}, CrwTableSpec{kLaterCounts[0], kLater0}};
    }
}

std::vector<coding::PrefixCode> crw_codes(const CrwTableSpec& spec) {
    std::vector<coding::PrefixCode> codes;
    std::uint32_t code = 0;
    std::size_t next = 0;
    for (std::uint8_t length = 1; length <= 16; ++length) {
        for (std::uint8_t k = 0; k < spec.counts[length - 1] && next < spec.symbols.size(); ++k) {
            codes.push_back({static_cast<std::uint16_t>(code), length, spec.symbols[next++]});
            ++code;
        }
        code <<= 1;
    }
    return codes;
}

std::expected<CrwLookups, RawdecError> build_crw_lookups(std::uint64_t set) {
    const auto specs = crw_table_set(set);
    auto first = build_prefix_code_table(crw_codes(specs[0]));
    if (!first) return std::unexpected(first.error());
    auto later = build_prefix_code_table(crw_codes(specs[1]));
    if (!later) return std::unexpected(later.error());
    return CrwLookups{std::move(*first), std::move(*later)};
}

std::vector<std::uint8_t> unstuff_crw(std::span<const std::uint8_t> coded) {
    check_list_budget(coded.size(), kRawSamplesLabel);
    std::vector<std::uint8_t> out;
    out.reserve(coded.size());
    for (std::size_t i = 0; i < coded.size(); ++i) {
        out.push_back(coded[i]);
        if (coded[i] == 0xFF && i + 1 < coded.size() && coded[i + 1] == 0) ++i;
    }
    return out;
}

std::expected<std::vector<std::int16_t>, RawdecError> decode_crw_serial(
    std::span<const std::uint8_t> unstuffed, const CrwLookups& lookups, std::uint64_t blocks) {
    std::vector<std::int16_t> out = budgeted_differences(blocks);
    // Blocks that end this far before the end of the data cannot meet the end rule (the reader
    // fetches at most 64 bits past a read), so they decode without following the fetched bytes.
    // From the first block that ends later on, the reader is followed from that block's start:
    // by the end of the data its fetches agree with those of a reader followed from the first
    // bit, since each one tops up again within 8 bits.
    constexpr std::uint64_t kFollowedBits = 256;
    const std::uint64_t free_end =
        8 * unstuffed.size() > kFollowedBits ? 8 * unstuffed.size() - kFollowedBits : 0;
    std::uint64_t b = 0;
    std::uint64_t position = 0;
    if (free_end > 0) {
        const FastBlocks fast(unstuffed, lookups);
        for (; b < blocks; ++b) {
            std::uint64_t p = position;
            if (!fast.decode(p, out.data() + b * kCrwBlockSamples)) {
                return fail_damaged(kOutsideTable);
            }
            if (p > free_end) {
                // Decoded again below with the reader followed.
                std::fill_n(out.data() + b * kCrwBlockSamples, kCrwBlockSamples, std::int16_t{0});
                break;
            }
            position = p;
        }
    }
    return decode_followed(unstuffed, lookups, b, position, std::move(out));
}

std::expected<std::vector<std::int16_t>, RawdecError> decode_crw_serial_followed(
    std::span<const std::uint8_t> unstuffed, const CrwLookups& lookups, std::uint64_t blocks) {
    return decode_followed(unstuffed, lookups, 0, 0, budgeted_differences(blocks));
}

std::uint64_t crw_chunk_bytes(std::uint64_t coded_length) {
    const std::uint64_t workers = std::max(1u, engine::pool_concurrency());
    return std::max(kMinChunkBytes, coded_length / (4 * workers));
}

std::optional<std::vector<std::int16_t>> decode_crw_blocks_parallel(
    std::span<const std::uint8_t> unstuffed, const CrwLookups& lookups, std::uint64_t blocks,
    std::uint64_t chunk_bytes) {
    const std::uint64_t length = unstuffed.size();
    if (chunk_bytes == 0 || length == 0) return std::nullopt;
    const std::uint64_t chunks = (length + chunk_bytes - 1) / chunk_bytes;
    // A speculative decode never runs far into the zeros past the data.
    const std::uint64_t limit_bit = 8 * (length + kCrwOverreadBytes);
    std::vector<ChunkResult> results(chunks);
    const FastBlocks fast(unstuffed, lookups);
    engine::parallel_for_each_row(chunks, [&](std::uint64_t c) {
        const std::uint64_t end = c + 1 == chunks ? 8 * length : 8 * (c + 1) * chunk_bytes;
        results[c] = decode_chunk(fast, 8 * c * chunk_bytes, end, limit_bit);
    });
    std::vector<std::int16_t> out = budgeted_differences(blocks);
    std::uint64_t done = 0;  // blocks
    CrwBits bits(unstuffed);
    const auto direct = [&]() {
        if (!decode_block(bits, lookups, out.data() + done * kCrwBlockSamples)) return false;
        ++done;
        return true;
    };
    for (std::uint64_t c = 0; c < chunks && done < blocks; ++c) {
        const ChunkResult& r = results[c];
        const std::uint64_t searched = std::min<std::uint64_t>(r.starts.size(), kSearchedStarts);
        const auto first = r.starts.begin();
        const auto last = first + static_cast<std::ptrdiff_t>(searched);
        bool joined = false;
        while (searched > 0 && bits.position <= *(last - 1) && done < blocks) {
            const auto hit = std::lower_bound(first, last, bits.position);
            if (hit != last && *hit == bits.position) {
                const auto k = static_cast<std::uint64_t>(hit - first);
                const std::uint64_t take = std::min(r.starts.size() - k, blocks - done);
                std::copy_n(r.differences.begin() + static_cast<std::ptrdiff_t>(k * 64), take * 64,
                            out.begin() + static_cast<std::ptrdiff_t>(done * 64));
                done += take;
                // Where the stream stands after the blocks taken.
                bits.position = k + take < r.starts.size() ? r.starts[k + take] : r.end;
                joined = true;
                break;
            }
            if (!direct()) return std::nullopt;
        }
        if (joined) continue;
        const std::uint64_t end_bit = c + 1 == chunks ? 8 * length : 8 * (c + 1) * chunk_bytes;
        while (bits.position < end_bit && done < blocks) {
            if (!direct()) return std::nullopt;
        }
    }
    while (done < blocks) {
        if (bits.position > 8 * length || !direct()) return std::nullopt;
    }
    // Past the last byte the serial reader decides (its end rule counts the bytes it fetched).
    if (bits.position > 8 * length) return std::nullopt;
    return out;
}

std::expected<void, RawdecError> unpack_crw(std::span<const std::uint8_t> piece,
                                            std::uint64_t width, std::uint64_t rows,
                                            const coding::CanonCrw& coding, CancelFlag cancel,
                                            const CrwRowStore& store) {
    const std::uint64_t height = coding.height;
    if (height == 0 || width == 0) return {};
    std::uint64_t samples = 0;
    if (__builtin_mul_overflow(width, height, &samples) || samples > (UINT64_MAX >> 4)) {
        return fail_damaged(kCrwEndsEarly);
    }
    const std::uint64_t start = kCrwSkippedBytes + (coding.low_bits != 0 ? samples / 4 : 0);
    if (piece.size() < start) return fail_damaged(kCrwEndsEarly);
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const auto lookups = build_crw_lookups(coding.table);
    if (!lookups) return std::unexpected(lookups.error());
    const std::vector<std::uint8_t> coded = unstuff_crw(piece.subspan(start));
    const std::uint64_t blocks = (samples + kCrwBlockSamples - 1) / kCrwBlockSamples;
    std::optional<std::vector<std::int16_t>> differences;
    // On one worker the speculative chunks would only decode the stream twice.
    if (width % 2 == 0 && piece.size() - start >= kParallelMinBytes &&
        engine::pool_concurrency() > 1) {
        differences =
            decode_crw_blocks_parallel(coded, *lookups, blocks, crw_chunk_bytes(coded.size()));
    }
    if (!differences) {
        auto serial = decode_crw_serial(coded, *lookups, blocks);
        if (!serial) return std::unexpected(serial.error());
        differences = std::move(*serial);
    }
    // The first difference of each block carries the sum of those before it.
    std::vector<std::int64_t> carried(blocks);
    std::int64_t carry = 0;
    for (std::uint64_t b = 0; b < blocks; ++b) {
        carry += (*differences)[b * kCrwBlockSamples];
        carried[b] = carry;
    }
    const std::int16_t* d = differences->data();
    const std::uint64_t stored_rows = std::min(rows, height);
    // One row's samples: the running sums of its two parities, clamped, then (as the coding asks)
    // with their low bits and the 2672-wide bodies' lift of the darkest samples.
    const auto row_samples = [&]<bool kLowBits, bool kLift>(std::uint64_t r, std::uint16_t* row) {
        std::array<std::int64_t, 2> base{kRowBase, kRowBase};
        const std::uint64_t n0 = r * width;
        for (std::uint64_t j = 0; j < width; ++j) {
            const std::uint64_t n = n0 + j;
            const std::int64_t diff =
                n % kCrwBlockSamples == 0 ? carried[n / kCrwBlockSamples] : d[n];
            std::int64_t& b = base[n % 2];
            b += diff;
            auto s = static_cast<std::uint16_t>(std::clamp<std::int64_t>(b, 0, kSampleMax));
            if constexpr (kLowBits) {
                const std::uint64_t at = n0 / 4 + j / 4;
                const std::uint32_t low = at < piece.size() ? piece[at] : 0;
                s = static_cast<std::uint16_t>(s << 2 | ((low >> (2 * (j % 4))) & 3u));
            }
            if constexpr (kLift) {
                if (s < 512) s = static_cast<std::uint16_t>(s + 2);
            }
            row[j] = s;
        }
    };
    const bool low_bits = coding.low_bits != 0;
    const bool lift = coding.width_2672 != 0;
    engine::parallel_rows(stored_rows, [&](std::uint64_t begin, std::uint64_t end) {
        std::vector<std::uint16_t> row(width);
        for (std::uint64_t r = begin; r < end; ++r) {
            if (low_bits && lift) {
                row_samples.template operator()<true, true>(r, row.data());
            } else if (low_bits) {
                row_samples.template operator()<true, false>(r, row.data());
            } else if (lift) {
                row_samples.template operator()<false, true>(r, row.data());
            } else {
                row_samples.template operator()<false, false>(r, row.data());
            }
            store(r, row);
        }
    });
    return {};
}

}  // namespace tervix::rawdec
