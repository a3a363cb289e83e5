/*
 * Evaluates a banded render one step at a time, making the rows each node owes the step and
 * passing the outputs' rows to the sink. Nodes are walked in plan index order, so a banded
 * producer has to come before its readers. Whole-frame nodes are not computed here; their values
 * are looked up by node id. Between steps, BandRunState holds the kept rows and running-sum
 * records and BlurSlots the blur scratch, so steps must run in schedule order on the same state.
 * Any error ends the step with that state only partly updated.
 */
#include "engine/band_eval.h"

#include <fmt/format.h>

#include "engine/band_source_rows.h"
#include "engine/band_wrappers.h"
#include "engine/node_mask.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

EngineError no_rows(const BandPlan& plan, NodeIndex n) {
    return EngineError::banded(fmt::format("no rows of '{}' for this band", plan.order[n]));
}

// Joins kept rows above new rows into one value of their kind.
std::expected<NodeValue, EngineError> join_rows(const BandPlan& plan, NodeIndex n,
                                                const NodeValue& top, const NodeValue& bottom) {
    // Both values must agree in channels and width, because the copies below use one row length
    // for both and dereference bottom as the same kind as top.
    const std::uint64_t w = value_width(top);
    if (value_channels(top) != value_channels(bottom) || value_width(bottom) != w)
        return std::unexpected(EngineError::banded(
            fmt::format("'{}' made rows of another kind or width than it kept", plan.order[n])));
    const std::uint64_t a = value_height(top);
    const std::uint64_t b = value_height(bottom);
    // per_row counts floats, not pixels: w * 4 for an image, w for a mask. With 3 kept rows of a
    // 100 wide image, the new rows start at float 3 * 400 = 1200.
    const auto copy = [&](float* dst, const float* t, const float* u, std::uint64_t per_row) {
        copy_band_floats(t, dst, a * per_row);
        copy_band_floats(u, dst + a * per_row, b * per_row);
    };
    if (const SharedImage* t = as_image(top)) {
        // Uninitialised memory is enough, since the two copies together fill all a + b rows.
        RgbaImage out = RgbaImage::create_uninit(w, a + b);
        copy(out.data.data(), (*t)->data.data(), (*as_image(bottom))->data.data(), w * 4);
        return make_image_value(std::move(out));
    }
    MaskPlane out = MaskPlane::create_uninit(w, a + b);
    copy(out.data.data(), (*as_mask(top))->data.data(), (*as_mask(bottom))->data.data(), w);
    return make_mask_value(std::move(out));
}

EngineError wrong_size(std::string_view verb, const BandPlan& plan, NodeIndex n, const NodeValue& v,
                       std::uint64_t rows) {
    // The verb also picks the preposition: "made" gives "'x' made 100 by 12 of a 200 wide band of
    // 16 rows", while the other verbs read "for a 200 wide band".
    return EngineError::banded(fmt::format(
        "'{}' {} {} by {} {} a {} wide band of {} rows", plan.order[n], verb, value_width(v),
        value_height(v), verb == "made" ? "of" : "for", plan.dims[n].width, rows));
}

// The reads.first of the first later step that reads the node: the running sums hand their
// finished rows on from there.
void set_next_read_row(RunningSumState& record, NodeIndex n, std::span<const BandStep> later) {
    // The record comes from an earlier step, so both fields are cleared first; otherwise the last
    // reading step would still announce more bands.
    record.more_bands = false;
    record.next_band_row = 0;
    // Steps that do not read the node are passed over. If the next step has no reads and the one
    // after reads rows 40 to 60, next_band_row becomes 40.
    for (const BandStep& s : later)
        if (s.reads[n]) {
            record.more_bands = true;
            record.next_band_row = s.reads[n]->first;
            return;
        }
}

using Rows = std::expected<NodeValue, EngineError>;

