/*
 * Draws a brush stroke into a float plane, keeping the larger of the old and new value at each
 * pixel. plan_stroke turns the points into a segment chain, clips it to the window and bins the
 * segments into square tiles; cover then runs the tile rows in parallel over that plan, which is
 * read-only by then. Each pixel tests the segments of its tile, takes the solid-core shortcut or
 * calls pixel_coverage, and applies flow or texture. The texture step reads the near list
 * pixel_coverage has just left in the task's scratch, so that order must hold.
 */
#include "engine/masks/stroke_coverage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/masks/dab_texture_kernels.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {
namespace {

// Candidate reach beyond the outer radius: a hair above 1.5 * sqrt(2).
constexpr float kCandidateMargin = 2.1213214f;
// A vector's Euclidean length can be sqrt(2) times its Chebyshev length, so the reaches of square
// tips are multiplied by this.
constexpr float kSqrt2 = 1.4142135f;
// Room reserved in each task's scratch lists.
constexpr std::size_t kCandidateRoom = 64;
constexpr std::size_t kNearRoom = 32;

// Chosen as a template argument, so the pixel loop resolves the shading mode at compile time and
// not per pixel.
enum class Shade : std::uint8_t { Plain, Flow, Textured };

struct CoverageBox {
    float x0, y0, x1, y1;
};

// Converting a float outside the integer's range with a plain cast is undefined, and stroke
// coordinates may be far outside the window, so both roundings go through saturating_cast.
std::int64_t floor_i64(float v) {
    return saturating_cast<std::int64_t>(std::floor(v));
}
std::int64_t ceil_i64(float v) {
    return saturating_cast<std::int64_t>(std::ceil(v));
}

// Overflow can go in just one direction for a given sign of b: subtracting a negative number
// overflows upwards, subtracting a positive one downwards. Clamping keeps the later window
// comparisons correct for extreme origins.
std::int64_t sat_sub_i64(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return r;
}

// Window sizes are unsigned but are compared with signed pixel positions; a plain cast of a huge
// size would turn negative.
std::int64_t to_i64(std::uint64_t v) {
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? std::numeric_limits<std::int64_t>::max()
               : static_cast<std::int64_t>(v);
}

// The ends may run in either direction, so each axis is sorted before it is widened.
CoverageBox end_box(const StrokeSegment& s, float widen) {
    const float ex = s.sx + s.dx;
    const float ey = s.sy + s.dy;
    return {std::min(s.sx, ex) - widen, std::min(s.sy, ey) - widen, std::max(s.sx, ex) + widen,
            std::max(s.sy, ey) + widen};
}

// Euclidean for square tips as well, because it serves the binning test between tile centres and
// segments. The index 0 is a placeholder that is not read.
float distance_to_segment(const StrokeSegment& s, float px, float py) {
    const CoverCandidate c = closest_on_segment(s, 0, px, py, false);
    return std::sqrt(c.metric);
}

// Everything the tile-row tasks share, read-only.
struct StrokeRaster {
    // Filled once by plan_stroke and passed to the row tasks as const. bin_items and boxes hold or
    // follow indices into this vector, so it must not be reordered after planning.
    std::vector<StrokeSegment> segments;
    std::vector<CoverageBox> boxes;        // end boxes widened by the candidate reach W
    std::vector<std::uint32_t> bin_start;  // per tile, into bin_items; one extra end entry
    std::vector<std::uint32_t> bin_items;  // segment indices, increasing within a bin
    TipProfile profile;
    bool square = false;
    float outer = 0.0f;        // R
    float shrink = 0.0f;       // W - D: a candidate box back to the draw reach
    // Metrics are not negative, so a limit of -1 switches the solid-core shortcut off.
    float core_limit = -1.0f;  // metric at or below which a pixel is solid core
    std::int64_t first_col = 0, last_col = 0, first_row = 0, last_row = 0;  // window pixels
    std::int64_t first_tile_col = 0, first_tile_row = 0;
    std::int64_t tile_cols = 0, tile_rows = 0;
    unsigned shift = 3;  // tile side 1 << shift
};

// Segments, clipping, tiles and bins. False when nothing of the stroke reaches the window.
bool plan_stroke(const CoverWindow& win, const StrokeShape& stroke, StrokeRaster& r) {
    r.segments = build_stroke_segments(stroke.points, stroke.radius);
    if (r.segments.empty()) return false;
    r.square = stroke.square;
    r.profile = tip_profile(stroke.radius, stroke.hardness);
    const float outer = r.profile.r0 + r.profile.f;
    r.outer = outer;
    // A drawn pixel has dmin below the outer radius plus half a diagonal, and pixel_coverage looks
    // a full diagonal further for rival segments. Together that is 1.5 * sqrt(2) beyond the outer
    // radius; a smaller reach would drop segments from the near list.
    const float reach_w =
        stroke.square ? (outer + kCandidateMargin) * kSqrt2 : outer + kCandidateMargin;
    const float reach_d = stroke.square ? outer * kSqrt2 + kHalfDiagonal : outer + kHalfDiagonal;
    r.shrink = reach_w - reach_d;
    // A pixel whose centre is this deep lies wholly inside the core. The round metric is squared,
    // so the limit is too: a core radius of 5 gives 4.293 and a limit of about 18.43. A core that
    // is not positive must not be squared, or a thin tip would gain a solid centre.
    const float core = r.profile.r0 - kHalfDiagonal;
    r.core_limit = stroke.square ? core : (core > 0.0f ? core * core : -1.0f);

    // Clip the stroke's bounds, widened by the draw reach, to the window.
    CoverageBox bounds{
        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    for (const auto& s : r.segments) {
        const CoverageBox b = end_box(s, 0.0f);
        bounds = {std::min(bounds.x0, b.x0), std::min(bounds.y0, b.y0), std::max(bounds.x1, b.x1),
                  std::max(bounds.y1, b.y1)};
    }
    const std::int64_t w = to_i64(win.width);
    const std::int64_t h = to_i64(win.height);
    // Positions change here from frame to window pixels. The first column is clamped to at most w
    // while the last stays at most w - 1, so a stroke to the right of the window ends with first >
    // last, and one to the left with a negative last column. Both are caught by the test below, as
    // is an empty overlap in rows.
    r.first_col =
        std::clamp<std::int64_t>(sat_sub_i64(floor_i64(bounds.x0 - reach_d), win.origin_x), 0, w);
    r.last_col = std::min(sat_sub_i64(floor_i64(bounds.x1 + reach_d), win.origin_x), w - 1);
    r.first_row =
        std::clamp<std::int64_t>(sat_sub_i64(floor_i64(bounds.y0 - reach_d), win.origin_y), 0, h);
    r.last_row = std::min(sat_sub_i64(floor_i64(bounds.y1 + reach_d), win.origin_y), h - 1);
    if (r.first_col > r.last_col || r.first_row > r.last_row) return false;

    // Tiles over the clipped bounds; the side grows with the brush.
    r.shift = outer < 12.0f ? 3u : (outer < 40.0f ? 4u : 5u);
    const std::int64_t side = std::int64_t{1} << r.shift;
    r.first_tile_col = r.first_col >> r.shift;
    r.first_tile_row = r.first_row >> r.shift;
    r.tile_cols = (r.last_col >> r.shift) - r.first_tile_col + 1;
    r.tile_rows = (r.last_row >> r.shift) - r.first_tile_row + 1;
    const std::int64_t last_tile_col = r.first_tile_col + r.tile_cols - 1;
    const std::int64_t last_tile_row = r.first_tile_row + r.tile_rows - 1;

    // Bin each segment into the tiles whose centre lies within reach of it, in segment order,
    // then lay the bins out contiguously (a stable counting sort keeps indices increasing).
    const float bin_reach = static_cast<float>(side) * kHalfDiagonal + reach_w + 1.0f;
    const float half_side = static_cast<float>(side) / 2.0f;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;  // (tile, segment)
    const auto tile_of = [&](float v, std::int64_t origin, std::int64_t lo, std::int64_t hi) {
        // Raising negative positions to 0 comes before the shift. A segment outside the clipped
        // area is clamped to an edge tile, and the distance test below then decides whether it
        // belongs there.
        const std::int64_t px = std::max<std::int64_t>(sat_sub_i64(floor_i64(v), origin), 0);
        return std::clamp<std::int64_t>(px >> r.shift, lo, hi);
    };
    for (std::uint32_t k = 0; k < r.segments.size(); ++k) {
        const StrokeSegment& s = r.segments[k];
        const CoverageBox b = end_box(s, reach_w + 1.0f);
        const std::int64_t c0 = tile_of(b.x0, win.origin_x, r.first_tile_col, last_tile_col);
        const std::int64_t c1 = tile_of(b.x1, win.origin_x, r.first_tile_col, last_tile_col);
        const std::int64_t r0 = tile_of(b.y0, win.origin_y, r.first_tile_row, last_tile_row);
        const std::int64_t r1 = tile_of(b.y1, win.origin_y, r.first_tile_row, last_tile_row);
        for (std::int64_t row = r0; row <= r1; ++row) {
            const float cy = static_cast<float>((row << r.shift) + win.origin_y) + half_side;
            for (std::int64_t col = c0; col <= c1; ++col) {
                const float cx = static_cast<float>((col << r.shift) + win.origin_x) + half_side;
                // The box of a long diagonal segment covers many tiles the segment does not come
                // near; this test keeps them out of the bins.
                if (distance_to_segment(s, cx, cy) <= bin_reach) {
                    const auto tile = static_cast<std::uint32_t>(
                        (row - r.first_tile_row) * r.tile_cols + (col - r.first_tile_col));
                    pairs.emplace_back(tile, k);
                }
            }
        }
    }
    const std::size_t tiles = static_cast<std::size_t>(r.tile_cols * r.tile_rows);
    r.bin_start.assign(tiles + 1, 0);
    // Counts go one slot to the right, so the running sum turns them into start offsets in place.
    // Counts of 2, 0 and 3 become the starts 0, 2, 2 and 5, and an empty bin has equal neighbours.
    for (const auto& [tile, k] : pairs) ++r.bin_start[tile + 1];
    for (std::size_t t = 0; t < tiles; ++t) r.bin_start[t + 1] += r.bin_start[t];
    r.bin_items.resize(pairs.size());
    std::vector<std::uint32_t> fill(r.bin_start.begin(), r.bin_start.end() - 1);
    // Pairs were made in segment order and each tile's cursor moves forward, so the indices within
    // a bin increase. joint_wedge_fraction depends on that order, and ties for the nearest segment
    // go to the lower index because of it.
    for (const auto& [tile, k] : pairs) r.bin_items[fill[tile]++] = k;

    r.boxes.reserve(r.segments.size());
    // These boxes omit the extra 1 used for binning, since they are tested against pixel centres
    // directly.
    for (const auto& s : r.segments) r.boxes.push_back(end_box(s, reach_w));
    return true;
}

// One tile-row task's scratch, reused across its pixels.
struct TaskScratch {
    // Both lists are cleared per pixel but keep their capacity, so the pixel loop rarely
    // allocates. Each task owns one, as the contents change from pixel to pixel.
    std::vector<CoverCandidate> candidates;
    std::vector<std::uint32_t> near;
    TextureCache cache;

    TaskScratch() {
        candidates.reserve(kCandidateRoom);
        near.reserve(kNearRoom);
    }
};

// The textured shading factor of one pixel.
float texture_factor(const StrokeRaster& r, const DabTexture& tex, TaskScratch& scratch, float px,
                     float py, bool core_hit, float dmin) {
    // At full coarse fade the blend below reduces to dab_flow, so the sampling is skipped.
    if (tex.coarse_fade >= 1.0f) return tex.dab_flow;
    const bool deep = core_hit || dmin + kHalfDiagonal + 0.001f <= r.profile.r0;
    // Outside the core, pixel_coverage has just filled the near list with the candidates within
    // (dmin + sqrt 2) of the pixel, which is the list the texture mean weighs with.
    TextureContext ctx;
    ctx.px = px;
    ctx.py = py;
    ctx.deep = deep;
    ctx.segments = r.segments;
    // After a core hit the near list still belongs to an earlier pixel, so it must not be handed
    // on. A deep pixel has no use for it: its samples all weigh 1.
    if (!deep) ctx.near = scratch.near;
    ctx.square = false;
    ctx.profile = r.profile;
    ctx.texture = &tex;
    ctx.cache = &scratch.cache;
    // Each grid is sampled when its blend weight is above 0, so outside the transition one of the
    // two costs nothing. With both fades at 0.5, dab_flow 1, fine 0.2 and coarse 0.6, the result
    // is 0.5 + 0.5 * 0.4 = 0.7.
    const double coarse =
        tex.fine_fade < 1.0f ? stroke_pixel_supersample(ctx, tex.coarse_x, tex.coarse_y) : 0.0;
    const double fine =
        tex.fine_fade > 0.0f ? stroke_pixel_supersample(ctx, tex.cells_x, tex.cells_y) : 0.0;
    const double cf = tex.coarse_fade;
    const double ff = tex.fine_fade;
    return static_cast<float>(static_cast<double>(tex.dab_flow) * cf +
                              (1.0 - cf) * (fine * ff + (1.0 - ff) * coarse));
}

template <Shade S>
void run_tile_row(const CoverWindow& win, const StrokeRaster& r, std::int64_t tile_row, float flow,
                  const DabTexture* tex, TaskScratch& scratch) {
    const std::int64_t side = std::int64_t{1} << r.shift;
    const float draw_limit = r.outer + kHalfDiagonal;
    const std::int64_t bin_row = tile_row - r.first_tile_row;
    for (std::int64_t tc = 0; tc < r.tile_cols; ++tc) {
        const std::size_t tile = static_cast<std::size_t>(bin_row * r.tile_cols + tc);
        const std::uint32_t b0 = r.bin_start[tile];
        const std::uint32_t b1 = r.bin_start[tile + 1];
        if (b0 == b1) continue;
        const std::span<const std::uint32_t> bin(r.bin_items.data() + b0, b1 - b0);
        // The bin's boxes are joined and then shrunk from the candidate reach to the draw reach,
        // so the pixel loop skips parts of the tile where nothing can be drawn, while the
        // candidates keep their wider boxes.
        CoverageBox u = r.boxes[bin[0]];
        for (const std::uint32_t k : bin) {
            const CoverageBox& b = r.boxes[k];
            u = {std::min(u.x0, b.x0), std::min(u.y0, b.y0), std::max(u.x1, b.x1),
                 std::max(u.y1, b.y1)};
        }
        u = {u.x0 + r.shrink, u.y0 + r.shrink, u.x1 - r.shrink, u.y1 - r.shrink};
        const std::int64_t col = r.first_tile_col + tc;
        // Pixel x has its centre at x + 0.5, hence the shift by 0.5 before rounding outwards. The
        // limits of the tile keep a pixel from being visited by two tiles, and tile rows from
        // writing to each other's pixel rows.
        const std::int64_t x0 =
            std::max({sat_sub_i64(floor_i64(u.x0 - 0.5f), win.origin_x), col * side, r.first_col});
        const std::int64_t x1 = std::min(
            {sat_sub_i64(ceil_i64(u.x1 - 0.5f), win.origin_x), (col + 1) * side - 1, r.last_col});
        const std::int64_t y0 = std::max(
            {sat_sub_i64(floor_i64(u.y0 - 0.5f), win.origin_y), tile_row * side, r.first_row});
        const std::int64_t y1 = std::min({sat_sub_i64(ceil_i64(u.y1 - 0.5f), win.origin_y),
                                          (tile_row + 1) * side - 1, r.last_row});
        if (x0 > x1 || y0 > y1) continue;

        for (std::int64_t y = y0; y <= y1; ++y) {
            const float py = static_cast<float>(y + win.origin_y) + 0.5f;
            float* row = win.plane.data() + static_cast<std::uint64_t>(y) * win.width;
            for (std::int64_t x = x0; x <= x1; ++x) {
                const float px = static_cast<float>(x + win.origin_x) + 0.5f;
                scratch.candidates.clear();
                bool core_hit = false;
                // An index into the candidates and not a segment number. The first candidate
                // compares with itself and stays 0; the strict test later keeps the earlier of two
                // equal metrics.
                std::size_t best = 0;
                for (const std::uint32_t k : bin) {
                    const CoverageBox& b = r.boxes[k];
                    if (!(px >= b.x0 && px <= b.x1 && py >= b.y0 && py <= b.y1)) continue;
                    const CoverCandidate c = closest_on_segment(r.segments[k], k, px, py, r.square);
                    // One segment that covers the pixel fully settles it, so the rest of the bin
                    // is skipped. The candidate list is then incomplete, and nothing reads it on
                    // this path.
                    if (c.metric <= r.core_limit) {
                        core_hit = true;
                        break;
                    }
                    scratch.candidates.push_back(c);
                    if (c.metric < scratch.candidates[best].metric)
                        best = scratch.candidates.size() - 1;
                }
                float coverage = 0.0f;
                float dmin = std::numeric_limits<float>::infinity();
                if (core_hit) {
                    coverage = 1.0f;
                } else {
                    if (scratch.candidates.empty()) continue;
                    const CoverCandidate& nearest = scratch.candidates[best];
                    dmin = candidate_distance(nearest, r.square);
                    // Also establishes the bound on dmin that pixel_coverage expects. The
                    // candidate boxes reach farther than the tip does, so pixels with candidates
                    // but no paint are common.
                    if (!(dmin < draw_limit)) continue;
                    coverage =
                        pixel_coverage(r.segments, scratch.candidates, r.square, r.profile, px, py,
                                       dmin, nearest.index, nearest.at_end, scratch.near);
                }
                // Written as a negated comparison, so a NaN coverage is skipped together with 0.
                if (!(coverage > 0.0f)) continue;
                float value = coverage;
                if constexpr (S == Shade::Flow) value = coverage * flow;
                if constexpr (S == Shade::Textured) {
                    // texture_factor must follow pixel_coverage for the same pixel, as it weighs
                    // its samples with the near list written there.
                    value = coverage * texture_factor(r, *tex, scratch, px, py, core_hit, dmin);
                }
                // Taking the maximum keeps overlapping paint from building up: a pixel holding 0.8
                // stays at 0.8 when this stroke gives 0.5, and drawing the same stroke twice
                // changes nothing.
                if (value > row[x]) row[x] = value;
            }
        }
    }
}

template <Shade S>
void cover(const CoverWindow& win, const StrokeShape& stroke, float flow, const DabTexture* tex) {
    if (win.width == 0 || win.height == 0 || stroke.points.empty()) return;
    // A window larger than its plane would write past it: draw nothing.
    const auto needed = checked_mul(win.width, win.height);
    // checked_mul gives no value when the product overflows, so that must be tested before it is
    // read.
    if (!needed || win.plane.size() < *needed) return;
    StrokeRaster r;
    if (!plan_stroke(win, stroke, r)) return;
    const auto tile_rows = static_cast<std::uint64_t>(r.tile_rows);
    // The range counts tile rows from 0, and the first tile row is added back below. Tasks share
    // the plan but build their own scratch, and different tile rows write different pixel rows, so
    // no locking is needed.
    parallel_rows(tile_rows, 1, [&](std::uint64_t begin, std::uint64_t end) {
        TaskScratch scratch;
        for (std::uint64_t i = begin; i < end; ++i) {
            run_tile_row<S>(win, r, r.first_tile_row + static_cast<std::int64_t>(i), flow, tex,
                            scratch);
        }
    });
}

}  // namespace

// Merges points until the path since the last anchor is at least a quarter of the radius long.
// With radius 8 the step is 2, so points at x = 0, 1, 2 and 3 give the pieces 0 to 2 and 2 to 3.
// Each piece starts where the last one ended, which the shared vertices in joint_wedge_fraction
// rely on.
std::vector<StrokeSegment> build_stroke_segments(std::span<const std::array<float, 2>> points,
                                                 float radius) {
    std::vector<StrokeSegment> segments;
    if (points.empty()) return segments;
    const float step_min = radius * 0.25f;
    std::array<float, 2> anchor = points[0];
    float since_anchor = 0.0f;
    for (std::size_t i = 1; i < points.size(); ++i) {
        const float dx = points[i][0] - points[i - 1][0];
        const float dy = points[i][1] - points[i - 1][1];
        since_anchor += std::sqrt(dx * dx + dy * dy);
        // With a radius of 0 the step is 0 as well; the second test then keeps repeated points
        // from adding pieces of zero length.
        if (since_anchor >= step_min && since_anchor > 0.0f) {
            segments.push_back(make_segment(anchor[0], anchor[1], points[i][0], points[i][1]));
            anchor = points[i];
            since_anchor = 0.0f;
        }
    }
    // Adds the remainder shorter than a step, so the stroke reaches its last point. A single
    // point, or a run of equal ones, gives one zero-length piece and so a dot.
    if (since_anchor > 0.0f || segments.empty()) {
        const auto& last = points.back();
        segments.push_back(make_segment(anchor[0], anchor[1], last[0], last[1]));
    }
    return segments;
}

// Averages the texture over a cols by rows grid in the pixel, weighting each sample by how much
// the tip covers it, so texture outside the stroke does not tint an edge pixel. Deep pixels use
// equal weights.
double stroke_pixel_supersample(const TextureContext& ctx, std::uint64_t cols, std::uint64_t rows) {
    const DabTexture& tex = *ctx.texture;
    TextureCache& cache = *ctx.cache;
    const auto cols_f = static_cast<float>(cols);
    const auto rows_f = static_cast<float>(rows);
    // A hard profile is 1 or 0 at a point, so single samples would make the weights jump as the
    // edge crosses them; the average over the sub-cell changes gradually.
    const bool weigh_exact = ctx.profile.f <= 0.0f;  // a hard edge: average the footprint
    double weights = 0.0;
    double weighted = 0.0;
    double plain = 0.0;
    // Sub-samples in row-major order, their texture taken four at a time; the last group is
    // padded with its final sample.
    const std::uint64_t total = cols * rows;
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    for (std::uint64_t k0 = 0; k0 < total; k0 += 4) {
        const std::uint64_t count = std::min<std::uint64_t>(4, total - k0);
        float xs[4];
        float ys[4];
        float ts[4];
        for (std::uint64_t m = 0; m < 4; ++m) {
            if (m < count) {
                xs[m] = ctx.px - 0.5f + (static_cast<float>(j) + 0.5f) / cols_f;
                ys[m] = ctx.py - 0.5f + (static_cast<float>(i) + 0.5f) / rows_f;
                if (++j == cols) {
                    j = 0;
                    ++i;
                }
            } else {
                // dab_texture_sample4 is given four positions each time. A 3 by 3 grid makes
                // groups of 4, 4 and 1, the last filled with three copies that the summing loop
                // leaves out.
                xs[m] = xs[count - 1];
                ys[m] = ys[count - 1];
            }
        }
        dab_texture_sample4(tex, cache, xs, ys, ts);
        for (std::uint64_t m = 0; m < count; ++m) {
            const float x = xs[m];
            const float y = ys[m];
            const double t = ts[m];
            plain += t;
            double weight = 1.0;
            if (!ctx.deep) {
                if (ctx.near.empty()) continue;
                const CoverCandidate c = nearest_of(ctx.segments, ctx.near, x, y, ctx.square);
                const float dist = candidate_distance(c, ctx.square);
                if (weigh_exact) {
                    const StrokeSegment& s = ctx.segments[c.index];
                    // Used when the sample lies exactly on an end point, where the vector has no
                    // direction.
                    float nx = 1.0f;
                    float ny = 0.0f;
                    if (c.at_end || s.length == 0.0f) {
                        const float len = std::sqrt(c.vx * c.vx + c.vy * c.vy);
                        if (len > 0.0f) {
                            nx = c.vx / len;
                            ny = c.vy / len;
                        }
                    } else {
                        // Beside the segment the distance grows along its normal, the direction
                        // turned by 90 degrees.
                        nx = -s.uy;
                        ny = s.ux;
                    }
                    // Sub-cells need not be square, so each component is scaled by its own side
                    // before sorting. For normal (0.6, 0.8) on a 2 by 4 grid the widths are 0.3
                    // and 0.2, and x becomes the larger.
                    const float ax = std::fabs(nx) / cols_f;
                    const float ay = std::fabs(ny) / rows_f;
                    weight = brush_footprint_coverage(ctx.profile.r0, ctx.profile.f, dist,
                                                      std::max(ax, ay), std::min(ax, ay));
                } else {
                    weight = profile_value(ctx.profile, dist);
                }
            }
            if (!(weight > 0.0)) continue;
            weights += weight;
            weighted += weight * t;
        }
    }
    // If no sample had weight, dividing by the sum would give NaN, so the unweighted mean of the
    // texture is returned instead.
    if (weights > 0.0) return weighted / weights;
    return plain / static_cast<double>(total);
}

// Writes bare coverage; the flow of 1 is not read in this mode.
void cover_stroke(const CoverWindow& window, const StrokeShape& stroke) {
    cover<Shade::Plain>(window, stroke, 1.0f, nullptr);
}

// The flow scales the coverage before the maximum is taken, so overlaps within the stroke do not
// exceed it.
void cover_stroke_flow(const CoverWindow& window, const StrokeShape& stroke, float flow) {
    cover<Shade::Flow>(window, stroke, flow, nullptr);
}

void cover_stroke_textured(const CoverWindow& window, const StrokeShape& stroke,
                           const DabTexture& texture) {
    // Works on a copy with the square flag cleared, because texture_factor weighs its samples by
    // round distance. Leaving the flag set would measure shape and texture with two different
    // metrics.
    StrokeShape round = stroke;
    round.square = false;
    cover<Shade::Textured>(window, round, 1.0f, &texture);
}

}  // namespace tervix::engine
