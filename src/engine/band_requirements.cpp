// The band rules of the operations: the context-row and prepass-radius rules the operation
// table's rows point at (op_table.cpp), and the planner's questions answered from those rows.
// Radii that an operation computes itself are read from the operation's own functions.
#include "engine/band_requirements.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "engine/band_rules.h"
#include "engine/detail_helpers.h"
#include "engine/gaussian_blur.h"
#include "engine/grain.h"
#include "engine/layer_warp.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/op_table.h"
#include "engine/ops/black_white.h"
#include "engine/ops/detail.h"
#include "engine/ops/denoise.h"
#include "engine/ops/detail_eq.h"
#include "engine/ops/lens.h"
#include "engine/ops/masks.h"
#include "engine/ops/op_class.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/selection.h"
#include "engine/ops/tone_eq.h"
#include "engine/params/stroke.h"
#include "engine/placement.h"
#include "engine/recolor.h"
#include "engine/regions.h"

namespace tervix::engine {

namespace {

constexpr float kRequirementRadiansPerDegree = 0.017453292f;

// count(x): f32 to an unsigned count; negative and NaN give 0, too large saturates.
std::uint64_t count(float x) {
    return saturating_cast<std::uint64_t>(x);
}

float num(const graph::ParamMap& params, std::string_view name, double fallback) {
    return number_param_or(params, name, fallback);
}

// The operation's text as the operations read it (trimmed, lower-cased, the catalogue default when
// absent); empty when the value is refused.
std::string node_text_param(const graph::Node& node, std::string_view name) {
    auto t = text_param_or_default(node, name);
    return t ? std::move(*t) : std::string{};
}

std::uint64_t short_side_of(std::uint64_t w, std::uint64_t h) {
    return std::min(w, h);
}

// The frame's diagonal, rounded up.
std::uint64_t diagonal(std::uint64_t w, std::uint64_t h) {
    // Doubles keep the squares of large sides from overflowing as integers. A 4000 x 3000 frame
    // gives 5000.
    const double d = std::sqrt(static_cast<double>(w) * static_cast<double>(w) +
                               static_cast<double>(h) * static_cast<double>(h));
    return saturating_cast<std::uint64_t>(std::ceil(d));
}

using NeededRows = std::optional<std::uint64_t>;

// A Gaussian-type radius "radius" (default 3) in pixels.
float sharpening_radius(const graph::Node& node) {
    // Shared by high_pass_rows and sharpening_radii, so the context rows and the prepass are
    // derived from the same radius.
    return max0(num(node.params, "radius", 3.0)) * px_scale_param(node.params);
}

// 2j + 2 over the detail bands that are on at short side max(roi_fraction, 1); 0 with none on.
NeededRows detail_rows_of(const graph::Node& node, std::uint64_t w, std::uint64_t h,
                          bool all_bands) {
    // With j the largest halo of the bands that are on, j = 10 gives 22 rows. Local contrast
    // counts only for the caller that passes all_bands, whatever the parameter says.
    DetailBandsOn on;
    on.texture = num(node.params, "texture", 0.0) != 0.0f;
    on.clarity = num(node.params, "clarity", 0.0) != 0.0f;
    on.local_contrast = all_bands && num(node.params, "local_contrast", 0.0) != 0.0f;
    const float s = std::max(roi_fraction(node.params, w, h), 1.0f);
    const auto j = detail_band_halo(on, s);
    if (!j) return 0;
    return sat_add(sat_mul(2, *j), 2);
}

// Adds the reach of the expansion to that of the feathering. At a short side of 1000, expand 50
// gives 0.5 * 0.08 * 1000 = 40 rows, feather 100 gives 3 * 60 = 180, and the result is 220 + 2 =
// 222.
NeededRows smart_matte_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h, bool smart) {
    if (regions_need_whole_image(node)) return std::nullopt;
    const auto d = band_frame_or_image_dims(w, h);
    const float side = static_cast<float>(short_side_of(d.width, d.height));
    std::uint64_t e = 0;
    const float expand = num(node.params, "expand", 0.0);
    // The sign of expand does not matter, since growing and shrinking reach equally far. A nonzero
    // amount counts as at least one row even on a tiny frame.
    if (smart && expand != 0.0f) {
        const float v = std::fabs(std::clamp(expand, -100.0f, 100.0f)) / 100.0f * 0.08f * side;
        e = std::max<std::uint64_t>(count(v), 1);
    }
    std::uint64_t f = 0;
    const float feather = num(node.params, "feather", 0.0);
    if (feather > 0.0f) {
        const float v = std::min(max0(feather), 100.0f) / 100.0f * 0.06f * side;
        f = sat_mul(3, std::max<std::uint64_t>(count(v), 1));
    }
    const std::uint64_t sum = sat_add(e, f);
    // The two spare rows are added only when something reaches beyond its own row, so an idle mask
    // asks for none.
    return sum > 0 ? sat_add(sum, 2) : 0;
}

// The node's "strokes" text (absent or not a text: "[]").
std::string_view strokes_text(const graph::ParamMap& params) {
    return exact_text_param(params, "strokes", "[]");
}

struct FormatFactor {
    std::string_view format;
    float factor;
};
// Formats not listed here, the default "35mm" among them, get the factor 1 from
// halation_format_factor.
constexpr FormatFactor kHalationFormats[] = {{"8mm", 2.6f}, {"16mm", 1.7f}, {"65mm", 0.6f}};

bool has_flag(std::string_view type_id, std::uint16_t flag) {
    const OpFacts* f = find_op_facts(type_id);
    return f && (f->band.flags & flag);
}

// The band facts of an id; none (every field empty) for an id without a row.
const BandFacts& band_facts_of(std::string_view type_id) {
    // The empty record is static because a reference to it is returned.
    static constexpr BandFacts kNone{};
    const OpFacts* f = find_op_facts(type_id);
    return f ? f->band : kNone;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The band rules the operation table points at

namespace band_rules {

// ---- context rules ----

NeededRows zero_rows(const graph::Node&, std::uint64_t, std::uint64_t) {
    return 0;
}

NeededRows one_row(const graph::Node&, std::uint64_t, std::uint64_t) {
    return 1;
}

NeededRows five_rows(const graph::Node&, std::uint64_t, std::uint64_t) {
    return 5;
}

// Each kind has its own reach, and a kind that is neither "motion" nor "box" is treated as
// Gaussian, an empty refused text included.
NeededRows blur_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const float r = max0(num(node.params, "radius", 0.0)) * px_scale_param(node.params);
    if (!(r > 0.0f)) return 0;
    const std::string kind = node_text_param(node, "kind");
    if (kind == "motion") {
        // A motion blur reaches half its length, and only the vertical part of that costs rows.
        // Radius 10 gives length 20 and half 10: at 90 degrees that is 10 + 1 = 11 rows, at 0
        // degrees just the spare row.
        const auto n = saturating_round<std::int64_t>(2.0f * r);
        const std::int64_t m = n >= 2 ? n : 1;
        const float s =
            std::fabs(std::sin(num(node.params, "angle", 0.0) * kRequirementRadiansPerDegree));
        return sat_add(count(std::ceil(s * static_cast<float>(m / 2))), 1);
    }
    if (kind == "box") return count(std::round(r));
    return blur_halo_rows(w, h, r);
}

NeededRows paint_clone_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return paint_clone_halo_rows(node, w, h);
}

NeededRows median_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t e = median_radius_px(node, w, h);
    float p = num(node.params, "percentile", 50.0);
    // A percentile that is not finite falls back to the middle one, since clamp would let a NaN
    // through.
    if (!std::isfinite(p)) p = 50.0f;
    p = std::clamp(p, 0.0f, 100.0f) / 100.0f;
    // Only the extremes, percentile 0 or 100, with a window as large as the frame's diagonal ask
    // for the whole frame. Other percentiles report the radius as it is, and the planner caps it
    // at the frame height.
    if (e < diagonal(w, h)) return e;
    if (p > 0.0f && p < 1.0f) return e;
    return std::nullopt;
}

