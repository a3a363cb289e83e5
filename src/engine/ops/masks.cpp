// Operations of the masks family (rows joined by the dispatch; see engine/ops/families.h): the
// gradient masks (linear ramp, feathered shapes), the colour range masks (luma, saturation and
// hue windows; one perceptual hue band; distance to a target colour), and the mask utilities
// (invert, crop), and the brush mask (strokes painted, erased or softened over an optional base
// selection).
//
// The gradients place their geometry in the whole frame of a band (else the mask itself), so the
// bands of a banded render are the rows of the full-frame mask. Every mask but the two
// utilities ends with its own inversion and the depth gate (mask_frame.h).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "engine/color_text.h"
#include "engine/crop_geometry.h"
#include "engine/mask_frame.h"
#include "engine/mask_kernels.h"
#include "engine/masks/brush_tip.h"
#include "engine/masks/dab_texture.h"
#include "engine/numeric.h"
#include "engine/ops/color_math.h"
#include "engine/ops/families.h"
#include "engine/ops/hue_lanes.h"
#include "engine/ops/masks.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/range_lanes.h"
#include "engine/ops/selection.h"
#include "engine/parallel.h"
#include "engine/params/stroke.h"
#include "engine/vmath.h"
#include "engine/warp_shapes.h"

namespace tervix::engine::ops {

namespace {

constexpr float kMaskRadiansPerDegree = 0.017453292f;

// The shape kind of the radial mask's "shape" text, and whether it is drawn in square units.
struct ShapeChoice {
    WarpShapeKind kind = WarpShapeKind::Ellipse;
    bool square = false;
};

ShapeChoice shape_choice(const graph::ParamMap& params) {
    auto it = params.find("shape");
    const std::string* t = it == params.end() ? nullptr : it->second.as_text();
    if (!t || t->empty()) return {};
    static constexpr std::pair<std::string_view, WarpShapeKind> kKinds[] = {
        {"rectangle", WarpShapeKind::Rectangle}, {"triangle", WarpShapeKind::Triangle},
        {"crescent", WarpShapeKind::Crescent},   {"trapeze", WarpShapeKind::Trapeze},
        {"cross", WarpShapeKind::Cross},         {"semicircle", WarpShapeKind::Semicircle},
    };
    for (const auto& [name, kind] : kKinds)
        if (*t == name) return {kind, true};
    return {WarpShapeKind::Ellipse, true};
}

// A mask of the input's size with its values unset (each caller writes every one); an empty one
// is returned as the node's value at once.
struct MaskStart {
    SharedImage in;
    MaskPlane mask;
};

std::expected<MaskStart, EngineError> start_mask(const graph::Node& node,
                                                 const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    MaskPlane mask = MaskPlane::create_uninit((*in)->width, (*in)->height);
    return MaskStart{std::move(*in), std::move(mask)};
}

bool empty(const MaskPlane& m) {
    return m.width == 0 || m.height == 0;
}

// ---- gradients ----

// 1 - smoothstep_between(e0, e1, x), with `hard` = !(e0 < e1) worked out by the caller once: both
// forms are computed and one is chosen, so that a loop of it runs on the vector lanes.
float falling_edge(float e0, float e1, float x, bool hard) {
    const float t = clamp01((x - e0) / (e1 - e0));
    return hard ? (x < e0 ? 1.0f : 0.0f) : 1.0f - t * t * (3.0f - 2.0f * t);
}

// Calls row(nx, ny, out) for every row: nx the columns' positions and ny the row's, the pixel
// centres in frame fractions (rows and columns of the window offset by its origin in the frame),
// out the row's values. The columns' positions are worked out once for all rows.
template <class Row>
void for_rows_in_frame(MaskPlane& mask, const FrameGeometry& frame, const Row& row) {
    const float fw = static_cast<float>(frame.fw);
    const float fh = static_cast<float>(frame.fh);
    std::vector<float> columns(mask.width);
    for (std::uint64_t x = 0; x < mask.width; ++x)
        columns[x] = (static_cast<float>(frame_index(x, frame.x0)) + 0.5f) / fw;
    parallel_for_each_row(mask.height, [&](std::uint64_t y) {
        row(columns.data(), (static_cast<float>(frame_index(y, frame.y0)) + 0.5f) / fh,
            mask.row(y));
    });
}

// Fills every value with value(nx, ny) at the pixel's centre in frame fractions, then inverts
// it when asked.
template <class Value>
void fill_in_frame(MaskPlane& mask, const FrameGeometry& frame, bool invert, const Value& value) {
    const std::uint64_t width = mask.width;
    for_rows_in_frame(mask, frame, [&](const float* nx, float ny, float* out) {
        for (std::uint64_t x = 0; x < width; ++x) {
            const float w = value(nx[x], ny);
            out[x] = invert ? 1.0f - w : w;
        }
    });
}

// One row of fill_in_frame_lanes on lanes of F, the row's last few values one by one.
template <class F, class Value>
TERVIX_LANE_INLINE void frame_row_lanes(const float* nx, float ny, float* out, std::uint64_t width,
                                        bool invert, const Value& value) {
    constexpr std::uint64_t kN = vmath::LaneTraits<F>::kLanes;
    std::uint64_t x = 0;
    for (; x + kN <= width; x += kN) {
        F n;
        std::memcpy(&n, nx + x, sizeof n);
        const F w = value(n, ny);
        const F v = invert ? 1.0f - w : w;
        std::memcpy(out + x, &v, sizeof v);
    }
    for (; x < width; ++x) {
        const float w = value(nx[x], ny);
        out[x] = invert ? 1.0f - w : w;
    }
}

// The row loop built for AVX2 (eight at a time) and for any processor (four at a time); every
// call inside is inlined, so no lane vector crosses a call between the two instruction sets.
template <class Value>
__attribute__((target("avx2"), flatten)) void frame_row_avx2(const float* nx, float ny, float* out,
                                                             std::uint64_t width, bool invert,
                                                             const Value& value) {
    frame_row_lanes<vmath::F8>(nx, ny, out, width, invert, value);
}
template <class Value>
__attribute__((flatten)) void frame_row_portable(const float* nx, float ny, float* out,
                                                 std::uint64_t width, bool invert,
                                                 const Value& value) {
    frame_row_lanes<vmath::F4>(nx, ny, out, width, invert, value);
}

// fill_in_frame for a value written over the lane type (value(F nx, float ny) for float,
// vmath::F4 and vmath::F8), on the processor's best lane set: the same bits on every set and for
// the rows' last few values.
template <class Value>
void fill_in_frame_lanes(MaskPlane& mask, const FrameGeometry& frame, bool invert,
                         const Value& value) {
    const std::uint64_t width = mask.width;
    const bool avx2 = vmath::best_lane_set() == vmath::LaneSet::Avx2;
    for_rows_in_frame(mask, frame, [&](const float* nx, float ny, float* out) {
        if (avx2)
            frame_row_avx2(nx, ny, out, width, invert, value);
        else
            frame_row_portable(nx, ny, out, width, invert, value);
    });
}

OpResult op_linear_mask(const graph::Node& node, const GatheredInputs& inputs) {
    auto start = start_mask(node, inputs);
    if (!start) return std::unexpected(start.error());
    MaskPlane& mask = start->mask;
    const graph::ParamMap& p = node.params;
    const float angle = number_param_or(p, "angle", 90.0) * kMaskRadiansPerDegree;
    const float position = number_param_or(p, "position", 0.5);
    float span = number_param_or(p, "span", 0.25);
    if (!(span >= 0.02f)) span = 0.02f;
    const bool invert = bool_param_or(p, "invert", false);
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const FrameGeometry frame = frame_geometry_from_band(mask.width, mask.height);
    if (empty(mask)) return make_mask_value(std::move(mask));

    const float lo = position - span / 2.0f;
    const float hi = position + span / 2.0f;
    const bool hard = !(lo < hi);
    fill_in_frame(mask, frame, invert, [&](float nx, float ny) {
        const float t = (nx - 0.5f) * c + (ny - 0.5f) * s + 0.5f;
        return falling_edge(lo, hi, t, hard);
    });
    apply_depth_gate(p, inputs, mask);
    return make_mask_value(std::move(mask));
}

OpResult op_radial_mask(const graph::Node& node, const GatheredInputs& inputs) {
    auto start = start_mask(node, inputs);
    if (!start) return std::unexpected(start.error());
    MaskPlane& mask = start->mask;
    const graph::ParamMap& p = node.params;
    const float cx = number_param_or(p, "center_x", 0.5);
    const float cy = number_param_or(p, "center_y", 0.5);
    float radius = number_param_or(p, "radius", 0.4);
    if (!(radius >= 0.01f)) radius = 0.01f;
    const float feather = clamp01(number_param_or(p, "feather", 0.3));
    const bool invert = bool_param_or(p, "invert", false);
    const float aspect = std::clamp(number_param_or(p, "aspect", 1.0), 0.1f, 10.0f);
    const float theta = -number_param_or(p, "rotation", 0.0) * kMaskRadiansPerDegree;
    const float amount = number_param_or(p, "shape_amount", 0.5);
    const ShapeChoice shape = shape_choice(p);

    const float rx = radius * std::sqrt(aspect);
    const float ry = radius / std::sqrt(aspect);
    const float c = std::cos(theta);
    const float s = std::sin(theta);
    const FrameGeometry frame = frame_geometry_from_band(mask.width, mask.height);
    if (empty(mask)) return make_mask_value(std::move(mask));

    const float short_side = static_cast<float>(std::min(frame.fw, frame.fh));
    const float sx = shape.square ? static_cast<float>(frame.fw) / short_side : 1.0f;
    const float sy = shape.square ? static_cast<float>(frame.fh) / short_side : 1.0f;
    const bool ellipse = shape.kind == WarpShapeKind::Ellipse;
    // Slightly inside (1 - feather)^2, so that rounding never moves a rim pixel to 1.
    const float inner2 = (1.0f - feather) * (1.0f - feather) * 0.9999f;
    const auto unit_frame = [=](auto nx, float ny) {
        const auto px = (nx - cx) * sx;
        const float py = (ny - cy) * sy;
        return std::pair{(px * c - py * s) / rx, (py * c + px * s) / ry};
    };
    if (ellipse) {
        // The ellipse's distance in the unit frame is that of the unit circle. Outside it the
        // value is 0, inside the feather's inner circle 1, the ramp on the rim (with a margin for
        // rounding on either side); all three are worked out and one is chosen.
        const bool hard = !(-feather < 0.0f);
        fill_in_frame_lanes(mask, frame, invert, [&](auto nx, float ny) {
            using F = decltype(nx);
            const auto [u, v] = unit_frame(nx, ny);
            const F r2 = u * u + v * v;
            const F d = vmath::sqrt(r2) - 1.0f;
            // 1 - smoothstep_between(-feather, 0, d)
            const F t = vmath::clamp01((d - -feather) / (0.0f - -feather));
            const F edge = d < -feather ? vmath::splat<F>(1.0f) : vmath::splat<F>(0.0f);
            const F ramp = hard ? edge : 1.0f - t * t * (3.0f - 2.0f * t);
            const F inside = r2 <= inner2 ? vmath::splat<F>(1.0f) : ramp;
            return r2 >= 1.0001f ? vmath::splat<F>(0.0f) : inside;
        });
    } else {
        fill_in_frame(mask, frame, invert, [&](float nx, float ny) {
            const auto [u, v] = unit_frame(nx, ny);
            return 1.0f - smoothstep_between(-feather, 0.0f,
                                             shape_signed_distance(shape.kind, u, v, amount));
        });
    }
    apply_depth_gate(p, inputs, mask);
    return make_mask_value(std::move(mask));
}

// ---- colour ranges ----

// fmod(x, m), which leaves every |x| < m as it is: called only beyond that (NaN passes either
// way), as it costs more than the rest of a pixel's arithmetic.
float fmod_beyond(float x, float m) {
    return std::fabs(x) < m ? x : std::fmod(x, m);
}

// Runs value(r, g, b) over every pixel of `in` into `mask`.
template <class Value>
void fill_by_pixel(const RgbaImage& in, MaskPlane& mask, const Value& value) {
    const float* px = in.data.data();
    float* out = mask.data.data();
    parallel_rows(mask.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            const float* q = px + i * 4;
            out[i] = value(q[0], q[1], q[2]);
        }
    });
}

