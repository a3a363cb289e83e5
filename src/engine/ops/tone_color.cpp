// Split tone, tone profile, the colour node, channel extract and the luminance range mask: each
// reads its parameters once, then maps every pixel through a lane kernel
// (engine/ops/pixel_kernels.h) into a new picture of the same size.
#include "engine/ops/tone_color.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/text.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/color_ops.h"
#include "engine/ops/detail.h"
#include "engine/ops/families.h"
#include "engine/ops/film.h"
#include "engine/ops/op_class.h"
#include "engine/ops/piecewise_table.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/tone_curve.h"

namespace tervix::engine {

namespace {

constexpr float kMinLuma = 0.000001f;

// Colourfulness: each channel pushed away from (or toward) the luma of the three, floored at 0.
template <class F>
TERVIX_LANE_INLINE void colorfulness(float col, F& r, F& g, F& b) {
    if (col == 1.0f) return;
    const F y = color::luma(r, g, b);
    r = vmath::max0(y + col * (r - y));
    g = vmath::max0(y + col * (g - y));
    b = vmath::max0(y + col * (b - y));
}

// ---- split tone ----

struct SplitToneSettings {
    color::Rgb shadows, highlights;  // the two tints
    float range = 1.0f;              // 2^range_ev
    float lo = 0.15f, hi = 0.85f;    // the window of the encoded luma
};

struct SplitToneLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const SplitToneSettings& s, F& r, F& g, F& b, F&) const {
        const F v = vmath::clamp01(color::encode(s.range * vmath::max0(color::luma(r, g, b))));
        const F t = vmath::clamp01((v - s.lo) / (s.hi - s.lo));
        const F w = t * t * (3.0f - 2.0f * t);
        const F u = 1.0f - w;
        r = r + u * s.shadows.r + w * s.highlights.r;
        g = g + u * s.shadows.g + w * s.highlights.g;
        b = b + u * s.shadows.b + w * s.highlights.b;
    }
};

SplitToneSettings split_tone_settings(const graph::ParamMap& p) {
    SplitToneSettings s;
    s.shadows = split_tone_tint(number_param_or(p, "shadow_hue", 0.0),
                                number_param_or(p, "shadow_sat", 0.0));
    s.highlights = split_tone_tint(number_param_or(p, "highlight_hue", 0.0),
                                   number_param_or(p, "highlight_sat", 0.0));
    const float balance = color::clampf(number_param_or(p, "balance", 0.0) / 100.0f, -1.0f, 1.0f);
    const float pivot = 0.5f - 0.35f * balance;
    s.lo = pivot - 0.35f;
    s.hi = pivot + 0.35f;
    s.range = std::exp2(number_param_or(p, "range_ev", 0.0));
    return s;
}

// ---- tone profile ----

struct ProfileShape {
    float contrast = 1.0f;  // c
    float gain = 1.0f;      // 2^baseline_ev
    float col = 1.0f;       // colourfulness factor
};

ProfileShape profile_shape(const graph::ParamMap& p) {
    ProfileShape s;
    s.contrast = number_param_or(p, "contrast", 100.0) / 100.0f;
    auto baseline = p.find("baseline_ev");
    if (baseline != p.end())
        if (const double* n = baseline->second.as_number())
            s.gain = std::exp2(static_cast<float>(*n));
    s.col = color::clampf(number_param_or(p, "colorfulness", 0.0), -100.0f, 100.0f) / 100.0f + 1.0f;
    return s;
}

// The film path: a characteristic curve of density over log exposure, printed back to a value.
struct FilmProfileSettings {
    float gain = 1.0f, col = 1.0f;
    float offset = 0.0f;  // o, the toe's log exposure after development
    float width = 1.0f;   // m
    float slope = 1.0f;
    float max_density = 0.0f;
    float white_density = 0.0f;  // D at the exposure of linear 1.0
    // The print value over the scaled value's octaves (its one kink, the clamp at 1, lies on a
    // node); values outside, or all when absent, are computed.
    const OctaveTable* octaves = nullptr;
};

