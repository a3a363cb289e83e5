// Panasonic RW2 sample codings: words, 16-byte blocks (plain, delta and RawFormat 6 fields, with
// rotated pages) and RawFormat 8 tiles with their code table and checked layout.
#include "rawdec/rw2_codec.h"

#include <algorithm>
#include <cstring>

#include "engine/parallel.h"
#include "rawdec/first_error.h"

namespace tervix::rawdec {
namespace {

using U128 = unsigned __int128;

// Selector 3 means a shift of 4, not 3, and the delta and RawFormat 6 predictors also treat that
// selector as an absolute value whatever the predictor holds.
constexpr std::array<std::uint32_t, 4> kShifts = {0, 1, 2, 4};
constexpr std::uint16_t kTagCodes = 64;
constexpr std::uint16_t kTagCodeCheck = 65;
constexpr std::uint16_t kTagRw2TileOffsets = 68;
constexpr std::uint16_t kTagTileOrigins = 69;
constexpr std::uint16_t kTagTileBits = 70;
constexpr std::uint16_t kTagTileWidths = 71;
constexpr std::uint16_t kTagTileHeights = 72;
constexpr std::uint32_t kRf8Codes = 17;
// Subtracted from RawFormat 6 samples on output only; the predictors keep the offset.
constexpr std::uint32_t kRf6Black = 15;

// Only the stored sample is clamped. Callers keep the unclamped predictor, so a value that leaves
// the range does not disturb the samples predicted from it.
std::uint16_t clamp16(std::int64_t v) {
    return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, 65535));
}

// On a little-endian host byte 0 of the block becomes the lowest eight bits and byte 15 the
// highest.
U128 load_block(std::span<const std::uint8_t, 16> block) {
    std::uint64_t lo = 0;
    std::uint64_t hi = 0;
    std::memcpy(&lo, block.data(), 8);
    std::memcpy(&hi, block.data() + 8, 8);
    return (U128{hi} << 64) | lo;
}

// Bits taken from the most significant end of a 128-bit block downward.
struct HighBits {
    U128 n;
    std::uint32_t pos = 128;
    // Requires k <= pos and k below 32: pos is unsigned and would wrap, so callers test it before
    // a take that could run short. The first take(8) of a block returns its last byte.
    std::uint32_t take(std::uint32_t k) {
        pos -= k;
        return static_cast<std::uint32_t>((n >> pos) & ((U128{1} << k) - 1));
    }
};

// Bit-reversed bytes, for example 0x06 gives 0x60. With them TileBits can shift from the top of
// its cache although the stream starts at each byte's lowest bit.
constexpr std::array<std::uint8_t, 256> kReversed = [] {
    std::array<std::uint8_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = 0;
        for (std::uint32_t b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
        t[i] = static_cast<std::uint8_t>(r);
    }
    return t;
}();

// RawFormat 8 bits: each byte's bits from least to most significant, a field's first bit its
// most significant; bytes past the data read as zero.
class TileBits {
public:
    explicit TileBits(std::span<const std::uint8_t> data) : data_(data) {}
    // After fill() at least 57 bits are held, which covers the 16 bits a code or a difference can
    // need. Zero is handled apart because shifting a 64-bit value by 64 is undefined.
    std::uint32_t peek(std::uint32_t n) {
        fill();
        return n == 0 ? 0 : static_cast<std::uint32_t>(cache_ >> (64 - n));
    }
    // Drops bits that a preceding peek has loaded; n must not exceed the bits held, or held_
    // wraps.
    void skip(std::uint32_t n) {
        cache_ <<= n;
        held_ -= n;
    }
    std::uint32_t read(std::uint32_t n) {
        const std::uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // Bits really skipped, not those merely peeked. Zero bytes supplied past the end count as
    // fetched, so a result above the data's bit count shows that padding was decoded.
    std::uint64_t consumed() const { return fetched_ * 8 - held_; }

private:
    void fill() {
        while (held_ <= 56) {
            const std::uint64_t byte = fetched_ < data_.size() ? kReversed[data_[fetched_]] : 0;
            // Held bits sit at the top of the cache and the new byte goes directly under them:
            // with 5 bits held it lands at bits 51 to 58.
            cache_ |= byte << (56 - held_);
            held_ += 8;
            ++fetched_;
        }
    }
    std::span<const std::uint8_t> data_;
    std::uint64_t cache_ = 0;
    std::uint64_t fetched_ = 0;
    std::uint32_t held_ = 0;
};

// Edges are half-open, so tiles that merely touch do not overlap: left 0 with width 100 and left
// 100 are neighbours.
bool tiles_overlap(const coding::PanasonicTile& a, const coding::PanasonicTile& b) {
    return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height &&
           b.top < a.top + a.height;
}

}  // namespace

