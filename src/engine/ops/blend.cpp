// Blend modes, the blend and merge operations, and the coverage of a blend node.
#include "engine/ops/blend.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "engine/band_state.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/placement.h"

namespace tervix::engine {

namespace {

// The position of a name is its BlendMode code, and blend_mode_from_name casts the index straight
// to the enum. A name inserted or moved here must move in the enum too, or it silently selects
// another mode; "hue", for example, sits at index 15.
constexpr std::string_view kBlendModeNames[] = {
    "normal",     "multiply",    "screen",       "add",        "overlay",
    "hard_light", "vivid_light", "linear_light", "soft_light", "darken",
    "lighten",    "difference",  "exclusion",    "color_burn", "color_dodge",
    "hue",        "saturation",  "color",        "luminosity"};

// At or below this alpha a colour is no longer divided by it: the normal pass then writes black
// and the delta adjustment adds nothing.
constexpr float kBlendMinAlpha = 1e-6f;
// Floor for the divisors in clip_color, where the luminosity can almost coincide with an extreme
// channel.
constexpr float kMinClipSpan = 1e-6f;

using Rgb = std::array<float, 3>;

// ---- non-separable helpers ----

float lum(const Rgb& c) {
    // The weights sum to 1, so adding d to every channel moves the result by d; set_lum relies on
    // this.
    return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

float sat(const Rgb& c) {
    return std::fmax(c[0], std::fmax(c[1], c[2])) - std::fmin(c[0], std::fmin(c[1], c[2]));
}

// Pulls channels back into range by scaling their distances from the luminosity l, which keeps l
// itself unchanged. With (1.2, 0.5, 0.1), l is 0.666 and the second pass scales by 0.334 / 0.534,
// giving about (1.0, 0.562, 0.312). l, n and x are measured once, before either pass.
Rgb clip_color(Rgb c) {
    const float l = lum(c);
    const float n = std::fmin(c[0], std::fmin(c[1], c[2]));
    const float x = std::fmax(c[0], std::fmax(c[1], c[2]));
    // The factor l / (l - n) brings the lowest channel to 0.
    if (n < 0.0f)
        for (float& v : c) v = l + (v - l) * l / std::fmax(l - n, kMinClipSpan);
    // The factor (1 - l) / (x - l) brings the highest channel to 1.
    if (x > 1.0f)
        for (float& v : c) v = l + (v - l) * (1.0f - l) / std::fmax(x - l, kMinClipSpan);
    return c;
}

// The same shift on all channels keeps their differences; only the clipping afterwards can shrink
// them.
Rgb set_lum(Rgb c, float l) {
    const float d = l - lum(c);
    for (float& v : c) v += d;
    return clip_color(c);
}

// Stretches the channels so that the lowest becomes 0 and the highest s, with the middle one in
// proportion: (0.8, 0.4, 0.2) with s = 0.3 gives (0.3, 0.1, 0). The luminosity changes on the way,
// so callers run set_lum on the result.
Rgb set_sat(const Rgb& c, float s) {
    const float hi = std::fmax(c[0], std::fmax(c[1], c[2]));
    const float lo = std::fmin(c[0], std::fmin(c[1], c[2]));
    // A grey has no hue to stretch and would divide by zero; black here becomes a plain grey in
    // set_lum. The negated test also catches a colour whose channels are all NaN.
    if (!(hi > lo)) return {0.0f, 0.0f, 0.0f};
    Rgb out{};
    // Channels tied for the highest value all get s, and those tied for the lowest all get 0.
    for (int k = 0; k < 3; ++k)
        out[k] = c[k] == hi ? s : (c[k] == lo ? 0.0f : (c[k] - lo) * s / (hi - lo));
    return out;
}

// ---- preparing the layer, the clip and the mask ----

// The frame a blend composites into: a banded render of a placed blend gives the whole frame
// and the band's place in it; otherwise the base's own size from row 0.
struct BlendFrame {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // Rows first_row to first_row + rows - 1 of the frame are the window that the base picture
    // covers.
    std::uint64_t first_row = 0;
    std::uint64_t rows = 0;
};

BlendFrame blend_frame(const RgbaImage& base) {
    const auto band = band_frame_copy();
    // In a band the base holds only the band's rows. With a frame 4000 rows high, a row offset of
    // 1000 and a base of 500 rows, the window is rows 1000 to 1499, while placement is still
    // worked out against all 4000.
    if (band && band->place_in_frame)
        return {band->width, band->height, band->row_offset, base.height};
    return {base.width, base.height, 0, base.height};
}

// The mask values of the window: an image's red channel or a plane's values.
struct MaskValues {
    SharedImage image;
    SharedMask plane;

    bool present() const { return image || plane; }
    // i counts pixels row by row within the window. Call this and the size methods only when
    // present() is true, since without an image the plane is dereferenced.
    float at(std::uint64_t i) const { return image ? image->data[4 * i] : plane->data[i]; }
    std::uint64_t width() const { return image ? image->width : plane->width; }
    std::uint64_t height() const { return image ? image->height : plane->height; }
};

struct BlendSides {
    SharedImage clip;  // null without a clip picture
    MaskValues mask;
};

// Brings the clip and the mask to the window of f. The clip follows its own placement if the node
// has one, while the mask follows the layer's quad, so that it stays attached to a warped layer.
// An input that is absent leaves its side null, which the pixel passes read as 1.
BlendSides prepare_sides(const graph::Node& node, const GatheredInputs& inputs, const BlendFrame& f,
                         const std::optional<QuadPlacement>& quad) {
    BlendSides sides;
    // A "clip" input that is not an image is passed over, as if there were no clip.
    if (const InputEntry* e = find_input(inputs, "clip"))
        if (const SharedImage* clip = as_image(e->value)) {
            if (const auto placed = clip_place_params(node))
                sides.clip = place_in_frame(*placed, *clip, f.width, f.height, f.first_row, f.rows);
            else
                sides.clip = match_plane_size(*clip, f.width, f.height, f.first_row, f.rows);
        }
    if (const InputEntry* e = find_input(inputs, "mask")) {
        if (const SharedImage* img = as_image(e->value)) {
            if (quad) {
                // The quad is laid out in whole-frame coordinates, so the mask is matched to the
                // whole frame first and only the warp's output is limited to the window.
                const SharedImage whole = match_plane_size(*img, f.width, f.height, 0, f.height);
                sides.mask.image = std::make_shared<const RgbaImage>(
                    warp_rgba_to_quad(*whole, *quad, f.first_row, f.rows));
            } else {
                sides.mask.image = match_plane_size(*img, f.width, f.height, f.first_row, f.rows);
            }
        } else {
            // The plane is framed at whole-frame size too. Without a quad its rows are cut out
            // only when its height differs from the window's, so a plane that already matches is
            // shared as it is.
            const SharedMask framed =
                mask_for_frame(node.id, *as_mask(e->value), f.width, f.height);
            if (quad)
                sides.mask.plane = std::make_shared<const MaskPlane>(
                    warp_mask_to_quad(*framed, *quad, f.first_row, f.rows));
            else
                sides.mask.plane =
                    framed->height != f.rows ? plane_rows(framed, f.first_row, f.rows) : framed;
        }
    }
    return sides;
}

// Widths are compared with the frame and heights with the window, because a band spans the full
// width but only some rows.
bool fits(std::uint64_t w, std::uint64_t h, const BlendFrame& f) {
    return w == f.width && h == f.rows;
}

bool sides_fit(const BlendSides& s, const BlendFrame& f) {
    return (!s.clip || fits(s.clip->width, s.clip->height, f)) &&
           (!s.mask.present() || fits(s.mask.width(), s.mask.height(), f));
}

// A percentage: 35 gives 0.35, a missing value gives 1, and values outside 0 to 100 are clamped.
float opacity_param(const graph::ParamMap& params) {
    return clamp01(number_param_or(params, "opacity", 100.0) / 100.0f);
}

// ---- the per-pixel passes ----

struct BlendSettings {
    BlendMode mode = BlendMode::Normal;
    float opacity = 1.0f;
    bool adjustment = false;
    // Has an effect only together with adjustment and when a clip picture is present.
    bool delta = false;       // adjustment measured against the clip layer
    bool mask_baked = false;  // normal compositing ignores the mask
};

// Source-over compositing on colours that are not premultiplied by alpha. The blend mode counts
// only where layer and base overlap; elsewhere each shows its own colour.
void blend_normal_pixel(const BlendSettings& s, const float* b, const float* l, float c, float m,
                        float* out) {
    const float ab = clamp01(b[3]);
    // With layer alpha 0.8, opacity 0.5, clip 1 and mask 0.5 the layer covers 0.2 of the pixel, or
    // 0.4 when the mask is already baked in.
    const float sa = clamp01(l[3]) * s.opacity * c * (s.mask_baked ? 1.0f : m);
    const float alpha = sa + (1.0f - sa) * ab;
    const Rgb f = blend_pixel(s.mode, {b[0], b[1], b[2]}, {l[0], l[1], l[2]});
    for (int k = 0; k < 3; ++k) {
        // Over an opaque base the result alpha is 1 and the general formula reduces to this mix,
        // with no division. In the general case sa = 0.5 and ab = 0.5 give alpha 0.75, and the
        // blended, layer and base colours weigh 0.25 each, a third after the division.
        if (ab >= 1.0f)
            out[k] = b[k] + (f[k] - b[k]) * sa;
        else if (alpha > kBlendMinAlpha)
            out[k] = (f[k] * sa * ab + l[k] * sa * (1.0f - ab) + b[k] * (1.0f - sa) * ab) / alpha;
        else
            out[k] = 0.0f;
    }
    out[3] = alpha;
}

// Here the layer is an adjusted picture rather than something laid on top, so it moves the base
// colour by a strength k and adds no coverage. mask_baked is not consulted: the mask always
// counts.
void blend_adjustment_pixel(const BlendSettings& s, const float* b, const float* l,
                            const float* clip, float c, float m, float* out) {
    const float k = s.opacity * c * m;
    // The change is measured between the clip layer and its adjusted version, then added to the
    // base. Dividing by the base alpha expresses the change in the base's unpremultiplied colour:
    // clip 0.4, blended 0.6, k 0.5 and base alpha 0.8 add 0.2 x 0.625 = 0.125.
    if (clip && s.delta) {
        const Rgb f = blend_pixel(s.mode, {clip[0], clip[1], clip[2]}, {l[0], l[1], l[2]});
        const float g = b[3] > kBlendMinAlpha ? k / b[3] : 0.0f;
        for (int j = 0; j < 3; ++j) out[j] = b[j] + (f[j] - clip[j]) * g;
    } else {
        const Rgb f = blend_pixel(s.mode, {b[0], b[1], b[2]}, {l[0], l[1], l[2]});
        for (int j = 0; j < 3; ++j) out[j] = b[j] + (f[j] - b[j]) * k;
    }
    out[3] = b[3];
}

// The layer, the clip and the mask must already have the base's size, since all are read at the
// base's row and pixel positions without a check; blend tests this before the call.
RgbaImage blend_pixels(const RgbaImage& base, const RgbaImage& layer, const BlendSides& sides,
                       const BlendSettings& s) {
    // The pixels start uninitialised, so both pixel functions must write all four channels on
    // every path.
    RgbaImage out = RgbaImage::create_uninit(base.width, base.height);
    const std::uint64_t width = base.width;
    const RgbaImage* clip = sides.clip.get();
    parallel_rows(base.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* b = base.row(y);
            const float* l = layer.row(y);
            const float* cl = clip ? clip->row(y) : nullptr;
            float* o = out.row(y);
            for (std::uint64_t x = 0; x < width; ++x) {
                const float c = cl ? clamp01(cl[4 * x + 3]) : 1.0f;
                // The mask is indexed within the window, not the whole frame.
                const float m = sides.mask.present() ? clamp01(sides.mask.at(y * width + x)) : 1.0f;
                if (s.adjustment)
                    blend_adjustment_pixel(s, b + 4 * x, l + 4 * x, cl ? cl + 4 * x : nullptr, c, m,
                                           o + 4 * x);
                else
                    blend_normal_pixel(s, b + 4 * x, l + 4 * x, c, m, o + 4 * x);
            }
        }
    });
    return out;
}

// The per-pixel coverage opacity x alpha x mask, the layer's alpha and the mask clamped to
// [0, 1] (1 when absent), in pixel order.
MaskPlane gather_layer_coverage(float opacity, const RgbaImage* layer, const MaskValues& mask,
                                std::uint64_t width, std::uint64_t height) {
    MaskPlane out = MaskPlane::create(width, height);
    float* w = out.data.data();
    // The values depend on one pixel each, so the plane is split by flat index instead of by rows.
    parallel_rows(width * height, 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float alpha = layer ? clamp01(layer->data[4 * i + 3]) : 1.0f;
            const float m = mask.present() ? clamp01(mask.at(i)) : 1.0f;
            w[i] = opacity * alpha * m;
        }
    });
    return out;
}

}  // namespace

