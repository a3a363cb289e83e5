// The CRX wavelet reconstruction, quantizer steps, encoding-3 planes and the mosaic unpacking.
#include <algorithm>

#include "rawdec/crx.h"
#include "rawdec/develop.h"
#include "rawdec/first_error.h"
#include "rawdec/list_budget.h"
#include "rawdec/pieces.h"
#include "rawdec/reader_helpers.h"
#include "rawdec/samples_label.h"

namespace tervix::rawdec {
namespace {

// One doubling of the step takes six q values, so the table holds the six mantissas in between and
// the callers shift by q / 6.
constexpr std::array<std::uint32_t, 6> kStepTable = {40, 45, 51, 57, 64, 72};
constexpr std::uint64_t kBandsPerTile = 10;

// Takes an unsigned sum that may have wrapped, reads it as signed and shifts with the sign kept,
// so halves round towards minus infinity: -3 shifted by 1 gives -2, not -1.
std::int32_t asr(std::uint32_t v, int s) {
    return static_cast<std::int32_t>(v) >> s;
}
// Sums go through unsigned so that an overflow wraps modulo 2^32 as the lifting expects; the same
// sum on signed values would be undefined.
std::uint32_t u(std::int32_t v) {
    return static_cast<std::uint32_t>(v);
}

// A band being rebuilt: its values row by row, first column (in its level's coordinates), width
// and rows.
struct Band {
    std::vector<std::int32_t> values;
    // Can be -1, since a tile at the left edge may hold a high column before column 0; readers
    // subtract it to get an index into a row.
    std::int64_t start = 0;
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
};

// The steps of one band: a constant, or the map's.
struct BandSteps {
    // Not owned. When set it decides the step of each coefficient and `constant` is ignored.
    const CrxMapStep* map = nullptr;
    std::uint64_t band = 0;
    std::int64_t constant = 1;
};

// Scales in place; the index is split into row and column because a map's step varies over the
// band. `width` has to be the one the band was decoded with, or the steps land on the wrong
// coefficients.
void dequantize(std::vector<std::int32_t>& values, std::uint64_t width, const BandSteps& steps) {
    for (std::uint64_t i = 0; i < values.size(); ++i) {
        const std::int64_t step = steps.map != nullptr
                                      ? crx_map_step(*steps.map, steps.band, i / width, i % width)
                                      : steps.constant;
        // The product is formed in 64 bits and its low 32 bits are kept, which also gives the
        // right signed result: -3 times 5 comes out as -15. Overflow wraps.
        values[i] = static_cast<std::int32_t>(static_cast<std::uint64_t>(u(values[i])) *
                                              static_cast<std::uint64_t>(step));
    }
}

// The lifting of the columns of a buffer, row by row: even rows (low) first, then odd rows.
void lift_columns(std::vector<std::int32_t>& v, std::uint64_t width, std::uint64_t rows) {
    // A single row has no neighbour to mirror, so it stays as it is.
    if (rows < 2) return;
    // The odd rows need their own values from before the lifting but the rebuilt even rows around
    // them. So `self` comes from t in both passes, while the second pass takes its neighbours from
    // v.
    const std::vector<std::int32_t> t = v;
    // The row after i, reflected at the bottom edge: with 5 rows, row 4 gets 10 - 3 - 4 = 3, the
    // row above it.
    const auto mirror = [rows](std::uint64_t i) { return i + 1 < rows ? i + 1 : 2 * rows - 3 - i; };
    for (std::uint64_t i = 0; i < rows; i += 2) {
        // Row 0 has nothing above it and uses row 1 on both sides.
        const std::int32_t* above = t.data() + (i == 0 ? 1 : i - 1) * width;
        const std::int32_t* below = t.data() + mirror(i) * width;
        const std::int32_t* self = t.data() + i * width;
        std::int32_t* out = v.data() + i * width;
        for (std::uint64_t x = 0; x < width; ++x) {
            // Removes a rounded quarter of the two neighbours: self 10 with neighbours 3 and 4
            // gives 10 - ((3 + 4 + 2) >> 2) = 8.
            out[x] =
                static_cast<std::int32_t>(u(self[x]) - u(asr(u(above[x]) + u(below[x]) + 2, 2)));
        }
    }
    // Has to follow the even pass, because it adds the mean of two finished even rows: self 1
    // between 8 and 11 gives 1 + (19 >> 1) = 10.
    for (std::uint64_t i = 1; i < rows; i += 2) {
        const std::int32_t* above = v.data() + (i - 1) * width;
        const std::int32_t* below = v.data() + mirror(i) * width;
        const std::int32_t* self = t.data() + i * width;
        std::int32_t* out = v.data() + i * width;
        for (std::uint64_t x = 0; x < width; ++x) {
            out[x] = static_cast<std::int32_t>(u(self[x]) + u(asr(u(above[x]) + u(below[x]), 1)));
        }
    }
}

// The three detail bands of a level from band b on (high-low, low-high, high-high), each
// dequantized by the map's steps or, without a map, its q's fixed step.
std::expected<std::array<std::vector<std::int32_t>, 3>, RawdecError> decode_details(
    const CrxTileBands& bands, std::uint64_t b, std::uint64_t lw, std::uint64_t hw,
    std::uint64_t low_rows, std::uint64_t high_rows, const CrxMapStep* map, CancelFlag cancel) {
    std::array<std::vector<std::int32_t>, 3> out;
    for (std::uint64_t k = 0; k < 3; ++k) {
        // The middle band is low across and high down, so it is lw wide with high_rows rows; the
        // first is hw by low_rows and the last hw by high_rows.
        const std::uint64_t w = k == 1 ? lw : hw;
        auto decoded = decode_crx_unpredicted_band(bands[b + k].bytes, w,
                                                   k == 0 ? low_rows : high_rows, cancel);
        if (!decoded) return std::unexpected(decoded.error());
        // With a map the fixed step is never looked at, so 1 merely fills the field and the band's
        // q is not turned into a step here.
        const std::int64_t fixed =
            map != nullptr ? 1 : static_cast<std::int64_t>(crx_band_step(bands[b + k].q));
        // The band number goes along because crx_map_step chooses both the q pair and the map
        // sampling by it.
        dequantize(*decoded, w, BandSteps{map, b + k, fixed});
        out[k] = std::move(*decoded);
    }
    return out;
}

// Index l is the row count of the low band at level l, halved and rounded up each time: 1001 gives
// 1001, 501, 251, 126. The high band has heights[l - 1] / 2 rows, so both together fill the finer
// level exactly (501 + 500 = 1001).
std::vector<std::uint64_t> level_heights(std::uint64_t h) {
    std::vector<std::uint64_t> out{h};
    for (int l = 0; l < 3; ++l) out.push_back(out.back() / 2 + out.back() % 2);
    return out;
}

// Interleaves a level's low band and its three detail bands into the next finer band: row 2r the
// low band's row r at the low positions and band + 1's at the high ones, row 2r + 1 band + 2 and
// band + 3 likewise; then the lifting over rows (flags marking the low positions) and columns.
Band rebuild(const Band& low, std::uint64_t low_offset, std::uint64_t lw, std::uint64_t hw,
             const std::vector<std::int32_t>& b1, const std::vector<std::int32_t>& b2,
             const std::vector<std::int32_t>& b3, std::uint64_t low_rows, std::uint64_t high_rows,
             const std::vector<std::uint64_t>& low_at, const std::vector<std::uint64_t>& high_at,
             std::int64_t start) {
    Band out;
    out.start = start;
    out.width = lw + hw;
    out.rows = low_rows + high_rows;
    // Asked before the buffer is allocated, since its size follows from the frame's stated
    // dimensions.
    check_list_budget(out.width * out.rows * sizeof(std::int32_t), kRawSamplesLabel);
    out.values.assign(out.width * out.rows, 0);
    std::vector<std::uint8_t> flags(out.width, 0);
    // The lifting needs flags rather than even and odd columns, because a tile's first column can
    // be a high one.
    for (const std::uint64_t p : low_at) flags[p] = 1;
    for (std::uint64_t r = 0; r < low_rows; ++r) {
        std::int32_t* row = out.values.data() + 2 * r * out.width;
        for (std::uint64_t i = 0; i < lw; ++i)
            row[low_at[i]] = low.values[r * low.width + low_offset + i];
        for (std::uint64_t i = 0; i < hw; ++i) row[high_at[i]] = b1[r * hw + i];
    }
    for (std::uint64_t r = 0; r < high_rows; ++r) {
        std::int32_t* row = out.values.data() + (2 * r + 1) * out.width;
        for (std::uint64_t i = 0; i < lw; ++i) row[low_at[i]] = b2[r * lw + i];
        for (std::uint64_t i = 0; i < hw; ++i) row[high_at[i]] = b3[r * hw + i];
    }
    // Rows before columns: each lifting step rounds, so swapping the two could change the samples.
    crx_inverse_lift_rows(out.values, out.width, flags);
    lift_columns(out.values, out.width, out.rows);
    return out;
}

// A tile plane's ten bands, checked to be ten.
std::expected<CrxTileBands, RawdecError> tile_bands(std::span<const std::uint8_t> file,
                                                    const std::vector<coding::CrxBandRef>& refs) {
    std::vector<CrxBandEntry> entries;
    // The entries carry no q2, which is why the loop below takes q and q2 from `refs` again by the
    // same index.
    for (const coding::CrxBandRef& r : refs) entries.push_back({r.offset, r.length, r.q});
    const std::array<std::vector<CrxBandEntry>, 1> planes = {std::move(entries)};
    const auto checked = crx_plane_subbands(planes, file);
    if (!checked) return std::unexpected(checked.error());
    CrxTileBands out{};
    // Indexing both lists up to ten rests on the check above having passed.
    for (std::size_t b = 0; b < kBandsPerTile; ++b) {
        out[b] = CrxBand{checked->front()[b].bytes, refs[b].q, refs[b].q2};
    }
    return out;
}

CrxMapStep map_steps(const coding::CrxQuantizerMap& map, const CrxTileBands& first) {
    CrxMapStep s;
    // Keeps a pointer only, so the map has to outlive the returned steps.
    s.map = &map;
    for (std::size_t b = 0; b < kBandsPerTile; ++b) {
        s.q[b] = first[b].q;
        s.q2[b] = first[b].q2;
    }
    return s;
}

// Plane sample (x, y) of plane p to mosaic row 2y + (p >> 1), column 2x + (p & 1), as decoded.
template <class Sample>
void place_plane(const MosaicSink& sink, std::span<const Sample> plane, std::uint64_t width,
                 std::uint64_t height, std::uint32_t p) {
    // Rows can run in parallel without a lock because each y writes to a mosaic row of its own.
    engine::parallel_for_each_row(height, [&](std::uint64_t y) {
        const std::uint64_t row = 2 * y + (p >> 1);
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t column = 2 * x + (p & 1);
            const MosaicSink::Landing l = sink.land(row, column, 1);
            // A count of 0 means the sample falls outside the sink's window; the index is used
            // only otherwise.
            if (l.count == 0) continue;
            sink.mosaic[l.index] = static_cast<std::uint16_t>(plane[y * width + x]);
        }
    });
}

}  // namespace

