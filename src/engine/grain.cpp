// The grain field, its caches and the grain's sizing.
#include "engine/grain.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <tuple>
#include <vector>

#include "engine/band_state.h"
#include "engine/fifo_cache.h"
#include "engine/gaussian_blur.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/pixel_rules.h"
#include "engine/plane_filters.h"

namespace tervix::engine {

namespace {

constexpr std::uint64_t kCinemaSeedOffset = 7;
constexpr float kCinemaScale = 2.6f;
constexpr float kFieldDeviation = 0.35f;
constexpr std::uint64_t kStatsChunkRows = 64;

bool is_cinema(std::string_view pattern) {
    return pattern == "cinema";
}

// k of add_coarse_grain for the coarse layer's size.
float coarse_k(float sigma2) {
    return 1.0f + 1.6f * sigma2;
}

using ChannelMeans = std::array<float, 3>;

struct LayerKey {
    std::uint64_t width, height, seed;
    std::uint32_t sigma_bits;
    bool colour;
    std::uint64_t x0, y0;
    bool operator==(const LayerKey&) const = default;
};
struct FieldKey {
    LayerKey layer;
    bool cinema;
    bool operator==(const FieldKey&) const = default;
};
struct StatsKey {
    std::uint64_t frame_width, frame_height, seed;
    std::uint32_t sigma_bits;
    bool colour, cinema;
    bool operator==(const StatsKey&) const = default;
};
struct FrameStats {
    ChannelMeans first{};
    ChannelMeans cinema{};
    float k = 1.0f;
};
// A layer as rendered (uncentred) with its channel means: the centred layer is layer - means,
// taken value by value where it is read. A colourless layer is held as one plane (its R, G and B
// are equal and its alpha 1), a colour one as an image.
struct LayerEntry {
    SharedImage layer;  // colour
    SharedMask plane;   // colourless
    ChannelMeans means{};
};

FifoCache<LayerKey, LayerEntry>& layer_cache() {
    static FifoCache<LayerKey, LayerEntry> cache;
    return cache;
}
FifoCache<FieldKey, SharedImage>& field_cache() {
    static FifoCache<FieldKey, SharedImage> cache;
    return cache;
}
FifoCache<StatsKey, FrameStats>& stats_cache() {
    static FifoCache<StatsKey, FrameStats> cache;
    return cache;
}

// Subtracts per-channel means from R, G, B of every pixel, rows in parallel.
void subtract_means(RgbaImage& img, const ChannelMeans& m) {
    parallel_rows(img.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            float* p = img.row(y);
            for (std::uint64_t x = 0; x < img.width; ++x, p += 4)
                for (int c = 0; c < 3; ++c) p[c] -= m[c];
        }
    });
}

void scale_rgb(RgbaImage& img, float f) {
    parallel_rows(img.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            float* p = img.row(y);
            for (std::uint64_t x = 0; x < img.width; ++x, p += 4)
                for (int c = 0; c < 3; ++c) p[c] *= f;
        }
    });
}

// Four 64-bit sums of each of `count` rows, every row summed in pixel order on the pool, then
// added to `sums` in row order on the calling thread: the result never depends on the pool's
// scheduling. `row_sums(i, sums)` adds row i's values.
template <class RowSums>
void add_indexed_row_sums(std::uint64_t count, std::array<double, 4>& sums, RowSums row_sums) {
    if (count == 0) return;
    std::vector<std::array<double, 4>> rows(count, std::array<double, 4>{});
    parallel_rows(count, 8, [&](std::uint64_t a, std::uint64_t b) {
        for (std::uint64_t i = a; i < b; ++i) row_sums(i, rows[i]);
    });
    for (const std::array<double, 4>& r : rows)
        for (int c = 0; c < 4; ++c) sums[c] += r[c];
}

// The same over rows [r0, r1) of an image: `row_sums(row, sums)` adds one row's values.
template <class RowSums>
void add_row_sums(const RgbaImage& img, std::uint64_t r0, std::uint64_t r1,
                  std::array<double, 4>& sums, RowSums row_sums) {
    if (r1 <= r0) return;
    add_indexed_row_sums(r1 - r0, sums, [&](std::uint64_t i, std::array<double, 4>& out) {
        row_sums(img.row(r0 + i), out);
    });
}