std::uint32_t rw2_samples_per_block(std::uint32_t raw_format, std::uint32_t bits) {
    switch (raw_format) {
        // RawFormat 2 is coded as 3 and 4 are: the bodies that write it store delta blocks in
        // turned pages.
        case 2:
        case 3:
        case 4:
            // Two first samples of 12 bits, four 2-bit shift codes and twelve 8-bit fields fill
            // the block: 24 + 8 + 96 = 128.
            return 14;
        case 6:
            // At depth 12 the sum is 2 x 12 + 4 x 2 + 12 x 8 = 128 bits for 14 samples. At depth
            // 14 it is 2 x 14 + 3 x 2 + 9 x 10 = 124 for 11 samples, leaving four bits unused.
            return bits == 12 ? 14 : 11;
        case 5:
        case 7:
            // Fields do not cross blocks, so the remainder is padding: 12 bits give 10 samples and
            // 8 spare bits, 14 bits give 9 samples and 2 spare bits.
            return bits == 0 ? 0 : 128 / bits;
        default:
            return 0;
    }
}

bool rw2_rotated(std::uint32_t raw_format) {
    return raw_format >= 2 && raw_format <= 5;
}

// ---------------------------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------------------------

std::array<std::uint8_t, 16> fetch_rw2_block(std::span<const std::uint8_t> piece, std::uint64_t n,
                                             bool rotated) {
    std::array<std::uint8_t, 16> out{};
    const std::uint64_t logical = 16 * n;
    if (!rotated) {
        std::memcpy(out.data(), piece.data() + logical, 16);
        return out;
    }
    const std::uint64_t page = logical / kRw2Page * kRw2Page;
    // Byte 0 of a page is read from 8184, and logical byte 8200 from the page's first byte.
    const std::uint64_t start = (logical % kRw2Page + kRw2PageTurn) % kRw2Page;
    // The turn is not a multiple of 16, so one block in each page wraps. Logical byte 8192 is
    // stored at 16376: eight bytes come from the page's end and eight from its start. For other
    // blocks the second copy has length zero.
    const std::uint64_t first = std::min<std::uint64_t>(16, kRw2Page - start);
    std::memcpy(out.data(), piece.data() + page + start, first);
    std::memcpy(out.data() + first, piece.data() + page, 16 - first);
    return out;
}

// Fields run upward from the lowest bit, opposite to the HighBits order of the delta codings. The
// caller keeps out.size() x bits within 128; bits above the last field are ignored.
void decode_rw2_block_plain(std::span<const std::uint8_t, 16> block, std::uint32_t bits,
                            std::span<std::uint16_t> out) {
    const U128 n = load_block(block);
    const U128 mask = (U128{1} << bits) - 1;
    for (std::size_t k = 0; k < out.size(); ++k) {
        out[k] = static_cast<std::uint16_t>((n >> (k * bits)) & mask);
    }
}

