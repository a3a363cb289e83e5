// Operations of the retouch family (rows joined by the dispatch; see engine/ops/families.h): paint
// and clone, one operation for "tervix.paint" and "tervix.clone". The strokes are rendered in
// order into a transparent layer of straight alpha the size of "in": each paints a colour, erases,
// clones or heals from an offset source, blurs or smudges under its brush. Strokes are placed in
// full-frame pixels, so a preview, a region render and a band give the same layer.
//
// Strokes composite one after another on the calling thread (each reads what the earlier ones
// wrote); inside one stroke the rows of its coverage rectangle run on the pool. The coverage of a
// stroke depends on nothing the others paint, so the coverages of a few strokes at a time are
// drawn together first, each into its own window of rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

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

// A stroke's coverage: layer rows [first_row, first_row + rows) of a window, row-major; rows
// outside it are 0.
struct Coverage {
    float* values = nullptr;
    std::uint64_t width = 0;
    std::uint64_t first_row = 0;
    std::uint64_t rows = 0;

    float* row(std::uint64_t y) const { return values + (y - first_row) * width; }
};

// The layer being painted, with the rows a stroke has written. A row no stroke wrote is all zero
// and is written without being read: a fresh page is then faulted in once, by that write, instead
// of mapping the shared zero page on a read and replacing it on the write after.
struct RetouchLayer {
    RgbaImage image;
    std::vector<std::uint8_t> written;  // one flag per row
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
// clamp(coverage, 0, 1) is above 0, the rows on the pool, and marks the rectangle's rows written.
// In a row not yet written the body works on a zero pixel that is then stored.
void for_covered(RetouchLayer& layer, const Coverage& cov, const Rect& rect, const auto& body) {
    for_rect_rows(rect, [&](std::uint64_t y) {
        float* row = layer.image.row(y);
        const float* c = cov.row(y);
        if (layer.written[y]) {
            for (std::uint64_t x = rect.c0; x <= rect.c1; ++x) {
                const float q = std::clamp(c[x], 0.0f, 1.0f);
                if (q > 0.0f) body(row + 4 * x, x, y, q);
            }
            return;
        }
        for (std::uint64_t x = rect.c0; x <= rect.c1; ++x) {
            const float q = std::clamp(c[x], 0.0f, 1.0f);
            if (!(q > 0.0f)) continue;
            float px[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            body(px, x, y, q);
            std::memcpy(row + 4 * x, px, sizeof(px));
        }
    });
    std::fill(layer.written.begin() + static_cast<std::ptrdiff_t>(rect.r0),
              layer.written.begin() + static_cast<std::ptrdiff_t>(rect.r1) + 1, std::uint8_t{1});
}

// The heal block of a stroke, or none (empty coverage, a box too large to heal). The grids are
// reserved first, so a patch the budget cannot hold ends with the memory error. rect is the
// coverage's extent, the box healed: the cells to rebuild are drawn for it alone.
std::expected<std::optional<HealPatch>, EngineError> heal_stroke_region(
    const RgbaImage& source, const StrokeShape& shape, float dx, float dy,
    const FrameGeometry& frame, const Rect& rect) {
    const std::uint64_t bw = rect.c1 - rect.c0 + 1, bh = rect.r1 - rect.r0 + 1;
    if (bw * bh > kHealMaxPixels) return std::optional<HealPatch>{};
    auto scope = reserve_memory_scoped(heal_patch_bytes(bw, bh), "heal patch");
    if (!scope) return std::unexpected(EngineError::from_memory(std::move(scope.error())));
    MaskPlane marks = MaskPlane::create(bw, bh);
    cover_stroke({marks.values(), bw, bh, frame.x0 + static_cast<std::int64_t>(rect.c0),
                  frame.y0 + static_cast<std::int64_t>(rect.r0)},
                 shape);
    return build_heal_patch_in_box(source, PixelRect{rect.c0, rect.r0, rect.c1, rect.r1}, marks,
                                   dx, dy, frame.x0, frame.y0);
}

// Paint, erase, clone and heal strokes.
std::expected<void, EngineError> paint_family(RetouchLayer& layer, const RgbaImage& in,
                                              const Stroke& s, bool heal, const Coverage& cov,
                                              const Rect& rect, const FrameGeometry& frame,
                                              std::span<const std::array<float, 2>> points,
                                              float radius) {
    if (s.erase) {
        for_covered(layer, cov, rect,
                    [](float* px, std::uint64_t, std::uint64_t, float q) { px[3] *= 1.0f - q; });
        return {};
    }
    const bool offset = s.src_dx != 0.0f || s.src_dy != 0.0f;
    // A heal stroke with no source yet has nothing to heal from: it leaves the layer alone
    // rather than painting its (absent) colour.
    if (!offset && s.heal == std::optional<bool>(true)) return {};
    if (!offset) {
        const std::array<float, 3> k = parse_hex_color(s.color).value_or(std::array<float, 3>{});
        for_covered(layer, cov, rect, [&](float* px, std::uint64_t, std::uint64_t, float q) {
            composite(px, k.data(), q);
        });
        return {};
    }
    std::optional<RgbaImage> layer_copy;
    if (s.sample_layer) layer_copy = layer.image.clone();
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
        const StrokeShape shape{points, radius, s.hardness,
                                brush_tip_kind(s.brush) == TipKind::Square};
        auto patch = heal_stroke_region(source, shape, dx, dy, frame, rect);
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
                const float diff[3] = {d[0] - sp[0], d[1] - sp[1], d[2] - sp[2]};
                // A NaN or an infinity on either side would make the whole stroke's tone NaN.
                if (!std::isfinite(diff[0]) || !std::isfinite(diff[1]) || !std::isfinite(diff[2]))
                    continue;
                for (int k = 0; k < 3; ++k) sum[k] += c[x] * diff[k];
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
void soften(RetouchLayer& layer, const RgbaImage& in, const Coverage& cov, const Rect& rect,
            float sigma, BlurBase base, bool build_alpha) {
    const std::uint64_t w = layer.image.width, h = layer.image.height;
    const auto e = sat_add(saturating_cast<std::uint64_t>(std::ceil(3.0f * sigma)), 1);
    const std::uint64_t c0 = rect.c0 > e ? rect.c0 - e : 0, r0 = rect.r0 > e ? rect.r0 - e : 0;
    const std::uint64_t c1 = std::min(sat_add(rect.c1, e), w - 1);
    const std::uint64_t r1 = std::min(sat_add(rect.r1, e), h - 1);
    const std::uint64_t bw = c1 - c0 + 1, bh = r1 - r0 + 1;
    RgbaImage buf = RgbaImage::create(bw, bh);
    parallel_for_each_row(bh, [&](std::uint64_t j) {
        const float* l = layer.image.row(r0 + j) + 4 * c0;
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

// A stroke ready to composite: its points and dab in frame pixels, the layer rows its dabs can
// reach, and where its coverage window starts in the shared window buffer.
struct PlannedStroke {
    const Stroke* stroke = nullptr;
    std::vector<std::array<float, 2>> points;
    DabParams dab;
    StrokeRows rows;
    std::uint64_t window_row = 0;
};

// The strokes that touch a row of an h-row layer, in order.
std::vector<PlannedStroke> plan_strokes(const PaintSetup& setup, const FrameGeometry& frame,
                                        std::uint64_t h) {
    std::vector<PlannedStroke> planned;
    for (const Stroke& s : setup.strokes) {
        if (s.points.empty()) continue;
        PlannedStroke p{&s, stroke_pixels(s, frame), stroke_dab(s, frame), {}, 0};
        p.rows = stroke_rows(p.points, p.dab.radius, frame, h);
        if (p.rows.first < p.rows.end) planned.push_back(std::move(p));
    }
    return planned;
}

std::uint64_t row_count(const StrokeRows& rows) {
    return rows.end - rows.first;
}

// Strokes whose coverages are drawn together hold at most this many times the rows of the
// tallest stroke (and never more than the layer's): enough tasks for the pool while one stroke
// draws only a few tile rows.
constexpr std::uint64_t kBatchTallest = 4;

// The coverage of every stroke of the batch into its window of `windows` (starting at its
// window_row), the strokes on the pool.
void draw_coverages(std::span<PlannedStroke> batch, MaskPlane& windows,
                    const FrameGeometry& frame) {
    const std::uint64_t w = windows.width;
    parallel_for_each_row(batch.size(), [&](std::uint64_t k) {
        const PlannedStroke& p = batch[k];
        const std::uint64_t count = row_count(p.rows);
        float* start = windows.row(p.window_row);
        parallel_rows(count, [&](std::uint64_t k0, std::uint64_t k1) {
            std::fill(start + k0 * w, start + k1 * w, 0.0f);
        });
        draw_stroke_dabs({{start, count * w},
                          w,
                          count,
                          frame.x0,
                          frame.y0 + static_cast<std::int64_t>(p.rows.first)},
                         p.points, p.dab);
    });
}

// One stroke over the layer, its coverage drawn in `windows`.
std::expected<void, EngineError> composite_stroke(RetouchLayer& layer, const RgbaImage& src,
                                                  const PlannedStroke& p, MaskPlane& windows,
                                                  const FrameGeometry& frame, bool node_heal) {
    const Stroke& s = *p.stroke;
    const std::uint64_t w = src.width, h = src.height;
    const std::uint64_t count = row_count(p.rows);
    const Coverage cov{windows.row(p.window_row), w, p.rows.first, count};
    if (s.clip) {
        auto clip = parse_regions_json(*s.clip);
        if (clip && !clip->empty()) {
            std::vector<float> plane(w * h, 0.0f);
            rasterize_regions(plane, *clip, src, nullptr, w, h, frame);
            parallel_for_each_row(count, [&](std::uint64_t k) {
                const std::uint64_t y = p.rows.first + k;
                float* c = cov.row(y);
                const float* m = plane.data() + y * w;
                for (std::uint64_t x = 0; x < w; ++x) c[x] *= m[x];
            });
        }
    }
    const std::optional<PixelRect> extent =
        positive_extent(windows, p.window_row, p.window_row + count);
    if (!extent) return {};
    const auto layer_row = [&](std::uint64_t r) { return r - p.window_row + p.rows.first; };
    const Rect rect{extent->first_col, layer_row(extent->first_row), extent->last_col,
                    layer_row(extent->last_row)};
    const auto short_side = static_cast<float>(std::min(frame.fw, frame.fh));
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
        return paint_family(layer, src, s, heal, cov, rect, frame, p.points, p.dab.radius);
    }
    return {};
}

OpResult op_paint_clone(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto setup = read_paint_strokes(node);
    if (!setup) return std::unexpected(std::move(setup.error()));
    const RgbaImage& src = **in;
    const std::uint64_t w = src.width, h = src.height;
    const bool node_heal = bool_param_or(node.params, "heal", false);
    const FrameGeometry frame = paint_frame(*setup, w, h);
    // Left as fresh, untouched pages: only the rows the strokes write are ever faulted in.
    RetouchLayer layer{RgbaImage::create(w, h), std::vector<std::uint8_t>(h, 0)};
    if (w == 0 || h == 0) return make_image_value(std::move(layer.image));
    std::vector<PlannedStroke> strokes = plan_strokes(*setup, frame, h);
    if (strokes.empty()) return make_image_value(std::move(layer.image));
    std::uint64_t tallest = 0;
    for (const PlannedStroke& p : strokes) tallest = std::max(tallest, row_count(p.rows));
    const std::uint64_t batch_rows = std::min(h, kBatchTallest * tallest);
    // Each window is cleared before its stroke draws into it.
    MaskPlane windows = MaskPlane::create_uninit(w, batch_rows);
    for (std::size_t first = 0; first < strokes.size();) {
        std::size_t end = first;
        std::uint64_t used = 0;
        while (end < strokes.size() && used + row_count(strokes[end].rows) <= batch_rows) {
            strokes[end].window_row = used;
            used += row_count(strokes[end].rows);
            ++end;
        }
        const std::span<PlannedStroke> batch(strokes.data() + first, end - first);
        draw_coverages(batch, windows, frame);
        for (const PlannedStroke& p : batch) {
            auto done = composite_stroke(layer, src, p, windows, frame, node_heal);
            if (!done) return std::unexpected(std::move(done.error()));
        }
        first = end;
    }
    return make_image_value(std::move(layer.image));
}

constexpr OpRow kRetouchRows[] = {
    {"tervix.paint", op_paint_clone},
    {"tervix.clone", op_paint_clone},
};

}  // namespace

std::span<const OpRow> retouch_rows() {
    return kRetouchRows;
}

}  // namespace tervix::engine::ops
