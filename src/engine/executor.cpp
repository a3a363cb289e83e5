#include "engine/executor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/estimate.h"
#include "engine/graph_walk.h"
#include "engine/memory.h"
#include "engine/node_mask.h"
#include "engine/numeric.h"
#include "engine/pointwise.h"

namespace tervix::engine {

// ---------------------------------------------------------------------------------------------
// Result cache
// ---------------------------------------------------------------------------------------------

void Executor::touch(std::uint64_t key) {
    use_stamp_ += 1;
    auto [it, inserted] = use_order_.try_emplace(key, use_stamp_);
    if (!inserted) {
        by_stamp_.erase(it->second);
        it->second = use_stamp_;
    }
    by_stamp_.emplace(use_stamp_, key);
}

void Executor::store_result(std::uint64_t key, NodeValue value) {
    cached_bytes_ = sat_add(cached_bytes_, value_byte_size(value));
    auto [it, inserted] = results_.try_emplace(key, value);
    if (!inserted) {
        cached_bytes_ = sub_floor0(cached_bytes_, value_byte_size(it->second));
        it->second = std::move(value);
    }
    touch(key);
}

void Executor::remove(std::uint64_t key) {
    if (auto it = results_.find(key); it != results_.end()) {
        cached_bytes_ = sub_floor0(cached_bytes_, value_byte_size(it->second));
        results_.erase(it);
    }
    if (auto it = use_order_.find(key); it != use_order_.end()) {
        by_stamp_.erase(it->second);
        use_order_.erase(it);
    }
}

std::optional<NodeValue> Executor::cached_result(std::uint64_t key) const {
    auto it = results_.find(key);
    if (it == results_.end()) return std::nullopt;
    return it->second;
}

void Executor::clear_cache() {
    results_.clear();
    use_order_.clear();
    by_stamp_.clear();
    cached_bytes_ = 0;
}

void Executor::set_cache_limit(std::uint64_t limit) {
    cache_limit_ = limit;
    auto it = by_stamp_.begin();
    while (it != by_stamp_.end() && cached_bytes_ > limit && results_.size() >= 2) {
        const std::uint64_t key = it->second;
        ++it;
        remove(key);
    }
}

// ---------------------------------------------------------------------------------------------
// Evaluation
// ---------------------------------------------------------------------------------------------

namespace {

// Adds seconds and nanoseconds (below 1,000,000,000) to the timing; an overflow ends the process.
void add_timing(NodeTiming& t, std::uint64_t seconds, std::uint64_t nanos) {
    std::uint64_t secs = 0;
    if (__builtin_add_overflow(t.seconds, seconds, &secs)) {
        std::fputs("overflow when adding durations\n", stderr);
        std::abort();
    }
    nanos += t.nanos;
    if (nanos >= 1'000'000'000ull) {
        nanos -= 1'000'000'000ull;
        if (__builtin_add_overflow(secs, 1ull, &secs)) {
            std::fputs("overflow when adding durations\n", stderr);
            std::abort();
        }
    }
    t.seconds = secs;
    t.nanos = static_cast<std::uint32_t>(nanos);
}

void add_timing(NodeTiming& t, std::chrono::nanoseconds elapsed) {
    const auto ns = static_cast<std::uint64_t>(elapsed.count() < 0 ? 0 : elapsed.count());
    add_timing(t, ns / 1'000'000'000ull, ns % 1'000'000'000ull);
}

// Counts by 64-bit key in one open-addressed table (linear probing) that doubles when half full:
// no allocation per key, and a lookup is mostly one probe. A count that falls to 0 leaves the
// table (the entries after it in its run move back), so the table holds only the keys counted now.
class KeyCounts {
public:
    void clear() {
        slots_.assign(16, Slot{});
        mask_ = 15;
        size_ = 0;
    }
    // Adds `count` (above 0) to the key's count.
    void add(std::uint64_t key, std::uint32_t count) {
        if (2 * (size_ + 1) > slots_.size()) grow();
        std::size_t at = mix(key) & mask_;
        while (slots_[at].count != 0 && slots_[at].key != key) at = (at + 1) & mask_;
        if (slots_[at].count == 0) size_ += 1;
        slots_[at].key = key;
        slots_[at].count += count;
    }
    // One less (nothing for a key not counted); the key leaves at 0.
    void drop(std::uint64_t key) {
        const std::size_t at = find(key);
        if (at == kAbsent) return;
        if (--slots_[at].count == 0) erase_at(at);
    }
    bool contains(std::uint64_t key) const { return find(key) != kAbsent; }
    std::size_t size() const { return size_; }

private:
    // A slot is free when its count is 0.
    struct Slot {
        std::uint64_t key = 0;
        std::uint32_t count = 0;
    };
    // The keys are hashes already; the mix spreads the low bits the mask keeps.
    static std::size_t mix(std::uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
    static constexpr std::size_t kAbsent = ~std::size_t{0};
    std::size_t find(std::uint64_t key) const {
        if (slots_.empty()) return kAbsent;
        for (std::size_t at = mix(key) & mask_; slots_[at].count != 0; at = (at + 1) & mask_)
            if (slots_[at].key == key) return at;
        return kAbsent;
    }
    // Frees the slot; every later entry of its run whose home is not between the hole and itself
    // moves into the hole, so each stays reachable from its home.
    void erase_at(std::size_t hole) {
        for (std::size_t at = (hole + 1) & mask_; slots_[at].count != 0; at = (at + 1) & mask_) {
            const std::size_t home = mix(slots_[at].key) & mask_;
            if (((at - home) & mask_) >= ((at - hole) & mask_)) {
                slots_[hole] = slots_[at];
                hole = at;
            }
        }
        slots_[hole] = Slot{};
        size_ -= 1;
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        const std::size_t capacity = old.empty() ? 16 : 2 * old.size();
        slots_.assign(capacity, Slot{});
        mask_ = capacity - 1;
        size_ = 0;
        for (const Slot& slot : old)
            if (slot.count != 0) add(slot.key, slot.count);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
};

// The keys that two or more of `keys` share, ascending, each once (usually none): a radix sort
// (eight passes of a byte, no comparisons), then the runs of equal keys.
std::vector<std::uint64_t> repeated_keys(std::vector<std::uint64_t> keys) {
    std::vector<std::uint64_t> sorted(keys.size());
    for (int shift = 0; shift < 64; shift += 8) {
        std::size_t starts[257] = {};
        for (const std::uint64_t k : keys) starts[((k >> shift) & 0xff) + 1] += 1;
        for (std::size_t d = 1; d < 257; ++d) starts[d] += starts[d - 1];
        for (const std::uint64_t k : keys) sorted[starts[(k >> shift) & 0xff]++] = k;
        keys.swap(sorted);
    }
    std::vector<std::uint64_t> repeated;
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (keys[i] == keys[i - 1] && (repeated.empty() || repeated.back() != keys[i]))
            repeated.push_back(keys[i]);
    return repeated;
}

// Keys of cached results that pending consumers still await in this render, each counted by the
// nodes with a pending count other than 0 that have it. Only the trim asks, and only about cached
// keys, so the set holds just those: gathered the first time a store goes over the cache limit
// (the cached keys that pending nodes have), then kept in step as results are stored and as
// producers lose their last pending consumer. A long chain's set stays a few keys, however long
// the chain. The keys only grow during an evaluation; when more are known than when the set was
// gathered it is gathered again.
class ProtectedKeys {
public:
    const KeyCounts& current(const Executor& ex, const IndexedKeys& keys) {
        if (!built_ || keys.known != keys_known_) rebuild(ex, keys);
        return holders_;
    }

    // Node `n` stored its result under `key`: the key counts the pending nodes that have it.
    void stored(const Executor& ex, NodeNumber n, std::uint64_t key, const IndexedKeys& keys) {
        if (!up_to_date(keys) || holders_.contains(key)) return;
        std::uint32_t pending = 0;
        if (auto it = sharing_.find(key); it != sharing_.end()) {
            for (const NodeNumber m : it->second)
                if (ex.pending_consumers[m] != 0) pending += 1;
        } else if (ex.pending_consumers[n] != 0) {
            pending = 1;
        }
        if (pending != 0) holders_.add(key, pending);
    }

    // A producer whose key is `key` has no pending consumer left.
    void released(std::uint64_t key, const IndexedKeys& keys) {
        if (up_to_date(keys)) holders_.drop(key);
    }

private:
    bool up_to_date(const IndexedKeys& keys) {
        if (!built_) return false;
        if (keys.known == keys_known_) return true;
        built_ = false;  // gathered again when next asked for
        return false;
    }

    void rebuild(const Executor& ex, const IndexedKeys& keys) {
        holders_.clear();
        sharing_.clear();
        std::vector<std::uint64_t> known;
        known.reserve(keys.known);
        for (const auto& key : keys.of)
            if (key) known.push_back(*key);
        const std::vector<std::uint64_t> repeated = repeated_keys(std::move(known));
        for (NodeNumber n = 0; n < keys.of.size(); ++n) {
            const auto& key = keys.of[n];
            if (!key) continue;
            if (!repeated.empty() && std::binary_search(repeated.begin(), repeated.end(), *key))
                sharing_[*key].push_back(n);
            if (ex.pending_consumers[n] != 0 && ex.results().contains(*key)) holders_.add(*key, 1);
        }
        keys_known_ = keys.known;
        built_ = true;
    }

    bool built_ = false;
    std::size_t keys_known_ = 0;
    KeyCounts holders_;  // cached key -> pending nodes with it
    // Keys that more than one node has -> those nodes (usually empty).
    std::unordered_map<std::uint64_t, std::vector<NodeNumber>> sharing_;
};

// What the walks of one evaluation share.
struct Evaluation {
    Executor& ex;
    const GraphIndex& index;
    const SourceTable& sources;
    IndexedKeys& keys;
    ProtectedKeys protected_keys{};
    // By node number: this render's evaluations and their time, folded into the executor's
    // statistics when the evaluation ends.
    std::vector<std::uint64_t> evaluated{};
    std::vector<NodeTiming> timed{};
};

// Adds the render's figures to the executor's statistics: every node evaluated gains its count
// and time (a fused chain's upper nodes a count and no time), in one merge in id order. The
// index numbers the graph's nodes in the order of their ids; its one node past them (an output
// the graph does not hold) is never evaluated, so the numbers in order are the ids in order.
void fold_statistics(Evaluation& ev) {
    std::vector<NodeNumber> ran;
    for (NodeNumber n = 0; n < ev.evaluated.size(); ++n)
        if (ev.evaluated[n] != 0) ran.push_back(n);
    ev.ex.node_eval_counts.fold_sorted(
        ran.size(),
        [&](std::size_t i) {
            return std::pair{ev.index.ids[ran[i]], ev.evaluated[ran[i]]};
        },
        [](std::uint64_t& held, std::uint64_t more) { held += more; });
    ev.ex.node_timings.fold_sorted(
        ran.size(),
        [&](std::size_t i) {
            return std::pair{ev.index.ids[ran[i]], ev.timed[ran[i]]};
        },
        [](NodeTiming& held, const NodeTiming& more) {
            add_timing(held, more.seconds, more.nanos);
        });
}

// One pending read of `producer` (whose key is `key`) done.
void consume_pending(Evaluation& ev, NodeNumber producer, std::uint64_t key) {
    std::uint32_t& count = ev.ex.pending_consumers[producer];
    if (count == 0) return;
    count -= 1;
    if (count == 0) ev.protected_keys.released(key, ev.keys);
}

// A node whose cached inputs are being touched: the next input port to look at.
struct TouchFrame {
    NodeNumber node = kNoNode;
    std::size_t port = 0;
};

}  // namespace

void touch_cached_inputs(Executor& ex, const GraphIndex& index, NodeNumber node,
                         const SourceTable& sources, IndexedKeys& keys) {
    // Depth first in port order, each producer's cached inputs right after it, each node once.
    std::vector<bool> visited(node_count(index), false);
    const auto enter = [&](NodeNumber n) -> WalkEntry<std::monostate, TouchFrame> {
        if (!index.nodes[n]) return std::monostate{};
        return TouchFrame{n, 0};
    };
    const auto step = [&](TouchFrame& frame,
                          std::optional<std::monostate>& produced) -> WalkStep<std::monostate> {
        produced.reset();
        const std::span<const IndexedInput> inputs = node_inputs(index, frame.node);
        while (frame.port < inputs.size()) {
            const IndexedInput& input = inputs[frame.port++];
            if (!input.wire) continue;
            auto key = indexed_node_key(index, input.producer, sources, keys);
            if (!key || !ex.results().contains(*key)) continue;
            ex.touch(*key);
            if (!visited[input.producer]) {
                visited[input.producer] = true;
                return NeedProducer{input.producer};
            }
        }
        return std::monostate{};
    };
    (void)walk_producers_first<std::monostate, TouchFrame>(node, enter, step);
}

namespace {

// A node being evaluated: its key, the inputs gathered so far and the next input port. A fused
// frame also holds the chain of pointwise nodes above it, nearest first (engine/pointwise.h):
// the inputs gathered are then those of the chain's top.
struct EvalFrame {
    NodeNumber number = kNoNode;
    const graph::Node* node = nullptr;
    std::uint64_t key = 0;
    std::size_t port = 0;
    GatheredInputs inputs;
    bool depth_measured = false;
    std::vector<NodeNumber> fused_above;
};

// True when the node can run as a row step of a fused chain: enabled, its type in the pointwise
// table and not overridden by an extra row, its "in" port fed by an evaluated wire, every other
// port optional and unwired, and no mask weight or mask_off (so the node-level mask changes
// nothing).
bool fusable(const Evaluation& ev, NodeNumber number) {
    const graph::Node& node = *ev.index.nodes[number];
    if (!node.enabled || !find_pointwise(node.type_id)) return false;
    for (const OpRow& row : ev.ex.extra_ops())
        if (row.id == node.type_id) return false;
    if (usable_mask_weight(node.params) || mask_off_set(node.params)) return false;
    bool has_in = false;
    for (const IndexedInput& input : node_inputs(ev.index, number)) {
        if (input.port->name == "in") {
            if (!input.wire || !input.evaluated) return false;
            has_in = true;
        } else if (input.wire || !input.port->optional) {
            return false;
        }
    }
    return has_in;
}

// The fusable nodes above a fusable node, nearest first: each feeds the one below it alone in
// this render and has no cached result.
std::vector<NodeNumber> fused_chain_above(Evaluation& ev, NodeNumber number) {
    std::vector<NodeNumber> chain;
    NodeNumber below = number;
    while (true) {
        const NodeNumber above = find_indexed_input(ev.index, below, "in")->producer;
        if (!ev.index.nodes[above] || !fusable(ev, above)) break;
        if (ev.ex.pending_consumers[above] != 1) break;
        auto key = indexed_node_key(ev.index, above, ev.sources, ev.keys);
        if (!key || ev.ex.results().contains(*key)) break;
        chain.push_back(above);
        below = above;
    }
    return chain;
}

// The fused chain over the top's "in" value: the nodes from the top down as row steps into one
// new image; one at a time through the node wrapper when that value is not an image (the
// operations then answer as they would alone).
OpResult apply_fused(const Evaluation& ev, const EvalFrame& frame) {
    const InputEntry* in = find_input(frame.inputs, "in");
    std::vector<const graph::Node*> order;
    order.reserve(frame.fused_above.size() + 1);
    for (auto it = frame.fused_above.rbegin(); it != frame.fused_above.rend(); ++it)
        order.push_back(ev.index.nodes[*it]);
    order.push_back(frame.node);
    const SharedImage* image = in ? as_image(in->value) : nullptr;
    if (!image) {
        GatheredInputs inputs = frame.inputs;
        for (const graph::Node* n : order) {
            auto out = apply_node_mask(n->id, *n, std::move(inputs), false, ev.sources,
                                       ev.ex.extra_ops());
            if (!out) return out;
            inputs = GatheredInputs{{"in", std::move(*out)}};
        }
        return std::move(inputs.front().value);
    }
    std::vector<PointwiseStep> steps;
    steps.reserve(order.size());
    const std::uint64_t frame_pixels = pointwise_frame_pixels(**image);
    for (const graph::Node* n : order)
        steps.push_back(find_pointwise(n->type_id)(n->params, frame_pixels));
    return NodeValue{std::in_place_index<0>, run_pointwise_steps(*image, steps)};
}

// Cancel check, key, and a cached result at once; else the node's frame.
WalkEntry<RenderedValue, EvalFrame> enter_evaluation(Evaluation& ev, NodeNumber number) {
    Executor& ex = ev.ex;
    if (ex.cancel_requested()) return EngineError::canceled();

    auto key = indexed_node_key(ev.index, number, ev.sources, ev.keys);
    if (!key) return std::move(key.error());
    if (auto hit = ex.cached_result(*key)) {
        ex.cache_hits += 1;
        ex.touch(*key);
        touch_cached_inputs(ex, ev.index, number, ev.sources, ev.keys);
        return RenderedValue{std::move(*hit), *key};
    }

    const graph::Node* node = ev.index.nodes[number];
    if (!node) return EngineError::node_not_found(ev.index.ids[number]);
    EvalFrame frame{number, node, *key, 0, {}, false, {}};
    if (ex.fuse_pointwise() && fusable(ev, number))
        frame.fused_above = fused_chain_above(ev, number);
    frame.inputs.reserve(node->inputs.size());
    return frame;
}

// Gathers the inputs in port order (evaluated ones asked for first, planted ones from the source
// table), then applies the node with its mask, stores the result and trims the cache.
WalkStep<RenderedValue> step_evaluation(Evaluation& ev, EvalFrame& frame,
                                        std::optional<RenderedValue>& produced) {
    Executor& ex = ev.ex;
    const SourceTable& sources = ev.sources;
    const graph::Node& node = *frame.node;
    // A fused frame gathers the inputs of its chain's top.
    const NodeNumber gathering = frame.fused_above.empty() ? frame.number : frame.fused_above.back();
    const std::span<const IndexedInput> inputs = node_inputs(ev.index, gathering);
    for (; frame.port < inputs.size(); ++frame.port) {
        const IndexedInput& input = inputs[frame.port];
        const graph::PortSpec& port = *input.port;
        const graph::Wire* wire = input.wire;
        if (!wire) {
            if (port.optional) continue;
            return EngineError::input_not_connected(ev.index.ids[gathering], port.name);
        }
        if (input.evaluated) {
            if (!produced) return NeedProducer{input.producer};
            consume_pending(ev, input.producer, produced->key);
            frame.inputs.push_back({port.name, std::move(produced->value)});
            produced.reset();
        } else {
            if (port.name == "depth" && wire->from_port == "depth") {
                const RegisteredSource* s =
                    find_source(sources, source_port_key(wire->from_node, "depth"));
                frame.depth_measured = s && s->measured;
            }
            frame.inputs.push_back(
                {port.name, source_port_mask(wire->from_node, wire->from_port, sources)});
        }
    }

    if (ex.cancel_requested()) return EngineError::canceled();

    const auto start = std::chrono::steady_clock::now();
    NodeValue value;
    if (is_source_type(node.type_id)) {
        value = NodeValue{std::in_place_index<0>, find_source(sources, node.id)->image};
    } else if (!frame.fused_above.empty()) {
        auto out = apply_fused(ev, frame);
        if (!out) return std::move(out.error());
        value = std::move(*out);
        // The chain's inner wires are read here; its upper nodes count as evaluated.
        for (const NodeNumber above : frame.fused_above) {
            // Keyed when the chain was gathered (fused_chain_above).
            consume_pending(ev, above, *ev.keys.of[above]);
            ev.evaluated[above] += 1;
        }
    } else {
        auto out = apply_node_mask(node.id, node, std::move(frame.inputs), frame.depth_measured,
                                   sources, ex.extra_ops());
        if (!out) return std::move(out.error());
        value = std::move(*out);
    }
    add_timing(ev.timed[frame.number], std::chrono::steady_clock::now() - start);
    ev.evaluated[frame.number] += 1;

    ex.store_result(frame.key, value);
    ev.protected_keys.stored(ex, frame.number, frame.key, ev.keys);
    if (ex.cache_limit() && ex.cached_bytes() > *ex.cache_limit())
        ex.trim_after_store(frame.key, ev.protected_keys.current(ex, ev.keys));
    return RenderedValue{std::move(value), frame.key};
}

}  // namespace

std::expected<RenderedValue, EngineError> evaluate_node(Executor& ex, const GraphIndex& index,
                                                        const SourceTable& sources,
                                                        IndexedKeys& keys) {
    Evaluation ev{ex, index, sources, keys};
    ev.evaluated.assign(node_count(index), 0);
    ev.timed.assign(node_count(index), NodeTiming{});
    const auto walk = [&] {
        return walk_producers_first<RenderedValue, EvalFrame>(
            index.root, [&](NodeNumber n) { return enter_evaluation(ev, n); },
            [&](EvalFrame& frame, std::optional<RenderedValue>& produced) {
                return step_evaluation(ev, frame, produced);
            });
    };
    try {
        auto result = walk();
        fold_statistics(ev);
        return result;
    } catch (...) {
        fold_statistics(ev);
        throw;
    }
}

EvalOutcome evaluate_catching_memory_errors(Executor& ex, const GraphIndex& index,
                                            const SourceTable& sources, IndexedKeys& keys) {
    try {
        auto result = evaluate_node(ex, index, sources, keys);
        if (!result) return EvalFailed{std::move(result.error())};
        return std::move(*result);
    } catch (MemoryError& e) {
        return EvalOutOfMemory{std::move(e)};
    }
}

void retain_executor_buffers(const Executor& ex) {
    const auto budget = current_memory_budget();
    for (const auto& [key, value] : ex.results()) {
        if (const SharedImage* img = as_image(value))
            budget->retain_image(*img);
        else
            budget->retain_mask(*as_mask(value));
    }
}

namespace {
// Empties the pending-consumer table on every exit of a render.
struct PendingReset {
    Executor& ex;
    ~PendingReset() { ex.pending_consumers.clear(); }
};
}  // namespace

std::expected<RenderedValue, EngineError> render_graph(Executor& ex, const graph::Graph& graph,
                                                       std::string_view node_id,
                                                       const SourceTable& sources) {
    retain_executor_buffers(ex);
    // One index of the graph serves every walk of the render, and the estimate's keys serve the
    // evaluation: the graph's keys are walked once a render.
    const GraphIndex index = index_graph(graph, node_id);
    IndexedKeys keys = no_keys_yet(index);
    auto bytes = estimate_render_bytes(ex, index, sources, keys);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto scope = reserve_memory_scoped(*bytes, kGraphRenderLabel);
    if (!scope) return std::unexpected(EngineError::from_memory(std::move(scope.error())));

    EvalOutcome outcome;
    {
        ex.pending_consumers = index.pending_reads;
        PendingReset reset{ex};
        outcome = evaluate_catching_memory_errors(ex, index, sources, keys);
    }
    retain_executor_buffers(ex);

    if (auto* v = std::get_if<RenderedValue>(&outcome)) return std::move(*v);
    if (auto* f = std::get_if<EvalFailed>(&outcome)) return std::unexpected(std::move(f->error));
    return std::unexpected(
        EngineError::from_memory(std::move(std::get<EvalOutOfMemory>(outcome).error)));
}

std::expected<RenderedOutput, EngineError> render_node_output(Executor& ex,
                                                              const graph::Graph& graph,
                                                              const OutputRef& output,
                                                              const SourceTable& sources) {
    if (output.port == "out" || is_export_layer_port(graph, output.node, output.port)) {
        auto r = render_graph(ex, graph, output.node, sources);
        if (!r) return std::unexpected(std::move(r.error()));
        return RenderedOutput{std::move(r->value), r->key};
    }
    return RenderedOutput{source_port_mask(output.node, output.port, sources), std::nullopt};
}

}  // namespace tervix::engine