namespace {

// A delta block whose first two samples are not zero holds every field at a fixed place: the two
// first samples take twelve bits each, a two-bit shift code comes before samples 2, 5, 8 and 11,
// and every other sample takes eight bits, 128 in all. The lowest bit of each sample's eight and
// of each shift code:
constexpr std::array<std::uint32_t, 14> kFixedSample = {120, 108, 94, 86, 78, 68, 60,
                                                        52,  42,  34, 26, 16, 8,  0};
// Only indices 2, 5, 8 and 11 are read; the other zeros are fillers.
constexpr std::array<std::uint32_t, 14> kFixedShift = {0, 0, 102, 0, 0, 76, 0, 0, 50, 0, 0, 24};

std::uint32_t field(U128 n, std::uint32_t low, std::uint32_t bits) {
    return static_cast<std::uint32_t>(n >> low) & ((1u << bits) - 1);
}

// Moves one parity's predictor by one field. A zero byte repeats the previous value. Below 128 <<
// t, or with selector 3, the byte replaces the value; otherwise it is a difference centred on 128.
// The threshold keeps p from going negative, since the largest step down is 127 << t.
void next_delta(std::int64_t& p, std::uint32_t b, std::uint32_t s) {
    if (b == 0) return;
    const std::uint32_t t = kShifts[s];
    if (s == 3 || p < (std::int64_t{128} << t)) {
        // The low t bits of the old value survive. With s = 2, p = 301 and b = 130: 301 is below
        // 512, so p becomes 520 | 1 = 521.
        p = (std::int64_t{b} << t) | (p & ((std::int64_t{1} << t) - 1));
    } else {
        // With s = 2, p = 1000 and b = 130: 1000 is not below 512, so p grows by 2 x 4 to 1008.
        p += (std::int64_t{b} - 128) * (std::int64_t{1} << t);
    }
}

// The fixed layout above, unrolled so every place is a constant; false (nothing written) when
// either first sample is zero.
bool decode_rw2_block_delta_fixed(U128 n, std::span<std::uint16_t> out) {
    const std::uint32_t b0 = field(n, kFixedSample[0], 8);
    const std::uint32_t b1 = field(n, kFixedSample[1], 8);
    // A zero first byte carries no four low bits, which moves every later field and makes the
    // constant places wrong. The caller then has to walk the block bit by bit.
    if (b0 == 0 || b1 == 0 || out.size() != kFixedSample.size()) return false;
    // Eight high bits and four low bits make the 12-bit start: 0x12 and 3 give 0x123, or 291.
    std::array<std::int64_t, 2> p = {std::int64_t{b0} * 16 + field(n, 116, 4),
                                     std::int64_t{b1} * 16 + field(n, 104, 4)};
    out[0] = clamp16(p[0]);
    out[1] = clamp16(p[1]);
    std::uint32_t s = 0;
#pragma GCC unroll 16
    for (std::size_t i = 2; i < kFixedSample.size(); ++i) {
        // A shift code holds for three samples while the predictors alternate by parity, so one
        // code serves both predictors.
        if (i % 3 == 2) s = field(n, kFixedShift[i], 2);
        next_delta(p[i % 2], field(n, kFixedSample[i], 8), s);
        out[i] = clamp16(p[i % 2]);
    }
    return true;
}

}  // namespace

void decode_rw2_block_delta(std::span<const std::uint8_t, 16> block, std::span<std::uint16_t> out) {
    if (decode_rw2_block_delta_fixed(load_block(block), out)) return;
    // The general walk, for blocks where a predictor starts late. For 14 samples it takes at most
    // 14 x 8 + 4 x 2 + 2 x 4 = 128 bits, so the checks on in.pos matter only for a longer output.
    HighBits in{load_block(block)};
    std::array<std::int64_t, 2> p{};
    std::array<bool, 2> started{};
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::size_t j = i % 2;
        bool repeat = false;
        if (i % 3 == 2) {
            if (in.pos >= 2) {
                s = in.take(2);
            } else {
                s = 0;
                // Dropping the remaining bits makes every later sample fail its check too, so the
                // rest of the block repeats each parity's last value instead of reading misaligned
                // fields.
                in.pos = 0;
                repeat = true;
            }
        }
        if (!repeat && in.pos < 8) {
            in.pos = 0;
            repeat = true;
        }
        if (!repeat) {
            const std::uint32_t b = in.take(8);
            // Until its first non-zero byte a parity outputs 0 and reads only eight bits per
            // sample. That first non-zero byte is followed by the four low bits, even if it comes
            // at sample 2 or later.
            if (!started[j]) {
                if (b != 0) {
                    started[j] = true;
                    std::uint32_t low = 0;
                    if (in.pos >= 4) {
                        low = in.take(4);
                    } else {
                        in.pos = 0;
                    }
                    p[j] = std::int64_t{b} * 16 + low;
                }
            } else {
                next_delta(p[j], b, s);
            }
        }
        out[i] = clamp16(p[j]);
    }
}