constexpr float kLog10Of2 = 0.30103f;
constexpr float kLog2Of10 = 3.3219281f;

template <class F>
TERVIX_LANE_INLINE F film_density(const FilmProfileSettings& s, F u) {
    const F softplus = u > 20.0f ? u : vmath::log(1.0f + vmath::exp(u));
    return -0.35f *
           vmath::log(vmath::exp(-softplus * s.slope / 0.35f) + std::exp(-s.max_density / 0.35f));
}

float film_density_one(const FilmProfileSettings& s, float u) {
    return film_density(s, u);
}

// One channel's print value for its scaled value v.
template <class F>
TERVIX_LANE_INLINE F film_channel(const FilmProfileSettings& s, F v) {
    const F e = vmath::log2((v > 0.000001f ? v : vmath::splat<F>(0.000001f)) / 0.18f) * kLog10Of2;
    const F d = film_density(s, (e - s.offset) / s.width);
    return vmath::clamp01(vmath::exp2(1.65f * (d - s.white_density) * kLog2Of10));
}

struct FilmProfileLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const FilmProfileSettings& s, F& r, F& g, F& b, F&) const {
        F c[3] = {r, g, b};
        for (F& x : c) {
            const F v = vmath::max0(x) * s.gain;
            if (!s.octaves) {
                x = film_channel(s, v);
                continue;
            }
            vmath::IntOf<F> listed;
            x = octave_value(*s.octaves, v, listed);
            if (vmath::any(listed == 0)) x = listed != 0 ? x : film_channel(s, v);
        }
        colorfulness(s.col, c[0], c[1], c[2]);
        r = c[0];
        g = c[1];
        b = c[2];
    }
};

// The octaves of the scaled value the film path's table covers.
constexpr int kFilmLowestOctave = -16;
constexpr int kFilmHighestOctave = 8;

FilmProfileSettings film_profile_settings(const graph::ParamMap& p, const FilmStock& stock,
                                          const ProfileShape& shape) {
    FilmProfileSettings s;
    s.gain = shape.gain;
    s.col = shape.col;
    const float dev = color::clampf(number_param_or(p, "development", 0.0), -2.0f, 2.0f);
    s.offset = stock.toe_offset - stock.development_shift * dev;
    s.width = stock.toe_width;
    s.slope = stock.gamma * std::fmax(stock.development_gamma * dev + 1.0f, 0.1f) *
              std::fmax(shape.contrast, 0.05f) * s.width;
    s.max_density = stock.max_density;
    s.white_density = film_density_one(s, (0.7447275f - s.offset) / s.width);
    return s;
}

// The custom path: a user curve over stops, read from its 4096-entry table and mixed in by the
// contrast. Each channel's result depends on its scaled value alone, so a picture's pixels read it
// from a table built per operation (engine/ops/piecewise_table.h): over the value's octaves when
// the result bends only at powers of two, else over its stops with breaks at the clamps and at 1;
// values outside the table take the formula.
struct CustomProfileSettings {
    float gain = 1.0f, col = 1.0f, contrast = 1.0f;
    const ToneCurveLut* lut = nullptr;
    float inv_step = 1.0f;  // 1 / lut->step: the table position by a product, not a division
    const OctaveTable* octaves = nullptr;   // the result over the scaled value itself
    const PiecewiseTable* table = nullptr;  // the result over the scaled value's stops
};

