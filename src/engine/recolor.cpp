// The recolour operation: parameter readers, the guard ramp, the rendering and the histogram.
#include "engine/recolor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/json_write.h"
#include "engine/input_plane.h"
#include "engine/numeric.h"
#include "engine/ops/eq_points.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "engine/tone_curve.h"

namespace tervix::engine {

namespace {

constexpr std::string_view kAxisNames[kRecolorAxes] = {"hue",   "sat",    "lum",
                                                       "depth", "around", "mask"};
constexpr std::string_view kOutputNames[kRecolorOutputs] = {"hue",  "sat",  "lum", "pastel",
                                                            "temp", "tint", "vib"};
// The clamp of each output's curve or surface value.
constexpr float kOutputLimit[kRecolorOutputs] = {60.0f,  100.0f, 2.0f,  100.0f,
                                                 100.0f, 100.0f, 100.0f};
constexpr float kRecolorDegreesPerRadian = 57.29578f;
constexpr std::size_t kHistogramBins = 500;
constexpr std::uint64_t kHistogramBytesPerPixel = 28;

std::optional<json::JsonValue> parse_bounded(std::string_view text) {
    if (text.empty() || text.size() > kRecolorTextMaxBytes) return std::nullopt;
    auto value = json::parse_json_value(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// A JSON number as a finite 32-bit float, else the default.
float json_number_or(const json::JsonValue* v, float fallback) {
    if (!v) return fallback;
    const json::JsonNumber* n = v->if_number();
    if (!n) return fallback;
    const float f = json::narrow_to_f32(n->as_f64());
    return std::isfinite(f) ? f : fallback;
}

float wrapped_hue(float h) {
    float d = std::fmod(h, 360.0f);
    if (d < 0.0f) d += 360.0f;
    return d;
}

inline float at_least_0(float v) {
    return v > 0.0f ? v : 0.0f;  // NaN gives 0, as fmax does
}
// Oklab of linear RGB, channels below 0 taken as 0, with correctly rounded cube roots.
inline color::Lab oklab_of(const float* p) {
    return color::oklab_from_linear(at_least_0(p[0]), at_least_0(p[1]), at_least_0(p[2]),
                                    color::cube_root);
}
inline float hue_degrees(float a, float b) {
    return wrapped_hue(std::atan2(b, a) * kRecolorDegreesPerRadian);
}
inline float exposure_of(const float* p) {
    const float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    return std::log2(std::fmax(y, 1e-7f) / 0.18f);
}

// One axis ready for evaluation: each curve's knots (empty when it has fewer than two points).
struct PreparedAxis {
    std::array<std::vector<BezierKnot>, kRecolorOutputs> knots;
    bool any = false;
};

PreparedAxis prepare_axis_curves(const RecolorAxisCurves& axis, bool periodic,
                                 std::string_view interp) {
    PreparedAxis out;
    for (int o = 0; o < kRecolorOutputs; ++o) {
        std::vector<EqPoint> points =
            periodic ? wrap_hue_points(axis.curves[o], 360.0f) : axis.curves[o];
        apply_eq_interp(points, interp);
        if (points.size() < 2) continue;
        out.knots[o] = knots_from_eq_points(points);
        out.any = true;
    }
    return out;
}

void apply_output(RecolorAdjust& adj, int output, float v) {
    switch (output) {
        case kHue:
            adj.hue += v;
            break;
        case kSat:
            adj.sat = adj.sat * (1.0f + v / 100.0f);
            break;
        case kLum:
            adj.lum += v;
            break;
        case kPastel:
            adj.pastel += v / 100.0f;
            break;
        case kTemp:
            adj.temp += v / 100.0f;
            break;
        case kTint:
            adj.tint += v / 100.0f;
            break;
        default:
            adj.vib += v / 100.0f;
            break;
    }
}

void add_axis(RecolorAdjust& adj, const PreparedAxis& axis, float x, float w) {
    if (!(w > 0.0f) || !axis.any) return;
    for (int o = 0; o < kRecolorOutputs; ++o) {
        if (axis.knots[o].empty()) continue;
        const float lim = kOutputLimit[o];
        const float y = std::clamp(curve_value_at(axis.knots[o], x), -lim, lim);
        apply_output(adj, o, y * w);
    }
}

std::uint64_t roi_short_side(const graph::ParamMap& params, std::uint64_t width,
                             std::uint64_t height) {
    const float s = std::round(roi_fraction(params, width, height));
    return s > 0.0f && std::isfinite(s) ? static_cast<std::uint64_t>(s) : 0;
}
std::uint64_t smoothing_radius(const graph::ParamMap& params, std::uint64_t s) {
    const float m = std::clamp(number_param_or(params, "smoothing", 50.0), 0.0f, 100.0f) / 100.0f;
    const float r = std::floor(0.02f * static_cast<float>(s) * m);
    return r > 0.0f && std::isfinite(r) ? static_cast<std::uint64_t>(r) : 0;
}
std::uint64_t around_radius(const graph::ParamMap& params, std::uint64_t s) {
    const float pct = std::clamp(number_param_or(params, "around_radius", 15.0), 2.0f, 50.0f);
    const float r = std::floor(static_cast<float>(s) * pct / 100.0f);
    const std::uint64_t n = r > 0.0f && std::isfinite(r) ? static_cast<std::uint64_t>(r) : 0;
    return std::max<std::uint64_t>(n, 1);
}

// The a and b planes blurred in place with the around radius, through a scratch plane as long.
void blur_around(const graph::ParamMap& params, std::span<float> a, std::span<float> b,
                 std::span<float> scratch, std::uint64_t width, std::uint64_t height,
                 std::uint64_t s) {
    const std::uint64_t r = around_radius(params, s);
    box_blur_plane(a, scratch, width, height, r, 0);
    box_blur_plane(b, scratch, width, height, r, 0);
}

// Where oklab_into_planes writes: L when given, a and b, and up to two more copies of a and b.
struct LabTargets {
    float* l = nullptr;
    float* a = nullptr;
    float* b = nullptr;
    std::array<float*, 2> more_a{}, more_b{};
};

// Every pixel's Oklab into the targets, rows in parallel.
void oklab_into_planes(const RgbaImage& image, const LabTargets& to) {
    const std::uint64_t w = image.width;
    parallel_rows(image.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* row = image.row(y);
            for (std::uint64_t x = 0; x < w; ++x) {
                const color::Lab c = oklab_of(row + 4 * x);
                const std::uint64_t i = y * w + x;
                if (to.l) to.l[i] = c.l;
                to.a[i] = c.a;
                to.b[i] = c.b;
                for (int k = 0; k < 2; ++k) {
                    if (!to.more_a[k]) continue;
                    to.more_a[k][i] = c.a;
                    to.more_b[k][i] = c.b;
                }
            }
        }
    });
}

// A working plane of n floats left for its first pass to write; MemoryError when the allocator
// refuses.
using Plane = OwnedArray<float>;
Plane uninit_plane(std::uint64_t n) {
    if (n == 0) return {};
    void* raw = detail::raw_alloc(n, sizeof(float), false);
    if (!raw) throw MemoryError::alloc_failed(kWorkingBuffersLabel);
    return Plane::adopt(static_cast<float*>(raw), n);
}
// The parsed parameters of one recolour node.
struct RecolorParams {
    RecolorCurveBank curves;
    RecolorSurfaces surfaces;
    std::vector<RecolorPair> pairs;
    std::array<bool, kRecolorAxes> active{};
    bool any_surface = false;
};

RecolorParams read_recolor_params(const graph::ParamMap& params) {
    RecolorParams p;
    p.curves = read_recolor_curves(exact_text_param(params, "curves", ""));
    p.surfaces = read_recolor_surfaces(exact_text_param(params, "surfaces", ""));
    for (const RecolorPair& pair : parse_recolor_pairs(exact_text_param(params, "pairs", "")))
        if (pair.sep != 0.0f || pair.sat != 0.0f || pair.lum != 0.0f) p.pairs.push_back(pair);
    for (int a = 0; a < kRecolorAxes; ++a) p.active[a] = p.curves[a].is_active();
    for (const auto& s : p.surfaces) p.any_surface = p.any_surface || s.has_value();
    return p;
}

bool acts(const RecolorParams& p) {
    return p.any_surface || !p.pairs.empty() ||
           std::any_of(p.active.begin(), p.active.end(), [](bool b) { return b; });
}

// Everything the per-pixel rule reads, shared read-only by the pool's tasks.
struct RecolorPass {
    const RgbaImage* in = nullptr;
    const RgbaImage* ref = nullptr;  // null: the input drives hue and saturation
    std::array<PreparedAxis, kRecolorAxes> axes;
    std::optional<std::array<float, 361>> spread;
    const RecolorSurfaces* surfaces = nullptr;
    bool any_surface = false;
    bool needs_exposure = false;  // the lum axis or a surface reads the pixel's exposure
    std::span<const RecolorPair> pairs;
    float guard = 10.0f;
    const float *l = nullptr, *a = nullptr, *b = nullptr, *ar = nullptr, *br = nullptr;
    const float *aa = nullptr, *ba = nullptr;  // around planes
    const float* depth = nullptr;
    const float* by = nullptr;
};

void pair_adjust(RecolorAdjust& adj, const RecolorPair& p, float h, float wg) {
    const auto closeness = [&](float centre) {
        const float d = std::fabs(wrapped_hue(h - centre + 540.0f) - 180.0f);
        return p.width <= d ? 0.0f : (std::cos(3.1415927f * d / p.width) + 1.0f) / 2.0f;
    };
    const float ea = closeness(p.a_hue) * wg;
    const float eb = closeness(p.b_hue) * wg;
    if (ea != 0.0f || eb != 0.0f) {
        const float d = wrapped_hue(p.a_hue - p.b_hue + 540.0f) - 180.0f;
        const float push = p.sep * 30.0f;
        const float c = push < 0.0f ? std::fmax(push, -std::fabs(d) / 2.0f)
                                    : std::fmin(push, (180.0f - std::fabs(d)) / 2.0f);
        const float cp = d >= 0.0f ? c : -c;
        adj.hue += ea * cp - eb * cp;
    }
    const float s = p.sat * 0.5f;
    adj.sat = adj.sat * (1.0f - s * eb) * (1.0f + s * ea);
    float k = p.lum * 0.5f;
    if (k < 0.0f) k = std::fmax(k, -std::fabs(p.a_ev - p.b_ev) / 2.0f);
    const float j = p.a_ev >= p.b_ev ? -k : k;
    adj.lum += j * eb - j * ea;
}

RgbaPixel recolor_pixel(const RecolorPass& r, std::uint64_t i, const float* px) {
    const float h = hue_degrees(r.ar[i], r.br[i]);
    // The exposure only drives the lum axis and the surfaces.
    const float ec = r.needs_exposure ? std::clamp(exposure_of(px), -8.0f, 6.0f) : 0.0f;
    const float cs = std::sqrt(r.ar[i] * r.ar[i] + r.br[i] * r.br[i]);
    float cp;
    if (r.ref) {
        const color::Lab c = oklab_of(r.ref->data.data() + 4 * i);
        cp = std::sqrt(c.a * c.a + c.b * c.b);
    } else {
        cp = std::sqrt(r.a[i] * r.a[i] + r.b[i] * r.b[i]);
    }
    const float cmin = std::fmin(cs, cp);
    const float wg = recolor_guard_weight(r.guard, std::isnan(cmin) ? cs : cmin);

    RecolorAdjust adj;
    add_axis(adj, r.axes[kAxisHue], h, wg);
    if (r.spread) {
        const float d = wrapped_hue(h);
        const auto k = static_cast<std::size_t>(std::fmin(std::floor(d), 360.0f));
        const std::size_t k1 = std::min<std::size_t>(k + 1, 360);
        const auto& t = *r.spread;
        const float v = t[k] + (t[k1] - t[k]) * (d - static_cast<float>(k));
        adj.hue += std::clamp(v, -60.0f, 60.0f) * wg;
    }
    if (r.any_surface && wg > 0.0f) {
        for (int o = 0; o < kRecolorOutputs; ++o) {
            const auto& s = (*r.surfaces)[o];
            if (!s) continue;
            const float lim = kOutputLimit[o];
            apply_output(adj, o, surface_value_at(*s, h, ec, -lim, lim, wg));
        }
    }
    if (!r.pairs.empty() && wg > 0.0f)
        for (const RecolorPair& p : r.pairs) pair_adjust(adj, p, h, wg);
    add_axis(adj, r.axes[kAxisSat], std::fmin(cs / 0.3f * 100.0f, 100.0f), 1.0f);
    add_axis(adj, r.axes[kAxisLum], ec, 1.0f);
    if (r.depth)
        add_axis(adj, r.axes[kAxisDepth], std::clamp(r.depth[i] * 100.0f, 0.0f, 100.0f), 1.0f);
    if (r.aa) {
        const float ca = std::sqrt(r.aa[i] * r.aa[i] + r.ba[i] * r.ba[i]);
        add_axis(adj, r.axes[kAxisAround], hue_degrees(r.aa[i], r.ba[i]),
                 recolor_guard_weight(r.guard, ca));
    }
    if (r.by) add_axis(adj, r.axes[kAxisMask], std::clamp(r.by[i] * 100.0f, 0.0f, 100.0f), 1.0f);

    const float gain = adj.lum == 0.0f  ? 1.0f
                       : adj.lum > 2.0f ? 4.0f
                                        : std::exp2(std::clamp(adj.lum, -2.0f, 2.0f));
    const float pastel = std::clamp(adj.pastel, -1.0f, 1.0f);
    const float f = std::fmax(adj.sat, 0.0f);
    const float t = std::clamp(adj.temp, -1.0f, 1.0f);
    const float n = std::clamp(adj.tint, -1.0f, 1.0f);
    const float v = std::clamp(adj.vib, -1.0f, 1.0f);
    const float c0 = std::sqrt(r.a[i] * r.a[i] + r.b[i] * r.b[i]);
    float c = c0 * f;
    if (v != 0.0f) c = c * std::fmax(0.0f, 1.0f + v * (1.0f - std::fmin(1.0f, c / 0.3f)));
    // The pixel's own hue angle turned by the accumulated degrees, at the new chroma.
    const float theta = std::atan2(r.b[i], r.a[i]) + adj.hue * 0.017453292f;
    float a2 = c * std::cos(theta);
    float b2 = c * std::sin(theta);
    a2 += 0.08f * n;
    b2 += 0.08f * t;
    float l2 = r.l[i];
    if (pastel != 0.0f) {
        const float lt = 1.0f / std::cbrt(gain);
        l2 = r.l[i] + (std::fmax(r.l[i], lt) - r.l[i]) * pastel;
        a2 *= 1.0f - pastel;
        b2 *= 1.0f - pastel;
    }
    const color::Rgb rgb = color::linear_from_oklab(l2, a2, b2);
    return {std::fmax(0.0f, rgb.r) * gain, std::fmax(0.0f, rgb.g) * gain,
            std::fmax(0.0f, rgb.b) * gain, px[3]};
}

// The first input of that name holding a mask, else null.
const MaskPlane* mask_plane_input(const GatheredInputs& inputs, std::string_view name) {
    const InputEntry* e = find_input(inputs, name);
    if (!e) return nullptr;
    const SharedMask* m = as_mask(e->value);
    return m ? m->get() : nullptr;
}

// A mask plane resampled to width x height with pixel centres aligned, rows in parallel.
std::vector<float> resized_plane(const MaskPlane& src, std::uint64_t width, std::uint64_t height) {
    std::vector<float> out(width * height);
    parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            resample_raster_row(src.values(), src.width, src.height, width, height, y,
                                {out.data() + y * width, width});
    });
    return out;
}

}  // namespace

