// The CRX image header, header records and codings, and the band coders.
#include "rawdec/crx.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/byte_view.h"
#include "rawdec/bit_window.h"
#include "rawdec/list_budget.h"
#include "rawdec/samples_label.h"

namespace tervix::rawdec {
namespace {

// Turns a CRX image header and its record list into a description of where each band's bytes lie,
// and decodes the bands themselves. The header gives the tile grid and level count; the record
// walk numbers tiles, planes and bands by their order and hands out data offsets from one running
// cursor; the coding step then builds either flat pieces or a mapped wavelet layout from those
// records. The band decoders run one bit reader, one pair of line buffers and one adaptive state
// through a whole band, so lines must be decoded top to bottom and none can be skipped.
constexpr std::uint64_t kCrxHeaderBytes = 32;
constexpr std::uint16_t kTileV1 = 0xFF01;
constexpr std::uint16_t kTileV2 = 0xFF11;
constexpr std::uint16_t kPlaneV1 = 0xFF02;
constexpr std::uint16_t kPlaneV2 = 0xFF12;
constexpr std::uint16_t kBandV1 = 0xFF03;
constexpr std::uint16_t kBandV2 = 0xFF13;
constexpr std::uint32_t kPlaneFlagBit = 27;
constexpr std::uint64_t kOverreadBytes = 8;
// A prefix of this many zeros or more does not count towards a quotient: the value follows as
// kEscapeBits plain bits, whatever k is.
constexpr std::uint32_t kEscapePrefix = 41;
constexpr std::uint32_t kEscapeBits = 21;
// Keeping k at 31 or less keeps every 32-bit shift by k defined and every read within the 57 real
// bits a window holds.
constexpr std::uint32_t kMaxRice = 31;

constexpr RawdecReason kCrxEndsEarly = "a CRX plane's data ends early";
constexpr RawdecReason kRunPastEnd = "a CRX run past its line's end";
constexpr RawdecReason kRiceRange = "a CRX Rice parameter out of range";
constexpr RawdecReason kPastTrack = "CRX data past its track";
constexpr RawdecReason kMissingBands = "CRX tiles missing subbands";

// Indexed by the run state w, 0 to 31: a 1 bit stands for 2^kRunBits[w] columns, and the remainder
// after a 0 bit takes kRunBits[w] bits.
constexpr std::array<std::uint8_t, 32> kRunBits = {0, 0, 0, 0, 1,  1,  1,  1,  2,  2, 2,
                                                   2, 3, 3, 3, 3,  4,  4,  5,  5,  6, 6,
                                                   7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// Bits most significant first; zero bytes past the end. Only a Golomb prefix watches the end: it
// may run into at most eight of those zero bytes.
class CrxBits {
public:
    explicit CrxBits(std::span<const std::uint8_t> data) : data_(data) {}

    // The next 64 bits (at least 57 of them real positions) at the current position.
    std::uint64_t window() const { return msb_bit_window(data_, position_); }
    std::uint32_t read(std::uint32_t n) {
        // Without this return a zero-bit read would shift a 64-bit value by 64, which is
        // undefined. It is reached whenever k is 0.
        if (n == 0) return 0;
        const auto v = static_cast<std::uint32_t>(window() >> (64 - n));
        position_ += n;
        return v;
    }
    // The zeros before the next 1 bit, that bit consumed; none when the 1 lies beyond the allowed
    // zero bytes.
    std::optional<std::uint64_t> prefix() {
        std::uint64_t q = 0;
        for (;;) {
            // The test sits inside the loop because an all-zero window moves the position on; past
            // the data the window is zeros for good, so this is what ends the search.
            if (position_ / 8 >= data_.size() + kOverreadBytes) return std::nullopt;
            const std::uint64_t w = window();
            if (w != 0) {
                const auto zeros = static_cast<std::uint64_t>(std::countl_zero(w));
                position_ += zeros + 1;
                return q + zeros;
            }
            // An empty window proves at least 57 zeros, but only 56 are taken: whole bytes, so the
            // bit offset within the byte stays as it was.
            q += 56;
            position_ += 56;
        }
    }
    // A Golomb-Rice value with parameter k.
    std::expected<std::uint32_t, RawdecError> golomb(std::uint32_t k) {
        const auto q = prefix();
        if (!q) return fail_damaged(kCrxEndsEarly);
        // Here q only marks the escape; neither it nor k enters the value.
        if (*q >= kEscapePrefix) return read(kEscapeBits);
        // The shift is done in 64 bits, where a q of at most 40 and a k of at most 31 fit, and the
        // low 32 bits are kept. With k = 2, three zeros, the 1 and then the bits 01 give (3 << 2)
        // | 1 = 13.
        return static_cast<std::uint32_t>((*q << k) | read(k));
    }
    bool bit() { return read(1) != 0; }
    std::uint64_t position() const { return position_; }
    // Lets a caller step over leading bytes that are not Golomb coded, as the quantizer map does
    // with its header.
    void set_position(std::uint64_t p) { position_ = p; }

private:
    std::span<const std::uint8_t> data_;
    std::uint64_t position_ = 0;
};

std::int32_t plain_sign(std::uint32_t u) {
    // Unfolds the alternating order: 0, 1, 2, 3, 4 become 0, -1, 1, -2, 2. An odd value XORs with
    // all ones, which turns n into -n - 1.
    return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1u)));
}
std::int32_t interruption_sign(std::uint32_t u) {
    // The order here is -1, 1, -2, 2 for 0, 1, 2, 3. Zero has no code, because a zero in this
    // position would have been part of the run.
    return static_cast<std::int32_t>((u & 1u) != 0 ? (u >> 1) + 1 : ~(u >> 1));
}
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
    // Coded values can be any 32-bit number, so a plain signed sum could overflow, which is
    // undefined; unsigned addition wraps instead.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::uint32_t adaptation(std::uint32_t u, std::int32_t d, std::int32_t b) {
    // The gap between two 32-bit samples can need 33 bits, so it is taken in 64. For u = 9, d = 20
    // and b = 14 the result is 4 + 6 = 10: half the coded value plus the step between the two
    // neighbours above.
    const std::int64_t diff = static_cast<std::int64_t>(d) - b;
    const std::uint64_t a = (u >> 1) + static_cast<std::uint64_t>(diff < 0 ? -diff : diff);
    return static_cast<std::uint32_t>(a & 0x7FFFFFFFu);
}

