// Operations of the field family: the edge field, morphology, the guided filters of images and
// masks, and the median / percentile filter. Rows joined by the dispatch (see
// engine/ops/families.h).
//
// Conventions: missing or mistyped numbers take the operation's default; an operation with
// nothing to do hands back its input's own handle; every other result is a new buffer of the
// input's size. Working planes beyond the render's estimate are reserved before they are made,
// so that an oversized picture ends with the memory text.
#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/band_requirements.h"
#include "engine/field_kernels.h"
#include "engine/median.h"
#include "engine/morphology.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/families.h"
#include "engine/parallel.h"
#include "engine/placement.h"
#include "engine/plane_filters.h"

namespace tervix::engine::ops {

namespace {

constexpr std::uint64_t kFieldPixelGrain = 1 << 14;

NodeValue zero_mask_1x1() {
    return make_mask_value(MaskPlane::create(1, 1));
}

const SharedImage* image_input(const GatheredInputs& inputs, std::string_view port) {
    const InputEntry* e = find_input(inputs, port);
    return e ? as_image(e->value) : nullptr;
}

// Reserves the bytes of the rest of the operation (working planes and the result), or the memory
// error. The reservation is the cap of everything allocated while it is held.
std::expected<MemoryScopeExit, EngineError> reserve_working(std::uint64_t pixels,
                                                            std::uint64_t bytes_per_pixel) {
    auto reserved = reserve_memory_scoped(sat_mul(pixels, bytes_per_pixel), kWorkingBuffersLabel);
    if (!reserved) return std::unexpected(EngineError::from_memory(std::move(reserved.error())));
    return std::move(*reserved);
}

// ---- edge field ----

EdgeOperator edge_operator_of(std::string_view text) {
    if (text == "laplacian") return EdgeOperator::Laplacian;
    if (text == "scharr") return EdgeOperator::Scharr;
    return EdgeOperator::Sobel;
}

float unit_param(const graph::ParamMap& params, std::string_view name) {
    const float v = number_param_or(params, name, 0.0);
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

OpResult op_edge_field(const graph::Node& node, const GatheredInputs& inputs) {
    std::vector<float> field;
    std::uint64_t w = 0, h = 0;
    if (const SharedMask* m = mask_input(inputs, "field")) {
        w = (*m)->width;
        h = (*m)->height;
        field.resize(w * h);
        const float* src = (*m)->data.data();
        parallel_rows(w * h, kFieldPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i) field[i] = clamp01(src[i]);
        });
    } else if (const SharedImage* img = image_input(inputs, "in")) {
        w = (*img)->width;
        h = (*img)->height;
        field.resize(w * h);
        const float* px = (*img)->data.data();
        parallel_rows(w * h, kFieldPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i)
                field[i] = edge_luma(px[4 * i], px[4 * i + 1], px[4 * i + 2]);
        });
    } else {
        return zero_mask_1x1();
    }
    if (w == 0 || h == 0) return make_mask_value(MaskPlane::create(w, h));
    auto op_text = text_param_or_default(node, "operator");
    if (!op_text) return std::unexpected(std::move(op_text.error()));
    const EdgeOperator op = edge_operator_of(*op_text);

    const float sigma = edge_field_sigma(node, w, h);
    std::vector<float> taps{1.0f};
    if (sigma > 0.05f) {
        const auto k = saturating_cast<std::int64_t>(std::ceil(3.0f * sigma));
        taps = gaussian_weights(sigma, -k, k);
        float sum = 0.0f;
        for (const float t : taps) sum += t;
        for (float& t : taps) t /= sum;
    }
    if (taps.size() > 1) {
        std::vector<float> tmp(w * h);
        const std::uint64_t k = taps.size() / 2;
        convolve_plane_1d(field, tmp, w, h, taps, k, false);
        convolve_plane_1d(tmp, field, w, h, taps, k, true);
    }
    const float gain = edge_step_gain(taps, op);
    const float threshold = unit_param(node.params, "threshold");
    const float softness = unit_param(node.params, "softness");

    MaskPlane out = MaskPlane::create(w, h);
    parallel_for_each_row(h, [&](std::uint64_t y) {
        float* o = out.row(y);
        for (std::uint64_t x = 0; x < w; ++x)
            o[x] =
                edge_response(edge_operator_at(field, w, h, x, y, op), gain, threshold, softness);
    });
    return make_mask_value(std::move(out));
}

