/*
 * Turns a four-colour mosaic into an oriented RGB image. The mosaic is checked, black-subtracted
 * and scaled in place, and the scaling covers the whole mosaic before any pixel is built, because
 * interpolation reads rows above and below its own. Then each output pixel gets four colour
 * values, from a 2 x 2 block at half size, from an average of neighbours near the edges, or from
 * precomputed direction tables elsewhere. One Finisher, shared by the rows and never changed,
 * blends, converts and stores them; each pixel has its own place in the output, so the stores take
 * no lock.
 */
#include "rawdec/four_color.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "engine/parallel.h"
#include "rawdec/levels.h"

namespace tervix::rawdec {

namespace {

constexpr std::int32_t kFourColorMaxSample = 65535;
constexpr std::uint64_t kCancelRows = 64;
constexpr std::uint64_t kPatternRows = 8;
constexpr float kFourColorFullScale = 65535.0F;
constexpr RawdecReason kWrongSize = "a four-color mosaic of the wrong size";
constexpr RawdecReason kHighlightMode = "a highlight mode other than clip and blend";

struct Step {
    std::int64_t dy;
    std::int64_t dx;
};
// North, north-east, east, south-east, south, south-west, west, north-west.
constexpr std::array<Step, 8> kDirections = {
    {{-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}}};

// The pattern repeats every 8 rows and 2 columns: row 9, column 3 reads entry 1 * 2 + 1 = 3.
std::uint8_t color_at(const std::array<std::uint8_t, 16>& pattern, std::uint64_t row,
                      std::uint64_t col) {
    return pattern[(row % kPatternRows) * 2 + (col & 1U)];
}

// The colour at (y, x) from position (pr, pc), y and x in -2..2.
std::uint8_t relative_color(const std::array<std::uint8_t, 16>& pattern, std::uint64_t pr,
                            std::uint64_t pc, std::int64_t y, std::int64_t x) {
    // Adding one full period keeps the sum from going below zero before it becomes unsigned, and
    // leaves the colour unchanged: pr 0 with y -2 gives row 6.
    const auto row = static_cast<std::uint64_t>(static_cast<std::int64_t>(pr + kPatternRows) + y);
    const auto col = static_cast<std::uint64_t>(static_cast<std::int64_t>(pc + 2) + x);
    return color_at(pattern, row, col);
}

std::int32_t saturated_sample(float v) {
    const std::int32_t i = saturating_i32(v);
    return i < 1 ? 0 : (i > kFourColorMaxSample - 1 ? kFourColorMaxSample : i);
}

// `matrix` holds three rows of four factors, one row per output channel. `out` is borrowed and
// must have room for w x h x 3 values while the rows run.
struct Finisher {
    std::array<float, 12> matrix{};
    std::int32_t clip = 0;
    bool blend = false;
    std::uint64_t w = 0;  // the unoriented output
    std::uint64_t h = 0;
    std::uint8_t flip = 0;
    std::uint16_t* out = nullptr;

