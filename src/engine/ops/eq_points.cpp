#include "engine/ops/eq_points.h"

#include <algorithm>
#include <cmath>

#include "engine/ops/pixel_kernels.h"

namespace tervix::engine {

namespace {

// The byte length of a white-space code point at the start of `s` (ASCII and the Unicode
// space separators, line and paragraph separators, NEL), or 0.
std::size_t space_prefix(std::string_view s) {
    if (s.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(s[0]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
    static constexpr std::string_view kMultiByte[] = {
        "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
        "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
        "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
        "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    for (std::string_view w : kMultiByte)
        if (s.starts_with(w)) return w.size();
    return 0;
}

bool is_blank(std::string_view s) {
    while (!s.empty()) {
        const std::size_t n = space_prefix(s);
        if (n == 0) return false;
        s.remove_prefix(n);
    }
    return true;
}

}  // namespace

std::vector<EqPoint> parse_curve_points_sorted(std::string_view text) {
    auto parsed = parse_eq_points_json(text);
    if (!parsed) return {};
    return finite_points_by_x(std::move(*parsed));
}

std::optional<std::vector<EqPoint>> read_eq_points(const graph::ParamMap& params,
                                                   std::string_view name, bool need_two) {
    auto it = params.find(name);
    if (it == params.end()) return std::nullopt;
    const std::string* text = it->second.as_text();
    if (!text) return std::nullopt;
    if (need_two) {
        auto points = parse_curve_points_sorted(*text);
        if (points.size() < 2) return std::nullopt;
        return points;
    }
    if (is_blank(*text)) return std::nullopt;
    return parse_curve_points_sorted(*text);
}

void apply_eq_interp(std::vector<EqPoint>& points, std::string_view mode) {
    if (mode == "smooth") {
        for (EqPoint& p : points) p.l = p.r = std::nullopt;
        return;
    }
    if (mode != "linear" || points.size() < 2) return;
    const std::vector<EqPoint> before = points;
    points.front().l = std::nullopt;
    points.back().r = std::nullopt;
    for (std::size_t j = 0; j + 1 < before.size(); ++j) {
        const float dx = std::fmax(before[j + 1].x - before[j].x, 0.000001f);
        const float dy = before[j + 1].y - before[j].y;
        points[j].r = PointF{dx / 3.0f, dy / 3.0f};
        points[j + 1].l = PointF{-dx / 3.0f, -dy / 3.0f};
    }
}

std::string eq_interp_param(const graph::Node& node) {
    return std::string(exact_text_param(node.params, "eq_interp", ""));
}

std::vector<EqPoint> wrap_hue_points(std::span<const EqPoint> points, float period) {
    // A single point is already the same value at every angle.
    if (points.size() < 2) return {points.begin(), points.end()};
    std::vector<EqPoint> out;
    out.reserve(points.size() * 3);
    for (const float shift : {-period, 0.0f, period})
        for (EqPoint p : points) {
            p.x += shift;
            out.push_back(p);
        }
    // Already in order for a sorted list spanning less than one period.
    return finite_points_by_x(std::move(out));
}

}  // namespace tervix::engine
