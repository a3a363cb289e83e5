// Operations of the console family (rows joined by the dispatch; see engine/ops/families.h): the
// colour console.
#include "engine/ops/console.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/json.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"

namespace tervix::engine {

namespace {

constexpr float kToDegrees = 57.29578f;

struct DefaultCentre {
    std::string_view id;
    float centre;
};
constexpr DefaultCentre kDefaultCentres[] = {
    {"r", 29.23f}, {"y", 109.77f}, {"g", 142.5f}, {"c", 194.77f}, {"b", 264.05f}, {"m", 328.36f},
};

// The member as a finite number, or none.
std::optional<double> finite_member(const json::JsonValue& v, std::string_view name) {
    const json::JsonValue* m = v.find(name);
    if (!m) return std::nullopt;
    const json::JsonNumber* n = m->if_number();
    if (!n) return std::nullopt;
    const double d = n->as_f64();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

float clamped_member(const json::JsonValue& v, std::string_view name, float lo, float hi,
                     float fallback) {
    const auto d = finite_member(v, name);
    return d ? std::clamp(static_cast<float>(std::clamp(*d, -1e30, 1e30)), lo, hi) : fallback;
}

float positive_degrees(float d) {
    d = std::fmod(d, 360.0f);
    return d < 0.0f ? d + 360.0f : d;
}

// x reduced into (-180, 180].
float wrap_degrees(float x) {
    x = positive_degrees(x);
    return x > 180.0f ? x - 360.0f : x;
}

}  // namespace

std::expected<std::vector<ConsoleBand>, std::string> read_console_bands(std::string_view text) {
    std::vector<ConsoleBand> bands;
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return bands;
    auto value = json::parse_json_value(text);
    if (!value) return std::unexpected(value.error().text());
    const json::JsonValue::Array* items = value->if_array();
    if (!items) return std::unexpected(std::string("bands must be an array"));
    std::set<std::string, std::less<>> taken;
    for (const json::JsonValue& item : *items) {
        if (!item.if_object()) continue;
        const json::JsonValue* idv = item.find("id");
        const std::string* id = idv ? idv->if_string() : nullptr;
        if (!id) continue;
        ConsoleBand b;
        if (item.find("center")) {
            const auto c = finite_member(item, "center");
            if (!c) continue;
            b.center = positive_degrees(static_cast<float>(std::fmod(*c, 360.0)));
        } else {
            const auto it = std::find_if(std::begin(kDefaultCentres), std::end(kDefaultCentres),
                                         [&](const DefaultCentre& d) { return d.id == *id; });
            if (it == std::end(kDefaultCentres)) continue;
            b.center = it->centre;
        }
        if (!taken.insert(*id).second) continue;
        if (const json::JsonValue* wheel = item.find("wheel")) {
            const json::JsonValue::Array* xy = wheel->if_array();
            if (xy && xy->size() == 2 && (*xy)[0].if_number() && (*xy)[1].if_number()) {
                const double x = (*xy)[0].if_number()->as_f64(), y = (*xy)[1].if_number()->as_f64();
                if (std::isfinite(x) && std::isfinite(y)) {
                    const auto fx = static_cast<float>(x), fy = static_cast<float>(y);
                    const float len = std::hypot(fx, fy);
                    b.pull_amount = std::isfinite(len) ? std::min(len, 1.0f) : 1.0f;
                    b.pull_angle =
                        std::atan2(static_cast<float>(y), static_cast<float>(x)) * kToDegrees;
                }
            }
        }
        b.width = clamped_member(item, "width", 5.0f, 120.0f, 30.0f);
        b.hue = clamped_member(item, "hue", -60.0f, 60.0f, 0.0f);
        b.sat = clamped_member(item, "sat", -100.0f, 100.0f, 0.0f);
        b.vib = clamped_member(item, "vib", -100.0f, 100.0f, 0.0f);
        b.lum = clamped_member(item, "lum", -2.0f, 2.0f, 0.0f);
        if (std::fabs(b.hue) > 0.0001f || std::fabs(b.sat) > 0.0001f ||
            std::fabs(b.vib) > 0.0001f || std::fabs(b.lum) > 0.0001f || b.pull_amount > 0.0001f)
            bands.push_back(b);
    }
    return bands;
}

bool console_bands_present(std::string_view text) {
    auto bands = read_console_bands(text);
    return bands && !bands->empty();
}

// One pixel of the console from its smoothed chroma (a, b).
// A band's weight for smoothed hue hs before the chroma gate: 1 within its width, falling smoothly
// to 0 at twice the width.
float band_reach(const ConsoleBand& b, float hs) {
    const float d = std::fabs(wrap_degrees(hs - b.center));
    if (d <= b.width) return 1.0f;
    const float u = 1.0f - std::min((d - b.width) / b.width, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

RgbaPixel console_pixel(std::span<const ConsoleBand> bands, RgbaPixel px, float sa, float sb) {
    const float hs = positive_degrees(std::atan2(sb, sa) * kToDegrees);
    const float cs = std::sqrt(sa * sa + sb * sb);
    // The gate is 0 for a smoothed chroma of 0.01 or less, and the gated weight of a band is at
    // most its reach: such pixels, and pixels no band reaches, stay as they are without their own
    // Oklab colour being computed.
    if (!(cs > 0.01f)) return px;
    if (std::none_of(bands.begin(), bands.end(),
                     [&](const ConsoleBand& b) { return band_reach(b, hs) > 0.0001f; }))
        return px;
    const color::Lab lab = color::oklab_from_linear(std::max(px[0], 0.0f), std::max(px[1], 0.0f),
                                                    std::max(px[2], 0.0f));
    const float cp = std::sqrt(lab.a * lab.a + lab.b * lab.b);
    const float gt = std::clamp((std::min(cs, cp) - 0.01f) / 0.04f, 0.0f, 1.0f);
    const float g = gt * gt * (3.0f - 2.0f * gt);
    if (!(g > 0.0f)) return px;
    const float q = 1.0f - std::min(cs / 0.3f, 1.0f);
    float shift = 0.0f, exposure = 0.0f, chroma = 1.0f;
    for (const ConsoleBand& b : bands) {
        const float reach = band_reach(b, hs);
        const float w = reach == 1.0f ? g : g * reach;
        if (!(w > 0.0001f)) continue;
        shift += w * (b.hue + b.pull_amount * (wrap_degrees(b.center - hs) +
                                               wrap_degrees(b.pull_angle - b.center)));
        exposure += w * b.lum;
        chroma *= (1.0f + w * b.sat / 100.0f) * (1.0f + w * b.vib / 100.0f * q);
    }
    if (shift == 0.0f && chroma == 1.0f && exposure == 0.0f) return px;
    shift = std::clamp(shift, -90.0f, 90.0f);
    exposure = std::clamp(exposure, -2.0f, 2.0f);
    const float theta = std::atan2(lab.b, lab.a) + shift / kToDegrees;
    const float c2 = std::min(cp * std::max(chroma, 0.0f), 1.5f);
    const color::Rgb rgb =
        color::linear_from_oklab(lab.l, c2 * std::cos(theta), c2 * std::sin(theta));
    const float gain = std::exp2(exposure);
    return {std::max(rgb.r, 0.0f) * gain, std::max(rgb.g, 0.0f) * gain,
            std::max(rgb.b, 0.0f) * gain, px[3]};
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult op_color_console(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto bands = read_console_bands(exact_text_param(node.params, "bands", ""));
    if (!bands) return std::unexpected(EngineError::invalid_param(node.id, "bands", bands.error()));
    if (bands->empty()) return NodeValue{std::in_place_index<0>, std::move(*in)};
    const RgbaImage& src = **in;
    const std::uint64_t w = src.width, h = src.height, n = w * h;
    std::vector<float> pa(n), pb(n);
    parallel_for_each_row(h, [&](std::uint64_t y) {
        const float* s = src.row(y);
        for (std::uint64_t x = 0; x < w; ++x, s += 4) {
            const color::Lab lab = color::oklab_from_linear(
                std::max(s[0], 0.0f), std::max(s[1], 0.0f), std::max(s[2], 0.0f));
            pa[y * w + x] = lab.a;
            pb[y * w + x] = lab.b;
        }
    });
    const float smoothing =
        std::clamp(number_param_or(node.params, "smoothing", 50.0), 0.0f, 100.0f) / 100.0f;
    const float side = std::round(roi_fraction(node.params, w, h));
    const auto r = saturating_cast<std::uint64_t>(side * 0.02f * smoothing);
    if (r > 0 && n > 0) {
        std::vector<float> scratch(n);
        box_blur_plane(pa, scratch, w, h, r, 0);
        box_blur_plane(pb, scratch, w, h, r, 0);
    }
    RgbaImage out = RgbaImage::create_uninit(w, h);
    const std::span<const ConsoleBand> list = *bands;
    parallel_for_each_row(h, [&](std::uint64_t y) {
        const float* s = src.row(y);
        float* o = out.row(y);
        for (std::uint64_t x = 0; x < w; ++x) {
            const RgbaPixel p{s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]};
            const RgbaPixel q = console_pixel(list, p, pa[y * w + x], pb[y * w + x]);
            std::copy(q.begin(), q.end(), o + 4 * x);
        }
    });
    return make_image_value(std::move(out));
}

constexpr OpRow kRows[] = {
    {"tervix.color_console", op_color_console},
};

}  // namespace

std::span<const OpRow> console_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