    // Highlight blend, conversion to RGB and the oriented store of one output pixel.
    void operator()(std::array<std::int64_t, 4> e, std::uint64_t r, std::uint64_t c) const {
        if (blend && (e[0] > clip || e[1] > clip || e[2] > clip || e[3] > clip)) {
            std::array<float, 4> v{};
            std::array<float, 4> m{};
            for (std::size_t i = 0; i < 4; ++i) {
                v[i] = static_cast<float>(e[i]);
                m[i] = static_cast<float>(std::min<std::int64_t>(e[i], clip));
            }
            // One sum and three differences that are zero when the four values are equal. Applying
            // it twice gives four times the input, so the same function serves as its own inverse,
            // with the factor 0.25 below.
            const auto transform = [](const std::array<float, 4>& x) {
                return std::array<float, 4>{
                    ((x[0] + x[1]) + x[2]) + x[3], ((x[0] - x[1]) + x[2]) - x[3],
                    ((x[0] + x[1]) - x[2]) - x[3], ((x[0] - x[1]) - x[2]) + x[3]};
            };
            std::array<float, 4> a = transform(v);
            const std::array<float, 4> b = transform(m);
            const float spread = (a[1] * a[1] + a[2] * a[2]) + a[3] * a[3];
            // Equal values have no chroma to scale (and 0 / 0 would blacken them).
            const float q = spread == 0.0F
                                ? 0.0F
                                : std::sqrt(((b[1] * b[1] + b[2] * b[2]) + b[3] * b[3]) / spread);
            // a[0], the sum of the unclipped values, is left alone, so only the differences shrink
            // to the size they have after clipping. With values 400, 200, 200, 200 and clip 300,
            // the differences are 200 before and 100 after clipping, q is 0.5, and the result is
            // 325, 225, 225, 225.
            for (std::size_t i = 1; i < 4; ++i) a[i] *= q;
            const std::array<float, 4> back = transform(a);
            for (std::size_t i = 0; i < 4; ++i) {
                const std::int32_t t = saturating_i32(back[i] * 0.25F);
                // Only the lower bound is applied here; the upper one follows after the matrix, in
                // saturated_sample.
                e[i] = t < 0 ? 0 : t;
            }
        }
        const float e0 = static_cast<float>(e[0]);
        const float e1 = static_cast<float>(e[1]);
        const float e2 = static_cast<float>(e[2]);
        const float e3 = static_cast<float>(e[3]);
        std::array<std::uint16_t, 3> rgb{};
        for (std::size_t k = 0; k < 3; ++k) {
            const float* row = matrix.data() + k * 4;
            const float v = ((row[1] * e1 + row[0] * e0) + row[2] * e2) + row[3] * e3;
            rgb[k] = static_cast<std::uint16_t>(saturated_sample(v));
        }
        // Mirroring uses the unoriented size, so it has to come before the swap. For w 6, h 4 and
        // flip 6, pixel (0, 5) mirrors to (3, 5), swaps to (5, 3) and with stride 4 lands at index
        // 23, the last one.
        std::uint64_t rr = (flip & 2U) != 0 ? h - 1 - r : r;
        std::uint64_t cc = (flip & 1U) != 0 ? w - 1 - c : c;
        std::uint64_t stride = w;
        if ((flip & 4U) != 0) {
            std::swap(rr, cc);
            stride = h;
        }
        std::copy(rgb.begin(), rgb.end(), out + (rr * stride + cc) * 3);
    }
};

// Averages each colour over the up to eight neighbours that lie within the image, so it works at
// corners too, where interpolated_pixel would read outside the mosaic.
std::array<std::int64_t, 4> border_pixel(std::span<const std::uint16_t> m, std::uint64_t w,
                                         std::uint64_t h, const std::array<std::uint8_t, 16>& pat,
                                         std::uint64_t r, std::uint64_t c) {
    const bool inside = r > 0 && c > 0 && r + 1 < h && c + 1 < w;
    std::array<std::uint64_t, 4> sum{};
    std::array<std::uint64_t, 4> count{};
    for (std::uint64_t y = r == 0 ? 0 : r - 1; y <= std::min(r + 1, h - 1); ++y) {
        for (std::uint64_t x = c == 0 ? 0 : c - 1; x <= std::min(c + 1, w - 1); ++x) {
            if (y == r && x == c) continue;
            // With all eight neighbours present, those sharing a side count twice and corners
            // once. Where the edge cuts the window, each neighbour counts once.
            const std::uint64_t times = inside && (y == r || x == c) ? 2 : 1;
            const std::uint8_t k = color_at(pat, y, x);
            sum[k] += m[y * w + x] * times;
            count[k] += times;
        }
    }
    std::array<std::int64_t, 4> e{};
    // A colour with no neighbour in the window becomes 0 instead of dividing by zero.
    for (std::size_t k = 0; k < 4; ++k) {
        e[k] = count[k] == 0 ? 0 : static_cast<std::int64_t>(sum[k] / count[k]);
    }
    // The pixel's own colour is its measured sample, whatever the neighbours averaged to.
    e[color_at(pat, r, c)] = m[r * w + c];
    return e;
}

// `s` points at the pixel itself, and the table offsets reach two rows and two columns away, so
// the caller must keep that distance from every edge. `k` is the pixel's own colour and `t` the
// table of the same pattern position.
std::array<std::int64_t, 4> interpolated_pixel(const std::uint16_t* s,
                                               const FourColorPositionTable& t, std::uint8_t k) {
    std::array<std::uint32_t, 8> grad{};
    for (std::size_t d = 0; d < 8; ++d) {
        std::uint32_t g = 0;
        for (const auto& term : t.gradients[d]) {
            g += term.weight * static_cast<std::uint32_t>(
                                   std::abs(static_cast<std::int32_t>(s[term.b]) - s[term.a]));
        }
        grad[d] = g;
    }
    const auto [lo, hi] = std::minmax_element(grad.begin(), grad.end());
    // Directions with little change take part, those across an edge drop out: gradients from 100
    // to 1000 give a threshold of 600. The smallest gradient is never above the threshold, so n is
    // at least 1 when it divides below.
    const std::uint32_t threshold = *lo + (*hi >> 1);
    std::int32_t n = 0;
    std::array<std::int32_t, 4> total{};
    for (std::size_t d = 0; d < 8; ++d) {
        if (grad[d] > threshold) continue;
        ++n;
        for (std::size_t c = 0; c < 4; ++c) {
            if (t.color_weight[d][c] == 0) continue;
            std::int32_t sum = 0;
            for (const auto& term : t.color_terms[d][c]) sum += s[term.offset] * term.weight;
            // Each direction adds its own weighted mean, so directions count equally however many
            // samples they hold.
            total[c] += sum / t.color_weight[d][c];
        }
    }
    const std::int32_t own = s[0];
    std::array<std::int64_t, 4> e{};
    for (std::size_t c = 0; c < 4; ++c) {
        // The mean difference between colour c and the own colour is added to the measured sample.
        // With own 1000, two directions and totals of 2600 for c and 2100 for k, v is 1000 + 500 /
        // 2 = 1250.
        const std::int32_t v = own + (total[c] - total[k]) / n;
        e[c] = c == k ? own : (v < 1 ? 0 : (v > kFourColorMaxSample - 1 ? kFourColorMaxSample : v));
    }
    return e;
}

}  // namespace

// Resolves the pattern once per position, so that the pixel loop only follows offsets. The offsets
// contain `stride`, so the tables fit only a mosaic with that row length.
std::array<FourColorPositionTable, 16> build_four_color_tables(
    const std::array<std::uint8_t, 16>& pattern, std::uint64_t stride) {
    // Signed, because offsets to the rows above are negative.
    const auto w = static_cast<std::int64_t>(stride);
    std::array<FourColorPositionTable, 16> tables;
    for (std::uint64_t pr = 0; pr < kPatternRows; ++pr) {
        for (std::uint64_t pc = 0; pc < 2; ++pc) {
            FourColorPositionTable& t = tables[pr * 2 + pc];
            const std::uint8_t k = pattern[pr * 2 + pc];
            const auto color = [&](std::int64_t y, std::int64_t x) {
                return relative_color(pattern, pr, pc, y, x);
            };
            for (std::size_t d = 0; d < 8; ++d) {
                const std::span<const FourColorBaseTerm> base =
                    d % 2 == 0 ? std::span<const FourColorBaseTerm>(kFourColorAxialTerms)
                               : std::span<const FourColorBaseTerm>(kFourColorDiagonalTerms);
                for (FourColorBaseTerm b : base) {
                    // Two directions share each number of quarter turns. For east, d is 2 and one
                    // turn takes the point (-2, 0) to (0, 2).
                    for (std::size_t turn = 0; turn < d / 2; ++turn) {
                        b = {b.x1, -b.y1, b.x2, -b.y2, b.weight};
                    }
                    // Only pairs of one colour are compared; a pair of different colours would
                    // measure the filters' difference as if it were an edge.
                    if (color(b.y1, b.x1) == color(b.y2, b.x2)) {
                        t.gradients[d].push_back({b.x1 + b.y1 * w, b.x2 + b.y2 * w, b.weight});
                    }
                }
                const auto [dy, dx] = kDirections[d];
                // When the sample two steps along has the pixel's colour, the own-colour mean
                // comes from those two samples alone, and the block below leaves that colour out.
                // Otherwise the block supplies it, and since the block around the neighbour
                // includes the pixel itself, the own colour has a weight in every direction.
                const bool same_two_away = color(2 * dy, 2 * dx) == k;
                for (std::int64_t y = -1; y <= 1; ++y) {
                    for (std::int64_t x = -1; x <= 1; ++x) {
                        const std::uint8_t c = color(dy + y, dx + x);
                        if (same_two_away && c == k) continue;
                        // The block's centre weighs 4, its sides 2 and its corners 1.
                        const auto weight =
                            static_cast<std::int32_t>((2 - std::abs(x)) * (2 - std::abs(y)));
                        t.color_terms[d][c].push_back({(dy + y) * w + dx + x, weight});
                        t.color_weight[d][c] += weight;
                    }
                }
                if (same_two_away) {
                    t.color_terms[d][k].push_back({0, 1});
                    t.color_terms[d][k].push_back({2 * dy * w + 2 * dx, 1});
                    t.color_weight[d][k] += 2;
                }
            }
        }
    }
    return tables;
}

std::expected<FourColorResult, RawdecError> demosaic_four_color(std::span<std::uint16_t> m,
                                                                const PreparedRaw& p,
                                                                const RawDevelopOptions& options,
                                                                CancelFlag cancel) {
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    // Widths of 0 and 1 are turned away before the division, and dividing the size avoids a
    // product w * h that could overflow.
    if (!p.four_color_matrix || w <= 1 || h <= 1 || m.size() / w != h || m.size() % w != 0) {
        return fail_damaged(kWrongSize);
    }
    if (options.highlights != 0 && options.highlights != kHighlightBlend) {
        return fail_not_here(kHighlightMode);
    }
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
    const PreparedRaw::FourColorMatrix& layout = **p.four_color_matrix;
    const std::array<std::uint8_t, 16>& pattern = layout.pattern;
    // Pattern entries index arrays of four, so a larger one is refused before the mosaic is
    // changed.
    for (const std::uint8_t k : pattern) {
        if (k > 3) return fail_damaged(kWrongSize);
    }
    std::optional<std::uint16_t> maximum = subtract_black_and_maximum(m, p);
    // Binning drops the last row or column of an odd side (width 5 gives two output columns from
    // columns 0 to 3), so the maximum is taken again.
    if (options.half_size && ((w | h) & 1U) != 0) maximum = even_area_maximum(m, w, h);
    const DevelopLevels levels = develop_levels(p, options, maximum.value_or(0));
    // The blend starts at the lowest level at which a colour can saturate: factors 2, 1, 1.5 and 1
    // give 65535.
    std::int32_t clip = saturating_i32(kFourColorFullScale * levels.wb[0]);
    for (std::size_t c = 1; c < 4; ++c) {
        clip = std::min(clip, saturating_i32(kFourColorFullScale * levels.wb[c]));
    }
    engine::parallel_for_each_row(h, [&](std::uint64_t y) {
        std::uint16_t* row = m.data() + y * w;
        for (std::uint64_t x = 0; x < w; ++x) {
            const float v = static_cast<float>(row[x]) * levels.scale[color_at(pattern, y, x)];
            row[x] = static_cast<std::uint16_t>(saturated_sample(v));
        }
    });
    if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());

