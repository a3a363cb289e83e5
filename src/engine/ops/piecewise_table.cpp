#include "engine/ops/piecewise_table.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Bisection steps narrowing a crossing (the interval shrinks below a float's resolution long
// before).
constexpr int kBisectionSteps = 40;
// Where a bin's interpolation is checked: its middle, where the error of a smooth part peaks.
constexpr double kCheckedFractions[] = {0.5};
// The check points of a marked table's bins: every eighth of a bin where the function is smooth,
// every sixteenth where it has a kink. They are held to three quarters of the tolerance, leaving
// the rest to what lies between them: the interpolation error off the check points (largest near
// a power's infinite slope) and the rounding of the function itself, which differs from one
// float to the next.
constexpr int kSmoothChecks = 8;
constexpr int kKinkChecks = 16;
constexpr float kCheckedShare = 0.75f;
constexpr float kKinkShare = 0.875f;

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

namespace {

// An octave table's range with its nodes unset, or none for a range it cannot cover.
std::optional<OctaveTable> octave_range(int low, int high, int shift) {
    constexpr int kMaxOctaves = 40;
    if (!(low < high) || high - low > kMaxOctaves || low < -126 || high > 127) return std::nullopt;
    if (shift < 9 || shift > 20) return std::nullopt;
    OctaveTable t;
    t.shift = shift;
    t.fraction_mask = (1 << shift) - 1;
    t.fraction_scale = std::ldexp(1.0f, -shift);
    t.first_node = std::bit_cast<std::int32_t>(std::ldexp(1.0f, low)) >> shift;
    t.bins = (high - low) << (23 - shift);
    return t;
}

// The float at `offset` (of 2^shift) past node j.
float octave_point(const OctaveTable& t, std::int32_t j, std::int32_t offset) {
    return std::bit_cast<float>(((t.first_node + j) << t.shift) + offset);
}

bool within(float got, float want, TableTolerance tolerance) {
    return std::fabs(got - want) <= tolerance.absolute + tolerance.relative * std::fabs(want);
}

}  // namespace

std::optional<OctaveTable> tabulate_octaves(const std::function<float(float)>& f, int low, int high,
                                            TableTolerance tolerance) {
    std::optional<OctaveTable> t = octave_range(low, high, kOctaveShift);
    if (!t) return std::nullopt;
    t->values.reserve(static_cast<std::size_t>(t->bins) + 3);
    for (std::int32_t j = 0; j <= t->bins; ++j) {
        const float v = f(octave_point(*t, j, 0));
        if (!std::isfinite(v)) return std::nullopt;
        t->values.push_back(v);
    }
    t->values.resize(t->values.size() + 2, std::numeric_limits<float>::quiet_NaN());
    // The error in the middle of every bin, where the lanes read it.
    for (std::int32_t j = 0; j < t->bins; ++j) {
        const float x = octave_point(*t, j, 1 << (t->shift - 1));
        std::int32_t listed = 0;
        if (!within(octave_value(*t, x, listed), f(x), tolerance)) return std::nullopt;
    }
    return t;
}

