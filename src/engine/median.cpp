#include "engine/median.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "engine/morphology.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

namespace {

constexpr std::size_t kBins = 4096;

// A row worker's histogram: counts and, for the plane kernel, sums of the values per key.
template <bool Sums>
struct RowHistogram {
    std::array<std::uint32_t, kBins> counts{};
    std::array<double, Sums ? kBins : 1> sums{};
};

// Runs the histogram along row y, calling emit(x, bin, histogram) once the bin holding pixel x's
// rank is found. The window's count, the bin pointer and the samples below it live in locals, so
// the per-sample updates stay in registers.
template <bool Sums, class Value, class Emit>
void slide_row(std::uint64_t y, std::span<const std::uint16_t> keys, Value value,
               std::uint64_t width, std::uint64_t height, std::span<const std::uint64_t> extents,
               float pct, Emit emit) {
    if (width == 0) return;
    auto hist = std::make_unique<RowHistogram<Sums>>();
    std::uint32_t* counts = hist->counts.data();
    double* sums = hist->sums.data();
    std::uint64_t n = 0, below = 0;
    std::size_t bin = 0;
    const auto add = [&](std::uint64_t i) {
        const std::uint16_t k = keys[i];
        ++counts[k];
        if constexpr (Sums) sums[k] += value(i);
        ++n;
        below += k < bin;
    };
    const auto remove = [&](std::uint64_t i) {
        const std::uint16_t k = keys[i];
        --counts[k];
        if constexpr (Sums) sums[k] -= value(i);
        --n;
        below -= k < bin;
    };
    const auto rows = window_rows(y, height, extents);
    for (const auto& [row, hw] : rows)
        for (std::uint64_t c = 0; c <= std::min(hw, width - 1); ++c) add(row * width + c);
    for (std::uint64_t x = 0; x < width; ++x) {
        if (n > 0) {
            const std::uint64_t target = percentile_rank(n, pct);
            while (target < below) {
                --bin;
                below -= counts[bin];
            }
            while (bin + 1 < kBins && target >= below + counts[bin]) {
                below += counts[bin];
                ++bin;
            }
        }
        emit(x, bin, *hist);
        for (const auto& [row, hw] : rows) {
            if (x >= hw) remove(row * width + (x - hw));
            if (x + 1 + hw < width) add(row * width + (x + 1 + hw));
        }
    }
}

}  // namespace

std::vector<std::pair<std::uint64_t, std::uint64_t>> window_rows(
    std::uint64_t y, std::uint64_t height, std::span<const std::uint64_t> extents) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> rows;
    if (extents.empty()) return rows;
    const std::int64_t r = static_cast<std::int64_t>((extents.size() - 1) / 2);
    rows.reserve(extents.size());
    for (std::size_t i = 0; i < extents.size(); ++i) {
        const std::int64_t row = static_cast<std::int64_t>(y) - r + static_cast<std::int64_t>(i);
        if (row >= 0 && row < static_cast<std::int64_t>(height))
            rows.emplace_back(static_cast<std::uint64_t>(row), extents[i]);
    }
    return rows;
}

std::vector<std::array<std::int64_t, 2>> disk_offsets(std::uint64_t radius) {
    const std::int64_t r = static_cast<std::int64_t>(radius);
    std::vector<std::array<std::int64_t, 2>> out;
    for (std::int64_t dy = -r; dy <= r; ++dy)
        for (std::int64_t dx = -r; dx <= r; ++dx)
            if (dx * dx + dy * dy <= r * r) out.push_back({dx, dy});
    std::sort(out.begin(), out.end(), median_offset_less);
    return out;
}

std::uint32_t percentile_rank(std::uint64_t samples, float pct) {
    if (samples == 0) return 0;
    const float last = static_cast<float>(samples - 1);
    const auto target = saturating_cast<std::uint32_t>(std::round(last * pct));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(target, samples - 1));
}

