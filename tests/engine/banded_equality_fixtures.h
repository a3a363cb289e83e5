#pragma once
// What the banded-equals-full-frame tests share: the frames and band heights, the graph of a
// frame's source, the render full frame and banded with the comparison, and the table of rows (one
// per operation, with parameters that make it do something, the port its source enters and the
// side inputs it reads; built once per process).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "banded_fixtures.h"
#include "engine/op_table.h"
#include "graph/param.h"

namespace tervix::engine::test {

// The path of a 2 x 2 x 2 .cube file that rotates the channels and lifts them a little.
std::string cube_file();

// The frames: one from the caller's image, one streamed from a registered source, each with the
// band heights it is rendered at. Both frame heights are prime, so every band height above one
// leaves a ragged last band; 256 is above every operation's reach (the rows test checks it) and
// cuts the streamed frame into two whole bands and a ragged one. The one-row band, a band step
// per row, runs on the smaller frame; the streamed frame takes three rows, still below the reach
// of the wide operations at a third of the steps, and ends in a one-row band.
inline constexpr std::uint64_t kStillBandHeights[] = {1, 7, 32, 33, 256};
inline constexpr std::uint64_t kStreamedBandHeights[] = {3, 7, 32, 33, 256};
struct FrameCase {
    std::uint64_t width;
    std::uint64_t height;
    bool streamed;
    std::span<const std::uint64_t> band_heights;
};
inline constexpr FrameCase kFrames[] = {{300, 257, false, kStillBandHeights},
                                        {211, 601, true, kStreamedBandHeights}};

// A graph: the source "src" of the frame, then the caller's nodes.
struct FrameGraph {
    graph::Graph graph;
    SourceTable sources;         // the full-frame render's sources
    SourceTable banded_sources;  // the banded render's sources
    BandSources streamed;        // registered while rendering banded
};

// The graph of the frame's source alone.
FrameGraph setup_for(const FrameCase& f);
// The frame and band height, for failure messages.
std::string describe(const FrameCase& f, std::uint64_t rows);
// Renders the outputs full frame, then banded at every band height (none given: the frame's),
// and compares.
void expect_banded_equals_full(const FrameGraph& s, const std::vector<std::string>& outputs,
                               const FrameCase& f, std::span<const OpRow> ops = {},
                               std::span<const std::uint64_t> band_heights = {},
                               float tolerance = 0.0f);

// A side input of an operation: a node made from the source by `maker` and wired into `port`.
struct SideInput {
    std::string_view port;
    std::string_view maker;
    graph::ParamMap params;
};

// One operation's row: its id, active parameters, the port the source enters (none when empty)
// and its side inputs.
struct OperationRow {
    std::string_view id;
    graph::ParamMap params;
    std::string_view port = "in";
    std::vector<SideInput> sides = {};
    float tolerance = 0.0f;  // 0: bit for bit
};

// Every row, in the table's order.
const std::vector<OperationRow>& operation_rows();
// The row of an operation, or nullptr.
const OperationRow* row_of(std::string_view id);

}  // namespace tervix::engine::test
