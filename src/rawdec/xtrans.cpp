/*
 * Reconstructs red, green and blue for mosaics whose colours repeat every 6 x 6 pixels. A frame
 * call builds the neighbour tables once, then hands the driver two callbacks, one averaging single
 * border pixels and one running whole tiles. A tile goes through five passes that share one
 * scratch: directional greens, a row and a column RGB candidate with its lightness, variation of
 * that lightness, votes for the smoother direction, and the final blend. Each pass reads what the
 * one before it wrote, over a slightly smaller area, so their order and loop bounds belong
 * together.
 */
#include "rawdec/xtrans.h"

#include <algorithm>
#include <limits>

#include "rawdec/demosaic_driver.h"
#include "rawdec/levels.h"

namespace tervix::rawdec {

namespace {

constexpr std::int64_t kPeriod = 6;
// The green pass fills 5 cells around the tile and the candidate pass works on 3, so neighbour
// offsets up to 2 find greens that are already computed.
constexpr std::int64_t kReach = 2;     // neighbour offsets -2..2
// Added to the 5-cell margin of the green pass, this gives the 9 pixels of kXTransBorder. A larger
// value needs a wider border.
constexpr std::uint8_t kFarthest = 4;  // distances 1..4
constexpr std::int64_t kWeightNumerator = 120;
constexpr std::int64_t kAcross = 8;
constexpr std::int64_t kXTransMaxSample = 65535;
constexpr std::uint32_t kVoteLimit = std::uint32_t{1} << 29;  // 8 x this no longer fits

// Plain % keeps the sign of v, so 6 is added before the second %: -1 gives -1, then 5, and 7 gives
// 1, then 7, then 1.
std::uint64_t wrap6(std::int64_t v) {
    return static_cast<std::uint64_t>(((v % kPeriod) + kPeriod) % kPeriod);
}

// Walks outwards from (r, c) and returns the first hit, so the nearest one wins. The search starts
// at 1, which keeps a cell from counting as its own same-colour neighbour. It wraps around the
// pattern: from column 5 a step right reads column 0.
std::uint8_t distance_to(const std::array<std::uint8_t, 36>& pattern, std::int64_t r,
                         std::int64_t c, std::int64_t dr, std::int64_t dc, std::uint8_t target) {
    for (std::uint8_t d = 1; d <= kFarthest; ++d) {
        if (pattern[wrap6(r + dr * d) * kPeriod + wrap6(c + dc * d)] == target) return d;
    }
    return 0;
}

// The pattern and tables as the tile passes read them: every colour red, green or blue, and
// every red and blue list that a pass divides by non-empty.
void check_tables(const std::array<std::uint8_t, 36>& pattern, const XTransNeighbourhood& t) {
    for (std::size_t p = 0; p < kXTransCells; ++p) {
        const std::uint8_t own = checked_color(pattern[p]);
        for (std::size_t d = 0; d < 2; ++d) {
            // Index 0 is valid only in a non-empty list, which keeps the total in list_mean above
            // zero. The cell's own colour is exempt because pass_candidates takes the sample
            // itself there.
            if (own != 0) checked_index(0, t.lists[p][d * 3 + 0].size());
            if (own != 2) checked_index(0, t.lists[p][d * 3 + 2].size());
        }
    }
}

// A view that owns neither samples nor pattern; both must outlive it. Coordinates are whole-frame
// ones, and at() does no range check, so callers must stay inside the frame.
struct Frame {
    const std::uint16_t* samples;
    std::uint64_t width;
    const std::array<std::uint8_t, 36>& pattern;

    std::int64_t at(std::uint64_t r, std::uint64_t c) const { return samples[r * width + c]; }
    std::uint64_t cell(std::uint64_t r, std::uint64_t c) const {
        return (r % kPeriod) * kPeriod + c % kPeriod;
    }
};

// Distance-weighted mean of the samples a and b lying da and db steps away; `own` when neither.
std::int64_t between(std::int64_t a, std::int64_t b, std::uint8_t da, std::uint8_t db,
                     std::int64_t own) {
    if (da != 0 && db != 0) {
        // Each sample is weighted by the other one's distance, so the nearer counts more: a = 100
        // at 1 step and b = 400 at 2 steps give (100 x 2 + 400 x 1) / 3 = 200.
        return static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(a) * db + static_cast<std::uint64_t>(b) * da) /
            (std::uint64_t{da} + db));
    }
    if (da != 0) return a;
    if (db != 0) return b;
    return own;
}

