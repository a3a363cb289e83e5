/*
 * Predicts the peak bytes of a render by walking the graph without computing pixels. The walk
 * starts at the output and sizes each producer before its reader; a node already sized, cached or
 * a source ends its branch at once. Every other node adds its output and working bytes to running
 * totals shared in EstimateState, whose largest sum becomes the peak. The final figure takes the
 * larger of that peak and the state after the last node, and adds buffers the memory budget does
 * not count yet. Sums that pass the limit come back as memory errors.
 */
#include "engine/estimate.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_set>
#include <vector>

#include "engine/band_plan.h"
#include "engine/cache_key.h"
#include "engine/executor.h"
#include "engine/graph_walk.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/op_table.h"
#include "engine/ops/op_class.h"

namespace tervix::engine {

namespace {

// Sums must stay at or below 2^63 - 1, so a total of exactly 2^63 is refused although it fits the
// unsigned type.
constexpr std::uint64_t kMaxCount = (1ull << 63) - 1;

using Checked = std::expected<std::uint64_t, MemoryError>;

MemoryError working_too_large() {
    return MemoryError::too_large(kWorkingBuffersLabel);
}

// a + b below 2^63, or TooLarge "working buffers".
Checked add_counts(std::uint64_t a, std::uint64_t b) {
    auto s = checked_add(a, b);
    if (!s || *s > kMaxCount) return std::unexpected(working_too_large());
    return *s;
}

// w x h x c x 4 below 2^63, or TooLarge with the size label (w, h, c).
Checked bytes_of(std::uint64_t w, std::uint64_t h, std::uint64_t c) {
    return buffer_byte_size(w, h, c, 4);
}

// w x h x 16 x planes, or TooLarge with the size label (w, h, 16).
Checked pass_plane_bytes(std::uint64_t w, std::uint64_t h, std::uint64_t planes) {
    // Sizes one plane at 16 bytes a pixel, then multiplies: 100 x 50 with 3 planes is 80000 x 3 =
    // 240000 bytes. The error label shows the size of one plane, not the plane count.
    auto p = buffer_byte_size(w, h, 16, 1);
    if (!p) return p;
    auto t = checked_mul(*p, planes);
    if (!t || *t > kMaxCount) return std::unexpected(MemoryError::too_large(size_label(w, h, 16)));
    return *t;
}

float fx_param(const graph::ParamMap& params, std::string_view name, float fallback, float low) {
    // The lower bound applies to the fallback too, so a default below low is raised as well.
    const float v = number_param_or(params, name, fallback);
    return v < low ? low : v;
}

struct Dims {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 0;
};

// Per-node tables by the index's numbers.
struct EstimateState {
    const Executor& executor;
    const GraphIndex& index;
    const SourceTable& sources;
    IndexedKeys& keys;
    bool limited = false;
    // Bytes the cache can still take; filled in and read only when limited is set.
    std::uint64_t cache_room = 0;
    std::vector<std::optional<Dims>> node_dims{};
    // Reads still to come for each node's output, counted down during the walk; at 0 the output
    // leaves live_outputs.
    std::vector<std::uint32_t> pending{};
    std::vector<std::uint64_t> node_output_bytes{};  // 0 until walked
    // Rises as a node's inputs are walked and returns to its earlier value when that node is done,
    // so while a producer is walked it still includes the inputs its waiting readers already hold.
    std::uint64_t held_inputs = 0;
    std::uint64_t planted_bytes = 0;
    // Never reduced: the sum of the outputs of all nodes walked so far, as if nothing were
    // released.
    std::uint64_t cumulative_outputs = 0;
    std::uint64_t live_outputs = 0;
    std::uint64_t peak = 0;
};


// Sums in the order of the node total, refusing overflow.
std::expected<std::uint64_t, EngineError> sum_all(std::initializer_list<std::uint64_t> parts) {
    std::uint64_t total = 0;
    for (std::uint64_t p : parts) {
        auto s = add_counts(total, p);
        if (!s) return std::unexpected(EngineError::from_memory(std::move(s.error())));
        total = *s;
    }
    return total;
}

// A node whose estimate is being walked: the held and planted bytes at its start (given back
// when it is done), the input size chosen so far and the next input port.
struct EstimateFrame {
    NodeNumber number = kNoNode;
    const graph::Node* node = nullptr;
    std::uint64_t held_before = 0;
    std::uint64_t planted_before = 0;
    std::optional<Dims> chosen;
    std::size_t port = 0;
};

// A node's size known at once (walked already, cached, a source), or its frame.
WalkEntry<Dims, EstimateFrame> enter_estimate(EstimateState& st, NodeNumber number) {
    if (const auto& known = st.node_dims[number]) return *known;
    const graph::Node* node = st.index.nodes[number];
    if (!node) return EngineError::node_not_found(st.index.ids[number]);
    // The key is needed before the cache can be asked, so a key error ends the estimate even for a
    // node that would turn out to be a source.
    auto key = indexed_node_key(st.index, number, st.sources, st.keys);
    if (!key) return std::move(key.error());

    // A cached node's entry in node_output_bytes stays 0 and its own inputs are not walked; its
    // buffer is looked at once, after the walk.
    if (auto cached = st.executor.cached_result(*key)) {
        const Dims d{value_width(*cached), value_height(*cached), as_image(*cached) ? 4u : 1u};
        st.node_dims[number] = d;
        return d;
    }
    if (is_source_type(node->type_id)) {
        const RegisteredSource* s = find_source(st.sources, node->id);
        if (!s || !s->image) return EngineError::no_source(node->id);
        const Dims d{s->image->width, s->image->height, 4};
        // Only checks that the size can be represented. The byte count is dropped, as source
        // buffers are counted after the walk.
        if (auto b = bytes_of(d.width, d.height, 4); !b)
            return EngineError::from_memory(std::move(b.error()));
        st.node_dims[number] = d;
        return d;
    }
    return EstimateFrame{number, node, st.held_inputs, st.planted_bytes, std::nullopt, 0};
}

// Walks the inputs in port order (an evaluated one's producer first), then sizes the node and
// adds its output and working bytes to the running totals.
WalkStep<Dims> step_estimate(EstimateState& st, EstimateFrame& frame,
                             std::optional<Dims>& produced) {
    // Runs again after each NeedProducer with the port unchanged, so the loop resumes at the input
    // that asked and finds its size in produced.
    const graph::Node* node = frame.node;
    const std::span<const IndexedInput> inputs = node_inputs(st.index, frame.number);
    for (; frame.port < inputs.size(); ++frame.port) {
        const IndexedInput& input = inputs[frame.port];
        const graph::PortSpec& port = *input.port;
        const graph::Wire* wire = input.wire;
        if (!wire) continue;
        std::optional<Dims> size;
        if (input.evaluated) {
            if (!produced) return NeedProducer{input.producer};
            size = *produced;
            // Must be cleared, or the next evaluated input would take this producer's size instead
            // of asking for its own.
            produced.reset();
            const std::uint64_t m_bytes = st.node_output_bytes[input.producer];
            auto held = add_counts(st.held_inputs, m_bytes);
            if (!held) return EngineError::from_memory(std::move(held.error()));
            st.held_inputs = *held;
            // The producer's output stops being live with its last pending read.
            if (std::uint32_t& p = st.pending[input.producer]; p != 0) {
                p -= 1;
                if (p == 0) st.live_outputs = sub_floor0(st.live_outputs, m_bytes);
            }
        } else if (const RegisteredSource* s =
                       find_source(st.sources, wire->from_node + "@" + wire->from_port);
                   s && s->image) {
            // Sources registered under node@port count as one channel of 4 bytes a pixel, charged
            // to planted_bytes until this node is done.
            size = Dims{s->image->width, s->image->height, 1};
            auto b = bytes_of(size->width, size->height, 1);
            if (!b) return EngineError::from_memory(std::move(b.error()));
            auto planted = add_counts(st.planted_bytes, *b);
            if (!planted) return EngineError::from_memory(std::move(planted.error()));
            st.planted_bytes = *planted;
        }
        if (!size) continue;
        // The first input with a size is the fallback, and a port named in or base replaces it.
        // With a 100 x 100 mask first and a 400 x 300 in after it, the node is sized 400 x 300.
        if (!frame.chosen || port.name == "in" || port.name == "base") frame.chosen = size;
    }

    // A node with no sized input counts as 1 x 1 with 4 channels. A disabled node keeps the chosen
    // size and channels as they are.
    Dims d = frame.chosen.value_or(Dims{1, 1, 4});
    if (node->enabled) {
        d.channels = 1;
        for (const auto& out : node->outputs)
            if (out.kind == graph::PortKind::Image) d.channels = 4;
        if (op_traits(node->type_id) & kCropSize) {
            const Size2 s = crop_rotate_size(node->params, d.width, d.height);
            d.width = s.width;
            d.height = s.height;
        }
    }

    std::uint64_t out_bytes = 0;
    if (!(op_traits(node->type_id) & kNoOutputBytes)) {
        auto b = bytes_of(d.width, d.height, d.channels);
        if (!b) return EngineError::from_memory(std::move(b.error()));
        out_bytes = *b;
    }
    auto working = node_working_bytes(*node, d.width, d.height);
    if (!working) return EngineError::from_memory(std::move(working.error()));

    // Without a cache limit every earlier output counts as kept, so held inputs are already inside
    // cumulative_outputs. With a limit, live 100, room 50, cumulative 300, held 100, planted 0,
    // output 100 and working 200 give 100 + 50 + 100 + 0 + 100 + 200 = 550.
    auto total = st.limited
                     ? sum_all({st.live_outputs, std::min(st.cache_room, st.cumulative_outputs),
                                st.held_inputs, st.planted_bytes, out_bytes, *working})
                     : sum_all({st.cumulative_outputs, st.planted_bytes, out_bytes, *working});
    if (!total) return std::move(total.error());
    st.peak = std::max(st.peak, *total);

    // Given back only after the total is taken, since the node's inputs are in use while it works.
    st.held_inputs = frame.held_before;
    st.planted_bytes = frame.planted_before;

    st.node_output_bytes[frame.number] = out_bytes;
    // Added after the node's own total, which already has out_bytes as a separate term; adding it
    // earlier would count it twice.
    auto cumulative = add_counts(st.cumulative_outputs, out_bytes);
    if (!cumulative) return EngineError::from_memory(std::move(cumulative.error()));
    st.cumulative_outputs = *cumulative;
    if (st.pending[frame.number] != 0) {
        auto live = add_counts(st.live_outputs, out_bytes);
        if (!live) return EngineError::from_memory(std::move(live.error()));
        st.live_outputs = *live;
    }
    st.node_dims[frame.number] = d;
    return d;
}

// The estimate walk from the index's output: producers before the nodes that read them.
std::expected<Dims, EngineError> walk_node_estimate(EstimateState& st) {
    return walk_producers_first<Dims, EstimateFrame>(
        st.index.root, [&](NodeNumber node) { return enter_estimate(st, node); },
        [&](EstimateFrame& frame, std::optional<Dims>& produced) {
            return step_estimate(st, frame, produced);
        });
}

}  // namespace

std::uint64_t op_pass_class(const graph::Node& node) {
    // An unknown type gets the default plane count. A type with the pointwise trait drops to one
    // plane when its parameters allow it.
    const OpFacts* facts = find_op_facts(node.type_id);
    if (!facts) return kDefaultWorkingPlanes;
    if ((facts->traits & kPointwiseWithoutDetail) && standard_color_is_pointwise(node.params))
        return 1;
    return facts->planes;
}

// An empty optional means the type has no layer style rule, and node_working_bytes goes on to its
// other rules; an error inside the optional is final.
std::optional<std::expected<std::uint64_t, MemoryError>> fx_working_bytes(const graph::Node& node,
                                                                          std::uint64_t w,
                                                                          std::uint64_t h) {
    const OpFacts* facts = find_op_facts(node.type_id);
    if (!facts || !facts->layer_style) return std::nullopt;
    const LayerStyleRule* rule = &*facts->layer_style;

    const float size = fx_param(node.params, "size", rule->size_default, rule->size_min);
    const float px = fx_param(node.params, "px_scale", 1.0, 0.0001f);
    // The reach in pixels, which pads both sides of the image. Size 10 at scale 1 gives ceil(12.5)
    // = 13, and a distance of 5 makes it 18. The pad is then 2 x 18 + 4 = 40, so 100 x 50 grows to
    // 140 x 90.
    std::uint64_t r = saturating_cast<std::uint64_t>(std::ceil(size * px * 0.5f * 2.5f));
    if (rule->uses_distance) {
        const float dist = fx_param(node.params, "distance", 0.0, 0.0f);
        r = sat_add(r, saturating_cast<std::uint64_t>(std::ceil(px * dist)));
    }
    const std::uint64_t pad = sat_add(sat_mul(2, r), 4);
    const std::uint64_t pw = sat_add(w, pad);
    const std::uint64_t ph = sat_add(h, pad);
    auto padded = buffer_byte_size(pw, ph, 16, 1);
    if (!padded) return std::unexpected(MemoryError::too_large(size_label(pw, ph, 16)));
    auto plain = buffer_byte_size(w, h, 16, 1);
    if (!plain) return std::unexpected(MemoryError::too_large(size_label(w, h, 16)));
    auto doubled = checked_mul(*padded, 2);
    if (!doubled) return std::unexpected(working_too_large());
    // One plane of the plain size plus two padded ones: for 100 x 50 padded to 140 x 90, 80000 + 2
    // x 201600 = 483200 bytes.
    return add_counts(*plain, *doubled);
}

std::expected<std::uint64_t, MemoryError> node_working_bytes(const graph::Node& node,
                                                             std::uint64_t w, std::uint64_t h,
                                                             std::uint64_t frame_height) {
    // The first rule that applies wins: disabled costs nothing, then the layer style, then the
    // type's own function, then the plane count. A frame_height of 0 means h is the full height.
    if (!node.enabled) return 0;
    if (auto fx = fx_working_bytes(node, w, h)) return *fx;
    if (const OpFacts* facts = find_op_facts(node.type_id); facts && facts->working_bytes)
        return facts->working_bytes(node, w, h, frame_height != 0 ? frame_height : h);
    return pass_plane_bytes(w, h, op_pass_class(node));
}

Size2 crop_rotate_size(const graph::ParamMap& params, std::uint64_t w, std::uint64_t h) {
    const CropMap crop = crop_map_of(params, w, h);
    return {crop_output_width(crop), crop_output_height(crop)};
}

std::expected<std::uint64_t, EngineError> estimate_render_bytes(const Executor& ex,
                                                                const graph::Graph& graph,
                                                                std::string_view output_id,
                                                                const SourceTable& sources) {
    const GraphIndex index = index_graph(graph, output_id);
    // Starts with no keys; callers that already hold an index and keys use the other overload and
    // share the keys worked out here.
    IndexedKeys keys = no_keys_yet(index);
    return estimate_render_bytes(ex, index, sources, keys);
}

std::expected<std::uint64_t, EngineError> estimate_render_bytes(const Executor& ex,
                                                                const GraphIndex& index,
                                                                const SourceTable& sources,
                                                                IndexedKeys& keys) {
    EstimateState st{ex, index, sources, keys};
    if (auto limit = ex.cache_limit()) {
        st.limited = true;
        // Floors at 0 when the cache already holds more than its limit.
        st.cache_room = sub_floor0(*limit, ex.cached_bytes());
    }
    st.node_dims.resize(node_count(index));
    // A copy, because the walk counts it down and the index must stay as it was.
    st.pending = index.pending_reads;
    st.node_output_bytes.assign(node_count(index), 0);

    auto dims = walk_node_estimate(st);
    if (!dims) return std::unexpected(std::move(dims.error()));

    // Buffers the budget does not count yet: sources, then cached images, then cached masks.
    const auto budget = current_memory_budget();
    // Buffers are told apart by address, so one shared by several entries, or by a source and the
    // cache, is added once.
    std::unordered_set<const void*> seen;
    std::uint64_t extra = 0;
    const auto count = [&](const std::shared_ptr<const void>& buffer, std::uint64_t bytes) {
        if (!buffer || !seen.insert(buffer.get()).second) return;
        if (budget->counts_retained(buffer)) return;
        // Saturates instead of failing; an overflowed sum is then refused by the last sum_all as a
        // memory error.
        extra = sat_add(extra, bytes);
    };
    for (const auto& [key, source] : sources)
        if (source.image) count(source.image, value_byte_size(NodeValue{source.image}));
    for (const auto& [key, value] : ex.results())
        if (const SharedImage* img = as_image(value)) count(*img, value_byte_size(value));
    for (const auto& [key, value] : ex.results())
        if (const SharedMask* m = as_mask(value)) count(*m, value_byte_size(value));

    // The state after the last node: no working bytes remain, but the root's output is still held.
    // With a limit it is added as its own term.
    std::uint64_t end = st.cumulative_outputs;
    if (st.limited) {
        auto e = sum_all({st.live_outputs, std::min(st.cache_room, st.cumulative_outputs),
                          st.node_output_bytes[index.root]});
        if (!e) return std::unexpected(std::move(e.error()));
        end = *e;
    }
    // Adds 8 bytes for each pixel of the result: 1000 x 500 gives 4000000.
    auto final_term = buffer_byte_size(dims->width, dims->height, 1, 8);
    if (!final_term)
        return std::unexpected(EngineError::from_memory(std::move(final_term.error())));
    auto end_total = sum_all({end, *final_term});
    if (!end_total) return std::unexpected(std::move(end_total.error()));
    // The peak and the end state are different moments, so the larger one counts, while extra is
    // present in both.
    return sum_all({extra, std::max(st.peak, *end_total)});
}

}  // namespace tervix::engine