// ---- morphology ----

OpResult op_morphology(const graph::Node& node, const GatheredInputs& inputs) {
    const SharedMask* in = mask_input(inputs, "in");
    if (!in) return zero_mask_1x1();
    auto mode = text_param_or_default(node, "mode");
    if (!mode) return std::unexpected(std::move(mode.error()));
    auto shape = text_param_or_default(node, "shape");
    if (!shape) return std::unexpected(std::move(shape.error()));
    auto coverage = text_param_or_default(node, "coverage");
    if (!coverage) return std::unexpected(std::move(coverage.error()));
    const bool round = *shape != "square";
    const bool hard = *coverage == "hard";
    const std::uint64_t radius = morphology_radius_px(node);

    const MaskPlane& src = **in;
    const std::uint64_t n = src.pixel_count();
    if (radius == 0 && !hard && std::all_of(src.data.begin(), src.data.end(), [](float v) {
            return v >= 0.0f && v <= 1.0f;
        }))
        return NodeValue{*in};

    // The pass planes (at most four alive in a square pass) and the result.
    auto reserved = reserve_working(n, 5 * sizeof(float));
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    std::vector<float> plane(n);
    parallel_rows(n, kFieldPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float v = clamp01(src.data[i]);
            plane[i] = hard ? (v >= 0.5f ? 1.0f : 0.0f) : v;
        }
    });
    std::vector<bool> passes;  // true: dilation
    if (*mode == "dilate")
        passes = {true};
    else if (*mode == "open")
        passes = {false, true};
    else if (*mode == "close")
        passes = {true, false};
    else
        passes = {false};
    for (const bool dilate : passes)
        plane = morphology_pass(plane, src.width, src.height, radius, round, dilate);

    MaskPlane out = MaskPlane::create(src.width, src.height);
    std::copy(plane.begin(), plane.end(), out.data.begin());
    return make_mask_value(std::move(out));
}

// ---- guided filters ----

float guided_epsilon(const graph::ParamMap& params) {
    const float e = number_param_or(params, "epsilon", 0.01);
    return std::isnan(e) ? 0.01f : std::clamp(e, 0.0f, 100.0f);
}

// The radius the filter runs at, or 0 when it does not run.
float guided_run_radius(const graph::Node& node, std::uint64_t w, std::uint64_t h) {
    if (w == 0 || h == 0) return 0.0f;
    const float r = guided_filter_radius_px(node, w, h);
    return r > 0.001f ? r : 0.0f;
}

OpResult op_guided_filter(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    const std::uint64_t w = src.width, h = src.height;
    const float r = guided_run_radius(node, w, h);
    if (r == 0.0f) return NodeValue{*in};

    SharedImage guide = *in;
    if (const SharedImage* g = image_input(inputs, "guide"))
        guide = match_plane_size(*g, w, h, 0, h);
    const std::uint64_t n = src.pixel_count();
    std::array<OwnedArray<float>, 3> targets = encoded_rgb_planes(src);
    const std::span<float> spans[] = {
        {targets[0].data(), n}, {targets[1].data(), n}, {targets[2].data(), n}};
    // An input that guides itself hands its own planes as the guide (the filter reads a guide
    // row before it writes the targets' row).
    std::array<OwnedArray<float>, 3> other;
    std::span<const float> g[3] = {spans[0], spans[1], spans[2]};
    if (guide != *in) {
        other = encoded_rgb_planes(*guide);
        for (std::size_t c = 0; c < 3; ++c) g[c] = {other[c].data(), n};
    }
    guided_filter_planes(spans, g[0], g[1], g[2], w, h, r, guided_epsilon(node.params), false);
    RgbaImage out = RgbaImage::create_uninit(w, h);
    srgb_write_back(src, out, spans[0], spans[1], spans[2]);
    return make_image_value(std::move(out));
}