// The table read at position p over lanes: linear between entries, the first entry at or below
// 0 (and for NaN), the last at or beyond the end.
template <class F>
TERVIX_LANE_INLINE F lut_value(const ToneCurveLut& lut, F p) {
    using T = vmath::LaneTraits<F>;
    const std::size_t n = lut.values.size();
    const float* v = lut.values.data();
    const float end = static_cast<float>(n - 1);
    const auto inside = (p > 0.0f) & (p < end);
    const F q = inside ? p : vmath::splat<F>(0.0f);
    const vmath::IntOf<F> i = T::truncate(q);
    const F f = q - T::to_float(i);
    const F lo = vmath::gather<F>(v, i), hi = vmath::gather<F>(v + 1, i);
    const F between = lo + f * (hi - lo);
    const F ends = p >= end ? vmath::splat<F>(v[n - 1]) : vmath::splat<F>(v[0]);
    return inside ? between : ends;
}

// One channel's encoded result before its clamp, for the scaled value v and its base-2 logarithm.
template <class F>
TERVIX_LANE_INLINE F custom_mixed(const CustomProfileSettings& s, F v, F log2_v) {
    const F base = color::encode(v < 1.0f ? v : vmath::splat<F>(1.0f));
    if (!s.lut) return base;
    const F y = lut_value(*s.lut, (log2_v + kStopsOfUnitLinear - s.lut->first) * s.inv_step);
    return base + (y - base) * s.contrast;
}

template <class F>
TERVIX_LANE_INLINE F custom_result(const CustomProfileSettings& s, F v, F log2_v) {
    return color::decode(vmath::clamp01(custom_mixed(s, v, log2_v)));
}

struct CustomProfileLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const CustomProfileSettings& s, F& r, F& g, F& b, F&) const {
        F c[3] = {r, g, b};
        for (F& x : c) {
            const F v = vmath::max0(x) * s.gain;
            if (s.octaves) {
                vmath::IntOf<F> listed;
                x = octave_value(*s.octaves, v, listed);
                if (vmath::any(listed == 0))
                    x = listed != 0 ? x : custom_result(s, v, color::log2(v));
                continue;
            }
            const F l = color::log2(v);
            if (!s.table) {
                x = custom_result(s, v, l);
                continue;
            }
            const PiecewiseTable& t = *s.table;
            const auto listed = (l >= t.low) & (l <= t.high);
            x = piecewise_value(t, listed ? l : vmath::splat<F>(t.low));
            if (vmath::any(listed == 0)) x = listed ? x : custom_result(s, v, l);
        }
        colorfulness(s.col, c[0], c[1], c[2]);
        r = c[0];
        g = c[1];
        b = c[2];
    }
};

// Bins of a custom profile's table over its stops, and four times as many when those miss the
// tolerance.
constexpr std::size_t kCustomTableBins = 8192;

// The stops (log2 of the scaled value) the custom path's curve table covers.
std::pair<float, float> custom_profile_stops(const ToneCurveLut& lut) {
    return {lut.first - kStopsOfUnitLinear,
            lut.first + static_cast<float>(lut.values.size() - 1) * lut.step - kStopsOfUnitLinear};
}

// The per-channel table of the custom path over the whole octaves its curve table covers, or none
// when the result bends somewhere between two nodes (a clamp met) or no octave lies inside.
std::optional<OctaveTable> custom_profile_octaves(const CustomProfileSettings& s) {
    if (!s.lut) return std::nullopt;
    const auto [low, high] = custom_profile_stops(*s.lut);
    if (!(low > -126.0f && high < 127.0f)) return std::nullopt;
    const auto result = [&](float v) { return custom_result(s, v, color::log2(v)); };
    return tabulate_octaves(result, static_cast<int>(std::ceil(low)),
                            static_cast<int>(std::floor(high)));
}