// ---- readers ----

bool RecolorAxisCurves::is_active() const {
    return std::any_of(curves.begin(), curves.end(),
                       [](const std::vector<EqPoint>& c) { return recolor_curve_active(c); });
}

bool recolor_curve_active(std::span<const EqPoint> points) {
    if (points.size() < 2) return false;
    return std::any_of(points.begin(), points.end(),
                       [](const EqPoint& p) { return std::fabs(p.y) > 1e-6f; });
}

RecolorCurveBank read_recolor_curves(std::string_view text) {
    RecolorCurveBank bank;
    const auto value = parse_bounded(text);
    if (!value || !value->if_object()) return bank;
    std::string key;
    for (int a = 0; a < kRecolorAxes; ++a) {
        for (int o = 0; o < kRecolorOutputs; ++o) {
            key.assign(kAxisNames[a]).append("_").append(kOutputNames[o]);
            if (const json::JsonValue* entry = value->find(key))
                bank[a].curves[o] = parse_curve_points_sorted(json::to_json_text(*entry));
        }
    }
    return bank;
}

RecolorSurfaces read_recolor_surfaces(std::string_view text) {
    RecolorSurfaces out;
    const auto value = parse_bounded(text);
    if (!value || !value->if_object()) return out;
    std::string key;
    for (int o = 0; o < kRecolorOutputs; ++o) {
        key.assign("huelum_").append(kOutputNames[o]);
        const json::JsonValue* entry = value->find(key);
        const json::JsonValue::Array* rows = entry ? entry->if_array() : nullptr;
        if (!rows || rows->size() != 5) continue;
        RecolorSurface grid{};
        bool shaped = true, nonzero = false;
        for (std::size_t k = 0; k < 5 && shaped; ++k) {
            const json::JsonValue::Array* cols = (*rows)[k].if_array();
            if (!cols || cols->size() != 12) {
                shaped = false;
                break;
            }
            for (std::size_t j = 0; j < 12; ++j) {
                const json::JsonNumber* n = (*cols)[j].if_number();
                const float v = n ? json::narrow_to_f32(n->as_f64()) : 0.0f;
                grid[k * 12 + j] = v;
                if (!(std::fabs(v) <= 1e-6f)) nonzero = true;
            }
        }
        if (shaped && nonzero) out[o] = grid;
    }
    return out;
}