// 64-bit sums of R, G, B over rows [r0, r1), added to `sums`.
void add_channel_sums(const RgbaImage& img, std::uint64_t r0, std::uint64_t r1,
                      std::array<double, 3>& sums) {
    std::array<double, 4> s{sums[0], sums[1], sums[2], 0.0};
    add_row_sums(img, r0, r1, s, [w = img.width](const float* p, std::array<double, 4>& out) {
        for (std::uint64_t x = 0; x < w; ++x, p += 4)
            for (int c = 0; c < 3; ++c) out[c] += p[c];
    });
    sums = {s[0], s[1], s[2]};
}

// Adds one R, G or B sample to a row's sum (out[0]) and sum of squares (out[1]).
inline void add_moment(float sample, std::array<double, 4>& out) {
    const double v = sample;
    out[0] += v;
    out[1] += v * v;
}

// Sum and sum of squares of every R, G, B sample of the rows.
void add_moments(const RgbaImage& img, std::uint64_t r0, std::uint64_t r1, double& sum,
                 double& sum_sq) {
    std::array<double, 4> s{sum, sum_sq, 0.0, 0.0};
    add_row_sums(img, r0, r1, s, [w = img.width](const float* p, std::array<double, 4>& out) {
        for (std::uint64_t x = 0; x < w; ++x, p += 4)
            for (int c = 0; c < 3; ++c) add_moment(p[c], out);
    });
    sum = s[0];
    sum_sq = s[1];
}

float scale_from_moments(double sum, double sum_sq, std::uint64_t pixels) {
    const double n = static_cast<double>(std::max<std::uint64_t>(sat_mul(3, pixels), 1));
    const double mean = sum / n;
    const double var = std::max(sum_sq / n - mean * mean, 0.0);
    return var > 1e-9 ? static_cast<float>(1.0 / std::sqrt(var)) : 1.0f;
}

SharedImage share(RgbaImage img) {
    return std::make_shared<const RgbaImage>(std::move(img));
}

// The statistics of the whole frame's field, walked in chunks of 64 rows.
FrameStats frame_stats(std::uint64_t fw, std::uint64_t fh, bool colour, float sigma,
                       std::uint64_t seed, bool cinema) {
    FrameStats s;
    const float sigma2 = sigma * kCinemaScale;
    const std::uint64_t seed2 = seed + kCinemaSeedOffset;
    s.first = grain_frame_means(fw, fh, colour, sigma, seed);
    if (cinema) s.cinema = grain_frame_means(fw, fh, colour, sigma2, seed2);
    double sum = 0.0, sum_sq = 0.0;
    for (std::uint64_t a = 0; a < fh; a += kStatsChunkRows) {
        const std::uint64_t b = std::min(fh, a + kStatsChunkRows);
        RgbaImage rows = grain_frame_rows(fw, fh, colour, sigma, seed, a, b);
        subtract_means(rows, s.first);
        if (cinema) {
            RgbaImage coarse = grain_frame_rows(fw, fh, colour, sigma2, seed2, a, b);
            subtract_means(coarse, s.cinema);
            add_coarse_grain(rows.values(), coarse.values(), coarse_k(sigma2));
        }
        add_moments(rows, 0, rows.height, sum, sum_sq);
    }
    s.k = scale_from_moments(sum, sum_sq, sat_mul(fw, fh));
    return s;
}

SharedImage empty_field(std::uint64_t width, std::uint64_t height) {
    return share(RgbaImage::create(width, height));
}

// The colourless layer as one plane: noise_values rows blurred by gaussian_blur_plane, the bits
// of render_grain_layer's red channel.
MaskPlane render_grain_plane(std::uint64_t width, std::uint64_t height, float sigma,
                             std::uint64_t seed, std::uint64_t x0, std::uint64_t y0) {
    MaskPlane noise = MaskPlane::create_uninit(width, height);
    parallel_rows(height, std::max<std::uint64_t>(1, 16384 / width),
                  [&](std::uint64_t r0, std::uint64_t r1) {
                      for (std::uint64_t y = r0; y < r1; ++y)
                          noise_values(std::span<float>(noise.row(y), width), y, x0, y0, seed);
                  });
    return gaussian_blur_plane(noise, sigma);
}

