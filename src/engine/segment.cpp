/*
 * Splits a picture into segments of similar colour and turns the result into small coverage grids.
 * segment_graph links neighbouring pixels by edges weighted with their colour distance, sorts
 * these, and merges pixels through a union-find forest, first by similarity and then by minimum
 * size. Each label is the pixel index of its segment's root, so labels are neither consecutive nor
 * ordered by size. region_coverage_grid measures the segment under one point per grid cell, and
 * fill_uncovered_cells then repairs grids finer than the label map. segment_downscale can shrink
 * the picture beforehand.
 */
#include "engine/segment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "engine/numeric.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

namespace {

// An edge between two neighbouring pixels. The ends stay pixel indices throughout; the merge
// passes look up their current roots each time.
struct SegmentEdge {
    float weight;
    std::uint32_t a;
    std::uint32_t b;
};

// Alpha plays no part. A NaN channel gives a NaN distance, which the similarity pass of
// segment_graph never merges on.
float rgb_distance(const float* p, const float* q) {
    const float dr = p[0] - q[0], dg = p[1] - q[1], db = p[2] - q[2];
    return std::sqrt(dr * dr + dg * dg + db * db);
}

// The edges in ascending total order of their weights, equal weights in their order of creation:
// a stable least-significant-digit radix sort on the order key, which is what a stable sort with
// the segmentation edges' comparison gives.
void sort_edges(std::vector<SegmentEdge>& edges) {
    // Flipping the top bit makes the signed order key sort correctly as unsigned bytes. The list
    // must not be empty, since its first edge is read below.
    const auto key = [](const SegmentEdge& e) {
        return static_cast<std::uint32_t>(total_order_key(e.weight)) ^ 0x80000000u;
    };
    std::vector<SegmentEdge> other(edges.size());
    for (int shift = 0; shift < 32; shift += 8) {
        std::uint64_t count[257] = {};
        // Counts go one slot up so that the running sum leaves in count[d] the first position of
        // digit d. Digits 2, 0, 2 give starts of 0 for digit 0 and 1 for digit 2, so the edges
        // land at 1, 0 and 2, with equal digits in their old order.
        for (const SegmentEdge& e : edges) ++count[((key(e) >> shift) & 0xFFu) + 1];
        // When all edges share this byte the pass would change nothing.
        if (count[((key(edges.front()) >> shift) & 0xFFu) + 1] == edges.size()) continue;
        for (int b = 0; b < 256; ++b) count[b + 1] += count[b];
        for (const SegmentEdge& e : edges) other[count[(key(e) >> shift) & 0xFFu]++] = e;
        edges.swap(other);
    }
}

}  // namespace

// Each step points x at its grandparent, which shortens the path for later lookups: with 5 -> 3 ->
// 1, a lookup of 5 links it straight to 1.
std::uint32_t find_segment(SegmentForest& forest, std::uint32_t x) {
    std::vector<std::uint32_t>& p = forest.parent;
    while (p[x] != x) {
        p[x] = p[p[x]];
        x = p[x];
    }
    return x;
}

// Both arguments must be distinct roots; passing the same root twice would double its size.
// Hanging the smaller tree under the larger keeps paths short, and a tie keeps a. The threshold is
// left for the caller to update.
std::uint32_t union_segments(SegmentForest& forest, std::uint32_t a, std::uint32_t b) {
    std::uint32_t keep = a;
    std::uint32_t child = b;
    if (forest.size[a] < forest.size[b]) std::swap(keep, child);
    forest.parent[child] = keep;
    forest.size[keep] += forest.size[child];
    return keep;
}

