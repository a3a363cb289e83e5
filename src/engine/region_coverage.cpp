// Exact-area coverage of polygons (even-odd rule) and of box and ellipse marquees.
//
// Polygon rows: each plane row is cut at the edges' ends and crossings into sub-bands in which no
// two edges cross; in a sub-band the active edges sorted by x pair up (even-odd), and each pair
// adds, column by column, the area between its two edges as differences between neighbouring
// columns, prefix-summed once per row. All polygon arithmetic is in double precision.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/regions.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

namespace {

struct PolyEdge {
    double x_top = 0.0;
    double y_top = 0.0;
    double y_bottom = 0.0;
    double slope = 0.0;  // dx / dy

    double x_at(double y) const { return active_edge_x(x_top, y_top, slope, y); }
};

// clamp(v, 0, n) of a double as an index (NaN: 0).
std::uint64_t clamp_index(double v, std::uint64_t n) {
    if (!(v > 0.0)) return 0;
    const auto dn = static_cast<double>(n);
    return v >= dn ? n : static_cast<std::uint64_t>(v);
}

// Area left of the vertical line x = j and right of an edge spanning lo..hi, per unit height.
double area_left_of(double j, double lo, double hi) {
    if (lo >= j) return 0.0;
    if (hi <= j) return j - (lo + hi) * 0.5;
    return (j - lo) * (j - lo) / (2.0 * (hi - lo));
}

// The column fraction right of the edge for column k: the area at k + 1 minus the area at k.
double fraction_right(double k, double lo, double hi) {
    return area_left_of(k + 1.0, lo, hi) - area_left_of(k, lo, hi);
}

// Adds sign x height x (coverage right of the edge) as column differences into cells (w + 1).
void add_edge_span(std::span<double> cells, std::uint64_t w, double xa, double xb, double height,
                   double sign) {
    const double lo = std::min(xa, xb);
    const double hi = std::max(xa, xb);
    const std::uint64_t begin = clamp_index(std::floor(lo), w);
    const std::uint64_t end = clamp_index(std::ceil(hi), w);
    // Nothing is accumulated left of the first written column: columns before floor(lo) lie
    // left of the edge, and columns before 0 are not in the plane.
    double prev = 0.0;
    for (std::uint64_t k = begin; k < end; ++k) {
        const double f = fraction_right(static_cast<double>(k), lo, hi);
        cells[k] += sign * height * (f - prev);
        prev = f;
    }
    if (end < w) cells[end] += sign * height * (1.0 - prev);
}

// One row of the polygon: sub-bands between breakpoints, active edges paired by x.
class PolygonRow {
public:
    PolygonRow(std::span<const PolyEdge> edges, std::uint64_t w) : edges_(edges), w_(w) {}

    void render(std::span<const std::uint32_t> bucket, double a, double ox, float* out) {
        cells_.assign(w_ + 1, 0.0);
        breaks_.clear();
        breaks_.push_back(a);
        breaks_.push_back(a + 1.0);
        for (std::uint32_t e : bucket) {
            const PolyEdge& edge = edges_[e];
            if (edge.y_top > a && edge.y_top < a + 1.0) breaks_.push_back(edge.y_top);
            if (edge.y_bottom > a && edge.y_bottom < a + 1.0) breaks_.push_back(edge.y_bottom);
        }
        add_crossings(bucket, a);
        std::stable_sort(breaks_.begin(), breaks_.end(), edge_top_less);
        breaks_.erase(std::unique(breaks_.begin(), breaks_.end()), breaks_.end());
        for (std::size_t b = 0; b + 1 < breaks_.size(); ++b)
            sub_band(bucket, breaks_[b], breaks_[b + 1], ox);
        double sum = 0.0;
        for (std::uint64_t k = 0; k < w_; ++k) {
            sum += cells_[k];
            out[k] = clamp01(static_cast<float>(sum));
        }
    }

private:
    struct Extent {
        double lo;
        double hi;
        std::uint32_t edge;
    };

