#include "engine/band_estimate.h"

#include <algorithm>
#include <unordered_set>

#include "engine/band_state.h"
#include "engine/cache_key.h"
#include "engine/estimate.h"
#include "engine/frame_pool.h"
#include "engine/numeric.h"
#include "engine/op_table.h"
#include "engine/parallel.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

namespace {

using Bytes = std::expected<std::uint64_t, MemoryError>;

// a + b below 2^63, or TooLarge "working buffers".
Bytes add_request_bytes(std::uint64_t a, std::uint64_t b) {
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
        auto s = add_request_bytes(total, p);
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
        auto s = add_request_bytes(total, *b);
        if (!s) return s;
        total = *s;
    }
    return total;
}

// The scratch an operation uses over a band of rows: its peak before the result exists and what
// stays alive beside the result.
struct ScratchBytes {
    std::uint64_t during = 0;
    std::uint64_t beside = 0;
};

// The operation's band scratch rule, or null.
BandScratchRule scratch_rule(const graph::Node* node) {
    const OpFacts* facts = node ? find_op_facts(node->type_id) : nullptr;
    return facts ? facts->band.scratch : nullptr;
}

// True when the node answering its kept rows alone does so in leased scratch.
bool kept_rows_leased(const graph::Node* node, bool kept_only) {
    BandScratchRule rule = scratch_rule(node);
    return kept_only && rule && rule(*node).kept_rows_leased;
}

// Bytes of the scratch an operation uses over a band of width x rows: its scratch rule, else its
// working planes, counted beside the result.
std::expected<ScratchBytes, MemoryError> operation_bytes(const graph::Node* node,
                                                         const BandPlan& plan, NodeIndex n,
                                                         std::uint64_t rows, bool kept_only) {
    if (kept_rows_leased(node, kept_only)) return ScratchBytes{};
    const BandRoleKind kind = plan.roles[n].kind;
    if (!node || !node->enabled || kind == BandRoleKind::Crop || kind == BandRoleKind::Source)
        return ScratchBytes{};
    const std::uint64_t width = plan.dims[n].width;
    if (kind == BandRoleKind::PlacedBlend) {
        auto band = rows_bytes(width, rows, 12);
        if (!band) return std::unexpected(std::move(band.error()));
        auto layers = placed_blend_layer_bytes(plan, n);
        if (!layers) return std::unexpected(std::move(layers.error()));
        auto s = add_request_bytes(*band, *layers);
        if (!s) return std::unexpected(std::move(s.error()));
        return ScratchBytes{*s, *s};
    }
    const OpFacts* facts = node ? find_op_facts(node->type_id) : nullptr;
    BandScratchRule rule = scratch_rule(node);
    if (kept_only && facts && facts->band.kept_scratch) rule = facts->band.kept_scratch;
    if (rule) {
        const BandScratch scratch = rule(*node);
        auto during = rows_bytes(width, rows, scratch.during);
        if (!during) return std::unexpected(std::move(during.error()));
        auto beside = rows_bytes(width, rows, scratch.beside);
        if (!beside) return std::unexpected(std::move(beside.error()));
        if (scratch.per_thread) {
            // The threads' arrays, before the result and beside it; the pool's size is read on
            // the estimating thread, which renders the bands.
            const std::uint64_t threads = scratch.per_thread(width, rows, pool_concurrency());
            during = add_request_bytes(*during, threads);
            if (!during) return std::unexpected(std::move(during.error()));
            beside = add_request_bytes(*beside, threads);
            if (!beside) return std::unexpected(std::move(beside.error()));
        }
        return ScratchBytes{*during, *beside};
    }
    auto planes = node_working_bytes(*node, width, rows, plan.dims[n].height);
    if (!planes) return std::unexpected(std::move(planes.error()));
    return ScratchBytes{*planes, *planes};
}

// True when the node's running sums hand rows on to the next band.
bool carries_rows(const graph::Node* node, bool kept_only) {
    BandScratchRule rule = scratch_rule(node);
    return !kept_rows_leased(node, kept_only) && (!rule || rule(*node).carries);
}

using FrameCounts = std::map<std::uint64_t, std::uint64_t>;  // band images by size