std::uint64_t crx_band_step(std::uint32_t q) {
    q = std::min(q, kCrxMaxQuantizer);  // larger ones are refused before any band is dequantized
    // Shifting left before the division by 64 keeps the table's fraction: q = 27 gives (57 << 4)
    // >> 6 = 14, and q = 28 gives (64 << 4) >> 6 = 16.
    return (std::uint64_t{kStepTable[q % 6]} << (q / 6)) >> 6;
}

std::int64_t crx_map_step(const CrxMapStep& s, std::uint64_t band, std::uint64_t row,
                          std::uint64_t column) {
    const std::uint32_t q = s.q[band];
    const std::int32_t q2 = s.q2[band];
    // Without a q the map has no influence and q2 alone is the step, raised to 1 when smaller.
    if (q == 0) return q2 < 2 ? 1 : q2;
    const coding::CrxQuantizerMap& m = *s.map;
    const std::uint64_t rows = m.rows;
    const std::uint64_t cols = m.width;
    // Positions past the map's last row or column reuse that last one, so a band slightly larger
    // than the map's cover still gets a step. The map must have at least one row and one column.
    const auto at = [&](std::uint64_t r, std::uint64_t c) {
        return u(m.values[std::min(r, rows - 1) * cols + std::min(c, cols - 1)]);
    };
    std::int32_t v = 0;
    // One map entry serves four columns and one row of the finest bands (7 to 9). Each coarser
    // level has half the columns and rows, so it takes fewer columns per entry and averages more
    // map rows.
    if (band >= 7) {
        v = static_cast<std::int32_t>(at(row, column / 4));
    } else if (band >= 4) {
        // Row 3, column 9 averages map rows 6 and 7 at column 4. The sum wraps and the halving
        // rounds down, so offsets -1 and -2 give -2.
        v = asr(at(2 * row, column / 2) + at(2 * row + 1, column / 2), 1);
    } else {
        // The coarsest level, the lowest band included, maps columns one to one and averages four
        // map rows.
        v = asr(at(4 * row, column) + at(4 * row + 1, column) + at(4 * row + 2, column) +
                    at(4 * row + 3, column),
                2);
    }
    // Clamped so that the table index and the shift below stay valid for any offset in the map.
    const std::int64_t g = std::clamp<std::int64_t>(std::int64_t{v} + m.base, 0, kCrxMaxQuantizer);
    // The shift is 5 here against 6 in crx_band_step, so the two formulas are not interchangeable.
    const std::int64_t t = (std::int64_t{kStepTable[g % 6]} << (g / 6)) >> 5;
    // With q = 8, q2 = 3 and g = 28, t is (64 << 4) >> 5 = 32 and the step 256 / 8 + 3 = 35. A
    // negative q2 can pull the result below 1, which the return raises to 1.
    const std::int64_t step = ((std::int64_t{q} * t) >> 3) + q2;
    return step < 2 ? 1 : step;
}

