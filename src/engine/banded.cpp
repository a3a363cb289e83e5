/*
 * Renders the outputs of a graph in horizontal bands, and decides beforehand whether bands or full
 * frames suit the memory headroom. A render estimates its bytes, reserves them, and then passes
 * one Driver through the preparation and the final band run. Preparation has to come first: it
 * fills the blur slots and evaluates the Full nodes, both of which are handed to the band steps,
 * and it plans again when a result has another size than planned. Prepasses, materialised inputs
 * and the final render all go through render_band_steps. The road choice renders nothing; it
 * weighs estimates at trial heights against one memory target.
 */
#include "engine/banded.h"

#include <fmt/format.h>

#include "engine/band_estimate.h"
#include "engine/band_state.h"
#include "engine/cache_key.h"
#include "engine/estimate.h"
#include "engine/executor.h"
#include "engine/frame_pool.h"
#include "engine/kept_blocks.h"
#include "engine/memory.h"
#include "engine/node_mask.h"
#include "engine/numeric.h"

namespace tervix::engine {

namespace {

using Report = std::expected<BandedReport, EngineError>;

std::string rows_text(RowRange r) {
    return fmt::format("({}, {})", r.first, r.end);
}

// Refuses a carried node whose read rows would move back from one step to the next: its running
// sums only go down the frame.
std::optional<EngineError> check_carried_reads(const BandPlan& plan,
                                               std::span<const BandStep> steps) {
    // Both ends of the read range must never decrease. After reads of (0, 40) and (32, 72), a read
    // of (30, 80) is refused because its first row moves back, and (40, 60) because its end does.
    // Overlap is allowed, and equal ranges pass.
    for (NodeIndex v = 0; v < plan.size(); ++v) {
        if (!plan.carried[v]) continue;
        RowRange previous{0, 0};
        for (const BandStep& s : steps) {
            // A step that does not read this node leaves `previous` as it is, so the next read is
            // compared with the last real one, however many steps lie between.
            if (!s.reads[v]) continue;
            const RowRange r = *s.reads[v];
            if (r.first < previous.first || r.end < previous.end)
                return EngineError::banded(fmt::format("'{}' would read rows {} after {}",
                                                       plan.order[v], rows_text(r),
                                                       rows_text(previous)));
            previous = r;
        }
    }
    return std::nullopt;
}

// The state of one render_banded call.
struct Driver {
    // The graph, the source table and the spans are borrowed from the caller of render_banded and
    // must outlive the Driver. The first five fields are filled by position there, so their order
    // matters.
    const graph::Graph& graph;
    std::span<const std::string> outputs;
    const SourceTable& sources;
    std::span<const OpRow> extra_ops;
    std::uint64_t rows1 = 1;
    // Keyed by node id. Holds source images as well as evaluated Full nodes, whereas whole_nodes
    // names just the evaluated ones, in evaluation order.
    WholeValues whole_values{};
    // Sizes that Full nodes really came out with; they are fed to the next planning round and
    // survive it.
    TextMap<NodeDims> fixed_dims{};
    BlurSlots blur_slots{};
    std::vector<std::string> whole_nodes{};
};

// The requested outputs are the part that differs between callers: a prepass and a materialised
// input ask for a single node, the final render for all the terminals.
BandRun run_of(const Driver& d, const BandPlan& plan, std::span<const NodeIndex> outputs) {
    return {d.graph, plan, d.whole_values, d.sources, outputs, d.extra_ops};
}

// Runs a wide blur's prepass passes until every blur slot is filled.
std::optional<EngineError> run_prepass(Driver& d, const BandPlan& plan, NodeIndex n) {
    const std::string& id = plan.order[n];
    // The wide blur is made the sole output of each pass and its bands are discarded, so a pass is
    // run just for what it leaves in blur_slots.
    const NodeIndex one[] = {n};
    // The first pass always runs and is exempt from the progress check, since the slots may not
    // exist before it. With three slots and one filled per later pass, those passes start at k =
    // 0, 1 and 2, and the loop ends when k reaches 3.
    bool first = true;
    while (true) {
        std::uint64_t k = 0;
        auto it = d.blur_slots.find(id);
        if (it != d.blur_slots.end() && !it->second.slots.empty()) {
            k = leading_filled_slots(it->second);
            if (!first && k == it->second.slots.size()) break;
        } else if (!first) {
            // After a first pass that left no slots for this node there is nothing to fill, so the
            // prepass is done.
            break;
        }
        BandScratchState entry;
        // The slots filled by earlier passes are carried into the new entry. The moved-from entry
        // is still in the map, so insert_or_assign is needed to replace it; a plain emplace would
        // keep the emptied one.
        if (it != d.blur_slots.end()) entry = std::move(it->second);
        entry.active = true;
        entry.filled = k;
        d.blur_slots.insert_or_assign(id, std::move(entry));
        auto r =
            render_band_steps(run_of(d, plan, one), d.rows1, d.blur_slots, discard_band_sink());
        if (!r) return std::move(r.error());
        if (!first) {
            // Without this check a pass that fills no further slot would be repeated forever with
            // the same k. An entry that has vanished counts as no progress too.
            auto again = d.blur_slots.find(id);
            if (again == d.blur_slots.end() || leading_filled_slots(again->second) == k)
                return EngineError::banded(
                    fmt::format("'{}': a wide blur's prepass made no progress", id));
        }
        first = false;
    }
    // The slots stay for the renders that follow; just the prepass mark is taken off.
    if (auto it = d.blur_slots.find(id); it != d.blur_slots.end()) it->second.active = false;
    return std::nullopt;
}

// A banded input of a whole-frame node rendered into a full-size frame.
std::expected<NodeValue, EngineError> materialise(Driver& d, const BandPlan& plan, NodeIndex from) {
    // Four channels give an image, any other count a mask plane. Exactly one of the two frames is
    // set, which is what the choice of the variant index at the end relies on. The result is not
    // kept in whole_values, so a banded node that feeds two Full nodes is rendered once for each.
    const NodeDims& dims = plan.dims[from];
    BandFrameBuffers frames;
    if (dims.channels != 4) {
        auto mask = MaskPlane::try_create(dims.width, dims.height);
        if (!mask) return std::unexpected(EngineError::from_memory(std::move(mask.error())));
        frames.mask = std::make_shared<MaskPlane>(std::move(*mask));
    } else {
        auto image = RgbaImage::try_create(dims.width, dims.height);
        if (!image) return std::unexpected(EngineError::from_memory(std::move(image.error())));
        frames.image = std::make_shared<RgbaImage>(std::move(*image));
    }
    const NodeIndex one[] = {from};
    // A complete band run of its own, nested in the preparation: it makes a fresh run state but
    // shares the blur slots, so a wide blur upstream needs its prepass done before this point.
    auto r = render_band_steps(run_of(d, plan, one), d.rows1, d.blur_slots,
                               copy_band_into_frame(frames, plan.order[from]));
    if (!r) return std::unexpected(std::move(r.error()));
    if (frames.mask) return NodeValue{std::in_place_index<1>, std::move(frames.mask)};
    return NodeValue{std::in_place_index<0>, std::move(frames.image)};
}

// Evaluates a Full node whole: inputs from the whole values, banded inputs materialised.
std::expected<NodeValue, EngineError> evaluate_whole(Driver& d, const BandPlan& plan,
                                                     const graph::Node& node) {
    GatheredInputs inputs;
    bool measured = false;
    for (const graph::PortSpec& port : node.inputs) {
        const graph::Wire* wire = d.graph.wire_into(node.id, port.name);
        if (!wire) {
            // An unconnected optional port is left out of the inputs altogether rather than passed
            // as an empty value.
            if (port.optional) continue;
            return std::unexpected(EngineError::input_not_connected(node.id, port.name));
        }
        if (is_evaluated_wire(d.graph, *wire)) {
            // Whole values are looked up first; an upstream node without one is taken to be banded
            // and is rendered into a frame. This works because prepare_whole stores each Full
            // result before it walks on along the plan's order.
            if (auto it = d.whole_values.find(wire->from_node); it != d.whole_values.end()) {
                inputs.push_back({port.name, it->second});
                continue;
            }
            const auto from = plan.find(wire->from_node);
            if (!from) return std::unexpected(EngineError::node_not_found(wire->from_node));
            auto value = materialise(d, plan, *from);
            if (!value) return std::unexpected(std::move(value.error()));
            inputs.push_back({port.name, std::move(*value)});
            continue;
        }
        // Only a depth port fed from a source's depth port can set the flag. A depth input
        // computed by a node took the branch above and leaves it false.
        if (port.name == "depth" && wire->from_port == "depth") {
            const RegisteredSource* s =
                find_source(d.sources, source_port_key(wire->from_node, "depth"));
            measured = s && s->measured;
        }
        inputs.push_back(
            {port.name, source_port_mask(wire->from_node, wire->from_port, d.sources)});
    }
    return apply_node_mask(node.id, node, std::move(inputs), measured, d.sources, d.extra_ops);
}

// A registered source read whole.
std::expected<NodeValue, EngineError> read_whole_source(const RowSource& source,
                                                        const std::string& id) {
    // The whole height is asked for in one read, and a delivery of any other size is refused
    // before it can become a whole value.
    const auto [w, h] = source.oriented_size();
    auto image = source.read_rows(0, h);
    if (!image) return std::unexpected(std::move(image.error()));
    if (image->width != w || image->height != h)
        return std::unexpected(
            EngineError::banded(fmt::format("'{}' delivered {} by {} for a {} wide band of {} rows",
                                            id, image->width, image->height, w, h)));
    return make_image_value(std::move(*image));
}

// Walks the plan: prepasses, registered sources read whole, Full nodes evaluated. Answers the
// final plan, re-planning when a whole-frame result comes out another size than planned.
std::expected<BandPlan, EngineError> prepare_whole(Driver& d, const NodeIdSet& full_frame) {
    // Ends because each new round follows the storing of one more Full result, and nodes with a
    // stored result are skipped from then on. There can be no more extra rounds than Full nodes
    // evaluated.
    while (true) {
        auto planned = plan_bands(d.graph, d.outputs, d.sources, d.fixed_dims, full_frame);
        if (!planned) return planned;
        BandPlan& plan = *planned;
        bool replanned = false;
        for (NodeIndex n = 0; n < plan.size() && !replanned; ++n) {
            const std::string& id = plan.order[n];
            // An existing entry means the prepass has already run under the current sizes. The
            // prepass comes before the Full check and before later nodes, which may materialise
            // this blur as an input.
            if (plan.wide_blurs[n] && !d.blur_slots.contains(id))
                if (auto e = run_prepass(d, plan, n)) return std::unexpected(std::move(*e));
            if (!plan.is(n, BandRoleKind::Full) || d.whole_values.contains(id)) continue;
            const graph::Node* node = d.graph.node(id);
            if (!node) return std::unexpected(EngineError::node_not_found(id));
            // Sources are never evaluated as nodes. Those with an image in the table were stored
            // before the walk; here the registered ones are read, and a source that is neither is
            // passed over.
            if (is_source_type(node->type_id)) {
                if (auto source = registered_source_lookup(id)) {
                    auto value = read_whole_source(*source, id);
                    if (!value) return std::unexpected(std::move(value.error()));
                    d.whole_values.emplace(id, std::move(*value));
                }
                continue;
            }
            auto value = evaluate_whole(d, plan, *node);
            if (!value) return std::unexpected(std::move(value.error()));
            const NodeDims got{value_width(*value), value_height(*value), value_channels(*value)};
            d.whole_values.emplace(id, std::move(*value));
            d.whole_nodes.push_back(id);
            // If a node planned at 640 by 500 comes out at 640 by 480, the sizes planned
            // downstream of it no longer hold. The real size is recorded for the next plan, and
            // the blur slots are dropped because they were filled under the old one; their
            // prepasses run again. The evaluated value itself is kept.
            if (got != plan.dims[n]) {
                d.fixed_dims.insert_or_assign(id, got);
                d.blur_slots.clear();
                replanned = true;
            }
        }
        if (!replanned) return planned;
    }
}

Report render_after_reservation(Driver& d, const NodeIdSet& full_frame, const BandSink& sink) {
    // Storing the table's images by node id lets prepare_whole skip these sources. A registered
    // source is left out even when the table has an image for it: it is read whole if planned
    // Full, and otherwise streamed in bands.
    for (const auto& [key, entry] : d.sources) {
        const graph::Node* node = d.graph.node(key);
        if (node && entry.image && is_source_type(node->type_id) && !registered_source_lookup(key))
            d.whole_values.emplace(key, NodeValue{std::in_place_index<0>, entry.image});
    }
    auto plan = prepare_whole(d, full_frame);
    if (!plan) return std::unexpected(std::move(plan.error()));
    const std::vector<NodeIndex> outputs = output_indices(*plan, d.outputs);
    // One schedule serves all outputs, so they must share a height. With no outputs the body never
    // runs and front() is not touched; the emptiness test after the loop guards the later use of
    // front().
    for (NodeIndex o : outputs)
        if (plan->dims[o].height != plan->dims[outputs.front()].height)
            return std::unexpected(EngineError::banded("terminals of different heights"));
    if (outputs.empty())
        return std::unexpected(EngineError::banded("terminals of different heights"));

    BandedReport report;
    report.whole_nodes = d.whole_nodes;
    for (NodeIndex n = 0; n < plan->size(); ++n)
        if (!plan->is(n, BandRoleKind::Full)) report.banded_nodes.push_back(plan->order[n]);
    const std::uint64_t total = plan->dims[outputs.front()].height;
    auto bands = render_band_steps(run_of(d, *plan, outputs), d.rows1, d.blur_slots,
                                   sink_with_progress(sink, total));
    if (!bands) return std::unexpected(std::move(bands.error()));
    report.bands = *bands;
    return report;
}

// ---- the road choice ----

std::expected<std::uint64_t, EngineError> checked_need(std::uint64_t bytes,
                                                       std::uint64_t output_bytes) {
    // An overflowing sum is refused before it is dereferenced, and a sum equal to the limit is
    // refused as well: the limit is exclusive.
    auto s = checked_add(bytes, output_bytes);
    if (!s || *s >= kMaxRequestBytes)
        return std::unexpected(
            EngineError::from_memory(MemoryError::too_large(kWorkingBuffersLabel)));
    return *s;
}

bool is_banded(const EngineError& e) {
    return e.kind == EngineError::Kind::Banded;
}

// True when a source node of the graph is streamed (a registered band source) and has no image in
// the caller's table: the full-frame road cannot read it, so it has no estimate to weigh.
bool reads_streamed_source(const graph::Graph& graph, const SourceTable& sources) {
    for (const auto& [id, node] : graph.nodes())
        if (is_source_type(node.type_id) && !find_source(sources, id) &&
            registered_source_lookup(id))
            return true;
    return false;
}

// Answers whether a band height fits. The output bytes are in the need and, through the allowance,
// in the target. With allowance 300, output 100 and 2 held bytes per row, the target is 400 if the
// headroom permits; at 10 rows the need is the estimate plus 120, so estimates up to 280 fit.
struct RoadChoice {
    BandedEstimator& estimator;
    std::uint64_t output_bytes = 0;
    std::uint64_t target = 0;
    std::uint64_t held_row_bytes = 0;

