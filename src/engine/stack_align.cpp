#include "engine/stack_align.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <numeric>

#include "engine/numeric.h"
#include "engine/ops/color_math.h"
#include "engine/parallel.h"
#include "engine/sort_orders.h"
#include "engine/stack_stats.h"

namespace tervix::engine {

namespace {

constexpr std::uint64_t kMinLevelSide = 16;
constexpr std::uint64_t kMinCompared = 16;
constexpr std::uint64_t kTargetSamples = 65536;
constexpr float kMinExposure = 1e-4f;

float pixel_luma(const float* p) {
    return color::luma(p[0], p[1], p[2]);
}

template <class T>
OwnedArray<T> stack_plane(std::uint64_t count, T value, std::string_view label) {
    return unwrap_or_throw(alloc_filled(count, value, label));
}

RgbaImage halve(const RgbaImage& source) {
    RgbaImage out = RgbaImage::create(source.width / 2, source.height / 2);
    parallel_rows(out.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            half_size_row(source, y, {out.row(y), 4 * out.width});
    });
    return out;
}

// The median rank of a list, or none for an empty one (the list is reordered).
std::optional<float> middle_rank(std::vector<float>& v, bool total) {
    if (v.empty()) return std::nullopt;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    if (total)
        std::nth_element(v.begin(), mid, v.end(),
                         [](float a, float b) { return total_order_less(a, b); });
    else
        std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

}  // namespace

// ---- pyramid and bit planes ----

std::uint32_t stack_pyramid_levels(std::uint64_t width, std::uint64_t height) {
    const std::uint64_t m = std::max<std::uint64_t>(4, std::max(width, height) / 32);
    std::uint32_t levels = 0;
    while (levels < 64 && (std::uint64_t{1} << levels) < m) ++levels;
    return levels;
}

void half_size_row(const RgbaImage& source, std::uint64_t y, std::span<float> row) {
    const std::uint64_t w = row.size() / 4;
    const std::uint64_t lx = source.width - 1;
    const std::uint64_t ly = source.height - 1;
    const float* a = source.row(std::min(2 * y, ly));
    const float* b = source.row(std::min(2 * y + 1, ly));
    for (std::uint64_t x = 0; x < w; ++x) {
        const std::uint64_t c0 = 4 * std::min(2 * x, lx);
        const std::uint64_t c1 = 4 * std::min(2 * x + 1, lx);
        for (std::uint64_t k = 0; k < 4; ++k)
            row[4 * x + k] = 0.25f * (a[c0 + k] + a[c1 + k] + b[c0 + k] + b[c1 + k]);
    }
}

std::vector<RgbaImage> build_stack_pyramid(const RgbaImage& image, std::uint32_t levels) {
    std::vector<RgbaImage> pyramid;
    pyramid.push_back(image.clone());
    for (std::uint32_t i = 0; i < levels; ++i) {
        const RgbaImage& last = pyramid.back();
        if (last.width < kMinLevelSide || last.height < kMinLevelSide) break;
        pyramid.push_back(halve(last));
    }
    return pyramid;
}

StackLevelBits stack_level_bitmaps(const RgbaImage& level) {
    const std::uint64_t n = level.pixel_count();
    StackLevelBits bits;
    bits.width = level.width;
    bits.height = level.height;
    OwnedArray<float> luma = stack_plane(n, 0.0f, "stack luminance");
    const float* px = level.data.data();
    parallel_rows(n, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) luma[i] = pixel_luma(px + 4 * i);
    });
    float median = 0.0f;
    float tolerance = 1e-4f;
    if (n > 0) {
        OwnedArray<float> sorted = stack_plane(n, 0.0f, "stack median");
        std::copy_n(luma.data(), n, sorted.data());
        std::sort(sorted.data(), sorted.data() + n,
                  [](float a, float b) { return total_order_less(a, b); });
        median = sorted[n / 2];
        const float spread = sorted[3 * n / 4] - sorted[n / 4];
        if (0.05f * spread > 1e-4f) tolerance = 0.05f * spread;
    }
    bits.threshold = stack_plane<std::uint8_t>(n, 0, "stack threshold");
    bits.exclusion = stack_plane<std::uint8_t>(n, 0, "stack exclusions");
    parallel_rows(n, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            bits.threshold[i] = luma[i] > median ? 1 : 0;
            bits.exclusion[i] = std::fabs(luma[i] - median) < tolerance ? 1 : 0;
        }
    });
    return bits;
}

