// Operations of the layers family: desaturate, invert, lift, to display and to scene; blur
// (Gaussian, box, motion) without dark fringes on transparent edges; high pass, sharpening by
// overlay and skin softening, worked on display-encoded values and brought back to scene values
// with their headroom; the chroma-key mask; the median / percentile mask and normals from a depth
// or height mask. Rows joined by the dispatch (see engine/ops/families.h).
//
// Conventions: parameters never fail an operation (missing or non-number values take the
// operation's default, then are clamped); an operation with nothing to do hands back another share
// of its input; every other result is a new image of the input's size; inputs are never written.
#include "engine/ops/layers.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "engine/band_requirements.h"
#include "engine/band_state.h"
#include "engine/field_kernels.h"
#include "engine/gaussian_blur.h"
#include "engine/median.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/blend.h"
#include "engine/ops/color_math.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Each operation here fetches its input, reads and clamps its parameters, then runs a row-parallel
// kernel or chains the image helpers, and wraps the new picture or mask as a value. An input error
// is handed back before any work starts. Sharpening and skin softening share one path: encode,
// build a detail layer, blend it over the encoded picture, then decode and add back what the
// encoding clipped, which needs the untouched scene image to the end. Blurs may be given one band
// of a frame, so they place rows and pick their method by the frame. The table of rows at the end
// of the unnamed namespace leads to the operations.
constexpr std::uint64_t kLayerPixelGrain = 1 << 14;
// pi / 180: 90 degrees becomes about 1.5708 radians.
constexpr float kLayerRadiansPerDegree = 0.017453292f;
// Above this sigma the blur with alpha takes the reduced Gaussian.
constexpr float kLayerExactSigmaLimit = 12.0f;

// ---- pixel kernels ----

struct EncodeStep {
    template <class F>
    TERVIX_LANE_INLINE F operator()(const int&, F c) const {
        // The clamp drops what lies above 1, so a caller that needs scene highlights must keep the
        // source image and pass it to restore_headroom. The unnamed int is the settings argument
        // the lane loops hand to every step; callers pass 0.
        return color::encode(vmath::clamp01(c));
    }
};
struct DecodeStep {
    template <class F>
    TERVIX_LANE_INLINE F operator()(const int&, F c) const {
        // The clamp comes before the curve, so a processed value that overshot 1 decodes as 1.
        // Highlights are added after this step, never carried through it.
        return color::decode(vmath::clamp01(c));
    }
};
// c + amount ((1 - clamp01(c)) - c)
struct InvertStep {
    template <class F>
    TERVIX_LANE_INLINE F operator()(const float& amount, F c) const {
        // Amount 0 returns c untouched, even above 1. Amount 1 cancels c and leaves 1 -
        // clamp01(c), so 0.2 gives 0.8. Between them the two are mixed: c = 2 at amount 0.5 gives
        // 2 + 0.5 (0 - 2) = 1.
        return c + amount * ((1.0f - vmath::clamp01(c)) - c);
    }
};
// c + (Y - c) amount with the Rec.709 luma Y of the pixel.
struct LumaMixLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const float& amount, F& r, F& g, F& b, F&) const {
        // Luma must be taken before the first write, since r, g and b are references changed in
        // turn below; computed later it would mix in channels already moved. The unnamed fourth
        // argument is alpha, which stays as it is.
        const F y = color::luma(r, g, b);
        r = r + (y - r) * amount;
        g = g + (y - g) * amount;
        b = b + (y - b) * amount;
    }
};

RgbaImage encode_image(const RgbaImage& in) {
    return map_pixel_lanes(in, 0, ChannelLanes<EncodeStep>{});
}
RgbaImage invert_image(const RgbaImage& in, float amount) {
    return map_pixel_lanes(in, amount, ChannelLanes<InvertStep>{});
}
RgbaImage luma_mix_image(const RgbaImage& in, float amount) {
    return map_pixel_lanes(in, amount, LumaMixLanes{});
}
// clamp01(c)^exponent per channel, alpha copied.
RgbaImage power_image(const RgbaImage& in, float exponent) {
    // Both gamma roads come through here, one with 1 / gamma and one with gamma, and only when
    // gamma is above 0. With gamma 2, 0.25 goes to display as 0.25^0.5 = 0.5 and back to scene as
    // 0.5^2 = 0.25. The clamp keeps a negative base away from a fractional power, which would give
    // NaN.
    return map_pixels(in, exponent, [](float e, RgbaPixel p) {
        return RgbaPixel{std::pow(clamp01(p[0]), e), std::pow(clamp01(p[1]), e),
                         std::pow(clamp01(p[2]), e), p[3]};
    });
}

// decode(clamp01(p)) + max(0, s - 1) per channel: the scene values above 1 that the display
// encoding clamped away, given back; alpha from p.
RgbaImage restore_headroom(const RgbaImage& processed, const RgbaImage& scene) {
    // Both images must have the same size, as every row of the result reads the matching row of
    // the scene. A scene value of 3.5 adds 2.5 to the decoded one; a value of 1 or less adds
    // nothing.
    RgbaImage out = map_pixel_lanes(processed, 0, ChannelLanes<DecodeStep>{});
    const std::uint64_t width = out.width;
    parallel_rows(out.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* s = scene.row(y);
            float* o = out.row(y);
            for (std::uint64_t i = 0; i < 4 * width; ++i)
                if (i % 4 != 3) o[i] += max0(s[i] - 1.0f);
        }
    });
    return out;
}