// The layer at this size, sigma, seed and origin with its channel means (cached). The means are
// summed as add_channel_sums sums an image's channels.
LayerEntry grain_layer(std::uint64_t width, std::uint64_t height, bool colour, float sigma,
                       std::uint64_t seed, std::uint64_t x0, std::uint64_t y0) {
    const LayerKey key{width, height, seed, std::bit_cast<std::uint32_t>(sigma), colour, x0, y0};
    if (auto hit = layer_cache().find(key)) return *hit;
    std::array<double, 3> sums{};
    LayerEntry entry;
    if (colour) {
        RgbaImage layer = render_grain_layer(width, height, colour, sigma, seed, x0, y0);
        add_channel_sums(layer, 0, layer.height, sums);
        entry.layer = share(std::move(layer));
    } else {
        MaskPlane plane = render_grain_plane(width, height, sigma, seed, x0, y0);
        std::array<double, 4> s{};
        add_indexed_row_sums(height, s, [&](std::uint64_t y, std::array<double, 4>& out) {
            const float* p = plane.row(y);
            for (std::uint64_t x = 0; x < width; ++x) out[0] += p[x];
        });
        sums = {s[0], s[0], s[0]};
        entry.plane = std::make_shared<const MaskPlane>(std::move(plane));
    }
    const double n = static_cast<double>(std::max<std::uint64_t>(sat_mul(width, height), 1));
    entry.means = {static_cast<float>(sums[0] / n), static_cast<float>(sums[1] / n),
                   static_cast<float>(sums[2] / n)};
    layer_cache().insert(key, entry);
    return entry;
}

// The unscaled field from its layers: the fine layer less its means, plus, for "cinema", the
// coarse layer less its means times the cinema weight (alpha: the fine layer's, 1). Both layers
// are colour or both colourless.
struct FieldLayers {
    const LayerEntry* fine = nullptr;
    const LayerEntry* coarse = nullptr;  // "cinema" only
    float weight = 0.0f;
};

// The four unscaled values of pixel p into v.
template <bool kColour, bool kCinema>
inline void field_pixel(const FieldLayers& l, std::uint64_t p, float* v) {
    const auto centred = [p](const LayerEntry& e, float* out) {
        if constexpr (kColour) {
            const float* s = e.layer->data.data() + 4 * p;
            for (int c = 0; c < 3; ++c) out[c] = s[c] - e.means[c];
            out[3] = s[3];
        } else {
            const float s = e.plane->data[p];
            for (int c = 0; c < 3; ++c) out[c] = s - e.means[c];
            out[3] = 1.0f;
        }
    };
    centred(*l.fine, v);
    if constexpr (kCinema) {
        float g[4];
        centred(*l.coarse, g);
        for (int c = 0; c < 3; ++c) v[c] = v[c] + g[c] * l.weight;
    }
}

// The finished field: the layers' values scaled to the deviation of the whole, every row's
// moments summed in pixel order and the rows added in row order.
template <bool kColour, bool kCinema>
RgbaImage assemble_field(const FieldLayers& layers, std::uint64_t width, std::uint64_t height) {
    std::array<double, 4> moments{};
    add_indexed_row_sums(height, moments, [&](std::uint64_t y, std::array<double, 4>& out) {
        float v[4];
        for (std::uint64_t p = y * width; p < (y + 1) * width; ++p) {
            field_pixel<kColour, kCinema>(layers, p, v);
            for (int c = 0; c < 3; ++c) add_moment(v[c], out);
        }
    });
    const float f =
        scale_from_moments(moments[0], moments[1], sat_mul(width, height)) * kFieldDeviation;
    RgbaImage field = RgbaImage::create_uninit(width, height);
    float* out = field.data.data();
    parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        float v[4];
        for (std::uint64_t p = y0 * width; p < y1 * width; ++p) {
            field_pixel<kColour, kCinema>(layers, p, v);
            for (int c = 0; c < 3; ++c) out[4 * p + c] = v[c] * f;
            out[4 * p + 3] = v[3];
        }
    });
    return field;
}

