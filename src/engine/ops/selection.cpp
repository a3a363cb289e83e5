// Operations of the selection family (rows joined by the dispatch; see engine/ops/families.h):
// the selection mask, with the placement beyond a layer warp and the region fold that the brush,
// smart and matte masks share with it.
//
// Every shape, distance and radius is measured in the whole frame (mask_frame.h), so a band, or a
// canvas enlarged beyond a warp, gets the same pixels as that part of a full-frame render.
#include "engine/ops/selection.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/layer_warp.h"
#include "engine/mask_frame.h"
#include "engine/mask_kernels.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/params/lists.h"
#include "engine/params/regions.h"
#include "engine/regions.h"

namespace tervix::engine::ops {

namespace {

bool has_param(const graph::ParamMap& p, std::string_view key) {
    return p.find(key) != p.end();
}

// "antialias" switched off only by an explicit false or 0.
bool antialias_off(const graph::ParamMap& p) {
    auto it = p.find("antialias");
    if (it == p.end()) return false;
    if (const bool* b = it->second.as_bool()) return !*b;
    if (const double* n = it->second.as_number()) return *n == 0.0;
    return false;
}

bool is_baked(const graph::ParamMap& p) {
    const std::string_view id = exact_text_param(p, "matte_id", "");
    return id.size() >= 6 && id.starts_with("baked:");
}

// The first "raster" input, when it holds an image.
const RgbaImage* raster_image(const GatheredInputs& inputs) {
    const InputEntry* e = find_input(inputs, "raster");
    if (!e) return nullptr;
    const SharedImage* img = as_image(e->value);
    return img ? img->get() : nullptr;
}

bool reads_picture(std::string_view regions_text) {
    auto regions = parse_regions_json(regions_text);
    if (!regions) return false;
    return std::any_of(regions->begin(), regions->end(),
                       [](const Region& r) { return region_reads_picture(r); });
}

bool has_contrast_range(std::span<const Region> regions) {
    return std::any_of(regions.begin(), regions.end(), [](const Region& r) {
        const auto* range = std::get_if<RangeRegion>(&r);
        return range && range->channel == "contrast";
    });
}

// The picture padded by its edge pixels into a (w + 2 mx) x (h + 2 my) canvas.
RgbaImage pad_by_edges(const RgbaImage& in, std::uint64_t mx, std::uint64_t my) {
    RgbaImage out = RgbaImage::create(in.width + 2 * mx, in.height + 2 * my);
    parallel_for_each_row(out.height, [&](std::uint64_t y) {
        const std::uint64_t sy =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(y) - static_cast<std::int64_t>(my),
                                     0, static_cast<std::int64_t>(in.height) - 1);
        const float* src = in.row(sy);
        float* dst = out.row(y);
        for (std::uint64_t x = 0; x < out.width; ++x) {
            const std::uint64_t sx = std::clamp<std::int64_t>(
                static_cast<std::int64_t>(x) - static_cast<std::int64_t>(mx), 0,
                static_cast<std::int64_t>(in.width) - 1);
            std::copy(src + 4 * sx, src + 4 * sx + 4, dst + 4 * x);
        }
    });
    return out;
}

// Polish strokes: foreground, background and feather, in order.
void apply_polish_strokes(std::span<float> plane, std::span<const PolishStroke> strokes,
                          std::uint64_t w, std::uint64_t h, const FrameGeometry& frame, float s) {
    if (strokes.empty()) return;
    OwnedArray<float> scratch = working_plane(w * h);
    const std::span<float> cov(scratch.data(), scratch.size());
    for (const PolishStroke& stroke : strokes) {
        if (stroke.points.empty()) continue;
        std::fill(cov.begin(), cov.end(), 0.0f);
        stamp_region_brush(stroke.points, stroke.radius, w, h, cov, frame);
        if (stroke.mode == "foreground") {
            apply_foreground_stroke(plane, cov);
        } else if (stroke.mode == "background") {
            apply_background_stroke(plane, cov);
        } else if (stroke.mode == "feather") {
            const auto radius =
                std::max<std::int64_t>(1, saturating_round<std::int32_t>(s * stroke.radius));
            OwnedArray<float> blurred = working_plane(w * h);
            std::copy(plane.begin(), plane.begin() + static_cast<std::ptrdiff_t>(w * h),
                      blurred.begin());
            box_blur_twice({blurred.data(), blurred.size()}, w, h,
                           static_cast<std::uint64_t>(radius));
            apply_feather_stroke(plane, {blurred.data(), blurred.size()}, cov);
        }
    }
}

}  // namespace