// `low` needs n flags, and low and high positions must alternate, since each pass assumes that
// both neighbours are of the other kind. A row of one value is left unchanged.
void crx_inverse_lift_rows(std::span<std::int32_t> values, std::uint64_t n,
                           std::span<const std::uint8_t> low) {
    if (n < 2) return;
    std::vector<std::int32_t> t(n);
    const auto mirror = [n](std::uint64_t i) { return i + 1 < n ? i + 1 : 2 * n - 3 - i; };
    // Stops at the last whole row, so a shorter remainder is not touched.
    for (std::uint64_t r = 0; r + n <= values.size(); r += n) {
        std::int32_t* x = values.data() + r;
        // t keeps the row as it was: the low pass reads its neighbours from t, the high pass reads
        // the finished low values from x. With flags 1, 0, 1 the row 10, 1, 12 first becomes 9, 1,
        // 11 and then 9, 11, 11.
        std::copy_n(x, n, t.begin());
        for (std::uint64_t i = 0; i < n; ++i) {
            if (low[i] == 0) continue;
            // The left edge mirrors onto position 1, and the right edge onto the one before the
            // last.
            const std::uint32_t sum = i == 0 ? 2 * u(t[1]) : u(t[i - 1]) + u(t[mirror(i)]);
            x[i] = static_cast<std::int32_t>(u(t[i]) - u(asr(sum + 2, 2)));
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            if (low[i] != 0) continue;
            // The first position may be a high one, which then adds its only neighbour's finished
            // value.
            const std::uint32_t sum = i == 0 ? 2 * u(x[1]) : u(x[i - 1]) + u(x[mirror(i)]);
            x[i] = static_cast<std::int32_t>(u(t[i]) + u(asr(sum, 1)));
        }
    }
}