void percentile_row_kernel_plane(std::uint64_t y, std::span<const float> values,
                                 std::span<const std::uint16_t> keys, std::uint64_t width,
                                 std::uint64_t height, std::span<const std::uint64_t> extents,
                                 float pct, std::span<float> out) {
    slide_row<true>(
        y, keys, [&](std::uint64_t i) { return values[i]; }, width, height, extents, pct,
        [&](std::uint64_t x, std::size_t bin, const RowHistogram<true>& h) {
            const double c = std::max<double>(h.counts[bin], 1.0);
            out[x] = static_cast<float>(h.sums[bin] / c);
        });
}

void percentile_row_kernel_luma(std::uint64_t y, std::span<const std::uint16_t> keys,
                                std::uint64_t width, std::uint64_t height,
                                std::span<const std::uint64_t> extents, float pct,
                                std::span<const std::array<std::int64_t, 2>> offsets,
                                const RgbaImage& source, std::span<float> out_row) {
    const std::int64_t w = static_cast<std::int64_t>(width);
    const std::int64_t h = static_cast<std::int64_t>(height);
    // Where the whole disc lies inside the image, the offsets are steps through the key plane in
    // the same order, walked without bounds tests.
    std::int64_t reach = 0;
    for (const auto& [dx, dy] : offsets) reach = std::max({reach, dx, dy});
    const std::int64_t yi = static_cast<std::int64_t>(y);
    const bool rows_inside = yi >= reach && yi + reach < h;
    std::vector<std::int64_t> steps;
    if (rows_inside) {
        steps.reserve(offsets.size());
        for (const auto& [dx, dy] : offsets) steps.push_back(dy * w + dx);
    }
    const std::uint16_t* key_data = keys.data();
    slide_row<false>(
        y, keys, [](std::uint64_t) { return 0.0f; }, width, height, extents, pct,
        [&](std::uint64_t x, std::size_t bin, const RowHistogram<false>&) {
            const std::int64_t xi = static_cast<std::int64_t>(x);
            if (rows_inside && xi >= reach && xi + reach < w) {
                const std::int64_t centre = yi * w + xi;
                for (const std::int64_t step : steps) {
                    if (key_data[centre + step] != bin) continue;
                    const float* p = source.data.data() + 4 * (centre + step);
                    std::copy(p, p + 4, out_row.data() + 4 * x);
                    return;
                }
            }
            for (const auto& [dx, dy] : offsets) {
                const std::int64_t sx = static_cast<std::int64_t>(x) + dx;
                const std::int64_t sy = static_cast<std::int64_t>(y) + dy;
                if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                const std::uint64_t i = static_cast<std::uint64_t>(sy * w + sx);
                if (keys[i] != bin) continue;
                const float* p = source.data.data() + 4 * i;
                std::copy(p, p + 4, out_row.data() + 4 * x);
                return;
            }
        });
}

std::vector<float> percentile_filter_plane(std::span<const float> values,
                                           std::span<const std::uint16_t> keys, std::uint64_t width,
                                           std::uint64_t height, std::uint64_t radius, float pct) {
    if (pct <= 0.0f) return morphology_pass(values, width, height, radius, true, false);
    if (pct >= 1.0f) return morphology_pass(values, width, height, radius, true, true);
    const std::int64_t r = static_cast<std::int64_t>(radius);
    const std::vector<std::uint64_t> extents = disk_row_extents(radius, -r, r);
    std::vector<float> out(width * height);
    parallel_for_each_row(height, [&](std::uint64_t y) {
        percentile_row_kernel_plane(y, values, keys, width, height, extents, pct,
                                    std::span<float>(out).subspan(y * width, width));
    });
    return out;
}

void median_channel_keys(std::span<const float> pixels, std::uint64_t stride, std::uint64_t channel,
                         std::span<float> out) {
    constexpr float kLargest = std::numeric_limits<float>::max();
    const float* p = pixels.data() + channel;
    parallel_rows(out.size(), 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float v = p[i * stride];
            out[i] = std::isnan(v) ? 0.0f : std::clamp(v, -kLargest, kLargest);
        }
    });
}

}  // namespace tervix::engine
