// Operations of the retouch family (rows joined by the dispatch; see engine/ops/families.h): paint
// and clone, one operation for "tervix.paint" and "tervix.clone". The strokes are rendered in
// order into a transparent layer of straight alpha the size of "in": each paints a colour, erases,
// clones or heals from an offset source, blurs or smudges under its brush. Strokes are placed in
// full-frame pixels, so a preview, a region render and a band give the same layer.
//
// Strokes composite one after another on the calling thread (each reads what the earlier ones
// wrote); inside one stroke the rows of its coverage rectangle run on the pool.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/band_requirements.h"
#include "engine/band_state.h"
#include "engine/color_text.h"
#include "engine/gaussian_blur.h"
#include "engine/heal.h"
#include "engine/mask_frame.h"
#include "engine/masks/brush_tip.h"
#include "engine/masks/stroke_coverage.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/ops/families.h"
#include "engine/ops/masks.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/retouch.h"
#include "engine/parallel.h"
#include "engine/params/regions.h"
#include "engine/regions.h"

namespace tervix::engine {

std::expected<PaintSetup, EngineError> read_paint_strokes(const graph::Node& node) {
    const graph::ParamMap& p = node.params;
    auto strokes = read_strokes(exact_text_param(p, "strokes", "[]"));
    if (!strokes)
        return std::unexpected(EngineError::invalid_param(node.id, "strokes", strokes.error()));
    PaintSetup s;
    s.strokes = std::move(*strokes);
    s.roi_x = number_param_or(p, "roi_x", 0.0);
    s.roi_y = number_param_or(p, "roi_y", 0.0);
    s.roi_w = std::max(number_param_or(p, "roi_w", 1.0), 0.000001f);
    s.roi_h = std::max(number_param_or(p, "roi_h", 1.0), 0.000001f);
    return s;
}

FrameGeometry paint_frame(const PaintSetup& s, std::uint64_t w, std::uint64_t h) {
    FrameGeometry f{w, h, 0, 0};
    if (s.roi_x != 0.0f || s.roi_y != 0.0f || s.roi_w != 1.0f || s.roi_h != 1.0f) {
        const auto side = [](double v) {
            const double r = std::round(v);
            return r < 1.0 ? std::uint64_t{1} : saturating_cast<std::uint64_t>(r);
        };
        f.fw = side(static_cast<double>(w) / s.roi_w);
        f.fh = side(static_cast<double>(h) / s.roi_h);
        f.x0 = saturating_cast<std::int64_t>(std::round(static_cast<double>(f.fw) * s.roi_x));
        f.y0 = saturating_cast<std::int64_t>(std::round(static_cast<double>(f.fh) * s.roi_y));
    }
    if (f.fw == w && f.fh == h && f.x0 == 0 && f.y0 == 0)
        if (const auto band = band_frame_copy(); band && band->width == w && band->rows == h) {
            f.fh = band->height;
            f.y0 = static_cast<std::int64_t>(std::min<std::uint64_t>(
                band->row_offset, std::numeric_limits<std::int64_t>::max()));
        }
    return f;
}

std::optional<std::uint64_t> paint_clone_halo(const graph::Node& node, std::uint64_t w,
                                              std::uint64_t h) {
    return paint_clone_halo_rows(node, w, h);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

// The region a stroke works in: its coverage rectangle, inclusive.
struct Rect {
    std::uint64_t c0, r0, c1, r1;
};

// Composites colour K over the layer pixel with opacity q.
inline void composite(float* px, const float k[3], float q) {
    const float a = px[3];
    const float na = (1.0f - q) * a + q;
    const float d = std::max(na, 0.000001f);
    for (int c = 0; c < 3; ++c) px[c] = ((1.0f - q) * a * px[c] + q * k[c]) / d;
    px[3] = na;
}

void for_rect_rows(const Rect& rect, const auto& body) {
    parallel_for_each_row(rect.r1 - rect.r0 + 1, [&](std::uint64_t k) { body(rect.r0 + k); });
}

// Calls body(layer pixel, x, y, q) for every pixel of the rectangle whose weight q =
// clamp(coverage, 0, 1) is above 0, the rows on the pool.
void for_covered(RgbaImage& layer, const MaskPlane& cov, const Rect& rect, const auto& body) {
    for_rect_rows(rect, [&](std::uint64_t y) {
        float* row = layer.row(y);
        const float* c = cov.row(y);
        for (std::uint64_t x = rect.c0; x <= rect.c1; ++x) {
            const float q = std::clamp(c[x], 0.0f, 1.0f);
            if (q > 0.0f) body(row + 4 * x, x, y, q);
        }
    });
}

// The heal block of a stroke, or none (empty coverage, a box too large to heal). The grids are
// reserved first, so a patch the budget cannot hold ends with the memory error.
std::expected<std::optional<HealPatch>, EngineError> heal_stroke_region(
    const RgbaImage& source, const MaskPlane& coverage, const MaskPlane& heal_mask, float dx,
    float dy, const FrameGeometry& frame, const Rect& rect) {
    const std::uint64_t bw = rect.c1 - rect.c0 + 1, bh = rect.r1 - rect.r0 + 1;
    if (bw * bh > kHealMaxPixels) return std::optional<HealPatch>{};
    auto scope = reserve_memory_scoped(heal_patch_bytes(bw, bh), "heal patch");
    if (!scope) return std::unexpected(EngineError::from_memory(std::move(scope.error())));
    return build_heal_patch(source, coverage, heal_mask, dx, dy, frame.x0, frame.y0);
}

// Paint, erase, clone and heal strokes.
std::expected<void, EngineError> paint_family(RgbaImage& layer, const RgbaImage& in,
                                              const Stroke& s, bool heal, const MaskPlane& cov,
                                              const Rect& rect, const FrameGeometry& frame,
                                              std::span<const std::array<float, 2>> points,
                                              float radius) {
    const std::uint64_t w = layer.width;
    if (s.erase) {
        for_covered(layer, cov, rect,
                    [](float* px, std::uint64_t, std::uint64_t, float q) { px[3] *= 1.0f - q; });
        return {};
    }
    const bool offset = s.src_dx != 0.0f || s.src_dy != 0.0f;
    if (!offset) {
        const std::array<float, 3> k = parse_hex_color(s.color).value_or(std::array<float, 3>{});
        for_covered(layer, cov, rect, [&](float* px, std::uint64_t, std::uint64_t, float q) {
            composite(px, k.data(), q);
        });
        return {};
    }
    std::optional<RgbaImage> layer_copy;
    if (s.sample_layer) layer_copy = layer.clone();
    const RgbaImage& source = layer_copy ? *layer_copy : in;
    const float dx = s.src_dx * static_cast<float>(frame.fw);
    const float dy = s.src_dy * static_cast<float>(frame.fh);
    // The position is formed in full-frame pixels and moved back by the window's origin, so a
    // band or a region samples at exactly the position the whole picture does.
    const auto ox = static_cast<float>(frame.x0), oy = static_cast<float>(frame.y0);
    const auto sample_at = [&](std::uint64_t x, std::uint64_t y) {
        const float fx = static_cast<float>(static_cast<std::int64_t>(x) + frame.x0);
        const float fy = static_cast<float>(static_cast<std::int64_t>(y) + frame.y0);
        return sample_rgba_inside(source, ((fx + 0.5f) + dx) - ox, ((fy + 0.5f) + dy) - oy);
    };
    float tone[3] = {0.0f, 0.0f, 0.0f};
    if (heal) {
        MaskPlane mask = MaskPlane::create(w, layer.height);
        const StrokeShape shape{points, radius, s.hardness,
                                brush_tip_kind(s.brush) == TipKind::Square};
        cover_stroke({mask.values(), w, layer.height, frame.x0, frame.y0}, shape);
        auto patch = heal_stroke_region(source, cov, mask, dx, dy, frame, rect);
        if (!patch) return std::unexpected(std::move(patch.error()));
        if (*patch) {
            const HealPatch& hp = **patch;
            for_covered(
                layer, cov, rect, [&](float* px, std::uint64_t x, std::uint64_t y, float q) {
                    composite(px, hp.rgb.data() + 3 * ((y - hp.y0) * hp.width + (x - hp.x0)), q);
                });
            return {};
        }
        // No block: the clone shifted by the stroke's mean tone difference.
        double sum[3] = {0, 0, 0}, weight = 0.0;
        for (std::uint64_t y = rect.r0; y <= rect.r1; ++y) {
            const float* c = cov.row(y);
            for (std::uint64_t x = rect.c0; x <= rect.c1; ++x) {
                if (!(c[x] > 0.0f)) continue;
                const RgbaPixel sp = sample_at(x, y);
                if (!(sp[3] > 0.0f)) continue;
                const float* d = source.row(y) + 4 * x;
                for (int k = 0; k < 3; ++k) sum[k] += c[x] * (d[k] - sp[k]);
                weight += c[x];
            }
        }
        if (weight > 0.0)
            for (int k = 0; k < 3; ++k) tone[k] = static_cast<float>(sum[k] / weight);
    }
    // Clone (and heal without a block): the sample, shifted by the tone offset, where it has alpha.
    for_covered(layer, cov, rect, [&](float* px, std::uint64_t x, std::uint64_t y, float q) {
        const RgbaPixel sp = sample_at(x, y);
        if (!(sp[3] > 0.0f)) return;
        float k[3];
        for (int i = 0; i < 3; ++i) k[i] = std::clamp(sp[i] + tone[i], 0.0f, 1.0f);
        composite(px, k, q);
    });
    return {};
}

// What a blur or blend stroke blurs: the layer alone, the layer over "in", or "in" alone.
enum class BlurBase : std::uint8_t { Layer, LayerOverIn, In };

// Blur and blend strokes: the premultiplied base blurred over the rectangle grown by the blur's
// reach, mixed in under the coverage.
void soften(RgbaImage& layer, const RgbaImage& in, const MaskPlane& cov, const Rect& rect,
            float sigma, BlurBase base, bool build_alpha) {
    const std::uint64_t w = layer.width, h = layer.height;
    const auto e = sat_add(saturating_cast<std::uint64_t>(std::ceil(3.0f * sigma)), 1);
    const std::uint64_t c0 = rect.c0 > e ? rect.c0 - e : 0, r0 = rect.r0 > e ? rect.r0 - e : 0;
    const std::uint64_t c1 = std::min(sat_add(rect.c1, e), w - 1);
    const std::uint64_t r1 = std::min(sat_add(rect.r1, e), h - 1);
    const std::uint64_t bw = c1 - c0 + 1, bh = r1 - r0 + 1;
    RgbaImage buf = RgbaImage::create(bw, bh);
    parallel_for_each_row(bh, [&](std::uint64_t j) {
        const float* l = layer.row(r0 + j) + 4 * c0;
        const float* s = in.row(r0 + j) + 4 * c0;
        float* o = buf.row(j);
        for (std::uint64_t i = 0; i < bw; ++i, l += 4, s += 4, o += 4) {
            const float a = base == BlurBase::In ? 0.0f : l[3];
            const float ai = base == BlurBase::Layer ? 0.0f : s[3];
            for (int c = 0; c < 3; ++c) {
                const float lc = base == BlurBase::In ? 0.0f : l[c] * a;
                o[c] = lc + s[c] * ai * (1.0f - a);
            }
            o[3] = a + (1.0f - a) * ai;
        }
    });
    const RgbaImage blurred = gaussian_blur_rgba(buf, sigma, true);
    for_covered(layer, cov, rect, [&](float* px, std::uint64_t x, std::uint64_t y, float q) {
        const float* bp = blurred.row(y - r0) + 4 * (x - c0);
        const float ba = std::clamp(bp[3], 0.0f, 1.0f);
        const float n = q * ba;
        if (!(n > 0.0f)) return;
        const float a = px[3];
        const float na = (1.0f - n) * a + n;
        const float d = std::max(na, 0.000001f);
        const float div = std::max(ba, 0.000001f);
        for (int k = 0; k < 3; ++k) {
            const float kc = std::clamp(bp[k] / div, 0.0f, 1.0f);
            px[k] = (px[k] * a * (1.0f - n) + kc * n) / d;
        }
        px[3] = build_alpha ? na : std::max(a, n);
    });
}

// Layer rows [first, end).
struct StrokeRows {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// The rows of an h-row layer that a stroke's dabs can reach: its points' rows (frame pixels)
// widened by more than the tip's reach (a square tip's corner lies radius x sqrt 2 from its
// centre, plus half a pixel's diagonal); every row when a point or the radius is not finite.
StrokeRows stroke_rows(std::span<const std::array<float, 2>> points, float radius,
                       const FrameGeometry& frame, std::uint64_t h) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& p : points) {
        if (!std::isfinite(p[1])) return {0, h};
        lo = std::min(lo, static_cast<double>(p[1]));
        hi = std::max(hi, static_cast<double>(p[1]));
    }
    const double reach = 1.5 * static_cast<double>(radius) + 2.0;
    if (!std::isfinite(reach) || points.empty()) return {0, h};
    const double y0 = static_cast<double>(frame.y0);
    const double top = std::floor(lo - reach) - y0, bottom = std::ceil(hi + reach) - y0 + 1.0;
    const auto row = [&](double v) {
        return v <= 0.0 ? std::uint64_t{0}
                        : std::min(h, saturating_cast<std::uint64_t>(v));
    };
    return {row(top), row(bottom)};
}

// Sets the rows of the coverage plane back to 0 when it goes, however the stroke ended.
struct ClearedRows {
    MaskPlane& plane;
    StrokeRows rows;
    ClearedRows(MaskPlane& p, StrokeRows r) : plane(p), rows(r) {}
    ClearedRows(const ClearedRows&) = delete;
    ClearedRows& operator=(const ClearedRows&) = delete;
    ~ClearedRows() {
        float* start = plane.row(rows.first);
        const std::uint64_t w = plane.width;
        parallel_rows(rows.end - rows.first, [&](std::uint64_t k0, std::uint64_t k1) {
            std::fill(start + k0 * w, start + k1 * w, 0.0f);
        });
    }
};

OpResult op_paint_clone(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto setup = read_paint_strokes(node);
    if (!setup) return std::unexpected(std::move(setup.error()));
    const RgbaImage& src = **in;
    const std::uint64_t w = src.width, h = src.height;
    const bool node_heal = bool_param_or(node.params, "heal", false);
    const FrameGeometry frame = paint_frame(*setup, w, h);
    RgbaImage layer = RgbaImage::create(w, h);
    if (setup->strokes.empty() || w == 0 || h == 0) return make_image_value(std::move(layer));
    const auto short_side = static_cast<float>(std::min(frame.fw, frame.fh));
    // One coverage plane for all strokes: each stroke draws into the rows its dabs can reach,
    // which are cleared again before the next one.
    MaskPlane cov = MaskPlane::create(w, h);
    for (const Stroke& s : setup->strokes) {
        if (s.points.empty()) continue;
        const auto points = stroke_pixels(s, frame);
        const DabParams dab = stroke_dab(s, frame);
        const StrokeRows rows = stroke_rows(points, dab.radius, frame, h);
        if (rows.first >= rows.end) continue;
        const ClearedRows clear_after{cov, rows};
        const std::uint64_t count = rows.end - rows.first;
        draw_stroke_dabs({cov.values().subspan(rows.first * w, count * w), w, count, frame.x0,
                          frame.y0 + static_cast<std::int64_t>(rows.first)},
                         points, dab);
        if (s.clip) {
            auto clip = parse_regions_json(*s.clip);
            if (clip && !clip->empty()) {
                std::vector<float> plane(w * h, 0.0f);
                rasterize_regions(plane, *clip, src, nullptr, w, h, frame);
                parallel_for_each_row(count, [&](std::uint64_t k) {
                    const std::uint64_t y = rows.first + k;
                    float* c = cov.row(y);
                    const float* m = plane.data() + y * w;
                    for (std::uint64_t x = 0; x < w; ++x) c[x] *= m[x];
                });
            }
        }
        const std::optional<PixelRect> extent = positive_extent(cov, rows.first, rows.end);
        if (!extent) continue;
        const Rect rect{extent->first_col, extent->first_row, extent->last_col, extent->last_row};
        if (s.blend && !s.erase) {
            const float sigma = std::max(s.radius * short_side * 0.5f, 0.6f);
            soften(layer, src, cov, rect, sigma,
                   s.sample_layer ? BlurBase::Layer : BlurBase::LayerOverIn, true);
        } else if (s.blur && !s.erase) {
            const float sigma = std::max(s.radius * short_side * s.blur_strength, 0.3f);
            const BlurBase base = s.sample_layer ? BlurBase::Layer
                                  : s.blur_build ? BlurBase::LayerOverIn
                                                 : BlurBase::In;
            soften(layer, src, cov, rect, sigma, base, s.blur_build);
        } else {
            const bool offset = s.src_dx != 0.0f || s.src_dy != 0.0f;
            const bool heal = offset && s.heal.value_or(node_heal);
            auto done = paint_family(layer, src, s, heal, cov, rect, frame, points, dab.radius);
            if (!done) return std::unexpected(std::move(done.error()));
        }
    }
    return make_image_value(std::move(layer));
}

constexpr OpRow kRows[] = {
    {"tervix.paint", op_paint_clone},
    {"tervix.clone", op_paint_clone},
};

}  // namespace

std::span<const OpRow> retouch_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