std::expected<std::vector<std::uint16_t>, RawdecError> decode_crx_tile(
    std::span<const CrxTileBands> tiles, std::uint64_t pw, std::uint64_t ph, std::uint64_t half,
    std::uint32_t bits, const CrxMapStep* steps, CancelFlag cancel) {
    check_list_budget(pw * ph * sizeof(std::uint16_t), kRawSamplesLabel);
    std::vector<std::uint16_t> out(pw * ph, 0);
    const std::vector<std::uint64_t> heights = level_heights(ph);
    // The largest sample, 16383 for 14 bits.
    const std::int64_t top = (std::int64_t{1} << bits) - 1;
    for (std::uint64_t c = 0; c < tiles.size(); ++c) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        const CrxTileBands& bands = tiles[c];
        // Tile c supplies columns x0 to x1 - 1, the last tile being cut at the plane's edge: 1000
        // columns with half tiles of 600 give 0 to 599 and 600 to 999. A third tile would start at
        // 1200 and is refused as damaged.
        const std::uint64_t x0 = c * half;
        const std::uint64_t x1 = std::min(x0 + half, pw);
        if (x1 <= x0) return fail_damaged("a C-RAW tile past the plane");
        // Entry 0 stays unused so that the index is the level number.
        std::array<CrxBandExtent, 4> ext{};
        for (std::uint32_t l = 1; l <= 3; ++l) ext[l] = crx_band_range(pw, half, c, l);
        // A reversed extent counts as empty; a plain cast of the negative difference would give a
        // huge width.
        const auto width_of = [](std::int64_t a, std::int64_t b) {
            return b > a ? static_cast<std::uint64_t>(b - a) : 0;
        };
        // The lowest band goes into the rebuilding as decoded, with no dequantization; only the
        // detail bands are scaled on this path.
        auto first = decode_crx_predicted_band(
            bands[0].bytes, width_of(ext[3].low_start, ext[3].low_end), heights[3], bits, cancel);
        if (!first) return std::unexpected(first.error());
        Band cur{std::move(*first), ext[3].low_start, width_of(ext[3].low_start, ext[3].low_end),
                 heights[3]};
        // Runs from the coarsest level to the finest, each round replacing `cur` with the next
        // finer band, which is the low band of the round after.
        for (std::uint32_t l = 3; l >= 1; --l) {
            const CrxBandExtent& e = ext[l];
            const std::uint64_t lw = width_of(e.low_start, e.low_end);
            const std::uint64_t hw = width_of(e.high_start, e.high_end);
            const std::uint64_t low_rows = heights[l];
            const std::uint64_t high_rows = heights[l - 1] / 2;
            // Band 0 is the lowest; level 3 takes bands 1 to 3, level 2 takes 4 to 6 and level 1
            // takes 7 to 9.
            const std::uint64_t b = (3 - l) * 3 + 1;
            auto details = decode_details(bands, b, lw, hw, low_rows, high_rows, steps, cancel);
            if (!details) return std::unexpected(details.error());
            auto& detail = *details;
            // The band rebuilt so far has to contain every low column this level reads, or rebuild
            // would read beside its rows. Refusing lw == 0 also keeps front() and back() below
            // valid.
            if (lw == 0 || e.low_start < cur.start ||
                e.low_end > cur.start + static_cast<std::int64_t>(cur.width)) {
                return fail_damaged("a C-RAW tile's bands do not cover it");
            }
            // The column the next finer level starts reading from, or the tile's own first column
            // at the last level. Its parity decides how low and high columns interleave.
            const std::int64_t s = l == 1 ? static_cast<std::int64_t>(x0) : ext[l - 1].low_start;
            std::vector<std::int64_t> low_pos(lw);
            std::vector<std::int64_t> high_pos(hw);
            for (std::uint64_t i = 0; i < lw; ++i) {
                // For even s the positions come from the extents: low_start and high_start of 2
                // give low 4, 6, 8 and high 5, 7, 9. For odd s they are counted from s itself: s =
                // 5 gives low 5, 7, 9 and high 4, 6, 8.
                low_pos[i] = s % 2 == 0 ? 2 * (e.low_start + static_cast<std::int64_t>(i))
                                        : s + 2 * static_cast<std::int64_t>(i);
            }
            for (std::uint64_t i = 0; i < hw; ++i) {
                high_pos[i] = s % 2 == 0 ? 2 * (e.high_start + static_cast<std::int64_t>(i)) + 1
                                         : s - 1 + 2 * static_cast<std::int64_t>(i);
            }
            // Both position lists ascend, so their ends are enough to find the extent.
            std::int64_t lo = low_pos.front();
            std::int64_t hi = low_pos.back();
            if (hw > 0) {
                lo = std::min(lo, high_pos.front());
                hi = std::max(hi, high_pos.back());
            }
            // The extent may start one column left of the level's first (a tile whose start
            // halves to 0 has its first high coefficient there); only its width is checked.
            if (hi - lo + 1 != static_cast<std::int64_t>(lw + hw)) {
                return fail_damaged("a C-RAW tile's bands leave a gap");
            }
            std::vector<std::uint64_t> low_at(lw);
            std::vector<std::uint64_t> high_at(hw);
            // Made relative to lo, since rebuild works with indexes from 0; lo itself is passed on
            // as the new band's start.
            for (std::uint64_t i = 0; i < lw; ++i)
                low_at[i] = static_cast<std::uint64_t>(low_pos[i] - lo);
            for (std::uint64_t i = 0; i < hw; ++i)
                high_at[i] = static_cast<std::uint64_t>(high_pos[i] - lo);
            cur =
                rebuild(cur, static_cast<std::uint64_t>(e.low_start - cur.start), lw, hw, detail[0],
                        detail[1], detail[2], low_rows, high_rows, low_at, high_at, lo);
        }
        // Guards the row index in the copy below, which relies on all of x0 to x1 - 1 being
        // present. Extra columns on either side are dropped there.
        if (cur.start > static_cast<std::int64_t>(x0) ||
            cur.start + static_cast<std::int64_t>(cur.width) < static_cast<std::int64_t>(x1)) {
            return fail_damaged("a C-RAW tile does not rebuild its own columns");
        }
        for (std::uint64_t y = 0; y < ph && y < cur.rows; ++y) {
            const std::int32_t* row = cur.values.data() + y * cur.width;
            for (std::uint64_t x = x0; x < x1; ++x) {
                // Holds for a start of -1 too: the cast wraps and so does the subtraction, which
                // leaves x + 1.
                const std::int32_t v = row[x - static_cast<std::uint64_t>(cur.start)];
                // The lifting can overshoot the range, and a bare cast to 16 bits would turn a
                // small negative value into a very bright sample.
                out[y * pw + x] = static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, top));
            }
        }
    }
    return out;
}

