#include "stitch/canvas.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <variant>

#include "stitch/lens.h"
#include "stitch/planes.h"

namespace tervix::stitch {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kFullTurn = 2 * std::numbers::pi;
constexpr std::uint64_t kSeamCellCap = 524'288;

std::uint64_t azimuth_bin(double alpha) {
    double w = std::fmod(alpha + kPi, kFullTurn);
    if (w < 0) w += kFullTurn;
    const double b = std::floor(w / kFullTurn * static_cast<double>(kTurnBins));
    // A value a hair below 2 pi can round up to the full circle.
    return std::min<std::uint64_t>(b > 0 ? static_cast<std::uint64_t>(b) : 0, kTurnBins - 1);
}

// ceil of a non-negative extent as an unsigned count; negative or NaN gives 0, huge saturates.
std::uint64_t extent_pixels(double extent) {
    const double c = std::ceil(extent);
    if (!(c > 0)) return 0;
    if (c >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(c);
}

bool checked_add(std::uint64_t& total, std::uint64_t amount) {
    return !__builtin_add_overflow(total, amount, &total);
}

}  // namespace

double wrap_angle(double x) {
    double r = std::fmod(x + kPi, kFullTurn);
    if (r < 0) r += kFullTurn;
    return r - kPi;
}

std::optional<std::array<double, 2>> project_to_surface(Surface surface, const Vec3& d) {
    const double dx = d[0];
    const double dy = d[1];
    const double dz = d[2];
    switch (surface) {
        case Surface::Planar:
            if (dz <= 0.000001) return std::nullopt;
            return std::array<double, 2>{dx / dz, dy / dz};
        case Surface::Cylindrical: {
            const double k = std::sqrt(dx * dx + dz * dz);
            if (k < 1e-12) return std::nullopt;
            return std::array<double, 2>{std::atan2(dx, dz), dy / k};
        }
        case Surface::Spherical: {
            const double k = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (k < 1e-12) return std::nullopt;
            return std::array<double, 2>{std::atan2(dx, dz),
                                         std::asin(std::clamp(dy / k, -1.0, 1.0))};
        }
        case Surface::Auto:
            break;
    }
    return std::nullopt;
}

Vec3 surface_to_direction(Surface surface, double u, double v) {
    switch (surface) {
        case Surface::Cylindrical:
            return {std::sin(u), v, std::cos(u)};
        case Surface::Spherical:
            return {std::sin(u) * std::cos(v), std::sin(v), std::cos(u) * std::cos(v)};
        case Surface::Planar:
        case Surface::Auto:
            break;
    }
    return {u, v, 1};
}

Vec3 turn_to_surface(const Vec3& d, double turn) {
    if (turn == 0) return d;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    return {d[0] * c + d[2] * s, d[1], d[2] * c - d[0] * s};
}

Vec3 turn_to_world(const Vec3& d, double turn) {
    if (turn == 0) return d;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    return {d[0] * c - d[2] * s, d[1], d[2] * c + d[0] * s};
}

std::vector<Vec3> frame_edge_rays(const WarpRecord& record) {
    const double wf = static_cast<double>(record.frame->width);
    const double hf = static_cast<double>(record.frame->height);
    const bool has_lens = !std::holds_alternative<NoDistortion>(record.lens);
    const Mat3 to_world = transpose3(record.rotation);
    std::vector<Vec3> rays;
    rays.reserve(4 * kEdgeSamples);
    const auto add = [&](double px, double py) {
        double x = px - wf / 2;
        double y = py - hf / 2;
        if (has_lens)
            std::tie(x, y) =
                undistort_point(record.lens, x, y, record.frame->width, record.frame->height);
        rays.push_back(apply3(to_world, {x / record.focal, y / (record.focal * record.aspect), 1}));
    };
    const auto frac = [](std::uint64_t k) { return static_cast<double>(k) / 32.0; };
    for (std::uint64_t k = 0; k < kEdgeSamples; ++k) add(frac(k) * wf, 0);
    for (std::uint64_t k = 0; k < kEdgeSamples; ++k) add(frac(k) * wf, hf);
    for (std::uint64_t k = 0; k < kEdgeSamples; ++k) add(0, frac(k) * hf);
    for (std::uint64_t k = 0; k < kEdgeSamples; ++k) add(wf, frac(k) * hf);
    return rays;
}

double choose_canvas_turn(std::span<const WarpRecord> records) {
    std::array<bool, kTurnBins> marked{};
    for (const WarpRecord& record : records) {
        const double a0 = std::atan2(record.rotation[6], record.rotation[8]);
        double lo = 0;
        double hi = 0;
        for (const Vec3& d : frame_edge_rays(record)) {
            const double az = wrap_angle(std::atan2(d[0], d[2]) - a0);
            lo = std::min(lo, az);
            hi = std::max(hi, az);
        }
        const std::uint64_t last = azimuth_bin(a0 + hi);
        for (std::uint64_t b = azimuth_bin(a0 + lo);; b = (b + 1) % kTurnBins) {
            marked[b] = true;
            if (b == last) break;
        }
    }
    std::uint64_t s = 0;
    while (s < kTurnBins && !marked[s]) ++s;
    if (s == kTurnBins) return 0;
    std::uint64_t run = 0;
    std::uint64_t longest = 0;
    double centre = 0;
    for (std::uint64_t k = 1; k <= kTurnBins; ++k) {
        if (!marked[(s + k) % kTurnBins]) {
            ++run;
            continue;
        }
        if (run > longest) {
            longest = run;
            centre = static_cast<double>(s + k - run) + static_cast<double>(run - 1) / 2.0;
        }
        run = 0;
    }
    if (longest == 0) return 0;
    const double phi = wrap_angle(centre / static_cast<double>(kTurnBins) * kFullTurn - kPi);
    return wrap_angle(kPi - phi);
}

std::optional<CanvasBounds> canvas_bounds(std::span<const WarpRecord> records,
                                          const ProjectionParams& projection) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    CanvasBounds b{kInf, kInf, -kInf, -kInf};
    for (const WarpRecord& record : records) {
        for (const Vec3& ray : frame_edge_rays(record)) {
            const auto uv =
                project_to_surface(projection.surface, turn_to_surface(ray, projection.turn));
            if (!uv) continue;
            const double x = projection.scale * (*uv)[0] + projection.offset_x;
            const double y = projection.scale * (*uv)[1] + projection.offset_y;
            if (x < b.min_x) b.min_x = x;
            if (x > b.max_x) b.max_x = x;
            if (y < b.min_y) b.min_y = y;
            if (y > b.max_y) b.max_y = y;
        }
    }
    if (!std::isfinite(b.min_x) || !(b.min_x < b.max_x) || !(b.max_y > b.min_y))
        return std::nullopt;
    return b;
}