// ---- parameters ----

// A length in full-resolution pixels: max(0, value) x px_scale.
float scaled_length(const graph::ParamMap& params, std::string_view name, double fallback) {
    // Negative lengths become 0 before scaling. A radius of 6 at a scale of 0.5 blurs by 3 pixels,
    // so a smaller render keeps the same look.
    return max0(number_param_or(params, name, fallback)) * px_scale_param(params);
}

// The text of a choice parameter trimmed and lower-cased, the registry default when it is not one
// of the options.
std::string choice_of(const graph::Node& node, std::string_view name, std::string_view fallback) {
    auto text = text_param_or_default(node, name);
    return text ? std::move(*text) : std::string(fallback);
}

// True when every pixel has alpha exactly 1 and R, G, B >= 0 (NaN fails).
bool opaque_nonnegative(const RgbaImage& image) {
    // The flag starts true and is only ever cleared, so bands may finish in any order without
    // undoing each other's answer.
    std::atomic<bool> ok{true};
    const std::uint64_t width = image.width;
    parallel_rows(image.height, [&](std::uint64_t y0, std::uint64_t y1) {
        // Each band looks at the flag once per row and stops early when another band has failed.
        // Relaxed order is enough, because the flag guards no other data and a late view of it
        // costs only some extra reading.
        for (std::uint64_t y = y0; y < y1 && ok.load(std::memory_order_relaxed); ++y) {
            const float* p = image.row(y);
            for (std::uint64_t x = 0; x < width; ++x, p += 4)
                if (!(p[3] == 1.0f && p[0] >= 0.0f && p[1] >= 0.0f && p[2] >= 0.0f)) {
                    // The return leaves this band's lambda alone; the other bands learn of the
                    // failure through the flag.
                    ok.store(false, std::memory_order_relaxed);
                    return;
                }
        }
    });
    return ok.load();
}

// Blurred premultiplied: copy, premultiply, blur, unpremultiply.
template <class Blur>
RgbaImage blur_premultiplied(const RgbaImage& in, Blur&& blur) {
    // The premultiplied copy lives only inside this lambda, so it is freed before the division
    // starts. The blur must work on premultiplied colour: otherwise the colour of fully
    // transparent pixels would bleed into their neighbours.
    RgbaImage blurred = [&] {
        RgbaImage copy = in.clone();
        premultiply_alpha(copy);
        return blur(copy);
    }();
    unpremultiply_alpha(blurred);
    return blurred;
}

// blur_premultiplied with blur_rgba_with_alpha: the exact blur with the multiplication and the
// division inside its passes (the same values), the reduced one around a copy.
RgbaImage gaussian_premultiplied(const RgbaImage& in, float sigma, std::uint64_t halo_rows) {
    // A sigma of exactly 12 still takes the exact road. That road has no use for halo_rows, which
    // matters to the reduced blur alone.
    if (sigma <= kLayerExactSigmaLimit) return gaussian_blur_rgba_premultiplied(in, sigma);
    return blur_premultiplied(
        in, [&](const RgbaImage& image) { return blur_rgba_with_alpha(image, sigma, halo_rows); });
}

// ---- the operations ----

OpResult op_desaturate(const graph::Node& node, const GatheredInputs& inputs) {
    // input_image yields the shared image or an error, and the error is moved out unchanged as
    // this operation's result. In **in below, the first star opens the expected and the second the
    // shared image. The other image operations start the same way.
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    // The default is full strength, so a node without an amount turns the picture fully grey.
    const float amount = clamp01(number_param_or(node.params, "amount", 1.0));
    return make_image_value(luma_mix_image(**in, amount));
}

OpResult op_invert(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    // With no amount given the picture is fully inverted.
    const float amount = clamp01(number_param_or(node.params, "amount", 1.0));
    return make_image_value(invert_image(**in, amount));
}

OpResult op_lift(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    // Colour passes through unclamped and only alpha is replaced, so pixels that were transparent
    // show whatever colour they held.
    return make_image_value(map_pixels(**in, 0, [](int, RgbaPixel p) {
        return RgbaPixel{p[0], p[1], p[2], 1.0f};
    }));
}

OpResult op_to_display(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    // The default of 0 means "no gamma": only a value above 0 replaces the display curve with a
    // plain power. Testing before the division also keeps 1 / gamma away from zero.
    const float gamma = number_param_or(node.params, "gamma", 0.0);
    if (gamma > 0.0f) return make_image_value(power_image(**in, 1.0f / gamma));
    return make_image_value(encode_image(**in));
}