// Gathers every input over the read rows, evaluates, and returns the computed rows alone. With
// compute 100 to 150 and reads 90 to 160, the operation sees 70 rows and 50 are returned.
Rows halo_rows(const BandRun& run, const graph::Node& node, NodeIndex n, const BandStep& step,
               std::span<const BandStep> later, BandRunState& state, BlurSlots& blur_slots,
               const HeldTable& step_values) {
    const BandPlan& plan = run.plan;
    const RowRange reads = *step.reads[n];
    const RowRange compute = *step.compute[n];
    GatheredInputs inputs;
    for (const InputEdge& e : plan.inputs[n]) {
        auto v = band_input_rows(run, step_values, e.from, reads.first, reads.end);
        if (!v) return v;
        inputs.push_back({e.port, std::move(*v)});
    }
    // Depth links add a mask input each, whether or not a registered source is found; the flag is
    // set as soon as one linked source is marked measured.
    bool depth = false;
    for (const DepthLink& link : plan.depth_links[n]) {
        if (const RegisteredSource* s =
                find_source(run.sources, source_port_key(link.from, link.from_port)))
            depth = depth || s->measured;
        inputs.push_back({link.port, source_port_mask(link.from, link.from_port, run.sources)});
    }
    const NodeDims& d = plan.dims[n];
    BandFrame frame{d.width,      d.height, reads.first,
                    reads.rows(), false,    !plan.depth_links[n].empty()};
    // An operation that can make the computed rows alone is told which they are.
    const bool kept_only = answers_kept_rows(plan, n, &node);
    if (kept_only) {
        // kept_first counts from the top of the read rows, so compute 100 within reads from 90
        // gives 10. The subtraction is unsigned and needs reads.first at or above compute.first in
        // the frame.
        frame.kept_first = compute.first - reads.first;
        frame.kept_rows = compute.rows();
    }
    const std::string& id = plan.order[n];
    BandEvaluation eval{id, node, std::move(inputs), depth, run.sources, run.extra_ops};
    OpResult result;
    if (plan.carried[n]) {
        RunningSumState record = std::move(state.carried_records[n]).value_or(RunningSumState{});
        // A moved-from optional still counts as filled, so it is reset explicitly. The record
        // returns to the state only after an evaluation without first_error.
        state.carried_records[n].reset();
        set_next_read_row(record, n, later);
        auto [r, back] = evaluate_node_in_band(frame, std::move(record), std::move(eval));
        // An error stored in the record is checked before the result is looked at, so it takes
        // precedence over whatever the operation returned.
        if (back.first_error)
            return std::unexpected(
                EngineError::banded(fmt::format("'{}': {}", id, *back.first_error)));
        state.carried_records[n] = std::move(back);
        result = std::move(r);
    } else if (auto slot = blur_slots.find(id); slot != blur_slots.end()) {
        // The scratch leaves the map while the operation owns it and is put back under the same id
        // even when the result is an error, so the next step finds the slot again.
        BandScratchState entry = std::move(slot->second);
        blur_slots.erase(slot);
        auto [r, back] = evaluate_node_with_scratch(frame, std::move(entry), std::move(eval));
        blur_slots.insert_or_assign(id, std::move(back));
        result = std::move(r);
    } else {
        result = evaluate_node_with_frame(frame, std::move(eval));
    }
    if (!result) return result;
    // An operation told of its kept rows may return just those, and they need no slicing. It may
    // also return the full read height, which falls through to the checks below.
    if (value_width(*result) == d.width && value_height(*result) == compute.rows() && kept_only)
        return std::move(*result);
    if (value_width(*result) != d.width || value_height(*result) != reads.rows())
        return std::unexpected(wrong_size("made", plan, n, *result, reads.rows()));
    // The second argument is the frame row at which the value starts; the range after it is in
    // frame rows too, not relative to the band.
    auto rows = slice_value_rows(*result, reads.first, compute.first, compute.end);
    if (!rows) return std::unexpected(no_rows(plan, n));
    return std::move(*rows);
}

// For a crop, reads are rows of the input while compute are rows of the output, so the two ranges
// may lie far apart. Only the first input is used, and it must be an image.
Rows crop_rows(const BandRun& run, NodeIndex n, const BandStep& step,
               const HeldTable& step_values) {
    const BandPlan& plan = run.plan;
    const RowRange reads = *step.reads[n];
    const RowRange compute = *step.compute[n];
    const CropMap& crop = *plan.crops[n];
    auto input =
        band_input_rows(run, step_values, plan.inputs[n].front().from, reads.first, reads.end);
    if (!input) return input;
    const SharedImage* img = as_image(*input);
    if (!img) return std::unexpected(EngineError::wrong_value_type(plan.order[n], "in"));
    // The crop map was built for an input of width in_w, so columns taken from a band of another
    // width would be the wrong ones.
    if ((*img)->width != crop.in_w)
        return std::unexpected(
            EngineError::banded(fmt::format("'{}' was given a {} wide band of a {} wide input",
                                            plan.order[n], (*img)->width, crop.in_w)));
    // Passing reads.first along with the pixels lets the crop address input rows by their frame
    // position. An empty result is reported as a read range that was too small.
    auto out = crop_band(crop, compute.first, compute.end, band_pixels_of(**img, reads.first));
    if (!out)
        return std::unexpected(EngineError::banded(fmt::format(
            "'{}' needs input rows outside rows {} to {}", plan.order[n], reads.first, reads.end)));
    return make_image_value(std::move(*out));
}

