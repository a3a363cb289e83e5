#include "stitch/planes.h"

#include <algorithm>
#include <cmath>

#include "engine/buffers.h"
#include "engine/parallel.h"
#include "stitch/buffers.h"
#include "stitch/stitch.h"

namespace tervix::stitch {

GrayPlane new_gray_plane(std::uint64_t width, std::uint64_t height) {
    auto bytes = engine::buffer_byte_size(width, height, 1, sizeof(float));
    if (!bytes) throw std::move(bytes.error());
    GrayPlane plane;
    plane.samples = alloc_filled_or_raise<float>(width * height, 0.0f, kWorkingPlaneLabel);
    plane.width = width;
    plane.height = height;
    return plane;
}

GrayPlane clone_plane(const GrayPlane& plane) {
    GrayPlane out = new_gray_plane(plane.width, plane.height);
    std::copy(plane.samples.begin(), plane.samples.end(), out.samples.begin());
    return out;
}

GrayPlane to_gray_plane(const engine::RgbaImage& image) {
    GrayPlane out = new_gray_plane(image.width, image.height);
    const float* src = image.data.data();
    float* dst = out.samples.data();
    const std::uint64_t width = image.width;
    engine::parallel_rows(image.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i) {
            const float* p = src + i * 4;
            dst[i] = (0.2126f * p[0] + 0.7152f * p[1]) + 0.0722f * p[2];
        }
    });
    return out;
}

void map_samples(const GrayPlane& in, GrayPlane& out, float (*fn)(float)) {
    const std::uint64_t n = in.samples.size();
    constexpr std::uint64_t kChunk = 1 << 14;
    engine::parallel_rows((n + kChunk - 1) / kChunk, [&](std::uint64_t c0, std::uint64_t c1) {
        for (std::uint64_t i = c0 * kChunk; i < std::min(n, c1 * kChunk); ++i)
            out.samples[i] = fn(in.samples[i]);
    });
}

std::vector<float> gaussian_kernel(float sigma) {
    const int r = std::max(static_cast<int>(std::ceil(3.0f * sigma)), 1);
    std::vector<float> taps(static_cast<std::size_t>(2 * r + 1));
    float sum = 0;
    for (int i = 0; i <= 2 * r; ++i) {
        const float d = static_cast<float>(i - r);
        taps[i] = std::exp(-(d * d) / (2.0f * sigma * sigma));
        sum += taps[i];
    }
    for (float& t : taps) t /= sum;
    return taps;
}

void blur_rows(std::span<const float> kernel, std::uint64_t radius, const GrayPlane& source,
               std::uint64_t y, std::span<float> out_row) {
    // Tap by tap over the whole row, so that every output sample adds its taps in ascending
    // order (the same sum as a per-sample loop) while the interior runs without clamping.
    const float* row = source.samples.data() + y * source.width;
    const auto w = static_cast<std::int64_t>(source.width);
    const auto r = static_cast<std::int64_t>(radius);
    const std::int64_t lo = std::min(r, w);
    const std::int64_t hi = std::max(lo, w - r);
    std::fill(out_row.begin(), out_row.end(), 0.0f);
    float* out = out_row.data();
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(kernel.size()); ++i) {
        const float tap = kernel[i];
        const std::int64_t shift = i - r;
        for (std::int64_t x = 0; x < lo; ++x)
            out[x] += tap * row[std::clamp<std::int64_t>(x + shift, 0, w - 1)];
        const float* src = row + shift;
        for (std::int64_t x = lo; x < hi; ++x) out[x] += tap * src[x];
        for (std::int64_t x = hi; x < w; ++x)
            out[x] += tap * row[std::clamp<std::int64_t>(x + shift, 0, w - 1)];
    }
}

void blur_columns(std::span<const float> kernel, std::uint64_t radius, const GrayPlane& source,
                  std::uint64_t y, std::span<float> out_row) {
    const auto last = static_cast<std::int64_t>(source.height) - 1;
    const auto r = static_cast<std::int64_t>(radius);
    const std::uint64_t width = source.width;
    std::fill(out_row.begin(), out_row.end(), 0.0f);
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(kernel.size()); ++i) {
        const auto yy = static_cast<std::uint64_t>(
            std::clamp<std::int64_t>(static_cast<std::int64_t>(y) + i - r, 0, last));
        const float* row = source.samples.data() + yy * width;
        const float tap = kernel[i];
        for (std::uint64_t x = 0; x < width; ++x) out_row[x] += tap * row[x];
    }
}

std::optional<GrayPlane> gaussian_blur_plane(const GrayPlane& plane, float sigma,
                                             const CancelCheck& cancel) {
    if (!(sigma > 0)) return clone_plane(plane);
    const std::vector<float> kernel = gaussian_kernel(sigma);
    const std::uint64_t radius = kernel.size() / 2;
    std::optional<GrayPlane> mid = new_gray_plane(plane.width, plane.height);
    engine::parallel_for_each_row(plane.height, [&](std::uint64_t y) {
        blur_rows(kernel, radius, plane, y,
                  std::span<float>(mid->samples.data() + y * plane.width, plane.width));
    });
    if (cancel && cancel()) return std::nullopt;
    GrayPlane out = new_gray_plane(plane.width, plane.height);
    engine::parallel_for_each_row(plane.height, [&](std::uint64_t y) {
        blur_columns(kernel, radius, *mid, y,
                     std::span<float>(out.samples.data() + y * plane.width, plane.width));
    });
    return out;
}

GrayPlane decimate_plane(const GrayPlane& plane) {
    const std::uint64_t w = plane.width < 2 ? 1 : plane.width / 2;
    const std::uint64_t h = plane.height < 2 ? 1 : plane.height / 2;
    GrayPlane out = new_gray_plane(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            out.samples[y * w + x] = plane.samples[(2 * y) * plane.width + 2 * x];
    return out;
}

std::expected<std::uint64_t, engine::MemoryError> panorama_buffer_bytes(
    std::optional<std::uint64_t> canvas_bytes, std::span<const WarpRecord> records,
    std::optional<std::uint64_t> pyramid_bytes) {
    constexpr std::uint64_t kLimit = (1ull << 63) - 1;
    std::uint64_t total = 0;
    const auto add = [&](std::uint64_t amount) {
        if (amount > kLimit - total) return false;
        total += amount;
        return true;
    };
    const auto refuse = [] {
        return std::unexpected(engine::MemoryError::too_large(engine::kWorkingBuffersLabel));
    };
    if (canvas_bytes && !add(*canvas_bytes)) return refuse();
    for (const WarpRecord& record : records) {
        const std::uint64_t values = record.frame->data.size();
        if (values > kLimit / 4 || !add(values * 4)) return refuse();
    }
    if (pyramid_bytes && !add(*pyramid_bytes)) return refuse();
    return total;
}

}  // namespace tervix::stitch
