/*
 * Builds the hand-made graphs, images and masks of the executor tests, together with a table of
 * small operations that stand behind the "test." node types. An executor given test_ops() finds an
 * operation by the type id of a node made here, and each operation reads its inputs and parameters
 * by name. Two pieces of process-wide state report back to the tests: the counter behind
 * op_calls() and the flag behind worker_ran_alloc(). Both are atomic because operations may run on
 * pool workers.
 */
#include "executor_fixtures.h"

#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "engine/op_context.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "worker_joins.h"

namespace tervix::engine::test {

graph::Node make_node(std::string id, std::string type_id, std::vector<PortSpec> inputs,
                      std::vector<PortSpec> outputs, graph::ParamMap params) {
    graph::Node n;
    n.id = std::move(id);
    n.type_id = std::move(type_id);
    n.inputs = std::move(inputs);
    n.outputs = std::move(outputs);
    n.params = std::move(params);
    return n;
}

graph::Node gain_node(std::string id, double gain) {
    return make_node(std::move(id), "test.gain",
                     {{"in", PortKind::Image, false}, {"mask", PortKind::Mask, true}},
                     {{"out", PortKind::Image, false}},
                     {{"gain", graph::ParamValue::Number(gain)}});
}

graph::Node catalog_node(std::string_view type_id, std::string id) {
    auto n = graph::Node::from_type(graph::engine_node_registry(), type_id, std::move(id), false);
    // Throws instead of returning an error, so a misspelt type id ends the test here and not later
    // as a puzzling render failure.
    if (!n) throw std::runtime_error("unknown catalogue type");
    return std::move(*n);
}

SharedImage solid_image(std::uint64_t w, std::uint64_t h, RgbaPixel pixel) {
    return std::make_shared<const RgbaImage>(RgbaImage::filled(w, h, pixel));
}

SharedImage ramp_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            // The remainder 0..16 over 16 gives steps of 1/16 from 0 to 1, which floats hold
            // exactly. At (2, 1) it is 27 % 17 = 10, so v is 0.625 and the pixel is (0.625, 0.375,
            // 0.3125, 1).
            const float v = static_cast<float>((x * 7 + y * 13) % 17) / 16.0f;
            img.set_pixel(x, y, {v, 1.0f - v, v * 0.5f, 1.0f});
        }
    return std::make_shared<const RgbaImage>(std::move(img));
}

RgbaImage coordinate_image(std::uint64_t w, std::uint64_t h) {
    RgbaImage img = RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            img.set_pixel(x, y, {fx, fy, fx + 10.0f * fy, 1.0f - 0.01f * fx});
        }
    return img;
}

SharedMask solid_mask(std::uint64_t w, std::uint64_t h, float value) {
    MaskPlane m = MaskPlane::create(w, h);
    for (float& v : m.values()) v = value;
    return std::make_shared<const MaskPlane>(std::move(m));
}

SharedMask mask_of(std::uint64_t w, std::uint64_t h, std::vector<float> values) {
    MaskPlane m = MaskPlane::create(w, h);
    // Values are in row order. Surplus ones are ignored, and cells without one keep what create
    // gave them.
    for (std::size_t i = 0; i < values.size() && i < m.data.size(); ++i) m.data[i] = values[i];
    return std::make_shared<const MaskPlane>(std::move(m));
}

OpCalls& op_calls() {
    // One counter for the whole process, shared by every executor and thread, so a test that
    // expects an exact count has to start from a known value.
    static OpCalls calls;
    return calls;
}