std::expected<std::vector<std::uint16_t>, RawdecError> decode_crx_tile_fixed(
    std::span<const CrxTileBands> tiles, std::uint64_t pw, std::uint64_t ph, std::uint64_t half,
    std::uint32_t bits, CancelFlag cancel) {
    // Done before any decoding because crx_band_step caps silently: a detail band with q = 150
    // would otherwise be scaled with the step of 144.
    for (std::uint64_t c = 0; c < tiles.size(); ++c) {
        for (std::uint64_t b = 0; b < kBandsPerTile; ++b) {
            if ((c != 0 || b != 0) && tiles[c][b].q > kCrxMaxQuantizer) {
                return fail_not_here("a C-RAW quantizer not read here");
            }
        }
    }
    return decode_crx_tile(tiles, pw, ph, half, bits, nullptr, cancel);
}

std::expected<std::vector<std::int32_t>, RawdecError> decode_crx_single_tile(
    const CrxTileBands& bands, std::uint64_t pw, std::uint64_t ph, std::uint32_t bits,
    bool plane_flag, const CrxMapStep& steps, CancelFlag cancel) {
    // With a single column or row the finest high bands would be empty.
    if (pw < 2 || ph < 2) return fail_not_here("a C-RAW plane this small");
    std::array<std::uint64_t, 4> widths{pw};
    for (int l = 1; l <= 3; ++l) widths[l] = widths[l - 1] / 2 + widths[l - 1] % 2;
    const std::vector<std::uint64_t> heights = level_heights(ph);
    // The flag decides two things together: a flagged plane's lowest band is predicted from
    // neighbours and used as decoded, an unflagged one is coded plainly and then scaled by the
    // map's step for band 0.
    std::expected<std::vector<std::int32_t>, RawdecError> first =
        plane_flag ? decode_crx_predicted_band(bands[0].bytes, widths[3], heights[3], bits, cancel)
                   : decode_crx_unpredicted_band(bands[0].bytes, widths[3], heights[3], cancel);
    if (!first) return std::unexpected(first.error());
    if (!plane_flag) dequantize(*first, widths[3], BandSteps{&steps, 0, 1});
    Band cur{std::move(*first), 0, widths[3], heights[3]};
    for (std::uint32_t l = 3; l >= 1; --l) {
        const std::uint64_t lw = widths[l];
        const std::uint64_t hw = widths[l - 1] / 2;
        const std::uint64_t low_rows = heights[l];
        const std::uint64_t high_rows = heights[l - 1] / 2;
        const std::uint64_t b = (3 - l) * 3 + 1;
        auto details = decode_details(bands, b, lw, hw, low_rows, high_rows, &steps, cancel);
        if (!details) return std::unexpected(details.error());
        auto& detail = *details;
        // One tile covers the whole plane, so low columns are simply the even ones and high
        // columns the odd ones, with no offset into `cur`.
        std::vector<std::uint64_t> low_at(lw);
        std::vector<std::uint64_t> high_at(hw);
        for (std::uint64_t i = 0; i < lw; ++i) low_at[i] = 2 * i;
        for (std::uint64_t i = 0; i < hw; ++i) high_at[i] = 2 * i + 1;
        cur = rebuild(cur, 0, lw, hw, detail[0], detail[1], detail[2], low_rows, high_rows, low_at,
                      high_at, 0);
    }
    // Left unclamped because three of the four planes hold differences, which only
    // craw_planes_to_bayer turns into samples. The move is spelled out since a member is not moved
    // on return by itself.
    return std::move(cur.values);
}