std::optional<RecolorPair> read_recolor_pair(const json::JsonValue& entry) {
    if (!entry.if_object()) return std::nullopt;
    const json::JsonValue* a = entry.find("a");
    const json::JsonValue* b = entry.find("b");
    if (!a || !b) return std::nullopt;
    const auto member = [](const json::JsonValue* side, std::string_view name) {
        return side->if_object() ? side->find(name) : nullptr;
    };
    RecolorPair p;
    p.a_hue = wrapped_hue(json_number_or(member(a, "h"), 0.0f));
    p.b_hue = wrapped_hue(json_number_or(member(b, "h"), 0.0f));
    p.a_ev = json_number_or(member(a, "ev"), 0.0f);
    p.b_ev = json_number_or(member(b, "ev"), 0.0f);
    p.width = std::clamp(json_number_or(entry.find("width"), 30.0f), 5.0f, 90.0f);
    p.sep = std::clamp(json_number_or(entry.find("sep"), 0.0f), -100.0f, 100.0f) / 100.0f;
    p.sat = std::clamp(json_number_or(entry.find("sat"), 0.0f), -100.0f, 100.0f) / 100.0f;
    p.lum = std::clamp(json_number_or(entry.find("lum"), 0.0f), -100.0f, 100.0f) / 100.0f;
    return p;
}