    const std::uint64_t shift = options.half_size ? 1 : 0;
    const std::uint64_t ow = w >> shift;
    const std::uint64_t oh = h >> shift;
    auto image = oriented_output(p, ow, oh);
    if (!image) return std::unexpected(std::move(image.error()));
    // Holds a pointer into the image's samples, so the image is moved into the result only after
    // the last row.
    const Finisher finish{
        layout.matrix,        clip, levels.highlight_mode == kHighlightBlend, ow, oh, p.flip,
        image->samples.data()};
    const std::span<const std::uint16_t> s(m.data(), m.size());
    if (options.half_size) {
        engine::parallel_for_each_row(oh, [&](std::uint64_t a) {
            for (std::uint64_t i = 0; i < ow; ++i) {
                std::array<std::int64_t, 4> e{};
                for (std::uint64_t y = 2 * a; y < 2 * a + 2; ++y) {
                    for (std::uint64_t x = 2 * i; x < 2 * i + 2; ++x) {
                        // Each sample goes to its colour's slot, so a block with all four colours
                        // needs no interpolation.
                        e[color_at(pattern, y, x)] = s[y * w + x];
                    }
                }
                finish(e, a, i);
            }
        });
    } else {
        const auto tables = build_four_color_tables(pattern, w);
        std::atomic<bool> stop{false};
        engine::parallel_for_each_row(h, [&](std::uint64_t r) {
            // One row in 64 polls the caller's flag; `stop` passes the answer to the other
            // workers, whose remaining rows return at once.
            if (r % kCancelRows == 0 && cancel_requested(cancel)) stop.store(true);
            if (stop.load(std::memory_order_relaxed)) return;
            // Two rows at the top and bottom lack neighbours for the tables; at height 5 only row
            // 2 is interpolated.
            const bool border_row = r < 2 || r + 2 >= h;
            for (std::uint64_t c = 0; c < w; ++c) {
                if (border_row || c < 2 || c + 2 >= w) {
                    finish(border_pixel(s, w, h, pattern, r, c), r, c);
                    continue;
                }
                const std::uint64_t position = (r % kPatternRows) * 2 + (c & 1U);
                finish(
                    interpolated_pixel(s.data() + r * w + c, tables[position], pattern[position]),
                    r, c);
            }
        });
        // The partly filled image is dropped here.
        if (stop.load()) return std::unexpected(RawdecError::canceled());
    }
    const float ratio = levels.highlight_mode == kHighlightBlend ? highlight_ratio(levels) : 1.0F;
    return FourColorResult{std::move(*image), ratio};
}

}  // namespace tervix::rawdec