std::array<std::vector<std::uint16_t>, 4> craw_planes_to_bayer(
    const std::array<std::vector<std::int32_t>, 4>& planes, std::uint32_t bits) {
    std::size_t n = planes[0].size();
    for (const auto& p : planes) n = std::min(n, p.size());
    // The blue and red differences are stored around this midpoint, 8192 for 14 bits, and are
    // centred on zero below; the green difference is used as it is.
    const std::int64_t half = std::int64_t{1} << (bits - 1);
    const std::int64_t top = (std::int64_t{1} << bits) - 1;
    std::array<std::vector<std::uint16_t>, 4> out;
    for (auto& o : out) o.resize(n);
    const auto clamp = [top](std::int64_t v) {
        return static_cast<std::uint16_t>(std::clamp<std::int64_t>(v, 0, top));
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t y = planes[0][i];
        const std::int64_t cb = planes[1][i] - half;
        const std::int64_t d = planes[2][i];
        const std::int64_t cr = planes[3][i] - half;
        // The factors are in 1024ths and the shifts round down for negative sums too. With y =
        // 1000, cb = 100, cr = -50 and d = 5, g1 is 1000 + 3 + 12 = 1015, R is 926, G2 is 1010 and
        // B is 1188.
        const std::int64_t g1 = y + ((d + 1) >> 1) + ((512 - 168 * cb - 585 * cr) >> 10);
        out[0][i] = clamp(y + ((1510 * cr + 512) >> 10));
        out[1][i] = clamp(g1);
        // Subtracts from the unclamped g1; using the clamped value would shift G2 wherever G1 is
        // out of range.
        out[2][i] = clamp(g1 - d);
        out[3][i] = clamp(y + ((1927 * cb + 512) >> 10));
    }
    return out;
}