OpResult op_to_scene(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const float gamma = number_param_or(node.params, "gamma", 0.0);
    // The inverse of the display operation: the same gamma test picks either the power or the
    // decoding curve, and both clamp to [0, 1] first. Values above 1 can therefore come back only
    // from the reference below.
    RgbaImage out = gamma > 0.0f ? power_image(**in, gamma)
                                 : map_pixel_lanes(**in, 0, ChannelLanes<DecodeStep>{});
    const InputEntry* ref = find_input(inputs, "reference");
    const SharedImage* reference = ref ? as_image(ref->value) : nullptr;
    // The reference is optional. One of another size is ignored and does not fail the operation;
    // the check is also what lets the loop below use one index for both images.
    if (reference && (*reference)->width == out.width && (*reference)->height == out.height) {
        const float* r = (*reference)->data.data();
        float* o = out.data.data();
        const std::uint64_t n = out.pixel_count();
        // The same sum restore_headroom makes: a reference value of 1.8 adds 0.8 to the decoded
        // channel. k stops at 3, so alpha stays that of the input.
        for (std::uint64_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) o[4 * i + k] += max0(r[4 * i + k] - 1.0f);
    }
    return make_image_value(std::move(out));
}

OpResult op_blur(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    const float r = scaled_length(node.params, "radius", 0.0);
    // Written as !(r > 0) so that a NaN radius also counts as nothing to do. Empty images leave
    // here too, before any blur sees a zero width or height.
    if (node.params.empty() || !(r > 0.0f) || src.width == 0 || src.height == 0)
        return same_image(*in);
    const std::string kind = choice_of(node, "kind", "gaussian");
    const bool motion = kind == "motion";
    const bool box = kind == "box";
    const float angle = number_param_or(node.params, "angle", 0.0);
    // Gaussian is the road for every kind other than "motion" and "box", including a text that is
    // not a known choice.
    if (!motion && !box) {
        if (r > kLayerExactSigmaLimit) return make_image_value(gaussian_premultiplied(src, r, 0));
        // In a band, the exact blur makes the rows the band keeps alone.
        const BufferRows kept = band_kept_rows(src.height);
        return make_image_value(gaussian_blur_rgba_premultiplied(src, r, kept.first, kept.rows));
    }
    const auto blur = [&](const RgbaImage& image) {
        // The radius is half the streak: r = 5 asks for a length of 10, which motion_blur_rgba
        // turns into 5 taps on each side and the pixel itself, 11 in all.
        if (motion) return motion_blur_rgba(image, 2.0f * r, angle);
        // The box takes a whole radius: 2.4 rounds to 2, a box of 5 by 5. A radius that rounds to
        // 0 gives a plain copy.
        return box_blur_rgba(image, saturating_round<std::uint64_t>(r));
    };
    // With alpha 1 everywhere premultiplying changes nothing, so the picture is blurred directly,
    // without the extra copy and the two passes over it.
    if (opaque_nonnegative(src)) return make_image_value(blur(src));
    return make_image_value(blur_premultiplied(src, blur));
}

OpResult op_high_pass(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    // Works on the input's values as they are, without encoding them first. A radius of 0 gives
    // flat mid grey with the input's alpha.
    return make_image_value(high_pass_rgba(**in, scaled_length(node.params, "radius", 3.0)));
}

OpResult op_sharpening(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    const float r = scaled_length(node.params, "radius", 3.0);
    // Percent to fraction: an intensity of 50 is an overlay opacity of 0.5, and anything over 100
    // counts as 100.
    const float amount = clamp01(number_param_or(node.params, "intensity", 50.0) / 100.0f);
    // Leaving before the encoding matters: the input is shared as it is, so no value goes through
    // the clamp and the two curves.
    if (!(amount > 0.0f)) return same_image(*in);
    const float keep = clamp01(number_param_or(node.params, "keep_color", 100.0) / 100.0f);
    // Only the exact text "hipass" takes the high-pass road; anything else takes the vivid light
    // one.
    const bool high_pass_road = exact_text_param(node.params, "mode", "vivid") == "hipass";

    const RgbaImage encoded = encode_image(src);
    // Nested lambdas limit how long each full-size layer lives: the inverted, blurred and detail
    // layers are gone before the luminosity blend allocates its own.
    RgbaImage overlaid = [&] {
        const RgbaImage layer = [&] {
            // The picture is made fully grey first, so the layer holds differences of brightness
            // without colour.
            if (high_pass_road) return high_pass_rgba(luma_mix_image(encoded, 1.0f), r);
            const RgbaImage inverted = invert_image(encoded, 1.0f);
            // A blurred negative in vivid light cancels flat areas and leaves detail around mid
            // grey. In the standard formula a base of 0.8 under its own inverse 0.2 gives 1 - (1 -
            // 0.8) / (2 x 0.2) = 0.5. At radius 0 the negative is used unblurred.
            const RgbaImage soft =
                r > 0.0f ? gaussian_premultiplied(inverted, r, 0) : inverted.clone();
            return blend_layer_rgba(soft, encoded, BlendMode::VividLight, 1.0f);
        }();
        return blend_layer_rgba(layer, encoded, BlendMode::Overlay, amount);
    }();
    // Luminosity sets the sharpened lightness on the colours of the encoded picture. That result
    // is then laid over the sharpened one at opacity keep: for opaque pixels, 1 keeps the original
    // colours and 0 keeps the overlay's own.
    const RgbaImage kept = [&] {
        const RgbaImage luminosity =
            blend_layer_rgba(overlaid, encoded, BlendMode::Luminosity, 1.0f);
        return blend_layer_rgba(luminosity, overlaid, BlendMode::Normal, keep);
    }();
    // This needs src and not encoded: the encoded copy has already lost everything above 1.
    return make_image_value(restore_headroom(kept, src));
}

