// Operations of the fx family: film grain, the noise layer and the vignette (rows joined by the
// dispatch; see engine/ops/families.h).
//
// All three place their pixels in the whole frame: inside a band they take the band frame's size
// and first row, so a band gives the same pixels as the same rows of a full-frame render.
#include <algorithm>
#include <cmath>

#include "engine/grain.h"
#include "engine/numeric.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/pixel_rules.h"

namespace tervix::engine::ops {

namespace {

// Grain, noise and vignette each fetch the "in" image, pass on its error if that fails, and read
// their settings from the node's parameters, with defaults for absent ones. Grain and noise share
// a path: grain_placement turns the size, format and region parameters into a grain size, gain and
// offset, from which grain_field makes the field. Grain lays that field over the picture, while
// noise outputs the scaled field itself. Vignette derives a centre and two radii from the frame
// and leaves the pixels to apply_vignette.
constexpr std::uint64_t kFxPixelRows = 4;

// ---- grain sizing read the same way by grain and noise ----

struct GrainPlacement {
    GrainSize size;
    float gain = 1.0f;  // the amplitude, or the downscale gain of a reduced by-frame render
    // Where the render's first pixel lies in the full picture, in pixels at the render's scale;
    // both stay 0 without a region.
    std::uint64_t off_x = 0;
    std::uint64_t off_y = 0;
};

// A region side used as a divisor: 0, negatives and NaN all fail the comparison and become 0.0001,
// so the division stays finite.
float roi_side_param(const graph::ParamMap& p, std::string_view name) {
    const float v = number_param_or(p, name, 1.0);
    return v > 0.0001f ? v : 0.0001f;
}

std::uint64_t field_offset(float v) {
    return saturating_round<std::uint64_t>(v);
}

GrainPlacement grain_placement(const graph::ParamMap& p, std::uint64_t w, std::uint64_t h,
                               float size, std::string_view pattern) {
    const bool by_frame = bool_param_or(p, "by_frame", false);
    const std::string_view format = exact_text_param(p, "format", "35mm");
    GrainPlacement g;
    g.size = grain_size_px(size, pattern, by_frame, roi_fraction(p, w, h), format);
    // Without a downscale gain the pattern's own amplitude applies, so callers multiply by gain
    // alone and never by the amplitude again.
    g.gain = grain_downscale_gain(g.size.px, g.size.amplitude, by_frame, px_scale_param(p))
                 .value_or(g.size.amplitude);
    const float roi_x = max0(number_param_or(p, "roi_x", 0.0));
    const float roi_y = max0(number_param_or(p, "roi_y", 0.0));
    // Dividing by the region's side gives the full picture's width at this scale. With w = 1000,
    // roi_w = 0.5 and roi_x = 0.25, that is 2000 pixels and an offset of 500, which keeps a
    // region's grain aligned with the full picture's.
    g.off_x = field_offset(roi_x * (static_cast<float>(w) / roi_side_param(p, "roi_w")));
    g.off_y = field_offset((static_cast<float>(h) / roi_side_param(p, "roi_h")) * roi_y);
    return g;
}

// ---- film grain ----

OpResult op_grain(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const float intensity = number_param_or(p, "intensity", 0.0) / 100.0f;
    // Only an exact 0 returns the input, before any field is made; a negative intensity carries
    // on.
    if (intensity == 0.0f) return same_image(*in);
    const float size = number_param_or(p, "size", 25.0);
    const bool colour = bool_param_or(p, "color_grain", false);
    const std::string_view pattern = exact_text_param(p, "pattern", "standard");
    GrainSettings s;
    s.shadows = number_param_or(p, "shadows_gain", 100.0) / 100.0f;
    s.midtones = number_param_or(p, "midtones_gain", 100.0) / 100.0f;
    s.highlights = number_param_or(p, "highlights_gain", 100.0) / 100.0f;
    s.red = number_param_or(p, "red_gain", 100.0) / 100.0f;
    s.green = number_param_or(p, "green_gain", 100.0) / 100.0f;
    s.blue = number_param_or(p, "blue_gain", 100.0) / 100.0f;

    const RgbaImage& src = **in;
    const GrainPlacement g = grain_placement(p, src.width, src.height, size, pattern);
    // The seed is fixed at 0 here, whereas op_noise passes its own parameter.
    const SharedImage field =
        grain_field(src.width, src.height, g.size.px, pattern, colour, 0, g.off_x, g.off_y);
    s.intensity = intensity * g.gain;
    // Stops become a factor: 0 gives 1, 2 gives 4 and -1 gives 0.5.
    s.luma_scale = std::exp2(number_param_or(p, "range_ev", 0.0));
    return make_image_value(apply_grain(src, *field, s));
}

// ---- noise layer ----

OpResult op_noise(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const float size = number_param_or(p, "size", 25.0);
    const bool colour = bool_param_or(p, "color_grain", false);
    // Through a 32-bit float, negatives and NaN as 0, truncated with saturation.
    const auto seed = saturating_cast<std::uint64_t>(max0(number_param_or(p, "seed", 0.0)));
    const std::string_view pattern = exact_text_param(p, "pattern", "standard");
    // Only the input's size is used; its pixels never reach the output.
    const std::uint64_t w = (*in)->width;
    const std::uint64_t h = (*in)->height;
    const GrainPlacement g = grain_placement(p, w, h, size, pattern);
    const SharedImage field = grain_field(w, h, g.size.px, pattern, colour, seed, g.off_x, g.off_y);
    // Uninitialised storage is fine because the loop below writes all four channels of every
    // pixel.
    RgbaImage out = RgbaImage::create_uninit(w, h);
    const RgbaImage& f = *field;
    parallel_rows(h, kFxPixelRows, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* a = f.row(y);
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < w; ++x, a += 4, o += 4) {
                for (int c = 0; c < 3; ++c) o[c] = g.gain * a[c];
                o[3] = 1.0f;
            }
        }
    });
    return make_image_value(std::move(out));
}