NeededRows denoise_rows(const graph::Node& node, std::uint64_t, std::uint64_t) {
    const float s = num(node.params, "strength", 0.0) / 100.0f;
    if (!(s > 0.0f)) return 0;
    // Strength 100 gives 3 * 2.5 = 7.5, rounded up to 8 rows; strength 50 gives 4.5, so 5 rows.
    // Rounding up keeps a partly covered row inside the band.
    return count(std::ceil((2.4f * s + 0.6f) * 2.5f));
}

NeededRows layer_style_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return fx_halo_rows(node, w, h);
}

NeededRows halation_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return halation_halo_rows(node, w, h);
}

NeededRows high_pass_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const float r = sharpening_radius(node);
    if (!(r > 0.0f)) return 0;
    return blur_halo_rows(w, h, r);
}

NeededRows key_light_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    // A node with a region of interest is rendered whole.
    if (has_roi(node.params)) return std::nullopt;
    const float m = static_cast<float>(short_side_of(w, h));
    // The helper answers a fraction of the short side, so it is multiplied back into pixels here.
    // A short side of 1000 gives 0.125, which is 125 rows, plus 2.
    return sat_add(count(std::ceil(key_light_halo_fraction(m) * m)), 2);
}

NeededRows morphology_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t k = morphology_radius_px(node);
    // A square reaches across the frame once its radius equals the longer side; any other shape
    // needs the diagonal. From there on bands save nothing, so the frame is taken whole.
    const std::uint64_t limit =
        node_text_param(node, "shape") == "square" ? std::max(w, h) : diagonal(w, h);
    if (k >= limit) return std::nullopt;
    const std::string mode = node_text_param(node, "mode");
    // Closing and opening run two passes, the second over the result of the first, so radius 5
    // needs 10 rows.
    return mode == "close" || mode == "open" ? sat_mul(2, k) : k;
}

NeededRows edge_field_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const float scale = num(node.params, "scale", 1.0);
    // Scale is limited to 64 before the pixel scale is applied, then to the longer frame side.
    // With a pixel scale of 1, scale 2 gives ceil(6) + 1 = 7 rows.
    float x = std::min(scale, 64.0f) * px_scale_param(node.params);
    // An infinite scale would pass the limit above as 64, so the original value is tested as well;
    // anything unusable counts as 0 and leaves the single row below.
    if (!std::isfinite(scale) || !(x > 0.0f)) x = 0.0f;
    const auto d = band_frame_or_image_dims(w, h);
    x = std::min(x, static_cast<float>(std::max(d.width, d.height)));
    if (x > 0.05f) return sat_add(count(std::ceil(3.0f * x)), 1);
    return 1;
}