// The inputs of a node computed from whole values: every input whole, except the banded "base"
// of a placed blend, which gives its rows of the band.
std::expected<GatheredInputs, EngineError> whole_inputs(const BandRun& run, NodeIndex n,
                                                        RowRange compute, bool placed,
                                                        const HeldTable& step_values) {
    const BandPlan& plan = run.plan;
    GatheredInputs inputs;
    for (const InputEdge& e : plan.inputs[n]) {
        if (placed && e.port == "base") {
            auto v = band_input_rows(run, step_values, e.from, compute.first, compute.end);
            if (!v) return std::unexpected(std::move(v.error()));
            inputs.push_back({e.port, std::move(*v)});
            continue;
        }
        // A producer that is not held whole is an error here, even if this step has banded rows of
        // it; the message names the producer, not the reader.
        auto it = run.whole_values.find(plan.order[e.from]);
        if (it == run.whole_values.end()) return std::unexpected(no_rows(plan, e.from));
        inputs.push_back({e.port, it->second});
    }
    return inputs;
}

// A WarpOfFull (placed false) or PlacedBlend (placed true) node evaluated over its compute rows.
OpResult evaluate_over_whole(const BandRun& run, const graph::Node& node, NodeIndex n,
                             RowRange compute, bool placed, const HeldTable& step_values) {
    auto inputs = whole_inputs(run, n, compute, placed, step_values);
    if (!inputs) return std::unexpected(std::move(inputs.error()));
    const NodeDims& d = run.plan.dims[n];
    // The frame covers exactly the compute rows with no margin around them, so kept_first and
    // kept_rows are left at their defaults.
    const BandFrame frame{d.width, d.height, compute.first, compute.rows(), placed, false};
    return evaluate_node_with_frame(
        frame, {run.plan.order[n], node, std::move(*inputs), false, run.sources, run.extra_ops});
}

Rows warp_band_rows(const BandRun& run, const graph::Node& node, NodeIndex n, const BandStep& step,
                    const HeldTable& step_values) {
    const BandPlan& plan = run.plan;
    const RowRange compute = *step.compute[n];
    OpResult r = evaluate_over_whole(run, node, n, compute, false, step_values);
    if (!r) return r;
    const NodeDims& d = plan.dims[n];
    // The operation may answer with the whole frame or with the band. For a 1000 row frame and
    // compute 200 to 300, a 1000 row result is cut to those rows, a 100 row result is returned as
    // it is, and any other height is an error.
    if (value_width(*r) == d.width && value_height(*r) == d.height) {
        auto rows = slice_value_rows(*r, 0, compute.first, compute.end);
        if (!rows) return std::unexpected(no_rows(plan, n));
        return std::move(*rows);
    }
    if (value_width(*r) == d.width && value_height(*r) == compute.rows()) return r;
    return std::unexpected(wrong_size("gathered", plan, n, *r, compute.rows()));
}

Rows placed_rows(const BandRun& run, const graph::Node& node, NodeIndex n, const BandStep& step,
                 const HeldTable& step_values) {
    const RowRange compute = *step.compute[n];
    OpResult r = evaluate_over_whole(run, node, n, compute, true, step_values);
    if (!r) return r;
    // Unlike a warp, a placed blend has its base only for the compute rows, so a result of exactly
    // that height is the one size accepted.
    if (value_width(*r) != run.plan.dims[n].width || value_height(*r) != compute.rows())
        return std::unexpected(wrong_size("laid", run.plan, n, *r, compute.rows()));
    return r;
}