// The state of one replay.
struct Replay {
    const BandPlan& plan;
    std::span<const NodeIndex> outputs;
    std::vector<const graph::Node*> nodes{};
    std::vector<std::uint8_t> is_output{};
    std::vector<std::optional<std::uint64_t>> carried_in{};
    std::vector<std::optional<std::uint64_t>> held_now{};
    std::vector<std::optional<std::uint64_t>> carry_out{};
    std::vector<std::optional<RowRange>> carried_in_rows{};  // the rows behind carried_in
    std::vector<std::optional<RowRange>> carry_out_rows{};
    std::vector<std::uint64_t> readers{};
    std::vector<std::uint64_t> carried_rows{};
    std::vector<std::uint64_t> leased{};  // bytes carried in leased scratch
    std::uint64_t peak = 0;
    std::uint64_t total = 0;
    // The band images of the frame pool's sizes: how many of each size one step makes, the most
    // of each size any step made, and those of the step that raised the peak last.
    FrameCounts step_pooled{};
    FrameCounts pooled{};
    FrameCounts peak_step_pooled{};
};

// A band image of `bytes` the replay makes: freed, one of the frame pool's sizes is kept outside
// the budget until an allocation of exactly its size takes it again.
void note_band_image(Replay& r, std::uint64_t bytes) {
    if (bytes >= kPooledFrameMinBytes && bytes <= kFramePoolMaxBytes) r.step_pooled[bytes] += 1;
}

// Bytes of the kFramePoolMaxFrames largest of the images, within the pool's byte cap: the most the
// frame pool keeps of them.
std::uint64_t kept_frame_bytes(const FrameCounts& counts) {
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    for (auto it = counts.rbegin(); it != counts.rend() && frames < kFramePoolMaxFrames; ++it) {
        const std::uint64_t count =
            std::min<std::uint64_t>(it->second, kFramePoolMaxFrames - frames);
        frames += count;
        bytes = sat_add(bytes, sat_mul(it->first, count));
    }
    return std::min<std::uint64_t>(bytes, kFramePoolMaxBytes);
}

// Bytes the frame pool keeps beside the schedule's peak. A step takes back the kept images of the
// sizes it makes, so at its peak the images of its own sizes are in use again; those of the other
// sizes stay kept (the bands cut short by the frame's edges make sizes of their own), no more of a
// size than one step made.
std::uint64_t pooled_frame_bytes(const Replay& r) {
    FrameCounts stale;
    for (const auto& [bytes, count] : r.pooled) {
        const auto in_use = r.peak_step_pooled.find(bytes);
        stale[bytes] = sub_floor0(count, in_use == r.peak_step_pooled.end() ? 0 : in_use->second);
    }
    return kept_frame_bytes(stale);
}

// Bytes of the images of the frame pool's sizes a step made and freed by the time it delivers its
// rows (all but the outputs' held rows): kept until the next step takes them back.
std::uint64_t freed_step_frames(const Replay& r) {
    FrameCounts freed = r.step_pooled;
    for (NodeIndex o : r.outputs)
        if (r.held_now[o])
            if (auto it = freed.find(*r.held_now[o]); it != freed.end() && it->second > 0)
                it->second -= 1;
    return kept_frame_bytes(freed);
}

std::optional<MemoryError> raise_peak(Replay& r, std::initializer_list<std::uint64_t> parts) {
    auto s = sum(parts);
    if (!s) return std::move(s.error());
    r.peak = std::max(r.peak, *s);
    return std::nullopt;
}

// The rows of a node's kept rows that the next step still keeps, or none.
std::optional<RowRange> carry_rows(const BandStep& step, const BandPlan& plan, const BandStep* next,
                                   NodeIndex node) {
    if (!step.kept[node] || plan.is(node, BandRoleKind::Full)) return std::nullopt;
    const RowRange kept = *step.kept[node];
    if (!next || !next->kept[node] || next->kept[node]->first >= kept.end) return std::nullopt;
    return RowRange{std::max(next->kept[node]->first, kept.first), kept.end};
}

// A producer's rows reach a reader without a copy when it reads exactly the rows held.
bool read_as_held(const BandStep& step, NodeIndex producer, RowRange rows) {
    return step.kept[producer] && *step.kept[producer] == rows;
}

