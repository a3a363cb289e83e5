#include "engine/pointwise.h"

#include <algorithm>
#include <vector>

#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Rows handed to the steps at once: about this many bytes, so that a block written by one step is
// still in the core's cache when the next step reads it.
constexpr std::uint64_t kBlockBytes = 192 * 1024;

}  // namespace

PreparePointwise find_pointwise(std::string_view type_id) {
    const OpFacts* facts = find_op_facts(type_id);
    return facts ? facts->pointwise : nullptr;
}

std::uint64_t pointwise_frame_pixels(const RgbaImage& in) {
    const FrameDims frame = band_frame_or_image_dims(in.width, in.height);
    return sat_mul(frame.width, frame.height);
}

SharedImage run_pointwise_steps(const SharedImage& in, std::span<const PointwiseStep> steps) {
    std::vector<const PointwiseRowsFn*> active;
    for (const PointwiseStep& step : steps)
        if (step.rows) active.push_back(&step.rows);
    if (active.empty()) return in;
    const RgbaImage& src = *in;
    RgbaImage out = RgbaImage::create_uninit(src.width, src.height);
    const std::uint64_t row_bytes = std::max<std::uint64_t>(1, src.width * 4 * sizeof(float));
    const std::uint64_t block = std::max<std::uint64_t>(1, kBlockBytes / row_bytes);
    parallel_rows(src.height, [&](std::uint64_t y0, std::uint64_t y1) {
        // A single step takes its whole range at once: nothing reads its blocks after it, and a
        // range of many rows is stored past the caches (kStreamedRangeBytes).
        if (active.size() == 1) {
            (*active.front())(src, out, y0, y1);
            return;
        }
        for (std::uint64_t b = y0; b < y1; b += block) {
            const std::uint64_t e = std::min(y1, b + block);
            (*active.front())(src, out, b, e);
            for (std::size_t k = 1; k < active.size(); ++k) (*active[k])(out, out, b, e);
        }
    });
    return std::make_shared<const RgbaImage>(std::move(out));
}

OpResult pointwise_op(const graph::Node& node, const GatheredInputs& inputs,
                      PreparePointwise prepare) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const PointwiseStep step = prepare(node.params, pointwise_frame_pixels(**in));
    return NodeValue{std::in_place_index<0>, run_pointwise_steps(*in, {&step, 1})};
}

}  // namespace tervix::engine
