/*
 * Turns node parameters into the margin a region render needs. graph_region_halo walks the nodes,
 * asks node_halo_term, halation_halo_term and dof_halo_term for fractions of the short side, and
 * scales each by axis before summing. The helpers above them read numbers with a default and
 * convert pixel radii into such fractions. The end of the file serves the region planner with a
 * text lookup, a walk up the wires and crop parameters. No state is kept between calls.
 */
#include "app/lib/preview/region_halo.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "app/lib/readers/per_item.h"
#include "engine/band_requirements.h"
#include "engine/grain.h"
#include "engine/ops/detail_eq.h"

namespace tervix::app {
namespace {

double halo_number_or(const UiNode& node, std::string_view key, double fallback) {
    return param_number(node.params, key).value_or(fallback);
}

// max and min that let a NaN operand lose.
double max_of(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::max(a, b);
}
double min_of(double a, double b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    return std::min(a, b);
}

// A missing key counts as off. A boolean is taken as it is, and anything else is on when it reads
// as a number other than 0.
bool switch_on(const UiNode& node, std::string_view key) {
    const json::JsonValue* value = ui_param(node.params, key);
    if (value == nullptr) return false;
    if (const bool* flag = value->if_bool()) return *flag;
    const auto number = param_number(node.params, key);
    return number && *number != 0.0;
}

// One pixel is added to the radius before dividing by the short side: 9 pixels at a short side of
// 1000 give 0.01.
double radius_term(double pixels, double s) {
    return (1.0 + pixels) / s;
}

// The reach is 2.5 radii, rounded up to whole pixels: radius 3 gives 7.5, so 8, and with the extra
// pixel 9/s. A negative or NaN radius counts as 0 and still leaves 1/s.
double spread_term(double radius, double s) {
    return radius_term(std::ceil(2.5 * max_of(radius, 0.0)), s);
}

// The band a detail equaliser reads context for: its "band:N" view, else its coarsest band
// whose amount is not 0.
std::uint32_t detail_eq_band(const UiNode& node) {
    const std::string view = param_text_value(node.params, "view");
    if (view.starts_with("band:")) {
        std::string_view rest = std::string_view(view).substr(5);
        // from_chars does not accept a plus sign, so "band:+3" is read as 3 only after it is
        // dropped.
        if (rest.starts_with('+')) rest.remove_prefix(1);
        std::uint32_t band = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), band);
        // The number must fill the rest of the text. "band:3x", "band:0" or an overflowing number
        // is not taken, and the amounts below decide.
        if (!rest.empty() && error == std::errc() && end == rest.data() + rest.size() && band != 0)
            return band;
    }
    // The order is the rule: the coarsest band comes first and the first amount other than 0 wins,
    // so "large" and "fine" together give 4. With no such amount the result is 0.
    constexpr std::pair<std::string_view, std::uint32_t> kBands[] = {
        {"broad", 5}, {"large", 4}, {"medium", 3}, {"small", 2}, {"fine", 1}};
    for (const auto& [key, band] : kBands)
        if (halo_number_or(node, key, 0.0) != 0.0) return band;
    return 0;
}

// The result is in pixels, not a fraction, because the caller adds it to another pixel radius
// first. "curves" is a text holding JSON; a missing, unparsable or non-object value gives 0, as do
// curves without an "around_" member of at least two points.
double recolor_around(const UiNode& node, double s) {
    const json::JsonValue* curves = ui_param(node.params, "curves");
    const std::string* text = curves != nullptr ? curves->if_string() : nullptr;
    if (text == nullptr) return 0.0;
    const auto parsed = json::parse_json_value(*text);
    const json::JsonValue::Object* object = parsed ? parsed->if_object() : nullptr;
    if (object == nullptr) return 0.0;
    const bool shaped = std::ranges::any_of(*object, [](const auto& member) {
        const json::JsonValue::Array* points = member.second.if_array();
        return member.first.starts_with("around_") && points != nullptr && points->size() >= 2;
    });
    if (!shaped) return 0.0;
    // The radius is a percentage of the short side held to 2 to 50: the default 15 at a short side
    // of 1000 gives 150 pixels. A shaped curve yields at least one pixel.
    const double radius = min_of(max_of(halo_number_or(node, "around_radius", 15.0), 2.0), 50.0);
    return max_of(1.0, std::floor(s * radius / 100.0));
}