// The moment a node's held rows are handed on to the next step: the kept part is copied out
// while the held value still lives, unless it is the whole value.
std::optional<MemoryError> hand_on(Replay& r, const BandStep& step, const BandStep* next,
                                   NodeIndex node) {
    const std::optional<RowRange> rows = carry_rows(step, r.plan, next, node);
    r.carry_out_rows[node] = rows;
    if (!rows) {
        r.carry_out[node] = 0;
        return std::nullopt;
    }
    auto keep = rows_bytes(r.plan.dims[node], rows->rows());
    if (!keep) return std::move(keep.error());
    r.carry_out[node] = *keep;
    if (step.kept[node] && *step.kept[node] == *rows) return std::nullopt;
    note_band_image(r, *keep);
    return raise_peak(r, {r.total, *keep});
}

// A node computing its rows of the step, `held` the bytes of the rows it holds afterwards: the
// inputs copied for it, its result (over the rows it reads when it works on context rows), its
// scratch, the result cut to the rows it computes, and the join with the rows it kept.
std::optional<MemoryError> replay_compute(Replay& r, const BandStep& step, NodeIndex v,
                                          std::uint64_t held) {
    const BandPlan& plan = r.plan;
    const NodeDims& d = plan.dims[v];
    const BandRoleKind kind = plan.roles[v].kind;
    const RowRange compute = *step.compute[v];
    const std::optional<RowRange> reads = step.reads[v];
    const std::uint64_t in_rows = reads ? reads->rows() : 0;

    std::uint64_t copies = 0;
    const bool base = kind == BandRoleKind::PlacedBlend;  // only its "base" is read by rows
    if (kind == BandRoleKind::Halo || kind == BandRoleKind::Crop || base)
        for (const InputEdge& e : plan.inputs[v]) {
            if (base && e.port != "base") continue;
            const RowRange wanted = base ? compute : reads.value_or(RowRange{});
            if (plan.is(e.from, BandRoleKind::Full) || read_as_held(step, e.from, wanted)) continue;
            auto b = rows_bytes(plan.dims[e.from], wanted.rows());
            if (!b) return std::move(b.error());
            note_band_image(r, *b);
            auto s = add_request_bytes(copies, *b);
            if (!s) return std::move(s.error());
            copies = *s;
        }
    // A halo operation makes its rows over the rows it reads, unless it answers its kept rows
    // alone.
    const bool kept_only = kind == BandRoleKind::Halo && answers_kept_rows(plan, v, r.nodes[v]);
    const std::uint64_t made_rows =
        kind == BandRoleKind::Halo && !kept_only ? in_rows : compute.rows();
    auto made = rows_bytes(d, made_rows);
    if (!made) return std::move(made.error());
    note_band_image(r, *made);
    auto op = operation_bytes(r.nodes[v], plan, v, in_rows, kept_only);
    if (!op) return std::move(op.error());
    if (auto e = raise_peak(r, {r.total, copies, op->during})) return e;
    if (auto e = raise_peak(r, {r.total, copies, *made, op->beside})) return e;

    auto cut = rows_bytes(d, compute.rows());
    if (!cut) return std::move(cut.error());
    if (made_rows != compute.rows() && !kept_only) {
        if (auto e = raise_peak(r, {r.total, *made, *cut})) return e;
        note_band_image(r, *cut);
    }
    const RowRange kept = *step.kept[v];
    if (kept.first < compute.first) {
        const RowRange top{kept.first, compute.first};
        std::uint64_t top_copy = 0;
        if (!r.carried_in_rows[v] || *r.carried_in_rows[v] != top) {
            auto b = rows_bytes(d, top.rows());
            if (!b) return std::move(b.error());
            top_copy = *b;
            note_band_image(r, top_copy);
        }
        note_band_image(r, held);
        if (auto e = raise_peak(r, {r.total, *cut, top_copy, held})) return e;
    }
    // Leased scratch carried from band to band lives for the whole render.
    if (kept_rows_leased(r.nodes[v], kept_only)) {
        const OpFacts* facts = find_op_facts(r.nodes[v]->type_id);
        if (facts && facts->band.leased)
            r.leased[v] = facts->band.leased(*r.nodes[v], d.width, d.height);
    }
    // Running sums hand on at most the rows of context the next band reads again, beside their
    // column sums and what those lost to rounding (two rows).
    if (plan.carried[v] && carries_rows(r.nodes[v], kept_only))
        r.carried_rows[v] = std::max(
            r.carried_rows[v],
            sat_add(std::min(in_rows, sat_add(plan.roles[v].above, plan.roles[v].below)), 2));
    return std::nullopt;
}