// The green of a non-green pixel along one direction (step dr, dc towards "right"/"below").
std::uint16_t directional_green(const Frame& f, std::uint64_t r, std::uint64_t c, std::int64_t dr,
                                std::int64_t dc, std::uint8_t ga, std::uint8_t gb, std::uint8_t sa,
                                std::uint8_t sb) {
    const std::int64_t s = f.at(r, c);
    auto sample = [&](std::int64_t steps) {
        return f.at(static_cast<std::uint64_t>(static_cast<std::int64_t>(r) + dr * steps),
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(c) + dc * steps));
    };
    // A distance of 0 makes sample() read the pixel itself, which is in range and which between()
    // then ignores. The second distance is negated because it points left or up.
    std::int64_t g = between(sample(ga), sample(-gb), ga, gb, s);
    if (sa != 0 || sb != 0) {
        const std::int64_t v = between(sample(sa), sample(-sb), sa, sb, s);
        // Half of the pixel's departure from its own colour's local mean is added to green,
        // carrying over detail the green neighbours miss. With g = 200, s = 500 and v = 440 the
        // result is 230. The correction can go below zero, hence the floor here; the ceiling is
        // applied on return.
        g = std::max<std::int64_t>(0, g + (s - v) / 2);
    }
    return static_cast<std::uint16_t>(std::min(g, kXTransMaxSample));
}