// The per-channel table of the custom path over the stops its curve table covers (log2 of the
// scaled value), or none when no table is close enough to the formula.
std::optional<PiecewiseTable> custom_profile_table(const CustomProfileSettings& s) {
    if (!s.lut) return std::nullopt;
    const auto [low, high] = custom_profile_stops(*s.lut);
    const auto value_of = [](float l) { return static_cast<float>(std::exp2(l)); };
    const auto mixed = [&](float l) { return custom_mixed(s, value_of(l), l); };
    // Slopes jump where the value reaches 1 (the encoded value stops at 1), where the encoding
    // leaves its linear part, and where the mix meets a clamp or decoding leaves its linear part.
    constexpr float kLevels[] = {0.0f, 0.04045f, 1.0f};
    std::vector<float> breaks = level_crossings(mixed, low, high, kLevels, 1024);
    breaks.push_back(0.0f);
    breaks.push_back(std::log2(0.0031308f));
    const auto result = [&](float l) { return custom_result(s, value_of(l), l); };
    for (const std::size_t bins : {kCustomTableBins, 4 * kCustomTableBins})
        if (auto t = tabulate_piecewise(result, low, high, breaks, bins)) return t;
    return std::nullopt;
}

// The standard path: a contrast S-curve on the encoded value with a highlight roll-off and a
// shadow toe.
struct StandardProfileSettings {
    float gain = 1.0f, col = 1.0f;
    float s_curve = 0.0f;  // s
    float lift = 0.0f;     // k
    float rolloff = 0.0f;  // hr
    float knee = 1.0f, span = 0.0f;
    float toe = 0.0f;
};

struct StandardProfileLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const StandardProfileSettings& s, F& r, F& g, F& b,
                                       F&) const {
        F c[3] = {r, g, b};
        for (F& x : c) {
            F v = color::encode(vmath::max0(x) * s.gain);
            if (s.rolloff <= 0.0f) {
                v = v < 1.0f ? v : vmath::splat<F>(1.0f);
            } else {
                const F rolled = s.knee + s.span * (1.0f - vmath::exp(-(v - s.knee) / s.span));
                v = v > s.knee ? rolled : v;
            }
            F f = vmath::clamp01(v + s.s_curve * (v * v * (3.0f - 2.0f * v) - v) +
                                 s.lift * (1.0f - v));
            const F under = 1.0f - f;
            f = f - s.toe * f * (under * under * under);
            x = color::decode(f);
        }
        colorfulness(s.col, c[0], c[1], c[2]);
        r = c[0];
        g = c[1];
        b = c[2];
    }
};

// ---- the colour node ----

struct StandardColorSettings {
    float gr = 1.0f, gg = 1.0f, gb = 1.0f;  // white balance gains
    float gain = 1.0f;                      // 2^exposure
    float contrast = 1.0f;                  // p
    color::UniformPower contrast_power;     // p with its table
    float saturation = 0.0f, vibrance = 0.0f;
};

// max and min that pass over a NaN operand.
template <class F>
TERVIX_LANE_INLINE F max_number(F a, F b) {
    return a != a ? b : (b > a ? b : a);
}
template <class F>
TERVIX_LANE_INLINE F min_number(F a, F b) {
    return a != a ? b : (b < a ? b : a);
}

struct StandardColorLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const StandardColorSettings& s, F& r, F& g, F& b, F&) const {
        r = s.gain * s.gr * r;
        g = s.gg * g * s.gain;
        b = s.gain * s.gb * b;
        F y = color::luma(r, g, b);
        if (s.contrast != 1.0f) {
            const F m = color::encode(y);
            const F f = color::decode(color::contrast_curve(m, s.contrast_power)) / y;
            const auto change = (y > kMinLuma) & (m < 1.0f);
            r = change ? r * f : r;
            g = change ? g * f : g;
            b = change ? b * f : b;
            y = color::luma(r, g, b);
        }
        const F hi = max_number(max_number(r, g), b);
        const F lo = min_number(min_number(r, g), b);
        const F mag = vmath::abs(hi);
        const F q =
            vmath::clamp01((hi - lo) / (mag > 0.000001f ? mag : vmath::splat<F>(0.000001f)));
        const F v = ((1.0f - q) * s.vibrance + 1.0f) * (s.saturation + 1.0f);
        r = y + (r - y) * v;
        g = y + (g - y) * v;
        b = y + (b - y) * v;
    }
};