RgbaImage segment_downscale(const RgbaImage& picture, std::uint32_t limit) {
    const std::uint64_t w = picture.width, h = picture.height;
    const std::uint64_t longer = std::max(w, h);
    if (limit >= longer) return picture.clone();
    // The floor of 1 keeps thin pictures alive: 1000 x 2 at limit 100 would otherwise come out
    // with 0 rows.
    const std::uint64_t nw = std::max<std::uint64_t>(1, w * limit / longer);
    const std::uint64_t nh = std::max<std::uint64_t>(1, h * limit / longer);
    RgbaImage out = RgbaImage::create(nw, nh);
    std::vector<std::uint32_t> count(nw * nh, 0);
    for (std::uint64_t sy = 0; sy < h; ++sy) {
        const std::uint64_t ty = std::min(nh - 1, sy * nh / h);
        const float* src = picture.row(sy);
        float* dst_row = out.row(ty);
        std::uint32_t* count_row = count.data() + ty * nw;
        for (std::uint64_t sx = 0; sx < w; ++sx) {
            const std::uint64_t tx = std::min(nw - 1, sx * nw / w);
            // Every source pixel is added to exactly one target pixel, which makes this an area
            // average. The sums need the new image to start at zero.
            for (int c = 0; c < 4; ++c) dst_row[4 * tx + c] += src[4 * sx + c];
            ++count_row[tx];
        }
    }
    for (std::uint64_t i = 0; i < nw * nh; ++i) {
        // A picture with columns but no rows still gets one output row that no pixel reached;
        // dividing by 1 avoids 0 / 0.
        const float n = count[i] == 0 ? 1.0f : static_cast<float>(count[i]);
        for (int c = 0; c < 4; ++c) out.data[4 * i + c] /= n;
    }
    return out;
}

std::vector<std::uint32_t> segment_graph(const RgbaImage& picture, float k,
                                         std::uint32_t min_size) {
    const std::uint64_t w = picture.width, h = picture.height;
    const std::uint64_t n = w * h;
    if (n == 0) return {};
    // Labels are 32-bit pixel indices: the caller's pictures are a few hundred pixels a side.
    if (n > std::numeric_limits<std::uint32_t>::max()) return {};
    std::vector<SegmentEdge> edges;
    edges.reserve(2 * n);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            const auto i = static_cast<std::uint32_t>(y * w + x);
            const float* p = picture.row(y) + 4 * x;
            // Only right and lower neighbours are linked, so each adjacent pair appears once and
            // 2n slots are enough.
            if (x + 1 < w) edges.push_back({rgb_distance(p, p + 4), i, i + 1});
            if (y + 1 < h)
                edges.push_back({rgb_distance(p, picture.row(y + 1) + 4 * x), i,
                                 static_cast<std::uint32_t>(i + w)});
        }
    }
    if (!edges.empty()) sort_edges(edges);
    SegmentForest f;
    f.parent.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) f.parent[i] = i;
    f.size.assign(n, 1);
    f.threshold.assign(n, k);
    for (const SegmentEdge& e : edges) {
        const std::uint32_t ra = find_segment(f, e.a);
        const std::uint32_t rb = find_segment(f, e.b);
        // Written as a negated <= so that a NaN weight is skipped.
        if (ra == rb || !(e.weight <= std::min(f.threshold[ra], f.threshold[rb]))) continue;
        const std::uint32_t root = union_segments(f, ra, rb);
        // Edges arrive in ascending order, so this weight is the largest merged into the segment
        // so far. The allowance on top shrinks with size: with k = 0.5, two pixels joined at 0.1
        // get 0.1 + 0.25 = 0.35.
        f.threshold[root] = e.weight + k / static_cast<float>(f.size[root]);
    }
    // Undersized segments join a neighbour across their earliest edge in sorted order, whatever
    // its weight. Sizes only grow, so afterwards a segment below min_size can remain only if it
    // fills the whole picture. Thresholds are no longer read, hence not updated.
    for (const SegmentEdge& e : edges) {
        const std::uint32_t ra = find_segment(f, e.a);
        const std::uint32_t rb = find_segment(f, e.b);
        if (ra != rb && (f.size[ra] < min_size || f.size[rb] < min_size)) union_segments(f, ra, rb);
    }
    std::vector<std::uint32_t> labels(n);
    for (std::uint32_t i = 0; i < n; ++i) labels[i] = find_segment(f, i);
    return labels;
}