    // The render's bytes at `rows` beside the output and the band the caller holds at that height.
    std::expected<std::uint64_t, EngineError> need_at(std::uint64_t rows,
                                                      std::uint64_t bytes) const {
        return checked_need(bytes, sat_add(output_bytes, sat_mul(rows, held_row_bytes)));
    }

    // The full-frame set is chosen anew for each height, as render_banded does, so that the
    // estimate matches what a render at that height would reserve.
    std::expected<std::uint64_t, EngineError> bytes_at(std::uint64_t rows) {
        auto set = estimator.choose_full_frame_set(rows);
        if (!set) return std::unexpected(std::move(set.error()));
        return estimator.estimate(rows, *set);
    }
    std::expected<bool, EngineError> fits(std::uint64_t rows) {
        auto bytes = bytes_at(rows);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        auto need = need_at(rows, *bytes);
        if (!need) return std::unexpected(std::move(need.error()));
        return *need <= target;
    }
    // The largest fitting height in [lo, hi], lo known to fit; every error is returned.
    std::expected<std::uint64_t, EngineError> bisect_up(std::uint64_t lo, std::uint64_t hi) {
        while (lo < hi) {
            // The midpoint rounds up: for lo 1 and hi 2 it is 2. Rounding down would give 1 again,
            // and a fitting lo would never advance. From 4 to 9 it tries 7; if that fits and 8
            // does not, the answer is 7. A height that fails rules out all taller ones.
            const std::uint64_t mid = lo + (hi - lo) / 2 + (hi - lo) % 2;
            auto f = fits(mid);
            if (!f) return std::unexpected(std::move(f.error()));
            if (*f)
                lo = mid;
            else
                hi = mid - 1;
        }
        return lo;
    }
    std::expected<std::optional<std::uint64_t>, EngineError> largest_fitting_rows(
        std::span<const std::string> outputs) {
        auto plan = estimator.plan({});
        if (!plan) return std::unexpected(std::move(plan.error()));
        // Starting at 1 keeps the search range valid when the planned heights are 0.
        std::uint64_t hi = 1;
        for (NodeIndex o : output_indices(**plan, outputs))
            hi = std::max(hi, (*plan)->dims[o].height);
        // bisect_up requires a lower bound that fits, so one row is tested first. If even that is
        // too much, the empty answer tells the caller that no height fits.
        auto one = fits(1);
        if (!one) return std::unexpected(std::move(one.error()));
        if (!*one) return std::nullopt;
        auto r = bisect_up(1, hi);
        if (!r) return std::unexpected(std::move(r.error()));
        return *r;
    }
};

}  // namespace

std::expected<std::uint64_t, EngineError> render_band_steps(const BandRun& run,
                                                            std::uint64_t band_rows,
                                                            BlurSlots& blur_slots,
                                                            const BandSink& sink) {
    // The steps are collected before any is evaluated, for two reasons: the read check must see
    // them all before the sink receives a band, and each evaluation is given the steps still to
    // come.
    BandSchedule schedule = make_band_schedule(run.plan, run.outputs, band_rows);
    std::vector<BandStep> steps;
    while (auto step = next_band_step(schedule, run.plan, run.outputs))
        steps.push_back(std::move(*step));
    if (auto e = check_carried_reads(run.plan, steps)) return std::unexpected(std::move(*e));

    BandRunState state = make_band_run_state(run.plan);
    std::uint64_t delivered = 0;
    const std::span<const BandStep> all(steps);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto r = evaluate_band_step(run, steps[i], all.subspan(i + 1), state, blur_slots, sink);
        if (!r) return std::unexpected(std::move(r.error()));
        // Steps with an empty output range do work for later steps but hand over no rows, so they
        // are not counted.
        if (steps[i].out_first < steps[i].out_end) ++delivered;
    }
    return delivered;
}

