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

std::uint64_t gaussian_radius(float sigma) {
    return static_cast<std::uint64_t>(std::max(static_cast<int>(std::ceil(3.0f * sigma)), 1));
}

std::vector<float> gaussian_kernel(float sigma) {
    const auto r = static_cast<int>(gaussian_radius(sigma));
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

PixelBox grown_box(const PixelBox& box, std::uint64_t r, std::uint64_t width,
                   std::uint64_t height) {
    if (box.empty()) return {};
    return {box.x0 > r ? box.x0 - r : 0, box.y0 > r ? box.y0 - r : 0,
            std::min(width, box.x1 + std::min(r, width)),
            std::min(height, box.y1 + std::min(r, height))};
}

PixelBox box_intersection(const PixelBox& a, const PixelBox& b) {
    const PixelBox c{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1),
                     std::min(a.y1, b.y1)};
    return c.empty() ? PixelBox{} : c;
}

BoxedPlane boxed_copy(const GrayPlane& plane, const PixelBox& box) {
    BoxedPlane out{new_gray_plane(box.width(), box.height()), box};
    const std::uint64_t w = box.width();
    engine::parallel_for_each_row(box.height(), [&](std::uint64_t y) {
        const float* src = plane.samples.data() + (box.y0 + y) * plane.width + box.x0;
        std::copy(src, src + w, out.plane.samples.data() + y * w);
    });
    return out;
}

namespace {

// The blur of the canvas plane whose samples inside `in` are `samples` (in.width() wide) and 0
// elsewhere, inside `out`.
std::optional<BoxedPlane> blur_inside(const GrayPlane& samples, const PixelBox& in,
                                      std::uint64_t width, std::uint64_t height, float sigma,
                                      const PixelBox& out, const CancelCheck& cancel) {
    const std::uint64_t out_w = out.width();
    const float* src = samples.samples.data();
    const auto inside = [&](std::uint64_t x, std::uint64_t y) {
        return x >= in.x0 && x < in.x1 && y >= in.y0 && y < in.y1;
    };
    if (!(sigma > 0)) {
        BoxedPlane copy{new_gray_plane(out_w, out.height()), out};
        for (std::uint64_t y = out.y0; y < out.y1; ++y)
            for (std::uint64_t x = out.x0; x < out.x1; ++x)
                if (inside(x, y))
                    copy.plane.samples[(y - out.y0) * out_w + (x - out.x0)] =
                        src[(y - in.y0) * in.width() + (x - in.x0)];
        return copy;
    }
    const std::vector<float> kernel = gaussian_kernel(sigma);
    const std::uint64_t r = kernel.size() / 2;
    const auto taps = static_cast<std::int64_t>(kernel.size());
    // The horizontal pass over the source rows the vertical pass reads; every other row of the
    // canvas is 0 after it as before.
    const std::uint64_t mid_y0 = std::max(in.y0, out.y0 > r ? out.y0 - r : 0);
    const std::uint64_t mid_y1 = std::max(mid_y0, std::min(in.y1, out.y1 + r));
    GrayPlane mid = new_gray_plane(out_w, mid_y1 - mid_y0);
    engine::parallel_rows(mid_y1 - mid_y0, [&](std::uint64_t r0, std::uint64_t r1) {
        // The row with its clamped borders, from column out.x0 - r to out.x1 + r: the canvas's
        // first and last samples repeated, the source box's samples, 0 elsewhere.
        std::vector<float> padded(out_w + 2 * r);
        const auto origin = static_cast<std::int64_t>(out.x0) - static_cast<std::int64_t>(r);
        const auto end = origin + static_cast<std::int64_t>(padded.size());
        const auto w = static_cast<std::int64_t>(width);
        const auto box_x0 = std::max(static_cast<std::int64_t>(in.x0), origin);
        const auto box_x1 = std::min(static_cast<std::int64_t>(in.x1), end);
        for (std::uint64_t row = r0; row < r1; ++row) {
            const std::uint64_t y = mid_y0 + row;
            const float* line = src + (y - in.y0) * in.width();
            std::fill(padded.begin(), padded.end(), 0.0f);
            if (in.x0 == 0 && origin < 0)
                std::fill_n(padded.begin(), std::min(-origin, end - origin), line[0]);
            if (in.x1 == width && end > w)
                std::fill(padded.begin() + std::max<std::int64_t>(w - origin, 0), padded.end(),
                          line[in.width() - 1]);
            if (box_x0 < box_x1)
                std::copy(line + (box_x0 - static_cast<std::int64_t>(in.x0)),
                          line + (box_x1 - static_cast<std::int64_t>(in.x0)),
                          padded.begin() + (box_x0 - origin));
            // Tap by tap over the whole row: every output sample adds its taps in ascending
            // order.
            float* dst = mid.samples.data() + row * out_w;
            std::fill(dst, dst + out_w, 0.0f);
            for (std::int64_t i = 0; i < taps; ++i) {
                const float tap = kernel[i];
                const float* p = padded.data() + i;
                for (std::uint64_t x = 0; x < out_w; ++x) dst[x] += tap * p[x];
            }
        }
    });
    if (cancel && cancel()) return std::nullopt;
    BoxedPlane blurred{new_gray_plane(out_w, out.height()), out};
    const auto last = static_cast<std::int64_t>(height) - 1;
    engine::parallel_for_each_row(out.height(), [&](std::uint64_t row) {
        const auto y = static_cast<std::int64_t>(out.y0 + row);
        float* dst = blurred.plane.samples.data() + row * out_w;
        // Rows outside the horizontal pass are 0 and add nothing: a sum that starts at +0 never
        // becomes -0, so leaving out a +0 term keeps its bits.
        for (std::int64_t i = 0; i < taps; ++i) {
            const auto yy = static_cast<std::uint64_t>(
                std::clamp<std::int64_t>(y + i - static_cast<std::int64_t>(r), 0, last));
            if (yy < mid_y0 || yy >= mid_y1) continue;
            const float* p = mid.samples.data() + (yy - mid_y0) * out_w;
            const float tap = kernel[i];
            for (std::uint64_t x = 0; x < out_w; ++x) dst[x] += tap * p[x];
        }
    });
    return blurred;
}

}  // namespace

std::optional<BoxedPlane> gaussian_blur_box(const BoxedPlane& source, std::uint64_t width,
                                            std::uint64_t height, float sigma, const PixelBox& out,
                                            const CancelCheck& cancel) {
    return blur_inside(source.plane, source.box, width, height, sigma, out, cancel);
}

std::optional<GrayPlane> gaussian_blur_plane(const GrayPlane& plane, float sigma,
                                             const CancelCheck& cancel) {
    if (!(sigma > 0)) return clone_plane(plane);
    const PixelBox whole{0, 0, plane.width, plane.height};
    auto out = blur_inside(plane, whole, plane.width, plane.height, sigma, whole, cancel);
    if (!out) return std::nullopt;
    return std::move(out->plane);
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