    // Crossings of two edges strictly inside the row and both edges' y ranges: pairs whose x
    // extents within the row overlap, found by a sweep over the extents sorted by their left end.
    void add_crossings(std::span<const std::uint32_t> bucket, double a) {
        extents_.clear();
        for (std::uint32_t e : bucket) {
            const PolyEdge& edge = edges_[e];
            const double y0 = std::max(a, edge.y_top);
            const double y1 = std::min(a + 1.0, edge.y_bottom);
            const double xa = edge.x_at(y0);
            const double xb = edge.x_at(y1);
            extents_.push_back({std::min(xa, xb), std::max(xa, xb), e});
        }
        std::stable_sort(extents_.begin(), extents_.end(), [](const Extent& p, const Extent& q) {
            return total_order_less(p.lo, q.lo);
        });
        for (std::size_t i = 0; i < extents_.size(); ++i) {
            for (std::size_t j = i + 1; j < extents_.size() && extents_[j].lo <= extents_[i].hi;
                 ++j) {
                const PolyEdge& p = edges_[extents_[i].edge];
                const PolyEdge& q = edges_[extents_[j].edge];
                if (p.slope == q.slope) continue;
                // p.x_top + (y - p.y_top) p.slope = q.x_top + (y - q.y_top) q.slope
                const double y = (q.x_top - p.x_top + p.y_top * p.slope - q.y_top * q.slope) /
                                 (p.slope - q.slope);
                if (!(y > a && y < a + 1.0)) continue;
                if (!(y > p.y_top && y < p.y_bottom && y > q.y_top && y < q.y_bottom)) continue;
                breaks_.push_back(y);
            }
        }
    }

    void sub_band(std::span<const std::uint32_t> bucket, double v, double w, double ox) {
        const double ym = (v + w) * 0.5;
        active_.clear();
        for (std::uint32_t e : bucket) {
            const PolyEdge& edge = edges_[e];
            if (edge.y_top <= ym && ym < edge.y_bottom) active_.push_back({edge.x_at(ym), e});
        }
        std::stable_sort(active_.begin(), active_.end(), [](const Active& p, const Active& q) {
            return total_order_less(p.x, q.x);
        });
        const double height = w - v;
        for (std::size_t i = 0; i + 1 < active_.size(); i += 2) {
            const PolyEdge& left = edges_[active_[i].edge];
            const PolyEdge& right = edges_[active_[i + 1].edge];
            add_edge_span(cells_, w_, left.x_at(v) - ox, left.x_at(w) - ox, height, 1.0);
            add_edge_span(cells_, w_, right.x_at(v) - ox, right.x_at(w) - ox, height, -1.0);
        }
    }

    struct Active {
        double x;
        std::uint32_t edge;
    };

    std::span<const PolyEdge> edges_;
    std::uint64_t w_;
    std::vector<double> cells_;
    std::vector<double> breaks_;
    std::vector<Extent> extents_;
    std::vector<Active> active_;
};

}  // namespace

void fill_polygon_coverage(std::span<const PointF> points, std::uint64_t w, std::uint64_t h,
                           std::span<float> plane, const FrameGeometry& frame) {
    if (w == 0 || h == 0 || points.size() < 3 || plane.size() / w < h) return;
    const auto fw = static_cast<double>(frame.fw);
    const auto fh = static_cast<double>(frame.fh);
    const auto ox = static_cast<double>(frame.x0);
    const auto oy = static_cast<double>(frame.y0);
    std::vector<PolyEdge> edges;
    edges.reserve(points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        const PointF& p = points[i];
        const PointF& q = points[(i + 1) % points.size()];
        const double px = p[0] * fw, py = p[1] * fh, qx = q[0] * fw, qy = q[1] * fh;
        if (!std::isfinite(px) || !std::isfinite(py) || !std::isfinite(qx) || !std::isfinite(qy))
            continue;
        if (py == qy) continue;
        const bool down = py < qy;
        PolyEdge e;
        e.x_top = down ? px : qx;
        e.y_top = down ? py : qy;
        e.y_bottom = down ? qy : py;
        e.slope = ((down ? qx : px) - e.x_top) / (e.y_bottom - e.y_top);
        edges.push_back(e);
    }
    // Row buckets as one index list per row (offsets, then entries), counted first so that the
    // entries are one charged array.
    std::vector<std::uint64_t> first(h + 1, 0);
    const auto rows_of = [&](const PolyEdge& e) {
        return std::pair{clamp_index(std::floor(e.y_top - oy), h),
                         clamp_index(std::ceil(e.y_bottom - oy), h)};
    };
    std::uint64_t total = 0;
    for (const PolyEdge& e : edges) {
        const auto [r0, r1] = rows_of(e);
        for (std::uint64_t r = r0; r < r1; ++r) ++first[r + 1];
        total = sat_add(total, r1 - r0);
    }
    for (std::uint64_t r = 0; r < h; ++r) first[r + 1] += first[r];
    OwnedArray<std::uint32_t> entries =
        unwrap_or_throw(alloc_filled<std::uint32_t>(total, 0, kWorkingBuffersLabel));
    {
        std::vector<std::uint64_t> fill(first.begin(), first.end() - 1);
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const auto [r0, r1] = rows_of(edges[i]);
            for (std::uint64_t r = r0; r < r1; ++r)
                entries[fill[r]++] = static_cast<std::uint32_t>(i);
        }
    }
    parallel_rows(h, 8, [&](std::uint64_t y0, std::uint64_t y1) {
        PolygonRow row(edges, w);
        for (std::uint64_t y = y0; y < y1; ++y) {
            const std::span<const std::uint32_t> bucket(entries.data() + first[y],
                                                        first[y + 1] - first[y]);
            float* out = plane.data() + y * w;
            if (bucket.empty()) {
                std::fill(out, out + w, 0.0f);
                continue;
            }
            row.render(bucket, oy + static_cast<double>(y), ox, out);
        }
    });
}