OpResult op_skin_soften(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    const float soft = max0(number_param_or(node.params, "softening", 8.0));
    const float back = max0(number_param_or(node.params, "detail_back", 4.0));
    // Percent to fraction, as in sharpening; at 0 the input is shared before any conversion.
    const float strength = clamp01(number_param_or(node.params, "strength", 50.0) / 100.0f);
    if (!(strength > 0.0f)) return same_image(*in);

    // The detail blur reads the high pass's rows past its context only when that blur ran exact.
    const FrameDims frame = band_frame_or_image_dims(src.width, src.height);
    const std::uint64_t halo = gaussian_blur_reduces(soft, frame.width, frame.height)
                                   ? 0
                                   : gaussian_blur_halo_rows(soft, frame.width, frame.height);

    const RgbaImage encoded = encode_image(src);
    // The high pass is taken from the negative, so blending it in vivid light works against the
    // picture's own detail. Blurring the pass by back removes its finest structure, which is then
    // not cancelled and stays in the result: a larger back returns more texture.
    const RgbaImage detail = [&] {
        const RgbaImage pass = high_pass_rgba(invert_image(encoded, 1.0f), soft);
        if (!(back > 0.0f)) return pass.clone();
        return gaussian_premultiplied(pass, back, halo);
    }();
    // Strength is the opacity of the softened layer over the encoded picture, so 0.5 lands halfway
    // for an opaque pixel.
    const RgbaImage softened = [&] {
        const RgbaImage vivid = blend_layer_rgba(detail, encoded, BlendMode::VividLight, 1.0f);
        return blend_layer_rgba(vivid, encoded, BlendMode::Normal, strength);
    }();
    return make_image_value(restore_headroom(softened, src));
}

OpResult op_chroma_key(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    // Worked out once for the whole image: the key's a and b in Oklab. Its lightness is not part
    // of the target.
    const std::array<float, 2> key = chroma_key_target(node.params);
    const float tolerance = clamp01(finite_number_param(node.params, "tolerance", 0.05));
    const float softness = clamp01(finite_number_param(node.params, "softness", 0.1));
    MaskPlane out = MaskPlane::create(src.width, src.height);
    const std::uint64_t width = src.width;
    parallel_rows(src.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* p = src.row(y);
            float* o = out.row(y);
            // Softness goes in before tolerance, the reverse of the order they are read in above.
            // Both are floats, so swapping them would compile without a word.
            for (std::uint64_t x = 0; x < width; ++x, p += 4)
                o[x] = chroma_key_matte({p[0], p[1], p[2], p[3]}, key, softness, tolerance);
        }
    });
    return make_mask_value(std::move(out));
}

// ---- median mask ----

// The mask on "in", or none when the port is empty or carries an image.
const SharedMask* mask_on_in(const GatheredInputs& inputs) {
    const InputEntry* e = find_input(inputs, "in");
    return e ? as_mask(e->value) : nullptr;
}

// Every value clamped to [0, 1], NaN 0.
MaskPlane clamped_mask(const MaskPlane& mask) {
    // A fresh plane of the same size, so callers may overwrite the result while the shared input
    // stays untouched. The work is split by samples and not by rows, as no sample depends on
    // another.
    MaskPlane out = MaskPlane::create(mask.width, mask.height);
    const float* v = mask.data.data();
    float* o = out.data.data();
    parallel_rows(mask.pixel_count(), kLayerPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) o[i] = clamp01(v[i]);
    });
    return out;
}

OpResult op_median_mask(const graph::Node& node, const GatheredInputs& inputs) {
    const SharedMask* in = mask_on_in(inputs);
    // With no mask on the port the answer is a 1 x 1 mask and not an error.
    if (!in) return make_mask_value(MaskPlane::create(1, 1));
    MaskPlane copy = clamped_mask(**in);
    const std::uint64_t w = copy.width, h = copy.height;
    const std::uint64_t r = median_radius_px(node, w, h);
    // Nothing to filter still returns the clamped copy and not a share of the input, so the output
    // stays within [0, 1] on every road.
    if (w == 0 || h == 0 || r == 0) return make_mask_value(std::move(copy));
    float pct = number_param_or(node.params, "percentile", 50.0);
    // This test has to come before std::clamp, which lets NaN through. Then 25 becomes 0.25 and
    // 250 is held to 100, giving 1.
    if (!std::isfinite(pct)) pct = 50.0f;
    pct = std::clamp(pct, 0.0f, 100.0f) / 100.0f;

    // The keys and the filtered plane (the result's bytes are the estimate's).
    const std::uint64_t n = copy.pixel_count();
    // Four bytes for a filtered value and two for a key: a mask of 1000 x 1000 reserves 6,000,000
    // bytes. The product saturates, so an enormous count cannot wrap round to a small request. The
    // reservation is kept in a local so that it covers both buffers until the function ends.
    auto reserved = reserve_memory_scoped(sat_mul(n, sizeof(float) + sizeof(std::uint16_t)),
                                          kWorkingBuffersLabel);
    if (!reserved) return std::unexpected(EngineError::from_memory(std::move(reserved.error())));
    // One 16-bit key per value at the same index, made from values already clamped to [0, 1]. The
    // filter takes both views of the plane, so neither may change between here and the call.
    std::vector<std::uint16_t> keys(n);
    const float* v = copy.data.data();
    parallel_rows(n, kLayerPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) keys[i] = unit_key(v[i]);
    });
    // The filter writes to a plane of its own, since neighbouring windows still need the
    // unfiltered values. Only once it is complete is copy overwritten and reused as the result.
    const std::vector<float> filtered = percentile_filter_plane(copy.values(), keys, w, h, r, pct);
    float* o = copy.data.data();
    parallel_rows(n, kLayerPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) o[i] = clamp01(filtered[i]);
    });
    return make_mask_value(std::move(copy));
}

