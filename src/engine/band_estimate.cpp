#include "engine/band_estimate.h"

#include <algorithm>
#include <unordered_set>

#include "engine/band_state.h"
#include "engine/cache_key.h"
#include "engine/estimate.h"
#include "engine/numeric.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

namespace {

using Bytes = std::expected<std::uint64_t, MemoryError>;

// a + b below 2^63, or TooLarge "working buffers".
Bytes add(std::uint64_t a, std::uint64_t b) {
    auto s = checked_add(a, b);
    if (!s || *s >= kMaxRequestBytes)
        return std::unexpected(MemoryError::too_large(kWorkingBuffersLabel));
    return *s;
}

// Rows of 32-bit floats: width x rows x channels x 4.
Bytes rows_bytes(std::uint64_t width, std::uint64_t rows, std::uint64_t channels) {
    return buffer_byte_size(width, rows, channels, 4);
}

Bytes rows_bytes(const NodeDims& d, std::uint64_t rows) {
    return rows_bytes(d.width, rows, d.channels);
}

// Sums the parts in order, refusing the first overflow.
Bytes sum(std::initializer_list<std::uint64_t> parts) {
    std::uint64_t total = 0;
    for (std::uint64_t p : parts) {
        auto s = add(total, p);
        if (!s) return s;
        total = *s;
    }
    return total;
}

EngineError engine_error(MemoryError e) {
    return EngineError::from_memory(std::move(e));
}

// The whole layers a placed blend reads on its "blend" inputs.
Bytes placed_blend_layer_bytes(const BandPlan& plan, NodeIndex n) {
    std::uint64_t total = 0;
    for (const InputEdge& e : plan.inputs[n]) {
        if (e.port != "blend") continue;
        auto b = buffer_byte_size(plan.dims[e.from].width, plan.dims[e.from].height, 4, 4);
        if (!b) return b;
        auto s = add(total, *b);
        if (!s) return s;
        total = *s;
    }
    return total;
}

// Bytes of the scratch an operation uses over a band of width x rows.
Bytes operation_bytes(const graph::Node* node, const BandPlan& plan, NodeIndex n,
                      std::uint64_t rows) {
    const BandRoleKind kind = plan.roles[n].kind;
    if (!node || !node->enabled || kind == BandRoleKind::Crop || kind == BandRoleKind::Source)
        return 0;
    const std::uint64_t width = plan.dims[n].width;
    if (kind == BandRoleKind::PlacedBlend) {
        auto band = rows_bytes(width, rows, 12);
        if (!band) return band;
        auto layers = placed_blend_layer_bytes(plan, n);
        if (!layers) return layers;
        return add(*band, *layers);
    }
    return node_working_bytes(*node, width, rows, plan.dims[n].height);
}

// The state of one replay.
struct Replay {
    const BandPlan& plan;
    std::span<const NodeIndex> outputs;
    std::vector<const graph::Node*> nodes{};
    std::vector<std::uint8_t> is_output{};
    std::vector<std::optional<std::uint64_t>> carried_in{};
    std::vector<std::optional<std::uint64_t>> held_now{};
    std::vector<std::optional<std::uint64_t>> carry_out{};
    std::vector<std::uint64_t> readers{};
    std::vector<std::uint64_t> carried_rows{};
    std::uint64_t peak = 0;
    std::uint64_t total = 0;
};

std::optional<MemoryError> raise_peak(Replay& r, std::initializer_list<std::uint64_t> parts) {
    auto s = sum(parts);
    if (!s) return std::move(s.error());
    r.peak = std::max(r.peak, *s);
    return std::nullopt;
}

// One step of the replay, with the step after it (or null).
std::optional<MemoryError> replay_step(Replay& r, const BandStep& step, const BandStep* next) {
    const BandPlan& plan = r.plan;
    const std::size_t n = plan.size();
    std::fill(r.readers.begin(), r.readers.end(), 0);
    std::fill(r.held_now.begin(), r.held_now.end(), std::nullopt);
    std::fill(r.carry_out.begin(), r.carry_out.end(), std::nullopt);
    for (NodeIndex v = 0; v < n; ++v)
        if (!plan.is(v, BandRoleKind::Full) && step.compute[v])
            for (const InputEdge& e : plan.inputs[v]) r.readers[e.from] += 1;

    r.total = 0;
    for (const auto& c : r.carried_in) {
        if (!c) continue;
        auto s = add(r.total, *c);
        if (!s) return std::move(s.error());
        r.total = *s;
    }

    for (NodeIndex v = 0; v < n; ++v) {
        if (!step.kept[v] || plan.is(v, BandRoleKind::Full)) continue;
        const NodeDims& d = plan.dims[v];
        auto held = rows_bytes(d, step.kept[v]->rows());
        if (!held) return std::move(held.error());
        std::uint64_t rest = r.total;
        if (r.carried_in[v]) {
            rest = sub_floor0(r.total, *r.carried_in[v]);
            r.carried_in[v].reset();
        }
        if (!step.compute[v]) {
            if (auto e = raise_peak(r, {r.total, *held})) return e;
        } else {
            const BandRoleKind kind = plan.roles[v].kind;
            const std::uint64_t in_rows = step.reads[v] ? step.reads[v]->rows() : 0;
            std::uint64_t input = 0;
            if (kind != BandRoleKind::WarpOfFull)
                for (const InputEdge& e : plan.inputs[v]) {
                    if (kind == BandRoleKind::PlacedBlend && e.port != "base") continue;
                    auto b = rows_bytes(plan.dims[e.from], in_rows);
                    if (!b) return std::move(b.error());
                    auto s = add(input, *b);
                    if (!s) return std::move(s.error());
                    input = *s;
                }
            auto band = rows_bytes(d, in_rows);
            if (!band) return std::move(band.error());
            auto op = operation_bytes(r.nodes[v], plan, v, in_rows);
            if (!op) return std::move(op.error());
            if (auto e = raise_peak(r, {r.total, input, *band, *op, *held})) return e;
            if (plan.carried[v]) r.carried_rows[v] = std::max(r.carried_rows[v], in_rows);
        }
        auto t = add(rest, *held);
        if (!t) return std::move(t.error());
        r.total = *t;
        r.held_now[v] = *held;

        if (!step.compute[v]) continue;
        for (const InputEdge& e : plan.inputs[v]) {
            const NodeIndex s = e.from;
            if (r.readers[s] == 0) continue;
            r.readers[s] -= 1;
            if (r.readers[s] != 0 || r.is_output[s]) continue;
            auto keep = step_carry_bytes(step, plan, next, s);
            if (!keep) return std::move(keep.error());
            std::uint64_t after = r.total;
            if (r.held_now[s]) after = sub_floor0(after, *r.held_now[s]);
            auto k = add(after, *keep);
            if (!k) return std::move(k.error());
            r.total = *k;
            r.carry_out[s] = *keep;
        }
    }

    std::uint64_t out = 0;
    for (NodeIndex o : r.outputs) {
        auto b = rows_bytes(plan.dims[o], sub_floor0(step.out_end, step.out_first));
        if (!b) return std::move(b.error());
        auto s = add(out, *b);
        if (!s) return std::move(s.error());
        out = *s;
    }
    if (auto e = raise_peak(r, {r.total, out})) return e;

    for (NodeIndex v = 0; v < n; ++v) {
        if (!r.held_now[v] || r.carry_out[v]) continue;
        auto keep = step_carry_bytes(step, plan, next, v);
        if (!keep) return std::move(keep.error());
        r.carry_out[v] = *keep;
    }
    r.carried_in.swap(r.carry_out);
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One schedule's peak

std::expected<std::uint64_t, MemoryError> step_carry_bytes(const BandStep& step,
                                                           const BandPlan& plan,
                                                           const BandStep* next, NodeIndex node) {
    if (!step.kept[node] || plan.is(node, BandRoleKind::Full)) return 0;
    const RowRange kept = *step.kept[node];
    if (!next || !next->kept[node] || next->kept[node]->first >= kept.end) return 0;
    return rows_bytes(plan.dims[node], kept.end - std::max(next->kept[node]->first, kept.first));
}

std::expected<std::uint64_t, MemoryError> sum_node_id_bytes(const BandPlan& plan) {
    std::uint64_t total = 0;
    for (const std::string& id : plan.order) {
        auto s = add(total, id.size());
        if (!s) return s;
        total = *s;
    }
    return total;
}

std::expected<BandMemory, MemoryError> estimate_band_memory(const graph::Graph& graph,
                                                            const BandPlan& plan,
                                                            std::span<const NodeIndex> outputs,
                                                            std::uint64_t band_rows) {
    const std::size_t n = plan.size();
    Replay r{plan, outputs};
    r.nodes.resize(n);
    for (NodeIndex v = 0; v < n; ++v) r.nodes[v] = graph.node(plan.order[v]);
    r.is_output.assign(n, 0);
    for (NodeIndex o : outputs) r.is_output[o] = 1;
    r.carried_in.resize(n);
    r.held_now.resize(n);
    r.carry_out.resize(n);
    r.readers.assign(n, 0);
    r.carried_rows.assign(n, 0);

    BandSchedule schedule = make_band_schedule(plan, outputs, band_rows);
    const std::int64_t first_end = schedule.next_end;
    const std::uint64_t height = schedule.height;
    const std::uint64_t b = schedule.band_rows;
    std::optional<BandStep> step = next_band_step(schedule, plan, outputs);
    while (step) {
        std::optional<BandStep> next = next_band_step(schedule, plan, outputs);
        if (auto e = replay_step(r, *step, next ? &*next : nullptr))
            return std::unexpected(std::move(*e));
        step = std::move(next);
    }

    std::uint64_t carried = 0;
    for (NodeIndex v = 0; v < n; ++v) {
        if (r.carried_rows[v] == 0 || !r.nodes[v]) continue;
        auto bytes = buffer_byte_size(plan.dims[v].width, r.carried_rows[v],
                                      carried_state_width(r.nodes[v]->type_id), 4);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto s = add(carried, *bytes);
        if (!s) return std::unexpected(std::move(s.error()));
        carried = *s;
    }

    const std::uint64_t lead_in =
        first_end < 0 ? static_cast<std::uint64_t>(-(first_end + 1)) + 1 : 0;
    const std::uint64_t steps = height / b + (height % b != 0) + lead_in / b + 1;
    auto ids = sum_node_id_bytes(plan);
    if (!ids) return std::unexpected(std::move(ids.error()));
    auto per_node = buffer_byte_size(n, 1024, 1, 1);
    if (!per_node) return std::unexpected(std::move(per_node.error()));
    auto per_id = buffer_byte_size(*ids, 6, 1, 1);
    if (!per_id) return std::unexpected(std::move(per_id.error()));
    auto per_step = sum({256, *per_node, *per_id});
    if (!per_step) return std::unexpected(std::move(per_step.error()));
    auto all_steps = buffer_byte_size(steps, *per_step, 1, 1);
    if (!all_steps) return std::unexpected(std::move(all_steps.error()));
    auto tables = buffer_byte_size(sat_add(n, 1), 4096, 1, 1);
    if (!tables) return std::unexpected(std::move(tables.error()));
    auto schedule_bytes = sum({r.peak, *all_steps, *tables});
    if (!schedule_bytes) return std::unexpected(std::move(schedule_bytes.error()));
    return BandMemory{*schedule_bytes, carried};
}

// ---------------------------------------------------------------------------------------------
// The banded estimate

BandedEstimator::BandedEstimator(const graph::Graph& graph, std::span<const std::string> outputs,
                                 const SourceTable& sources)
    : graph_(graph), outputs_(outputs.begin(), outputs.end()), sources_(sources) {}

std::expected<BandedEstimator::SetKey, EngineError> BandedEstimator::key_of(
    const NodeIdSet& full_frame) {
    if (!order_) {
        order_ = upstream_nodes(graph_, outputs_);
        if (*order_)
            for (NodeIndex i = 0; i < (*order_)->size(); ++i) index_.emplace((**order_)[i], i);
    }
    if (!*order_) return std::unexpected((*order_).error());
    SetKey key;
    for (const std::string& id : full_frame)
        if (auto it = index_.find(id); it != index_.end()) key.push_back(it->second);
    std::ranges::sort(key);
    return key;
}

std::expected<const BandPlan*, EngineError> BandedEstimator::plan(const NodeIdSet& full_frame) {
    auto key = key_of(full_frame);
    if (!key) return std::unexpected(std::move(key.error()));
    auto it = plans_.find(*key);
    if (it == plans_.end())
        it = plans_.emplace(*key, plan_bands(graph_, outputs_, sources_, {}, full_frame)).first;
    if (!it->second) return std::unexpected(it->second.error());
    return &*it->second;
}

std::expected<std::uint64_t, EngineError> BandedEstimator::estimate(std::uint64_t band_rows,
                                                                    const NodeIdSet& full_frame) {
    const std::uint64_t rows = std::max<std::uint64_t>(band_rows, 1);
    auto key = key_of(full_frame);
    if (!key) return std::unexpected(std::move(key.error()));
    auto memo_key = std::make_pair(rows, *key);
    if (auto it = bytes_.find(memo_key); it != bytes_.end()) return it->second;
    auto p = plan(full_frame);
    auto result = p ? compute(rows, **p)
                    : std::expected<std::uint64_t, EngineError>(std::unexpect, p.error());
    bytes_.emplace(std::move(memo_key), result);
    return result;
}

std::expected<std::uint64_t, EngineError> BandedEstimator::compute(std::uint64_t rows,
                                                                   const BandPlan& plan) {
    const auto fail = [](MemoryError e) {
        return std::expected<std::uint64_t, EngineError>(std::unexpect, engine_error(std::move(e)));
    };
    const std::vector<NodeIndex> outputs = output_indices(plan, outputs_);
    std::optional<std::uint64_t> height;
    for (NodeIndex o : outputs) {
        if (height && *height != plan.dims[o].height) {
            height.reset();
            break;
        }
        height = plan.dims[o].height;
    }
    if (!height) return std::unexpected(EngineError::banded("terminals of different heights"));

    auto base_bytes = source_image_bytes();
    if (!base_bytes) return base_bytes;
    std::uint64_t base = *base_bytes;
    for (NodeIndex v = 0; v < plan.size(); ++v) {
        if (!plan.is(v, BandRoleKind::Full)) continue;
        auto source = registered_source_lookup(plan.order[v]);
        if (!source) continue;
        const auto [w, h] = source->oriented_size();
        auto b = buffer_byte_size(w, h, 4, 4);
        if (!b) return fail(std::move(b.error()));
        auto s = add(base, *b);
        if (!s) return fail(std::move(s.error()));
        base = *s;
    }

    std::uint64_t slots = 0;
    std::uint64_t band_peak = 0;
    for (NodeIndex v = 0; v < plan.size(); ++v) {
        if (!plan.wide_blurs[v]) continue;
        const graph::Node* node = graph_.node(plan.order[v]);
        auto b = wide_blur_prepass_bytes(*node, plan.dims[v].width, plan.dims[v].height);
        if (!b) return fail(std::move(b.error()));
        auto s = add(slots, *b);
        if (!s) return fail(std::move(s.error()));
        slots = *s;
    }
    for (NodeIndex v = 0; v < plan.size(); ++v) {
        if (!plan.wide_blurs[v]) continue;
        const NodeIndex one[] = {v};
        auto m = estimate_band_memory(graph_, plan, one, rows);
        if (!m) return fail(std::move(m.error()));
        auto s = add(m->schedule_bytes, m->carried_bytes);
        if (!s) return fail(std::move(s.error()));
        band_peak = std::max(band_peak, *s);
    }

    std::uint64_t kept = 0;
    std::uint64_t whole_peak = 0;
    for (NodeIndex v = 0; v < plan.size(); ++v) {
        if (!plan.is(v, BandRoleKind::Full)) continue;
        const graph::Node* node = graph_.node(plan.order[v]);
        if (!node || is_source_type(node->type_id)) continue;
        std::uint64_t held = 0;
        for (const InputEdge& e : plan.inputs[v]) {
            if (plan.is(e.from, BandRoleKind::Full)) continue;
            const NodeDims& d = plan.dims[e.from];
            auto ib = rows_bytes(d, d.height);
            if (!ib) return fail(std::move(ib.error()));
            const NodeIndex one[] = {e.from};
            auto m = estimate_band_memory(graph_, plan, one, rows);
            if (!m) return fail(std::move(m.error()));
            auto peak = sum({kept, held, *ib, m->schedule_bytes, m->carried_bytes});
            if (!peak) return fail(std::move(peak.error()));
            whole_peak = std::max(whole_peak, *peak);
            auto h = add(held, *ib);
            if (!h) return fail(std::move(h.error()));
            held = *h;
        }
        const NodeDims& d = plan.dims[v];
        auto result = rows_bytes(d, d.height);
        if (!result) return fail(std::move(result.error()));
        auto extra = node_working_bytes(*node, d.width, d.height);
        if (!extra) return fail(std::move(extra.error()));
        auto peak = sum({kept, held, *extra, *result});
        if (!peak) return fail(std::move(peak.error()));
        whole_peak = std::max(whole_peak, *peak);
        auto k = add(kept, *result);
        if (!k) return fail(std::move(k.error()));
        kept = *k;
    }

    auto m = estimate_band_memory(graph_, plan, outputs, rows);
    if (!m) return fail(std::move(m.error()));
    auto outs = add(m->schedule_bytes, m->carried_bytes);
    if (!outs) return fail(std::move(outs.error()));
    band_peak = std::max(band_peak, *outs);

    auto banded = sum({kept, slots, band_peak});
    if (!banded) return fail(std::move(banded.error()));
    auto total = add(base, std::max(whole_peak, *banded));
    if (!total) return fail(std::move(total.error()));
    return *total;
}

std::expected<std::uint64_t, EngineError> BandedEstimator::source_image_bytes() {
    if (source_bytes_) return *source_bytes_;
    const auto compute_bytes = [&]() -> std::expected<std::uint64_t, EngineError> {
        std::uint64_t total = 0;
        std::unordered_set<const void*> seen;
        for (const auto& [key, entry] : sources_) {
            if (!entry.image || registered_source_lookup(key)) continue;
            if (!seen.insert(entry.image.get()).second) continue;
            auto b = buffer_byte_size(entry.image->width, entry.image->height, 4, 4);
            if (!b) return std::unexpected(engine_error(std::move(b.error())));
            auto s = add(total, *b);
            if (!s) return std::unexpected(engine_error(std::move(s.error())));
            total = *s;
        }
        auto key = key_of({});
        if (!key) return std::unexpected(std::move(key.error()));
        std::unordered_set<const RowSource*> counted;
        for (const std::string& id : **order_) {
            auto source = registered_source_lookup(id);
            if (!source || !counted.insert(source.get()).second) continue;
            auto s = add(total, source->held_bytes());
            if (!s) return std::unexpected(engine_error(std::move(s.error())));
            auto working = source->read_working_bytes();
            if (!working) return std::unexpected(engine_error(std::move(working.error())));
            s = add(*s, *working);
            if (!s) return std::unexpected(engine_error(std::move(s.error())));
            total = *s;
        }
        return total;
    };
    source_bytes_ = compute_bytes();
    return *source_bytes_;
}

std::expected<NodeIdSet, EngineError> BandedEstimator::choose_full_frame_set(
    std::uint64_t band_rows) {
    constexpr int kRounds = 8;
    constexpr std::size_t kTrials = 12;
    constexpr std::uint64_t kWideHalo = 31;  // candidates read 32 or more rows of context
    NodeIdSet chosen;
    auto current = estimate(band_rows, chosen);
    if (!current) return std::unexpected(std::move(current.error()));
    std::uint64_t current_bytes = *current;
    for (int round = 0; round < kRounds; ++round) {
        auto p = plan(chosen);
        if (!p) return std::unexpected(std::move(p.error()));
        const BandPlan& plan = **p;
        std::vector<NodeIndex> candidates;
        for (NodeIndex v = 0; v < plan.size(); ++v)
            if (plan.is(v, BandRoleKind::Halo) &&
                sat_add(plan.roles[v].above, plan.roles[v].below) > kWideHalo)
                candidates.push_back(v);
        std::ranges::stable_sort(candidates, [&](NodeIndex a, NodeIndex b) {
            return band_candidate_before(
                sat_add(plan.roles[a].above, plan.roles[a].below), plan.order[a],
                sat_add(plan.roles[b].above, plan.roles[b].below), plan.order[b]);
        });
        if (candidates.size() > kTrials) candidates.resize(kTrials);
        std::optional<std::pair<std::string, std::uint64_t>> best;
        for (NodeIndex c : candidates) {
            NodeIdSet trial = chosen;
            trial.insert(plan.order[c]);
            auto bytes = estimate(band_rows, trial);
            if (!bytes) continue;
            if (*bytes < current_bytes && (!best || *bytes < best->second))
                best = std::make_pair(plan.order[c], *bytes);
        }
        if (!best) break;
        chosen.insert(best->first);
        current_bytes = best->second;
    }
    return chosen;
}

std::expected<std::uint64_t, EngineError> estimate_banded_bytes(
    const graph::Graph& graph, std::span<const std::string> outputs, const SourceTable& sources,
    std::uint64_t band_rows, const NodeIdSet& full_frame) {
    BandedEstimator estimator(graph, outputs, sources);
    return estimator.estimate(band_rows, full_frame);
}

std::expected<NodeIdSet, EngineError> choose_full_frame_set(const graph::Graph& graph,
                                                            std::span<const std::string> outputs,
                                                            const SourceTable& sources,
                                                            std::uint64_t band_rows) {
    BandedEstimator estimator(graph, outputs, sources);
    return estimator.choose_full_frame_set(band_rows);
}

}  // namespace tervix::engine