// A "size" key wins by being present. If its value is not a number the answer is 25, and
// "grain_size" is not consulted.
double grain_size_param(const UiNode& node) {
    if (ui_param(node.params, "size") != nullptr) return halo_number_or(node, "size", 25.0);
    return halo_number_or(node, "grain_size", 25.0);
}

}  // namespace

// The widest active part decides; the parts are not summed. Clarity at a short side of 1000 gives
// 14.65 pixels, times 1.732 rounds to 25, and 2 * 25 + 2 = 52 pixels, or 0.052. The second
// constant is a lower limit for small frames, and a short side below 1 or NaN is treated as 1.
float detail_halo_fraction(float short_side, bool texture, bool clarity, bool local_contrast) {
    const float a = std::fmax(short_side, 1.0f);
    const auto part = [a](float k, float m) {
        return 2.0f * std::fmax(1.0f, std::round(std::fmax(k * a, m) * 1.7320508f)) + 2.0f;
    };
    float widest = 0.0f;
    if (texture) widest = std::fmax(widest, part(0.0029304029f, 1.0f));
    if (clarity) widest = std::fmax(widest, part(0.014652015f, 2.0f));
    if (local_contrast) widest = std::fmax(widest, part(0.040293042f, 4.0f));
    return widest / a;
}

// The result is in pixels, and strength only switches it on or off: strength 20 with a maximum of
// 50 gives 51. A NaN strength does not take the early exit, and a NaN maximum becomes 50.
double displacement_halo_px(double strength, double max_displacement) {
    if (!std::isnan(strength) && std::clamp(strength, 0.0, 10000.0) <= 0.0) return 0.0;
    if (std::isnan(max_displacement)) max_displacement = 50.0;
    const double value = std::clamp(max_displacement, 0.0, 10000.0);
    return value <= 0.0 ? 0.0 : std::ceil(value) + 1.0;
}