NeededRows skin_soften_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    // The halos of the two blurs are added, not compared, so the band covers both reaches
    // together.
    return sat_add(blur_halo_rows(w, h, max0(num(node.params, "softening", 8.0))),
                   blur_halo_rows(w, h, max0(num(node.params, "detail_back", 4.0))));
}

NeededRows detail_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return detail_rows_of(node, w, h, false);
}

NeededRows clarity_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return detail_rows_of(node, w, h, true);
}

NeededRows tone_eq_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return sat_add(sat_mul(2, tone_eq_halo_px(node.params, w, h)), 2);
}

NeededRows measure_rows(const graph::Node& node, std::uint64_t, std::uint64_t) {
    // Smoothing 3.4 rounds to 3 and gives 5 rows; 0.4 rounds to 0 and needs no context at all.
    const std::uint64_t m = count(std::round(max0(num(node.params, "smoothing", 0.0))));
    return m > 0 ? sat_add(m, 2) : 0;
}

NeededRows recolor_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const std::uint64_t x = recolor_halo_rows(node, w, h);
    return x > 0 ? sat_add(x, 2) : 0;
}

NeededRows sharpen_rows(const graph::Node& node, std::uint64_t, std::uint64_t) {
    // The floor of 0.1 keeps a zero or negative radius from giving a negative reach. With a pixel
    // scale of 1, radius 1 gives floor(1.73) = 1 and so 6 rows; radius 2 gives 3 and so 10. The
    // result is never below 4.
    const float r = std::max(num(node.params, "radius", 1.0), 0.1f);
    return sat_add(sat_mul(2, count(std::floor(r * px_scale_param(node.params) * kSqrt3))), 4);
}

NeededRows detail_eq_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return detail_eq_halo_rows(node, w, h);
}

NeededRows black_white_rows(const graph::Node&, std::uint64_t w, std::uint64_t h) {
    return sat_add(sat_mul(2, black_white_radius(w, h)), 2);
}

NeededRows guided_filter_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    float x = num(node.params, "radius", 8.0) * px_scale_param(node.params);
    // A NaN or infinite radius is reset before the limit to the frame side; otherwise infinity
    // would turn into a radius as large as the frame.
    if (!(x > 0.0f) || !std::isfinite(x)) x = 0.0f;
    const auto d = band_frame_or_image_dims(w, h);
    x = std::min(x, static_cast<float>(std::max(d.width, d.height)));
    // With a pixel scale of 1 the default radius 8 gives 2 * 8 + 4 = 20 rows.
    if (x > 0.001f) return sat_add(sat_mul(2, count(std::floor(x))), 4);
    return 0;
}

NeededRows color_console_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const float t = std::clamp(num(node.params, "smoothing", 50.0), 0.0f, 100.0f) / 100.0f;
    const std::uint64_t m = count(std::round(roi_fraction(node.params, w, h)) * 0.02f * t);
    return m > 0 ? sat_add(m, 2) : 0;
}

// No answer here is not yet a verdict for the whole frame: plan_node then asks blend_is_placed,
// and the node may still become a PlacedBlend. Zero rows means the blend reads just the row it
// writes.
NeededRows blend_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const graph::ParamMap p = aspect_adjusted_params(node.params, w, h);
    if (exact_text_param(p, "fit", "") == "place" || read_warp_placement(p)) return std::nullopt;
    if (clip_place_params(node)) return std::nullopt;
    return 0;
}

// Nothing to correct: the node passes its input on, row for row.
NeededRows lens_correct_rows(const graph::Node& node, std::uint64_t, std::uint64_t) {
    const auto unchanged = lens_correct_params(node);
    if (unchanged && *unchanged) return 0;
    return std::nullopt;
}

// At aperture 100, without fringe, swirl or glow, a short side of 1000 gives 0.03 * 1000 = 30,
// times 1.8 = 54, plus 1 = 55, plus 2 = 57 rows. Fringe widens the reach by its magnitude, while
// swirl does so only when positive.
NeededRows dof_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    if (has_roi(node.params)) return std::nullopt;
    const float a = num(node.params, "aperture", 0.0) / 100.0f;
    if (!(a > 0.0f)) return 0;
    const float m = static_cast<float>(short_side_of(w, h));
    const float f = std::fabs(num(node.params, "fringe", 0.0) / 100.0f);
    const float s = num(node.params, "swirl", 0.0) / 100.0f;
    const float r = std::max((0.35f * f + 1.0f) * (0.03f * a * m), 0.6f) * 1.8f;
    std::uint64_t rows = sat_add(count(std::ceil((1.4f * max0(s) + 1.0f) * r + 1.0f)), 2);
    // The glow's rows are added to those of the lens blur rather than compared with them. Its
    // radius must stay the one that dof_radii reports for the prepass.
    if (num(node.params, "glow", 0.0) > 0.0f)
        rows = sat_add(rows, blur_halo_rows(w, h, std::max(0.015f * m, 2.0f)));
    return rows;
}