double disc_rect_area(double u0, double u1, double v0, double v1) {
    u0 = std::max(u0, -1.0);
    u1 = std::min(u1, 1.0);
    if (!(u0 < u1) || !(v0 < v1)) return 0.0;
    double cuts[6] = {u0, u1};
    int n = 2;
    for (double v : {v0, v1}) {
        if (std::fabs(v) < 1.0) {
            const double s = std::sqrt(1.0 - v * v);
            for (double c : {-s, s})
                if (c > u0 && c < u1) cuts[n++] = c;
        }
    }
    std::sort(cuts, cuts + n);
    // Antiderivative of sqrt(1 - u^2).
    const auto g = [](double u) {
        return 0.5 * (std::asin(u) + u * std::sqrt(std::max(0.0, 1.0 - u * u)));
    };
    double area = 0.0;
    for (int i = 0; i + 1 < n; ++i) {
        const double a = cuts[i], b = cuts[i + 1];
        if (!(b > a)) continue;
        const double m = 0.5 * (a + b);
        const double circle = std::sqrt(std::max(0.0, 1.0 - m * m));
        // No crossing lies inside the piece, so the bound found at its middle holds throughout
        // (ties, where the rectangle's edge touches the circle, take the circle).
        const bool top_is_circle = circle <= v1;
        const bool bottom_is_circle = -circle >= v0;
        const double top = top_is_circle ? circle : v1;
        const double bottom = bottom_is_circle ? -circle : v0;
        if (!(top > bottom)) continue;
        const double upper = top_is_circle ? g(b) - g(a) : v1 * (b - a);
        const double lower = bottom_is_circle ? -(g(b) - g(a)) : v0 * (b - a);
        area += upper - lower;
    }
    return area;
}

float marquee_pixel_coverage(const MarqueeShape& s, std::int64_t fx, std::int64_t fy) {
    const auto x = static_cast<float>(fx);
    const auto y = static_cast<float>(fy);
    if (!s.ellipse) {
        const float ox = std::clamp(std::min(x + 1.0f, s.right) - std::max(x, s.left), 0.0f, 1.0f);
        const float oy = std::clamp(std::min(y + 1.0f, s.bottom) - std::max(y, s.top), 0.0f, 1.0f);
        return ox * oy;
    }
    const double cx = (static_cast<double>(s.left) + s.right) * 0.5;
    const double cy = (static_cast<double>(s.top) + s.bottom) * 0.5;
    const double rx = (static_cast<double>(s.right) - s.left) * 0.5;
    const double ry = (static_cast<double>(s.bottom) - s.top) * 0.5;
    const double u0 = (static_cast<double>(fx) - cx) / rx;
    const double u1 = (static_cast<double>(fx) + 1.0 - cx) / rx;
    const double v0 = (static_cast<double>(fy) - cy) / ry;
    const double v1 = (static_cast<double>(fy) + 1.0 - cy) / ry;
    const double nu = std::clamp(0.0, u0, u1);
    const double nv = std::clamp(0.0, v0, v1);
    if (nu * nu + nv * nv >= 1.0) return 0.0f;
    const double fu = std::max(std::fabs(u0), std::fabs(u1));
    const double fv = std::max(std::fabs(v0), std::fabs(v1));
    if (fu * fu + fv * fv <= 1.0) return 1.0f;
    const double a = disc_rect_area(u0, u1, v0, v1) / ((u1 - u0) * (v1 - v0));
    return std::clamp(static_cast<float>(a), 0.0f, 1.0f);
}

void marquee_coverage(float* values, std::uint64_t row, std::uint64_t col_begin,
                      std::uint64_t col_end, const MarqueeShape& shape,
                      const FrameGeometry& frame) {
    const std::int64_t fy = frame_index(row, frame.y0);
    for (std::uint64_t i = col_begin; i < col_end; ++i) {
        const float c = marquee_pixel_coverage(shape, frame_index(i, frame.x0), fy);
        if (c > 0.0f) values[i] = c;
    }
}

}  // namespace tervix::engine
