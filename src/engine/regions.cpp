// The region rasteriser: each region drawn into one scratch plane, then folded into the mask.
#include "engine/regions.h"

#include <algorithm>
#include <cmath>

#include "engine/field_kernels.h"
#include "engine/mask_kernels.h"
#include "engine/masks/stroke_coverage.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

void fill_zero(std::span<float> plane) {
    parallel_rows(plane.size(), kValueChunk, [&](std::uint64_t i0, std::uint64_t i1) {
        std::fill(plane.begin() + static_cast<std::ptrdiff_t>(i0),
                  plane.begin() + static_cast<std::ptrdiff_t>(i1), 0.0f);
    });
}

// Channel values of a range region, one per image pixel (none for the "depth" channel without a
// depth plane).
std::vector<float> range_channel(const RangeRegion& r, const RgbaImage& image,
                                 const std::vector<float>* depth) {
    if (r.channel == "depth") return depth ? *depth : std::vector<float>{};
    if (r.channel == "contrast") return local_contrast_channel(image);
    std::vector<float> v(image.pixel_count());
    enum class Pick { Red, Green, Blue, Saturation, Luma };
    const Pick pick = r.channel == "red"          ? Pick::Red
                      : r.channel == "green"      ? Pick::Green
                      : r.channel == "blue"       ? Pick::Blue
                      : r.channel == "saturation" ? Pick::Saturation
                                                  : Pick::Luma;
    const float* px = image.data.data();
    parallel_rows(v.size(), 4096, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float R = srgb_encode_nonnegative(px[4 * i]);
            const float G = srgb_encode_nonnegative(px[4 * i + 1]);
            const float B = srgb_encode_nonnegative(px[4 * i + 2]);
            float out = 0.0f;
            switch (pick) {
                case Pick::Red:
                    out = R;
                    break;
                case Pick::Green:
                    out = G;
                    break;
                case Pick::Blue:
                    out = B;
                    break;
                case Pick::Saturation: {
                    const float mx = std::max({R, G, B});
                    const float mn = std::min({R, G, B});
                    out = mx <= 0.000001f ? 0.0f : std::clamp((mx - mn) / mx, 0.0f, 1.0f);
                    break;
                }
                case Pick::Luma:
                    out = luma709(R, G, B);
                    break;
            }
            v[i] = out;
        }
    });
    return v;
}

void fill_marquee(const MarqueeRegion& m, std::span<float> scratch, std::uint64_t w,
                  std::uint64_t h, const FrameGeometry& frame) {
    const auto fw = static_cast<float>(frame.fw);
    const auto fh = static_cast<float>(frame.fh);
    MarqueeShape s;
    s.left = fw * std::min(m.x0, m.x1);
    s.right = fw * std::max(m.x0, m.x1);
    s.top = fh * std::min(m.y0, m.y1);
    s.bottom = fh * std::max(m.y0, m.y1);
    s.ellipse = m.shape == "ellipse";
    if (!(s.right - s.left >= 0.000001f) || !(s.bottom - s.top >= 0.000001f)) return;
    // Plane rows and columns the shape can touch, clamped to the plane.
    const auto span_of = [](float lo, float hi, std::int64_t origin, std::uint64_t n) {
        const double a = std::floor(static_cast<double>(lo)) - static_cast<double>(origin);
        const double b = std::ceil(static_cast<double>(hi)) - static_cast<double>(origin);
        const auto dn = static_cast<double>(n);
        const auto c = [&](double v) {
            return v <= 0.0 ? std::uint64_t{0} : v >= dn ? n : static_cast<std::uint64_t>(v);
        };
        return std::pair{c(a), c(b)};
    };
    const auto [r0, r1] = span_of(s.top, s.bottom, frame.y0, h);
    const auto [c0, c1] = span_of(s.left, s.right, frame.x0, w);
    if (r0 >= r1 || c0 >= c1) return;
    parallel_for_each_row(r1 - r0, [&](std::uint64_t k) {
        const std::uint64_t y = r0 + k;
        marquee_coverage(scratch.data() + y * w, y, c0, c1, s, frame);
    });
}

void fill_range(const RangeRegion& r, const RgbaImage& image, const std::vector<float>* depth,
                std::span<float> scratch) {
    const std::vector<float> values = range_channel(r, image, depth);
    const std::size_t n = std::min(values.size(), scratch.size());
    range_window(scratch.first(n), std::span<const float>(values).first(n),
                 range_window_of(r.lo, r.hi, r.soft));
}

}  // namespace