std::optional<OctaveTable> tabulate_octaves_marked(const std::function<float(float)>& f,
                                                   const BranchFn& branches, int low, int high,
                                                   int shift, TableTolerance tolerance) {
    std::optional<OctaveTable> t = octave_range(low, high, shift);
    if (!t) return std::nullopt;
    const auto nodes = static_cast<std::uint64_t>(t->bins) + 1;
    t->values.resize(nodes + 2, std::numeric_limits<float>::quiet_NaN());
    std::vector<std::uint32_t> branch(nodes);
    const std::uint64_t per_octave = std::uint64_t{1} << (23 - shift);
    parallel_rows(nodes, per_octave, [&](std::uint64_t j0, std::uint64_t j1) {
        for (std::uint64_t j = j0; j < j1; ++j) {
            const float x = octave_point(*t, static_cast<std::int32_t>(j), 0);
            t->values[j] = f(x);
            branch[j] = branches(x);
        }
    });
    // Marks are found on the finished nodes and written afterwards, so that no check reads a
    // node already marked.
    std::vector<std::uint8_t> marked(static_cast<std::size_t>(t->bins));
    parallel_rows(marked.size(), per_octave, [&](std::uint64_t j0, std::uint64_t j1) {
        for (std::uint64_t j = j0; j < j1; ++j) {
            const auto bin = static_cast<std::int32_t>(j);
            bool bad = !std::isfinite(t->values[j]) || !std::isfinite(t->values[j + 1]);
            // A bin with a kink is checked at every sixteenth of its width, against seven eighths
            // of the checked share: linear interpolation across one kink misses by most at the
            // kink, and the nearer neighbouring check point sees at least seven eighths of that.
            const bool kink = branch[j] != branch[j + 1];
            const int parts = kink ? kKinkChecks : kSmoothChecks;
            const float share = kink ? kCheckedShare * kKinkShare : kCheckedShare;
            const TableTolerance tol{tolerance.absolute * share, tolerance.relative * share};
            for (int q = 1; q < parts && !bad; ++q) {
                const float x = octave_point(*t, bin, (q << shift) / parts);
                bad = !within(octave_value_nan(*t, x), f(x), tol);
            }
            marked[j] = bad ? 1 : 0;
        }
    });
    for (std::size_t j = 0; j < marked.size(); ++j)
        if (marked[j] != 0) t->values[j] = std::numeric_limits<float>::quiet_NaN();
    // A last node that is not finite marks the last bin through its own value.
    if (!std::isfinite(t->values[nodes - 1]))
        t->values[nodes - 1] = std::numeric_limits<float>::quiet_NaN();
    return t;
}

std::size_t marked_bins(const OctaveTable& t) {
    std::size_t n = 0;
    for (std::int32_t j = 0; j < t.bins; ++j)
        if (std::isnan(t.values[static_cast<std::size_t>(j)])) ++n;
    return n;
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

namespace {

struct CachedTable {
    std::uint32_t kind = 0;
    std::vector<std::uint32_t> key;  // the numbers' bits
    std::shared_ptr<const OctaveTable> table;
    std::uint64_t used = 0;  // the cache's clock at its last use
};

struct TableCache {
    std::mutex lock;
    std::vector<CachedTable> entries;
    std::uint64_t clock = 0;
};

TableCache& table_cache() {
    static TableCache cache;
    return cache;
}

}  // namespace

std::shared_ptr<const OctaveTable> cached_table(
    std::uint32_t kind, std::span<const float> key,
    const std::function<std::shared_ptr<const OctaveTable>()>& build) {
    std::vector<std::uint32_t> bits(key.size());
    std::transform(key.begin(), key.end(), bits.begin(),
                   [](float v) { return std::bit_cast<std::uint32_t>(v); });
    TableCache& cache = table_cache();
    {
        std::lock_guard hold(cache.lock);
        for (CachedTable& e : cache.entries) {
            if (e.kind == kind && e.key == bits) {
                e.used = ++cache.clock;
                return e.table;
            }
        }
    }
    std::shared_ptr<const OctaveTable> table = build();
    if (!table) return table;
    std::lock_guard hold(cache.lock);
    for (const CachedTable& e : cache.entries)
        if (e.kind == kind && e.key == bits) return e.table;  // made meanwhile by another thread
    CachedTable entry{kind, std::move(bits), table, ++cache.clock};
    if (cache.entries.size() < kCachedTables) {
        cache.entries.push_back(std::move(entry));
    } else {
        *std::min_element(cache.entries.begin(), cache.entries.end(),
                          [](const CachedTable& a, const CachedTable& b) {
                              return a.used < b.used;
                          }) = std::move(entry);
    }
    return table;
}

}  // namespace tervix::engine
