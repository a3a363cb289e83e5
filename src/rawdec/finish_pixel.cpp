#include "rawdec/finish_pixel.h"

#include <algorithm>
#include <cmath>

#include "base/cpu.h"
#include "rawdec/levels.h"

namespace tervix::rawdec {

namespace {

constexpr float kSqrt3 = 1.7320508F;
constexpr float kHalfSqrt3 = 0.8660254F;
constexpr std::int32_t kMaxSample = 65535;

std::uint32_t to_sample(float v) {
    return static_cast<std::uint32_t>(std::clamp(saturating_i32(v), 0, kMaxSample));
}

float trunc_int(float v) {
    return static_cast<float>(saturating_i32(v));
}

// The common run (no highlight blend, no gain maps, rows not transposed): consecutive pixels go
// `step` samples apart from `out` (negative when columns are mirrored). The same arithmetic as
// the general loop, in a form that vectorises; built for AVX2 as well as the baseline, both
// giving the same bits (the same IEEE operations, no contraction).
inline __attribute__((always_inline)) void plain_run(const std::array<float, 9>& matrix,
                                                     std::span<const PackedRgb> pixels,
                                                     std::uint16_t* out, std::int64_t step) {
    const float m0 = matrix[0], m1 = matrix[1], m2 = matrix[2];
    const float m3 = matrix[3], m4 = matrix[4], m5 = matrix[5];
    const float m6 = matrix[6], m7 = matrix[7], m8 = matrix[8];
    const PackedRgb* in = pixels.data();
    const auto n = static_cast<std::int64_t>(pixels.size());
#pragma GCC ivdep
    for (std::int64_t k = 0; k < n; ++k) {
        const float r = packed_channel(in[k], 0);
        const float g = packed_channel(in[k], 1);
        const float b = packed_channel(in[k], 2);
        std::uint16_t* o = out + k * step;
        o[0] = clamped_sample((m0 * r + m1 * g) + m2 * b);
        o[1] = clamped_sample((m3 * r + m4 * g) + m5 * b);
        o[2] = clamped_sample((m6 * r + m7 * g) + m8 * b);
    }
}

__attribute__((target("avx2"), flatten)) void plain_run_avx2(const std::array<float, 9>& matrix,
                                                             std::span<const PackedRgb> pixels,
                                                             std::uint16_t* out,
                                                             std::int64_t step) {
    plain_run(matrix, pixels, out, step);
}

__attribute__((flatten)) void plain_run_baseline(const std::array<float, 9>& matrix,
                                                 std::span<const PackedRgb> pixels,
                                                 std::uint16_t* out, std::int64_t step) {
    plain_run(matrix, pixels, out, step);
}

void finish_plain_run(const std::array<float, 9>& matrix, std::span<const PackedRgb> pixels,
                      std::uint16_t* out, std::int64_t step) {
    if (base::cpu_has_avx2()) {
        plain_run_avx2(matrix, pixels, out, step);
    } else {
        plain_run_baseline(matrix, pixels, out, step);
    }
}

}  // namespace

PackedRgb blend_highlight_pixel(PackedRgb pixel, std::int32_t clip) {
    const std::array<std::int32_t, 3> raw = {packed_channel(pixel, 0), packed_channel(pixel, 1),
                                             packed_channel(pixel, 2)};
    if (raw[0] <= clip && raw[1] <= clip && raw[2] <= clip) return pixel;
    const float k = static_cast<float>(clip);
    const float c0 = static_cast<float>(raw[0]);
    const float c1 = static_cast<float>(raw[1]);
    const float c2 = static_cast<float>(raw[2]);
    const float m0 = std::min(c0, k);
    const float m1 = std::min(c1, k);
    const float m2 = std::min(c2, k);
    const float l0 = (c1 + c0) + c2;
    const float l1 = trunc_int(-kSqrt3 * c1) + trunc_int(kSqrt3 * c0);
    const float l2 = trunc_int(2.0F * c2) + (trunc_int(-c1) + trunc_int(-c0));
    const float l1c = (trunc_int(-kSqrt3 * m1) + trunc_int(kSqrt3 * m0)) + trunc_int(0.0F * m2);
    const float l2c = trunc_int(2.0F * m2) + (trunc_int(-m1) + trunc_int(-m0));
    const float chroma = l2 * l2 + l1 * l1;
    float a = 0.0F;
    float b = 0.0F;
    if (chroma != 0.0F) {
        const float r = std::sqrt((l2c * l2c + l1c * l1c) / chroma);
        a = r * l1;
        b = r * l2;
    }
    return pack_rgb(to_sample(((l0 + kHalfSqrt3 * a) + (-0.5F * b)) / 3.0F),
                    to_sample(((l0 - kHalfSqrt3 * a) + (-0.5F * b)) / 3.0F),
                    to_sample(((0.0F * a + l0) + b) / 3.0F));
}

void finish_pixel_run(const FinishContext& ctx, std::uint64_t row, std::uint64_t col,
                      std::span<const PackedRgb> pixels) {
    if (pixels.empty()) return;
    const std::uint64_t w = ctx.width;
    const std::uint64_t h = ctx.height;
    checked_index(row, h);
    checked_index(col + pixels.size() - 1, w);
    checked_index(w * h * 3 - 1, ctx.output.size());
    const std::array<float, 9> m = ctx.matrix;
    const bool blend = ctx.highlight_mode == kHighlightBlend;
    const bool mirror_cols = (ctx.flip & 1U) != 0;
    const bool transpose = (ctx.flip & 4U) != 0;
    const std::uint64_t y = (ctx.flip & 2U) != 0 ? h - 1 - row : row;
    const std::uint64_t row_length = transpose ? h : w;
    std::uint16_t* out = ctx.output.data();
    if (ctx.gains.empty() && !transpose) {
        std::uint16_t* first = out + (y * w + (mirror_cols ? w - 1 - col : col)) * 3;
        const std::int64_t step = mirror_cols ? -3 : 3;
        if (!blend) {
            finish_plain_run(m, pixels, first, step);
            return;
        }
        // The blend leaves a pixel with no channel above the clip level as it is: runs of such
        // pixels go through the plain run whole, each other pixel once it is blended.
        const std::int32_t clip = ctx.clip_level;
        const auto clipped = [clip](PackedRgb p) {
            return packed_channel(p, 0) > clip || packed_channel(p, 1) > clip ||
                   packed_channel(p, 2) > clip;
        };
        std::size_t k = 0;
        while (k < pixels.size()) {
            std::size_t end = k;
            while (end < pixels.size() && !clipped(pixels[end])) ++end;
            if (end > k)
                finish_plain_run(m, pixels.subspan(k, end - k),
                                 first + static_cast<std::int64_t>(k) * step, step);
            if (end == pixels.size()) break;
            const PackedRgb blended = blend_highlight_pixel(pixels[end], clip);
            finish_plain_run(m, {&blended, 1}, first + static_cast<std::int64_t>(end) * step,
                             step);
            k = end + 1;
        }
        return;
    }
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        PackedRgb p = blend ? blend_highlight_pixel(pixels[k], ctx.clip_level) : pixels[k];
        if (!ctx.gains.empty()) {
            std::array<std::uint16_t, 3> v = {packed_channel(p, 0), packed_channel(p, 1),
                                              packed_channel(p, 2)};
            apply_pixel_gains(ctx.gains, row, col + k, v);
            p = pack_rgb(v[0], v[1], v[2]);
        }
        const float r = packed_channel(p, 0);
        const float g = packed_channel(p, 1);
        const float b = packed_channel(p, 2);
        const std::uint64_t x = mirror_cols ? w - 1 - (col + k) : col + k;
        const std::uint64_t index = transpose ? x * row_length + y : y * row_length + x;
        for (std::size_t c = 0; c < 3; ++c) {
            out[index * 3 + c] = static_cast<std::uint16_t>(
                to_sample((m[c * 3] * r + m[c * 3 + 1] * g) + m[c * 3 + 2] * b));
        }
    }
}

PixelRowSink finishing_sink(const FinishContext& context) {
    return {const_cast<FinishContext*>(&context),
            [](void* ctx, std::uint64_t row, std::uint64_t col, std::span<const PackedRgb> px) {
                finish_pixel_run(*static_cast<const FinishContext*>(ctx), row, col, px);
            }};
}

}  // namespace tervix::rawdec
