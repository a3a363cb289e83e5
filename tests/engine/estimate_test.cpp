/*
 * Checks the predicted memory of a render against byte counts worked out by hand. The fixture
 * tests build small graphs and ask for the estimate of one node, which depends on the node sizes,
 * on the executor's cache and on which buffers the current budget already counts. That is why
 * sources are retained, or a graph rendered, before the estimate is taken. The table tests check
 * the two parts beneath it, the size after crop and rotation and the working bytes of a node. The
 * last test runs real operations and compares their measured peak with the count.
 */
#include "engine/estimate.h"

#include <gtest/gtest.h>

#include "engine/dispatch.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

// Installs a budget of 1 GiB for the length of each test. gtest builds a new fixture per test, so
// retained images, sources and cached results do not carry over.
class EstimateTest : public ::testing::Test {
protected:
    EstimateTest() : budget_(MemoryBudget::create(1ull << 30)), override_(budget_) {}

    // A source of w x h registered and already counted by the budget.
    void counted_source(std::string id, std::uint64_t w, std::uint64_t h) {
        auto img = solid_image(w, h, {0.5f, 0.5f, 0.5f, 1.0f});
        budget_->retain_image(img);
        // On failure this returns before the source is registered, and only from this helper, so
        // the test body continues without it.
        ASSERT_TRUE(budget_->counts_retained(img));
        sources_[id] = RegisteredSource{img, 1, false};
    }

    static graph::Node source(std::string id) {
        return make_node(std::move(id), "tervix.image_source", {},
                         {{"out", PortKind::Image, false}});
    }
    // Every operation gets the same ports whatever its type, so a test picks the type only for its
    // working bytes. The tests leave the mask port unconnected.
    static graph::Node image_op(std::string id, std::string type, graph::ParamMap params = {}) {
        return make_node(std::move(id), std::move(type),
                         {{"in", PortKind::Image, false}, {"mask", PortKind::Mask, true}},
                         {{"out", PortKind::Image, false}}, std::move(params));
    }
    static graph::Node output(std::string id) {
        return make_node(std::move(id), "tervix.output", {{"in", PortKind::Image, false}}, {});
    }

    // Must stay declared before override_, which is built from it: members are initialised in the
    // order of declaration, not in that of the initialiser list.
    std::shared_ptr<MemoryBudget> budget_;
    MemoryBudgetOverride override_;
    SourceTable sources_;
    Executor ex_{test_ops()};
};

TEST_F(EstimateTest, ChainOfExposureIntoOutput) {
    counted_source("src", 1000, 1000);
    graph::Graph g;
    (void)g.add_node(source("src"));
    (void)g.add_node(image_op("exp", "tervix.exposure"));
    (void)g.add_node(output("out"));
    ASSERT_TRUE(g.connect("src", "out", "exp", "in"));
    ASSERT_TRUE(g.connect("exp", "out", "out", "in"));
    auto bytes = estimate_render_bytes(ex_, g, "out", sources_);
    ASSERT_TRUE(bytes) << bytes.error().message();
    // An image of 1000 x 1000 takes 16 bytes per pixel, 16,000,000 in all. Exposure needs its
    // output and one working plane of that size. The source adds nothing, because the budget
    // already counts it.
    EXPECT_EQ(*bytes, 32'000'000u);

    // A source the budget does not count yet is added once, however many keys share it.
    sources_["src"].image = solid_image(1000, 1000, {1, 1, 1, 1});
    sources_["alias"] = sources_["src"];
    bytes = estimate_render_bytes(ex_, g, "out", sources_);
    ASSERT_TRUE(bytes);
    // The new image was never retained, so it adds 1000 * 1000 * 16 bytes. Counting per key
    // instead of per image would add 32,000,000.
    EXPECT_EQ(*bytes, 32'000'000u + 16'000'000u);
}