OpResult op_range_mask(const graph::Node& node, const GatheredInputs& inputs) {
    auto start = start_mask(node, inputs);
    if (!start) return std::unexpected(start.error());
    const graph::ParamMap& p = node.params;
    RangeMaskWindow w{};
    w.luma_low = number_param_or(p, "luma_low", 0.0);
    w.luma_high = number_param_or(p, "luma_high", 1.0);
    w.sat_low = number_param_or(p, "sat_low", 0.0);
    w.sat_high = number_param_or(p, "sat_high", 1.0);
    w.hue_width = number_param_or(p, "hue_width", 180.0);
    w.hue_on = !(w.hue_width >= 179.5f);
    w.hue_center = std::fmod(number_param_or(p, "hue_center", 0.0), 360.0f);
    if (w.hue_center < 0.0f) w.hue_center += 360.0f;
    const float soft = number_param_or(p, "softness", 0.1);
    w.softness = soft >= 0.0001f ? soft : 0.0001f;
    w.invert = bool_param_or(p, "invert", false);
    MaskPlane& mask = start->mask;
    if (!empty(mask))
        map_pixel_lanes_to_plane(*start->in, mask.values(), range_edges(w), RangeWindowLanes{});
    apply_depth_gate(p, inputs, mask);
    return make_mask_value(std::move(mask));
}