// One step of the replay, with the step after it (or null).
std::optional<MemoryError> replay_step(Replay& r, const BandStep& step, const BandStep* next) {
    const BandPlan& plan = r.plan;
    const std::size_t n = plan.size();
    const std::uint64_t peak_before = r.peak;
    std::fill(r.readers.begin(), r.readers.end(), 0);
    std::fill(r.held_now.begin(), r.held_now.end(), std::nullopt);
    std::fill(r.carry_out.begin(), r.carry_out.end(), std::nullopt);
    std::fill(r.carry_out_rows.begin(), r.carry_out_rows.end(), std::nullopt);
    for (NodeIndex v = 0; v < n; ++v)
        if (!plan.is(v, BandRoleKind::Full) && step.compute[v])
            for (const InputEdge& e : plan.inputs[v]) r.readers[e.from] += 1;

    r.total = 0;
    for (const auto& c : r.carried_in) {
        if (!c) continue;
        auto s = add_request_bytes(r.total, *c);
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
            // Rows kept from the last step are handed on as they are when the step keeps them
            // all; fewer are copied out.
            if (!r.carried_in_rows[v] || *r.carried_in_rows[v] != *step.kept[v]) {
                if (auto e = raise_peak(r, {r.total, *held})) return e;
                note_band_image(r, *held);
            }
        } else {
            if (auto e = replay_compute(r, step, v, *held)) return e;
        }
        r.carried_in_rows[v].reset();
        auto t = add_request_bytes(rest, *held);
        if (!t) return std::move(t.error());
        r.total = *t;
        r.held_now[v] = *held;

        if (!step.compute[v]) continue;
        for (const InputEdge& e : plan.inputs[v]) {
            const NodeIndex s = e.from;
            if (r.readers[s] == 0) continue;
            r.readers[s] -= 1;
            if (r.readers[s] != 0 || r.is_output[s]) continue;
            if (auto e = hand_on(r, step, next, s)) return e;
            std::uint64_t after = r.total;
            if (r.held_now[s]) after = sub_floor0(after, *r.held_now[s]);
            auto k = add_request_bytes(after, *r.carry_out[s]);
            if (!k) return std::move(k.error());
            r.total = *k;
        }
    }

    std::uint64_t out = 0;
    for (NodeIndex o : r.outputs) {
        // The sink is given the held rows themselves when they are the rows delivered.
        if (read_as_held(step, o, RowRange{step.out_first, step.out_end})) continue;
        auto b = rows_bytes(plan.dims[o], sub_floor0(step.out_end, step.out_first));
        if (!b) return std::move(b.error());
        auto s = add_request_bytes(out, *b);
        if (!s) return std::move(s.error());
        out = *s;
    }
    if (auto e = raise_peak(r, {r.total, out, freed_step_frames(r)})) return e;

    for (NodeIndex v = 0; v < n; ++v) {
        if (!r.held_now[v] || r.carry_out[v]) continue;
        if (auto e = hand_on(r, step, next, v)) return e;
    }
    r.carried_in.swap(r.carry_out);
    r.carried_in_rows.swap(r.carry_out_rows);
    for (const auto& [bytes, count] : r.step_pooled)
        r.pooled[bytes] = std::max(r.pooled[bytes], count);
    if (r.peak > peak_before) r.peak_step_pooled = r.step_pooled;
    r.step_pooled.clear();
    return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// One schedule's peak

std::expected<std::uint64_t, MemoryError> step_carry_bytes(const BandStep& step,
                                                           const BandPlan& plan,
                                                           const BandStep* next, NodeIndex node) {
    const std::optional<RowRange> rows = carry_rows(step, plan, next, node);
    return rows ? rows_bytes(plan.dims[node], rows->rows()) : 0;
}