std::vector<RecolorPair> parse_recolor_pairs(std::string_view text) {
    std::vector<RecolorPair> out;
    const auto value = parse_bounded(text);
    const json::JsonValue::Array* entries = value ? value->if_array() : nullptr;
    if (!entries) return out;
    const std::size_t n = std::min(entries->size(), kMaxRecolorPairs);
    for (std::size_t k = 0; k < n; ++k)
        if (auto pair = read_recolor_pair((*entries)[k])) out.push_back(*pair);
    return out;
}

void resample_raster_row(std::span<const float> plane, std::uint64_t plane_width,
                         std::uint64_t plane_height, std::uint64_t width, std::uint64_t height,
                         std::uint64_t y, std::span<float> out) {
    if (plane_width == 0 || plane_height == 0 || height == 0) {
        std::fill(out.begin(), out.end(), 0.0f);
        return;
    }
    const auto a = static_cast<double>(plane_width);
    const auto h = static_cast<double>(plane_height);
    // A value past the plane's end reads 0.
    const auto at = [&](std::uint64_t row, std::uint64_t column) {
        const std::uint64_t i = row * plane_width + column;
        return i < plane.size() ? plane[i] : 0.0f;
    };
    const double v = std::clamp((static_cast<double>(y) + 0.5) * h / static_cast<double>(height) -
                                    0.5,
                                0.0, h - 1.0);
    const auto r0 = static_cast<std::uint64_t>(v);
    const std::uint64_t r1 = std::min(r0 + 1, plane_height - 1);
    const auto fv = static_cast<float>(v - std::trunc(v));
    const std::uint64_t n = std::min<std::uint64_t>(width, out.size());
    for (std::uint64_t x = 0; x < n; ++x) {
        const double u = std::clamp(
            (static_cast<double>(x) + 0.5) * a / static_cast<double>(width) - 0.5, 0.0, a - 1.0);
        const auto c0 = static_cast<std::uint64_t>(u);
        const std::uint64_t c1 = std::min(c0 + 1, plane_width - 1);
        const auto fu = static_cast<float>(u - std::trunc(u));
        const float top = at(r0, c0) + (at(r0, c1) - at(r0, c0)) * fu;
        const float bottom = at(r1, c0) + (at(r1, c1) - at(r1, c0)) * fu;
        out[x] = clamp01(top + (bottom - top) * fv);
    }
}