// C++ division truncates towards zero, so an inexact quotient with operands of opposite sign is
// lowered by one: -9 / 4 gives -3 instead of -2.
std::int32_t floor_div(std::int32_t a, std::int32_t b) {
    const std::int32_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Differences of two 16-bit lightness values reach 65535 in size. One such square still fits in 32
// bits but two do not, so the sum is formed in 64 bits and capped.
std::uint32_t saturating_square_sum(std::int32_t a, std::int32_t b) {
    const std::uint64_t sum = static_cast<std::uint64_t>(std::int64_t{a} * a) +
                              static_cast<std::uint64_t>(std::int64_t{b} * b);
    return static_cast<std::uint32_t>(
        std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

// The tile's top left pixel in frame coordinates and its size in rows (n) and columns (m). r0 and
// c0 are the frame position of scratch cell (0, 0); being unsigned, they need top and left to be
// at least kXTransMargin.
struct Tile {
    std::uint64_t top, left, n, m;
    std::uint64_t r0() const { return top - kXTransMargin; }
    std::uint64_t c0() const { return left - kXTransMargin; }
};

void pass_greens(const Frame& f, const XTransNeighbourhood& t, const Tile& tile, XTransScratch& s) {
    for (std::uint64_t i = 0; i < tile.n + 10; ++i) {
        const std::uint64_t r = tile.r0() + i;
        for (std::uint64_t j = 0; j < tile.m + 10; ++j) {
            const std::uint64_t c = tile.c0() + j;
            const std::uint64_t cell = i * kXTransStride + j;
            const std::uint64_t p = f.cell(r, c);
            if (f.pattern[p] == 1) {
                // A green pixel needs no estimate, so both directions hold the same measured
                // value.
                s.green[cell * 2] = s.green[cell * 2 + 1] = static_cast<std::uint16_t>(f.at(r, c));
                continue;
            }
            const auto& gd = t.green_distance[p];
            const auto& sd = t.same_distance[p];
            s.green[cell * 2] = directional_green(f, r, c, 0, 1, gd[kXTransRight], gd[kXTransLeft],
                                                  sd[kXTransRight], sd[kXTransLeft]);
            s.green[cell * 2 + 1] = directional_green(f, r, c, 1, 0, gd[kXTransDown], gd[kXTransUp],
                                                      sd[kXTransDown], sd[kXTransUp]);
        }
    }
}

// Weighted mean colour difference (sample minus that direction's green) over one list, rounded
// to nearest with halves upward.
// The sums fit in 32 bits: at most 24 neighbours of weight at most 120 times a difference of at
// most 65535 in size.
std::int64_t list_mean(const Frame& f, const std::vector<XTransNeighbour>& list,
                       const XTransScratch& s, std::uint64_t r, std::uint64_t c, std::uint64_t cell,
                       int d) {
    std::int32_t sum = 0;
    std::int32_t total = 0;
    const std::uint16_t* sample = f.samples + r * f.width + c;
    // Starting at slot d and stepping two slots per cell keeps every read in the greens of one
    // direction. Samples step by the frame width, greens by the scratch stride.
    const std::uint16_t* green = s.green.data() + cell * 2 + d;
    const auto stride = static_cast<std::int64_t>(f.width);
    for (const XTransNeighbour& q : list) {
        const auto weight = static_cast<std::int32_t>(q.weight);
        const std::int32_t value = sample[q.dy * stride + q.dx];
        const std::int32_t g = green[(q.dy * static_cast<std::int64_t>(kXTransStride) + q.dx) * 2];
        sum += weight * (value - g);
        total += weight;
    }
    // Adding half the total before flooring rounds to nearest for negative sums too: sum -11 and
    // total 4 give floor(-9 / 4) = -3, for a mean of -2.75.
    return floor_div(sum + total / 2, total);
}

void pass_candidates(const Frame& f, const XTransNeighbourhood& t, const LabSetup& lab,
                     const Tile& tile, XTransScratch& s) {
    const float m3 = lab.matrix[3];
    const float m4 = lab.matrix[4];
    const float m5 = lab.matrix[5];
    const float* table = lab.table.data();
    for (std::uint64_t i = 2; i < tile.n + 8; ++i) {
        const std::uint64_t r = tile.r0() + i;
        for (std::uint64_t j = 2; j < tile.m + 8; ++j) {
            const std::uint64_t c = tile.c0() + j;
            const std::uint64_t cell = i * kXTransStride + j;
            const std::uint64_t p = f.cell(r, c);
            const std::uint8_t own = f.pattern[p];
            for (int d = 0; d < 2; ++d) {
                const std::int64_t g = s.green[cell * 2 + d];
                std::array<std::int64_t, 3> px{0, g, 0};
                // Overwrites the slot of the measured colour, so that colour is the same in both
                // candidates. For a green pixel it replaces g with an equal value.
                px[own] = f.at(r, c);
                if (own != 0) {
                    // The colour difference is added back to this pixel's green and may leave the
                    // sample range: g = 100 with a mean of -150 is held at 0.
                    px[0] = std::clamp<std::int64_t>(
                        g + list_mean(f, t.lists[p][d * 3 + 0], s, r, c, cell, d), 0,
                        kXTransMaxSample);
                }
                if (own != 2) {
                    px[2] = std::clamp<std::int64_t>(
                        g + list_mean(f, t.lists[p][d * 3 + 2], s, r, c, cell, d), 0,
                        kXTransMaxSample);
                }
                for (int ch = 0; ch < 3; ++ch) {
                    s.rgb[cell * 6 + d * 3 + ch] = static_cast<std::uint16_t>(px[ch]);
                }
                const float y =
                    ((m3 * static_cast<float>(px[0]) + 0.5F) + m4 * static_cast<float>(px[1])) +
                    m5 * static_cast<float>(px[2]);
                // The luma-like sum becomes an index into the table, whose length demosaic_xtrans
                // has checked to cover 65535.
                const std::uint32_t yi = clamped_sample(y);
                s.lightness[cell * 2 + d] = lab_i16(scaled_lightness(table[yi]));
            }
        }
    }
}

void pass_variation(const Tile& tile, XTransScratch& s) {
    for (std::uint64_t i = 3; i < tile.n + 7; ++i) {
        for (std::uint64_t j = 3; j < tile.m + 7; ++j) {
            const std::uint64_t cell = i * kXTransStride + j;
            const std::int32_t lr = s.lightness[cell * 2];
            const std::int32_t lc = s.lightness[cell * 2 + 1];
            // Each candidate is compared with its two neighbours along its own direction only:
            // left and right for the row one, below and above for the column one.
            s.variation[cell * 2] = saturating_square_sum(lr - s.lightness[(cell + 1) * 2],
                                                          lr - s.lightness[(cell - 1) * 2]);
            s.variation[cell * 2 + 1] =
                saturating_square_sum(lc - s.lightness[(cell + kXTransStride) * 2 + 1],
                                      lc - s.lightness[(cell - kXTransStride) * 2 + 1]);
        }
    }
}

void pass_votes(const Tile& tile, XTransScratch& s) {
    for (std::uint64_t i = 4; i < tile.n + 6; ++i) {
        for (std::uint64_t j = 4; j < tile.m + 6; ++j) {
            const std::uint64_t cell = i * kXTransStride + j;
            std::uint16_t row_votes = 0;
            std::uint16_t col_votes = 0;
            for (std::uint64_t q = cell - kXTransStride; q <= cell + kXTransStride;
                 q += kXTransStride) {
                for (std::uint64_t k = q - 1; k <= q + 1; ++k) {
                    const std::uint32_t vr = s.variation[k * 2];
                    const std::uint32_t vc = s.variation[k * 2 + 1];
                    const std::uint32_t least = std::min(vr, vc);
                    // A direction gets a vote when its variation is at most 8 times the smaller
                    // one. Variations 100 and 900 give a limit of 800, so only the first votes;
                    // 100 and 700 let both vote. The smaller one passes in any case, and when it
                    // is 0 the other must be 0 as well.
                    const std::uint32_t limit =
                        least >= kVoteLimit ? std::numeric_limits<std::uint32_t>::max() : 8 * least;
                    row_votes += vr <= limit;
                    col_votes += vc <= limit;
                }
            }
            // Nine cells give at most 9 votes per direction, so each count fits its byte.
            s.votes[cell] = static_cast<std::uint16_t>(row_votes | (col_votes << 8));
        }
    }
}

void pass_blend(const Tile& tile, const PixelRowSink& sink, XTransScratch& s) {
    for (std::uint64_t i = kXTransMargin; i < tile.n + kXTransMargin; ++i) {
        for (std::uint64_t j = kXTransMargin; j < tile.m + kXTransMargin; ++j) {
            const std::uint64_t cell = i * kXTransStride + j;
            std::uint64_t row_sum = 0;
            std::uint64_t col_sum = 0;
            for (std::uint64_t q = cell - kXTransStride; q <= cell + kXTransStride;
                 q += kXTransStride) {
                for (std::uint64_t k = q - 1; k <= q + 1; ++k) {
                    // Sums the votes of 3 x 3 cells, each itself a 3 x 3 count, so a sum reaches
                    // at most 81.
                    row_sum += s.votes[k] & 0xFFU;
                    col_sum += s.votes[k] >> 8;
                }
            }
            // The fourth power turns a modest lead into a near decision: sums of 81 and 9 give
            // weights 82^4 = 45212176 and 10^4 = 10000. The + 1 keeps both weights above zero.
            const std::uint64_t wr = (row_sum + 1) * (row_sum + 1) * (row_sum + 1) * (row_sum + 1);
            const std::uint64_t wc = (col_sum + 1) * (col_sum + 1) * (col_sum + 1) * (col_sum + 1);
            const std::uint64_t ws = wr + wc;
            std::array<std::uint64_t, 3> px{};
            for (int ch = 0; ch < 3; ++ch) {
                const std::uint64_t row_value = s.rgb[cell * 6 + ch];
                const std::uint64_t col_value = s.rgb[cell * 6 + 3 + ch];
                // Half of ws rounds to nearest. A weighted mean cannot exceed its larger input, so
                // no clamp is needed, and the products stay far below 64 bits.
                px[ch] = (col_value * wc + ws / 2 + row_value * wr) / ws;
            }
            s.row[j - kXTransMargin] =
                pack_rgb(static_cast<std::uint32_t>(px[0]), static_cast<std::uint32_t>(px[1]),
                         static_cast<std::uint32_t>(px[2]));
        }
        // The span views the row buffer that the next iteration overwrites, so the sink must be
        // done with it, or have copied it, when it returns.
        sink(tile.r0() + i, tile.left, std::span<const PackedRgb>(s.row).first(tile.m));
    }
}

}  // namespace

// Distance across the direction costs 8 times as much as distance along it. In direction 0, one
// step in dx weighs 120, two weigh 30, one step in dy weighs 15 and the corner (2, 2) weighs 120 /
// 36 = 3. Every offset within reach therefore weighs at least 3; offset (0, 0) would divide by
// zero.
std::int64_t xtrans_weight(int direction, std::int64_t dy, std::int64_t dx) {
    const std::int64_t along = direction == 0 ? dx : dy;
    const std::int64_t across = direction == 0 ? dy : dx;
    return kWeightNumerator / (along * along + kAcross * across * across);
}

XTransNeighbourhood build_xtrans_neighbourhood(const std::array<std::uint8_t, 36>& pattern) {
    XTransNeighbourhood t;
    for (std::int64_t r = 0; r < kPeriod; ++r) {
        for (std::int64_t c = 0; c < kPeriod; ++c) {
            const auto p = static_cast<std::size_t>(r * kPeriod + c);
            const std::uint8_t own = pattern[p];
            // Right, left, down, up.
            constexpr std::array<std::array<std::int64_t, 2>, 4> kSteps = {
                {{0, 1}, {0, -1}, {1, 0}, {-1, 0}}};
            // Slot k must follow the order of XTransDirection, since pass_greens picks distances
            // by those names.
            for (std::size_t k = 0; k < 4; ++k) {
                t.green_distance[p][k] = distance_to(pattern, r, c, kSteps[k][0], kSteps[k][1], 1);
                t.same_distance[p][k] = distance_to(pattern, r, c, kSteps[k][0], kSteps[k][1], own);
            }
            for (int d = 0; d < 2; ++d) {
                for (std::int64_t dy = -kReach; dy <= kReach; ++dy) {
                    for (std::int64_t dx = -kReach; dx <= kReach; ++dx) {
                        if (dy == 0 && dx == 0) continue;
                        const std::uint8_t k = pattern[wrap6(r + dy) * kPeriod + wrap6(c + dx)];
                        // Keeps the list index within the six lists when a pattern value is not a
                        // colour.
                        if (k > 2) continue;
                        t.lists[p][static_cast<std::size_t>(d) * 3 + k].push_back(
                            {dy, dx, xtrans_weight(d, dy, dx)});
                    }
                }
            }
        }
    }
    return t;
}

// Sized for the largest tile plus margins. Smaller tiles leave old values in the unused cells,
// which is harmless because each pass reads only cells filled for the current tile.
XTransScratch::XTransScratch()
    : green(kXTransGrid * 2),
      rgb(kXTransGrid * 6),
      lightness(kXTransGrid * 2),
      variation(kXTransGrid * 2),
      votes(kXTransGrid),
      row(kDemosaicTile) {}

PackedRgb interpolate_border_pixel_xtrans(const XTransMosaic& mosaic, std::uint64_t r,
                                          std::uint64_t c) {
    const std::uint64_t w = mosaic.width;
    const std::uint64_t h = mosaic.height;
    const std::span<const std::uint16_t> s = checked_mosaic(mosaic.samples, w, h);
    checked_index(r, h);
    checked_index(c, w);
    auto color = [&](std::uint64_t y, std::uint64_t x) {
        return checked_color(mosaic.pattern[(y % kPeriod) * kPeriod + x % kPeriod]);
    };
    auto window = [&](std::uint64_t reach, std::array<std::uint32_t, 3>& sum,
                      std::array<std::uint32_t, 3>& count) {
        // Compares before subtracting because the coordinates are unsigned: at r = 0 a reach of 1
        // covers rows 0 and 1 and does not wrap.
        for (std::uint64_t y = r < reach ? 0 : r - reach; y <= std::min(h - 1, r + reach); ++y) {
            for (std::uint64_t x = c < reach ? 0 : c - reach; x <= std::min(w - 1, c + reach);
                 ++x) {
                const std::uint8_t k = color(y, x);
                sum[k] += s[y * w + x];
                ++count[k];
            }
        }
    };
    std::array<std::uint32_t, 3> sum3{}, count3{}, sum5{}, count5{};
    window(1, sum3, count3);
    std::array<std::uint32_t, 3> out{};
    for (std::size_t k = 0; k < 3; ++k) {
        if (count3[k] != 0) {
            out[k] = sum3[k] / count3[k];
            continue;
        }
        // All-zero counts mean the 5 x 5 window has not been summed yet. It always counts at least
        // the pixel itself, so it runs once at most, and only if a colour is missing from the 3 x
        // 3 window.
        if (count5 == std::array<std::uint32_t, 3>{}) window(2, sum5, count5);
        out[k] = count5[k] == 0 ? 0 : sum5[k] / count5[k];
    }
    // Must come after the loop, which has filled this slot with an average.
    out[color(r, c)] = s[r * w + c];
    return pack_rgb(out[0], out[1], out[2]);
}

std::expected<void, RawdecError> demosaic_xtrans(CancelFlag cancel, const XTransMosaic& mosaic,
                                                 const LabSetup& lab,
                                                 const XTransNeighbourhood& tables,
                                                 const PixelRowSink& sink, XTransScratch& s,
                                                 TileOrigin origin) {
    // The flag is read only here, so a tile that has started runs to its end.
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const std::uint64_t w = mosaic.width;
    const std::uint64_t h = mosaic.height;
    // The passes reach 9 pixels around the tile: it must lie inside the border band.
    checked_index(2 * kXTransBorder, std::min(w, h));
    checked_index(origin.row0, h - kXTransBorder);
    checked_index(origin.col0, w - kXTransBorder);
    checked_index(kXTransBorder - 1, std::min(origin.row0, origin.col0));
    checked_index(kXTransMaxSample, lab.table.size());
    check_tables(mosaic.pattern, tables);
    const Frame f{checked_mosaic(mosaic.samples, w, h).data(), w, mosaic.pattern};
    // The last tiles are cut at the border band: with h = 300 and row0 = 265, n is min(393, 291) -
    // 265 = 26.
    const Tile tile{origin.row0, origin.col0,
                    std::min(origin.row0 + kDemosaicTile, h - kXTransBorder) - origin.row0,
                    std::min(origin.col0 + kDemosaicTile, w - kXTransBorder) - origin.col0};
    // Cells filled around the tile shrink from 5 to 3, 2, 1 and 0. The candidates need greens 2
    // cells away; each later pass needs its input 1 cell away.
    pass_greens(f, tables, tile, s);
    pass_candidates(f, tables, lab, tile, s);
    pass_variation(tile, s);
    pass_votes(tile, s);
    pass_blend(tile, sink, s);
    return {};
}

std::expected<void, RawdecError> demosaic_xtrans_frame(CancelFlag cancel,
                                                       const XTransMosaic& mosaic,
                                                       const LabSetup& lab,
                                                       const PixelRowSink& sink) {
    checked_mosaic(mosaic.samples, mosaic.width, mosaic.height);
    // Colours are checked before the tables are built from them and before any pixel reaches the
    // sink.
    for (const std::uint8_t k : mosaic.pattern) checked_color(k);
    const XTransNeighbourhood tables = build_xtrans_neighbourhood(mosaic.pattern);
    // The callbacks hold the tables, a local, by reference, so all tiles must be finished when run
    // returns. Tiles share the tables read-only, while each call writes to the scratch it is
    // handed.
    return demosaic_driver::run<XTransScratch>(
        mosaic.width, mosaic.height, kXTransBorder, demosaic_driver::SmallFrame::Parallel, sink,
        [&](std::uint64_t r, std::uint64_t c) {
            return interpolate_border_pixel_xtrans(mosaic, r, c);
        },
        [&](XTransScratch& scratch, TileOrigin origin) {
            return demosaic_xtrans(cancel, mosaic, lab, tables, sink, scratch, origin);
        });
}

}  // namespace tervix::rawdec
