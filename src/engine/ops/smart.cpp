// Operations of the smart family (rows joined by the dispatch; see engine/ops/families.h): the
// smart mask (a segmentation raster thresholded, grown or shrunk and feathered), the matte mask
// (a matte raster placed and feathered) and the inpaint placement (a filled picture placed on the
// frame where a hole is defined).
//
// The rasters come from outside the engine at their own size; placement addresses full-frame
// rows, so each band of a banded render receives exactly its rows.
#include "engine/ops/smart.h"

#include <algorithm>
#include <cmath>

#include "engine/band_state.h"
#include "engine/mask_frame.h"
#include "engine/mask_kernels.h"
#include "engine/numeric.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/ops/selection.h"
#include "engine/parallel.h"
#include "engine/placement.h"
#include "engine/plane_filters.h"
#include "engine/plane_helpers.h"

namespace tervix::engine::ops {

namespace {

// The first "raster" input holding an image with pixels.
SharedImage raster_input(const GatheredInputs& inputs) {
    const InputEntry* e = find_input(inputs, "raster");
    if (!e) return nullptr;
    const SharedImage* img = as_image(e->value);
    if (!img || (*img)->width == 0 || (*img)->height == 0) return nullptr;
    return *img;
}

float feather_percent(const graph::ParamMap& p) {
    return std::clamp(finite_number_param(p, "feather", 0.0), 0.0f, 100.0f);
}

std::uint64_t radius_px(float fraction, const FrameDims& frame) {
    const auto side = static_cast<float>(std::min(frame.width, frame.height));
    return std::max<std::uint64_t>(1, saturating_cast<std::uint64_t>(fraction * side));
}

// The raster's first channel into the mask (w x h), rows addressed in the full frame.
void place_matte(const RgbaImage& raster, MaskPlane& mask, const FrameDims& frame) {
    const std::vector<RasterColumn> columns = raster_columns(raster.width, mask.width);
    const RasterResize resize{&raster, frame.row_offset, mask.width, frame.height, columns.data()};
    parallel_for_each_row(mask.height,
                          [&](std::uint64_t y) { resample_row_plane(resize, y, mask.row(y)); });
}

// Three box passes at the radius, the first continuing `lag`.
void feather_passes(MaskPlane& mask, std::span<float> scratch, std::uint64_t radius,
                    std::uint64_t lag) {
    for (int i = 0; i < 3; ++i)
        lag = box_blur_plane(mask.values(), scratch, mask.width, mask.height, radius, lag);
}

bool all_zero(const MaskPlane& mask) {
    return std::all_of(mask.data.begin(), mask.data.end(), [](float v) { return v == 0.0f; });
}

// Fetches "in" (an empty mask for a picture without pixels), reserves the operation's planes and
// hands the picture, a zero mask of its size and the frame to `body`.
template <class Body>
OpResult on_zero_mask(const graph::Node& node, const GatheredInputs& inputs, const Body& body) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const RgbaImage& image = **in;
    const std::uint64_t w = image.width, h = image.height;
    if (w == 0 || h == 0) return make_mask_value(MaskPlane::create(w, h));
    // The mask, the blur scratch and the regions' scratch.
    auto reserved = reserve_mask_planes(w, h, 3);
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    return body(image, MaskPlane::create(w, h), band_frame_or_image_dims(w, h));
}

OpResult op_matte_mask(const graph::Node& node, const GatheredInputs& inputs) {
    const bool banded = band_frame_copy().has_value();
    return on_zero_mask(
        node, inputs,
        [&](const RgbaImage& image, MaskPlane mask, const FrameDims& frame) -> OpResult {
            const graph::ParamMap& p = node.params;
            const SharedImage raster = raster_input(inputs);
            if (raster) place_matte(*raster, mask, frame);
            if (auto r = apply_node_regions(node, inputs, image, mask); !r)
                return std::unexpected(std::move(r.error()));
            const float feather = feather_percent(p);
            // An all-zero full-frame mask without a raster stays zero under the blur.
            if (feather > 0.0f && (raster || banded || !all_zero(mask))) {
                OwnedArray<float> scratch = working_plane(mask.pixel_count());
                feather_passes(mask, {scratch.data(), scratch.size()},
                               radius_px(feather / 100.0f * 0.06f, frame), 0);
            }
            return finish_mask(p, inputs, std::move(mask), bool_param_or(p, "invert", false));
        });
}

OpResult op_smart_mask(const graph::Node& node, const GatheredInputs& inputs) {
    return on_zero_mask(
        node, inputs,
        [&](const RgbaImage& image, MaskPlane mask, const FrameDims& frame) -> OpResult {
            const graph::ParamMap& p = node.params;
            const bool invert = bool_param_or(p, "invert", false);
            const SharedImage raster = raster_input(inputs);
            if (!raster) {
                if (auto r = apply_node_regions(node, inputs, image, mask); !r)
                    return std::unexpected(std::move(r.error()));
                // Without a segmentation an inverted smart mask selects everything.
                if (invert) std::fill(mask.data.begin(), mask.data.end(), 1.0f);
                apply_depth_gate(p, inputs, mask);
                return make_mask_value(std::move(mask));
            }
            place_matte(*raster, mask, frame);
            const float t = std::clamp(
                std::clamp(finite_number_param(p, "threshold", 50.0), 0.0f, 100.0f) / 100.0f, 0.05f,
                0.95f);
            map_plane(mask.values(), [=](float v) { return smart_threshold_kernel(v, t); });
            OwnedArray<float> scratch = working_plane(mask.pixel_count());
            const std::span<float> scratch_span(scratch.data(), scratch.size());
            std::uint64_t lag = 0;
            const float expand = std::clamp(finite_number_param(p, "expand", 0.0), -100.0f, 100.0f);
            if (expand != 0.0f) {
                const std::uint64_t r = radius_px(std::fabs(expand) / 100.0f * 0.08f, frame);
                lag = box_blur_plane(mask.values(), scratch_span, mask.width, mask.height, r, 0);
                const float c = expand > 0.0f ? 0.12f : 0.88f;
                map_plane(mask.values(), [=](float v) { return smart_expand_kernel(v, c); });
            }
            if (auto r = apply_node_regions(node, inputs, image, mask); !r)
                return std::unexpected(std::move(r.error()));
            const float feather = feather_percent(p);
            if (feather > 0.0f) {
                std::fill(scratch.begin(), scratch.end(), 0.0f);
                feather_passes(mask, scratch_span, radius_px(feather / 100.0f * 0.06f, frame), lag);
            }
            return finish_mask(p, inputs, std::move(mask), invert);
        });
}

OpResult op_inpaint(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const std::uint64_t w = (*in)->width, h = (*in)->height;
    const bool hole = exact_text_param(node.params, "hole", "wire") == "layer" ||
                      find_input(inputs, "mask") != nullptr;
    const SharedImage raster = raster_input(inputs);
    if (!hole || !raster || w == 0 || h == 0) return NodeValue{*in};
    const FrameDims frame = band_frame_or_image_dims(w, h);
    if (raster->width != w || raster->height != frame.height) {
        RgbaImage out = RgbaImage::create(w, h);
        const std::vector<RasterColumn> columns = raster_columns(raster->width, w);
        const RasterResize resize{raster.get(), frame.row_offset, w, frame.height, columns.data()};
        parallel_for_each_row(h,
                              [&](std::uint64_t y) { resample_row_rgba(resize, y, out.row(y)); });
        return make_image_value(std::move(out));
    }
    if (h == frame.height) return NodeValue{raster};
    return NodeValue{plane_rows(raster, frame.row_offset, h)};
}

constexpr OpRow kSmartRows[] = {
    {"tervix.smart_mask", op_smart_mask},
    {"tervix.matte_mask", op_matte_mask},
    {"tervix.inpaint", op_inpaint},
};

}  // namespace

std::uint64_t matte_feather_px(const graph::Node& node, std::uint64_t width, std::uint64_t height) {
    return radius_px(feather_percent(node.params) / 100.0f * 0.06f,
                     band_frame_or_image_dims(width, height));
}

std::uint64_t matte_expand_px(const graph::Node& node, std::uint64_t width, std::uint64_t height) {
    const float e = std::clamp(finite_number_param(node.params, "expand", 0.0), -100.0f, 100.0f);
    return radius_px(std::fabs(e) / 100.0f * 0.08f, band_frame_or_image_dims(width, height));
}

std::span<const OpRow> smart_rows() {
    return kSmartRows;
}

}  // namespace tervix::engine::ops
