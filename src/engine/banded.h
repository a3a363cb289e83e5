// Banded rendering: renders one or more outputs of an edit graph in horizontal bands within the
// memory budget, with the pixels of a full-frame render, and the choice between that road and the
// full-frame executor.
//
//     auto rows = choose_band_rows(graph, outputs, sources, output_bytes, {kAllowance, 256, true});
//     if (rows && *rows) render_banded(graph, outputs, sources, **rows, sink);   // banded road
//     else ... render_graph(...) per output ...                                  // full frame
//
// A banded render runs on the calling thread: it reads the thread's band sources and progress
// callback (engine/band_state.h), which the caller installs around the call, calls the sink there
// one band at a time, and only the operations use the parallel pool. It reserves its estimated
// working bytes under "banded render" and leaves that reservation on every exit; the caller
// reserves its own output buffers. The large buffers it frees band after band are kept for the
// next band's buffers of their size (engine/kept_blocks.h), within that reservation and below the
// render's own peak. A memory refusal thrown inside becomes EngineError::Memory.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/band_eval.h"
#include "engine/band_sinks.h"

namespace tervix::engine {

inline constexpr std::string_view kBandedRenderLabel = "banded render";

// ---- the banded render ----

struct BandedReport {
    std::vector<std::string> whole_nodes;   // evaluated whole-frame, in evaluation order
    std::vector<std::string> banded_nodes;  // the final plan's nodes that are not Full
    std::uint64_t bands = 0;                // band steps that delivered output rows

    bool operator==(const BandedReport&) const = default;
};

// Renders the outputs (all of one planned height) at band_rows (0 counts as 1) into the sink;
// `extra_ops` answer before the joined operation families (test operations).
std::expected<BandedReport, EngineError> render_banded(
    const graph::Graph& graph, std::span<const std::string> outputs, const SourceTable& sources,
    std::uint64_t band_rows, const BandSink& sink, std::span<const OpRow> extra_ops = {});

// The bytes render_banded reserves for a render of the outputs at band_rows (0 counts as 1): the
// banded estimate with the full-frame set it chooses for that height.
std::expected<std::uint64_t, EngineError> banded_render_bytes(const graph::Graph& graph,
                                                              std::span<const std::string> outputs,
                                                              const SourceTable& sources,
                                                              std::uint64_t band_rows);

// Runs the band schedule of a plan for real: every step evaluated in order, every output band to
// the sink. Refuses a carried node whose read rows would move back. Returns the steps that
// delivered output rows.
std::expected<std::uint64_t, EngineError> render_band_steps(const BandRun& run,
                                                            std::uint64_t band_rows,
                                                            BlurSlots& blur_slots,
                                                            const BandSink& sink);

// ---- the road choice ----

struct BandRowsParams {
    std::uint64_t allowance = 0;     // added to the output bytes to form the memory target
    std::uint64_t initial_rows = 0;  // the first band height tried (0 counts as 1)
    bool check_full_frame = true;    // try the full-frame road first
    // Bytes a band row costs the caller beside the render: a band it holds on while the next one
    // renders is paid for at every height tried, as the output bytes are.
    std::uint64_t held_row_bytes = 0;
};
// The application's allowance (3 GiB) and preferred band height.
inline constexpr std::uint64_t kBandedAllowance = 0xC0000000ull;
inline constexpr std::uint64_t kPreferredBandRows = 256;
// The road plans in the memory budget's headroom less a 32nd of it, kept back for what a render
// holds that the budget does not count: the pool threads' line buffers and stacks, the
// allocator's own. A band height that fills the budget to its last bytes would put the resident
// memory above it.
inline constexpr std::uint64_t kUncountedShare = 32;
std::uint64_t road_headroom(std::uint64_t headroom);

// None: render full frame; a row count: render banded at that height. output_bytes are the bytes
// of the output buffers the caller will hold. A graph the banded road cannot follow gets none.
std::expected<std::optional<std::uint64_t>, EngineError> choose_band_rows(
    const graph::Graph& graph, std::span<const std::string> outputs, const SourceTable& sources,
    std::uint64_t output_bytes, const BandRowsParams& params);
// The largest full-frame estimate over the outputs, on a throw-away executor with a 1-byte cache.
std::expected<std::uint64_t, EngineError> full_frame_estimate(const graph::Graph& graph,
                                                              std::span<const std::string> outputs,
                                                              const SourceTable& sources);

}  // namespace tervix::engine
