#include "engine/ops/separation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "engine/ops/color_math.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

constexpr std::uint32_t kSeparationBands = 32;
constexpr std::uint32_t kHueBins = 24;
constexpr std::uint32_t kPickRadiusMax = 64;
constexpr float kSeparationDegreesPerRadian = 180.0f / std::numbers::pi_v<float>;

float tone_value(const float* p) {
    return clamp01(color::encode(std::fmax(color::luma(p[0], p[1], p[2]), 0.0f)));
}
std::uint8_t tone_band(float tone) {
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(
        kSeparationBands - 1, saturating_cast<std::uint32_t>(std::floor(32.0f * tone))));
}
bool colored(float chroma, float lightness) {
    const float q = clamp01((chroma / std::fmax(lightness, 0.15f) - 0.006f) / 0.04f);
    return color::smoothstep(q) >= 0.5f;
}
std::uint8_t hue_bin(float a, float b) {
    float h = std::atan2(b, a) * kSeparationDegreesPerRadian;
    if (h < 0.0f) h += 360.0f;
    return static_cast<std::uint8_t>(std::min<std::uint32_t>(
        kHueBins - 1, saturating_cast<std::uint32_t>(std::floor(h / 360.0f * 24.0f))));
}
std::uint32_t hue_distance(std::uint32_t i, std::uint32_t j) {
    const std::uint32_t d = i > j ? i - j : j - i;
    return std::min(d, kHueBins - d);
}

// One pixel's measures.
struct Measure {
    std::uint8_t band = 0;
    std::uint8_t bin = 0;
    bool colored = false;
};
Measure measure(const float* t, const float* k) {
    const color::Lab lab = color::oklab_from_linear(k[0], k[1], k[2]);
    return {tone_band(tone_value(t)), hue_bin(lab.a, lab.b),
            colored(std::hypot(lab.a, lab.b), lab.l)};
}

std::array<color::Rgb, kHueBins> mark_colors() {
    std::array<color::Rgb, kHueBins> marks{};
    for (std::uint32_t i = 0; i < kHueBins; ++i) {
        const float theta = (static_cast<float>(i) + 0.5f) * 15.0f / kSeparationDegreesPerRadian;
        const color::Rgb c =
            color::linear_from_oklab(0.72f, 0.2f * std::cos(theta), 0.2f * std::sin(theta));
        marks[i] = {clamp01(c.r), clamp01(c.g), clamp01(c.b)};
    }
    return marks;
}

// The picked colour's target band and hue bin, or nothing when the pick is unusable or grey.
struct Target {
    std::uint32_t band = 0;
    std::uint32_t bin = 0;
};
std::optional<Target> picked_target(const RgbaImage& tone, const RgbaImage& col,
                                    const SeparationPick& pick) {
    if (!pick.present || !std::isfinite(pick.x) || !std::isfinite(pick.y)) return std::nullopt;
    const std::uint64_t w = tone.width, h = tone.height;
    const auto px =
        saturating_cast<std::uint64_t>(std::floor(clamp01(pick.x) * static_cast<float>(w - 1)));
    const auto py =
        saturating_cast<std::uint64_t>(std::floor(clamp01(pick.y) * static_cast<float>(h - 1)));
    const std::uint64_t r = std::min<std::uint64_t>(
        kPickRadiusMax,
        saturating_cast<std::uint64_t>(std::floor(0.01f * static_cast<float>(std::min(w, h)))));
    const std::uint64_t x0 = px > r ? px - r : 0, x1 = std::min(px + r, w - 1);
    const std::uint64_t y0 = py > r ? py - r : 0, y1 = std::min(py + r, h - 1);
    double sum_tone = 0, sum_l = 0, sum_a = 0, sum_b = 0;
    for (std::uint64_t y = y0; y <= y1; ++y)
        for (std::uint64_t x = x0; x <= x1; ++x) {
            const float* k = col.row(y) + 4 * x;
            const color::Lab lab = color::oklab_from_linear(k[0], k[1], k[2]);
            sum_tone += tone_value(tone.row(y) + 4 * x);
            sum_l += lab.l;
            sum_a += lab.a;
            sum_b += lab.b;
        }
    const auto n = static_cast<double>((x1 - x0 + 1) * (y1 - y0 + 1));
    const auto mean_tone = static_cast<float>(sum_tone / n);
    const auto mean_l = static_cast<float>(sum_l / n);
    const auto mean_a = static_cast<float>(sum_a / n);
    const auto mean_b = static_cast<float>(sum_b / n);
    if (!colored(std::hypot(mean_a, mean_b), mean_l)) return std::nullopt;
    return Target{tone_band(mean_tone), hue_bin(mean_a, mean_b)};
}

float grey_of(const float* t) {
    return std::fmin(0.6f, 0.3f * std::fmax(color::luma(t[0], t[1], t[2]), 0.0f));
}

void write_pixel(float* out, const float* t, bool marked, const color::Rgb& mark) {
    if (marked) {
        out[0] = mark.r;
        out[1] = mark.g;
        out[2] = mark.b;
    } else {
        out[0] = out[1] = out[2] = grey_of(t);
    }
    out[3] = t[3];
}