OpResult op_guided_filter_mask(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    const std::uint64_t w = src.width, h = src.height;
    const std::uint64_t n = src.pixel_count();
    MaskPlane out = MaskPlane::create(w, h);
    if (const SharedMask* t = mask_input(inputs, "target")) {
        const std::vector<float> resized = resize_mask_plane(**t, w, h);
        std::copy(resized.begin(), resized.end(), out.data.begin());
    }
    const auto clamp_all = [&] {
        float* v = out.data.data();
        parallel_rows(n, kFieldPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i) v[i] = clamp01(v[i]);
        });
    };
    clamp_all();
    const float r = guided_run_radius(node, w, h);
    if (r > 0.0f) {
        const std::array<OwnedArray<float>, 3> guides = encoded_rgb_planes(src);
        const std::span<float> target[] = {{out.data.data(), n}};
        guided_filter_planes(target, {guides[0].data(), n}, {guides[1].data(), n},
                             {guides[2].data(), n}, w, h, r, guided_epsilon(node.params), true);
        clamp_all();
    }
    return make_mask_value(std::move(out));
}

// ---- median ----

OpResult op_median(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const RgbaImage& src = **in;
    const std::uint64_t w = src.width, h = src.height;
    const std::uint64_t r = median_radius_px(node, w, h);
    if (w == 0 || h == 0 || r == 0) return NodeValue{*in};
    float pct = number_param_or(node.params, "percentile", 50.0);
    if (!std::isfinite(pct)) pct = 50.0f;
    pct = std::clamp(pct, 0.0f, 100.0f) / 100.0f;
    auto rank = text_param_or_default(node, "rank");
    if (!rank) return std::unexpected(std::move(rank.error()));

    const std::uint64_t n = src.pixel_count();
    const bool channel = *rank == "channel";
    // The result, the keys, and in channel mode a channel plane, its filtered plane and the two
    // planes of an extreme's pass.
    auto reserved = reserve_working(n, 4 * sizeof(float) + 2 + (channel ? 4 * sizeof(float) : 0));
    if (!reserved) return std::unexpected(std::move(reserved.error()));
    RgbaImage out = src.clone();
    std::vector<std::uint16_t> keys(n);
    const float* px = src.data.data();
    if (channel) {
        std::vector<float> plane(n);
        for (std::uint64_t c = 0; c < 3; ++c) {
            median_channel_keys({px, 4 * n}, 4, c, plane);
            parallel_rows(n, kFieldPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
                for (std::uint64_t i = i0; i < i1; ++i) keys[i] = perceptual_key(plane[i]);
            });
            const std::vector<float> filtered = percentile_filter_plane(plane, keys, w, h, r, pct);
            float* o = out.data.data();
            parallel_rows(n, kFieldPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
                for (std::uint64_t i = i0; i < i1; ++i) o[4 * i + c] = filtered[i];
            });
        }
        return make_image_value(std::move(out));
    }
    parallel_rows(n, kFieldPixelGrain, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i)
            keys[i] = luma_key(px[4 * i], px[4 * i + 1], px[4 * i + 2]);
    });
    const std::int64_t ri = static_cast<std::int64_t>(r);
    const std::vector<std::uint64_t> extents = disk_row_extents(r, -ri, ri);
    const std::vector<std::array<std::int64_t, 2>> offsets = disk_offsets(r);
    parallel_for_each_row(h, [&](std::uint64_t y) {
        percentile_row_kernel_luma(y, keys, w, h, extents, pct, offsets, src, {out.row(y), 4 * w});
    });
    return make_image_value(std::move(out));
}

constexpr OpRow kFieldRows[] = {
    {"tervix.edge_field", op_edge_field},
    {"tervix.morphology", op_morphology},
    {"tervix.guided_filter", op_guided_filter},
    {"tervix.guided_filter_mask", op_guided_filter_mask},
    {"tervix.median", op_median},
};

}  // namespace

std::span<const OpRow> field_rows() {
    return kFieldRows;
}

}  // namespace tervix::engine::ops