std::vector<PointF> corner_cut_path(std::span<const PointF> points, float smooth) {
    std::vector<PointF> out(points.begin(), points.end());
    const int passes = static_cast<int>(std::round(std::clamp(smooth, 0.0f, 1.0f) * 3.0f));
    for (int p = 0; p < passes && out.size() >= 3; ++p) {
        std::vector<PointF> next;
        next.reserve(out.size() * 2);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const PointF& a = out[i];
            const PointF& b = out[(i + 1) % out.size()];
            next.push_back({0.75f * a[0] + 0.25f * b[0], 0.75f * a[1] + 0.25f * b[1]});
            next.push_back({0.25f * a[0] + 0.75f * b[0], 0.25f * a[1] + 0.75f * b[1]});
        }
        out = std::move(next);
    }
    return out;
}

std::vector<PointF> bezier_outline(std::span<const AnchorF> anchors) {
    std::vector<PointF> out;
    if (anchors.size() == 1) out.push_back({anchors[0][0], anchors[0][1]});
    if (anchors.size() < 2) return out;
    for (std::size_t i = 0; i < anchors.size(); ++i) {
        const AnchorF& a = anchors[i];
        const AnchorF& b = anchors[(i + 1) % anchors.size()];
        if (a[2] == 0.0f && a[3] == 0.0f && b[2] == 0.0f && b[3] == 0.0f) {
            out.push_back({a[0], a[1]});
            continue;
        }
        const PointF p0{a[0], a[1]};
        const PointF p1{a[0] + a[2], a[1] + a[3]};
        const PointF p2{b[0] - b[2], b[1] - b[3]};
        const PointF p3{b[0], b[1]};
        for (int k = 0; k < 16; ++k) {
            const float t = static_cast<float>(k) / 16.0f;
            const float u = 1.0f - t;
            const float c0 = u * u * u, c1 = 3.0f * t * u * u, c2 = 3.0f * t * t * u,
                        c3 = t * t * t;
            out.push_back({c0 * p0[0] + c1 * p1[0] + c2 * p2[0] + c3 * p3[0],
                           c0 * p0[1] + c1 * p1[1] + c2 * p2[1] + c3 * p3[1]});
        }
    }
    return out;
}

Rgb sample_color_at(const RgbaImage& image, float x, float y, const FrameGeometry& frame) {
    if (image.width == 0 || image.height == 0) return {0.0f, 0.0f, 0.0f};
    const auto pick = [](float v, std::uint64_t size, std::int64_t origin, std::uint64_t n) {
        const auto t =
            std::max<std::int64_t>(0, saturating_cast<std::int64_t>(v * static_cast<float>(size)));
        std::int64_t at = 0;
        if (__builtin_sub_overflow(t, origin, &at)) at = origin < 0 ? INT64_MAX : 0;
        return static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(at, 0, static_cast<std::int64_t>(n - 1)));
    };
    const std::uint64_t col = pick(x, frame.fw, frame.x0, image.width);
    const std::uint64_t row = pick(y, frame.fh, frame.y0, image.height);
    const float* p = image.row(row) + 4 * col;
    return {p[0], p[1], p[2]};
}

void fill_color_key(const RgbaImage& image, std::span<const Rgb> colours, float tolerance,
                    bool luma, std::span<float> scratch) {
    if (colours.empty()) return;
    std::vector<float> ref_luma;
    for (const Rgb& c : colours) ref_luma.push_back(luma709(c[0], c[1], c[2]));
    const float tol = std::max(std::clamp(tolerance, 0.0f, 1.0f), 0.0001f);
    const float soft = std::max(0.35f * tol, 0.0001f);
    const std::uint64_t n = std::min<std::uint64_t>(scratch.size(), image.pixel_count());
    const float* px = image.data.data();
    parallel_rows(n, 4096, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float r = px[4 * i], g = px[4 * i + 1], b = px[4 * i + 2];
            const float l = luma709(r, g, b);
            float d = std::numeric_limits<float>::infinity();
            for (std::size_t k = 0; k < colours.size(); ++k) {
                float dk = 0.0f;
                if (luma) {
                    dk = std::fabs(l - ref_luma[k]);
                } else {
                    const float dr = r - colours[k][0], dg = g - colours[k][1],
                                db = b - colours[k][2];
                    dk = std::sqrt(dr * dr + dg * dg + db * db);
                }
                d = std::min(d, dk);
                if (d <= tol) break;
            }
            scratch[i] = 1.0f - smoothstep_between(tol, tol + soft, d);
        }
    });
}

void stamp_region_brush(std::span<const PointF> points, float radius, std::uint64_t w,
                        std::uint64_t h, std::span<float> scratch, const FrameGeometry& frame) {
    if (w == 0 || h == 0 || points.empty()) return;
    const auto fw = static_cast<float>(frame.fw);
    const auto fh = static_cast<float>(frame.fh);
    std::vector<std::array<float, 2>> px;
    px.reserve(points.size());
    for (const PointF& p : points) {
        const std::array<float, 2> q{p[0] * fw, p[1] * fh};
        if (std::isfinite(q[0]) && std::isfinite(q[1])) px.push_back(q);
    }
    if (px.empty()) return;
    float r = radius * static_cast<float>(std::min(frame.fw, frame.fh));
    if (!(r >= 0.0001f)) r = 0.0001f;
    if (!std::isfinite(r)) r = std::numeric_limits<float>::max();
    cover_stroke(CoverWindow{scratch, w, h, frame.x0, frame.y0}, StrokeShape{px, r, 1.0f, false});
}