// ---- normals from depth ----

OpResult op_depth_normals(const graph::Node& node, const GatheredInputs& inputs) {
    const SharedMask* in = mask_on_in(inputs);
    // With no mask the answer is one pixel of a flat surface: the normal (0, 0, 1) stored as n x
    // 0.5 + 0.5.
    if (!in) return make_image_value(RgbaImage::filled(1, 1, {0.5f, 0.5f, 1.0f, 1.0f}));
    // A text outside the choices reads as the default, never as a failure.
    const auto reads = text_param_or_default(node, "reads");
    const bool height_mode = reads && *reads == "height";
    MaskPlane heights = clamped_mask(**in);
    const std::uint64_t w = heights.width, h = heights.height;
    // Depth is turned into height, so the nearer of two points, with the smaller value, stands
    // higher: 0.2 becomes 0.8. It runs on the clamped copy, so the result stays in [0, 1].
    if (!height_mode) {
        float* v = heights.data.data();
        parallel_rows(heights.pixel_count(), kLayerPixelGrain,
                      [&](std::uint64_t i0, std::uint64_t i1) {
                          for (std::uint64_t i = i0; i < i1; ++i) v[i] = 1.0f - v[i];
                      });
    }
    // The limit applies before the scale. At half size, neighbouring pixels lie twice as far apart
    // in the full picture and their height step doubles, so 2000 becomes 1000 and the slopes keep
    // their look.
    const float strength =
        std::clamp(finite_number_param(node.params, "strength", 2000.0), 0.0f, 1e9f) *
        px_scale_param(node.params);
    const float cliff = clamp01(finite_number_param(node.params, "cliff", 0.15));
    // The memory starts without values; the loop below must write all four channels of each pixel.
    RgbaImage out = RgbaImage::create_uninit(w, h);
    const std::span<const float> plane = heights.values();
    parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < w; ++x, o += 4) {
                // The kernel receives the whole plane and a flat index, not a row, so it can look
                // at neighbours that belong to another thread's rows. This works because heights
                // is no longer written once the loop starts.
                const RgbaPixel px = depth_normals_kernel(plane, w, h, y * w + x, strength, cliff);
                o[0] = px[0];
                o[1] = px[1];
                o[2] = px[2];
                o[3] = px[3];
            }
        }
    });
    return make_image_value(std::move(out));
}

// Each row ties an operation's name to its function. The functions have no name outside this file,
// so an operation without a row here cannot be reached.
constexpr OpRow kLayersRows[] = {
    {"tervix.chroma_key", op_chroma_key},
    {"tervix.desaturate", op_desaturate},
    {"tervix.invert", op_invert},
    {"tervix.lift", op_lift},
    {"tervix.to_display", op_to_display},
    {"tervix.to_scene", op_to_scene},
    {"tervix.blur", op_blur},
    {"tervix.high_pass", op_high_pass},
    {"tervix.sharpening", op_sharpening},
    {"tervix.skin_soften", op_skin_soften},
    {"tervix.median_mask", op_median_mask},
    {"tervix.depth_normals", op_depth_normals},
};

}  // namespace

// ---- helpers ----

RgbaImage encode_srgb_image(const RgbaImage& image) {
    return encode_image(image);
}

// Works in place, with the same image as source and target; the lambda gets its pixel by value, so
// writing cannot disturb what it reads. A channel of 0.8 under alpha 0.5 becomes 0.4. Alpha is
// kept, as the division needs it later.
void premultiply_alpha(RgbaImage& image) {
    map_pixels_into(image, image, 0, [](int, RgbaPixel p) {
        return RgbaPixel{p[0] * p[3], p[1] * p[3], p[2] * p[3], p[3]};
    });
}

// p is the lambda's own copy, so unpremultiply_pixel may change it in place before it is returned
// and stored.
void unpremultiply_alpha(RgbaImage& image) {
    map_pixels_into(image, image, 0, [](int, RgbaPixel p) {
        unpremultiply_pixel(p.data());
        return p;
    });
}