NeededRows flare_rows(const graph::Node& node, std::uint64_t, std::uint64_t) {
    if (has_roi(node.params)) return std::nullopt;
    return 0;
}

// Grain and noise: the blur radius of every layer of the field, plus one row. A band draws its
// field at its own frame rows, so a node that renders a region of the picture renders whole; a
// grain of intensity 0 passes its input on.
NeededRows grain_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const graph::ParamMap& p = node.params;
    // Tested before the region of interest, so a grain that does nothing stays banded even when it
    // renders a region. Other operations that use this rule have no such shortcut.
    if (node.type_id == "tervix.grain" && num(p, "intensity", 0.0) == 0.0f) return 0;
    if (has_roi(p)) return std::nullopt;
    const float side = static_cast<float>(short_side_of(w, h));
    const float rows = grain_halo_rows(
        num(p, "size", 25.0), exact_text_param(p, "pattern", "standard"),
        bool_param_or(p, "by_frame", false), side, exact_text_param(p, "format", "35mm"));
    return sat_add(count(rows), 1);
}

NeededRows smart_mask_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return smart_matte_rows(node, w, h, true);
}

NeededRows matte_mask_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return smart_matte_rows(node, w, h, false);
}

NeededRows brush_mask_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return ops::brush_mask_halo(node, w, h);
}

NeededRows selection_mask_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return selection_mask_halo_rows(node, w, h);
}

// ---- prepass radii ----

// ---- band scratch ----

BandScratch no_scratch(const graph::Node&) {
    return {0, 0, false};
}

// The log brightness, its smoothed plane and the smoothing's two planes; the smoothed plane lives
// on beside the result.
BandScratch tone_eq_scratch(const graph::Node&) {
    return {4, 1, true};
}

// The local colour's planes beside the result when a hue-dependent term is in use; the channel
// weights alone work pixel by pixel.
BandScratch black_white_scratch(const graph::Node& node) {
    if (!black_white_uses_local_color(node)) return {0, 0, false};
    // The constant counts bytes, while the record counts four-byte floats.
    constexpr auto kFloats = static_cast<std::uint8_t>(kBlackWhiteLocalColorBytesPerPixel / 4);
    return {kFloats, kFloats, true};
}

BandScratch detail_eq_scratch(const graph::Node&) {
    return {8, 4, true};
}

// Clarity answering its kept rows: the linear and luma planes of the rows it reads, the
// smoothing's base and the box means' squares and scratch, all beside its kept rows (the running
// sums' rings are its carried rows).
BandScratch clarity_kept_scratch(const graph::Node&) {
    return {5, 5, true};
}

BandScratch blur_scratch(const graph::Node&) {
    return {16, 0, true};
}

// The channel plane and the running sums of the plane road (under a node mask); the rows a band
// keeps come from a leased strip smoothing.
BandScratch sharpen_scratch(const graph::Node&) {
    return {6, 0, true, true};
}

// The rings of that strip smoothing, carried from band to band.
std::uint64_t sharpen_leased_bytes(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return sharpen_carried_bytes(node, w, h);
}

// Each pool thread's tile arrays, before the result and beside it.
BandScratch nlm_denoise_scratch(const graph::Node&) {
    return {0, 0, false, false, similarity_denoise_tile_bytes};
}

PrepassRadii dof_radii(const graph::Node&, std::uint64_t w, std::uint64_t h) {
    return {{std::max(0.015f * static_cast<float>(short_side_of(w, h)), 2.0f)}, 1};
}
// The same radius as in blur_rows; the two have to change together.
PrepassRadii blur_radii(const graph::Node& node, std::uint64_t, std::uint64_t) {
    return {{max0(num(node.params, "radius", 0.0)) * px_scale_param(node.params)}, 1};
}
PrepassRadii glow_shadow_radii(const graph::Node& node, std::uint64_t, std::uint64_t) {
    const float size = max0(num(node.params, "size", 12.0));
    // Half the size, and at least 0.3, as fx_halo_rows computes it. With a pixel scale of 1 the
    // default size 12 gives radius 6, too narrow for a prepass; a size above 24 is needed to pass
    // the limit of 12.
    return {{std::max(px_scale_param(node.params) * size * 0.5f, 0.3f)}, 1};
}
PrepassRadii bevel_radii(const graph::Node& node, std::uint64_t, std::uint64_t) {
    const float size = std::max(num(node.params, "size", 6.0), 1.0f);
    return {{std::max(px_scale_param(node.params) * size * 0.5f, 0.3f)}, 1};
}
PrepassRadii sharpening_radii(const graph::Node& node, std::uint64_t, std::uint64_t) {
    return {{sharpening_radius(node)}, 1};
}
// Reports three blurs: the halation radius, a narrower one at 0.45 of it, and the bloom. With the
// defaults, a short side of 1000 and factor 1 they are about 40, 18 and 200 pixels.
PrepassRadii halation_radii(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const float m = static_cast<float>(short_side_of(w, h));
    const float q = halation_format_factor(node);
    const float r1 = std::max(q * num(node.params, "radius", 4.0) / 100.0f * m, 0.5f);
    const float r2 = std::max(q * num(node.params, "bloom_radius", 20.0) / 100.0f * m, 0.5f);
    return {{r1, 0.45f * r1, r2}, 3};
}
PrepassRadii skin_soften_radii(const graph::Node& node, std::uint64_t, std::uint64_t) {
    return {{max0(num(node.params, "softening", 8.0)), max0(num(node.params, "detail_back", 4.0))},
            2};
}

}  // namespace band_rules