OpResult op_hue_range_mask(const graph::Node& node, const GatheredInputs& inputs) {
    auto start = start_mask(node, inputs);
    if (!start) return std::unexpected(start.error());
    const graph::ParamMap& p = node.params;
    const float center = fmod_beyond(number_param_or(p, "band_center", 30.0), 360.0f);
    const float half = max0(number_param_or(p, "hue_range", 60.0)) / 2.0f;
    float falloff = number_param_or(p, "hue_falloff", 30.0);
    if (!(falloff >= 0.001f)) falloff = 0.001f;
    const HueBandSettings band = hue_band(center, half, falloff);
    const bool invert = bool_param_or(p, "invert", false);
    MaskPlane& mask = start->mask;
    if (!empty(mask)) map_pixel_lanes_to_plane(*start->in, mask.values(), band, HueBandLanes{});
    return finish_mask(p, inputs, std::move(mask), invert);
}

OpResult op_color_range_mask(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const graph::ParamMap& p = node.params;
    std::string_view text = "#ffffff";
    if (auto it = p.find("color"); it != p.end())
        if (const std::string* t = it->second.as_text()) text = *t;
    const auto rgb = parse_hex_color(text);
    if (!rgb)
        return std::unexpected(
            EngineError::invalid_param(node.id, "color", fmt::format("bad hex color '{}'", text)));
    const auto [tr, tg, tb] = srgb_decode_rgb((*rgb)[0], (*rgb)[1], (*rgb)[2]);
    const float range = number_param_or(p, "range", 0.2);
    float falloff = number_param_or(p, "falloff", 0.1);
    if (!(falloff >= 0.000001f)) falloff = 0.000001f;
    const bool invert = bool_param_or(p, "invert", false);

    MaskPlane mask = MaskPlane::create((*in)->width, (*in)->height);
    if (!empty(mask))
        fill_by_pixel(**in, mask, [&](float r, float g, float b) {
            const float dr = r - tr;
            const float dg = g - tg;
            const float db = b - tb;
            const float dist = std::sqrt(dr * dr + dg * dg + db * db);
            return 1.0f - smoothstep_between(range, range + falloff, dist);
        });
    return finish_mask(p, inputs, std::move(mask), invert);
}

