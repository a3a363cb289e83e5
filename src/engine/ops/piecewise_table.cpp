#include "engine/ops/piecewise_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace tervix::engine {

namespace {

// Bisection steps narrowing a crossing (the interval shrinks below a float's resolution long
// before).
constexpr int kBisectionSteps = 40;
// Where a bin's interpolation is checked: its middle, where the error of a smooth part peaks.
constexpr double kCheckedFractions[] = {0.5};

}  // namespace

std::optional<PiecewiseTable> tabulate_piecewise(const std::function<float(float)>& f, float low,
                                                 float high, std::vector<float> breaks,
                                                 std::size_t bins, TableTolerance tolerance) {
    if (!(low < high) || !std::isfinite(low) || !std::isfinite(high) || bins == 0)
        return std::nullopt;
    const double span = static_cast<double>(high) - low;
    const double merge = span * 1e-6;
    // A break where f bends less over a bin than the tolerance allows needs no piece of its own:
    // linear interpolation over a bin holding it stays within the tolerance.
    const double bin = span / static_cast<double>(bins);
    const auto bends = [&](double b) {
        const float lo = f(static_cast<float>(std::max<double>(b - bin, low)));
        const float mid = f(static_cast<float>(b));
        const float hi = f(static_cast<float>(std::min<double>(b + bin, high)));
        const double second = static_cast<double>(lo) - 2.0 * mid + hi;
        return !(std::fabs(second) <= tolerance.absolute + tolerance.relative * std::fabs(mid));
    };
    std::vector<double> ends{low};
    std::sort(breaks.begin(), breaks.end());
    for (const float b : breaks)
        if (b > low && b < high && b - ends.back() > merge && bends(b)) ends.push_back(b);
    if (high - ends.back() <= merge) ends.pop_back();
    ends.push_back(high);
    const int pieces = static_cast<int>(ends.size()) - 1;
    if (pieces > kMaxTablePieces) return std::nullopt;

    PiecewiseTable t;
    t.pieces = pieces;
    t.low = low;
    t.high = high;
    std::size_t node = 0;
    for (int k = 0; k < kMaxTablePieces; ++k) {
        const int p = std::min(k, pieces - 1);
        const double a = ends[p], b = ends[p + 1];
        const auto n = std::max<std::size_t>(
            1, static_cast<std::size_t>(std::llround(static_cast<double>(bins) * (b - a) / span)));
        t.start[k] = static_cast<float>(a);
        t.inv_step[k] = static_cast<float>(static_cast<double>(n) / (b - a));
        t.last_bin[k] = static_cast<float>(n - 1);
        if (k >= pieces) {
            t.first[k] = t.first[pieces - 1];
            continue;
        }
        t.first[k] = static_cast<float>(node);
        for (std::size_t j = 0; j <= n; ++j) {
            const double x = j == n ? b : a + (b - a) * static_cast<double>(j) / n;
            const float v = f(static_cast<float>(x));
            if (!std::isfinite(v)) return std::nullopt;
            t.values.push_back(v);
        }
        node += n + 1;
    }

    // The error between the nodes, where the lanes read it.
    for (int k = 0; k < pieces; ++k) {
        const double a = ends[k], b = ends[k + 1];
        const auto n = static_cast<std::size_t>(t.last_bin[k]) + 1;
        for (std::size_t j = 0; j < n; ++j)
            for (const double q : kCheckedFractions) {
                const auto x = static_cast<float>(a + (b - a) * (static_cast<double>(j) + q) / n);
                if (!(x >= t.start[k] && x <= high)) continue;
                const float want = f(x);
                const float got = piecewise_value(t, x);
                if (!(std::fabs(got - want) <=
                      tolerance.absolute + tolerance.relative * std::fabs(want)))
                    return std::nullopt;
            }
    }
    return t;
}

std::optional<OctaveTable> tabulate_octaves(const std::function<float(float)>& f, int low, int high,
                                            TableTolerance tolerance) {
    constexpr int kMaxOctaves = 40;
    if (!(low < high) || high - low > kMaxOctaves || low < -126 || high > 127) return std::nullopt;
    OctaveTable t;
    t.first_node = std::bit_cast<std::int32_t>(std::ldexp(1.0f, low)) >> kOctaveShift;
    t.bins = (high - low) * kOctaveNodes;
    t.values.reserve(static_cast<std::size_t>(t.bins) + 1);
    const auto at = [&](std::int32_t node, std::int32_t offset) {
        return std::bit_cast<float>(((t.first_node + node) << kOctaveShift) + offset);
    };
    for (std::int32_t j = 0; j <= t.bins; ++j) {
        const float v = f(at(j, 0));
        if (!std::isfinite(v)) return std::nullopt;
        t.values.push_back(v);
    }
    // The error in the middle of every bin, where the lanes read it.
    for (std::int32_t j = 0; j < t.bins; ++j) {
        const float x = at(j, 1 << (kOctaveShift - 1));
        const float want = f(x);
        std::int32_t listed = 0;
        const float got = octave_value(t, x, listed);
        if (!(std::fabs(got - want) <= tolerance.absolute + tolerance.relative * std::fabs(want)))
            return std::nullopt;
    }
    return t;
}

std::vector<float> level_crossings(const std::function<float(float)>& g, float low, float high,
                                   std::span<const float> levels, std::size_t samples) {
    std::vector<float> found;
    if (!(low < high) || samples == 0) return found;
    const double span = static_cast<double>(high) - low;
    const auto at = [&](std::size_t i) {
        return static_cast<float>(low + span * static_cast<double>(i) / samples);
    };
    std::vector<float> value(samples + 1);
    for (std::size_t i = 0; i <= samples; ++i) value[i] = g(at(i));
    for (const float level : levels)
        for (std::size_t i = 0; i < samples; ++i) {
            const float d0 = value[i] - level, d1 = value[i + 1] - level;
            if (d0 == 0.0f) {
                found.push_back(at(i));
                continue;
            }
            if (!((d0 < 0.0f && d1 > 0.0f) || (d0 > 0.0f && d1 < 0.0f))) continue;
            float a = at(i), b = at(i + 1);
            const bool rising = d0 < 0.0f;
            for (int s = 0; s < kBisectionSteps; ++s) {
                const float m = a + 0.5f * (b - a);
                if (m <= a || m >= b) break;
                ((g(m) < level) == rising ? a : b) = m;
            }
            found.push_back(a + 0.5f * (b - a));
        }
    return found;
}

}  // namespace tervix::engine
