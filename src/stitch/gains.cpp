#include "stitch/gains.h"

#include <algorithm>
#include <cmath>

#include "engine/parallel.h"
#include "stitch/linalg.h"

namespace tervix::stitch {

namespace {

constexpr double kPrior = 1.0 / (0.1 * 0.1);
constexpr double kNoiseSquared = 10.0 * 10.0;

}  // namespace

OverlapStats overlap_luminance_stats(std::span<const WarpedFrame> frames) {
    const std::uint64_t n = frames.size();
    OverlapStats stats{n, std::vector<double>(n * n, 0.0), std::vector<double>(n * n, 0.0)};
    if (n < 2) return stats;
    engine::parallel_for_each_row(n * n, [&](std::uint64_t pair) {
        const std::uint64_t i = pair / n;
        const std::uint64_t j = pair % n;
        if (i == j) return;
        const WarpedFrame& a = frames[i];
        const float* wa = a.weight.samples.data();
        const float* wb = frames[j].weight.samples.data();
        const std::uint64_t pixels = a.weight.samples.size();
        double sum = 0;
        double count = 0;
        for (std::uint64_t p = 0; p < pixels; ++p) {
            if (!(wa[p] > 0) || !(wb[p] > 0)) continue;
            const float luma = 0.0722f * a.blue.samples[p] +
                               (0.7152f * a.green.samples[p] + 0.2126f * a.red.samples[p]);
            sum += static_cast<double>(luma) * 255.0;
            count += 1;
        }
        if (count > 0) {
            stats.means[pair] = sum / count;
            stats.counts[pair] = count;
        }
    });
    return stats;
}

std::vector<double> solve_gains(const OverlapStats& stats) {
    const std::uint64_t n = stats.frames;
    if (n == 0) return {};
    std::vector<double> a(n * n, 0.0);
    std::vector<double> b(n, 0.0);
    for (std::uint64_t i = 0; i < n; ++i) {
        a[i * n + i] += kPrior;
        b[i] += kPrior;
        for (std::uint64_t j = 0; j < n; ++j) {
            const double count = stats.counts[i * n + j];
            if (j == i || !(count > 0)) continue;
            const double mij = stats.means[i * n + j];
            a[i * n + i] += count * mij * mij / kNoiseSquared;
            a[i * n + j] += count * mij * stats.means[j * n + i] / -kNoiseSquared;
        }
    }
    auto solved = solve_linear_system(n, std::move(a), std::move(b));
    if (!solved) return std::vector<double>(n, 1.0);
    return std::move(*solved);
}

std::vector<double> keep_overlap_level(const OverlapStats& stats, std::vector<double> gains) {
    const std::uint64_t n = stats.frames;
    if (gains.size() != n) return gains;
    double before = 0;
    double after = 0;
    std::vector<bool> overlaps(n, false);
    for (std::uint64_t i = 0; i < n; ++i)
        for (std::uint64_t j = 0; j < n; ++j) {
            const double count = stats.counts[i * n + j];
            if (i == j || !(count > 0)) continue;
            overlaps[i] = true;
            before += count * stats.means[i * n + j];
            after += count * gains[i] * stats.means[i * n + j];
        }
    if (!(before > 0) || !(after > 0) || !std::isfinite(before / after)) return gains;
    const double scale = before / after;
    for (std::uint64_t i = 0; i < n; ++i)
        if (overlaps[i]) gains[i] *= scale;
    return gains;
}

float applied_gain(double gain) {
    const auto g = static_cast<float>(gain);
    if (!(g >= kMinGain)) return g > kMaxGain ? kMaxGain : kMinGain;
    return std::min(g, kMaxGain);
}

std::vector<float> apply_gains(std::span<WarpedFrame> frames, std::span<const double> gains) {
    std::vector<float> applied;
    for (std::size_t t = 0; t < frames.size() && t < gains.size(); ++t) {
        const float g = applied_gain(gains[t]);
        applied.push_back(g);
        for (GrayPlane* plane : {&frames[t].red, &frames[t].green, &frames[t].blue}) {
            float* s = plane->samples.data();
            const std::uint64_t count = plane->samples.size();
            engine::parallel_rows((count + 65535) / 65536, [&](std::uint64_t c0, std::uint64_t c1) {
                for (std::uint64_t k = c0 * 65536; k < std::min(count, c1 * 65536); ++k) s[k] *= g;
            });
        }
    }
    return applied;
}

}  // namespace tervix::stitch