StandardColorSettings standard_color_settings(const graph::ParamMap& p) {
    StandardColorSettings s;
    auto temperature = p.find("temperature");
    float t = 0.0f;
    if (temperature != p.end())
        if (const double* n = temperature->second.as_number())
            t = color::clampf((static_cast<float>(*n) - 6500.0f) / 6500.0f, -0.9f, 3.0f);
    s.gr = 1.0f + 0.4f * t;
    s.gb = std::fmax(1.0f - 0.4f * t, 0.05f);
    s.gg = std::fmax(1.0f + 0.45f * number_param_or(p, "tint", 0.0) / -150.0f, 0.05f);
    auto exposure = p.find("exposure");
    if (exposure != p.end())
        if (const double* n = exposure->second.as_number())
            s.gain = std::exp2(static_cast<float>(*n));
    s.contrast =
        std::exp2(0.85f * color::clampf(number_param_or(p, "contrast", 0.0) / 100.0f, -1.0f, 1.0f));
    if (s.contrast != 1.0f) s.contrast_power = color::uniform_power(s.contrast);
    s.saturation = number_param_or(p, "saturation", 0.0) / 100.0f;
    s.vibrance = number_param_or(p, "vibrance", 0.0) / 100.0f;
    return s;
}

// ---- channel extract ----

enum class ExtractChannel : std::uint8_t { Red, Green, Blue, Luma };

struct ChannelExtractLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ExtractChannel& c, F& r, F& g, F& b, F&) const {
        const F grey = c == ExtractChannel::Red     ? r
                       : c == ExtractChannel::Green ? g
                       : c == ExtractChannel::Blue  ? b
                                                    : color::luma(r, g, b);
        r = grey;
        g = grey;
        b = grey;
    }
};

ExtractChannel extract_channel(std::string_view text) {
    if (text == "r") return ExtractChannel::Red;
    if (text == "g") return ExtractChannel::Green;
    if (text == "b") return ExtractChannel::Blue;
    return ExtractChannel::Luma;
}

}  // namespace

color::Rgb split_tone_tint(float hue, float saturation) {
    const float k = saturation / 100.0f * 0.15f;
    if (k == 0.0f) return {0.0f, 0.0f, 0.0f};
    const color::Rgb c = color::hue_color(hue);
    const float l = color::luma(c.r, c.g, c.b);
    return {k * (c.r - l), k * (c.g - l), k * (c.b - l)};
}