std::expected<void, RawdecError> unpack_crx(std::span<const std::uint8_t> file, const RawFrame& f,
                                            CancelFlag cancel, const MosaicSink& sink) {
    const std::uint32_t bits = f.bits_per_sample;
    if (const auto* flat = std::get_if<coding::CrxTiles>(&f.coding)) {
        return try_each_item(
            flat->pieces.size(), [&](std::uint64_t k) -> std::expected<void, RawdecError> {
                if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
                const coding::CrxPiece& job = flat->pieces[k];
                // Comes before subspan, which does no bounds check of its own.
                if (!piece_in_file(RawPiece{job.offset, job.length}, file.size())) {
                    return fail_damaged(kPieceOutsideFile);
                }
                const std::uint64_t rp = job.plane >> 1;
                const std::uint64_t cp = job.plane & 1;
                return decode_crx_flat_plane(
                    file.subspan(job.offset, job.length), job.width, job.height, bits, cancel,
                    [&](std::uint64_t line, std::span<const std::uint16_t> samples) {
                        const std::uint64_t row = job.y0 + 2 * line + rp;
                        for (std::uint64_t i = 0; i < samples.size(); ++i) {
                            const MosaicSink::Landing l = sink.land(row, job.x0 + cp + 2 * i, 1);
                            if (l.count == 0) continue;
                            sink.mosaic[l.index] = samples[i];
                        }
                    });
            });
    }
    const auto* mapped = std::get_if<coding::CrxMapped>(&f.coding);
    if (mapped == nullptr) return fail_not_here("a maker coding without its decoder");
    const coding::CrxMappedLayout& layout = *mapped->layout;
    const std::uint64_t pw = layout.plane_width;
    const std::uint64_t ph = layout.plane_height;
    // An encoding-3 frame without its map is refused before any plane's bands are read.
    if (layout.encoding == 3 && !layout.map) {
        return fail_damaged("an encoding-3 C-RAW frame without its map");
    }
    // Every band of every plane is checked before decoding starts, so a bad range is reported with
    // the mosaic still untouched.
    for (const auto& plane : layout.bands) {
        for (const auto& tile : plane) {
            for (const coding::CrxBandRef& b : tile) {
                if (!piece_in_file(RawPiece{b.offset, b.length}, file.size())) {
                    return fail_damaged(kPieceOutsideFile);
                }
            }
        }
    }
    if (layout.encoding == 3) {
        // All four planes are kept until the end because the conversion mixes them. Each item
        // fills only its own entry, so the parallel work needs no lock.
        std::array<std::vector<std::int32_t>, 4> planes;
        auto done = try_each_item(4, [&](std::uint64_t p) -> std::expected<void, RawdecError> {
            if (layout.bands[p].empty())
                return fail_damaged("an encoding-3 C-RAW frame without a tile");
            const auto bands = tile_bands(file, layout.bands[p].front());
            if (!bands) return std::unexpected(bands.error());
            auto plane = decode_crx_single_tile(*bands, pw, ph, bits, layout.plane_flags[p] != 0,
                                                map_steps(*layout.map, *bands), cancel);
            if (!plane) return std::unexpected(plane.error());
            planes[p] = std::move(*plane);
            return {};
        });
        // Leaves before anything is placed, so a failed plane writes no samples on this path.
        if (!done) return done;
        const auto bayer = craw_planes_to_bayer(planes, bits);
        for (std::uint32_t p = 0; p < 4; ++p) {
            // The conversion cuts to the shortest plane, so the height is taken from what is
            // really there; the max avoids a division by zero.
            place_plane<std::uint16_t>(
                sink, bayer[p], pw, std::min(ph, bayer[p].size() / std::max<std::uint64_t>(pw, 1)),
                p);
        }
        return {};
    }
    // Here each plane is placed as soon as it is decoded, so after an error in one plane the
    // others may already be in the mosaic.
    return try_each_item(4, [&](std::uint64_t p) -> std::expected<void, RawdecError> {
        std::vector<CrxTileBands> tiles;
        for (const auto& tile : layout.bands[p]) {
            auto bands = tile_bands(file, tile);
            if (!bands) return std::unexpected(bands.error());
            tiles.push_back(*bands);
        }
        std::expected<std::vector<std::uint16_t>, RawdecError> plane;
        if (layout.map && !tiles.empty()) {
            // The first tile's q and q2 serve all tiles of the plane. The steps are a local that
            // decode_crx_tile only borrows for the call.
            const CrxMapStep steps = map_steps(*layout.map, tiles.front());
            plane = decode_crx_tile(tiles, pw, ph, layout.half_tile_width, bits, &steps, cancel);
        } else {
            plane = decode_crx_tile_fixed(tiles, pw, ph, layout.half_tile_width, bits, cancel);
        }
        if (!plane) return std::unexpected(plane.error());
        place_plane<std::uint16_t>(sink, *plane, pw, ph, static_cast<std::uint32_t>(p));
        return {};
    });
}

}  // namespace tervix::rawdec