Rows source_rows(const BandRun& run, NodeIndex n, const BandStep& step) {
    const BandPlan& plan = run.plan;
    const RowRange compute = *step.compute[n];
    // The source is looked up by the node's own id and asked directly for the compute rows;
    // step.reads plays no part.
    auto source = registered_source_lookup(plan.order[n]);
    if (!source)
        return std::unexpected(
            EngineError::banded(fmt::format("'{}' has no rows to make", plan.order[n])));
    auto image = source->read_rows(compute.first, compute.end);
    if (!image) return std::unexpected(std::move(image.error()));
    NodeValue v = make_image_value(std::move(*image));
    // The size is checked because later slicing works out the last held row from the value's
    // height.
    if (value_width(v) != plan.dims[n].width || value_height(v) != compute.rows())
        return std::unexpected(wrong_size("delivered", plan, n, v, compute.rows()));
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Crop rows

std::optional<RgbaImage> crop_band(const CropMap& crop, std::uint64_t first, std::uint64_t end,
                                   const BandPixels& in) {
    return band_source_rows(band_source_view(crop), first, sub_floor0(end, first), in);
}

// ---------------------------------------------------------------------------------------------
// Steps

BandRunState make_band_run_state(const BandPlan& plan) {
    // Both tables get one empty entry per node, as the step code indexes them by NodeIndex without
    // resizing. The first step therefore starts with no kept rows and fresh running sums.
    BandRunState s;
    s.kept_rows.resize(plan.size());
    s.carried_records.resize(plan.size());
    return s;
}

// Counts input edges, not nodes: a node reading one producer through two ports adds 2, matching
// the release loop, which also goes edge by edge. Nodes that compute nothing in the step read
// nothing and are left out.
std::vector<std::uint64_t> count_step_readers(const BandPlan& plan, const BandStep& step) {
    std::vector<std::uint64_t> counts(plan.size(), 0);
    for (NodeIndex v = 0; v < plan.size(); ++v)
        if (!plan.is(v, BandRoleKind::Full) && step.compute[v])
            for (const InputEdge& e : plan.inputs[v]) counts[e.from] += 1;
    return counts;
}

// Stores the tail of the held rows that the next step still keeps. With rows 100 to 160 held and
// the next step keeping from 150, rows 150 to 160 are stored; if it keeps from 160, nothing is. A
// null next means the last step.
void keep_rows_for_next_step(const BandStep* next, const BandPlan& plan, NodeIndex node,
                             HeldRows held, HeldTable& kept_rows) {
    const std::uint64_t end = held.first + value_height(held.value);
    if (!next || !next->kept[node] || plan.is(node, BandRoleKind::Full)) return;
    const std::uint64_t g = next->kept[node]->first;
    if (g >= end) return;
    // Rows above held.first are not available, so the stored part starts no earlier than that.
    const std::uint64_t from = std::max(g, held.first);
    auto rows = slice_value_rows(held.value, held.first, from, end);
    if (rows) kept_rows[node] = HeldRows{std::move(*rows), from};
}

std::expected<NodeValue, EngineError> band_input_rows(const BandRun& run,
                                                      const HeldTable& step_values,
                                                      NodeIndex producer, std::uint64_t first,
                                                      std::uint64_t end) {
    std::optional<NodeValue> rows;
    // A whole value wins over step rows and starts at frame row 0, while step rows carry their own
    // first row. If neither yields the range, the error names the producer.
    if (auto it = run.whole_values.find(run.plan.order[producer]); it != run.whole_values.end())
        rows = slice_value_rows(it->second, 0, first, end);
    else if (const auto& held = step_values[producer])
        rows = slice_value_rows(held->value, held->first, first, end);
    if (!rows) return std::unexpected(no_rows(run.plan, producer));
    return std::move(*rows);
}

std::expected<void, EngineError> evaluate_band_step(const BandRun& run, const BandStep& step,
                                                    std::span<const BandStep> later,
                                                    BandRunState& state, BlurSlots& blur_slots,
                                                    const BandSink& sink) {
    const BandPlan& plan = run.plan;
    const std::size_t n = plan.size();
    // The span begins with the step right after this one, whose kept ranges decide which rows
    // survive.
    const BandStep* next = later.empty() ? nullptr : &later.front();
    std::vector<std::uint64_t> readers = count_step_readers(plan, step);
    std::vector<std::uint8_t> is_output(n, 0);
    for (NodeIndex o : run.outputs) is_output[o] = 1;
    HeldTable step_values(n);

    for (NodeIndex v = 0; v < n; ++v) {
        if (!step.kept[v] || plan.is(v, BandRoleKind::Full)) continue;
        const RowRange kept = *step.kept[v];
        std::optional<HeldRows> held = std::move(state.kept_rows[v]);
        state.kept_rows[v].reset();
        // Nothing new to compute: the rows held from the last step are cut to the kept range. Such
        // a node was not counted as a reader, so it releases no inputs.
        if (!step.compute[v]) {
            if (!held)
                return std::unexpected(EngineError::banded(
                    fmt::format("'{}' kept no rows for this band", plan.order[v])));
            auto rows = slice_value_rows(held->value, held->first, kept.first, kept.end);
            if (!rows) return std::unexpected(no_rows(plan, v));
            step_values[v] = HeldRows{std::move(*rows), kept.first};
            continue;
        }

        const RowRange compute = *step.compute[v];
        const graph::Node* node = run.graph.node(plan.order[v]);
        if (!node) return std::unexpected(EngineError::node_not_found(plan.order[v]));
        Rows made = [&]() -> Rows {
            switch (plan.roles[v].kind) {
                case BandRoleKind::Halo:
                    return halo_rows(run, *node, v, step, later, state, blur_slots, step_values);
                case BandRoleKind::Crop:
                    return crop_rows(run, v, step, step_values);
                case BandRoleKind::WarpOfFull:
                    return warp_band_rows(run, *node, v, step, step_values);
                case BandRoleKind::PlacedBlend:
                    return placed_rows(run, *node, v, step, step_values);
                case BandRoleKind::Source:
                    return source_rows(run, v, step);
                // Full nodes were skipped at the top of the loop; the case only completes the
                // switch and would end in the error below.
                case BandRoleKind::Full:
                    break;
            }
            return std::unexpected(no_rows(plan, v));
        }();
        if (!made) return std::unexpected(std::move(made.error()));

        HeldRows value{std::move(*made), compute.first};
        // Rows already held are reused above the new ones. With kept 90 to 150, compute 100 to 150
        // and rows 80 to 100 held, rows 90 to 100 are put on top and the value starts at 90. When
        // both ranges start together, the held rows are not needed.
        if (held && kept.first < compute.first) {
            auto top = slice_value_rows(held->value, held->first, kept.first, compute.first);
            if (!top) return std::unexpected(no_rows(plan, v));
            auto joined = join_rows(plan, v, *top, value.value);
            if (!joined) return std::unexpected(std::move(joined.error()));
            value = HeldRows{std::move(*joined), kept.first};
        }
        // The previous step's rows are let go before the next node is computed, so they do not add
        // to the bands alive at once.
        held.reset();
        step_values[v] = std::move(value);

        // Each producer is given up right after its last reader in this step, and only the rows
        // the next step keeps stay behind. A count of 2 drops to 1 at the first edge and releases
        // at the second. Outputs are held back because the sink reads them after the walk.
        for (const InputEdge& e : plan.inputs[v]) {
            if (readers[e.from] == 0) continue;
            readers[e.from] -= 1;
            if (readers[e.from] != 0 || is_output[e.from] || !step_values[e.from]) continue;
            HeldRows released = std::move(*step_values[e.from]);
            step_values[e.from].reset();
            keep_rows_for_next_step(next, plan, e.from, std::move(released), state.kept_rows);
        }
    }

    // A step may have no output rows and still advance the kept rows. The sink gets the position
    // in run.outputs, not the node index, and its error ends the step before the remaining rows
    // are carried over.
    if (step.out_first < step.out_end) {
        for (std::size_t i = 0; i < run.outputs.size(); ++i) {
            const NodeIndex o = run.outputs[i];
            auto value = band_input_rows(run, step_values, o, step.out_first, step.out_end);
            if (!value) return std::unexpected(std::move(value.error()));
            if (auto r = sink(i, step.out_first, *value); !r) return r;
        }
    }
    // Handles what the walk did not release: the outputs, and nodes whose rows no computed node
    // read in this step. Without it, their kept rows would be missing from the next step.
    for (NodeIndex v = 0; v < n; ++v) {
        if (!step_values[v]) continue;
        HeldRows released = std::move(*step_values[v]);
        step_values[v].reset();
        keep_rows_for_next_step(next, plan, v, std::move(released), state.kept_rows);
    }
    return {};
}

}  // namespace tervix::engine