std::vector<std::uint8_t> region_coverage_grid(std::span<const std::uint32_t> labels,
                                               std::uint64_t width, std::uint64_t height, float x,
                                               float y, std::uint32_t cells) {
    const std::uint64_t c = cells;
    std::vector<std::uint8_t> grid(c * c, 0);
    if (c == 0 || width == 0 || height == 0 || labels.size() != width * height) return grid;
    const auto pick = [](float f, std::uint64_t n) {
        const float v = f * static_cast<float>(n);
        // A fraction of 1 gives n, one past the end, and is pulled back to the last pixel.
        return std::min(n - 1, saturating_cast<std::uint64_t>(v));
    };
    const std::uint64_t px = pick(x, width);
    const std::uint64_t py = pick(y, height);
    const std::uint32_t u = labels[py * width + px];
    std::vector<std::uint32_t> total(c * c, 0);
    std::vector<std::uint32_t> hits(c * c, 0);
    for (std::uint64_t row = 0; row < height; ++row) {
        const std::uint64_t gy = std::min(c - 1, row * c / height);
        for (std::uint64_t col = 0; col < width; ++col) {
            const std::uint64_t cell = gy * c + std::min(c - 1, col * c / width);
            ++total[cell];
            if (labels[row * width + col] == u) ++hits[cell];
        }
    }
    for (std::uint64_t i = 0; i < c * c; ++i)
        if (total[i] > 0)
            grid[i] =
                static_cast<std::uint8_t>(static_cast<std::uint64_t>(hits[i]) * 255 / total[i]);
    return grid;
}

namespace {

// Per cell index along one axis of n pixels cut into c cells: the covered cell whose values it
// takes (itself when some pixel falls into it).
std::vector<std::uint64_t> covered_source_cells(std::uint64_t n, std::uint64_t c) {
    std::vector<bool> covered(c, false);
    for (std::uint64_t i = 0; i < n; ++i) covered[std::min(c - 1, i * c / n)] = true;
    // The value c marks a cell with no source yet. Two pixels over four cells cover cells 0 and 2,
    // giving sources 0, 0, 2, 2.
    std::vector<std::uint64_t> source(c, c);
    std::uint64_t last = c;
    for (std::uint64_t g = 0; g < c; ++g) {
        if (covered[g]) last = g;
        source[g] = last;
    }
    // Leading cells before the first covered one take that one.
    std::uint64_t first = 0;
    while (first < c && !covered[first]) ++first;
    for (std::uint64_t g = 0; g < c && source[g] == c; ++g) source[g] = first;
    return source;
}

}  // namespace

void fill_uncovered_cells(std::span<std::uint8_t> grid, std::uint64_t width, std::uint64_t height,
                          std::uint32_t cells) {
    const std::uint64_t c = cells;
    if (c == 0 || width == 0 || height == 0 || grid.size() != c * c) return;
    // With at least as many pixels as cells on both axes, every cell already holds a pixel.
    if (width >= c && height >= c) return;
    const std::vector<std::uint64_t> from_col = covered_source_cells(width, c);
    const std::vector<std::uint64_t> from_row = covered_source_cells(height, c);
    // Every read is of a cell covered on both axes, which keeps its own value: the grid can be
    // filled in place.
    for (std::uint64_t gy = 0; gy < c; ++gy)
        for (std::uint64_t gx = 0; gx < c; ++gx)
            grid[gy * c + gx] = grid[from_row[gy] * c + from_col[gx]];
}

// Counts distinct values, since the largest label says nothing about how many there are.
std::uint64_t label_count(std::span<const std::uint32_t> labels) {
    return std::unordered_set<std::uint32_t>(labels.begin(), labels.end()).size();
}

}  // namespace tervix::engine
