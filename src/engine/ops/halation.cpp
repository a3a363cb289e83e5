// Operations of the halation family: film halation and bloom (rows joined by the dispatch; see
// engine/ops/families.h).
//
// Light above a threshold is taken from the picture, weakened where it sits on a bright surround
// and optionally weighted by depth, blurred into a rim, a filled glow or a mix of both, tinted,
// joined by a neutral bloom and added. Blur sizes follow the whole frame's short side (also in a
// band or a region) and the film format; the blurs are the engine's reduced Gaussian, whose band
// step builds each wide blur from the whole frame, so a band gives the full frame's pixels.
#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/band_requirements.h"
#include "engine/gaussian_blur.h"
#include "engine/input_plane.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"

namespace tervix::engine::ops {

namespace {

constexpr std::uint64_t kHalationPixelRows = 4;

float luminance_at(const float* px) {
    return 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
}

// The halo's tint: the hue's fully saturated colour mixed toward white by the saturation.
std::array<float, 3> halo_tint(float hue_degrees, float saturation) {
    float m = std::fmod(hue_degrees, 360.0f);
    if (m < 0.0f) m += 360.0f;
    const float h = m / 60.0f;
    const float x = 1.0f - std::fabs(std::fmod(h, 2.0f) - 1.0f);
    std::array<float, 3> c{};
    switch (static_cast<int>(std::floor(h))) {
        case 0:
            c = {1.0f, x, 0.0f};
            break;
        case 1:
            c = {x, 1.0f, 0.0f};
            break;
        case 2:
            c = {0.0f, 1.0f, x};
            break;
        case 3:
            c = {0.0f, x, 1.0f};
            break;
        case 4:
            c = {x, 0.0f, 1.0f};
            break;
        default:
            c = {1.0f, 0.0f, x};
            break;
    }
    for (float& v : c) v = 1.0f + saturation * (v - 1.0f);
    return c;
}

template <class Body>
void for_rows(RgbaImage& img, Body&& body) {
    parallel_rows(img.height, kHalationPixelRows, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) body(y);
    });
}

