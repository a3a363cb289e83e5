// One step of a banded run turned into pixels: every planned node the step names is evaluated, in
// plan order, over exactly the rows the step gives it; the outputs' rows of the step go to the
// sink; and only the rows the next step keeps survive the step. Producers are released as soon as
// their last reader in the step has run.
//
// Per role: Halo nodes run their operation over the rows they read (band plus context) and are
// trimmed to the rows they make, with their carried running sums or blur slots lent to the thread;
// Crop nodes are computed here, row by row, from their CropMap; WarpOfFull nodes run over whole
// inputs; PlacedBlend nodes run over their band of "base" with whole layers; Source nodes read
// their rows from the registered streamed source; Full nodes come from the whole values.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/band_plan.h"
#include "engine/band_schedule.h"
#include "engine/band_sinks.h"
#include "engine/band_state.h"
#include "engine/op_context.h"

namespace tervix::engine {

// ---- tables of a banded run ----

// A value held for a band and the frame row of its row 0.
struct HeldRows {
    NodeValue value;
    std::uint64_t first = 0;
};
using HeldTable = std::vector<std::optional<HeldRows>>;  // by plan index

// Values that exist whole-frame during a banded render (they start at frame row 0).
using WholeValues = TextMap<NodeValue>;
// The blur-slot entries of the wide-blur nodes, owned by the render.
using BlurSlots = TextMap<BandScratchState>;

// What one run keeps from step to step.
struct BandRunState {
    HeldTable kept_rows;                                          // rows kept for the next step
    std::vector<std::optional<RunningSumState>> carried_records;  // carried nodes' running sums
};
BandRunState make_band_run_state(const BandPlan& plan);

// What every step of a run reads.
struct BandRun {
    const graph::Graph& graph;
    const BandPlan& plan;
    const WholeValues& whole_values;
    const SourceTable& sources;
    std::span<const NodeIndex> outputs;
    std::span<const OpRow> extra_ops;  // the operation rows handed to the render
};

// ---- one step ----

// Evaluates the step (later: the steps after it, in order). Refusals are Banded with the node id
// first; operation, source and sink errors pass through unchanged. May throw MemoryError.
std::expected<void, EngineError> evaluate_band_step(const BandRun& run, const BandStep& step,
                                                    std::span<const BandStep> later,
                                                    BandRunState& state, BlurSlots& blur_slots,
                                                    const BandSink& sink);
// For each producer, the input edges of nodes computing in the step that read it.
std::vector<std::uint64_t> count_step_readers(const BandPlan& plan, const BandStep& step);
// Keeps the rows of a released value that the next step still holds (nothing without one).
void keep_rows_for_next_step(const BandStep* next, const BandPlan& plan, NodeIndex node,
                             HeldRows held, HeldTable& kept_rows);
// A producer's rows [first, end): its whole value, else its value held in the step.
std::expected<NodeValue, EngineError> band_input_rows(const BandRun& run,
                                                      const HeldTable& step_values,
                                                      NodeIndex producer, std::uint64_t first,
                                                      std::uint64_t end);

// ---- the crop role's rows ----

// Output rows [first, end) of a crop from a band of its input: the band source row kernels
// (engine/band_source_rows.h) over the crop's view, so the rows equal the crop and rotate node's.
// None when the band lacks a row it needs. Rows are computed on the parallel pool. Throws
// MemoryError like RgbaImage::create.
std::optional<RgbaImage> crop_band(const CropMap& crop, std::uint64_t first, std::uint64_t end,
                                   const BandPixels& in);

}  // namespace tervix::engine
