// Shared pieces of the banded-render tests: a streamed synthetic source, a sink that assembles the
// bands of each output, graph builders, a bit-for-bit comparison, and stand-in operations that
// exercise the banded roles (carried running sums, wide-blur prepasses, crops, placed blends,
// whole-input warps) under the ids the planner gives those roles.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/band_plan.h"
#include "engine/band_sinks.h"
#include "engine/band_state.h"
#include "engine/buffers.h"
#include "engine/node_value.h"
#include "engine/op_context.h"
#include "graph/graph.h"

namespace tervix::engine::test {

// ---- images ----

// The synthetic picture's pixel (x, y): values in [0, 1.25), alpha in [0.5, 1].
RgbaPixel synthetic_pixel(std::uint64_t x, std::uint64_t y);
// A whole synthetic picture (charged to the calling thread's budget).
SharedImage synthetic_image(std::uint64_t w, std::uint64_t h);

// A streamed source of the synthetic picture that makes any run of rows on demand.
class SyntheticRows : public RowSource {
public:
    SyntheticRows(std::uint64_t w, std::uint64_t h, std::uint64_t held = 0,
                  std::uint64_t working = 0);
    std::pair<std::uint64_t, std::uint64_t> oriented_size() const override { return {w_, h_}; }
    std::uint64_t held_bytes() const override { return held_; }
    std::expected<std::uint64_t, MemoryError> read_working_bytes() const override {
        return working_;
    }
    std::expected<RgbaImage, EngineError> read_rows(std::uint64_t first,
                                                    std::uint64_t end) const override;

    // (first, end) of every read, in order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reads() const;
    // Rows it delivers are this many pixels narrower (a faulty source).
    std::uint64_t narrower = 0;

private:
    std::uint64_t w_;
    std::uint64_t h_;
    std::uint64_t held_;
    std::uint64_t working_;
    mutable std::mutex lock_;
    mutable std::vector<std::pair<std::uint64_t, std::uint64_t>> reads_;
};

// ---- sinks ----

// Assembles each output's bands into a whole value and records every band.
struct BandCollector {
    struct Band {
        std::uint64_t output;
        std::uint64_t first;
        std::uint64_t rows;
    };
    std::vector<Band> bands;
    std::map<std::uint64_t, std::vector<float>> floats;  // per output, rows appended
    std::map<std::uint64_t, std::uint64_t> widths;
    std::map<std::uint64_t, std::uint64_t> channels;

    BandSink sink();
    // The assembled output as a value (image or mask).
    NodeValue value(std::uint64_t output) const;
};

// ---- graphs ----

// A graph with its sources: caller images, and streamed sources to register while planning or
// rendering.
struct SourcedGraph {
    graph::Graph graph;
    SourceTable sources;
    BandSources streamed;

    // Adds an image-source node served by a synthetic caller image of w x h.
    void image_source(const std::string& id, std::uint64_t w, std::uint64_t h);
    // Adds an image-source node served by a streamed synthetic source of w x h.
    void streamed_source(const std::string& id, std::uint64_t w, std::uint64_t h,
                         std::uint64_t held = 0, std::uint64_t working = 0);
};

// A catalogue node with parameters set.
graph::Node node_of(std::string_view type_id, std::string id, graph::ParamMap params = {});
// Adds the node and wires `from`'s "out" into its port (when from is not empty).
void add_after(graph::Graph& g, graph::Node node, std::string_view from,
               std::string_view port = "in");
graph::ParamMap params_of(std::initializer_list<std::pair<std::string, double>> numbers);
// The parameters with a Text value set.
graph::ParamMap with_text(graph::ParamMap p, std::string name, std::string text);

// Builds a band plan by hand, node by node, inputs first.
struct PlanBuilder {
    BandPlan plan;
    NodeIndex add(std::string id, NodeDims dims, BandRole role, std::vector<InputEdge> inputs = {});
};

// ---- comparison ----

// Bit for bit, or with a tolerance above 0 each value within it.
::testing::AssertionResult same_pixels(const NodeValue& expected, const NodeValue& actual,
                                       float tolerance = 0.0f);

// ---- stand-in operations ----

// Rows to hand to render_banded and to the full-frame executor:
// "tervix.tone_eq"     carried: out = in x (0.5 + box blur of the luma, radius tone_eq_halo_px);
// "tervix.blur"        wide blur: two reduced planes filled by prepass passes (slot 0 block means
//                      of K = floor(radius / 6), slot 1 a 3 x 3 mean of slot 0, one per pass);
//                      "stall" 1 never fills slot 1;
// "tervix.crop_rotate" the crop's row routines over the whole input;
// "tervix.blend"       the "blend" layer laid at ("layer_x", "layer_y") over "base" by its alpha;
//                      "wrong" 1 answers a 1 x 1 picture;
// "tervix.transform"   the input shifted right by "dx" pixels (wrapping); "band_sized" 1 answers
//                      only the band's rows, "narrow" 1 a picture one pixel narrower;
// "tervix.hot_pixel"   "wrong" 1 answers a 1 x 1 picture, else the input.
std::span<const OpRow> stand_in_ops();

// The filled count at the start of every prepass pass of the stand-in blur since the last call.
std::vector<std::uint64_t> blur_prepass_passes();

// The role of a registered source's node.
inline constexpr BandRole kSourceRole{BandRoleKind::Source};
// The role of a node read `rows` rows above and below its band.
inline BandRole halo_role(std::uint64_t rows) {
    return {BandRoleKind::Halo, rows, rows};
}

// The banded render's refusal of a graph, in its words.
inline std::string banded_text(std::string_view reason) {
    return "the banded render cannot follow this graph: " + std::string(reason);
}

}  // namespace tervix::engine::test
