#include "engine/distance.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// The squared distance that stands for "no set pixel on this line" (finite, so the envelope's
// arithmetic stays exact enough and the square root stays near 1e6).
constexpr float kDistanceFar = 1e12f;

}  // namespace

void distance_transform_1d(std::span<const float> f, std::span<float> out,
                           EnvelopeScratch& scratch) {
    const std::size_t n = f.size();
    if (n == 0) return;
    if (scratch.v.size() < n) scratch.v.resize(n);
    if (scratch.z.size() < n + 1) scratch.z.resize(n + 1);
    std::uint64_t* v = scratch.v.data();
    double* z = scratch.z.data();
    const auto fq = [&](std::uint64_t q) {
        const double d = static_cast<double>(q);
        return static_cast<double>(f[q]) + d * d;
    };
    std::size_t k = 0;
    v[0] = 0;
    z[0] = -std::numeric_limits<double>::infinity();
    z[1] = std::numeric_limits<double>::infinity();
    for (std::uint64_t q = 1; q < n; ++q) {
        double s = 0.0;
        for (;;) {
            s = (fq(q) - fq(v[k])) /
                (2.0 * static_cast<double>(q) - 2.0 * static_cast<double>(v[k]));
            if (s <= z[k] && k > 0) {
                --k;
                continue;
            }
            break;
        }
        ++k;
        v[k] = q;
        z[k] = s;
        z[k + 1] = std::numeric_limits<double>::infinity();
    }
    k = 0;
    for (std::uint64_t q = 0; q < out.size(); ++q) {
        while (z[k + 1] < static_cast<double>(q)) ++k;
        const double d = static_cast<double>(q) - static_cast<double>(v[k]);
        out[q] = static_cast<float>(static_cast<double>(f[v[k]]) + d * d);
    }
}

std::vector<float> euclidean_distance_transform(std::span<const std::uint8_t> inside,
                                                std::uint64_t width, std::uint64_t height) {
    std::vector<float> columns(width * height, 0.0f);
    parallel_rows(width, [&](std::uint64_t x0, std::uint64_t x1) {
        EnvelopeScratch scratch;
        std::vector<float> f(height);
        for (std::uint64_t x = x0; x < x1; ++x) {
            for (std::uint64_t y = 0; y < height; ++y)
                f[y] = inside[y * width + x] != 0 ? 0.0f : kDistanceFar;
            distance_transform_1d(f, std::span<float>(columns).subspan(x * height, height),
                                  scratch);
        }
    });
    std::vector<float> out(width * height, 0.0f);
    parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        EnvelopeScratch scratch;
        std::vector<float> f(width);
        for (std::uint64_t y = y0; y < y1; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) f[x] = columns[x * height + y];
            const std::span<float> row = std::span<float>(out).subspan(y * width, width);
            distance_transform_1d(f, row, scratch);
            for (float& d : row) d = std::sqrt(d);
        }
    });
    return out;
}

double displacement_halo(double strength, double max_displacement) {
    if (!std::isnan(strength)) {
        strength = std::clamp(strength, 0.0, 10000.0);
        if (!(strength > 0.0)) return 0.0;
    }
    const double m =
        std::isnan(max_displacement) ? 50.0 : std::clamp(max_displacement, 0.0, 10000.0);
    if (!(m > 0.0)) return 0.0;
    return std::ceil(m) + 1.0;
}

}  // namespace tervix::engine