ColorSpaceInfo color_space_by_name(std::string_view name) {
    // Chromaticities as x, y pairs: red, green, blue, then the white point, which is D65 here.
    static constexpr ColorSpacePrimaries kRec709{
        {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}, {0.3127, 0.329}};
    static constexpr ColorSpacePrimaries kP3{
        {0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}, {0.3127, 0.329}};
    static constexpr ColorSpacePrimaries kRec2020{
        {0.708, 0.292}, {0.17, 0.797}, {0.131, 0.046}, {0.3127, 0.329}};
    // The two ACES sets share their own white point, not D65, so converting between them and the
    // others has to adapt the white.
    static constexpr ColorSpacePrimaries kAp1{
        {0.713, 0.293}, {0.165, 0.83}, {0.128, 0.044}, {0.32168, 0.33767}};
    static constexpr ColorSpacePrimaries kAp0{
        {0.7347, 0.2653}, {0.0, 1.0}, {0.0001, -0.077}, {0.32168, 0.33767}};
    struct Row {
        std::string_view name;
        ColorSpaceInfo info;
    };
    static constexpr Row kSpaces[] = {
        {"srgb", {kRec709, TransferCode::Srgb}},
        {"display_p3", {kP3, TransferCode::Srgb}},
        {"linear_p3", {kP3, TransferCode::Linear}},
        {"linear_rec2020", {kRec2020, TransferCode::Linear}},
        {"acescg", {kAp1, TransferCode::Linear}},
        {"acescct", {kAp1, TransferCode::AcesCct}},
        {"aces2065_1", {kAp0, TransferCode::Linear}},
    };
    for (const Row& row : kSpaces)
        if (row.name == name) return row.info;
    return {kRec709, TransferCode::Linear};
}

// The key parameters are display values, so they are decoded before the Oklab conversion, which
// takes linear light. The defaults are a chroma green, about 0, 177, 64 in 8-bit terms.
std::array<float, 2> chroma_key_target(const graph::ParamMap& params) {
    const float r = color::decode(clamp01(finite_number_param(params, "key_r", 0.0)));
    const float g = color::decode(clamp01(finite_number_param(params, "key_g", 0.694)));
    const float b = color::decode(clamp01(finite_number_param(params, "key_b", 0.251)));
    const color::Lab lab = color::oklab_from_linear(r, g, b);
    return {lab.a, lab.b};
}

RgbaImage blur_rgba_with_alpha(const RgbaImage& image, float sigma, std::uint64_t halo_rows) {
    if (sigma <= kLayerExactSigmaLimit) return gaussian_blur_rgba(image, sigma, true);
    // This pass supplies the colour only; its alpha is replaced below by one blurred on its own.
    RgbaImage color = gaussian_blur_rgba_fast(image, sigma, halo_rows);
    const RgbaImage alpha = [&] {
        // Alpha is spread over all four channels so that the same blur can run on it. Sigma and
        // halo must match the colour pass: dividing by alpha afterwards is right only if both were
        // averaged with the same weights.
        RgbaImage plane = map_pixels(image, 0, [](int, RgbaPixel p) {
            return RgbaPixel{p[3], p[3], p[3], p[3]};
        });
        return gaussian_blur_rgba_fast(plane, sigma, halo_rows);
    }();
    const std::uint64_t n = color.pixel_count();
    // The four channels of the alpha plane carry the same thing, so the first one is read.
    for (std::uint64_t i = 0; i < n; ++i) color.data[4 * i + 3] = alpha.data[4 * i];
    return color;
}