// Like the delta coding, but the first two samples are always full-width and a zero field is an
// ordinary value, not a repeat. Any depth other than 14 uses 8-bit fields.
void decode_rw2_block_rf6(std::span<const std::uint8_t, 16> block, std::uint32_t bits,
                          std::span<std::uint16_t> out) {
    HighBits in{load_block(block)};
    const std::uint32_t f = bits == 14 ? 10 : 8;
    const std::int64_t h = std::int64_t{1} << (f - 1);
    std::array<std::int64_t, 2> p{};
    std::uint32_t s = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::int64_t& pred = p[i % 2];
        if (i < 2) {
            pred = in.take(bits);
        } else {
            if (i % 3 == 2) s = in.pos >= 2 ? in.take(2) : 0;
            std::int64_t d = 0;
            if (in.pos >= f) {
                d = in.take(f);
            } else {
                in.pos = 0;
            }
            const std::uint32_t t = kShifts[s];
            // At depth 12, h is 128. With s = 1, pred = 1000 and d = 120: 1000 is not below 256,
            // so pred becomes 1000 - 8 x 2 = 984 and the sample 969. In the absolute case no low
            // bits of the old value are kept, unlike next_delta.
            if (s == 3 || pred < (h << t)) {
                pred = d << t;
            } else {
                pred += (d - h) * (std::int64_t{1} << t);
            }
        }
        // A predictor below 15 gives a negative difference here, which the clamp turns into 0.
        out[i] = clamp16(pred - kRf6Black);
    }
}

// ---------------------------------------------------------------------------------------------
// RawFormat 8
// ---------------------------------------------------------------------------------------------