std::span<const std::string_view> blend_mode_names() {
    return kBlendModeNames;
}

BlendMode blend_mode_from_name(std::string_view name) {
    // The search can skip "normal" because the fallback returns the same mode.
    for (std::size_t k = 1; k < std::size(kBlendModeNames); ++k)
        if (kBlendModeNames[k] == name) return static_cast<BlendMode>(k);
    return BlendMode::Normal;
}

float blend_channel(BlendMode mode, float cb, float cs) {
    switch (mode) {
        case BlendMode::Multiply:
            return cb * cs;
        case BlendMode::Screen:
            return 1.0f - (1.0f - cs) * (1.0f - cb);
        case BlendMode::Add:
            return cb + cs;
        case BlendMode::Overlay:
            // Hard light with the roles swapped: here the base value picks between multiply and
            // screen.
            return cb <= 0.5f ? 2.0f * cb * cs : 1.0f - 2.0f * (1.0f - cb) * (1.0f - cs);
        case BlendMode::HardLight:
            return cs <= 0.5f ? 2.0f * cb * cs : 1.0f - 2.0f * (1.0f - cb) * (1.0f - cs);
        case BlendMode::VividLight:
            // Colour burn with the layer doubled in the lower half, colour dodge in the upper. The
            // tests on cs avoid dividing by zero at its ends. Base 0.8 with layer 0.25 gives 1 -
            // 0.2 / 0.5 = 0.6, and base 0.3 with layer 0.75 gives 0.3 / 0.5 = 0.6.
            if (cs <= 0.5f)
                return cs <= 0.0f ? 0.0f : std::fmax(0.0f, 1.0f - (1.0f - cb) / (2.0f * cs));
            return cs >= 1.0f ? 1.0f : std::fmin(1.0f, cb / (2.0f * (1.0f - cs)));
        case BlendMode::LinearLight:
            // Unclamped, so results can leave [0, 1]: base 0.2 with layer 0.1 gives -0.6.
            return cb + 2.0f * cs - 1.0f;
        case BlendMode::SoftLight: {
            if (cs <= 0.5f) return cb - (1.0f - 2.0f * cs) * cb * (1.0f - cb);
            // The two curves meet at 0.25, where both give 0.5. A negative base takes the
            // polynomial, so the square root never receives one.
            const float d = cb <= 0.25f ? ((16.0f * cb - 12.0f) * cb + 4.0f) * cb : std::sqrt(cb);
            return cb + (2.0f * cs - 1.0f) * (d - cb);
        }
        case BlendMode::Darken:
            return std::fmin(cb, cs);
        case BlendMode::Lighten:
            return std::fmax(cb, cs);
        case BlendMode::Difference:
            return std::fabs(cb - cs);
        case BlendMode::Exclusion:
            return cb + cs - 2.0f * cb * cs;
        case BlendMode::ColorBurn:
            // A layer at 0 gives 0 even over a white base; the test comes first because cs is the
            // divisor.
            return cs <= 0.0f ? 0.0f : 1.0f - std::fmin(1.0f, (1.0f - cb) / cs);
        case BlendMode::ColorDodge:
            return cs >= 1.0f ? 1.0f : std::fmin(1.0f, cb / (1.0f - cs));
        default:
            return cs;
    }
}

