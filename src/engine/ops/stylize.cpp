// Operations of the stylize family: paper print and toning, view transform and chromatic
// adaptation, the layer styles (shadow, glow, bevel, colour and gradient overlays), the gradient,
// fill and gradient map (rows joined by the dispatch; see engine/ops/families.h).
#include "engine/ops/stylize.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "engine/color_text.h"
#include "engine/gradient.h"
#include "engine/layer_style.h"
#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"
#include "engine/ops/kept_tables.h"
#include "engine/ops/paper_kernels.h"
#include "engine/parallel.h"

namespace tervix::engine {

// This file's helpers beside the paper kernel and its settings (engine/ops/paper_kernels.h).
namespace paper_lanes {
namespace {

float luminance_of(const std::array<float, 3>& c) {
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

std::array<float, 3> normalised(const std::array<float, 3>& c) {
    const float l = std::fmax(luminance_of(c), 0.000001f);
    return {c[0] / l, c[1] / l, c[2] / l};
}

// The segments of a single pass without selenium (see PaperKernel::Segments), in double
// precision, for the pass's gain A and exponent q and the soft floor F.
PaperKernel::Segments build_paper_segments(double a, double q, double f) {
    const std::vector<double> ys = color::octave_segment_points(kPaperLow, kPaperOctaves);
    const double c = std::numbers::ln10 / 4.0;
    std::vector<double> scale(ys.size()), density(ys.size());
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const double light = a * std::pow(ys[i], q) + f;
        scale[i] = std::pow(light, c) / ys[i];
        density[i] = -std::log(light) / 4.0;
    }
    return {color::octave_segments(kPaperLow, kPaperOctaves, scale),
            color::octave_segments(kPaperLow, kPaperOctaves, density)};
}

// The segments of the last few passes asked for.
std::shared_ptr<const PaperKernel::Segments> paper_segments(const PaperKernel& k) {
    static KeptTables<std::array<float, 3>, PaperKernel::Segments> kept;
    const std::array<float, 3> key{k.pass_gain[0], k.pass_power[0].exponent, k.soft_floor};
    return kept.get(key, [&] { return build_paper_segments(key[0], key[1], key[2]); });
}

// The kernel of the settings; with_segments adds the segments the operation's pixels read.
PaperKernel paper_kernel(const PaperSettings& s, bool with_segments) {
    PaperKernel k;
    k.s = s;
    k.slope = std::pow(kGradeBase, std::clamp(s.grade, 0.0f, 5.0f) - 2.0f);
    k.soft_floor = vmath::exp(-4.0f * s.dmax);
    k.dense_start = s.crossover * 1.2f / 100.0f + 0.3f - 0.4f;
    k.selenium = s.toner == Toner::Selenium && s.toning > 0.0f;
    if (s.toner == Toner::Selenium) k.tone_colour = normalised(kSelenium);
    if (s.toner == Toner::Gold || s.toner == Toner::Split) k.tone_colour = normalised(kGold);
    k.tone = s.toner == Toner::Selenium || s.toner == Toner::Gold || s.toner == Toner::Split;
    k.sepia = s.toner == Toner::Sepia || s.toner == Toner::Split;
    if (s.base != 0.0f) {
        k.base_mix = std::fabs(s.base) / 100.0f;
        k.base_colour = normalised(s.base > 0.0f ? kWarmBase : kCoolBase);
    }
    k.black_density = density_of(k, 6.0f);
    k.black_reflectance = vmath::exp2(-3.3219281f * k.black_density);
    constexpr float kLn10 = 2.3025851f;
    const auto pass = [&](int i, float slope, float offset) {
        k.pass_power[i] = color::uniform_power(4.0f * slope / kLn10);
        k.pass_gain[i] = std::exp(-4.0f * (slope * (kExposureStep * offset - kPivot) + kPivot));
    };
    if (s.split) {
        pass(0, kSoftGradeSlope, s.soft);
        pass(1, kHardGradeSlope, s.hard);
        k.print_power = color::uniform_power(kLn10 / 8.0f);
    } else {
        pass(0, k.slope, s.time);
        k.print_power = color::uniform_power(kLn10 / 4.0f);
    }
    if (with_segments && !s.split && !k.selenium) {
        k.segments = paper_segments(k);
        float d = 0.0f;
        print_of(k, 1.0f, k.white_reflectance, d);
        k.white_density = d;
    }
    return k;
}

}  // namespace
}  // namespace paper_lanes

namespace {

struct Whitepoint {
    std::string_view name;
    float x, y;
};
constexpr Whitepoint kIlluminants[] = {
    {"a", 0.44757f, 0.40745f},
    {"f2", 0.37208f, 0.37529f},
    {"d65", 0.3127f, 0.329f},
    {"d50", 0.34567f, 0.3585f},
};

// The chromaticity of a colour temperature: the Planckian locus (cubic fit) below 4000 K, the CIE
// daylight locus from there.
std::array<float, 2> temperature_chromaticity(float t) {
    const float t2 = t * t, t3 = t2 * t;
    float x, y;
    if (t < 4000.0f) {
        x = -0.2661239e9f / t3 - 0.2343589e6f / t2 + 0.8776956e3f / t + 0.17991f;
        if (t < 2222.0f)
            y = -1.1063814f * x * x * x - 1.3481102f * x * x + 2.1855583f * x - 0.20219684f;
        else
            y = -0.9549476f * x * x * x - 1.3741859f * x * x + 2.09137f * x - 0.16748866f;
    } else {
        if (t < 7000.0f)
            x = -4.607e9f / t3 + 2.9678e6f / t2 + 0.09911e3f / t + 0.244063f;
        else
            x = -2.0064e9f / t3 + 1.9018e6f / t2 + 0.24748e3f / t + 0.23704f;
        y = -3.0f * x * x + 2.87f * x - 0.275f;
    }
    return {x, y};
}

}  // namespace

// ---- paper ----

PaperSettings read_paper_settings(const graph::ParamMap& params) {
    PaperSettings s;
    s.grade = finite_number_param(params, "grade", 2.0);
    s.time = finite_number_param(params, "time", 0.0);
    s.soft = finite_number_param(params, "soft", 0.0);
    s.hard = finite_number_param(params, "hard", 0.0);
    s.dmax = std::clamp(finite_number_param(params, "dmax", 2.1), 1.0f, 3.0f);
    s.base = std::clamp(finite_number_param(params, "base", 0.0), -100.0f, 100.0f);
    s.toning = std::clamp(finite_number_param(params, "toning", 0.0) / 100.0f, 0.0f, 1.0f);
    s.crossover = std::clamp(finite_number_param(params, "crossover", 50.0), 0.0f, 100.0f);
    const std::string_view toner = exact_text_param(params, "toner", "");
    if (toner == "selenium")
        s.toner = Toner::Selenium;
    else if (toner == "sepia")
        s.toner = Toner::Sepia;
    else if (toner == "gold")
        s.toner = Toner::Gold;
    else if (toner == "split")
        s.toner = Toner::Split;
    s.split = bool_param_or(params, "split", false);
    return s;
}

float paper_density(const PaperSettings& s, float x) {
    using namespace paper_lanes;
    return density_of(paper_kernel(s, false), x);
}

std::array<float, 3> toner_tint(const PaperSettings& s, float d) {
    using namespace paper_lanes;
    float t[3];
    tint_of(paper_kernel(s, false), d, t);
    return {t[0], t[1], t[2]};
}

RgbaPixel paper_pixel(const PaperSettings& s, RgbaPixel px) {
    using namespace paper_lanes;
    return lane_kernel_pixel(paper_kernel(s, true), PaperLanes{}, px);
}

// ---- chromatic adaptation ----

ChromaticAdaptSettings chromatic_adapt_gains(std::string_view illuminant, float temperature,
                                             float strength) {
    std::array<float, 2> xy{};
    bool named = false;
    for (const Whitepoint& w : kIlluminants) {
        if (w.name == illuminant) {
            xy = {w.x, w.y};
            named = true;
        }
    }
    if (!named) {
        const float t = std::isnan(temperature) ? 6500.0f : temperature;
        xy = temperature_chromaticity(std::clamp(t, 1667.0f, 25000.0f));
    }
    const float ys = std::fmax(xy[1], 0.000001f);
    const float big_x = xy[0] / ys;
    const float big_z = (1.0f - xy[0] - std::fmin(ys, 1.0f)) / ys;
    const float l = std::fmax(0.401288f * big_x + 0.650173f - 0.051461f * big_z, 0.000001f);
    const float m = std::fmax(-0.250268f * big_x + 1.204414f + 0.045854f * big_z, 0.000001f);
    const float s = std::fmax(-0.002079f * big_x + 0.048952f + 0.953127f * big_z, 0.000001f);
    const float d = std::isnan(strength) ? 1.0f : std::clamp(strength, 0.0f, 1.0f);
    return {d * 0.97553563f / l + (1.0f - d), d * 1.016483f / m + (1.0f - d),
            d * 1.0849863f / s + (1.0f - d)};
}

bool chromatic_adapt_is_identity(const ChromaticAdaptSettings& s) {
    return std::fabs(s.gain_l - 1.0f) < 0.000001f && std::fabs(s.gain_m - 1.0f) < 0.000001f &&
           std::fabs(s.gain_s - 1.0f) < 0.000001f;
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult op_paper(const graph::Node& node, const GatheredInputs& inputs) {
    using namespace paper_lanes;
    return per_lane_op(
        node, inputs,
        [](const graph::ParamMap& p) { return paper_kernel(read_paper_settings(p), true); },
        kNeverKeep, PaperLanes{});
}

OpResult op_view_transform(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto mode = text_param_or_default(node, "mode");
    if (!mode) return std::unexpected(std::move(mode.error()));
    auto s = view_transform_settings(node.params, *mode);
    if (!s) return std::unexpected(std::move(s.error()));
    if (s->mode == ViewMode::Agx) return make_image_value(map_pixel_lanes(**in, *s, agx_lanes));
    return make_image_value(map_pixel_lanes(**in, *s, view_transform_lanes));
}

OpResult op_chromatic_adapt(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto illuminant = text_param_or_default(node, "illuminant");
    if (!illuminant) return std::unexpected(std::move(illuminant.error()));
    const float temperature = number_param_or(node.params, "temperature", 6500.0);
    const float strength = number_param_or(node.params, "strength", 100.0) / 100.0f;
    const ChromaticAdaptSettings s = chromatic_adapt_gains(*illuminant, temperature, strength);
    if (chromatic_adapt_is_identity(s)) return NodeValue{std::in_place_index<0>, std::move(*in)};
    return make_image_value(map_pixel_lanes(**in, s, chromatic_adapt_lanes));
}

// ---- layer styles ----

constexpr float kStylizeRadiansPerDegree = 0.017453292f;

std::array<float, 3> colour_param(const graph::ParamMap& p, std::string_view name,
                                  std::array<float, 3> fallback) {
    return parse_hex_color(exact_text_param(p, name, "")).value_or(fallback);
}

float percent_param(const graph::ParamMap& p, std::string_view name, double fallback) {
    return std::clamp(number_param_or(p, name, fallback) / 100.0f, 0.0f, 1.0f);
}

// Shadow and glow: the moved, blurred silhouette in one colour behind the layer, or over it along
// its inner edges.
OpResult op_fx_glow_shadow(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const float scale = px_scale_param(p);
    const float size_px = std::max(number_param_or(p, "size", 12.0), 0.0f) * scale;
    const float dist_px = std::max(number_param_or(p, "distance", 0.0), 0.0f) * scale;
    const float angle = number_param_or(p, "angle", 135.0) * kStylizeRadiansPerDegree;
    const float opacity = percent_param(p, "opacity", 75.0);
    const bool inner = bool_param_or(p, "inner", false);
    const std::array<float, 3> colour = colour_param(p, "color", {0.0f, 0.0f, 0.0f});
    const RgbaImage& src = **in;
    const std::vector<float> sil = fx_silhouette(src, size_px, -dist_px * std::cos(angle),
                                                 dist_px * std::sin(angle), inner, 2.0f);
    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    parallel_for_each_row(src.height, [&](std::uint64_t y) {
        const float* s = src.row(y);
        float* o = out.row(y);
        const float* m = sil.data() + y * src.width;
        for (std::uint64_t x = 0; x < src.width; ++x, s += 4, o += 4) {
            const float a = s[3];
            if (inner) {
                const float l = std::clamp(m[x] * opacity * a, 0.0f, 1.0f);
                for (int c = 0; c < 3; ++c) o[c] = s[c] + l * (colour[c] - s[c]);
                o[3] = a;
            } else {
                const float l = m[x] * opacity;
                const float na = (1.0f - a) * l + a;
                const float d = std::max(na, 0.000001f);
                for (int c = 0; c < 3; ++c) o[c] = (colour[c] * l * (1.0f - a) + s[c] * a) / d;
                o[3] = na;
            }
        }
    });
    return make_image_value(std::move(out));
}

OpResult op_fx_bevel(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const float scale = px_scale_param(p);
    const float size_px = std::max(number_param_or(p, "size", 6.0), 1.0f) * scale;
    const float angle = number_param_or(p, "angle", 135.0) * kStylizeRadiansPerDegree;
    BevelLight light;
    light.depth = std::max(number_param_or(p, "depth", 100.0) / 100.0f, 0.0f) * scale;
    light.cos = std::cos(angle);
    light.sin = -std::sin(angle);
    light.opacity = percent_param(p, "opacity", 75.0);
    light.highlight = colour_param(p, "highlight", {1.0f, 1.0f, 1.0f});
    light.shadow = colour_param(p, "shadow", {0.0f, 0.0f, 0.0f});
    const RgbaImage& src = **in;
    const std::vector<float> sil = fx_silhouette(src, size_px, 0.0f, 0.0f, false, 1.0f);
    RgbaImage out = src.clone();
    parallel_for_each_row(src.height, [&](std::uint64_t y) {
        float* o = out.row(y);
        for (std::uint64_t x = 0; x < src.width; ++x)
            bevel_shade_pixel(o + 4 * x, light, sil, src.width, src.height, x, y);
    });
    return make_image_value(std::move(out));
}

OpResult op_fx_color_overlay(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const ColorOverlay o{colour_param(node.params, "color", {0.5f, 0.5f, 0.5f}),
                         percent_param(node.params, "opacity", 100.0)};
    return make_image_value(map_pixel_lanes(**in, o, ColorOverlayLanes{}));
}

OpResult op_fx_gradient_overlay(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const float opacity = percent_param(p, "opacity", 100.0);
    const float angle = number_param_or(p, "angle", 0.0) * kStylizeRadiansPerDegree;
    const bool radial = exact_text_param(p, "shape", "linear") == "radial";
    const GradientTable table = build_gradient_table(read_gradient_stops(node));
    const RgbaImage& src = **in;
    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    const GradientGeometry g = gradient_geometry(node, out.width, out.height, radial, angle);
    parallel_for_each_row(out.height, [&](std::uint64_t y) {
        gradient_overlay_row(table, g, out.width, out.height, y, src.row(y), opacity, out.row(y));
    });
    return make_image_value(std::move(out));
}

OpResult op_gradient(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const std::string_view shape = exact_text_param(p, "shape", "linear");
    const GradientTable table = build_gradient_table(read_gradient_stops(node));
    if (shape == "tone")
        return make_image_value(map_pixels(**in, table, [](const GradientTable& t, RgbaPixel px) {
            const float l =
                std::clamp(0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2], 0.0f, 1.0f);
            const std::array<float, 4> c = eval_gradient(t, l);
            return RgbaPixel{c[0], c[1], c[2], c[3]};
        }));
    const float angle = number_param_or(p, "angle", 0.0) * kStylizeRadiansPerDegree;
    RgbaImage out = RgbaImage::create_uninit((*in)->width, (*in)->height);
    const GradientGeometry g =
        gradient_geometry(node, out.width, out.height, shape == "radial", angle);
    parallel_for_each_row(out.height, [&](std::uint64_t y) {
        gradient_row(table, g, out.width, out.height, y, out.row(y));
    });
    return make_image_value(std::move(out));
}

OpResult op_fill(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const std::array<float, 3> c = colour_param(node.params, "color", {0.0f, 0.0f, 0.0f});
    RgbaImage out = RgbaImage::create_uninit((*in)->width, (*in)->height);
    const RgbaPixel px{c[0], c[1], c[2], 1.0f};
    parallel_rows(out.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < out.width; ++x)
                std::copy(px.begin(), px.end(), o + 4 * x);
        }
    });
    return make_image_value(std::move(out));
}