RgbaImage motion_blur_rgba(const RgbaImage& image, float length, float angle) {
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    if (w == 0 || h == 0) return image.clone();
    const FrameDims frame = band_frame_or_image_dims(w, h);
    // The frame is taken to reach at least to the band's last row, so the lower edge never falls
    // inside the band.
    const std::uint64_t frame_h = std::max(frame.height, frame.row_offset + h);
    const std::uint64_t y0 = frame.row_offset;
    const auto n = saturating_round<std::int64_t>(length);
    // A length that rounds below 2 gives half = 0, one tap, and the pixel itself. Halving drops
    // the remainder: lengths 10 and 11 both give 5 taps a side, 11 in all.
    const std::int64_t m = n >= 2 ? n : 1;
    const std::int64_t half = m / 2;
    // A streak longer than the frame's perimeter reads each pixel it crosses over long runs of
    // taps: it is summed run by run, so a huge length costs no more than the perimeter.
    const auto perimeter = static_cast<std::int64_t>(std::min<std::uint64_t>(
        sat_add(sat_mul(2, sat_add(w, frame_h)), 1), std::uint64_t{1} << 40));
    // For a frame of 1920 x 1080 the switch comes above 2 x 3000 + 1 = 6001 taps. The sum cannot
    // overflow even for a saturated length, as half is at most half the largest 64-bit value.
    const bool by_runs = 2 * half + 1 > perimeter;
    const float theta = angle * kLayerRadiansPerDegree;
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const auto last_row = static_cast<float>(frame_h - 1);
    const auto last_col = static_cast<float>(w - 1);
    const auto taps = static_cast<float>(2 * half + 1);
    RgbaImage out = RgbaImage::create_uninit(w, h);
    parallel_rows(h, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t y = r0; y < r1; ++y) {
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < w; ++x) {
                // The pixel tap k reads: its frame row and column truncated, the row then held
                // to the band's rows. Both move monotonically with k.
                const auto tap = [&](std::int64_t k) {
                    const auto kf = static_cast<float>(k);
                    // Taps beyond an edge repeat the edge pixel. std::fmax returns its other
                    // argument when one is NaN, so an angle that is not finite ends at 0 and never
                    // reaches the cast as NaN.
                    const float fy =
                        std::fmin(std::fmax(kf * s + static_cast<float>(y0 + y), 0.0f), last_row);
                    const float fx =
                        std::fmin(last_col, std::fmax(0.0f, kf * c + static_cast<float>(x)));
                    // From a frame row to a row of this image: with y0 = 100 and 50 rows, frame
                    // row 170 is held to 149 and read as row 49.
                    const std::uint64_t Y =
                        std::clamp(saturating_cast<std::uint64_t>(fy), y0, y0 + h - 1) - y0;
                    // The second limit is needed because last_col is a float and can round up to w
                    // on very wide images.
                    const auto X = std::min(saturating_cast<std::uint64_t>(fx), w - 1);
                    return image.row(Y) + 4 * X;
                };
                if (!by_runs) {
                    float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                    for (std::int64_t k = -half; k <= half; ++k) {
                        const float* p = tap(k);
                        for (int q = 0; q < 4; ++q) sum[q] += p[q];
                    }
                    for (int q = 0; q < 4; ++q) o[4 * x + q] = sum[q] / taps;
                    continue;
                }
                // Each run of taps reading one pixel: its end found by doubling steps, then
                // halving them, over the taps still to come.
                double sum[4] = {0.0, 0.0, 0.0, 0.0};
                // The loop has no step of its own: each turn handles one run of taps on a single
                // pixel and moves k just past it.
                for (std::int64_t k = -half; k <= half;) {
                    const float* p = tap(k);
                    std::int64_t last = k;  // the run's last tap found so far
                    auto left = static_cast<std::uint64_t>(half - last);
                    std::uint64_t step = 1;
                    const auto same = [&](std::uint64_t ahead) {
                        // The range test comes first, so no tap past half is tried. Equal pointers
                        // mean the same pixel, and as the taps move in one direction, a match at
                        // the far end covers all taps between.
                        return ahead <= left && tap(last + static_cast<std::int64_t>(ahead)) == p;
                    };
                    // For a run reaching 6 taps ahead: steps 1 and 2 succeed (3 ahead), 4 fails;
                    // then 2 and 1 succeed, giving 5 and 6. When the very first step fails, the
                    // halving loop does not run and the run is one tap long.
                    for (; same(step); step *= 2) {
                        last += static_cast<std::int64_t>(step);
                        left -= step;
                    }
                    for (step /= 2; step > 0; step /= 2)
                        if (same(step)) {
                            last += static_cast<std::int64_t>(step);
                            left -= step;
                        }
                    // Runs can be far longer than a float counts exactly, so both the weight and
                    // the sum are doubles.
                    const auto run = static_cast<double>(last - k + 1);
                    for (int q = 0; q < 4; ++q) sum[q] += run * static_cast<double>(p[q]);
                    if (last == half) break;
                    k = last + 1;
                }
                const double count = 2.0 * static_cast<double>(half) + 1.0;
                for (int q = 0; q < 4; ++q) o[4 * x + q] = static_cast<float>(sum[q] / count);
            }
        }
    });
    return out;
}