// ---- vignette ----

OpResult op_vignette(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const float amount = number_param_or(p, "vignette", 0.0) / 100.0f;
    if (amount == 0.0f) return same_image(*in);
    // The lower limits of mid and soft keep outer - inner = 2 * soft * mid at 0.005 or more, so
    // the falloff never collapses to zero width.
    const float mid = std::clamp(number_param_or(p, "vignette_mid", 50.0) / 100.0f, 0.05f, 1.0f);
    const float soft = std::clamp(number_param_or(p, "softness", 0.5), 0.05f, 1.0f);
    const RgbaImage& src = **in;
    // Centre and scale come from the whole frame, not from src, which may be just a band of it.
    const FrameDims frame = band_frame_or_image_dims(src.width, src.height);
    VignetteSettings s;
    s.cx = static_cast<float>(frame.width) * 0.5f;
    s.cy = static_cast<float>(frame.height) * 0.5f;
    // One over the centre-to-corner distance: an 800 x 600 frame has its centre at (400, 300), a
    // distance of 500 and a scale of 0.002, so a corner lies at radius 1.
    s.scale = 1.0f / std::sqrt(s.cx * s.cx + s.cy * s.cy);
    // The radii lie on either side of mid: mid 0.5 and soft 0.5 give 0.25 and 0.75.
    s.inner = std::max((1.0f - soft) * mid, 0.0f);
    s.outer = (1.0f + soft) * mid;
    s.amount = amount;
    s.row_offset = frame.row_offset;
    return make_image_value(apply_vignette(src, s));
}

constexpr OpRow kFxRows[] = {
    {"tervix.grain", op_grain},
    {"tervix.noise", op_noise},
    {"tervix.vignette", op_vignette},
};

}  // namespace

// The span points into a table with static storage, so it stays valid for the whole run.
std::span<const OpRow> fx_rows() {
    return kFxRows;
}

}  // namespace tervix::engine::ops
