// The working bytes of a banded render, predicted without rendering: the source images held for
// the render, the whole-frame results of Full nodes with their materialised banded inputs, the
// reduced planes of wide-blur prepasses, and the peaks of the band schedules, replayed step by
// step exactly as the render walks them, with the freed band images the frame pool keeps beside
// them outside the budget. The estimate is what a banded render reserves under "banded render"
// and what the band-height search compares with its memory target.
//
// Byte counts are u64 below 2^63; an overflowing product is TooLarge "{} by {}, {} channels", an
// overflowing sum TooLarge "working buffers".
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/band_plan.h"
#include "engine/band_schedule.h"

namespace tervix::engine {

// ---- one schedule's peak ----

struct BandMemory {
    std::uint64_t schedule_bytes = 0;  // peak of the replay plus the bookkeeping allowance
    std::uint64_t carried_bytes = 0;   // per-row state of the carried nodes, leased rings too

    bool operator==(const BandMemory&) const = default;
};

// Replays the schedule of the plan for the outputs at band_rows (at least 1) and returns its
// peak bytes; the caller adds the two numbers.
std::expected<BandMemory, MemoryError> estimate_band_memory(const graph::Graph& graph,
                                                            const BandPlan& plan,
                                                            std::span<const NodeIndex> outputs,
                                                            std::uint64_t band_rows);
// Bytes of a node's kept rows that the next step still keeps.
std::expected<std::uint64_t, MemoryError> step_carry_bytes(const BandStep& step,
                                                           const BandPlan& plan,
                                                           const BandStep* next, NodeIndex node);
// Total length in bytes of the node ids of the plan.
std::expected<std::uint64_t, MemoryError> sum_node_id_bytes(const BandPlan& plan);

// ---- the banded estimate and the full-frame set ----

// Estimates of one graph, one list of outputs and one source table on the calling thread, with
// plans memoised by full-frame set and estimates by (band rows, full-frame set): the band-height
// search asks the same questions many times. The graph and the sources must outlive it.
class BandedEstimator {
public:
    BandedEstimator(const graph::Graph& graph, std::span<const std::string> outputs,
                    const SourceTable& sources);

    // The plan with that full-frame set (no fixed sizes).
    std::expected<const BandPlan*, EngineError> plan(const NodeIdSet& full_frame);
    // Working bytes of a banded render at band_rows (0 counts as 1) with that full-frame set;
    // Banded "terminals of different heights" when the outputs' planned heights differ or there
    // are no outputs.
    std::expected<std::uint64_t, EngineError> estimate(std::uint64_t band_rows,
                                                       const NodeIdSet& full_frame);
    // The wide-halo nodes cheaper to compute once whole than band by band: greedy, at most 8
    // rounds of at most 12 trials.
    std::expected<NodeIdSet, EngineError> choose_full_frame_set(std::uint64_t band_rows);
    // Bytes of the caller's source images (each shared buffer once) and of the registered
    // streamed sources upstream of the outputs (resident and working bytes, each source once).
    std::expected<std::uint64_t, EngineError> source_image_bytes();

private:
    using SetKey = std::vector<NodeIndex>;
    std::expected<SetKey, EngineError> key_of(const NodeIdSet& full_frame);
    std::expected<std::uint64_t, EngineError> compute(std::uint64_t band_rows,
                                                      const BandPlan& plan);

    const graph::Graph& graph_;
    std::vector<std::string> outputs_;
    const SourceTable& sources_;
    std::optional<std::expected<std::vector<std::string>, EngineError>> order_;
    TextMap<NodeIndex> index_;
    std::map<SetKey, std::expected<BandPlan, EngineError>> plans_;
    std::map<std::pair<std::uint64_t, SetKey>, std::expected<std::uint64_t, EngineError>> bytes_;
    std::optional<std::expected<std::uint64_t, EngineError>> source_bytes_;
};

// One-shot forms of the estimator.
std::expected<std::uint64_t, EngineError> estimate_banded_bytes(
    const graph::Graph& graph, std::span<const std::string> outputs, const SourceTable& sources,
    std::uint64_t band_rows, const NodeIdSet& full_frame);
std::expected<NodeIdSet, EngineError> choose_full_frame_set(const graph::Graph& graph,
                                                            std::span<const std::string> outputs,
                                                            const SourceTable& sources,
                                                            std::uint64_t band_rows);

}  // namespace tervix::engine