StackReference build_stack_reference(const RgbaImage& first, std::uint32_t levels) {
    StackReference ref;
    std::vector<RgbaImage> pyramid = build_stack_pyramid(first, levels);
    for (const RgbaImage& level : pyramid) ref.levels.push_back(stack_level_bitmaps(level));
    return ref;
}

float stack_mismatch(const StackLevelBits& reference, const StackLevelBits& frame,
                     StackOffset offset) {
    const std::uint64_t w = reference.width;
    const std::uint64_t h = reference.height;
    const std::uint64_t step = std::max<std::uint64_t>(std::max(w, h) / 128, 1);
    const auto iw = static_cast<std::int64_t>(w);
    const auto ih = static_cast<std::int64_t>(h);
    std::uint64_t compared = 0;
    std::uint64_t mismatches = 0;
    for (std::uint64_t y = 0; y < h; y += step) {
        const std::int64_t fy = static_cast<std::int64_t>(y) + offset.dy;
        if (fy < 0 || fy >= ih) continue;
        for (std::uint64_t x = 0; x < w; x += step) {
            const std::int64_t fx = static_cast<std::int64_t>(x) + offset.dx;
            if (fx < 0 || fx >= iw) continue;
            const std::uint64_t r = y * w + x;
            const auto f = static_cast<std::uint64_t>(fy * iw + fx);
            if (reference.exclusion[r] != 0 || frame.exclusion[f] != 0) continue;
            ++compared;
            if (reference.threshold[r] != frame.threshold[f]) ++mismatches;
        }
    }
    if (compared < kMinCompared) return std::numeric_limits<float>::infinity();
    return static_cast<float>(mismatches) / static_cast<float>(compared);
}

StackOffset align_stack_frame(const StackReference& reference, const RgbaImage& frame,
                              std::uint32_t levels) {
    std::vector<RgbaImage> pyramid = build_stack_pyramid(frame, levels);
    const std::size_t shared = std::min(pyramid.size(), reference.levels.size());
    StackOffset offset;
    for (std::size_t k = shared; k-- > 0;) {
        if (k + 1 != reference.levels.size()) {
            offset.dx = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(2 * std::int64_t{offset.dx}, INT32_MIN, INT32_MAX));
            offset.dy = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(2 * std::int64_t{offset.dy}, INT32_MIN, INT32_MAX));
        }
        const StackLevelBits bits = stack_level_bitmaps(pyramid[k]);
        pyramid[k] = RgbaImage{};
        if (bits.height == 0) continue;
        const StackLevelBits& ref = reference.levels[k];
        const StackOffset entry = offset;
        float best = stack_mismatch(ref, bits, entry);
        for (std::int32_t j = -1; j <= 1; ++j)
            for (std::int32_t i = -1; i <= 1; ++i) {
                const StackOffset candidate{entry.dx + i, entry.dy + j};
                const float m = stack_mismatch(ref, bits, candidate);
                if (m < best) {
                    best = m;
                    offset = candidate;
                }
            }
    }
    return offset;
}

// ---- exposure samples and estimation ----

StackSampleGrid stack_sample_grid(std::uint64_t width, std::uint64_t height) {
    StackSampleGrid g;
    const double cells = static_cast<double>(width) * static_cast<double>(height);
    g.step = std::max<std::uint64_t>(
        saturating_cast<std::uint64_t>(std::ceil(std::sqrt(cells / kTargetSamples))), 1);
    g.columns = width / g.step + (width % g.step != 0 ? 1 : 0);
    g.rows = height / g.step + (height % g.step != 0 ? 1 : 0);
    return g;
}