// The Rice parameter after a value with adaptation value a; false past 31.
bool update_rice(std::uint32_t& k, std::uint32_t a) {
    // k must come in below 32, or this shift is undefined. With k = 2, a = 24 gives t = 6 and k =
    // 4, a = 13 gives t = 3 and k = 3, and a = 1 gives t = 0 with a >> 1 also 0, so k = 1.
    const std::uint32_t t = a >> k;
    if (t > 5) {
        k += 2;
    } else if (t >= 3) {
        k += 1;
    } else if (k > 0 && (a >> (k - 1)) == 0) {
        k -= 1;
    }
    return k <= kMaxRice;
}

std::int32_t median_edge(std::int32_t a, std::int32_t b, std::int32_t c) {
    // a is the left neighbour, b the one above and c the corner between them. For a = 10 and b =
    // 14, a corner of 15 predicts 10, a corner of 9 predicts 14 and a corner of 12 predicts 10 +
    // 14 - 12 = 12.
    if (c >= std::max(a, b)) return std::min(a, b);
    if (c <= std::min(a, b)) return std::max(a, b);
    // c lies strictly between a and b here, so it cannot be the lowest 32-bit value and -c does
    // not overflow.
    return wrapping_add(wrapping_add(a, b), -c);
}

// A run from column c0 (which takes the value) over a line of n columns at index offset 1; the
// column after the run, which is a run interruption when below n.
std::expected<std::uint64_t, RawdecError> run_from(CrxBits& bits, std::int32_t* line,
                                                   std::uint64_t c0, std::uint64_t n,
                                                   std::int32_t value, std::uint32_t& w) {
    // Column c is stored at index c + 1, so p + 1 below is the slot of the first column not yet
    // filled. Example with c0 = 0, n = 20, w = 8: a 1 bit fills 4 columns and makes p = 5, w = 9;
    // a 0 bit then reads 2 bits, say 10, fills 2 more and returns 7 with w back at 8.
    line[c0 + 1] = value;
    std::uint64_t p = c0 + 1;
    while (p < n) {
        const std::uint64_t chunk = std::uint64_t{1} << kRunBits[w];
        if (bits.bit()) {
            // A 1 bit close to the line's end covers only what is left. The line is then full, the
            // loop stops without a closing 0 bit, and no interruption follows.
            const std::uint64_t take = std::min(n - p, chunk);
            std::fill_n(line + p + 1, take, value);
            // w grows only when the whole chunk fitted; a chunk cut off by the line's end leaves
            // it alone, and 31 is the last index of kRunBits.
            if (n - p >= chunk && w < 31) ++w;
            p += take;
            continue;
        }
        // The first four table entries are zero, so the remainder is empty there and no bits are
        // read.
        const std::uint64_t r = w > 3 ? bits.read(kRunBits[w]) : 0;
        // Checked before the fill, which would otherwise write beyond the line. Landing exactly on
        // n is allowed and means the run ended the line without an interruption.
        if (p + r > n) return fail_damaged(kRunPastEnd);
        std::fill_n(line + p + 1, r, value);
        p += r;
        if (w > 0) --w;
        return p;
    }
    return p;
}

// The line buffers of a band coder: the previous and the current line, width + 2 values with a
// zero guard at each end.
struct Lines {
    explicit Lines(std::uint64_t width) : above(width + 2, 0), current(width + 2, 0) {}
    std::vector<std::int32_t> above;
    std::vector<std::int32_t> current;
};

// The Rice parameter k and the run state w. Both start at 0 for a band and carry over from line to
// line; resetting them per line would lose step with the bits.
struct CoderState {
    std::uint32_t k = 0;
    std::uint32_t w = 0;
};