namespace {

std::atomic<bool> g_worker_ran{false};

// Counts the call before looking up "in", so a call that fails for want of its input is counted
// too. The optional "mask" port of gain_node is not read here.
OpResult gain_op(const graph::Node& node, const GatheredInputs& inputs) {
    op_calls().gain += 1;
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const float g = number_param_or(node.params, "gain", 1.0);
    // The input is shared and const, possibly with the cache, so the gain is applied to a copy.
    RgbaImage out = (*in)->clone();
    for (float& v : out.values()) v *= g;
    return make_image_value(std::move(out));
}

OpResult alloc_op(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    // The cast drops the fraction, so a factor of 2.9 widens the image twice.
    const auto factor = static_cast<std::uint64_t>(number_param_or(node.params, "factor", 1.0));
    RgbaImage big = RgbaImage::create((*in)->width * factor, (*in)->height);
    (void)big;
    // Hands back the input's own buffer, so the big image matters only for the memory it asks for.
    return NodeValue{*in};
}

OpResult worker_alloc_op(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const std::uint64_t w = (*in)->width * 64;
    const std::uint64_t h = (*in)->height;
    const auto caller = std::this_thread::get_id();
    // Cleared on every call, so that worker_ran_alloc() speaks of the latest run alone.
    g_worker_ran = false;
    WorkerJoins worker_joins;
    parallel_rows(256, 1, [&](std::uint64_t, std::uint64_t) {
        worker_joins();
        // The workers take the allocations.
        if (std::this_thread::get_id() == caller) return;
        // Set before the allocation, which may throw: set after it, a refused worker would look as
        // if it had never run.
        g_worker_ran = true;
        RgbaImage big = RgbaImage::create(w, h);
        (void)big;
    });
    return NodeValue{*in};
}

OpResult throw_text_op(const graph::Node&, const GatheredInputs&) {
    throw std::runtime_error("boom");
}

OpResult blur_op(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const RgbaImage& img = **in;
    MaskPlane plane = MaskPlane::create(img.width, img.height);
    // Pixels are four interleaved floats, so index i * 4 is the red value of pixel i.
    for (std::uint64_t i = 0; i < img.pixel_count(); ++i) plane.data[i] = img.data[i * 4];
    std::vector<float> scratch(plane.data.size());
    const auto r = static_cast<std::uint64_t>(number_param_or(node.params, "radius", 1.0));
    box_blur_plane(plane.values(), scratch, img.width, img.height, r, 0);
    return make_mask_value(std::move(plane));
}

// Sums all four channels, alpha included: 0.5 with gain 2 over a base of 0.25 gives 1.25. The loop
// is bounded by the size of "in", so "base" must hold at least as many values. These calls do not
// enter op_calls().
OpResult add_op(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    RgbaImage out = (*in)->clone();
    const float g = number_param_or(node.params, "gain", 1.0);
    if (const InputEntry* base = find_input(inputs, "base")) {
        const RgbaImage& b = **as_image(base->value);
        for (std::size_t i = 0; i < out.data.size(); ++i) out.data[i] = out.data[i] * g + b.data[i];
    } else {
        for (float& v : out.values()) v *= g;
    }
    return make_image_value(std::move(out));
}

// Ignores its inputs, so the result is 1 x 1 whatever size came in.
OpResult shrink_op(const graph::Node&, const GatheredInputs&) {
    return make_image_value(RgbaImage::filled(1, 1, {9.0f, 9.0f, 9.0f, 1.0f}));
}

// There is no row for the source type: gain_chain's "src" takes its image from the source table.
// The array has static storage, so the span from test_ops() stays valid for the whole run.
constexpr OpRow kTestOps[] = {
    {"test.gain", &gain_op},
    {"test.alloc", &alloc_op},
    {"test.worker_alloc", &worker_alloc_op},
    {"test.throw_text", &throw_text_op},
    {"test.blur", &blur_op},
    {"test.shrink", &shrink_op},
    {"test.add", &add_op},
};

}  // namespace

std::span<const OpRow> test_ops() {
    return kTestOps;
}

bool worker_ran_alloc() {
    return g_worker_ran;
}

// A count of 0 gives "src" alone. With every gain at 1 the output has the source's pixels, so a
// test that changes one gain can work out the result by hand. Rendering needs an image registered
// under "src".
graph::Graph gain_chain(int count) {
    graph::Graph g;
    (void)g.add_node(
        make_node("src", "tervix.image_source", {}, {{"out", PortKind::Image, false}}));
    std::string prev = "src";
    for (int i = 1; i <= count; ++i) {
        std::string id = fmt::format("n{}", i);
        (void)g.add_node(gain_node(id));
        (void)g.connect(prev, "out", id, "in");
        prev = id;
    }
    return g;
}

}  // namespace tervix::engine::test