OpResult op_gradient_map(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    GradientMapSettings s = gradient_map_settings(node.params);
    const auto rgb = [&](std::string_view name, color::Rgb fallback) {
        const std::array<float, 3> c =
            colour_param(node.params, name, {fallback.r, fallback.g, fallback.b});
        return color::Rgb{c[0], c[1], c[2]};
    };
    s.lo = rgb("color_lo", s.lo);
    s.mid = rgb("color_mid", s.mid);
    s.hi = rgb("color_hi", s.hi);
    return make_image_value(map_pixel_lanes(**in, s, GradientMapLanes{}));
}

constexpr OpRow kStylizeRows[] = {
    {"tervix.fx_shadow", op_fx_glow_shadow},
    {"tervix.fx_glow", op_fx_glow_shadow},
    {"tervix.fx_bevel", op_fx_bevel},
    {"tervix.fx_color_overlay", op_fx_color_overlay},
    {"tervix.fx_gradient_overlay", op_fx_gradient_overlay},
    {"tervix.gradient", op_gradient},
    {"tervix.fill", op_fill},
    {"tervix.gradient_map", op_gradient_map},
    {"tervix.paper", op_paper},
    {"tervix.view_transform", op_view_transform},
    {"tervix.chromatic_adapt", op_chromatic_adapt},
};

}  // namespace

std::span<const OpRow> stylize_rows() {
    return kStylizeRows;
}

}  // namespace tervix::engine::ops