namespace {

// The full-frame set a render at band_rows chooses and the bytes it then reserves.
struct BandedReservation {
    NodeIdSet full_frame;
    std::uint64_t bytes = 0;
};
// Shared by the byte query and the render itself, so the figure a caller is told is the one that
// gets reserved.
std::expected<BandedReservation, EngineError> banded_reservation(
    const graph::Graph& graph, std::span<const std::string> outputs, const SourceTable& sources,
    std::uint64_t band_rows) {
    BandedEstimator estimator(graph, outputs, sources);
    auto full_frame = estimator.choose_full_frame_set(band_rows);
    if (!full_frame) return std::unexpected(std::move(full_frame.error()));
    auto bytes = estimator.estimate(band_rows, *full_frame);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return BandedReservation{std::move(*full_frame), *bytes};
}

}  // namespace

std::expected<std::uint64_t, EngineError> banded_render_bytes(const graph::Graph& graph,
                                                              std::span<const std::string> outputs,
                                                              const SourceTable& sources,
                                                              std::uint64_t band_rows) {
    try {
        auto reservation = banded_reservation(graph, outputs, sources, band_rows);
        if (!reservation) return std::unexpected(std::move(reservation.error()));
        return reservation->bytes;
    } catch (MemoryError& e) {
        return std::unexpected(EngineError::from_memory(std::move(e)));
    }
}