std::pair<std::uint64_t, std::uint64_t> mask_canvas_size(const graph::ParamMap& params,
                                                         std::uint64_t width,
                                                         std::uint64_t height) {
    const auto number = [&](std::string_view key) -> std::optional<double> {
        auto it = params.find(key);
        if (it == params.end() || !it->second.as_number()) return std::nullopt;
        return *it->second.as_number();
    };
    const auto cw = number("canvas_w");
    const auto ch = number("canvas_h");
    if (cw && ch && *cw >= 1.0 && *ch >= 1.0)
        return {saturating_cast<std::uint64_t>(*cw), saturating_cast<std::uint64_t>(*ch)};
    return {width, height};
}

std::optional<OpResult> render_beyond_warp(const graph::Node& node, const GatheredInputs& inputs,
                                           OpFn op) {
    auto spec = node.params.find("beyond_warp");
    if (spec == node.params.end() || !spec->second.as_text()) return std::nullopt;
    auto in = input_image(inputs, "in", node.id);
    if (!in) return OpResult(std::unexpected(in.error()));
    const std::uint64_t w = (*in)->width;
    const std::uint64_t h = (*in)->height;
    const LayerWarpMargins m = layer_warp_margins(node, *spec->second.as_text(), w, h);
    if (m.x == 0 && m.y == 0) return OpResult(make_mask_value(MaskPlane::create(0, 0)));
    graph::Node copy = node;
    copy.params.erase("beyond_warp");
    copy.params["frame_w"] = graph::ParamValue::Number(static_cast<double>(w));
    copy.params["frame_h"] = graph::ParamValue::Number(static_cast<double>(h));
    copy.params["frame_x0"] = graph::ParamValue::Number(-static_cast<double>(m.x));
    copy.params["frame_y0"] = graph::ParamValue::Number(-static_cast<double>(m.y));
    const bool needs_picture = reads_picture(exact_text_param(copy.params, "regions", "")) ||
                               reads_picture(exact_text_param(copy.params, "base.regions", "")) ||
                               bool_param_or(copy.params, "feather_guided", false) ||
                               bool_param_or(copy.params, "base.feather_guided", false);
    if (!needs_picture) {
        copy.params["canvas_w"] = graph::ParamValue::Number(static_cast<double>(w + 2 * m.x));
        copy.params["canvas_h"] = graph::ParamValue::Number(static_cast<double>(h + 2 * m.y));
        return op(copy, inputs);
    }
    const SharedImage padded = std::make_shared<const RgbaImage>(pad_by_edges(**in, m.x, m.y));
    GatheredInputs padded_inputs;
    padded_inputs.reserve(inputs.size());
    for (const InputEntry& e : inputs)
        padded_inputs.push_back(e.name == "in" ? InputEntry{e.name, NodeValue{padded}} : e);
    return op(copy, padded_inputs);
}

std::expected<void, EngineError> apply_node_regions(const graph::Node& node,
                                                    const GatheredInputs& inputs,
                                                    const RgbaImage& image, MaskPlane& plane) {
    auto regions = read_selection_regions(exact_text_param(node.params, "regions", "[]"));
    if (!regions)
        return std::unexpected(EngineError::invalid_param(node.id, "regions", regions.error()));
    if (regions->empty()) return {};
    const FrameGeometry frame = frame_geometry_from_band(plane.width, plane.height);
    const auto depth = op_depth_plane(node.params, inputs, plane.width, plane.height);
    rasterize_regions(plane.values(), *regions, image, depth ? &*depth : nullptr, plane.width,
                      plane.height, frame);
    return {};
}