std::optional<Rw2CodeTable> build_rw2_code_table(
    std::span<const std::pair<std::uint32_t, std::uint32_t>> codes) {
    if (codes.empty()) return std::nullopt;
    std::uint32_t longest = 0;
    for (const auto& [length, code] : codes) {
        // The length is tested first, so the shift in the last test stays within 32 bits.
        if (length < 1 || length > 16 || code >= (1u << length)) return std::nullopt;
        longest = std::max(longest, length);
    }
    std::vector<std::size_t> order(codes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort must be stable: when two codes of equal length claim the same entries, the one
    // earlier in the list has to win.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return codes[a].first < codes[b].first; });
    Rw2CodeTable table;
    table.bits = longest;
    table.entries.assign(std::size_t{1} << longest, {0, 0});
    for (const std::size_t i : order) {
        const auto [length, code] = codes[i];
        // A code owns every index that begins with it. With a longest code of 4 bits, the 2-bit
        // code 01 has a span of 4 and fills entries 4 to 7.
        const std::uint64_t span = std::uint64_t{1} << (longest - length);
        for (std::uint64_t e = code * span; e < (code + 1) * span; ++e) {
            // Length 0 marks a free entry, so a claimed one is not overwritten. The stored value
            // is the code's list position, which decode_rw2_tile reads as the number of difference
            // bits; reordering the list would change the decoded samples.
            if (table.entries[e][1] == 0) {
                table.entries[e] = {static_cast<std::uint8_t>(i),
                                    static_cast<std::uint8_t>(length)};
            }
        }
    }
    return table;
}

std::optional<std::vector<std::uint32_t>> read_rw2_blob(const TiffView& file,
                                                        std::span<const TiffEntry> entries,
                                                        std::uint16_t tag, std::uint32_t size) {
    const TiffEntry* entry = nullptr;
    for (const TiffEntry& e : entries) {
        // If a tag occurs twice, the first entry is used.
        if (e.tag == tag) {
            entry = &e;
            break;
        }
    }
    if (entry == nullptr) return std::nullopt;
    const auto data = entry->data(file);
    if (!data || data->size() < 2) return std::nullopt;
    const std::uint64_t count = (*data)[0] | (*data)[1] << 8;
    // Dividing avoids an overflowing product and accepts extra bytes at the end: 70 bytes of
    // 4-byte elements hold up to 17. The size must be 1 to 4, as elements are gathered in 32 bits.
    if ((data->size() - 2) / size < count) return std::nullopt;
    std::vector<std::uint32_t> out;
    out.reserve(count);
    for (std::uint64_t e = 0; e < count; ++e) {
        std::uint32_t v = 0;
        for (std::uint32_t b = 0; b < size; ++b)
            v |= std::uint32_t{(*data)[2 + e * size + b]} << (8 * b);
        out.push_back(v);
    }
    return out;
}

std::expected<Rw2Rf8Layout, RawdecError> read_rw2_rf8_layout(const TiffView& file,
                                                             std::span<const TiffEntry> entries,
                                                             std::uint64_t width,
                                                             std::uint64_t height) {
    const auto offsets = read_rw2_blob(file, entries, kTagRw2TileOffsets, 4);
    const auto bit_lengths = read_rw2_blob(file, entries, kTagTileBits, 4);
    const auto widths = read_rw2_blob(file, entries, kTagTileWidths, 2);
    const auto heights = read_rw2_blob(file, entries, kTagTileHeights, 2);
    const auto origins = read_rw2_blob(file, entries, kTagTileOrigins, 4);
    if (!offsets || !bit_lengths || !widths || !heights || !origins || offsets->empty()) {
        return fail_not_here(kRf8LayoutNotRead);
    }
    // The five tables are parallel: element i of each describes tile i, so differing lengths leave
    // no usable pairing.
    const std::size_t n = offsets->size();
    if (bit_lengths->size() != n || widths->size() != n || heights->size() != n ||
        origins->size() != n) {
        return fail_not_here(kRf8LayoutNotRead);
    }
    Rw2Rf8Layout out;
    U128 area = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // An origin packs left in its low half and top in its high half: 0x00100020 is left 32,
        // top 16.
        const coding::PanasonicTile t{(*origins)[i] & 0xFFFFu, (*origins)[i] >> 16, (*widths)[i],
                                      (*heights)[i]};
        // Even places and sizes are required because the tile decoder works in 2 x 2 cells. The
        // bounds keep its rows inside the frame.
        if (t.width == 0 || t.height == 0 || t.left % 2 != 0 || t.top % 2 != 0 ||
            t.width % 2 != 0 || t.height % 2 != 0 || t.left + t.width > width ||
            t.top + t.height > height) {
            return fail_not_here(kRf8LayoutNotRead);
        }
        area += U128{t.width} * t.height;
        out.tiles.push_back(t);
        // Lengths are stored in bits and rounded up to bytes, so 17 bits take 3. The range is not
        // compared with the file here; unpack_rw2 does that before it slices.
        out.pieces.push_back({(*offsets)[i], (std::uint64_t{(*bit_lengths)[i]} + 7) / 8});
    }
    // Equal area alone would accept an overlap that hides a gap. Together with the bounds above
    // and the overlap search below it proves that each sample belongs to exactly one tile.
    if (area != U128{width} * height) return fail_not_here(kRf8LayoutNotRead);
    // Sorted by left edge, a tile can only meet the tiles that start before it ends.
    std::vector<std::size_t> by_left(n);
    for (std::size_t i = 0; i < n; ++i) by_left[i] = i;
    std::sort(by_left.begin(), by_left.end(),
              [&](std::size_t a, std::size_t b) { return out.tiles[a].left < out.tiles[b].left; });
    for (std::size_t a = 0; a < n; ++a) {
        const auto& ta = out.tiles[by_left[a]];
        for (std::size_t b = a + 1; b < n; ++b) {
            const auto& tb = out.tiles[by_left[b]];
            if (tb.left >= ta.left + ta.width) break;
            if (tiles_overlap(ta, tb)) return fail_not_here(kRf8LayoutNotRead);
        }
    }
    const auto codes = read_rw2_blob(file, entries, kTagCodes, 4);
    if (!codes) return fail_not_here(kRf8LayoutNotRead);
    const auto check = read_rw2_blob(file, entries, kTagCodeCheck, 2);
    // The count is fixed because a code's position is its number of difference bits, 0 to 16.
    if (codes->size() != kRf8Codes || !check ||
        std::any_of(check->begin(), check->end(), [](std::uint32_t v) { return v != 0; })) {
        return fail_not_here(kRf8CodeNotRead);
    }
    // Length in the low half, code in the high half: 0x00020003 is the 3-bit code 010.
    for (const std::uint32_t c : *codes) out.codes.emplace_back(c & 0xFFFFu, c >> 16);
    // Built only to validate the codes; unpack_rw2 builds the table it decodes with from its own
    // coding argument.
    if (!build_rw2_code_table(out.codes)) return fail_not_here(kRf8CodeNotRead);
    return out;
}