std::expected<std::uint64_t, MemoryError> sum_node_id_bytes(const BandPlan& plan) {
    std::uint64_t total = 0;
    for (const std::string& id : plan.order) {
        auto s = add_request_bytes(total, id.size());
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
    r.carried_in_rows.resize(n);
    r.carry_out_rows.resize(n);
    r.readers.assign(n, 0);
    r.carried_rows.assign(n, 0);
    r.leased.assign(n, 0);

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
        auto s = add_request_bytes(carried, *bytes);
        if (!s) return std::unexpected(std::move(s.error()));
        carried = *s;
    }
    for (const std::uint64_t bytes : r.leased) {
        auto s = add_request_bytes(carried, bytes);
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
    // The band images freed step after step that the frame pool keeps for the next of their size
    // lie outside the budget but not outside the process.
    auto schedule_bytes = sum({r.peak, *all_steps, *tables, pooled_frame_bytes(r)});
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
        auto s = add_request_bytes(base, *b);
        if (!s) return fail(std::move(s.error()));
        base = *s;
    }

    // The wide blurs' reduced planes: each plane's blurred image stays for the bands; while the
    // prepass collects a plane, its reduced image and the blur's two passes over it (the second
    // being the blurred image) are alive, beside the blurred planes made before it.
    std::uint64_t slots = 0;
    std::uint64_t prepass_peak = 0;
    std::vector<std::uint64_t> collecting(plan.size(), 0);
    for (NodeIndex v = 0; v < plan.size(); ++v) {
        if (!plan.wide_blurs[v]) continue;
        const graph::Node* node = graph_.node(plan.order[v]);
        auto b = wide_blur_prepass_bytes(*node, plan.dims[v].width, plan.dims[v].height);
        if (!b) return fail(std::move(b.error()));
        const std::uint64_t planes = wide_blur_count(*node);
        if (planes == 0) continue;
        const std::uint64_t image = *b / (2 * planes);  // one reduced RGBA plane
        auto s = add_request_bytes(slots, image * planes);
        if (!s) return fail(std::move(s.error()));
        slots = *s;
        collecting[v] = 2 * image;
    }
    for (NodeIndex v = 0; v < plan.size(); ++v) {
        if (!plan.wide_blurs[v]) continue;
        const NodeIndex one[] = {v};
        auto m = estimate_band_memory(graph_, plan, one, rows);
        if (!m) return fail(std::move(m.error()));
        auto s = sum({slots, collecting[v], m->schedule_bytes, m->carried_bytes});
        if (!s) return fail(std::move(s.error()));
        prepass_peak = std::max(prepass_peak, *s);
    }
    std::uint64_t band_peak = 0;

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
            auto h = add_request_bytes(held, *ib);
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
        auto k = add_request_bytes(kept, *result);
        if (!k) return fail(std::move(k.error()));
        kept = *k;
    }

    auto m = estimate_band_memory(graph_, plan, outputs, rows);
    if (!m) return fail(std::move(m.error()));
    auto outs = add_request_bytes(m->schedule_bytes, m->carried_bytes);
    if (!outs) return fail(std::move(outs.error()));
    band_peak = std::max(band_peak, *outs);

    auto main_peak = add_request_bytes(slots, band_peak);
    if (!main_peak) return fail(std::move(main_peak.error()));
    auto banded = add_request_bytes(kept, std::max(prepass_peak, *main_peak));
    if (!banded) return fail(std::move(banded.error()));
    auto total = add_request_bytes(base, std::max(whole_peak, *banded));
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
            auto s = add_request_bytes(total, *b);
            if (!s) return std::unexpected(engine_error(std::move(s.error())));
            total = *s;
        }
        auto key = key_of({});
        if (!key) return std::unexpected(std::move(key.error()));
        std::unordered_set<const RowSource*> counted;
        for (const std::string& id : **order_) {
            auto source = registered_source_lookup(id);
            if (!source || !counted.insert(source.get()).second) continue;
            auto s = add_request_bytes(total, source->held_bytes());
            if (!s) return std::unexpected(engine_error(std::move(s.error())));
            auto working = source->read_working_bytes();
            if (!working) return std::unexpected(engine_error(std::move(working.error())));
            s = add_request_bytes(*s, *working);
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