RgbaImage assemble_field(const FieldLayers& layers, bool colour, std::uint64_t width,
                         std::uint64_t height) {
    const bool cinema = layers.coarse != nullptr;
    if (colour)
        return cinema ? assemble_field<true, true>(layers, width, height)
                      : assemble_field<true, false>(layers, width, height);
    return cinema ? assemble_field<false, true>(layers, width, height)
                  : assemble_field<false, false>(layers, width, height);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sizing

float film_format_scale(std::string_view format) {
    if (format == "645") return 0.62f;
    if (format == "6x6") return 0.55f;
    if (format == "6x7") return 0.5f;
    if (format == "4x5") return 0.28f;
    return 1.0f;
}

GrainSize grain_size_px(float size, std::string_view pattern, bool by_frame, float frame_side,
                        std::string_view format) {
    float p = 1.0f;
    if (pattern == "coarse") p = 2.0f;
    if (pattern == "fine") p = 0.5f;
    const float d = (max0(size) / 45.0f + 0.35f) * p;
    if (!by_frame) return {std::max(d, 0.05f), 1.0f};
    const float e = std::max(frame_side, 1.0f) / 4000.0f * d * film_format_scale(format);
    if (e < 1.0f) return {std::max(e, 0.5f), max0(e)};
    return {e, 1.0f};
}

float grain_halo_rows(float size, std::string_view pattern, bool by_frame, float frame_side,
                      std::string_view format) {
    float s = grain_size_px(size, pattern, by_frame, frame_side, format).px;
    if (is_cinema(pattern)) s *= kCinemaScale;
    return std::ceil(s * 2.5f) + 1.0f;
}

std::optional<float> grain_downscale_gain(float grain_px, float amplitude, bool by_frame,
                                          float px_scale) {
    if (!by_frame || px_scale >= 1.0f) return std::nullopt;
    const float base = amplitude < 1.0f ? amplitude : grain_px;
    const float r = base / px_scale;
    const float sigma = std::max(r, 0.5f);
    const auto radius = saturating_cast<std::int64_t>(std::ceil(2.5f * sigma));
    const std::vector<float> w = gaussian_weights(sigma, -radius, radius);
    const std::size_t n = w.size();
    float total = 0.0f;
    for (float v : w) total += v * v;
    std::vector<float> rho(n, 0.0f);
    for (std::size_t d = 0; d < n; ++d) {
        float s = 0.0f;
        for (std::size_t i = 0; i + d < n; ++i) s += w[i] * w[i + d];
        rho[d] = total > 0.0f ? s / total : 0.0f;
    }
    const auto rho_at = [&](std::size_t d) { return d < n ? rho[d] : 0.0f; };
    const float c = std::clamp(1.0f / px_scale, 1.0f, 256.0f);
    float sum = 0.0f;
    std::vector<float> box;
    for (int k = 0; k < 32; ++k) {
        const float t = static_cast<float>(k) * c;
        const float f = t - std::trunc(t);
        const float big_f = c + f;
        const auto m = saturating_cast<std::size_t>(std::ceil(big_f));
        box.assign(m, 0.0f);
        for (std::size_t j = 0; j < m; ++j) {
            const float lo = std::max(static_cast<float>(j), f);
            const float hi = std::min(static_cast<float>(j + 1), big_f);
            box[j] = std::max(0.0f, hi - lo) / c;
        }
        float v = 0.0f;
        for (std::size_t j = 0; j < m; ++j)
            for (std::size_t l = 0; l < m; ++l)
                v += box[j] * box[l] * rho_at(j > l ? j - l : l - j);
        sum += v;
    }
    return std::min(r, 1.0f) * sum / 32.0f;
}

// ---------------------------------------------------------------------------------------------
// Noise

double position_uniform(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    return hash_uniform(a, b, c);
}

float grain_gaussian(std::uint64_t x, std::uint64_t y, std::uint64_t key) {
    return noise_value(x, y, key);
}

void add_coarse_grain(std::span<float> fine, std::span<const float> coarse, float k) {
    const std::size_t n = std::min(fine.size(), coarse.size());
    const float w = 0.55f * k;
    // Each value on its own, so the values are split over the pool in blocks (of whole pixels).
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    parallel_rows((n + kBlock - 1) / kBlock, [&](std::uint64_t b0, std::uint64_t b1) {
        const std::size_t end = std::min(n, b1 * kBlock);
        for (std::size_t i = b0 * kBlock; i < end; ++i)
            if (i % 4 != 3) fine[i] = fine[i] + coarse[i] * w;
    });
}

float cinema_layer_weight(float sigma) {
    return 0.55f * coarse_k(sigma * kCinemaScale);
}

// ---------------------------------------------------------------------------------------------
// Layers and fields

RgbaImage render_grain_layer(std::uint64_t width, std::uint64_t height, bool colour, float sigma,
                             std::uint64_t seed, std::uint64_t x0, std::uint64_t y0) {
    // Every sample from its frame position alone, so rows may run in any order.
    if (width == 0 || height == 0) return RgbaImage::create(width, height);
    const RgbaImage noise = noise_plane(width, height, x0, y0, seed, colour);
    return gaussian_blur_rgba(noise, sigma, false);
}

SharedImage grain_field(std::uint64_t width, std::uint64_t height, float sigma,
                        std::string_view pattern, bool colour, std::uint64_t seed, std::uint64_t x0,
                        std::uint64_t y0) {
    const bool cinema = is_cinema(pattern);
    const float sigma2 = sigma * kCinemaScale;
    const std::uint64_t seed2 = seed + kCinemaSeedOffset;
    // An image without pixels has nothing to draw: its rows cannot be split for the pool.
    if (width == 0 || height == 0) return empty_field(width, height);

    const std::optional<BandFrame> band = band_frame_copy();
    if (!band) {
        const FieldKey key{
            {width, height, seed, std::bit_cast<std::uint32_t>(sigma), colour, x0, y0}, cinema};
        if (auto hit = field_cache().find(key)) return *hit;
        const LayerEntry fine = grain_layer(width, height, colour, sigma, seed, x0, y0);
        std::optional<LayerEntry> coarse;
        if (cinema) coarse = grain_layer(width, height, colour, sigma2, seed2, x0, y0);
        const FieldLayers layers{&fine, coarse ? &*coarse : nullptr, 0.55f * coarse_k(sigma2)};
        RgbaImage field = assemble_field(layers, colour, width, height);
        SharedImage shared = share(std::move(field));
        field_cache().insert(key, shared);
        return shared;
    }

    const std::uint64_t fw = band->width;
    const std::uint64_t fh = band->height;
    const StatsKey key{fw, fh, seed, std::bit_cast<std::uint32_t>(sigma), colour, cinema};
    std::optional<FrameStats> stats = stats_cache().find(key);
    if (!stats) {
        stats = frame_stats(fw, fh, colour, sigma, seed, cinema);
        stats_cache().insert(key, *stats);
    }
    const std::uint64_t yb = band->row_offset;
    RgbaImage field = render_grain_layer(width, height, colour, sigma, seed, 0, yb);
    subtract_means(field, stats->first);
    if (cinema) {
        RgbaImage coarse = render_grain_layer(width, height, colour, sigma2, seed2, 0, yb);
        subtract_means(coarse, stats->cinema);
        add_coarse_grain(field.values(), coarse.values(), coarse_k(sigma2));
    }
    scale_rgb(field, stats->k * kFieldDeviation);
    return share(std::move(field));
}

RgbaImage grain_frame_rows(std::uint64_t frame_width, std::uint64_t frame_height, bool colour,
                           float sigma, std::uint64_t seed, std::uint64_t a, std::uint64_t b) {
    b = std::min(b, frame_height);
    a = std::min(a, b);
    const std::uint64_t m =
        sigma > 0.0f ? saturating_cast<std::uint64_t>(std::ceil(2.5f * sigma)) : 0;
    const std::uint64_t top = a < m ? 0 : a - m;
    const std::uint64_t end = std::min(frame_height, sat_add(b, m));
    RgbaImage rows = render_grain_layer(frame_width, end - top, colour, sigma, seed, 0, top);
    RgbaImage out = RgbaImage::create_uninit(frame_width, b - a);
    if (out.pixel_count() > 0)
        std::copy_n(rows.row(a - top), out.values().size(), out.values().data());
    return out;
}

std::array<float, 3> grain_frame_means(std::uint64_t frame_width, std::uint64_t frame_height,
                                       bool colour, float sigma, std::uint64_t seed) {
    std::array<double, 3> sums{};
    for (std::uint64_t a = 0; a < frame_height; a += kStatsChunkRows) {
        const std::uint64_t b = std::min(frame_height, a + kStatsChunkRows);
        const RgbaImage rows =
            grain_frame_rows(frame_width, frame_height, colour, sigma, seed, a, b);
        add_channel_sums(rows, 0, rows.height, sums);
    }
    const double n = static_cast<double>(frame_height) * static_cast<double>(frame_width);
    if (!(n > 0.0)) return {0.0f, 0.0f, 0.0f};
    return {static_cast<float>(sums[0] / n), static_cast<float>(sums[1] / n),
            static_cast<float>(sums[2] / n)};
}

}  // namespace tervix::engine
