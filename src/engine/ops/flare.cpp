// Operations of the flare family: the lens flare (rows joined by the dispatch; see
// engine/ops/families.h).
//
// Its sources are the lights of the rig ("lights") and the bright spots found in the picture
// ("spots"); each is placed in the full picture, dimmed by how much nearer scene depth hides it
// and drawn by the row kernel (engine/flare_render.h). Inside a band every source and pixel lies
// in full-frame coordinates, so a band draws what a full-frame render draws in its rows.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>

#include "engine/ops/flare.h"

#include "base/text.h"
#include "engine/field_kernels.h"
#include "engine/flare_render.h"
#include "engine/input_plane.h"
#include "engine/mask_frame.h"
#include "engine/numeric.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/params/flare.h"
#include "engine/sort_orders.h"

namespace tervix::engine::ops {

namespace {

constexpr float kFlareRadiansPerDegree = std::numbers::pi_v<float> / 180.0f;

const std::string* text_of(const graph::ParamMap& p, std::string_view name) {
    auto it = p.find(name);
    return it == p.end() ? nullptr : it->second.as_text();
}

// A Number compared with 0.5: below switches off (when `below`), at or above switches on.
std::optional<bool> switch_at_half(const graph::ParamMap& p, std::string_view name) {
    auto it = p.find(name);
    if (it == p.end()) return std::nullopt;
    const double* n = it->second.as_number();
    if (!n) return std::nullopt;
    return static_cast<float>(*n) >= 0.5f;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair of a light's colour text as a byte: two hexadecimal digits, or "+" and one; 255 when the
// pair is missing or does not read.
float colour_pair(std::string_view text, std::size_t at) {
    if (text.size() < at + 2) return 255.0f;
    const int a = hex_digit_value(text[at]);
    const int b = hex_digit_value(text[at + 1]);
    if (text[at] == '+' && b >= 0) return static_cast<float>(b);
    if (a < 0 || b < 0) return 255.0f;
    return static_cast<float>(16 * a + b);
}

}  // namespace

std::array<float, 3> flare_light_colour(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    std::array<float, 3> c{};
    for (std::size_t i = 0; i < 3; ++i) c[i] = srgb_decode_open(colour_pair(text, 2 * i) / 255.0f);
    return c;
}

namespace {

// Where the image lies in the full picture.
struct FlareFrame {
    std::uint64_t fw = 0, fh = 0;  // the frame (the band frame's size in a band)
    std::uint64_t w = 0, h = 0;    // the image
    std::uint64_t first_row = 0;
    float roi_x = 0.0f, roi_y = 0.0f;
    float pw = 0.0f, ph = 0.0f;  // the full picture in frame pixels
    float short_side = 0.0f;
    float aspect = 1.0f;