float surface_value_at(const RecolorSurface& s, float hue, float ev, float lo, float hi, float w) {
    const float u = wrapped_hue(hue) / 30.0f;
    const float fu_floor = std::floor(u);
    const auto j = static_cast<std::size_t>(static_cast<std::int64_t>(fu_floor) % 12);
    const std::size_t j1 = (j + 1) % 12;
    const float fu = u - fu_floor;
    float v = std::clamp((ev + 6.0f) / 9.0f * 4.0f, 0.0f, 4.0f);
    if (std::isnan(v)) v = 0.0f;
    const auto k = static_cast<std::size_t>(std::floor(v));
    const std::size_t k1 = std::min<std::size_t>(k + 1, 4);
    const float fv = v - static_cast<float>(k);
    const float r0 = s[k * 12 + j] + (s[k * 12 + j1] - s[k * 12 + j]) * fu;
    const float r1 = s[k1 * 12 + j] + (s[k1 * 12 + j1] - s[k1 * 12 + j]) * fu;
    return std::clamp(r0 + (r1 - r0) * fv, lo, hi) * w;
}

std::array<float, 361> hue_spread_table(std::span<const BezierKnot> curve) {
    std::array<float, 360> v{};
    double sum = 0.0;
    for (int i = 0; i < 360; ++i) {
        v[i] = std::clamp(curve_value_at(curve, static_cast<float>(i)), -100.0f, 100.0f);
        sum += v[i];
    }
    const float mean = static_cast<float>(sum / 360.0);
    std::array<float, 361> t{};
    for (int j = 1; j <= 360; ++j) t[j] = t[j - 1] + (v[j - 1] - mean) / 100.0f;
    return t;
}