// One line of the predicted coder into lines.current.
std::expected<void, RawdecError> predicted_line(CrxBits& bits, Lines& lines, std::uint64_t n,
                                                bool first, std::int32_t m, CoderState& s) {
    std::int32_t* cur = lines.current.data();
    const std::int32_t* up = lines.above.data();
    // Decodes column c with prediction p and adapts k.
    const auto sample = [&](std::uint64_t c, std::int32_t p) -> std::expected<void, RawdecError> {
        const auto u = bits.golomb(s.k);
        if (!u) return std::unexpected(u.error());
        cur[c + 1] = wrapping_add(p, plain_sign(*u));
        // The first line has no line above to measure, and the last column has no neighbour above
        // to the right, so both adapt on the coded value alone.
        const std::uint32_t a = (!first && c + 1 != n) ? adaptation(*u, up[c + 2], up[c + 1]) : *u;
        if (!update_rice(s.k, a)) return fail_damaged(kRiceRange);
        return {};
    };
    std::uint64_t c = 0;
    while (c < n) {
        if (first) {
            // The first line predicts from the left, and column 0 from m, the middle of the sample
            // range.
            const std::int32_t p = c == 0 ? m : cur[c];
            // On the first line a run flag exists only where the prediction is m and the column is
            // not the last. The order of these tests matters, since bit() consumes a bit and must
            // run only when a flag is really there.
            if (c + 1 != n && p == m && bits.bit()) {
                const auto end = run_from(bits, cur, c, n, p, s.w);
                if (!end) return std::unexpected(end.error());
                if (*end < n) {
                    // The column that broke the run is coded straight away, with no flag of its
                    // own.
                    if (auto ok = sample(*end, m); !ok) return ok;
                }
                // Steps past both the run and its interruption. When the run reached the line's
                // end this gives n + 1, which also ends the loop.
                c = *end + 1;
                continue;
            }
            if (auto ok = sample(c, p); !ok) return ok;
            ++c;
            continue;
        }
        const std::int32_t b = up[c + 1];
        // Column 0 has neither a left nor a corner neighbour, so both take the value above and
        // median_edge returns that value.
        const std::int32_t a = c == 0 ? b : cur[c];
        const std::int32_t corner = c == 0 ? b : up[c];
        // The last column uses 0 for its missing neighbour above to the right, so it carries a run
        // flag only when the left and upper values are 0 too. A 1 flag there covers just that
        // column, and run_from reads nothing more.
        const std::int32_t d = c + 1 == n ? 0 : up[c + 2];
        if (b == a && b == d) {
            if (bits.bit()) {
                const auto end = run_from(bits, cur, c, n, b, s.w);
                if (!end) return std::unexpected(end.error());
                if (*end < n) {
                    // After a run the prediction is the value directly above, not the median of
                    // the neighbours.
                    if (auto ok = sample(*end, up[*end + 1]); !ok) return ok;
                }
                c = *end + 1;
                continue;
            }
            if (auto ok = sample(c, b); !ok) return ok;
        } else if (auto ok = sample(c, median_edge(a, b, corner)); !ok) {
            return ok;
        }
        ++c;
    }
    return {};
}

// One line of the unpredicted coder into lines.current, with the stored k of every column.
std::expected<void, RawdecError> unpredicted_line(CrxBits& bits, Lines& lines,
                                                  std::vector<std::uint32_t>& stored,
                                                  std::uint64_t n, bool first, CoderState& s) {
    std::int32_t* cur = lines.current.data();
    const std::int32_t* up = lines.above.data();
    const auto sample = [&](std::uint64_t c,
                            bool interruption) -> std::expected<void, RawdecError> {
        const auto u = bits.golomb(s.k);
        if (!u) return std::unexpected(u.error());
        // The value is coded by itself, without adding a prediction; the neighbours only decide
        // whether a run is possible and which sign order applies.
        cur[c + 1] = interruption ? interruption_sign(*u) : plain_sign(*u);
        if (!update_rice(s.k, *u)) return fail_damaged(kRiceRange);
        // stored[c + 1] still holds the k of the line above, because this line overwrites its
        // entries left to right. With k = 2, a stored 4 lifts k to 3 while a stored 3 leaves it,
        // so k rises early where the line above needed more bits. This has to come before the
        // store below.
        if (!first && c + 1 != n && stored[c + 1] > s.k + 1) ++s.k;
        stored[c] = s.k;
        return {};
    };
    std::uint64_t c = 0;
    while (c < n) {
        // Column 0 takes the value above as its left neighbour; on the first line all neighbours
        // count as 0.
        const std::int32_t a = c == 0 ? (first ? 0 : up[1]) : cur[c];
        const std::int32_t b = first ? 0 : up[c + 1];
        const std::int32_t d = (first || c + 1 == n) ? 0 : up[c + 2];
        // Only zeros run here, and the last column carries no flag, so it is coded with the plain
        // sign order.
        if (c + 1 != n && a == 0 && b == 0 && d == 0) {
            if (bits.bit()) {
                const auto end = run_from(bits, cur, c, n, 0, s.w);
                if (!end) return std::unexpected(end.error());
                // Columns inside the run count as k = 0 for the next line. The coder's own k is
                // left unchanged, and the interrupting column at *end stores its own k in sample.
                std::fill(stored.begin() + static_cast<std::ptrdiff_t>(c),
                          stored.begin() + static_cast<std::ptrdiff_t>(*end), 0u);
                if (*end < n) {
                    if (auto ok = sample(*end, true); !ok) return ok;
                }
                c = *end + 1;
                continue;
            }
            // A 0 flag means that this column is not zero, hence the sign order without a zero.
            if (auto ok = sample(c, true); !ok) return ok;
        } else if (auto ok = sample(c, false); !ok) {
            return ok;
        }
        ++c;
    }
    return {};
}

