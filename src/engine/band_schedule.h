// The band schedule: step by step, which rows every planned node computes, which rows of its
// inputs it reads, which of its rows it keeps for later steps and which output rows the step
// delivers. Pure bookkeeping over row numbers, walked by the real banded run and by the memory
// estimate alike, so both see the same sequence of steps.
//
// The schedule is pipelined: each node runs ahead of the output band by its lead (the rows its
// readers need below the band they compute), so the first steps (the lead-in) deliver nothing and
// only fill the upstream nodes. Rows are each node's own full-frame rows, half-open.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/band_plan.h"

namespace tervix::engine {

// Rows per node of one step; an entry is absent for a node the step does not name.
using StepRows = std::vector<std::optional<RowRange>>;

// One step.
struct BandStep {
    StepRows kept;     // rows each scheduled node holds after the step (for a Full node read by
                       // scheduled nodes: the union of what its readers read in this step)
    StepRows compute;  // rows the node computes in this step (only nodes with work)
    StepRows reads;    // rows of its input(s) the node reads to compute them
    std::uint64_t out_first = 0;  // output rows delivered once the step is evaluated
    std::uint64_t out_end = 0;    // (empty during the lead-in)
};

// The state carried from step to step (one per banded run, stepped to its end).
struct BandSchedule {
    std::vector<std::optional<std::uint64_t>> lead;  // none: outside the schedule
    std::vector<std::vector<NodeIndex>> consumers;   // scheduled readers, one per input edge
    std::vector<std::uint8_t> carried_started;
    std::vector<std::optional<RowRange>> kept;
    std::vector<std::optional<std::uint64_t>> computed_to;
    std::uint64_t band_rows = 1;
    std::uint64_t height = 0;  // the largest planned height of the outputs
    std::int64_t next_end = 0;
    std::uint64_t emitted = 0;
};

// A fresh schedule for the outputs (plan indices) at band_rows (raised to at least 1).
BandSchedule make_band_schedule(const BandPlan& plan, std::span<const NodeIndex> outputs,
                                std::uint64_t band_rows);
// Advances by one step; none once every output row has been delivered.
std::optional<BandStep> next_band_step(BandSchedule& schedule, const BandPlan& plan,
                                       std::span<const NodeIndex> outputs);
// The first row of its input that a reading node still needs, or none.
std::optional<std::uint64_t> consumer_keep_start(
    const std::vector<std::optional<std::uint64_t>>& computed_to, const BandPlan& plan,
    NodeIndex reader);

// The plan indices of output ids (every id must be in the plan).
std::vector<NodeIndex> output_indices(const BandPlan& plan, std::span<const std::string> outputs);

}  // namespace tervix::engine