std::vector<Region> extend_edge_marquees(std::span<const Region> regions) {
    std::vector<Region> out(regions.begin(), regions.end());
    for (Region& r : out) {
        auto* m = std::get_if<MarqueeRegion>(&r);
        if (!m || m->shape == "ellipse") continue;
        // NaN-ignoring minimum and maximum (a NaN pair stays NaN).
        const auto lo = [](float a, float b) { return a != a ? b : b != b ? a : std::min(a, b); };
        const auto hi = [](float a, float b) { return a != a ? b : b != b ? a : std::max(a, b); };
        float xa = lo(m->x0, m->x1), ya = lo(m->y0, m->y1);
        float xb = hi(m->x0, m->x1), yb = hi(m->y0, m->y1);
        const auto low_edge = [](float v) { return v != v || v > 0.0f ? v : -4.0f; };
        const auto high_edge = [](float v) { return v != v || v < 1.0f ? v : 5.0f; };
        m->x0 = low_edge(xa);
        m->y0 = low_edge(ya);
        m->x1 = high_edge(xb);
        m->y1 = high_edge(yb);
    }
    return out;
}

bool regions_need_pixels(std::string_view regions_text) {
    auto regions = parse_regions_json(regions_text);
    if (!regions) return false;
    for (const Region& r : *regions)
        if (std::holds_alternative<KeyRegion>(r) || std::holds_alternative<SamplesRegion>(r))
            return true;
    return false;
}

bool regions_need_whole_frame(std::string_view regions_text) {
    auto regions = parse_regions_json(regions_text);
    if (!regions) return false;
    return std::any_of(regions->begin(), regions->end(), [](const Region& r) {
        const auto* range = std::get_if<RangeRegion>(&r);
        return std::holds_alternative<KeyRegion>(r) || std::holds_alternative<SamplesRegion>(r) ||
               (range && range->channel == "contrast");
    });
}

void rasterize_regions(std::span<float> plane, std::span<const Region> regions,
                       const RgbaImage& image, const std::vector<float>* depth, std::uint64_t w,
                       std::uint64_t h, const FrameGeometry& frame) {
    if (regions.empty()) return;
    const std::uint64_t n = std::min<std::uint64_t>(sat_mul(w, h), plane.size());
    OwnedArray<float> scratch_store =
        unwrap_or_throw(alloc_filled(sat_mul(w, h), 0.0f, kWorkingBuffersLabel));
    const std::span<float> scratch(scratch_store.data(), scratch_store.size());
    for (const Region& region : regions) {
        // A polygon of at least 3 points writes every pixel itself; every other fill starts from 0.
        const auto* path = std::get_if<PathRegion>(&region);
        const auto* bezier = std::get_if<BezierRegion>(&region);
        const bool fills_all =
            w > 0 && h > 0 &&
            ((path && path->points.size() >= 3) || (bezier && bezier->points.size() >= 3));
        if (!fills_all) fill_zero(scratch);
        std::visit(
            [&](const auto& r) {
                using R = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<R, PathRegion>) {
                    fill_polygon_coverage(corner_cut_path(r.points, r.smooth), w, h, scratch,
                                          frame);
                } else if constexpr (std::is_same_v<R, BezierRegion>) {
                    fill_polygon_coverage(bezier_outline(r.points), w, h, scratch, frame);
                } else if constexpr (std::is_same_v<R, BrushRegion>) {
                    stamp_region_brush(r.points, r.radius, w, h, scratch, frame);
                } else if constexpr (std::is_same_v<R, MarqueeRegion>) {
                    fill_marquee(r, scratch, w, h, frame);
                } else if constexpr (std::is_same_v<R, KeyRegion>) {
                    const Rgb c = sample_color_at(image, r.x, r.y, frame);
                    fill_color_key(image, std::span<const Rgb>(&c, 1), r.tolerance,
                                   r.space == "luma", scratch);
                } else if constexpr (std::is_same_v<R, SamplesRegion>) {
                    std::vector<Rgb> colours;
                    colours.reserve(r.points.size());
                    for (const PointF& p : r.points)
                        colours.push_back(sample_color_at(image, p[0], p[1], frame));
                    fill_color_key(image, colours, r.tolerance, r.space == "luma", scratch);
                } else {
                    fill_range(r, image, depth, scratch);
                }
            },
            region);
        combine_region_mask(plane.first(n), std::span<const float>(scratch).first(n),
                            region_op(region));
    }
}

}  // namespace tervix::engine