OpResult op_halation(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const float amount = percent_param_or(p, "amount", 100.0);
    const float mix = percent_param_or(p, "mix", 100.0);
    const float bloom = percent_param_or(p, "bloom", 0.0);
    const bool source_view = exact_text_param(p, "view", "") == "source";
    if (!source_view && (!(amount > 0.0f) || !(mix > 0.0f)) && !(bloom > 0.0f))
        return same_image(*in);
    const RgbaImage& src = **in;
    if (src.pixel_count() == 0) return same_image(*in);

    const float thr = 0.18f * std::exp2(4.0f * number_param_or(p, "threshold", 50.0) / 100.0f);
    const float background = percent_param_or(p, "background", 50.0);
    const float by_depth = percent_param_or(p, "by_depth", 0.0);
    const float side = roi_fraction(p, src.width, src.height);
    const float format = halation_format_factor(node);
    const float sigma_r = std::max(0.5f, percent_param_or(p, "radius", 4.0) * side * format);
    const float sigma_b = std::max(0.5f, percent_param_or(p, "bloom_radius", 20.0) * side * format);
    const float diffusion = percent_param_or(p, "diffusion", 60.0);
    // The rows at a band's edges where the light is not exact: those the attenuation's exact
    // blur reads past the band. A reduced blur's band step collects the rows inside them only
    // (a reduced attenuation comes from the whole frame and is exact everywhere).
    const FrameDims frame = band_frame_or_image_dims(src.width, src.height);
    const bool exact_surround =
        background > 0.0f && !gaussian_blur_reduces(sigma_r, frame.width, frame.height);
    const std::uint64_t halo =
        exact_surround ? gaussian_blur_halo_rows(sigma_r, frame.width, frame.height) : 0;
    std::optional<std::vector<float>> depth;
    if (by_depth != 0.0f) {
        PlaneFrame placed;
        depth = read_input_plane(inputs, "depth", src.width, src.height, placed);
        if (!depth) {
            PlaneFrame placed_raster;
            depth = read_input_plane(inputs, "raster", src.width, src.height, placed_raster);
        }
    }

    // The light above the threshold, colour kept, its excess in alpha.
    RgbaImage light = RgbaImage::create(src.width, src.height);
    for_rows(light, [&](std::uint64_t y) {
        const float* a = src.row(y);
        float* o = light.row(y);
        for (std::uint64_t x = 0; x < src.width; ++x, a += 4, o += 4) {
            const float lum = luminance_at(a);
            const float e = std::max(lum - thr, 0.0f);
            if (e == 0.0f || std::isinf(e)) continue;
            float k = e / std::max(lum, 0.000001f);
            if (depth)
                k *= std::clamp(((*depth)[y * src.width + x] * 2.0f - 1.0f) * by_depth + 1.0f, 0.0f,
                                2.0f);
            o[0] = a[0] * k;
            o[1] = a[1] * k;
            o[2] = a[2] * k;
            o[3] = e;
        }
    });

    // A bright surround weakens the highlight: the blurred luminance below the threshold.
    if (background > 0.0f) {
        RgbaImage below = RgbaImage::create(src.width, src.height);
        for_rows(below, [&](std::uint64_t y) {
            const float* a = src.row(y);
            float* o = below.row(y);
            for (std::uint64_t x = 0; x < src.width; ++x, a += 4, o += 4) {
                const float lum = luminance_at(a);
                o[0] = lum < thr ? lum : 0.0f;
                o[3] = 1.0f;
            }
        });
        const RgbaImage surround = gaussian_blur_rgba_fast(below, sigma_r, 0);
        for_rows(light, [&](std::uint64_t y) {
            const float* s = surround.row(y);
            float* o = light.row(y);
            for (std::uint64_t x = 0; x < src.width; ++x, s += 4, o += 4) {
                const float f =
                    1.0f -
                    (1.0f - std::sqrt(1.0f - std::clamp(s[0] / thr, 0.0f, 1.0f))) * background;
                for (int c = 0; c < 4; ++c) o[c] *= f;
            }
        });
    }

    if (source_view) {
        float m = 0.0f;
        for (std::uint64_t i = 0; i < light.pixel_count(); ++i)
            m = std::max(m, light.values()[4 * i + 3]);
        m = std::max(m, 0.000001f);
        RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
        for (std::uint64_t i = 0; i < out.pixel_count(); ++i) {
            const float a = std::clamp(light.values()[4 * i + 3] / m, 0.0f, 1.0f);
            float* o = out.values().data() + 4 * i;
            o[0] = o[1] = o[2] = a;
            o[3] = 1.0f;
        }
        return make_image_value(std::move(out));
    }

    std::optional<RgbaImage> wide, narrow, glow;
    if (amount > 0.0f) {
        wide = gaussian_blur_rgba_fast(light, sigma_r, halo);
        if (1.0f - diffusion > 0.0f) narrow = gaussian_blur_rgba_fast(light, 0.45f * sigma_r, halo);
    }
    const std::array<float, 3> tint =
        halo_tint(number_param_or(p, "hue", 18.0), percent_param_or(p, "saturation", 70.0));
    if (bloom > 0.0f) glow = gaussian_blur_rgba_fast(light, sigma_b, halo);
    const float blue_comp = percent_param_or(p, "blue_comp", 0.0);

    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    for_rows(out, [&](std::uint64_t y) {
        const float* a = src.row(y);
        float* o = out.row(y);
        for (std::uint64_t x = 0; x < src.width; ++x, a += 4, o += 4) {
            float c[3] = {0.0f, 0.0f, 0.0f};
            if (wide) {
                const float* w = wide->row(y) + 4 * x;
                std::copy_n(w, 3, c);
                if (narrow) {
                    const float* n = narrow->row(y) + 4 * x;
                    for (int k = 0; k < 3; ++k)
                        c[k] = std::max(w[k] - n[k], 0.0f) * (1.0f - diffusion) + w[k] * diffusion;
                }
            }
            const float t = std::max(c[2] - c[0], 0.0f) / std::max(c[0] + c[1] + c[2], 0.000001f);
            const float intensity = luminance_at(c) * (2.0f * blue_comp * t + 1.0f) * amount;
            float halo[3] = {intensity * tint[0], intensity * tint[1], intensity * tint[2]};
            if (glow) {
                const float b = luminance_at(glow->row(y) + 4 * x) * bloom;
                for (float& h : halo) h += b;
            }
            for (int k = 0; k < 3; ++k) o[k] = std::max(halo[k] * mix + a[k], 0.0f);
            o[3] = a[3];
        }
    });
    return make_image_value(std::move(out));
}

constexpr OpRow kHalationRows[] = {
    {"tervix.halation", op_halation},
};

}  // namespace

std::span<const OpRow> halation_rows() {
    return kHalationRows;
}

}  // namespace tervix::engine::ops