std::array<float, 3> blend_pixel(BlendMode mode, const std::array<float, 3>& cb,
                                 const std::array<float, 3>& cs) {
    switch (mode) {
        case BlendMode::Hue:
            // The saturation is set before the luminosity, because set_sat shifts the luminosity
            // and set_lum has to restore the base's as the last step.
            return set_lum(set_sat(cs, sat(cb)), lum(cb));
        case BlendMode::Saturation:
            return set_lum(set_sat(cb, sat(cs)), lum(cb));
        case BlendMode::Color:
            return set_lum(cs, lum(cb));
        case BlendMode::Luminosity:
            // The color mode with base and layer exchanged.
            return set_lum(cb, lum(cs));
        default:
            return {blend_channel(mode, cb[0], cs[0]), blend_channel(mode, cb[1], cs[1]),
                    blend_channel(mode, cb[2], cs[2])};
    }
}

std::expected<MaskPlane, EngineError> composite_over_base(const graph::Node& node,
                                                          const GatheredInputs& inputs) {
    auto base = input_image(inputs, "base", node.id);
    if (!base) return std::unexpected(std::move(base.error()));
    // The window is always the whole base, with no look at a band frame.
    const BlendFrame f{(*base)->width, (*base)->height, 0, (*base)->height};
    const graph::ParamMap params = aspect_adjusted_params(node.params, f.width, f.height);
    const BlendSides sides = prepare_sides(node, inputs, f, read_warp_placement(params));
    // Only the clip's alpha enters; the "blend" picture is not read, so its own alpha is not part
    // of this coverage.
    return gather_layer_coverage(opacity_param(node.params), sides.clip.get(), sides.mask, f.width,
                                 f.height);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult blend(const graph::Node& node, const GatheredInputs& inputs) {
    auto base = input_image(inputs, "base", node.id);
    if (!base) return std::unexpected(std::move(base.error()));
    const InputEntry* layer_entry = find_input(inputs, "blend");
    // Without a layer the base is handed on as it is, with no new picture made.
    if (!layer_entry) return NodeValue{std::in_place_index<0>, std::move(*base)};
    const SharedImage* layer = as_image(layer_entry->value);
    if (!layer) return std::unexpected(EngineError::wrong_value_type(node.id, "blend"));

    const graph::ParamMap& p = node.params;
    const BlendFrame f = blend_frame(**base);
    const graph::ParamMap adjusted = aspect_adjusted_params(p, f.width, f.height);
    const std::optional<QuadPlacement> quad = read_warp_placement(adjusted);
    // A layer marked as already placed is only matched to the frame's size; placing it again would
    // apply its transform twice.
    const SharedImage placed =
        bool_param_or(p, "content_placed", false)
            ? match_plane_size(*layer, f.width, f.height, f.first_row, f.rows)
            : place_in_frame(adjusted, *layer, f.width, f.height, f.first_row, f.rows);
    // The quad is passed on for the mask even when the layer's content is already placed.
    const BlendSides sides = prepare_sides(node, inputs, f, quad);
    // The pixel loop reads all pictures by the base's positions, so any size that differs ends
    // here as an error.
    if ((*base)->width != f.width || !fits(placed->width, placed->height, f) ||
        !sides_fit(sides, f))
        return std::unexpected(EngineError::mismatched_dimensions(node.id));

    BlendSettings s;
    s.mode = blend_mode_from_name(exact_text_param(p, "mode", "normal"));
    s.opacity = opacity_param(p);
    s.adjustment = bool_param_or(p, "adjustment", false);
    s.delta = bool_param_or(p, "adjustment_delta", false);
    s.mask_baked = bool_param_or(p, "mask_baked", false);
    return make_image_value(blend_pixels(**base, *placed, sides, s));
}

OpResult merge(const graph::Node& node, const GatheredInputs& inputs) {
    auto base = input_image(inputs, "base", node.id);
    if (!base) return std::unexpected(std::move(base.error()));
    const InputEntry* fg_entry = find_input(inputs, "fg");
    if (!fg_entry) return NodeValue{std::in_place_index<0>, std::move(*base)};
    const SharedImage* fg = as_image(fg_entry->value);
    if (!fg) return std::unexpected(EngineError::wrong_value_type(node.id, "fg"));

    const RgbaImage& b = **base;
    // Fitted to the base's full height from row 0; this operation does not use the band's
    // placement.
    const SharedImage fitted = fit_into_frame(
        *fg, b.width, b.height, exact_text_param(node.params, "fit", "stretch"), 0, b.height);
    const float opacity = opacity_param(node.params);
    RgbaImage out = RgbaImage::create_uninit(b.width, b.height);
    const std::uint64_t n = b.pixel_count();
    const float* bp = b.data.data();
    const float* fp = fitted->data.data();
    float* o = out.data.data();
    parallel_rows(n, 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float* bv = bp + 4 * i;
            const float* fv = fp + 4 * i;
            const float a = clamp01(fv[3] * opacity);
            const float alpha = a + (1.0f - a) * bv[3];
            for (int k = 0; k < 3; ++k) {
                // As in the normal blend pass, an opaque base needs only a mix and a nearly
                // transparent result becomes black instead of being divided by its alpha.
                if (bv[3] >= 1.0f)
                    o[4 * i + k] = bv[k] * (1.0f - a) + fv[k] * a;
                else if (alpha > kBlendMinAlpha)
                    o[4 * i + k] = (bv[k] * bv[3] * (1.0f - a) + fv[k] * a) / alpha;
                else
                    o[4 * i + k] = 0.0f;
            }
            o[4 * i + 3] = alpha;
        }
    });
    return make_image_value(std::move(out));
}

// Ties each operation name to its function; a new operation in this family needs a row here to
// appear in blend_rows.
constexpr OpRow kBlendRows[] = {
    {"tervix.blend", blend},
    {"tervix.merge", merge},
};

}  // namespace

std::span<const OpRow> blend_rows() {
    return kBlendRows;
}

}  // namespace tervix::engine::ops