// ---------------------------------------------------------------------------------------------
// Per-operation facts

std::optional<ContextRows> op_band_requirement(const graph::Node& node, std::uint64_t w,
                                               std::uint64_t h) {
    // A disabled node passes its rows on, so it needs no context, whatever its operation would ask
    // for.
    if (!node.enabled) return ContextRows{};
    const std::uint8_t category = op_category(node);
    if (category == kOpPerPixel) return ContextRows{};
    // The categories are compared as an ordered range: per-pixel operations have been answered
    // above, and whatever lies outside neighbourhood to mask-or-model is rendered whole.
    if (category < kOpNeighbourhood || category > kOpMaskOrModel) return std::nullopt;
    const BandFacts& f = band_facts_of(node.type_id);
    if (!f.context) return std::nullopt;
    const NeededRows r = f.context(node, w, h);
    if (!r) return std::nullopt;
    // The rules give one reach for both directions; plan_node drops the rows above for operations
    // that carry them.
    return ContextRows{*r, *r};
}

// Gives the input rows that output rows [first, end) read. The rows are found in the turned frame
// first and mirrored into the input's row order at the end. On odd quarter turns there is no
// answer, because each output row would cross all input rows.
std::optional<RowRange> crop_row_map(const CropMap& crop, std::uint64_t first, std::uint64_t end) {
    if (crop.turns % 2 == 1) return std::nullopt;
    RowRange rows{first, end};
    const auto rot_h = static_cast<float>(crop.rot_h);
    if (crop.angle == 0.0f && crop.aspect == 0.0f) {
        if (crop.crop_h != 1.0f || crop.crop_w != 1.0f || crop.crop_x != 0.0f ||
            crop.crop_y != 0.0f) {
            // Plain shift by the crop's top edge. With rot_h 1000, crop_y 0.25 and out_h 500, rows
            // 0 to 10 come from 250 to 260. The minimum pulls the start back when rounding would
            // push the crop's last row out of the frame.
            const std::uint64_t y0 = std::min(count(std::round(crop.crop_y * rot_h)),
                                              sub_floor0(crop.rot_h, crop.out_h));
            rows = {sat_add(first, y0), sat_add(end, y0)};
        }
    } else {
        // Only one axis is scaled, depending on the sign: aspect 0.25 gives sy = 1 / 1.25 = 0.8
        // with sx = 1, and aspect -0.25 gives sx = 0.8 with sy = 1.
        const float sy = crop.aspect > 0.0f ? 1.0f / (crop.aspect + 1.0f) : 1.0f;
        const float sx = crop.aspect > 0.0f ? 1.0f : 1.0f / (1.0f - crop.aspect);
        const float c = std::cos(crop.angle);
        const float s = std::sin(crop.angle);
        const auto rot_w = static_cast<float>(crop.rot_w);
        const auto out_w = static_cast<float>(crop.out_w);
        const auto out_h = static_cast<float>(crop.out_h);
        const float x0 = crop.crop_x * rot_w;
        const float cx = out_w / 2.0f + x0;
        const float y0 = crop.crop_y * rot_h;
        const float cy = out_h / 2.0f + y0;
        // The mapping is linear in x and y, so over the rectangle of output pixels its smallest
        // and largest source rows lie at the corners; four evaluations are enough.
        const float xs[2] = {0.0f, out_w - 1.0f};
        const float ys[2] = {static_cast<float>(first),
                             static_cast<float>(end > first ? end - 1 : first)};
        float lo_v = std::numeric_limits<float>::infinity();
        float hi_v = -std::numeric_limits<float>::infinity();
        for (float x : xs) {
            const float big_x = sx * ((x + x0 + 0.5f) - cx) + cx - rot_w / 2.0f;
            const float a = rot_h / 2.0f - s * big_x;
            for (float y : ys) {
                const float big_y = sy * ((y0 + y + 0.5f) - cy) + cy - rot_h / 2.0f;
                // The half pixel added to the output position is taken off again here, so v is a
                // row index. The clamp keeps corners that fall outside the frame on its edge rows.
                const float v = std::clamp(big_y * c + a - 0.5f, 0.0f, rot_h - 1.0f);
                lo_v = std::min(lo_v, v);
                hi_v = std::max(hi_v, v);
            }
        }
        const std::uint64_t lo = count(std::floor(lo_v));
        const std::uint64_t hi = count(std::floor(hi_v));
        // Adds one row above and two below for the resampling. Source rows 10.4 to 20.7 give 9 to
        // 23, the end being exclusive. The test for 0 keeps the unsigned subtraction from
        // wrapping.
        rows = {lo == 0 ? 0 : lo - 1, std::min(sat_add(hi, 3), crop.rot_h)};
    }
    // A half turn and a vertical flip each reverse the rows, and together they cancel. When
    // reversed, the ends swap roles: in 1000 rows, 250 to 260 becomes 740 to 750, still in
    // ascending order.
    if ((crop.turns == 2) != (crop.flip_v == 1))
        rows = {sub_floor0(crop.in_h, rows.end), sub_floor0(crop.in_h, rows.first)};
    return rows;
}

