// Small graphs, images and test-only operations for the executor tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "engine/node_value.h"
#include "engine/op_context.h"
#include "graph/graph.h"

namespace tervix::engine::test {

using graph::PortKind;
using graph::PortSpec;

// A node record made by hand (types outside the catalogue are allowed: the graph checks ports on
// the nodes themselves).
graph::Node make_node(std::string id, std::string type_id, std::vector<PortSpec> inputs,
                      std::vector<PortSpec> outputs, graph::ParamMap params = {});

// "test.gain": inputs "in" (Image) and "mask" (Mask, optional), output "out" (Image).
graph::Node gain_node(std::string id, double gain = 1.0);
// A catalogue node (engine registry).
graph::Node catalog_node(std::string_view type_id, std::string id);

// A budget of `bytes` in force on the constructing thread while the object lives.
struct ScopedTestBudget {
    explicit ScopedTestBudget(std::uint64_t bytes = 256ull << 20)
        : budget(MemoryBudget::create(bytes)), use(budget) {}
    std::shared_ptr<MemoryBudget> budget;
    MemoryBudgetOverride use;
};

// An image whose every pixel is the given value.
SharedImage solid_image(std::uint64_t w, std::uint64_t h, RgbaPixel pixel);
// An image whose pixel (x, y) channel c is seeded from its position.
SharedImage ramp_image(std::uint64_t w, std::uint64_t h);
// An image whose pixel (x, y) is (x, y, x + 10 y, 1 - 0.01 x): each value tells where it was read.
RgbaImage coordinate_image(std::uint64_t w, std::uint64_t h);
SharedMask solid_mask(std::uint64_t w, std::uint64_t h, float value);
SharedMask mask_of(std::uint64_t w, std::uint64_t h, std::vector<float> values);

// Calls of the test operations since the last reset, per operation.
struct OpCalls {
    std::atomic<int> gain{0};
};
OpCalls& op_calls();

// The test operations, as rows to hand to an executor (or to apply_node_mask):
// "test.gain"         out = in x gain (RGB and alpha), a new image;
// "test.alloc"        allocates an image "factor" times the input's size, then returns "in";
// "test.worker_alloc" allocates in a parallel loop where only pool workers allocate too much;
// "test.throw_text"   throws std::runtime_error("boom");
// "test.blur"         the red channel of "in" box-blurred with radius "radius" as a mask;
// "test.shrink"       a new 1 x 1 image of 9s;
// "test.add"          out = in x gain + base ("base" optional, of the same size).
std::span<const OpRow> test_ops();

// True when the last "test.worker_alloc" saw a pool worker run part of its loop.
bool worker_ran_alloc();

// A graph: source "src" -> "n1" -> ... -> "n<count>" of gain nodes (gain 1).
graph::Graph gain_chain(int count);

}  // namespace tervix::engine::test