// Terms divide by s, so it must be above 0; graph_region_halo calls this only with a usable frame.
// None means no term for the node, while 0 means a known type that reads no neighbours; both add
// nothing to the sum.
std::optional<double> node_halo_term(const UiNode& node, double s) {
    if (!node.enabled) return std::nullopt;
    const std::string_view type = node.type;
    if (type == "tervix.blur") {
        const double radius = halo_number_or(node, "radius", 0.0);
        const std::string kind = param_text_value(node.params, "kind");
        // For radius 10, motion gives 21/s, box 11/s and the remaining kinds 26/s.
        if (kind == "motion") return radius_term(2.0 * radius, s);
        if (kind == "box") return radius_term(std::round(radius), s);
        return spread_term(radius, s);
    }
    if (type == "tervix.grain" || type == "tervix.noise") {
        const std::string pattern = ui_node_text_param_or(node, "pattern", "standard");
        const std::string format = ui_node_text_param_or(node, "format", "35mm");
        // The engine answers in rows, so its result is divided by the short side to match the
        // other terms.
        return engine::grain_halo_rows(static_cast<float>(grain_size_param(node)), pattern,
                               switch_on(node, "by_frame"), static_cast<float>(s), format) /
               s;
    }
    if (type == "tervix.median" || type == "tervix.median_mask") {
        const double radius = halo_number_or(node, "radius", 2.0);
        if (!std::isfinite(radius)) return 0.0;
        const double r = std::ceil(std::min(std::max(radius, 0.0), 200.0));
        // A radius of 0 gives exactly 0, without the extra pixel of radius_term. The same test
        // recurs in the branches below.
        return r > 0.0 ? radius_term(r, s) : 0.0;
    }
    if (type == "tervix.detail" || type == "tervix.standard_color" || type == "tervix.clarity") {
        // Local contrast counts only for "tervix.clarity"; the other two types ignore that
        // parameter here.
        const bool local =
            type == "tervix.clarity" && halo_number_or(node, "local_contrast", 0.0) != 0.0;
        return detail_halo_fraction(static_cast<float>(s),
                                    halo_number_or(node, "texture", 0.0) != 0.0,
                                    halo_number_or(node, "clarity", 0.0) != 0.0, local);
    }
    if (type == "tervix.sharpen") return spread_term(halo_number_or(node, "radius", 1.0), s);
    if (type == "tervix.high_pass" || type == "tervix.sharpening")
        return spread_term(halo_number_or(node, "radius", 3.0), s);
    if (type == "tervix.fx_glow") return spread_term(halo_number_or(node, "size", 12.0) / 2.0, s);
    if (type == "tervix.fx_shadow") {
        // Blur reach and offset add up: the defaults give 15 + 8 + 1 = 24 pixels. The offset's
        // direction is not read, so both axes get the full distance.
        const double reach = std::ceil(2.5 * max_of(halo_number_or(node, "size", 12.0) / 2.0, 0.0));
        return (1.0 + reach + max_of(halo_number_or(node, "distance", 8.0), 0.0)) / s;
    }
    if (type == "tervix.fx_bevel")
        return (2.0 + std::ceil(2.5 * max_of(halo_number_or(node, "size", 6.0), 1.0) / 2.0)) / s;
    if (type == "tervix.key_light") return engine::key_light_halo_fraction(static_cast<float>(s));
    if (type == "tervix.soft_clip") return 0.0;
    if (type == "tervix.detail_eq") {
        // The lower limit comes before the cast because converting a negative double to an
        // unsigned type is undefined.
        const auto side = static_cast<std::uint64_t>(std::max(s, 0.0));
        return engine::detail_eq_halo_fraction(side, detail_eq_band(node));
    }
    if (type == "tervix.recolor" || type == "tervix.color_console") {
        const double smoothing =
            min_of(max_of(halo_number_or(node, "smoothing", 50.0), 0.0), 100.0);
        // Both parts are summed in pixels, so the extra pixel is added once. At a short side of
        // 1000, smoothing 50 gives 10 pixels, and a recolor node with a shaped curve at radius 15
        // gives 10 + 150, hence 161/1000.
        const double base = std::floor(s * 0.02 * smoothing / 100.0);
        const double total = base + (type == "tervix.recolor" ? recolor_around(node, s) : 0.0);
        return total > 0.0 ? radius_term(total, s) : 0.0;
    }
    if (type == "tervix.morphology") {
        const double radius = halo_number_or(node, "radius", 2.0);
        double r = std::isfinite(radius) ? std::ceil(std::max(radius, 0.0)) : 0.0;
        const std::string mode = ui_node_text_param_or(node, "mode", "erode");
        // These modes run two passes, each reading the radius. It is doubled after rounding up:
        // 1.5 becomes 2, then 4.
        if (mode == "close" || mode == "open") r *= 2.0;
        return r > 0.0 ? radius_term(r, s) : 0.0;
    }
    if (type == "tervix.edge_field") {
        const double scale = halo_number_or(node, "scale", 1.0);
        if (!std::isfinite(scale)) return 2.0 / s;
        return (2.0 + std::ceil(3.0 * max_of(scale, 0.0))) / s;
    }
    if (type == "tervix.skin_soften") {
        // The two radii are rounded up separately and added: the defaults give 2 + 20 + 10 = 32
        // pixels.
        return (2.0 + std::ceil(2.5 * max_of(halo_number_or(node, "softening", 8.0), 0.0)) +
                std::ceil(2.5 * max_of(halo_number_or(node, "detail_back", 4.0), 0.0))) /
               s;
    }
    if (type == "tervix.guided_filter" || type == "tervix.guided_filter_mask") {
        const double radius = halo_number_or(node, "radius", 8.0);
        if (!std::isfinite(radius)) return 0.0;
        // The window counts twice, as a guided filter averages values already computed over
        // windows: radius 8 gives 16, then 17/s.
        const double r = 2.0 * std::ceil(std::max(radius, 0.0));
        return r > 0.0 ? radius_term(r, s) : 0.0;
    }
    if (type == "tervix.depth_normals") return 2.0 / s;
    if (type == "tervix.distance_field") {
        const double distance = halo_number_or(node, "max_distance", 20.0);
        if (!std::isfinite(distance)) return 1.0 / s;
        return (2.0 + std::ceil(max_of(distance, 0.0))) / s;
    }
    if (type == "tervix.displacement_map") {
        const double d = displacement_halo_px(halo_number_or(node, "strength", 20.0),
                                              halo_number_or(node, "max_displacement", 50.0));
        return d > 0.0 ? radius_term(d, s) : 0.0;
    }
    // Halation and depth-of-field nodes end here too; graph_region_halo adds their terms
    // separately, so they are not counted twice.
    return std::nullopt;
}