// Which (bin, band) cells clash in the automatic view, from the coloured pixels' histogram.
using ClashTable = std::array<std::array<bool, kSeparationBands>, kHueBins>;
ClashTable clash_table(const std::vector<std::uint64_t>& cells, std::uint64_t pixel_count,
                       std::uint32_t tolerance) {
    std::array<std::uint64_t, kSeparationBands> band_count{};
    for (std::uint32_t h = 0; h < kHueBins; ++h)
        for (std::uint32_t l = 0; l < kSeparationBands; ++l)
            band_count[l] += cells[h * kSeparationBands + l];
    const std::uint64_t g = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(0xffffffffu, saturating_cast<std::uint64_t>(std::floor(
                                                    0.0005 * static_cast<double>(pixel_count)))));
    std::array<std::vector<std::uint32_t>, kSeparationBands> significant;
    for (std::uint32_t l = 0; l < kSeparationBands; ++l) {
        const auto share = saturating_cast<std::uint64_t>(
            std::floor(std::max(0.02 * static_cast<double>(band_count[l]), 1.0)));
        const std::uint64_t need = std::max(g, share);
        for (std::uint32_t h = 0; h < kHueBins; ++h)
            if (cells[h * kSeparationBands + l] >= need) significant[l].push_back(h);
    }
    ClashTable clash{};
    for (std::uint32_t l = 0; l < kSeparationBands; ++l) {
        const std::uint32_t lo = l > tolerance ? l - tolerance : 0;
        const std::uint32_t hi =
            std::min<std::uint64_t>(kSeparationBands - 1, std::uint64_t{l} + tolerance);
        for (std::uint32_t h : significant[l])
            for (std::uint32_t m = lo; m <= hi && !clash[h][l]; ++m)
                for (std::uint32_t other : significant[m])
                    if (hue_distance(h, other) > 2) {
                        clash[h][l] = true;
                        break;
                    }
    }
    return clash;
}

}  // namespace

std::optional<RgbaImage> separation_view(const RgbaImage& tone, const RgbaImage& col,
                                         const SeparationPick& pick,
                                         std::uint32_t tolerance_bands) {
    if (tone.width != col.width || tone.height != col.height || tone.pixel_count() == 0)
        return std::nullopt;
    const std::uint64_t width = tone.width, height = tone.height;
    const auto marks = mark_colors();
    RgbaImage out = RgbaImage::create(width, height);

    if (const auto target = picked_target(tone, col, pick)) {
        parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = 0; x < width; ++x) {
                    const float* t = tone.row(y) + 4 * x;
                    const Measure m = measure(t, col.row(y) + 4 * x);
                    const std::uint32_t band_gap =
                        m.band > target->band ? m.band - target->band : target->band - m.band;
                    const std::uint32_t d = hue_distance(m.bin, target->bin);
                    const bool marked =
                        band_gap <= tolerance_bands && m.colored && (d == 0 || d >= 3);
                    write_pixel(out.row(y) + 4 * x, t, marked, marks[m.bin]);
                }
        });
        return out;
    }

    // Automatic view: measure every pixel once into byte planes and count coloured pixels per
    // (bin, band), one histogram per block of rows, merged afterwards.
    OwnedArray<Measure> measures =
        unwrap_or_throw(alloc_filled(tone.pixel_count(), Measure{}, kWorkingBuffersLabel));
    const std::uint64_t blocks = std::min<std::uint64_t>(height, 64);
    std::vector<std::uint64_t> block_cells(blocks * kHueBins * kSeparationBands, 0);
    parallel_rows(blocks, [&](std::uint64_t b0, std::uint64_t b1) {
        for (std::uint64_t b = b0; b < b1; ++b) {
            std::uint64_t* cells = block_cells.data() + b * kHueBins * kSeparationBands;
            for (std::uint64_t y = b * height / blocks; y < (b + 1) * height / blocks; ++y)
                for (std::uint64_t x = 0; x < width; ++x) {
                    const Measure m = measure(tone.row(y) + 4 * x, col.row(y) + 4 * x);
                    measures[y * width + x] = m;
                    if (m.colored) cells[m.bin * kSeparationBands + m.band] += 1;
                }
        }
    });
    std::vector<std::uint64_t> cells(kHueBins * kSeparationBands, 0);
    for (std::uint64_t b = 0; b < blocks; ++b)
        for (std::size_t i = 0; i < cells.size(); ++i)
            cells[i] += block_cells[b * cells.size() + i];
    const ClashTable clash = clash_table(cells, tone.pixel_count(), tolerance_bands);
    parallel_rows(height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y)
            for (std::uint64_t x = 0; x < width; ++x) {
                const Measure m = measures[y * width + x];
                write_pixel(out.row(y) + 4 * x, tone.row(y) + 4 * x,
                            m.colored && clash[m.bin][m.band], marks[m.bin]);
            }
    });
    return out;
}

}  // namespace tervix::engine
