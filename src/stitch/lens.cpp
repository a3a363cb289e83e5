#include "stitch/lens.h"

#include <algorithm>
#include <cmath>

namespace tervix::stitch {

namespace {

enum class Model { PtLens, Poly3, Poly5, Unknown };

Model model_of(const std::string& name) {
    if (name == "ptlens") return Model::PtLens;
    if (name == "poly3") return Model::Poly3;
    if (name == "poly5") return Model::Poly5;
    return Model::Unknown;
}

float model_scale(const ModelDistortion& m, float rho) {
    const float r2 = rho * rho;
    const float r3 = r2 * rho;
    switch (model_of(m.model)) {
        case Model::PtLens:
            return (1 - m.a - m.b - m.c) + (m.c * rho + (m.b * r2 + m.a * r3));
        case Model::Poly3:
            return m.a * r2 + (1 - m.a);
        case Model::Poly5:
            return m.b * r2 * r2 + (m.a * r2 + 1);
        case Model::Unknown:
            break;
    }
    return 1.0f;
}

// The v >= 0 with f(v) = target for an increasing f: Newton from `start`, then bisection when
// Newton did not get within 1e-9.
template <class F>
double invert_radius(F&& f, double target, double start) {
    double v = start;
    double e = f(v) - target;
    for (int i = 0; i < 30; ++i) {
        if (std::fabs(e) < 1e-12) break;
        const double delta = std::max(v, 0.001) * 1e-6;
        const double deriv = (f(v + delta) - f(v - delta)) / (2 * delta);
        if (!(deriv > 0)) break;
        const double next = v - e / deriv;
        if (!(next > 0) || !std::isfinite(next)) break;
        v = next;
        e = f(v) - target;
    }
    if (std::fabs(e) < 1e-9) return v;
    double hi = std::max(target, 1e-6);
    while (hi < 1000 && target > f(hi)) hi *= 2;
    double lo = 0;
    double mid = 0;
    for (int i = 0; i < 80; ++i) {
        mid = 0.5 * (lo + hi);
        if (target > f(mid)) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
    return 0.5 * (lo + hi);
}

double normalised_radius(double x, double y, std::uint64_t width, std::uint64_t height) {
    const double half = std::max(static_cast<double>(std::min(width, height)) / 2.0, 1.0);
    return std::hypot(x, y) / half;
}

}  // namespace

double distortion_scale_at(const LensDistortion& lens, double u) {
    if (const auto* m = std::get_if<ModelDistortion>(&lens)) {
        const auto rho = static_cast<float>(u * static_cast<double>(m->radius_scale));
        return model_scale(*m, rho);
    }
    if (const auto* r = std::get_if<RadialDistortion>(&lens)) {
        if (u <= 1e-12) return 1.0;
        const double k = r->k;
        const double v = invert_radius([k](double t) { return (k * t * t + 1) * t; }, u, u);
        return v / u;
    }
    return 1.0;
}

bool distortion_model_usable(const LensDistortion& lens) {
    if (const auto* r = std::get_if<RadialDistortion>(&lens)) return std::isfinite(r->k);
    const auto* m = std::get_if<ModelDistortion>(&lens);
    if (m == nullptr) return false;
    if (!std::isfinite(m->a) || !std::isfinite(m->b) || !std::isfinite(m->c)) return false;
    if (!(m->radius_scale > 0) || !std::isfinite(m->radius_scale)) return false;
    float s = 0;
    switch (model_of(m->model)) {
        case Model::PtLens:
            s = (1 - m->a) - m->b - m->c + (0.5f * m->c + (0.25f * m->b + 0.125f * m->a));
            break;
        case Model::Poly3:
            s = 0.25f * m->a + (1 - m->a);
            break;
        case Model::Poly5:
            s = (1 + 0.25f * m->a) + 0.0625f * m->b;
            break;
        case Model::Unknown:
            return false;
    }
    return s > 0 && std::isfinite(s);
}

bool lens_profile_monotonic(const LensDistortion& lens, std::uint64_t width, std::uint64_t height) {
    const double wd = static_cast<double>(width);
    const double hd = static_cast<double>(height);
    const double corner = std::hypot(wd, hd) * 0.5 / std::max(std::min(wd, hd) * 0.5, 1.0);
    if (const auto* r = std::get_if<RadialDistortion>(&lens))
        return 1 + 3 * std::min(r->k, 0.0) * corner * corner > 0;
    if (!std::holds_alternative<ModelDistortion>(lens)) return false;
    double previous = 0;
    for (std::uint64_t step = 1;; ++step) {
        const double u = static_cast<double>(step) / 256.0;
        if (!(u < 4 * corner)) return false;
        const double m = distortion_scale_at(lens, u) * u;
        if (!(m > previous)) return false;
        if (m >= corner) return true;
        previous = m;
    }
}

std::pair<double, double> undistort_point(const LensDistortion& lens, double x, double y,
                                          std::uint64_t width, std::uint64_t height) {
    const double r = normalised_radius(x, y, width, height);
    if (const auto* rad = std::get_if<RadialDistortion>(&lens)) {
        const double f = rad->k * r * r + 1;
        return {x * f, y * f};
    }
    if (!std::holds_alternative<ModelDistortion>(lens)) return {x, y};
    if (r <= 1e-12) {
        const double s0 = distortion_scale_at(lens, 0.0);
        return {x / s0, y / s0};
    }
    const double v =
        invert_radius([&](double t) { return distortion_scale_at(lens, t) * t; }, r, r);
    return {x * v / r, y * v / r};
}

std::optional<LensDistortion> applicable_lens_profile(
    std::span<const LensDistortion> profiles, std::span<const engine::RgbaImage* const> frames,
    std::uint64_t index) {
    if (index >= profiles.size() || index >= frames.size()) return std::nullopt;
    const LensDistortion& lens = profiles[index];
    if (std::holds_alternative<NoDistortion>(lens)) return std::nullopt;
    if (!distortion_model_usable(lens)) return std::nullopt;
    if (!lens_profile_monotonic(lens, frames[index]->width, frames[index]->height))
        return std::nullopt;
    return lens;
}

bool no_applicable_lens_profile(std::span<const std::uint64_t> indices,
                                std::span<const LensDistortion> profiles,
                                std::span<const engine::RgbaImage* const> frames) {
    return std::none_of(indices.begin(), indices.end(), [&](std::uint64_t i) {
        return applicable_lens_profile(profiles, frames, i).has_value();
    });
}

}  // namespace tervix::stitch