// Radii are percentages, so no frame is needed. Radius 4 on 35mm gives 3 * 4 / 100 = 0.12; active
// bloom at radius 20 would give 0.6 and is cut to 0.35. The bloom radius matters only when bloom
// is above 0.
double halation_halo_term(const UiNode& node) {
    const std::string format = ui_node_text_param_or(node, "format", "35mm");
    const double factor = format == "8mm"    ? 2.6
                          : format == "16mm" ? 1.7
                          : format == "65mm" ? 0.6
                                             : 1.0;
    const double r = halo_number_or(node, "radius", 4.0);
    const double b =
        halo_number_or(node, "bloom", 0.0) > 0.0 ? halo_number_or(node, "bloom_radius", 20.0) : 0.0;
    const double widest = std::isnan(std::max(r, b)) || std::isnan(b) ? r : std::max(r, b);
    return std::min(3.0 * factor * widest / 100.0, 0.35);
}

double dof_halo_term(const UiNode& node) {
    const auto read = [&](std::string_view key) {
        return static_cast<float>(halo_number_or(node, key, 0.0));
    };
    const float aperture = read("aperture");
    // Written as a negation so that a NaN aperture also returns 0.
    if (!(aperture > 0.0f)) return 0.0;
    const float fringe = std::fmax(read("fringe"), 0.0f);
    const float swirl = std::fmax(read("swirl"), 0.0f);
    // Aperture stops counting at 100, while fringe and swirl have no upper limit here. All three
    // at 100 give 0.03 * 1.35 * 2.4 = 0.0972, and glow adds a fixed 0.0375.
    float term = 0.03f * std::fmin(aperture / 100.0f, 1.0f) * (1.0f + 0.35f * fringe / 100.0f) *
                 (1.0f + 1.4f * swirl / 100.0f);
    if (read("glow") > 0.0f) term += 0.0375f;
    return term;
}

std::pair<double, double> graph_region_halo(std::span<const UiNode> nodes,
                                            std::optional<FrameSize> frame) {
    const bool known = frame && frame->width > 0.0 && frame->height > 0.0;
    double fx = 1.0;
    double fy = 1.0;
    double s = 0.0;
    if (known) {
        // The factors turn a short-side fraction into equal pixel counts on both axes. For 6000 x
        // 4000 a term of 0.03 becomes 0.02 of the width and 0.03 of the height, 120 pixels each.
        s = std::min(frame->width, frame->height);
        fx = s / frame->width;
        fy = s / frame->height;
    }
    std::pair<double, double> margin{0.0, 0.0};
    const auto add = [&](double term) {
        margin.first += term * fx;
        margin.second += term * fy;
    };
    if (known) {
        for (const UiNode& node : nodes)
            if (const auto term = node_halo_term(node, s)) add(*term);
    }
    // These loops stay outside the frame check, since their terms hold without a frame; the
    // factors are then 1.
    for (const UiNode& node : nodes)
        if (node.enabled && node.type == "tervix.halation") add(halation_halo_term(node));
    for (const UiNode& node : nodes)
        if (node.enabled && node.type == "tervix.dof") add(dof_halo_term(node));
    return margin;
}

std::string ui_node_text_param_or(const UiNode& node, std::string_view key,
                                  std::string_view fallback) {
    return param_text_or_default(node.params, key, fallback);
}

std::unordered_set<std::string> upstream_node_ids(std::span<const UiConnection> connections,
                                                  std::string_view start) {
    std::unordered_set<std::string> seen;
    std::vector<std::string> stack{std::string(start)};
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        // An id already seen is skipped, which ends the walk on cycles and scans the wires once
        // per node where branches meet.
        if (!seen.insert(id).second) continue;
        for (const UiConnection& wire : connections)
            if (wire.to_node() == id) stack.push_back(wire.from_node());
    }
    return seen;
}

json::JsonValue spliced_crop_params(const RegionRect& rect, bool with_angle) {
    const CropParam pairs[] = {
        {"crop_x", rect.x}, {"crop_y", rect.y}, {"crop_w", rect.w}, {"crop_h", rect.h}};
    json::JsonValue params = region_crop_params(pairs, with_angle);
    set_ui_param(params, "__spliced", json_bool(true));
    return params;
}

}  // namespace tervix::app