TEST_F(EstimateTest, CacheLimitKeepsOnlyAwaitedOutputsAndTheCacheRoom) {
    // src -> a (1 working plane) -> b (2 planes) -> out, 10 x 10: 1600 bytes per image.
    counted_source("src", 10, 10);
    graph::Graph g;
    (void)g.add_node(source("src"));
    (void)g.add_node(image_op("a", "tervix.exposure"));
    (void)g.add_node(image_op("b", "tervix.levels"));
    (void)g.add_node(output("out"));
    ASSERT_TRUE(g.connect("src", "out", "a", "in"));
    ASSERT_TRUE(g.connect("a", "out", "b", "in"));
    ASSERT_TRUE(g.connect("b", "out", "out", "in"));
    struct Case {
        const char* name;
        // Empty means that set_cache_limit is not called at all, which is a different case from a
        // limit of 0.
        std::optional<std::uint64_t> limit;
        std::uint64_t expected;
    };
    // The estimate is the largest need of a single step, not a sum over the graph. Without a
    // limit, a needs 1600 + 1600 = 3200 and b needs 6400, so b decides the result.
    const Case cases[] = {
        // b's total: every earlier output (1600) + its output (1600) + working (3200).
        {"no limit", std::nullopt, 6400},
        // b's total: held input a (1600) + room min(1, 1600) + output + working.
        {"one byte", 1, 6401},
        // b's total: room min(10000, 1600) + held a + output + working.
        {"roomy", 10'000, 8000},
    };
    for (const Case& c : cases) {
        // A new executor per case keeps the limit of one case from reaching the next.
        Executor ex{test_ops()};
        if (c.limit) ex.set_cache_limit(*c.limit);
        auto bytes = estimate_render_bytes(ex, g, "out", sources_);
        ASSERT_TRUE(bytes) << c.name;
        EXPECT_EQ(*bytes, c.expected) << c.name;
    }
}

TEST_F(EstimateTest, CachedOutputCountsOnlyUnaccountedBuffersAndTheFinalTerm) {
    counted_source("src", 100, 50);
    graph::Graph g = gain_chain(2);
    // The estimate below must use this same executor, since the results it has cached are what
    // make n2 free of further work.
    ASSERT_TRUE(render_graph(ex_, g, "n2", sources_));
    // Rendered results are retained by the budget now.
    auto bytes = estimate_render_bytes(ex_, g, "n2", sources_);
    ASSERT_TRUE(bytes);
    // Only the end state is left, 8 bytes per pixel: 100 * 50 * 8 = 40,000.
    EXPECT_EQ(*bytes, 8u * 100 * 50);

    // Under another budget the cached buffers count again: 2 images of 100 x 50 x 16 bytes.
    auto other = MemoryBudget::create(1ull << 30);
    // Takes the place of the fixture's budget until the end of the test. The cached images are
    // still there, but this budget has not retained them.
    MemoryBudgetOverride use(other);
    bytes = estimate_render_bytes(ex_, g, "n2", sources_);
    ASSERT_TRUE(bytes);
    // 40,000 for the end state and 3 * 80,000 for the buffers make 280,000.
    EXPECT_EQ(*bytes, 8u * 100 * 50 + 3u * 80'000);  // the source counts too
}

TEST_F(EstimateTest, DisabledNodesAndPlantedPortsShapeTheSize) {
    counted_source("src", 10, 20);
    graph::Graph g;
    (void)g.add_node(source("src"));
    graph::Node blur = image_op("blur", "tervix.blur");
    // An enabled blur would add 64 working bytes per pixel, here 200 * 64 = 12,800, so a wrong
    // result shows clearly.
    blur.enabled = false;
    (void)g.add_node(blur);
    ASSERT_TRUE(g.connect("src", "out", "blur", "in"));
    // Disabled: the input's size and no working bytes; output 10 x 20 x 16 = 3200, and the end
    // state adds 8 bytes per pixel.
    auto bytes = estimate_render_bytes(ex_, g, "blur", sources_);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, 3200u + 1600u);

    // Only a planted input, not registered: 1 x 1, 4 channels; 2 working planes.
    graph::Graph p;
    (void)p.add_node(make_node("d", "tervix.depth_map", {}, {{"depth", PortKind::Mask, false}}));
    (void)p.add_node(make_node("m", "test.mask_user", {{"mask", PortKind::Mask, false}},
                               {{"out", PortKind::Image, false}}));
    ASSERT_TRUE(p.connect("d", "depth", "m", "mask"));
    bytes = estimate_render_bytes(ex_, p, "m", sources_);
    ASSERT_TRUE(bytes);
    // One pixel of 16 bytes for the output and 2 * 16 for the working planes.
    EXPECT_EQ(*bytes, 16u + 32u);

    // Registered: its size, and its plane counts while the node runs.
    sources_["d@depth"] = RegisteredSource{solid_image(4, 5, {1, 0, 0, 1}), 1, false};
    // Retaining the planted image keeps its own 4 * 5 * 16 = 320 bytes out of the estimate, so
    // what remains is the node's cost. The key joins node id and port name with an @.
    budget_->retain_image(sources_["d@depth"].image);
    bytes = estimate_render_bytes(ex_, p, "m", sources_);
    ASSERT_TRUE(bytes);
    // 80 bytes for the mask plane, one float per pixel, then three times 320 for the output and
    // two working planes: 1040.
    EXPECT_EQ(*bytes, 4u * 5 * 4 + 4u * 5 * 16 * 3);
}

TEST(CropRotateSize, Table) {
    struct Case {
        const char* name;
        graph::ParamMap params;
        std::uint64_t w, h;
        Size2 expected;
    };
    using graph::ParamValue;
    // The turn comes before the crop: 4000 x 3000 turned once is 3000 x 4000, and half of that
    // width is 1500. Crop fractions have a floor of 0.05, so 0.01 gives 200 of 4000, and so does
    // crop_x 0.99, which leaves only 0.01. A width past the edge is cut to what is left: from 0.5,
    // a width of 0.9 becomes 0.5. On a 1 x 1 image, 0.05 of a pixel still yields 1.
    const Case cases[] = {
        {"turn 1, half width",
         {{"turn", ParamValue::Number(1)}, {"crop_w", ParamValue::Number(0.5)}},
         4000,
         3000,
         {1500, 4000}},
        {"no parameters", {}, 4000, 3000, {4000, 3000}},
        {"turn 2 keeps the sides", {{"turn", ParamValue::Number(2)}}, 4000, 3000, {4000, 3000}},
        {"turn -1 is 3", {{"turn", ParamValue::Number(-1)}}, 4000, 3000, {3000, 4000}},
        {"turn 1.6 rounds to 2", {{"turn", ParamValue::Number(1.6)}}, 4000, 3000, {4000, 3000}},
        {"crop_x 0.99", {{"crop_x", ParamValue::Number(0.99)}}, 4000, 3000, {200, 3000}},
        {"crop_w below the floor", {{"crop_w", ParamValue::Number(0.01)}}, 4000, 3000, {200, 3000}},
        {"crop_w beyond what is left",
         {{"crop_x", ParamValue::Number(0.5)}, {"crop_w", ParamValue::Number(0.9)}},
         4000,
         3000,
         {2000, 3000}},
        {"crop_y negative counts as 0",
         {{"crop_y", ParamValue::Number(-3)}, {"crop_h", ParamValue::Number(0.25)}},
         4000,
         3000,
         {4000, 750}},
        {"never 0", {{"crop_w", ParamValue::Number(0.05)}}, 1, 1, {1, 1}},
        {"text parameter reads as absent", {{"crop_w", ParamValue::Text("0.5")}}, 10, 10, {10, 10}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crop_rotate_size(c.params, c.w, c.h), c.expected) << c.name;
}

TEST(WorkingBytes, Table) {
    using graph::ParamValue;
    struct Case {
        const char* name;
        const char* type;
        graph::ParamMap params;
        bool enabled;
        std::uint64_t w, h;
        std::uint64_t expected;
    };
    // The effects take 16 bytes per pixel of the image and 32 per pixel of an enlarged one: the
    // shadow's 918,912 is 160,000 + 154 * 154 * 32. The others scale with the image alone: 16
    // bytes per pixel for exposure, 32 for a type without its own rule, 64 for blur and 128 for
    // the guided filter. Standard colour takes 16 while it works pixel by pixel and 96 once the
    // detail pass runs. A zone weight of 100 is neutral, while 50 starts that pass.
    const Case cases[] = {
        {"fx shadow",
         "tervix.fx_shadow",
         {{"size", ParamValue::Number(12)},
          {"px_scale", ParamValue::Number(1)},
          {"distance", ParamValue::Number(10)}},
         true,
         100,
         100,
         918'912},
        {"fx bevel defaults", "tervix.fx_bevel", {}, true, 100, 100, 160'000 + 120 * 120 * 32},
        {"fx bevel size floor 1",
         "tervix.fx_bevel",
         {{"size", ParamValue::Number(0)}},
         true,
         100,
         100,
         160'000 + 108 * 108 * 32},
        {"fx glow size 0",
         "tervix.fx_glow",
         {{"size", ParamValue::Number(0)}},
         true,
         100,
         100,
         160'000 + 104 * 104 * 32},
        {"disabled", "tervix.fx_shadow", {}, false, 100, 100, 0},
        {"exposure", "tervix.exposure", {}, true, 10, 10, 1600},
        {"output", "tervix.output", {}, true, 10, 10, 0},
        {"blur", "tervix.blur", {}, true, 10, 10, 6400},
        {"guided filter mask", "tervix.guided_filter_mask", {}, true, 10, 10, 12800},
        {"any other type", "tervix.levels", {}, true, 10, 10, 3200},
        {"pointwise standard colour",
         "tervix.standard_color",
         {{"texture", ParamValue::Number(0)}},
         true,
         10,
         10,
         1600},
        {"standard colour with clarity",
         "tervix.standard_color",
         {{"clarity", ParamValue::Number(5)}},
         true,
         10,
         10,
         9600},
        // Amounts 0 but one weighted per zone: the detail pass still runs.
        {"standard color weighted per zone",
         "tervix.standard_color",
         {{"texture_midtones", ParamValue::Number(50)}},
         true,
         10,
         10,
         9600},
        {"standard color weights of 100 % stay pointwise",
         "tervix.standard_color",
         {{"dehaze_red", ParamValue::Number(100)}, {"clarity", ParamValue::Number(0)}},
         true,
         10,
         10,
         1600},
    };
    for (const Case& c : cases) {
        // The node needs no ports or graph, because the size is passed in directly.
        graph::Node n = make_node("n", c.type, {}, {}, c.params);
        n.enabled = c.enabled;
        auto b = node_working_bytes(n, c.w, c.h);
        ASSERT_TRUE(b) << c.name;
        EXPECT_EQ(*b, c.expected) << c.name;
    }
}

TEST(WorkingBytes, OverflowIsTooLargeWithTheSizeLabel) {
    graph::Node blur = make_node("b", "tervix.blur", {}, {});
    // The pixel count 2^60 still fits in 64 bits, but at 64 bytes each the total is 2^66.
    // Unchecked unsigned arithmetic would wrap that to 0 and make the blur look free. The message
    // speaks of 16 channels because 64 bytes are 16 floats.
    auto b = node_working_bytes(blur, 1ull << 40, 1ull << 20);
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().message(),
              "Cannot allocate 1099511627776 by 1048576, 16 channels: the image dimensions exceed "
              "addressable memory");
    // Here the parameter is too large, not the image: 1e30 exceeds any 64-bit integer, so the
    // enlarged size must be rejected before it is converted. Only the kind of message is checked.
    graph::Node shadow =
        make_node("s", "tervix.fx_shadow", {}, {}, {{"size", graph::ParamValue::Number(1e30)}});
    b = node_working_bytes(shadow, 10, 10);
    ASSERT_FALSE(b);
    EXPECT_TRUE(is_out_of_memory_text(b.error().message()));
}

}  // namespace
}  // namespace tervix::engine::test

namespace tervix::engine::test {
namespace {

// The working bytes counted for an operation, with its output, never fall below the largest
// total of the arrays it allocates under the budget while it runs on a whole frame (the operations
// of the export chain; the counts are whole 16-byte planes, so they lie 2 to 3.2 times above).
TEST(WorkingBytes, CoverWhatTheOperationsAllocate) {
    using graph::ParamValue;
    // Builds a map of numeric parameters; if a name is repeated, the last value wins. Curves is
    // written out below because its points are text.
    const auto numbers = [](std::initializer_list<std::pair<const char*, double>> list) {
        graph::ParamMap p;
        for (const auto& [name, v] : list) p.insert_or_assign(name, ParamValue::Number(v));
        return p;
    };
    struct Case {
        const char* type;
        graph::ParamMap params;
    };
    const Case cases[] = {
        {"tervix.exposure", numbers({{"exposure", 0.4}, {"contrast", 10}})},
        {"tervix.tone_eq", numbers({{"smoothing", 50}, {"ev_m2", 0.4}, {"ev_p2", -0.3}})},
        {"tervix.black_white", numbers({{"amount", 80}})},
        {"tervix.detail_eq", numbers({{"fine", 20}, {"small", 15}, {"medium", 10}})},
        {"tervix.curves", {{"points", ParamValue::Text(R"({"rgb":[[0,0],[0.5,0.6],[1,1]]})")}}},
    };
    constexpr std::uint64_t kW = 640, kH = 480;
    // Created before the test budget is installed, so that the input does not enter the measured
    // peak. The working bytes do not include it either.
    const SharedImage in = ramp_image(kW, kH);
    for (const Case& c : cases) {
        graph::Node node = catalog_node(c.type, "n");
        // The case's values are laid over the node from the catalog, so parameters it does not
        // name stay as the catalog set them.
        for (const auto& [name, v] : c.params) node.params.insert_or_assign(name, v);
        ScopedTestBudget test_budget(1ull << 30);
        // Starts the measurement here, so the peak read after the call belongs to this operation.
        test_budget.budget->reset_allocation_high_water();
        // Called directly, without an executor, so no cached results or other nodes add to the
        // peak.
        auto out = dispatch_op(node, {{"in", NodeValue{std::in_place_index<0>, in}}});
        ASSERT_TRUE(out) << c.type << ": " << out.error().message();
        const std::uint64_t peak = test_budget.budget->allocation_high_water();
        // The output is added because node_working_bytes leaves it out. It takes 640 * 480 * 16 =
        // 4,915,200 bytes; exposure, with one working plane of the same size, is counted at
        // 9,830,400.
        const std::uint64_t counted = *node_working_bytes(node, kW, kH) + kW * kH * 16;
        // Only a count that is too low fails, since a render could then need more than was
        // estimated.
        EXPECT_GE(counted, peak) << c.type;
    }
}

}  // namespace
}  // namespace tervix::engine::test