OpResult op_selection_mask(const graph::Node& node, const GatheredInputs& inputs) {
    if (auto placed = render_beyond_warp(node, inputs, op_selection_mask))
        return std::move(*placed);
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const graph::ParamMap& p = node.params;
    const auto [w, h] = mask_canvas_size(p, (*in)->width, (*in)->height);
    const FrameGeometry frame = frame_geometry(p, w, h);
    const auto s = static_cast<float>(std::min(frame.fw, frame.fh));
    auto regions = read_selection_regions(exact_text_param(p, "regions", "[]"));
    if (!regions)
        return std::unexpected(EngineError::invalid_param(node.id, "regions", regions.error()));
    const bool guided = bool_param_or(p, "feather_guided", false);
    // The output and the working planes (region scratch, distances or blur copies, stroke
    // coverage; the guided feather's guide and filter planes; the contrast channel's grey
    // pictures), reserved before any is made so that an oversized selection ends with the
    // memory error.
    std::uint64_t planes = 5;
    if (guided) planes += kGuidedFeatherPlanes;
    if (has_contrast_range(*regions)) planes += kContrastChannelPlanes;
    auto reserved = reserve_mask_planes(w, h, planes);
    if (!reserved) return std::unexpected(std::move(reserved.error()));

    const auto depth = op_depth_plane(p, inputs, w, h);
    const float feather = number_param_or(p, "feather", 0.0);
    const float grow = number_param_or(p, "grow", 0.0);
    const float smooth = number_param_or(p, "smooth", 0.0);
    const bool invert = bool_param_or(p, "invert", false);
    MaskPlane mask = MaskPlane::create(w, h);
    const std::span<float> plane = mask.values();

    std::vector<Region> drawn = std::move(*regions);
    if (const RgbaImage* raster = raster_image(inputs)) {
        resample_raster_into_frame(*raster, plane, w, h, frame);
        if (!is_baked(p)) {
            apply_matte_contrast(plane, number_param_or(p, "matte_contrast", 25.0));
            drawn.clear();
        }
    }
    const auto sw = static_cast<std::int64_t>(std::min<std::uint64_t>(w, INT64_MAX));
    const auto sh = static_cast<std::int64_t>(std::min<std::uint64_t>(h, INT64_MAX));
    const bool outside = frame.x0 < 0 || frame.y0 < 0 || frame_index(frame.fw, -frame.x0) < sw ||
                         frame_index(frame.fh, -frame.y0) < sh;
    if (outside) drawn = extend_edge_marquees(drawn);
    rasterize_regions(plane, drawn, **in, depth ? &*depth : nullptr, w, h, frame);

    grow_selection(plane, w, h, s * (grow * 0.05f));
    smooth_selection(plane, w, h, saturating_round<std::uint64_t>(s * (smooth * 0.03f)));
    auto strokes = read_polish_strokes(exact_text_param(p, "strokes", "[]"));
    if (!strokes)
        return std::unexpected(EngineError::invalid_param(node.id, "strokes", strokes.error()));
    apply_polish_strokes(plane, *strokes, w, h, frame, s);
    const auto n = saturating_round<std::uint64_t>(s * (feather * 0.05f));
    if (guided)
        guided_feather(plane, **in, w, h, n);
    else
        box_blur_twice(plane, w, h, n);
    if (const auto ramp = selection_ramp_shape(number_param_or(p, "ramp", 0.0))) {
        const RampShape r = *ramp;
        map_plane(plane, [=](float v) { return selection_ramp_kernel(v, r.centre, r.slope); });
    }
    if (antialias_off(p)) map_plane(plane, [](float v) { return v >= 0.5f ? 1.0f : 0.0f; });
    return finish_mask(p, inputs, std::move(mask), invert);
}

std::optional<std::uint64_t> selection_mask_halo(const graph::Node& node, std::uint64_t a,
                                                 std::uint64_t b) {
    const graph::ParamMap& p = node.params;
    if (has_param(p, "beyond_warp") || has_param(p, "frame_w") || has_param(p, "canvas_w"))
        return std::nullopt;
    if (regions_need_full_frame(node) || bool_param_or(p, "feather_guided", false))
        return std::nullopt;
    auto strokes = read_polish_strokes(exact_text_param(p, "strokes", "[]"));
    if (!strokes) return std::nullopt;
    const auto m = static_cast<float>(std::min(a, b));
    std::uint64_t sum = 0;
    const float l = std::fabs(number_param_or(p, "grow", 0.0) * 0.05f * m);
    if (l >= 0.01f)
        sum = sat_add(sum, sat_add(saturating_cast<std::uint64_t>(std::ceil(l + 0.5f)), 2));
    sum = sat_add(sum, sat_mul(2, saturating_round<std::uint64_t>(
                                      max0(number_param_or(p, "smooth", 0.0)) * 0.03f * m)));
    for (const PolishStroke& s : *strokes)
        if (s.mode == "feather" && !s.points.empty())
            sum = sat_add(sum, sat_mul(2, std::max<std::uint64_t>(
                                              1, saturating_round<std::uint64_t>(s.radius * m))));
    sum = sat_add(sum, sat_mul(2, saturating_round<std::uint64_t>(
                                      m * max0(number_param_or(p, "feather", 0.0)) * 0.05f)));
    return sum != 0 ? sat_add(sum, 1) : 0;
}

bool regions_need_full_frame(const graph::Node& node) {
    return regions_need_whole_frame(exact_text_param(node.params, "regions", "[]"));
}

namespace {

constexpr OpRow kSelectionRows[] = {
    {"tervix.selection_mask", op_selection_mask},
};

}  // namespace

std::span<const OpRow> selection_rows() {
    return kSelectionRows;
}

}  // namespace tervix::engine::ops