std::expected<BandedReport, EngineError> render_banded(
    const graph::Graph& graph, std::span<const std::string> outputs, const SourceTable& sources,
    std::uint64_t band_rows, const BandSink& sink, std::span<const OpRow> extra_ops) {
    // The estimate lies inside the try as well, so a memory refusal thrown while planning is also
    // returned as an error value. Exceptions of other types pass through.
    try {
        auto reservation = banded_reservation(graph, outputs, sources, band_rows);
        if (!reservation) return std::unexpected(std::move(reservation.error()));
        const NodeIdSet* full_frame = &reservation->full_frame;
        const std::uint64_t* bytes = &reservation->bytes;
        // Declared before the Driver and therefore destroyed after it: the whole values and blur
        // slots are freed while their reservation still stands.
        auto scope = reserve_memory_scoped(*bytes, kBandedRenderLabel);
        if (!scope) return std::unexpected(EngineError::from_memory(std::move(scope.error())));
        // Frames kept for reuse lie outside the budget: the render gives them back when its
        // reservation leaves the budget no room for them.
        const std::shared_ptr<MemoryBudget> budget = current_memory_budget();
        if (budget->free_bytes() < frame_pool_stats().bytes) release_frame_pool();
        // The buffers freed band after band are kept for the next band's buffers of their size,
        // within the reservation beside what was allocated before the render.
        const KeptBlocksGuard kept(
            budget, std::min(budget->total_bytes(), sat_add(budget->allocated_bytes(), *bytes)));
        Driver d{graph, outputs, sources, extra_ops, std::max<std::uint64_t>(band_rows, 1)};
        return render_after_reservation(d, *full_frame, sink);
    } catch (MemoryError& e) {
        return std::unexpected(EngineError::from_memory(std::move(e)));
    }
}