// ---- utilities ----

OpResult op_invert_mask(const graph::Node& node, const GatheredInputs& inputs) {
    const InputEntry* e = find_input(inputs, "mask");
    const SharedMask* in = e ? as_mask(e->value) : nullptr;
    if (!in) return std::unexpected(EngineError::input_not_connected(node.id, "mask"));
    const MaskPlane& src = **in;
    MaskPlane out = MaskPlane::create(src.width, src.height);
    const float* a = src.data.data();
    float* b = out.data.data();
    parallel_rows(out.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) b[i] = 1.0f - a[i];
    });
    return make_mask_value(std::move(out));
}

OpResult op_mask_crop(const graph::Node& node, const GatheredInputs& inputs) {
    auto value = input_value(inputs, "in", node.id);
    if (!value) return std::unexpected(value.error());
    const SharedMask* in = as_mask(*value);
    if (!in) return std::unexpected(EngineError::wrong_value_type(node.id, "in"));
    const CropRect crop = clamp_crop(crop_param_rect(node.params));
    const MaskPlane& src = **in;
    // An empty mask has no window to cut; it passes on as it is.
    if (is_whole_crop(crop) || empty(src)) return *value;

    const auto fw = static_cast<float>(src.width);
    const auto fh = static_cast<float>(src.height);
    const auto out_w = std::max<std::uint64_t>(saturating_round<std::uint64_t>(crop.w * fw), 1);
    const auto out_h = std::max<std::uint64_t>(saturating_round<std::uint64_t>(crop.h * fh), 1);
    MaskPlane out = MaskPlane::create(out_w, out_h);
    // The window's offset in input pixels; each position is (column + offset) + 0.5, summed in
    // that order.
    const float ox = crop.x * fw;
    const float oy = crop.y * fh;
    const float max_x = fw - 1.0f;
    const float max_y = fh - 1.0f;
    parallel_for_each_row(out_h, [&](std::uint64_t r) {
        const float sy = (static_cast<float>(r) + oy) + 0.5f;
        float* row = out.row(r);
        if (sy > fh || sy < 0.0f) return;  // left at 0
        const float py = std::clamp(sy - 0.5f, 0.0f, max_y);
        const auto j = static_cast<std::uint64_t>(py);
        const std::uint64_t j1 = std::min(j + 1, src.height - 1);
        const float fy = py - static_cast<float>(j);
        const float* top_row = src.row(j);
        const float* bottom_row = src.row(j1);
        for (std::uint64_t c = 0; c < out_w; ++c) {
            const float sx = (static_cast<float>(c) + ox) + 0.5f;
            if (sx > fw || sx < 0.0f) continue;
            const float px = std::clamp(sx - 0.5f, 0.0f, max_x);
            const auto i = static_cast<std::uint64_t>(px);
            const std::uint64_t i1 = std::min(i + 1, src.width - 1);
            const float fx = px - static_cast<float>(i);
            const float top = top_row[i] + (top_row[i1] - top_row[i]) * fx;
            const float bottom = bottom_row[i] + (bottom_row[i1] - bottom_row[i]) * fx;
            row[c] = top + (bottom - top) * fy;
        }
    });
    return make_mask_value(std::move(out));
}