bool recolor_curves_active(std::string_view curves_text, std::string_view surfaces_text) {
    const RecolorCurveBank bank = read_recolor_curves(curves_text);
    if (bank[kAxisHue].is_active() || bank[kAxisSat].is_active()) return true;
    const RecolorSurfaces surfaces = read_recolor_surfaces(surfaces_text);
    return std::any_of(surfaces.begin(), surfaces.end(),
                       [](const auto& s) { return s.has_value(); });
}

bool recolor_pairs_active(std::string_view pairs_text) {
    const auto pairs = parse_recolor_pairs(pairs_text);
    return std::any_of(pairs.begin(), pairs.end(), [](const RecolorPair& p) {
        return p.sep != 0.0f || p.sat != 0.0f || p.lum != 0.0f;
    });
}

// ---- rendering ----

float recolor_guard_weight(float g, float chroma) {
    const float t0 = g / 1000.0f;
    const float t1 = std::fmax(g, 1.0f) * 0.005f;
    const float u = std::clamp((chroma - t0) / std::fmax(t1 - t0, 1e-6f), 0.0f, 1.0f);
    if (std::isnan(u)) return 0.0f;
    return u * u * (3.0f - 2.0f * u);
}

void recolor_around_planes(const graph::ParamMap& params, std::span<float> a, std::span<float> b,
                           std::uint64_t width, std::uint64_t height, std::uint64_t s) {
    std::vector<float> scratch(a.size());
    blur_around(params, a, b, scratch, width, height, s);
}

std::array<std::vector<float>, 2> around_planes_for_image(const graph::ParamMap& params,
                                                          const RgbaImage& image) {
    std::array<std::vector<float>, 2> planes{std::vector<float>(image.pixel_count()),
                                             std::vector<float>(image.pixel_count())};
    oklab_into_planes(image, {nullptr, planes[0].data(), planes[1].data()});
    recolor_around_planes(params, planes[0], planes[1], image.width, image.height,
                          roi_short_side(params, image.width, image.height));
    return planes;
}