// Checks each edge by its port and refuses on the first one that does not fit; a port not named
// here refuses too. The base has to match the frame, since it is the input that arrives in bands.
bool blend_is_placed(const graph::Node& node, std::span<const PlacedEdge> edges, std::uint64_t w,
                     std::uint64_t h) {
    const bool placed = read_warp_placement(aspect_adjusted_params(node.params, w, h)).has_value();
    auto it = node.params.find("content_placed");
    const bool content_placed =
        it != node.params.end() && it->second.as_bool() && *it->second.as_bool();
    for (const PlacedEdge& e : edges) {
        const bool same = e.dims.width == w && e.dims.height == h;
        if (e.port == "base") {
            if (!same) return false;
        } else if (e.port == "blend") {
            // Content already placed is accepted at any size; otherwise a placement that needs a
            // quad warp rules the role out.
            if (!content_placed &&
                placement_needs_quad_warp(node.params, e.dims.width, e.dims.height, w, h))
                return false;
        } else if (e.port == "clip") {
            // A one-channel clip is accepted at any size.
            if (e.dims.channels != 4) continue;
            const auto clip = clip_place_params(node);
            if (clip && placement_needs_quad_warp(*clip, e.dims.width, e.dims.height, w, h))
                return false;
        } else if (e.port == "mask") {
            // A 4-channel mask must have the frame's size only when the blend has a warp
            // placement.
            if (e.dims.channels == 4 && placed && !same) return false;
        } else {
            return false;
        }
    }
    return true;
}

std::uint64_t carried_state_width(std::string_view type_id) {
    return band_facts_of(type_id).carried_width;
}

std::uint64_t wide_blur_count(const graph::Node& node) {
    const BandFacts& f = band_facts_of(node.type_id);
    // Planes that serve only the glow are not counted while the glow is off, and then
    // mark_carried_and_wide does not mark the node.
    if ((f.flags & kPlanesNeedGlow) && !(num(node.params, "glow", 0.0) > 0.0f)) return 0;
    return f.blur_planes;
}

// Sizes the prepass by its finest reduced plane. For 6000 x 4000 and a radius of 30, k is 5 and
// the reduced plane is 1200 x 800. Zero tells the planner that no prepass is needed; an error
// means the size could not be represented.
std::expected<std::uint64_t, MemoryError> wide_blur_prepass_bytes(const graph::Node& node,
                                                                  std::uint64_t w,
                                                                  std::uint64_t h) {
    const BandFacts& f = band_facts_of(node.type_id);
    if (!f.prepass_radii) return 0;
    const PrepassRadii radii = f.prepass_radii(node, w, h);
    std::optional<std::uint64_t> smallest;
    for (std::size_t i = 0; i < radii.n; ++i) {
        const float r = radii.r[i];
        const std::uint64_t k = count(std::floor(r / 6.0f));
        if (r > 12.0f && k >= 2 && sat_mul(4, k) <= short_side_of(w, h))
            smallest = smallest ? std::min(*smallest, k) : k;
    }
    if (!smallest) return 0;
    const std::uint64_t k = *smallest;
    // Rounded up, so that a partial block at the right or bottom edge still gets a reduced pixel:
    // 6001 / 5 gives 1201.
    const std::uint64_t rw = w / k + (w % k != 0);
    const std::uint64_t rh = h / k + (h % k != 0);
    return buffer_byte_size(rw, rh, sat_mul(8, wide_blur_count(node)), 4);
}

bool is_band_warp(const graph::Node& node) {
    if (has_flag(node.type_id, kWarp)) return true;
    // For this flag the type alone does not decide; the parameters of the node do, so two nodes of
    // one type can get different roles.
    return has_flag(node.type_id, kWarpWhenBandSafe) && layer_warp_uses_frame_space(node);
}

bool takes_depth_link(std::string_view type_id) {
    return has_flag(type_id, kDepthLink);
}

bool prepass_needs_bytes(std::string_view type_id) {
    return has_flag(type_id, kPrepassNeedsBytes);
}

bool places_layers(std::string_view type_id) {
    return has_flag(type_id, kPlacesLayers);
}

bool whole_with_depth_edge(std::string_view type_id) {
    return has_flag(type_id, kWholeWithDepthEdge);
}

bool whole_with_planted_raster(std::string_view type_id) {
    return has_flag(type_id, kWholeWithPlantedRaster);
}

bool carries_rows_above(std::string_view type_id) {
    return has_flag(type_id, kCarriesRowsAbove);
}

// ---------------------------------------------------------------------------------------------
// Helpers

std::uint64_t blur_halo_rows(std::uint64_t w, std::uint64_t h, float r) {
    return gaussian_blur_halo_rows(r, w, h);
}