    std::array<float, 2> to_pixel(float u, float v) const {
        return {(u - roi_x) * pw, (v - roi_y) * ph};
    }
};

FlareFrame flare_frame(const graph::ParamMap& p, std::uint64_t w, std::uint64_t h) {
    FlareFrame f;
    const FrameDims d = band_frame_or_image_dims(w, h);
    f.fw = d.width;
    f.fh = d.height;
    f.w = w;
    f.h = h;
    f.first_row = d.row_offset;
    f.roi_x = number_param_or(p, "roi_x", 0.0);
    f.roi_y = number_param_or(p, "roi_y", 0.0);
    const float roi_w = std::max(number_param_or(p, "roi_w", 1.0), 0.0001f);
    const float roi_h = std::max(number_param_or(p, "roi_h", 1.0), 0.0001f);
    f.pw = static_cast<float>(f.fw) / roi_w;
    f.ph = static_cast<float>(f.fh) / roi_h;
    f.short_side = f.ph < f.pw ? f.ph : f.pw;
    f.aspect = std::max(f.pw / f.ph, 0.000001f);
    return f;
}

std::uint32_t rounded_count(const graph::ParamMap& p, std::string_view name, double fallback) {
    return saturating_round<std::uint32_t>(number_param_or(p, name, fallback));
}

FlareSettings flare_settings(const graph::ParamMap& p, const FlareFrame& f) {
    const float s = f.short_side;
    FlareSettings k;
    k.core_radius = std::max(s * percent_param_or(p, "size", 6.0), 0.5f);
    k.falloff = 2.0f - percent_param_or(p, "softness", 50.0);
    k.ray_count = rounded_count(p, "rays", 0.0);
    k.ray_length = std::max(s * percent_param_or(p, "ray_length", 30.0), 1.0f);
    k.rotation = number_param_or(p, "rotation", 0.0) * kFlareRadiansPerDegree;
    if (k.ray_count != 0) {
        k.ray_period = 2.0f * std::numbers::pi_v<float> / static_cast<float>(k.ray_count);
        k.ray_half_width =
            std::max(k.ray_period * percent_param_or(p, "ray_softness", 30.0) * 0.5f, 0.02f);
    }
    k.ghost_count = rounded_count(p, "ghosts", 0.0);
    k.ghost_spacing = percent_param_or(p, "ghost_spacing", 100.0);
    k.ghost_radius = s * percent_param_or(p, "ghost_size", 6.0);
    k.blades = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
        saturating_round<std::int64_t>(number_param_or(p, "blades", 7.0)), 3, 12));
    k.dispersion = percent_param_or(p, "dispersion", 30.0);
    k.ghost_opacity = percent_param_or(p, "ghost_opacity", 60.0);
    k.anamorphic = percent_param_or(p, "anamorphic", 0.0);
    k.streak_thickness = std::max(s * percent_param_or(p, "streak_size", 1.5), 0.5f);
    k.streak_length = std::max(s * percent_param_or(p, "streak_length", 60.0), 1.0f);
    k.streak_taper = percent_param_or(p, "streak_taper", 30.0);
    k.streak_noise = percent_param_or(p, "streak_noise", 0.0);
    const float angle = number_param_or(p, "streak_angle", 0.0) * kFlareRadiansPerDegree;
    k.streak_cos = std::cos(angle);
    k.streak_sin = std::sin(angle);
    k.streak_offset = s * percent_param_or(p, "streak_offset", 0.0);
    k.streak_shift = s * percent_param_or(p, "streak_shift", 0.0);
    k.veil = percent_param_or(p, "veil", 20.0);
    k.veil_radius = std::max(s * percent_param_or(p, "veil_radius", 40.0), 1.0f);
    k.veil_depth = percent_param_or(p, "veil_depth", 0.0);
    k.occlusion = percent_param_or(p, "occlusion", 100.0);
    k.half_transition = percent_param_or(p, "occlusion_soft", 30.0) * 0.5f;
    k.short_side = s;
    k.centre_x = f.pw * (0.5f - f.roi_x);
    k.centre_y = f.ph * (0.5f - f.roi_y);
    return k;
}

GradientTable streak_gradient(const graph::ParamMap& p) {
    if (const std::string* t = text_of(p, "streak_stops");
        t && !base::trim_white_space(*t).empty()) {
        auto stops = parse_stops_json(*t);
        if (stops && stops->size() >= 2) {
            std::stable_sort(stops->begin(), stops->end(), gradient_stop_less<Stop>);
            return build_gradient_table(*stops);
        }
    }
    const std::string colour(exact_text_param(p, "streak_color", "#5aa0ff"));
    return build_gradient_table(
        {Stop{0.0f, colour, 100.0f, 50.0f}, Stop{100.0f, colour, 100.0f, 50.0f}});
}

// What the visibility test at a source reads.
struct DepthSource {
    const FlareFrame& frame;
    const std::vector<float>* plane;  // the image's plane, or none
    const GatheredInputs& inputs;

    // The depth at frame pixel (x, y): the plane when the image is the whole frame, else
    // sampled from the node's inputs; none when neither gives a value.
    std::optional<float> at(float x, float y) const {
        const auto xi = static_cast<std::int64_t>(std::floor(x));
        const auto yi = static_cast<std::int64_t>(std::floor(y));
        if (frame.fh == frame.h && frame.fw == frame.w)
            return (
                *plane)[static_cast<std::uint64_t>(yi) * frame.w + static_cast<std::uint64_t>(xi)];
        return sample_depth_at(inputs, frame.fw, frame.fh, xi, yi);
    }
    bool inside(float x, float y) const {
        return x >= 0.0f && y >= 0.0f && x < static_cast<float>(frame.fw) &&
               y < static_cast<float>(frame.fh);
    }
};

// How visible a source at frame pixel (x0, y0) of depth z is: the mean smoothstep of the depth
// transition over a 9 x 9 grid on the core's disc (69 points), scaled by the occlusion.
float light_visibility(const DepthSource& d, const FlareSettings& s, float x0, float y0, float z) {
    if (!d.plane || !(s.occlusion > 0.0f)) return 1.0f;
    const float radius = s.core_radius;
    const float h = s.half_transition;
    float sum = 0.0f;
    std::uint32_t n = 0;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
            const float e = (static_cast<float>(i) + 0.5f) / 9.0f * 2.0f - 1.0f;
            const float hh = (static_cast<float>(j) + 0.5f) / 9.0f * 2.0f - 1.0f;
            if (hh * hh + e * e > 1.0f) continue;
            const float x = x0 + hh * radius;
            const float y = y0 + e * radius;
            if (!d.inside(x, y)) continue;
            const float depth = d.at(x, y).value_or(0.0f);
            const float u = std::clamp((depth - z + h) / std::max(2.0f * h, 0.0001f), 0.0f, 1.0f);
            sum += u * u * (3.0f - 2.0f * u);
            ++n;
        }
    if (n == 0) return 1.0f;
    return 1.0f - s.occlusion * (1.0f - sum / static_cast<float>(n));
}

}  // namespace