// ---- brush mask ----

// Softens the mask under a blend stroke: the stroke's coverage (flow 1) mixes in a blur of the
// mask, the blur computed only over the stroke's box grown by the blur's reach.
void soften_stroke(MaskPlane& mask, const Stroke& stroke,
                   std::span<const std::array<float, 2>> points, DabParams dab,
                   const FrameGeometry& frame) {
    const std::uint64_t w = mask.width, h = mask.height;
    if (w == 0 || h == 0 || points.empty()) return;  // no box to soften in
    const float r = dab.radius;
    const auto b = saturating_cast<std::uint64_t>(std::max(r / 2.0f, 1.0f));
    const std::uint64_t pad = sat_add(sat_mul(3, b), 2);
    const std::uint64_t reach = sat_add(saturating_cast<std::uint64_t>(std::ceil(r)), 2);
    const float flow = stroke.flow;
    dab.flow = 1.0f;
    MaskPlane cov = MaskPlane::create(w, h);
    draw_stroke_dabs(cov, points, dab, frame.x0, frame.y0);
    const auto to_pixel = [](float v, std::int64_t origin, std::uint64_t n) {
        const float x = v - static_cast<float>(origin);
        return saturating_cast<std::uint64_t>(std::clamp(x, 0.0f, static_cast<float>(n - 1)));
    };
    std::uint64_t c0 = w, c1 = 0, r0 = h, r1 = 0;
    for (const auto& p : points) {
        const std::uint64_t x = to_pixel(p[0], frame.x0, w);
        const std::uint64_t y = to_pixel(p[1], frame.y0, h);
        c0 = std::min(c0, x), c1 = std::max(c1, x), r0 = std::min(r0, y), r1 = std::max(r1, y);
    }
    const auto grow_box = [](std::uint64_t lo, std::uint64_t hi, std::uint64_t by,
                             std::uint64_t n) {
        return std::pair{lo > by ? lo - by : 0, std::min(sat_add(hi, by), n - 1)};
    };
    const auto [ic0, ic1] = grow_box(c0, c1, reach, w);
    const auto [ir0, ir1] = grow_box(r0, r1, reach, h);
    const auto [oc0, oc1] = grow_box(ic0, ic1, pad, w);
    const auto [or0, or1] = grow_box(ir0, ir1, pad, h);
    const std::uint64_t bw = oc1 - oc0 + 1, bh = or1 - or0 + 1;
    std::vector<float> box(bw * bh);
    for (std::uint64_t y = 0; y < bh; ++y)
        std::copy(mask.row(or0 + y) + oc0, mask.row(or0 + y) + oc0 + bw, box.data() + y * bw);
    const std::vector<float> blurred = box_blur_mask(box, bw, bh, b);
    parallel_for_each_row(ir1 - ir0 + 1, [&](std::uint64_t k) {
        const std::uint64_t y = ir0 + k;
        float* m = mask.row(y);
        const float* c = cov.row(y);
        const float* s = blurred.data() + (y - or0) * bw - oc0;
        for (std::uint64_t x = ic0; x <= ic1; ++x) {
            const float weight = flow * c[x];
            if (weight > 0.0f) m[x] = m[x] + weight * (s[x] - m[x]);
        }
    });
}