std::uint64_t recolor_halo_rows(const graph::Node& node, std::uint64_t width,
                                std::uint64_t height) {
    const RecolorParams p = read_recolor_params(node.params);
    if (!acts(p)) return 0;
    const std::uint64_t s = roi_short_side(node.params, width, height);
    const std::uint64_t rs = smoothing_radius(node.params, s);
    if (p.active[kAxisAround])
        return std::max<std::uint64_t>(std::max(rs, around_radius(node.params, s)), 1);
    return rs;
}

std::expected<NodeValue, EngineError> op_recolor(const graph::Node& node,
                                                 const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    RecolorParams p = read_recolor_params(node.params);
    if (!acts(p)) return NodeValue{std::in_place_index<0>, std::move(*in)};

    const RgbaImage& image = **in;
    const std::uint64_t width = image.width, height = image.height;
    const std::uint64_t n = image.pixel_count();
    std::optional<std::vector<float>> depth;
    if (p.active[kAxisDepth]) {
        PlaneFrame frame;
        depth = read_input_plane(inputs, "depth", width, height, frame);
        if (!depth) depth = read_input_plane(inputs, "raster", width, height, frame);
    }
    const MaskPlane* by_mask = mask_plane_input(inputs, "by");
    p.active[kAxisMask] = p.active[kAxisMask] && by_mask;
    p.active[kAxisDepth] = p.active[kAxisDepth] && depth.has_value();
    if (!acts(p)) return NodeValue{std::in_place_index<0>, std::move(*in)};

    // The working planes (five, up to four more, a scratch plane) and the output go far beyond
    // the render's estimate of this node: reserve them first, so that an oversized picture ends
    // with the memory text instead of a failed allocation.
    const std::uint64_t planes =
        6 + (p.active[kAxisAround] ? 2 : 0) + (depth ? 1 : 0) + (p.active[kAxisMask] ? 1 : 0);
    auto reserved = reserve_memory_scoped(sat_mul(n, sat_add(planes * sizeof(float), 16)),
                                          kWorkingBuffersLabel);
    if (!reserved) return std::unexpected(EngineError::from_memory(std::move(reserved.error())));

    const std::string interp = eq_interp_param(node);
    RecolorPass pass;
    for (int a = 0; a < kRecolorAxes; ++a)
        pass.axes[a] = prepare_axis_curves(p.curves[a], a == kAxisHue || a == kAxisAround, interp);
    if (exact_text_param(node.params, "hue_hue_mode", "") == "spread" &&
        recolor_curve_active(p.curves[kAxisHue].curves[kHue])) {
        pass.spread = hue_spread_table(pass.axes[kAxisHue].knots[kHue]);
        pass.axes[kAxisHue].knots[kHue].clear();
    }
    std::vector<float> by_plane;
    if (p.active[kAxisMask]) {
        if (by_mask->width == width && by_mask->height == height)
            by_plane.assign(by_mask->data.data(), by_mask->data.data() + n);
        else if (by_mask->width > 0 && by_mask->height > 0)
            by_plane = resized_plane(*by_mask, width, height);
        else
            by_plane.assign(n, 0.0f);
        pass.by = by_plane.data();
    }
    pass.guard = std::clamp(number_param_or(node.params, "neutral_guard", 10.0), 0.0f, 100.0f);
    if (std::isnan(pass.guard)) pass.guard = 10.0f;

    const RgbaImage* ref = nullptr;
    if (const InputEntry* e = find_input(inputs, "ref")) {
        if (const SharedImage* r = as_image(e->value);
            r && (*r)->width == width && (*r)->height == height)
            ref = r->get();
    }
    // One pass writes L, a and b, and the copies the smoothing and the around axis blur.
    Plane l = uninit_plane(n), a = uninit_plane(n), b = uninit_plane(n);
    Plane ar = uninit_plane(n), br = uninit_plane(n);
    Plane aa, ba;
    if (p.active[kAxisAround]) {
        aa = uninit_plane(n);
        ba = uninit_plane(n);
    }
    LabTargets targets{l.data(), a.data(), b.data(), {aa.data(), nullptr}, {ba.data(), nullptr}};
    if (!ref) {
        const int k = aa.empty() ? 0 : 1;
        targets.more_a[k] = ar.data();
        targets.more_b[k] = br.data();
    }
    oklab_into_planes(image, targets);
    if (ref) oklab_into_planes(*ref, {nullptr, ar.data(), br.data()});
    const std::uint64_t s = roi_short_side(node.params, width, height);
    const std::uint64_t rs = smoothing_radius(node.params, s);
    Plane scratch;
    if (rs >= 1 || !aa.empty()) scratch = uninit_plane(n);
    if (rs >= 1) {
        box_blur_plane(span_of(ar), span_of(scratch), width, height, rs, 0);
        box_blur_plane(span_of(br), span_of(scratch), width, height, rs, 0);
    }
    if (!aa.empty()) {
        blur_around(node.params, span_of(aa), span_of(ba), span_of(scratch), width, height, s);
        pass.aa = aa.data();
        pass.ba = ba.data();
    }
    pass.in = &image;
    pass.ref = ref;
    pass.surfaces = &p.surfaces;
    pass.any_surface = p.any_surface;
    pass.needs_exposure = p.any_surface || pass.axes[kAxisLum].any;
    pass.pairs = p.pairs;
    pass.l = l.data();
    pass.a = a.data();
    pass.b = b.data();
    pass.ar = ar.data();
    pass.br = br.data();
    pass.depth = depth ? depth->data() : nullptr;

    RgbaImage out = RgbaImage::create_uninit(width, height);
    parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* src = image.row(y);
            float* dst = out.row(y);
            for (std::uint64_t x = 0; x < width; ++x) {
                const RgbaPixel q = recolor_pixel(pass, y * width + x, src + 4 * x);
                std::copy(q.begin(), q.end(), dst + 4 * x);
            }
        }
    });
    return make_image_value(std::move(out));
}