std::optional<std::uint64_t> detail_band_halo(DetailBandsOn bands, float s) {
    // The position in this array is the band number handed to detail_band_radius, so the order
    // must not change.
    const bool on[kDetailBands] = {bands.texture, bands.clarity, bands.local_contrast};
    std::optional<std::uint64_t> largest;
    for (std::size_t b = 0; b < kDetailBands; ++b)
        if (on[b]) largest = std::max(largest.value_or(1), detail_band_radius(b, s));
    return largest;
}

// The defaults describe the whole picture, and any exact departure from them counts as a region.
bool has_roi(const graph::ParamMap& params) {
    return num(params, "roi_x", 0.0) != 0.0f || num(params, "roi_y", 0.0) != 0.0f ||
           num(params, "roi_w", 1.0) != 1.0f || num(params, "roi_h", 1.0) != 1.0f;
}

std::uint8_t read_quarter_turns(const graph::ParamMap& params) {
    auto it = params.find("turn");
    if (it == params.end()) return 0;
    const double* n = it->second.as_number();
    if (!n) return 0;
    const auto turns = saturating_round<std::int64_t>(static_cast<float>(*n));
    // Masking the two low bits reduces the turns modulo 4 for negative counts too: 5 becomes 1 and
    // -1 becomes 3.
    return static_cast<std::uint8_t>(static_cast<std::uint64_t>(turns) & 3u);
}

Flips read_flips(const graph::ParamMap& params) {
    const auto flag = [&](std::string_view name) {
        auto it = params.find(name);
        if (it == params.end()) return false;
        const double* n = it->second.as_number();
        // A flag is a number, on from 0.5 upwards. A missing parameter, a value that as_number
        // cannot read, and a NaN all mean off.
        return n && static_cast<float>(*n) >= 0.5f;
    };
    return {flag("flip_h"), flag("flip_v")};
}

// ---------------------------------------------------------------------------------------------
// Context-row rules

std::uint64_t tone_eq_halo_px(const graph::ParamMap& params, std::uint64_t w, std::uint64_t h) {
    return tone_eq_smoothing_radius(params, w, h);
}

std::uint64_t detail_eq_halo_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    return detail_eq_halo(node, w, h);
}

// Returns the reach divided by s, with s at least 1 so that the division is defined. For s = 1000:
// a = 20, b = 4, c = 5, d = 2 and e = 15, so (2 + 4 * 23 + 1 + 30) / 1000 = 0.125.
float key_light_halo_fraction(float s) {
    s = std::max(s, 1.0f);
    const float a = std::max(std::round(0.02f * s), 2.0f);
    const float b = std::max(std::ceil(a / 6.0f), 1.0f);
    const float c = std::round(a / b);
    const float d = std::min(std::max(std::round(2.0f * s / 1365.0f), 2.0f), 6.0f);
    const auto e = static_cast<float>(std::max<std::uint64_t>(count(std::round(0.015f * s)), 1));
    return (d + b * (std::max(c, 2.0f) * 4.0f + 3.0f) + 1.0f + 2.0f * e) / s;
}

std::uint64_t median_radius_px(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const float radius = num(node.params, "radius", 2.0);
    if (!std::isfinite(radius)) return 0;
    // The limit of 200 applies before the pixel scale, so the result may exceed 200; after scaling
    // it is held to the diagonal.
    const float r = std::min(radius, 200.0f) * px_scale_param(node.params);
    // Below half a pixel the radius counts as none, so a nonzero result is at least 1.
    if (!(r >= 0.5f)) return 0;
    const auto d = band_frame_or_image_dims(w, h);
    return count(std::round(std::min(r, static_cast<float>(diagonal(d.width, d.height)))));
}

std::uint64_t morphology_radius_px(const graph::Node& node) {
    const float r = num(node.params, "radius", 2.0) * px_scale_param(node.params);
    if (!std::isfinite(r) || r < 0.5f) return 0;
    return count(std::round(std::min(r, 1000000.0f)));
}

// Sums the offset e, the fixed reach d and the reach of the softening blur. With a pixel scale of
// 1, size 12 and distance 10 give r = 6 and ceil(15) = 15, so 25 + d rows. An operation without a
// layer style needs none.
std::uint64_t fx_halo_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    const OpFacts* op = find_op_facts(node.type_id);
    if (!op || !op->layer_style) return 0;
    const LayerStyleRule& style = *op->layer_style;
    const float p = px_scale_param(node.params);
    const float f = p * std::max(num(node.params, "size", style.size_default), style.size_min);
    const std::uint64_t e =
        style.uses_distance ? count(std::ceil(p * max0(num(node.params, "distance", 0.0)))) : 0;
    const std::uint64_t d = op->band.style_reach;
    // A size under half a pixel has no blur, so only the offset and the fixed reach remain.
    if (f < 0.5f) return sat_add(e, d);
    const float r = std::max(f / 2.0f, 0.3f);
    const std::uint64_t k = count(std::floor(r / 6.0f));
    const std::uint64_t pad = sat_add(sat_mul(2, sat_add(e, count(std::ceil(2.5f * f / 2.0f)))), 2);
    const std::uint64_t need = sat_mul(4, k);
    // The wide case needs the padded sides to hold 4k pixels, and it costs only k + 1 rows. Size
    // 60 gives r = 30 and k = 5, so 6 rows take the place of the 75 of the direct blur.
    if (r > 12.0f && k >= 2 && sat_add(w, pad) >= need && sat_add(h, pad) >= need)
        return sat_add(sat_add(e, d), sat_add(k, 1));
    return sat_add(sat_add(e, d), count(std::ceil(2.5f * r)));
}