// Whether the node's "matte_id" marks a baked matte and a "raster" image is wired.
const RgbaImage* baked_raster(const graph::Node& node, const GatheredInputs& inputs) {
    const std::string_view id = exact_text_param(node.params, "matte_id", "");
    if (id.size() < 6 || !id.starts_with("baked:")) return nullptr;
    const InputEntry* e = find_input(inputs, "raster");
    if (!e) return nullptr;
    const SharedImage* img = as_image(e->value);
    return img ? img->get() : nullptr;
}

void invert_in_place(MaskPlane& mask) {
    const std::span<float> v = mask.values();
    invert_mask_plane(v, v);
}

OpResult op_brush_mask(const graph::Node& node, const GatheredInputs& inputs) {
    if (auto placed = render_beyond_warp(node, inputs, op_brush_mask)) return std::move(*placed);
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const graph::ParamMap& p = node.params;
    const auto [w, h] = mask_canvas_size(p, (*in)->width, (*in)->height);
    const FrameGeometry frame = frame_geometry(p, w, h);
    auto strokes = read_strokes(exact_text_param(p, "strokes", "[]"));
    if (!strokes)
        return std::unexpected(EngineError::invalid_param(node.id, "strokes", strokes.error()));
    const bool invert = bool_param_or(p, "invert", false);
    const bool base_invert = bool_param_or(p, "base_invert", false);

    // The base first (it reserves its own planes), then the mask and the strokes' planes.
    std::optional<SharedMask> base;
    if (auto base_node = base_selection_node(node)) {
        auto rendered = op_selection_mask(*base_node, inputs);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        const SharedMask* m = as_mask(*rendered);
        if (!m)
            return std::unexpected(EngineError::invalid_param(node.id, "base_selection",
                                                              "the base did not render a mask"));
        if ((*m)->width != w || (*m)->height != h)
            return std::unexpected(EngineError::mismatched_dimensions(node.id));
        base = *m;
    }
    auto reserved = reserve_mask_planes(w, h, 3);
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    MaskPlane mask = MaskPlane::create(w, h);
    if (base) {
        std::copy((*base)->data.begin(), (*base)->data.end(), mask.data.begin());
        base.reset();
        if (base_invert) invert_in_place(mask);
    } else if (const RgbaImage* raster = baked_raster(node, inputs)) {
        resample_raster_into_frame(*raster, mask.values(), w, h, frame);
        if (base_invert) invert_in_place(mask);
    } else if (base_invert ||
               (strokes->empty() && !invert && bool_param_or(p, "depth_on", false))) {
        std::fill(mask.data.begin(), mask.data.end(), 1.0f);
    }
    for (const Stroke& stroke : *strokes) {
        if (stroke.points.empty()) continue;
        const auto points = stroke_pixels(stroke, frame);
        if (points.empty()) continue;
        const DabParams dab = stroke_dab(stroke, frame);
        if (stroke.blend) {
            soften_stroke(mask, stroke, points, dab, frame);
        } else if (stroke.erase) {
            MaskPlane cov = MaskPlane::create(w, h);
            draw_stroke_dabs(cov, points, dab, frame.x0, frame.y0);
            erase_by_coverage(mask.values(), cov.values());
        } else {
            draw_stroke_dabs(mask, points, dab, frame.x0, frame.y0);
        }
    }
    return finish_mask(p, inputs, std::move(mask), invert);
}