RgbaImage box_blur_rgba(const RgbaImage& image, std::uint64_t radius) {
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    // Returning early for empty images also protects the w - 1 and h - 1 below, which would wrap
    // round.
    if (radius == 0 || w == 0 || h == 0) return image.clone();
    const std::uint64_t r = radius;
    // A box at least as wide as the line holds the whole line plus r - i copies of its first
    // sample and r - (n - 1 - i) of its last at position i: summed in closed form, so the cost
    // never grows with the radius.
    const double wide_count = 2.0 * static_cast<double>(r) + 1.0;
    const auto wide_mean = [&](double first, double total, double last, std::uint64_t i,
                               std::uint64_t n) {
        // Called only when r >= n, so neither subtraction goes below zero. With n = 3, r = 4, i =
        // 0 there are 4 copies of the first sample, the 3 samples and 2 copies of the last: 9 = 2r
        // + 1.
        const auto before = static_cast<double>(r - i);
        const auto after = static_cast<double>(r - (n - 1 - i));
        return static_cast<float>((before * first + total + after * last) / wide_count);
    };
    // The taps of a pass whose box is shorter than its line (2r + 1, r below the length).
    const auto count = static_cast<float>(2 * std::min(r, std::max(w, h)) + 1);
    RgbaImage across = RgbaImage::create_uninit(w, h);
    parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* s = image.row(y);
            float* o = across.row(y);
            if (r >= w) {
                double total[4] = {0.0, 0.0, 0.0, 0.0};
                for (std::uint64_t x = 0; x < w; ++x)
                    for (int q = 0; q < 4; ++q) total[q] += s[4 * x + q];
                for (std::uint64_t x = 0; x < w; ++x)
                    for (int q = 0; q < 4; ++q)
                        o[4 * x + q] = wide_mean(s[q], total[q], s[4 * (w - 1) + q], x, w);
                continue;
            }
            for (std::uint64_t x = 0; x < w; ++x) {
                float sum[4] = {0.0f, 0.0f, 0.0f, 0.0f};
                for (std::uint64_t t = 0; t <= 2 * r; ++t) {
                    // The comparison comes before the subtraction because the values are unsigned.
                    // With r = 3 and x = 1, t = 0 reads sample 0 and t = 5 reads sample 3; taps
                    // past the end repeat the last one.
                    const std::uint64_t at = x + t < r ? 0 : std::min(x + t - r, w - 1);
                    for (int q = 0; q < 4; ++q) sum[q] += s[4 * at + q];
                }
                for (int q = 0; q < 4; ++q) o[4 * x + q] = sum[q] / count;
            }
        }
    });
    // The vertical pass reads rows that other threads wrote in the horizontal one, so it can start
    // only after that pass has ended. Running one after the other gives the full square box.
    RgbaImage out = RgbaImage::create_uninit(w, h);
    if (r >= h) {
        // One total per column and channel, summed once in doubles and then shared, read only, by
        // every output row.
        std::vector<double> total(4 * w, 0.0);
        for (std::uint64_t y = 0; y < h; ++y) {
            const float* s = across.row(y);
            for (std::uint64_t i = 0; i < 4 * w; ++i) total[i] += s[i];
        }
        const float* first = across.row(0);
        const float* last = across.row(h - 1);
        parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                float* o = out.row(y);
                for (std::uint64_t i = 0; i < 4 * w; ++i)
                    o[i] = wide_mean(first[i], total[i], last[i], y, h);
            }
        });
        return out;
    }
    parallel_rows(h, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            float* o = out.row(y);
            // The buffer starts without values and the rows are added into it, so it must be
            // zeroed first.
            std::fill(o, o + 4 * w, 0.0f);
            for (std::uint64_t t = 0; t <= 2 * r; ++t) {
                // Whole rows are added at a time, with the first and last repeated past the edges
                // as in the horizontal pass.
                const float* s = across.row(y + t < r ? 0 : std::min(y + t - r, h - 1));
                for (std::uint64_t i = 0; i < 4 * w; ++i) o[i] += s[i];
            }
            for (std::uint64_t i = 0; i < 4 * w; ++i) o[i] /= count;
        }
    });
    return out;
}

RgbaImage high_pass_rgba(const RgbaImage& image, float radius) {
    // With no blur the image would be subtracted from itself, so the answer is 0.5 everywhere,
    // with alpha kept.
    if (radius <= 0.0f)
        return map_pixels(image, 0, [](int, RgbaPixel p) {
            return RgbaPixel{0.5f, 0.5f, 0.5f, p[3]};
        });
    // The blur lands in out and is replaced channel by channel below, so no third image is needed.
    // Alpha is not touched again and stays as the blur left it.
    RgbaImage out = gaussian_blur_rgba_fast(image, radius, 0);
    const std::uint64_t width = image.width;
    parallel_rows(image.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* s = image.row(y);
            float* o = out.row(y);
            // Halving the difference fits -1..1 into 0..1 around mid grey: 0.9 over a blurred 0.5
            // gives 0.4 x 0.5 + 0.5 = 0.7.
            for (std::uint64_t x = 0; x < width; ++x)
                for (int k = 0; k < 3; ++k)
                    o[4 * x + k] = clamp01((s[4 * x + k] - o[4 * x + k]) * 0.5f + 0.5f);
        }
    });
    return out;
}

RgbaImage blend_layer_rgba(const RgbaImage& top, const RgbaImage& base, BlendMode mode,
                           float opacity) {
    // The result takes the size of base, and top is read at the same rows and columns, so it must
    // be at least as large.
    RgbaImage out = RgbaImage::create_uninit(base.width, base.height);
    const std::uint64_t width = base.width;
    parallel_rows(base.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* t = top.row(y);
            const float* b = base.row(y);
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < width; ++x, t += 4, b += 4, o += 4) {
                // The top layer's coverage. At 0 the base colour comes through unchanged.
                const float f = clamp01(t[3]) * opacity;
                // Base first, top second: modes such as vivid light and luminosity give another
                // result when the two are exchanged.
                const auto c = blend_pixel(mode, {b[0], b[1], b[2]}, {t[0], t[1], t[2]});
                for (int k = 0; k < 3; ++k) o[k] = b[k] + (c[k] - b[k]) * f;
                // Alpha builds up as when one layer covers another: f = 0.5 over a base alpha of
                // 0.5 gives 0.25 + 0.5 = 0.75.
                o[3] = (1.0f - f) * clamp01(b[3]) + f;
            }
        }
    });
    return out;
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

// The span views a constant array that lives as long as the program, so callers may keep it.
std::span<const OpRow> layers_rows() {
    return kLayersRows;
}

}  // namespace tervix::engine::ops