std::expected<std::vector<float>, MemoryError> neutral_guard_histogram(const RgbaImage& image,
                                                                       const graph::Node& node) {
    const std::uint64_t width = image.width, height = image.height;
    std::uint64_t n = 0, bytes = 0;
    if (__builtin_mul_overflow(width, height, &n) ||
        __builtin_mul_overflow(n, kHistogramBytesPerPixel, &bytes))
        return std::unexpected(MemoryError::too_large(size_label(width, height, 1)));
    if (n == 0) return std::vector<float>{};
    auto reserved = reserve_memory_scoped(bytes, "Neutral guard histogram");
    if (!reserved) return std::unexpected(std::move(reserved.error()));

    // The planes are charged to the scope reserved above.
    auto a = alloc_filled(n, 0.0f, "guard chroma");
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = alloc_filled(n, 0.0f, "guard chroma");
    if (!b) return std::unexpected(std::move(b.error()));
    oklab_into_planes(image, {nullptr, a->data(), b->data()});
    const std::uint64_t r =
        smoothing_radius(node.params, roi_short_side(node.params, width, height));
    if (r >= 1) {
        auto scratch = alloc_filled(n, 0.0f, "guard smoothing");
        if (!scratch) return std::unexpected(std::move(scratch.error()));
        box_blur_plane(span_of(*a), span_of(*scratch), width, height, r, 0);
        box_blur_plane(span_of(*b), span_of(*scratch), width, height, r, 0);
    }
    const double kd = std::ceil(std::sqrt(static_cast<double>(n) / 65536.0));
    const std::uint64_t k = std::max<std::uint64_t>(static_cast<std::uint64_t>(kd), 1);
    std::array<std::uint32_t, kHistogramBins> counts{};
    std::uint64_t total = 0;
    for (std::uint64_t y = 0; y < height; y += k) {
        for (std::uint64_t x = 0; x < width; x += k) {
            const std::uint64_t i = y * width + x;
            const color::Lab c = oklab_of(image.row(y) + 4 * x);
            const float cp = std::sqrt(c.a * c.a + c.b * c.b);
            const float cs = std::sqrt((*a)[i] * (*a)[i] + (*b)[i] * (*b)[i]);
            float chroma = std::fmin(cp, cs);
            if (std::isnan(chroma)) chroma = cp;
            const float bin = std::floor(2.0f * chroma * 500.0f);
            std::size_t index = 0;
            if (bin > 0.0f) index = bin >= 499.0f ? 499 : static_cast<std::size_t>(bin);
            ++counts[index];
            ++total;
        }
    }
    std::vector<float> out(kHistogramBins);
    for (std::size_t i = 0; i < kHistogramBins; ++i)
        out[i] = static_cast<float>(static_cast<double>(counts[i]) / static_cast<double>(total));
    return out;
}

}  // namespace tervix::engine