float halation_format_factor(const graph::Node& node) {
    const std::string_view format = exact_text_param(node.params, "format", "35mm");
    for (const FormatFactor& f : kHalationFormats)
        if (f.format == format) return f.factor;
    return 1.0f;
}

std::optional<std::uint64_t> halation_halo_rows(const graph::Node& node, std::uint64_t w,
                                                std::uint64_t h) {
    // The "source" view always takes the whole frame, so it is tested before the shortcut for an
    // idle node.
    if (exact_text_param(node.params, "view", "") == "source") return std::nullopt;
    const float v = num(node.params, "amount", 100.0) / 100.0f;
    const float u = num(node.params, "mix", 100.0) / 100.0f;
    const float b = num(node.params, "bloom", 0.0) / 100.0f;
    // Idle when halation is off, by amount or by mix, and bloom is off as well; bloom alone keeps
    // the rows needed.
    if ((!(v > 0.0f) || !(u > 0.0f)) && !(b > 0.0f)) return 0;
    const float t = roi_fraction(node.params, w, h);
    const float q = halation_format_factor(node);
    // The operation's own sigmas, in its order of operations, so that the margins fit its blurs.
    const float g = std::max(0.5f, percent_param_or(node.params, "radius", 4.0) * t * q);
    const float bl = std::max(0.5f, percent_param_or(node.params, "bloom_radius", 20.0) * t * q);
    std::uint64_t f = blur_halo_rows(w, h, g);
    auto bg = node.params.find("background");
    if (bg != node.params.end())
        if (const double* n = bg->second.as_number(); n && !(static_cast<float>(*n) > 0.0f)) f = 0;
    std::uint64_t k = 0;
    if (v > 0.0f) k = std::max(blur_halo_rows(w, h, g), blur_halo_rows(w, h, 0.45f * g));
    if (b > 0.0f) k = std::max(k, blur_halo_rows(w, h, bl));
    // Among the halation and bloom blurs the widest one counts, while the background blur's rows
    // come on top of it.
    return sat_add(k, f);
}

bool regions_need_whole_image(const graph::Node& node) {
    return ops::regions_need_full_frame(node);
}

std::optional<std::uint64_t> selection_mask_halo_rows(const graph::Node& node, std::uint64_t w,
                                                      std::uint64_t h) {
    return ops::selection_mask_halo(node, w, h);
}

// Adds up the rows of the strokes, so the band covers a stroke that reads pixels changed by the
// strokes before it. Unreadable strokes, a region of interest, healing, or a clip that needs the
// whole frame give no answer.
std::optional<std::uint64_t> paint_clone_halo_rows(const graph::Node& node, std::uint64_t w,
                                                   std::uint64_t h) {
    const graph::ParamMap& p = node.params;
    auto strokes = read_strokes(strokes_text(p));
    if (!strokes) return std::nullopt;
    const float roi_w = std::max(num(p, "roi_w", 1.0), 0.000001f);
    const float roi_h = std::max(num(p, "roi_h", 1.0), 0.000001f);
    if (num(p, "roi_x", 0.0) != 0.0f || num(p, "roi_y", 0.0) != 0.0f || roi_w != 1.0f ||
        roi_h != 1.0f)
        return std::nullopt;
    const auto m = static_cast<float>(short_side_of(w, h));
    const bool node_heal = bool_param_or(p, "heal", false);
    std::uint64_t sum = 0;
    for (const Stroke& s : *strokes) {
        // A stroke without points paints nothing and adds no rows.
        if (s.points.empty()) continue;
        if (s.clip && regions_need_whole_frame(*s.clip)) return std::nullopt;
        float u = 0.0f;
        if (s.blend && !s.erase) {
            // At a short side of 1000, radius 0.05 gives 25, times 3 = 75, and with the two spare
            // rows 77.
            u = std::max(s.radius * m * 0.5f, 0.6f) * 3.0f;
        } else if (s.blur && !s.erase) {
            u = std::max(s.radius * m * s.blur_strength, 0.3f) * 3.0f;
        } else if (s.src_dx != 0.0f || s.src_dy != 0.0f) {
            // The stroke's own heal setting takes precedence over the node's.
            if (s.heal.value_or(node_heal)) return std::nullopt;
            // Only the vertical offset costs rows: src_dy 0.1 on a height of 4000 gives 400 + 2 =
            // 402, and a purely horizontal one just the 2 spare rows. The absolute value covers
            // sources above and below alike.
            u = std::fabs(s.src_dy * static_cast<float>(h));
        } else {
            // What remains, such as an erasing stroke without an offset, reads only its own rows.
            continue;
        }
        sum = sat_add(sum, sat_add(count(std::ceil(u)), 2));
    }
    return sum;
}

}  // namespace tervix::engine