std::expected<void, RawdecError> decode_rw2_tile(std::span<const std::uint8_t> data,
                                                 const coding::PanasonicTile& tile,
                                                 std::uint64_t row_limit, const Rw2CodeTable& table,
                                                 const MosaicSink& sink, CancelFlag cancel) {
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    // This test also keeps the subtraction on the next line from wrapping.
    if (tile.top >= row_limit) return {};
    const std::uint64_t rows = std::min(tile.height, row_limit - tile.top);
    const std::uint64_t columns = tile.width - tile.width % 2;
    std::vector<std::uint16_t> upper(tile.width, 0);
    std::vector<std::uint16_t> lower(tile.width, 0);
    TileBits bits(data);
    // The four predictors at the left edge, one for each place in a 2 x 2 cell. They carry over
    // from one row pair to the next, so pairs must be decoded in order from the tile's top.
    std::array<std::int32_t, 4> start{};
    for (std::uint64_t pair = 0; 2 * pair < rows; ++pair) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        std::array<std::int32_t, 4> pred = start;
        for (std::uint64_t j = 0; j < columns; j += 2) {
            for (std::uint32_t k = 0; k < 4; ++k) {
                // The peek may run into zero padding near the end of the data; only the code's
                // real length is skipped, so a short last code is still accepted.
                const auto& entry = table.entries[bits.peek(table.bits)];
                if (entry[1] == 0) return fail_damaged(kRf8CodeNotInTable);
                bits.skip(entry[1]);
                const std::uint32_t n = entry[0];
                std::int32_t d = 0;
                if (n != 0) {
                    const auto v = static_cast<std::int32_t>(bits.read(n));
                    // The upper half of the n-bit range is positive, the lower half negative. For
                    // n = 3, v = 5 stays 5 and v = 2 becomes 2 - 8 + 1 = -5.
                    d = v >= (1 << (n - 1)) ? v : v - (1 << n) + 1;
                }
                pred[k] += d;
                std::vector<std::uint16_t>& row = (k % 2 == 0) ? upper : lower;
                // The streams go down before they go right: k = 0 and 1 are the upper and lower
                // samples of column j, k = 2 and 3 those of column j + 1.
                row[j + k / 2] = clamp16(pred[k]);
            }
            // The next row pair predicts its first cell from this one, not from the last cell of
            // the row.
            if (j == 0) start = pred;
        }
        // Tested before the rows are stored, so a pair decoded from padding never reaches the
        // sink, though earlier pairs of the tile already have.
        if (bits.consumed() > data.size() * std::uint64_t{8}) {
            return fail_damaged(kRf8TileEndsEarly);
        }
        sink.put_row(tile.top + 2 * pair, upper, tile.left);
        // If the row limit cuts a pair, its lower row is still decoded, because the streams are
        // interleaved, but not stored. With 5 rows, the third pair stores only its upper one.
        if (2 * pair + 1 < rows) sink.put_row(tile.top + 2 * pair + 1, lower, tile.left);
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// The unpack
// ---------------------------------------------------------------------------------------------

std::expected<void, RawdecError> unpack_rw2(std::span<const std::uint8_t> file,
                                            std::span<const RawPiece> pieces, std::uint64_t width,
                                            std::uint64_t rows,
                                            const coding::PanasonicCoded& coding,
                                            const MosaicSink& sink, CancelFlag cancel) {
    if (coding.raw_format == 8) {
        const auto table = build_rw2_code_table(coding.codes);
        if (!table) return fail_damaged(kRf8Code);
        const std::size_t tiles = std::min(pieces.size(), coding.tiles.size());
        // Tiles can run in parallel because each call has its own bit reader and predictors; the
        // table is shared but only read.
        return try_each_item(tiles, [&](std::uint64_t i) -> std::expected<void, RawdecError> {
            if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
            // Comes before the range check, so a tile below the row limit is not refused when its
            // data lies outside the file.
            if (coding.tiles[i].top >= rows) return {};
            if (!piece_in_file(pieces[i], file.size())) return fail_damaged(kRw2PastEnd);
            return decode_rw2_tile(file.subspan(pieces[i].offset, pieces[i].length),
                                   coding.tiles[i], rows, *table, sink, cancel);
        });
    }
    if (pieces.empty()) return fail_damaged(kRw2NoSamples);
    // Has to precede subspan, which is undefined for a range outside the file. Formats other than
    // 8 use the first piece alone.
    if (!piece_in_file(pieces[0], file.size())) return fail_damaged(kRw2PastEnd);
    const auto piece = file.subspan(pieces[0].offset, pieces[0].length);
    if (coding.raw_format == 0) {
        // Dividing avoids overflow in 2 x width x rows, and the max avoids a division by zero. 100
        // bytes at width 10 hold 5 rows.
        if (piece.size() / 2 / std::max<std::uint64_t>(width, 1) < rows) {
            return fail_damaged(kRw2EndEarly);
        }
        return try_each_item(rows, [&](std::uint64_t y) -> std::expected<void, RawdecError> {
            if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
            std::vector<std::uint16_t> row(width);
            const std::uint8_t* in = piece.data() + 2 * width * y;
            for (std::uint64_t x = 0; x < width; ++x) {
                // The sample is the upper 12 bits of a little-endian word: bytes 0x30 0x12 give
                // 0x1230, then 0x123.
                row[x] = static_cast<std::uint16_t>((in[2 * x] | in[2 * x + 1] << 8) >> 4);
            }
            sink.put_row(y, row);
            return {};
        });
    }
    const std::uint32_t spb = rw2_samples_per_block(coding.raw_format, coding.bits);
    // Rows must be whole blocks, so that each output span below fits the row and each row starts
    // on a block boundary.
    if (spb == 0 || width % spb != 0) return fail_damaged(kRw2EndEarly);
    const std::uint64_t blocks = width / spb;
    const bool rotated = rw2_rotated(coding.raw_format);
    U128 needed = U128{blocks} * rows * 16;
    // A turned page starts its logical bytes in the middle, so even a partly used last page can
    // need bytes far beyond its logical length. One block is read from 8184 onward, so 16 needed
    // bytes become 16384.
    if (rotated) needed = (needed + kRw2Page - 1) / kRw2Page * kRw2Page;
    if (piece.size() < needed) return fail_damaged(kRw2EndEarly);
    return try_each_item(rows, [&](std::uint64_t y) -> std::expected<void, RawdecError> {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        std::vector<std::uint16_t> row(width);
        for (std::uint64_t k = 0; k < blocks; ++k) {
            // Blocks carry no state into one another, so the index alone locates a row's data and
            // rows can be decoded in any order.
            const auto block = fetch_rw2_block(piece, y * blocks + k, rotated);
            const std::span<std::uint16_t> out(row.data() + k * spb, spb);
            switch (coding.raw_format) {
                case 2:
                case 3:
                case 4:
                    decode_rw2_block_delta(block, out);
                    break;
                case 6:
                    decode_rw2_block_rf6(block, coding.bits, out);
                    break;
                // RawFormats 5 and 7; others were refused above, where their samples per block
                // came out as 0.
                default:
                    decode_rw2_block_plain(block, coding.bits, out);
            }
        }
        sink.put_row(y, row);
        return {};
    });
}

}  // namespace tervix::rawdec