std::expected<std::uint64_t, MemoryError> hdr_sample_bytes(std::uint64_t width,
                                                           std::uint64_t height,
                                                           std::uint64_t frames) {
    const auto channels = [](std::uint64_t a, std::uint64_t b, std::uint64_t c) {
        return MemoryError::too_large(fmt::format("{} by {}, {} channels", a, b, c));
    };
    const std::optional<std::uint64_t> pixels = checked_mul(width, height);
    if (!pixels || *pixels > static_cast<std::uint64_t>(INT64_MAX))
        return std::unexpected(channels(width, height, 1));
    const StackSampleGrid g = stack_sample_grid(width, height);
    const std::uint64_t planes = sat_add(frames, 1);
    const std::optional<std::uint64_t> cells = checked_mul(g.columns, g.rows);
    const std::optional<std::uint64_t> values = cells ? checked_mul(*cells, planes) : std::nullopt;
    if (!values || *values >= (std::uint64_t{1} << 61))
        return std::unexpected(channels(g.columns, g.rows, planes));
    if (frames >= (std::uint64_t{1} << 57)) return std::unexpected(channels(frames, 1, 1));
    const std::uint64_t bytes = *values * 4 + frames * 128;
    if (bytes >= (std::uint64_t{1} << 63))
        return std::unexpected(MemoryError::too_large(kWorkingBuffersLabel));
    return bytes;
}

float jittered_luma_sample(const RgbaImage& image, const StackSampleGrid& grid, std::uint64_t n) {
    const std::uint64_t column = n % grid.columns;
    const std::uint64_t row = n / grid.columns;
    std::uint64_t h = (column * 0x9e3779b97f4a7c15ull) ^ (row * 0xc2b2ae3d27d4eb4full);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 29;
    const std::uint64_t x = std::min(grid.step * column + h % grid.step, image.width - 1);
    const std::uint64_t y = std::min(grid.step * row + (h >> 32) % grid.step, image.height - 1);
    return pixel_luma(image.row(y) + 4 * x);
}

std::vector<float> stack_luma_samples(const RgbaImage& image) {
    if (image.width == 0 || image.height == 0) return {};
    const StackSampleGrid grid = stack_sample_grid(image.width, image.height);
    std::vector<float> samples(grid.columns * grid.rows);
    parallel_rows(samples.size(), 1 << 10, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) samples[i] = jittered_luma_sample(image, grid, i);
    });
    return samples;
}

std::optional<std::vector<float>> estimate_stack_exposures(
    std::span<const std::vector<float>> samples,
    const std::function<void(std::string_view)>& message, const std::function<bool()>& cancel) {
    if (cancel()) return std::nullopt;
    const std::size_t n = samples.size();
    std::vector<std::array<float, 2>> keys(n);
    for (std::size_t f = 0; f < n; ++f) {
        if (cancel()) return std::nullopt;
        const std::vector<float>& s = samples[f];
        if (s.empty()) continue;
        std::vector<float> copy = s;
        const float median = *middle_rank(copy, true);
        const double sum = std::accumulate(s.begin(), s.end(), 0.0);
        keys[f] = {median, static_cast<float>(sum / static_cast<double>(s.size()))};
    }
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return compare_stack_rows(a, b, keys, samples) < 0;
    });
    std::vector<float> estimate(n, 1.0f);
    for (std::size_t p = 1; p < n; ++p) {
        const std::size_t c = order[p];
        bool found = false;
        for (std::size_t q = p; q-- > 0;) {
            if (cancel()) return std::nullopt;
            const std::size_t d = order[q];
            std::vector<float> ratios = exposure_ratio_samples(samples[d], samples[c]);
            const std::optional<float> r = middle_rank(ratios, false);
            if (!r) continue;
            estimate[c] = std::max(std::max(*r, kMinExposure) * estimate[d], kMinExposure);
            found = true;
            break;
        }
        if (!found) {
            message(fmt::format(
                "frame {} shares no well-exposed range with any darker frame; keeping the "
                "exposure estimate of the frame just darker than it",
                c));
            estimate[c] = estimate[order[p - 1]];
        }
    }
    if (cancel()) return std::nullopt;
    return estimate;
}

}  // namespace tervix::engine
