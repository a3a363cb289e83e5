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
#include "engine/white_balance.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/tone_color_kernels.h"
#include "engine/parallel.h"
#include "engine/tone_curve.h"

namespace tervix::engine {

// The kernels and their settings records (engine/ops/tone_color_kernels.h), and this file's
// helpers that make them.
namespace tone_color_lanes {
namespace {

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

float film_density_one(const FilmProfileSettings& s, float u) {
    return film_density(s, u);
}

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

// The stops of the scaled value the standard path's table covers, and its bins (four times as
// many when those miss the tolerance).
constexpr float kStandardLowestStop = -16.0f;
constexpr float kStandardHighestStop = 8.0f;
constexpr std::size_t kStandardTableBins = 8192;

// The per-channel table of the standard path over the scaled value's octaves, or none when the
// result bends between two nodes beyond the tolerance.
std::optional<OctaveTable> standard_profile_octaves(const StandardProfileSettings& s) {
    const auto result = [&](float v) { return standard_result(s, v); };
    return tabulate_octaves(result, static_cast<int>(kStandardLowestStop),
                            static_cast<int>(kStandardHighestStop));
}

// The per-channel table of the standard path over the scaled value's stops, or none when no table
// is close enough to the formula.
std::optional<PiecewiseTable> standard_profile_table(const StandardProfileSettings& s) {
    const float low = kStandardLowestStop, high = kStandardHighestStop;
    const auto value_of = [](float l) { return static_cast<float>(std::exp2(l)); };
    // Slopes jump where the encoding leaves its linear part, where the roll-off starts (or the
    // encoded value stops at 1), where the shaped value meets a clamp and where decoding leaves
    // its linear part.
    std::vector<float> breaks = {std::log2(0.0031308f)};
    const float rolled_levels[] = {s.rolloff > 0.0f ? s.knee : 1.0f};
    const auto rolled = [&](float l) { return standard_rolled(s, value_of(l)); };
    for (const float b : level_crossings(rolled, low, high, rolled_levels, 1024))
        breaks.push_back(b);
    constexpr float kShapedLevels[] = {0.0f, 0.04045f, 1.0f};
    const auto shaped = [&](float l) {
        return standard_shaped(s, standard_rolled(s, value_of(l)));
    };
    for (const float b : level_crossings(shaped, low, high, kShapedLevels, 1024))
        breaks.push_back(b);
    const auto result = [&](float l) { return standard_result(s, value_of(l)); };
    for (const std::size_t bins : {kStandardTableBins, 4 * kStandardTableBins})
        if (auto t = tabulate_piecewise(result, low, high, breaks, bins)) return t;
    return std::nullopt;
}

StandardColorSettings standard_color_settings(const graph::ParamMap& p) {
    StandardColorSettings s;
    auto temperature = p.find("temperature");
    double kelvin = kWbNeutralKelvin;
    if (temperature != p.end())
        if (const double* n = temperature->second.as_number()) kelvin = *n;
    const auto gains = wb_gains(kelvin, number_param_or(p, "tint", 0.0));
    s.gr = gains[0];
    s.gg = gains[1];
    s.gb = gains[2];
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

ExtractChannel extract_channel(std::string_view text) {
    if (text == "r") return ExtractChannel::Red;
    if (text == "g") return ExtractChannel::Green;
    if (text == "b") return ExtractChannel::Blue;
    return ExtractChannel::Luma;
}

}  // namespace
}  // namespace tone_color_lanes

color::Rgb split_tone_tint(float hue, float saturation) {
    const float k = saturation / 100.0f * 0.15f;
    if (k == 0.0f) return {0.0f, 0.0f, 0.0f};
    const color::Rgb c = color::hue_color(hue);
    const float l = color::luma(c.r, c.g, c.b);
    return {k * (c.r - l), k * (c.g - l), k * (c.b - l)};
}

float range_smoothstep(float e0, float e1, float x) {
    if (e0 >= e1) return x < e0 ? 0.0f : 1.0f;
    const float t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

float luminance_range_pixel(float y, float low, float high, float feather, bool invert) {
    const float f = std::fmax(feather, 0.000001f);
    const float m =
        range_smoothstep(low - f, low, y) * (1.0f - range_smoothstep(high, high + f, y));
    return invert ? 1.0f - m : m;
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

NodeValue kept(SharedImage image) {
    return NodeValue{std::in_place_index<0>, std::move(image)};
}

OpResult split_tone(const graph::Node& node, const GatheredInputs& inputs) {
    using namespace tone_color_lanes;
    return per_lane_op(node, inputs, split_tone_settings, kNeverKeep, SplitToneLanes{});
}

OpResult tone_profile(const graph::Node& node, const GatheredInputs& inputs) {
    using namespace tone_color_lanes;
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
    const std::optional<OctaveTable> octaves = standard_profile_octaves(s);
    s.octaves = octaves ? &*octaves : nullptr;
    const std::optional<PiecewiseTable> table = octaves ? std::nullopt : standard_profile_table(s);
    s.table = table ? &*table : nullptr;
    return make_image_value(map_pixel_lanes(image, s, StandardProfileLanes{}));
}

OpResult standard_color(const graph::Node& node, const GatheredInputs& inputs) {
    using namespace tone_color_lanes;
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    RgbaImage out =
        map_pixel_lanes(**in, standard_color_settings(node.params), StandardColorLanes{});
    if (standard_color_is_pointwise(node.params)) return make_image_value(std::move(out));
    return make_image_value(apply_detail_adjustments(node.params, std::move(out)));
}

OpResult channel_extract(const graph::Node& node, const GatheredInputs& inputs) {
    using namespace tone_color_lanes;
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

constexpr OpRow kToneColorRows[] = {
    {"tervix.split_tone", split_tone},
    {"tervix.tone_profile", tone_profile},
    {"tervix.standard_color", standard_color},
    {"tervix.channel_extract", channel_extract},
    {"tervix.luminance_range_mask", luminance_range_mask},
};

}  // namespace

std::span<const OpRow> tone_color_rows() {
    return kToneColorRows;
}

}  // namespace tervix::engine::ops