float smoothstep_between(float e0, float e1, float x) {
    if (e0 >= e1) return x < e0 ? 0.0f : 1.0f;
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

float luminance_range_pixel(float y, float low, float high, float feather, bool invert) {
    const float f = std::fmax(feather, 0.000001f);
    const float m =
        smoothstep_between(low - f, low, y) * (1.0f - smoothstep_between(high, high + f, y));
    return invert ? 1.0f - m : m;
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

NodeValue kept(SharedImage image) {
    return NodeValue{std::in_place_index<0>, std::move(image)};
}

OpResult split_tone(const graph::Node& node, const GatheredInputs& inputs) {
    return per_lane_op(node, inputs, split_tone_settings, kNeverKeep, SplitToneLanes{});
}

OpResult tone_profile(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const ProfileShape shape = profile_shape(p);
    const RgbaImage& image = **in;

    if (const FilmStock* stock = film_stock_by_id(exact_text_param(p, "film", ""))) {
        FilmProfileSettings s = film_profile_settings(p, *stock, shape);
        const auto channel = [&](float v) { return film_channel(s, v); };
        const std::optional<OctaveTable> octaves =
            tabulate_octaves(channel, kFilmLowestOctave, kFilmHighestOctave);
        s.octaves = octaves ? &*octaves : nullptr;
        return make_image_value(map_pixel_lanes(image, s, FilmProfileLanes{}));
    }

    const std::string_view mode = exact_text_param(p, "mode", "standard");
    if (mode == "custom") {
        std::optional<ToneCurveLut> lut;
        const std::string_view text = base::trim_white_space(exact_text_param(p, "curve", ""));
        if (!text.empty()) {
            auto curve = parse_tone_curve(text);
            if (!curve) return std::unexpected(curve_param_error(node, curve.error()));
            lut = tone_curve_lut(*curve);
        }
        if (!lut && shape.gain == 1.0f && shape.col == 1.0f) return kept(std::move(*in));
        CustomProfileSettings s;
        s.gain = shape.gain;
        s.col = shape.col;
        s.contrast = shape.contrast;
        s.lut = lut ? &*lut : nullptr;
        if (lut) s.inv_step = 1.0f / lut->step;
        const std::optional<OctaveTable> octaves = custom_profile_octaves(s);
        s.octaves = octaves ? &*octaves : nullptr;
        const std::optional<PiecewiseTable> table =
            octaves ? std::nullopt : custom_profile_table(s);
        s.table = table ? &*table : nullptr;
        return make_image_value(map_pixel_lanes(image, s, CustomProfileLanes{}));
    }

    StandardProfileSettings s;
    s.gain = shape.gain;
    s.col = shape.col;
    const float c = shape.contrast;
    s.s_curve = mode == "linear" ? 0.0f : (mode == "film" ? 0.62f * c : 0.34f * c);
    s.lift = mode == "film" ? 0.012f * c : 0.0f;
    s.rolloff = color::clampf(number_param_or(p, "highlight_rolloff", 0.0) / 100.0f, 0.0f, 1.0f);
    s.knee = 1.0f - 0.6f * s.rolloff;
    s.span = 1.0f - s.knee;
    s.toe = color::clampf(number_param_or(p, "shadow_toe", 0.0) / 100.0f, 0.0f, 1.0f);
    if (s.gain == 1.0f && s.s_curve == 0.0f && s.rolloff == 0.0f && s.toe == 0.0f && s.col == 1.0f)
        return kept(std::move(*in));
    return make_image_value(map_pixel_lanes(image, s, StandardProfileLanes{}));
}

OpResult standard_color(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    RgbaImage out =
        map_pixel_lanes(**in, standard_color_settings(node.params), StandardColorLanes{});
    if (standard_color_is_pointwise(node.params)) return make_image_value(std::move(out));
    return make_image_value(apply_detail_adjustments(node.params, std::move(out)));
}

OpResult channel_extract(const graph::Node& node, const GatheredInputs& inputs) {
    return per_lane_op(
        node, inputs,
        [](const graph::ParamMap& p) {
            return extract_channel(exact_text_param(p, "channel", "luma"));
        },
        kNeverKeep, ChannelExtractLanes{});
}

OpResult luminance_range_mask(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const float low = number_param_or(p, "low", 0.0);
    const float high = number_param_or(p, "high", 1.0);
    const float feather = number_param_or(p, "feather", 0.1);
    const bool invert = bool_param_or(p, "invert", false);
    const RgbaImage& image = **in;
    MaskPlane out = MaskPlane::create(image.width, image.height);
    const float* px = image.data.data();
    float* m = out.data.data();
    parallel_rows(image.pixel_count(), 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i)
            m[i] = luminance_range_pixel(color::luma(px[4 * i], px[4 * i + 1], px[4 * i + 2]), low,
                                         high, feather, invert);
    });
    return make_mask_value(std::move(out));
}

constexpr OpRow kRows[] = {
    {"tervix.split_tone", split_tone},
    {"tervix.tone_profile", tone_profile},
    {"tervix.standard_color", standard_color},
    {"tervix.channel_extract", channel_extract},
    {"tervix.luminance_range_mask", luminance_range_mask},
};

}  // namespace

std::span<const OpRow> tone_color_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
