// Operations of the stylize family: paper print and toning, view transform and chromatic
// adaptation (rows joined by the dispatch; see engine/ops/families.h).
#include "engine/ops/stylize.h"

#include <algorithm>
#include <cmath>

#include "engine/ops/color_ops.h"
#include "engine/ops/families.h"

namespace tervix::engine {

namespace {

// -log10 of 18 % grey, the printing exposure step and the grade factor's base.
constexpr float kPivot = 0.7447275f;
constexpr float kExposureStep = 0.49664998f;
constexpr float kGradeBase = 1.16f;
constexpr float kSoftGradeSlope = 0.74316293f;  // 1.16^-2
constexpr float kHardGradeSlope = 1.5608959f;   // 1.16^3

constexpr std::array<float, 3> kSelenium{0.93f, 0.90f, 1.08f};
constexpr std::array<float, 3> kGold{0.84f, 0.94f, 1.18f};
constexpr std::array<float, 3> kSepia{1.1884398f, 0.974131f, 0.7013743f};
constexpr std::array<float, 3> kWarmBase{1.0f, 0.975f, 0.92f};
constexpr std::array<float, 3> kCoolBase{0.93f, 0.965f, 1.0f};

float luminance(const std::array<float, 3>& c) {
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// The weight of the dense tones at density d: smoothstep around the crossover.
float dense_weight(const PaperSettings& s, float d) {
    const float dc = s.crossover * 1.2f / 100.0f + 0.3f;
    const float u = std::clamp((d - (dc - 0.4f)) / 0.8f, 0.0f, 1.0f);
    return u * u * (3.0f - 2.0f * u);
}

float soft_limit(const PaperSettings& s, float c) {
    return -0.25f * std::log(std::exp(-4.0f * std::fmax(c, 0.0f)) + std::exp(-4.0f * s.dmax));
}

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
    const float xp = x - kPivot;
    float d;
    if (!s.split) {
        const float slope = std::pow(kGradeBase, std::clamp(s.grade, 0.0f, 5.0f) - 2.0f);
        d = soft_limit(s, slope * (xp + kExposureStep * s.time) + kPivot);
    } else {
        const float cs = kSoftGradeSlope * (xp + kExposureStep * s.soft) + kPivot;
        const float ch = kHardGradeSlope * (xp + kExposureStep * s.hard) + kPivot;
        d = (soft_limit(s, cs) + soft_limit(s, ch)) / 2.0f;
    }
    if (s.toner == Toner::Selenium && s.toning > 0.0f)
        d = d + 0.15f * s.toning * dense_weight(s, d);
    return std::fmin(s.dmax, std::fmax(d, 0.0f));
}

std::array<float, 3> toner_tint(const PaperSettings& s, float d) {
    std::array<float, 3> tint{1.0f, 1.0f, 1.0f};
    if (s.toning > 0.0f) {
        const float dense = dense_weight(s, d);
        const float light = 1.0f - dense;
        const std::array<float, 3>* tone = nullptr;
        if (s.toner == Toner::Selenium) tone = &kSelenium;
        if (s.toner == Toner::Gold || s.toner == Toner::Split) tone = &kGold;
        if (tone) {
            const float l = std::fmax(luminance(*tone), 0.000001f);
            for (int c = 0; c < 3; ++c) tint[c] = 1.0f + dense * s.toning * ((*tone)[c] / l - 1.0f);
        }
        if (s.toner == Toner::Sepia || s.toner == Toner::Split)
            for (int c = 0; c < 3; ++c)
                tint[c] = tint[c] + s.toning * light * (kSepia[c] - tint[c]);
    }
    if (s.base != 0.0f) {
        const float m = std::fabs(s.base) / 100.0f;
        const std::array<float, 3>& b = s.base > 0.0f ? kWarmBase : kCoolBase;
        const float l = std::fmax(luminance(b), 0.000001f);
        for (int c = 0; c < 3; ++c) tint[c] = tint[c] + m * (b[c] / l - tint[c]);
    }
    return tint;
}

RgbaPixel paper_pixel(const PaperSettings& s, RgbaPixel px) {
    const std::array<float, 3> rgb{std::fmax(px[0], 0.0f), std::fmax(px[1], 0.0f),
                                   std::fmax(px[2], 0.0f)};
    const float y = luminance(rgb);
    std::array<float, 3> colour;
    float d;
    if (!(y > 0.000001f)) {
        d = paper_density(s, 6.0f);
        const float v = std::pow(10.0f, -d);
        colour = {v, v, v};
    } else {
        d = paper_density(s, -std::log10(std::fmin(y, 1.0f)));
        const float k = std::pow(10.0f, -d) / y;
        colour = {rgb[0] * k, rgb[1] * k, rgb[2] * k};
    }
    const std::array<float, 3> t = toner_tint(s, d);
    return {colour[0] * t[0], colour[1] * t[1], colour[2] * t[2], px[3]};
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

OpResult paper(const graph::Node& node, const GatheredInputs& inputs) {
    return per_pixel_op(node, inputs, read_paper_settings, kNeverKeep, paper_pixel);
}

OpResult view_transform(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto mode = text_param_or_default(node, "mode");
    if (!mode) return std::unexpected(std::move(mode.error()));
    auto s = view_transform_settings(node.params, *mode);
    if (!s) return std::unexpected(std::move(s.error()));
    if (s->mode == ViewMode::Agx) return make_image_value(map_pixel_lanes(**in, *s, agx_lanes));
    return make_image_value(map_pixel_lanes(**in, *s, view_transform_lanes));
}

OpResult chromatic_adapt(const graph::Node& node, const GatheredInputs& inputs) {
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

constexpr OpRow kRows[] = {
    {"tervix.paper", paper},
    {"tervix.view_transform", view_transform},
    {"tervix.chromatic_adapt", chromatic_adapt},
};

}  // namespace

std::span<const OpRow> stylize_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