std::expected<std::uint64_t, EngineError> full_frame_estimate(const graph::Graph& graph,
                                                              std::span<const std::string> outputs,
                                                              const SourceTable& sources) {
    Executor executor;
    executor.set_cache_limit(1);
    // The maximum, not the sum, because the full-frame road renders one output after another. No
    // outputs give 0.
    std::uint64_t largest = 0;
    for (const std::string& out : outputs) {
        auto bytes = estimate_render_bytes(executor, graph, out, sources);
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        largest = std::max(largest, *bytes);
    }
    return largest;
}

std::uint64_t road_headroom(std::uint64_t headroom) {
    // A headroom of 3200 leaves 3100. Below 32 the integer division gives 0 and nothing is held
    // back.
    return headroom - headroom / kUncountedShare;
}

std::expected<std::optional<std::uint64_t>, EngineError> choose_band_rows(
    const graph::Graph& graph, std::span<const std::string> outputs, const SourceTable& sources,
    std::uint64_t output_bytes, const BandRowsParams& params) {
    using Answer = std::expected<std::optional<std::uint64_t>, EngineError>;
    // A Banded error means that this road cannot follow the graph, which is an answer (render full
    // frame) and not a failure. Errors of other kinds are passed on.
    const auto unless_banded = [](EngineError e) -> Answer {
        if (is_banded(e)) return std::nullopt;
        return std::unexpected(std::move(e));
    };
    if (outputs.empty()) return std::nullopt;
    auto first = banded_plan(graph, outputs.front(), sources);
    if (!first) return unless_banded(std::move(first.error()));
    const std::uint64_t height = first->height;
    const std::uint64_t headroom = road_headroom(memory_headroom());
    BandedEstimator estimator(graph, outputs, sources);
    // The target is the smaller of allowance plus output and the reduced headroom, so a generous
    // allowance cannot push the plan beyond what the budget has left.
    RoadChoice road{estimator, output_bytes,
                    std::min(sat_add(params.allowance, output_bytes), headroom),
                    params.held_row_bytes};
    // The starting height is kept between 1 and the image height: 256 asked for on a 100-row image
    // gives 100, and 0 gives 1.
    const std::uint64_t lo =
        params.initial_rows == 0
            ? 1
            : std::min(params.initial_rows, std::max<std::uint64_t>(height, 1));

    const bool streamed = reads_streamed_source(graph, sources);
    // A full-frame render that meets the target ends the choice here, before any band height is
    // tried.
    if (params.check_full_frame && !streamed) {
        auto full = full_frame_estimate(graph, outputs, sources);
        if (!full) return std::unexpected(std::move(full.error()));
        auto need = checked_need(*full, output_bytes);
        if (!need) return std::unexpected(std::move(need.error()));
        if (*need <= road.target) return std::nullopt;
    }

    auto fits = road.fits(lo);
    if (!fits) return unless_banded(std::move(fits.error()));
    // Once the starting height fits, taller bands are tried up to the whole image height.
    if (*fits) {
        auto rows = road.bisect_up(lo, height);
        if (!rows) return std::unexpected(std::move(rows.error()));
        return *rows;
    }

    auto widest = road.largest_fitting_rows(outputs);
    if (!widest) return unless_banded(std::move(widest.error()));
    if (*widest) {
        if (**widest >= lo) return *widest;
        // The starting height missed the target but may still fit the headroom, and is then
        // preferred to narrower bands. With target 400 and headroom 900, a need of 600 at the
        // starting height is accepted. When the headroom itself is the target this cannot succeed,
        // and the widest fitting height is returned.
        auto at_lo = road.bytes_at(lo);
        if (at_lo) {
            auto need = road.need_at(lo, *at_lo);
            if (!need) return std::unexpected(std::move(need.error()));
            if (*need <= headroom) return lo;
        }
        return *widest;
    }
    // Reached when not even one row meets the target; the need at the starting height is then the
    // figure to report or to weigh.
    auto at_lo = road.bytes_at(lo);
    if (!at_lo) return unless_banded(std::move(at_lo.error()));
    auto need = road.need_at(lo, *at_lo);
    if (!need) return std::unexpected(std::move(need.error()));
    // No band height fits. A streamed source leaves no full-frame road to fall back on: the render
    // does not fit, and says so in the memory refusal's own words.
    if (streamed)
        return std::unexpected(EngineError::from_memory(
            MemoryError::not_enough(kBandedRenderLabel, *need, road.target)));
    auto full = full_frame_estimate(graph, outputs, sources);
    if (!full) return std::unexpected(std::move(full.error()));
    if (*need < *full) return lo;
    return std::nullopt;
}

}  // namespace tervix::engine