std::optional<Canvas> plan_canvas(std::span<const WarpRecord> records, Surface surface,
                                  std::uint64_t max_edge) {
    if (records.empty()) return std::nullopt;
    Canvas canvas;
    canvas.projection.surface = surface;
    canvas.projection.turn = surface == Surface::Planar ? 0.0 : choose_canvas_turn(records);
    double s0 = 0;
    for (const WarpRecord& r : records) s0 += r.focal;
    s0 /= static_cast<double>(records.size());
    canvas.projection.scale = s0;
    auto bounds = canvas_bounds(records, canvas.projection);
    if (!bounds) return std::nullopt;
    const std::uint64_t w0 = extent_pixels(bounds->max_x - bounds->min_x);
    const std::uint64_t h0 = extent_pixels(bounds->max_y - bounds->min_y);
    if (w0 == 0 || h0 == 0) return std::nullopt;
    const std::uint64_t edge = std::max(w0, h0);
    const double k =
        edge > max_edge ? static_cast<double>(max_edge) / static_cast<double>(edge) : 1.0;
    if (k < 1) {
        canvas.projection.scale = s0 * k;
        bounds = canvas_bounds(records, canvas.projection);
        if (!bounds) return std::nullopt;
        canvas.width = std::max<std::uint64_t>(1, extent_pixels(bounds->max_x - bounds->min_x));
        canvas.height = std::max<std::uint64_t>(1, extent_pixels(bounds->max_y - bounds->min_y));
    } else {
        canvas.width = w0;
        canvas.height = h0;
    }
    canvas.min_x = bounds->min_x;
    canvas.min_y = bounds->min_y;
    return canvas;
}

std::expected<std::uint64_t, engine::MemoryError> composite_working_bytes(
    std::span<const WarpRecord> records, std::uint64_t width, std::uint64_t height,
    std::uint64_t bands, bool seam_finding) {
    const auto too_large = [] {
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    };
    const std::uint64_t n = records.size();
    const std::uint64_t b = std::max<std::uint64_t>(bands, 1);
    auto frame_part = engine::buffer_byte_size(n, 1, 4, sizeof(float));
    auto band_part = engine::buffer_byte_size(b, 1, 4, sizeof(float));
    if (!frame_part || !band_part) return too_large();
    std::uint64_t per_pixel = 52;
    if (!checked_add(per_pixel, *frame_part) || !checked_add(per_pixel, *band_part))
        return too_large();
    auto canvas = engine::buffer_byte_size(width, height, 1, per_pixel);
    if (!canvas) return std::unexpected(canvas.error());
    std::optional<std::uint64_t> seam;
    if (seam_finding) {
        std::uint64_t pixels = 0;
        if (__builtin_mul_overflow(width, height, &pixels)) pixels = kSeamCellCap;
        std::uint64_t per_cell = 0;
        std::uint64_t bytes = 0;
        if (__builtin_mul_overflow(n, 16, &per_cell) || !checked_add(per_cell, 90) ||
            __builtin_mul_overflow(per_cell, std::min(pixels, kSeamCellCap), &bytes))
            bytes = std::numeric_limits<std::uint64_t>::max();
        seam = bytes;
    }
    return panorama_buffer_bytes(*canvas, records, seam);
}

}  // namespace tervix::stitch