std::array<float, 2> flare_light_position(const FlareLight& l, float aspect) {
    if (l.kind == "spot" || l.kind == "point") return {l.px, l.py};
    const float a = l.azimuth * kFlareRadiansPerDegree;
    const float cx = std::cos(a) / aspect;
    const float sy = std::sin(a);
    const float tx = std::fabs(cx) > 0.000001f ? 0.5f / std::fabs(cx) : INFINITY;
    const float ty = std::fabs(sy) > 0.000001f ? 0.5f / std::fabs(sy) : INFINITY;
    const float t = std::min(tx, ty);
    const float e = 1.0f + std::min(std::max(l.elevation, 0.0f), 90.0f) / 90.0f * 0.8f;
    return {0.5f + cx * e * t, 0.5f - sy * e * t};
}

namespace {

OpResult op_flare(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const RgbaImage& src = **in;
    const float intensity = percent_param_or(p, "intensity", 100.0);

    std::vector<FlareLight> lights;
    if (const std::string* t = text_of(p, "lights")) lights = flaring_lights(*t);
    if (switch_at_half(p, "rig") == false) lights.clear();
    std::vector<BrightSpot> spots;
    if (switch_at_half(p, "bright") == true) {
        const std::string* t = text_of(p, "spots");
        const std::string* off = text_of(p, "spots_off");
        spots = active_bright_spots(t ? *t : std::string_view(), off ? *off : std::string_view());
    }
    if (!(intensity > 0.0f) || (lights.empty() && spots.empty()) || src.width == 0 ||
        src.height == 0)
        return same_image(*in);

    const FlareFrame frame = flare_frame(p, src.width, src.height);
    const FlareSettings settings = flare_settings(p, frame);
    const GradientTable streak = streak_gradient(p);

    std::optional<std::vector<float>> plane;
    if (settings.occlusion > 0.0f || settings.veil_depth != 0.0f) {
        PlaneFrame placed;
        plane = read_input_plane(inputs, "depth", src.width, src.height, placed);
        if (!plane) {
            PlaneFrame placed_raster;
            plane = read_input_plane(inputs, "raster", src.width, src.height, placed_raster);
        }
    }
    const DepthSource depth{frame, plane ? &*plane : nullptr, inputs};

    const float temp = percent_param_or(p, "temp", 0.0);
    const float warm = 1.0f + 0.25f * temp;
    const float cool = 1.0f - 0.25f * temp;
    std::vector<FlareSource> sources;
    for (const FlareLight& l : lights) {
        const std::array<float, 2> at = flare_light_position(l, frame.aspect);
        const bool placed = l.kind == "spot" || l.kind == "point";
        const float z = placed ? std::clamp(l.depth / 100.0f, 0.0f, 1.0f) : 1.0f;
        const auto [x, y] = frame.to_pixel(at[0], at[1]);
        const float weight =
            l.flare_strength / 100.0f * intensity * light_visibility(depth, settings, x, y, z);
        if (!(weight > 0.0f)) continue;
        const std::array<float, 3> c = flare_light_colour(l.color);
        sources.push_back({x, y, c[0] * warm, c[1], c[2] * cool, weight, z});
    }
    const float spot_gain = percent_param_or(p, "spot_strength", 100.0) * intensity;
    for (const BrightSpot& s : spots) {
        const auto [x, y] = frame.to_pixel(s.x, s.y);
        float z = 1.0f;
        if (plane && depth.inside(x, y))
            if (const std::optional<float> d = depth.at(x, y))
                z = std::max(*d - settings.half_transition - 0.02f, 0.0f);
        const float weight = s.strength * spot_gain * light_visibility(depth, settings, x, y, z);
        if (!(weight > 0.0f)) continue;
        sources.push_back(
            {x, y, max0(s.color[0]) * warm, max0(s.color[1]), max0(s.color[2]) * cool, weight, z});
    }
    if (sources.empty()) return same_image(*in);

    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    const FlareGlow glow = flare_glow(settings, plane.has_value());
    const FlareRow row{
        settings,        streak,
        sources,         plane ? std::span<const float>(*plane) : std::span<const float>(),
        frame.first_row, src.width,
        &glow};
    parallel_rows(out.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) flare_row(row, y, out.row(y), src.row(y));
    });
    return make_image_value(std::move(out));
}

constexpr OpRow kFlareRows[] = {
    {"tervix.flare", op_flare},
};

}  // namespace

std::span<const OpRow> flare_rows() {
    return kFlareRows;
}

}  // namespace tervix::engine::ops