std::vector<std::int32_t> band_buffer(std::uint64_t width, std::uint64_t height) {
    // The budget is checked before any memory is taken. Callers run band_size_ok first: with both
    // sides below 2^31 the product with 4 bytes stays below 2^64, so it cannot wrap and slip under
    // the budget.
    check_list_budget(width * height * sizeof(std::int32_t), kRawSamplesLabel);
    std::vector<std::int32_t> out;
    out.reserve(width * height);
    return out;
}

bool band_size_ok(std::uint64_t width, std::uint64_t height) {
    return width < (std::uint64_t{1} << 31) && height < (std::uint64_t{1} << 31);
}

std::uint64_t ceil_half(std::uint64_t v) {
    // Rounds up without the v + 1 that could wrap: 7 gives 4 and 8 gives 4.
    return v / 2 + v % 2;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Header and records
// ---------------------------------------------------------------------------------------------

std::uint64_t CrxHeader::tiles_across() const {
    // Widened to 64 bits before the addition, which could wrap in 32. A width of 4000 with tiles
    // of 1500 gives 5499 / 1500 = 3 tiles; a zero tile size gives 0 instead of dividing by it.
    return tile_width == 0 ? 0 : (std::uint64_t{width} + tile_width - 1) / tile_width;
}
std::uint64_t CrxHeader::tiles_down() const {
    return tile_height == 0 ? 0 : (std::uint64_t{height} + tile_height - 1) / tile_height;
}

std::expected<CrxHeader, RawdecError> read_crx_header(std::span<const std::uint8_t> cmp1) {
    // This length check is what lets the reads below dereference without testing: the last of them
    // ends at byte 32.
    if (cmp1.size() < kCrxHeaderBytes) return fail_damaged("the CR3's image header");
    const base::ByteView v{cmp1, false};
    CrxHeader h;
    h.width = *v.u32(8);
    h.height = *v.u32(12);
    h.tile_width = *v.u32(16);
    h.tile_height = *v.u32(20);
    h.bits = cmp1[24];
    // Two fields share each of these bytes, the first in the high four bits: 0x40 gives 4 planes
    // and layout 0, and 0x33 in the next byte gives encoding 3 and 3 levels.
    h.planes = cmp1[25] >> 4;
    h.cfa_layout = cmp1[25] & 15;
    h.encoding = cmp1[26] >> 4;
    h.levels = cmp1[26] & 15;
    h.header_size = *v.u32(28);
    if (h.levels != 0 && h.levels != 3) {
        return fail_not_here("a C-RAW frame of this many wavelet levels");
    }
    // Encoding 3 is accepted only together with wavelet levels; a frame without levels must have
    // encoding 0.
    const bool encoding_ok = h.levels == 0 ? h.encoding == 0 : (h.encoding == 0 || h.encoding == 3);
    if (h.bits < 1 || h.bits > 16 || h.planes != 4 || h.cfa_layout != 0 || !encoding_ok) {
        return fail_not_here("a CRX encoding, plane count or CFA layout not read here");
    }
    // Zero sizes would end up as divisors in the tile arithmetic. Tile sides must be even because
    // each plane takes half of a tile in both directions.
    if (h.width == 0 || h.height == 0 || h.tile_width == 0 || h.tile_height == 0 ||
        h.tile_width % 2 != 0 || h.tile_height % 2 != 0) {
        return fail_damaged("the CR3's frame or tile size");
    }
    return h;
}

std::uint64_t count_tile_plane_subbands(std::span<const CrxSubbandRecord> records,
                                        std::uint64_t tile, std::uint64_t plane) {
    // The cost is linear in the span, so the record walk passes only the records since the current
    // plane began rather than the whole list.
    return static_cast<std::uint64_t>(std::count_if(
        records.begin(), records.end(),
        [&](const CrxSubbandRecord& r) { return r.tile == tile && r.plane == plane; }));
}

std::expected<CrxRecords, RawdecError> read_crx_records(std::span<const std::uint8_t> file,
                                                        std::uint64_t offset, std::uint64_t size,
                                                        const CrxHeader& header) {
    const base::ByteView v{file, false};
    const std::uint64_t track_end = offset + size;  // inside the file: checked by the caller
    const std::uint64_t records_end = offset + header.header_size;
    const std::uint64_t tiles = header.tiles_across() * header.tiles_down();  // below 2^62
    const std::uint64_t per_plane = header.levels == 0 ? 1 : 10;
    // One band per plane without levels, ten with three levels: two tiles of a levelled frame
    // expect 4 * 10 * 2 = 80. Huge tile counts take the largest value instead, as the product
    // could wrap to a small number.
    const std::uint64_t expected =
        tiles > (std::uint64_t{1} << 56) ? UINT64_MAX : 4 * per_plane * tiles;
    CrxRecords out;
    // Band data follows the records back to back. No record states an offset, so each band begins
    // where the sizes before it add up to, and one missed size would shift every later band.
    std::uint64_t data = records_end;
    std::optional<std::uint64_t> tile;
    std::uint8_t version = 0;
    std::uint64_t plane = 0;  // of the current tile, when one was seen
    bool have_plane = false;
    std::uint64_t group_start = 0;  // first record of the current tile plane
    bool overfull = false;
    for (std::uint64_t at = offset; at + 12 <= records_end;) {
        const std::uint16_t tag = *v.u16(at);
        const std::uint64_t length = *v.u16(at + 2);
        if (tag == 0) break;
        if (tag == kTileV1 || tag == kTileV2) {
            // Records carry no tile number that is used here; tiles count up from 0 in the order
            // they come, and the plane count starts again with each.
            tile = tile ? *tile + 1 : 0;
            version = tag == kTileV2 ? 2 : 1;
            have_plane = false;
            if (tag == kTileV2) {
                if (!v.has(at, 16)) return fail_damaged("a CRX tile record");
                const std::uint64_t block = *v.u32(at + 12);
                // The block takes up space rounded up to 8 bytes, so 13 bytes move the cursor by
                // 16, while the piece keeps the stated length.
                const std::uint64_t padded = (block + 7) / 8 * 8;
                // Only the first tile's block is kept, but the cursor below moves past every one
                // of them.
                if (!out.quantizer_block) out.quantizer_block = RawPiece{data, block};
                if (data + padded > track_end) return fail_damaged(kPastTrack);
                data += padded;
            }
        } else if (tag == kPlaneV1 || tag == kPlaneV2) {
            // The first plane record of a tile is plane 0, later ones add one. Going past 3 is
            // refused only once a band names that plane.
            plane = have_plane ? plane + 1 : 0;
            have_plane = true;
            group_start = out.subbands.size();
            if (!v.has(at, 12)) return fail_damaged("a CRX plane record");
            if (out.plane_words.size() < 4) out.plane_words.push_back(*v.u32(at + 8));
        } else if (tag == kBandV1 || tag == kBandV2) {
            // Later code indexes by these numbers without checking, so a band must have a tile
            // inside the grid and a plane from 0 to 3.
            if (!tile || !have_plane || *tile >= tiles || plane > 3) {
                return fail_damaged("a CRX subband outside its tile or plane");
            }
            const std::uint64_t band_size = *v.u32(at + 4);
            if (data + band_size > track_end) return fail_damaged(kPastTrack);
            // Second-version band records have one more word, so they need 16 bytes where the
            // first version needs 12.
            if (!v.has(at, 12) || (version == 2 && !v.has(at, 16))) {
                return fail_damaged("a CRX subband record");
            }
            CrxSubbandRecord r;
            r.tile = *tile;
            r.plane = plane;
            // The records of one (tile, plane) all follow its plane record.
            r.number = count_tile_plane_subbands(std::span(out.subbands).subspan(group_start),
                                                 r.tile, r.plane);
            // A tile plane holding more bands than its levels take, or a frame more bands than
            // its tiles, can never be complete; such a band is not kept (the list stays within
            // the frame's bands), and the records read on, so a later record's own refusal
            // comes first.
            const bool keep = r.number < per_plane && out.subbands.size() < expected;
            if (!keep) overfull = true;
            r.offset = data;
            r.size = band_size;
            // The version of the enclosing tile decides how this word splits: the second takes the
            // low 19 bits, the first the 8 bits from bit 19 up. In the first, 0x00280000 gives q =
            // 5.
            const std::uint32_t word = *v.u32(at + 8);
            if (version == 2) {
                r.q = word & 0x7FFFF;
                r.q2 = static_cast<std::int32_t>(*v.u32(at + 12));
            } else {
                r.q = (word >> 19) & 0xFF;
            }
            if (keep) out.subbands.push_back(r);
            // Moves on even for a band that was not kept, so the offsets and track checks of later
            // bands stay right.
            data += band_size;
        } else {
            return fail_not_here("a CRX header record not read here");
        }
        // The stated length leaves out the 4 bytes of tag and length, so even a length of 0 moves
        // forward and the loop ends.
        at += length + 4;
    }
    out.last_tile_version = version;
    // Dividing expected gives the tile count back. For a capped expected it gives a count small
    // enough that the product inside the completeness check does not wrap.
    if (overfull ||
        !crx_tile_planes_complete(out.subbands, expected / (4 * per_plane), per_plane)) {
        return fail_damaged(kMissingBands);
    }
    return out;
}

bool crx_tile_planes_complete(std::span<const CrxSubbandRecord> records, std::uint64_t tiles,
                              std::uint64_t per_plane) {
    // The total alone would accept one plane with too many bands making up for another with too
    // few. Since the walk numbers the bands of a tile plane 0, 1, 2 and so on, a full total with
    // every number below per_plane leaves no gap.
    if (records.size() != 4 * per_plane * tiles) return false;
    return std::all_of(records.begin(), records.end(),
                       [&](const CrxSubbandRecord& r) { return r.number < per_plane; });
}

std::array<std::uint8_t, 4> crx_plane_flags(std::span<const std::uint32_t> plane_words) {
    // A plane without a word keeps flag 1.
    std::array<std::uint8_t, 4> out{1, 1, 1, 1};
    for (std::size_t p = 0; p < 4 && p < plane_words.size(); ++p) {
        out[p] = static_cast<std::uint8_t>((plane_words[p] >> kPlaneFlagBit) & 1u);
    }
    return out;
}

std::expected<RawCoding, RawdecError> crx_coding(std::span<const std::uint8_t> file,
                                                 const CrxHeader& h, const CrxRecords& records) {
    const std::uint64_t across = h.tiles_across();
    if (h.levels == 0) {
        coding::CrxTiles flat;
        flat.pieces.reserve(records.subbands.size());
        for (const CrxSubbandRecord& r : records.subbands) {
            coding::CrxPiece job;
            job.offset = r.offset;
            job.length = r.size;
            // Tiles are numbered row by row: with 3 across, tile 4 is column 1 of row 1. The
            // origin is in frame samples, while the width and height below are in plane samples,
            // half as many.
            job.x0 = (r.tile % across) * h.tile_width;
            job.y0 = (r.tile / across) * h.tile_height;
            // The last tile is cut at the frame's edge: a 6000-wide frame with 4000-wide tiles
            // leaves 2000 for tile 1, which is 1000 plane samples.
            job.width = std::min<std::uint64_t>(h.width - job.x0, h.tile_width) / 2;
            job.height = std::min<std::uint64_t>(h.height - job.y0, h.tile_height) / 2;
            job.plane = static_cast<std::uint8_t>(r.plane);
            flat.pieces.push_back(job);
        }
        return flat;
    }
    if (h.tiles_down() != 1) return fail_not_here("a C-RAW frame of more than one row of tiles");
    const bool first_version = records.last_tile_version == 1;
    if (first_version) {
        for (const CrxSubbandRecord& r : records.subbands) {
            // Band 0 of each tile plane is exempt from the quantizer limit.
            if (r.number != 0 && r.q > kCrxMaxQuantizer) {
                return fail_not_here("a C-RAW quantizer not read here");
            }
        }
    }
    if (!first_version && across != 1) {
        return fail_not_here("a second-version C-RAW frame of more than one tile");
    }
    if (first_version && h.encoding == 3) {
        return fail_not_here("a first-version C-RAW frame of encoding 3");
    }
    coding::CrxMappedLayout layout;
    layout.encoding = h.encoding;
    layout.plane_width = h.width / 2;
    layout.plane_height = h.height / 2;
    layout.half_tile_width = h.tile_width / 2;
    // Sized before the loop so that every tile number can be used as an index directly.
    for (auto& plane : layout.bands) plane.resize(across);
    for (const CrxSubbandRecord& r : records.subbands) {
        // Records arrive in file order, so a band's place in this list equals its record number.
        layout.bands[r.plane][r.tile].push_back({r.offset, r.size, r.q, r.q2});
    }
    if (records.quantizer_block) {
        const RawPiece& block = *records.quantizer_block;
        auto map =
            read_crx_quantizer_map(file.subspan(block.offset, block.length),
                                   (layout.plane_width + 7) / 8, ceil_half(layout.plane_height));
        // Whatever made the map unreadable, the caller gets this one refusal; the map's own error
        // is dropped.
        if (!map) return fail_not_here("a C-RAW quantizer map not read here");
        layout.map = std::move(*map);
    }
    layout.plane_flags = crx_plane_flags(records.plane_words);
    return coding::CrxMapped{Box<coding::CrxMappedLayout>(std::move(layout))};
}

CrxBandExtent crx_band_range(std::uint64_t plane_width, std::uint64_t half_tile_width,
                             std::uint64_t tile, std::uint32_t level) {
    const auto floor_div = [](std::int64_t a, std::int64_t b) {
        // C++ division rounds towards zero, so -1 / 2 would be 0 where the floor is -1. Signed
        // arithmetic is used here because x_before - 1 can be negative.
        return a >= 0 ? a / b : -((-a + b - 1) / b);
    };
    const auto ceil_div = [](std::int64_t a, std::int64_t b) { return (a + b - 1) / b; };
    const auto p = static_cast<std::int64_t>(plane_width);
    const auto t = static_cast<std::int64_t>(half_tile_width);
    const auto c = static_cast<std::int64_t>(tile);
    const std::int64_t x0 = c * t;
    const std::int64_t e = std::min(p, (c + 1) * t);
    std::int64_t width_before = p;  // P(L - 1)
    std::int64_t x_before = x0;     // x(L - 1)
    // Halves once for each level below the wanted one. Widths round up, since the half passed down
    // keeps the odd sample, while tile starts round down.
    for (std::uint32_t l = 1; l < level; ++l) {
        width_before = ceil_div(width_before, 2);
        x_before = x_before / 2;
    }
    const std::int64_t width_at = ceil_div(width_before, 2);
    const std::int64_t x_at = x_before / 2;
    // The second range starts one sample early when the tile's start is even: a start of 1000
    // gives 499 here against 500 for x_at.
    const std::int64_t h = floor_div(x_before - 1, 2);
    const std::int64_t m =
        level == 3 ? ceil_div(e, 8) + 1 : 2 * ceil_div(e, std::int64_t{1} << (level + 1)) + 1;
    // Both caps reach past the tile's own half, so neighbouring tiles overlap. A 3000-wide plane
    // with half tiles of 1000 at level 1 gives tile 0 the ranges 0 to 501 and 0 to 501, and tile 1
    // the ranges 500 to 1001 and 499 to 1001.
    const std::int64_t high_cap =
        std::min(ceil_div(e, std::int64_t{1} << level) + 1, width_before / 2);
    CrxBandExtent out;
    // A single tile covers the plane: the first range gets the half rounded up, the second the
    // half rounded down.
    if (c == 0 && t >= p) {
        out = {0, width_at, 0, width_before / 2};
    } else if (c == 0) {
        out = {0, std::min(width_at, m), 0, high_cap};
    } else if ((c + 1) * t < p) {
        out = {x_at, std::min(width_at, m), h, high_cap};
    } else {
        // The last tile runs to the end of the band with no cap. Tile 2 of that same plane gets
        // 1000 to 1500 and 999 to 1500.
        out = {x_at, x_at + ceil_div(width_before - x_before, 2), h,
               h + (width_before - x_before) / 2 + 1};
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Band coders
// ---------------------------------------------------------------------------------------------

std::optional<std::uint32_t> crx_rice_after(std::uint32_t k, std::uint32_t a) {
    // k is a copy, so the caller's value stays as it was. A k above 31 must not be passed in, as
    // it is used as a shift.
    return update_rice(k, a) ? std::optional(k) : std::nullopt;
}

std::expected<std::vector<std::int32_t>, RawdecError> decode_crx_predicted_band(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
    std::uint32_t bits, CancelFlag cancel) {
    if (width == 0 || bits < 1 || bits > 16) {
        return fail_not_here("a CRX band of no width or of this depth");
    }
    if (!band_size_ok(width, height)) return fail_damaged(kCrxEndsEarly);
    std::vector<std::int32_t> out = band_buffer(width, height);
    CrxBits reader(bytes);
    Lines lines(width);
    CoderState s;
    // The starting prediction is half the range, 8192 for 14 bits. The depth check above keeps
    // this shift in range.
    const std::int32_t m = 1 << (bits - 1);
    for (std::uint64_t y = 0; y < height; ++y) {
        if (auto ok = predicted_line(reader, lines, width, y == 0, m, s); !ok) {
            return std::unexpected(ok.error());
        }
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        // Leaves out the guard at each end, so rows lie in out without gaps and row y begins at y
        // * width.
        out.insert(out.end(), lines.current.begin() + 1, lines.current.end() - 1);
        // The finished line becomes the one above. The other buffer still holds values from two
        // lines back, which is harmless because every column is written before it is read as a
        // left neighbour.
        std::swap(lines.above, lines.current);
    }
    return out;
}

std::expected<std::vector<std::int32_t>, RawdecError> decode_crx_unpredicted_band(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
    CancelFlag cancel) {
    if (width == 0) return fail_not_here("a CRX band of no width");
    if (!band_size_ok(width, height)) return fail_damaged(kCrxEndsEarly);
    std::vector<std::int32_t> out = band_buffer(width, height);
    CrxBits reader(bytes);
    Lines lines(width);
    // One k per column, kept for the whole band: each line reads what the line before it left.
    std::vector<std::uint32_t> stored(width, 0);
    CoderState s;
    for (std::uint64_t y = 0; y < height; ++y) {
        if (auto ok = unpredicted_line(reader, lines, stored, width, y == 0, s); !ok) {
            return std::unexpected(ok.error());
        }
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        out.insert(out.end(), lines.current.begin() + 1, lines.current.end() - 1);
        std::swap(lines.above, lines.current);
    }
    return out;
}

std::expected<void, RawdecError> decode_crx_flat_plane(
    std::span<const std::uint8_t> bytes, std::uint64_t width, std::uint64_t height,
    std::uint32_t bits, CancelFlag cancel,
    const std::function<void(std::uint64_t, std::span<const std::uint16_t>)>& line) {
    if (width == 0 || bits < 1 || bits > 16) {
        return fail_not_here("a CRX plane of no width or of this depth");
    }
    if (!band_size_ok(width, height)) return fail_damaged(kCrxEndsEarly);
    // No full plane is held, only line buffers, so the budget grows with the width and not with
    // the area.
    check_list_budget(width * 12, kRawSamplesLabel);
    CrxBits reader(bytes);
    Lines lines(width);
    CoderState s;
    std::vector<std::uint16_t> samples(width);
    const std::int32_t m = 1 << (bits - 1);
    const std::int64_t limit = std::int64_t{1} << bits;
    for (std::uint64_t y = 0; y < height; ++y) {
        if (auto ok = predicted_line(reader, lines, width, y == 0, m, s); !ok) {
            return std::unexpected(ok.error());
        }
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        for (std::uint64_t c = 0; c < width; ++c) {
            const std::int32_t v = lines.current[c + 1];
            // Wrapping sums can produce any 32-bit value, so the range is checked before
            // narrowing; with at most 16 bits the cast then loses nothing.
            if (v < 0 || v >= limit) return fail_damaged("a CRX sample outside its depth");
            samples[c] = static_cast<std::uint16_t>(v);
        }
        // The same buffer is refilled for the next row, so a receiver that keeps samples must copy
        // them. Rows come in order from 0, and those already passed on are not taken back when a
        // later row fails.
        line(y, samples);
        std::swap(lines.above, lines.current);
    }
    return {};
}

std::expected<coding::CrxQuantizerMap, RawdecError> read_crx_quantizer_map(
    std::span<const std::uint8_t> block, std::uint64_t map_width, std::uint64_t map_rows) {
    if (map_width == 0 || map_rows == 0) return fail_not_here("a C-RAW quantizer map of no size");
    std::uint64_t count = 0;
    // Every coded value takes at least one bit, so a map with more values than the block has bits
    // cannot be complete. Checking this first keeps a tiny block from asking for a huge map, and
    // the size test keeps 8 * size from wrapping.
    if (__builtin_mul_overflow(map_width, map_rows, &count) || block.size() > (UINT64_MAX >> 4) ||
        8 * block.size() < count) {
        return fail_damaged("a C-RAW quantizer map larger than its data");
    }
    const auto byte = [&](std::uint64_t i) -> std::uint8_t {
        // Bytes past the end read as 0, so a block too short for its header fails the header test
        // instead of being read out of bounds.
        return i < block.size() ? block[i] : 0;
    };
    if (byte(0) != 0 || byte(1) != 0 || byte(2) != 1 || (byte(3) & 1) != 0) {
        return fail_not_here("a C-RAW quantizer map's header not read here");
    }
    coding::CrxQuantizerMap map;
    map.width = map_width;
    map.rows = map_rows;
    // The low bit was required to be 0 above, so the shift drops nothing: a byte of 8 gives 4 - 2
    // = 2.
    map.base = static_cast<std::int32_t>(byte(3) >> 1) - 2;
    check_list_budget(count * sizeof(std::int32_t), kRawSamplesLabel);
    map.values.assign(count, 0);
    CrxBits reader(block);
    reader.set_position(32);
    // Starts at 2, unlike the band coders' 0, and runs on across rows without a reset.
    std::uint32_t k = 2;
    std::int32_t* m = map.values.data();
    for (std::uint64_t y = 0; y < map_rows; ++y) {
        for (std::uint64_t x = 0; x < map_width; ++x) {
            // The first value is not coded and stays 0; coding starts at the second and predicts
            // from this zero.
            if (y == 0 && x == 0) continue;
            const std::uint64_t i = y * map_width + x;
            std::int32_t p = 0;
            if (y == 0) {
                p = m[i - 1];
            } else if (x == 0) {
                p = m[i - map_width];
            } else {
                // The same edge predictor as in the bands, but the map has no runs: every value
                // after the first has its own code.
                p = median_edge(m[i - 1], m[i - map_width], m[i - map_width - 1]);
            }
            const auto u = reader.golomb(k);
            if (!u) return std::unexpected(u.error());
            m[i] = wrapping_add(p, plain_sign(*u));
            const std::uint32_t a = (y > 0 && x + 1 != map_width)
                                        ? adaptation(*u, m[i - map_width + 1], m[i - map_width])
                                        : *u;
            if (!update_rice(k, a)) {
                return fail_damaged("a C-RAW quantizer map's Rice parameter out of range");
            }
        }
    }
    const std::uint64_t used = reader.position();
    // The last code must end inside the block's last byte: for 100 bytes, 793 to 800 bits used are
    // accepted. The upper bound also catches codes that ran on into the zero bits past the end.
    if (used + 8 <= 8 * block.size() || used > 8 * block.size()) {
        return fail_not_here("a C-RAW quantizer map not ending where its size states");
    }
    map.bits = static_cast<std::uint32_t>(std::min<std::uint64_t>(used, UINT32_MAX));
    return map;
}

}  // namespace tervix::rawdec