constexpr OpRow kMasksRows[] = {
    {"tervix.linear_mask", op_linear_mask},
    {"tervix.radial_mask", op_radial_mask},
    {"tervix.range_mask", op_range_mask},
    {"tervix.hue_range_mask", op_hue_range_mask},
    {"tervix.color_range_mask", op_color_range_mask},
    {"tervix.invert_mask", op_invert_mask},
    {"tervix.mask_crop", op_mask_crop},
    {"tervix.brush_mask", op_brush_mask},
};

}  // namespace

// The stroke's points in frame pixels, non-finite ones dropped.
std::vector<std::array<float, 2>> stroke_pixels(const Stroke& stroke, const FrameGeometry& frame) {
    const auto fw = static_cast<float>(frame.fw);
    const auto fh = static_cast<float>(frame.fh);
    std::vector<std::array<float, 2>> out;
    out.reserve(stroke.points.size());
    for (const PointF& p : stroke.points) {
        const std::array<float, 2> q{p[0] * fw, p[1] * fh};
        if (std::isfinite(q[0]) && std::isfinite(q[1])) out.push_back(q);
    }
    return out;
}

// The stroke's dab record at radius r pixels, held finite and at least 1e-4.
DabParams stroke_dab(const Stroke& stroke, const FrameGeometry& frame) {
    float r = stroke.radius * static_cast<float>(std::min(frame.fw, frame.fh));
    if (!(r >= 0.0001f)) r = 0.0001f;
    if (!std::isfinite(r)) r = std::numeric_limits<float>::max();
    DabParams dab;
    dab.radius = r;
    dab.hardness = stroke.hardness;
    dab.flow = stroke.flow;
    dab.texture_scale = stroke.texture_scale;
    dab.texture_depth = stroke.texture_depth;
    dab.texture_angle = stroke.texture_angle;
    dab.kind = brush_tip_kind(stroke.brush);
    return dab;
}

std::optional<graph::Node> base_selection_node(const graph::Node& node) {
    graph::ParamMap params;
    constexpr std::string_view kPrefix = "base.";
    for (const auto& [key, value] : node.params)
        if (key.size() >= kPrefix.size() && key.starts_with(kPrefix))
            params.insert_or_assign(key.substr(kPrefix.size()), value);
    if (params.empty()) return std::nullopt;
    static constexpr std::string_view kShared[] = {"frame_w",  "frame_h",  "frame_x0", "frame_y0",
                                                   "px_scale", "canvas_w", "canvas_h"};
    for (const auto& [key, value] : node.params)
        if (key.starts_with("roi_") || key.starts_with("depth_roi_") ||
            std::find(std::begin(kShared), std::end(kShared), key) != std::end(kShared))
            params.insert_or_assign(key, value);
    graph::Node base = node;
    base.type_id = "tervix.selection_mask";
    base.params = std::move(params);
    return base;
}

std::optional<std::uint64_t> brush_mask_halo(const graph::Node& node, std::uint64_t a,
                                             std::uint64_t b) {
    const graph::ParamMap& p = node.params;
    for (std::string_view key : {"beyond_warp", "frame_w", "canvas_w"})
        if (p.find(key) != p.end()) return std::nullopt;
    auto strokes = read_strokes(exact_text_param(p, "strokes", "[]"));
    if (!strokes) return std::nullopt;
    for (const Stroke& s : *strokes)
        if (!s.points.empty() && s.blend) return std::nullopt;
    if (auto base = base_selection_node(node)) return selection_mask_halo(*base, a, b);
    return 0;
}

std::span<const OpRow> masks_rows() {
    return kMasksRows;
}

std::array<float, 3> srgb_decode_rgb(float r, float g, float b) {
    return {color::decode(r), color::decode(g), color::decode(b)};
}

}  // namespace tervix::engine::ops
