/*
 * Runs single nodes through apply_node_mask and its helpers and checks which value comes out: the
 * operation's result, an input passed on, a plane of ones or an error. A disabled node hands on an
 * input without regard to its mask parameters; for an enabled one the weight scales the mask, the
 * operation runs from the table passed in, and its output is mixed back into "in". Where no copy
 * is expected, the tests compare buffer addresses instead of pixels. Render notes and the values
 * recorded by capture_op are shared between calls, so they are read right after the call that
 * produced them.
 */
#include "engine/node_mask.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/band_state.h"
#include "executor_fixtures.h"
#include "node_values.h"

namespace tervix::engine::test {
namespace {

// Gives each test its own 256 MiB memory budget and an empty source table. The override is
// declared after the budget it is built from, so it is constructed later and destroyed first. The
// constructor drains the render notes, so that a test that compares them sees only its own.
class NodeMaskTest : public ::testing::Test {
protected:
    NodeMaskTest() : budget_(MemoryBudget::create(256ull << 20)), override_(budget_) {
        (void)take_render_notes();
    }
    std::shared_ptr<MemoryBudget> budget_;
    MemoryBudgetOverride override_;
    const std::span<const OpRow> ops_ = test_ops();
    SourceTable sources_;
};

// ---- disabled nodes ----

TEST_F(NodeMaskTest, DisabledNodePassesItsFirstWiredInputOn) {
    // The last mask value, 2.0, lies outside 0 to 1 on purpose: the pass-through has to hand it on
    // as it is, also when it turns the mask into a grey image.
    const auto in = solid_image(3, 2, {0.2f, 0.3f, 0.4f, 1.0f});
    const auto mask = mask_of(3, 2, {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 2.0f});
    graph::Node image_out = gain_node("g");
    image_out.enabled = false;
    image_out.params["mask_off"] = graph::ParamValue::Bool(true);
    image_out.params["mask_weight"] = graph::ParamValue::Number(0.5);
    graph::Node mask_out = make_node("m", "test.blur", {{"mask", PortKind::Mask, false}},
                                     {{"out", PortKind::Mask, false}});
    mask_out.enabled = false;

    // "in" and "mask" wired: "in" itself, whatever mask_off and the weight say.
    auto r = apply_node_mask("g", image_out, {{"in", image_value(in)}, {"mask", mask_value(mask)}},
                             false, sources_, ops_);
    ASSERT_TRUE(r);
    // The same buffer, not an equal copy: with weight 0.5 or mask_off applied, the result would be
    // a different one.
    EXPECT_EQ(value_buffer(*r), in.get());

    // Only a mask wired and an Image first output: a grey image of the mask.
    r = apply_node_mask("g", image_out, {{"mask", mask_value(mask)}}, false, sources_, ops_);
    ASSERT_TRUE(r);
    const auto& grey = **as_image(*r);
    // Index i counts row by row through a plane 3 wide, so i 5 is pixel (2, 1), where the three
    // colour channels read 2.0 and alpha is 1.
    for (std::uint64_t i = 0; i < 6; ++i) {
        const auto p = grey.pixel(i % 3, i / 3);
        EXPECT_EQ(p[0], mask->data[i]);
        EXPECT_EQ(p[1], mask->data[i]);
        EXPECT_EQ(p[2], mask->data[i]);
        EXPECT_EQ(p[3], 1.0f);
    }

    // A Mask first output passes the mask itself.
    r = apply_node_mask("m", mask_out, {{"mask", mask_value(mask)}}, false, sources_, ops_);
    ASSERT_TRUE(r);
    EXPECT_EQ(value_buffer(*r), mask.get());

    // Nothing wired.
    r = apply_node_mask("g-as-called", image_out, {}, false, sources_, ops_);
    // The message names the id given as the first argument, not the node's own id "g".
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "node 'g-as-called' is disabled but has no image input to pass through");
}

// ---- mask weight ----

TEST_F(NodeMaskTest, MaskWeightScalesAWiredMask) {
    struct Case {
        const char* name;
        std::optional<graph::ParamValue> weight;
        std::vector<float> expected;  // empty: the input left as it was
    };
    const Case cases[] = {
        {"half", graph::ParamValue::Number(0.5), {0.5f, 0.0f, 0.25f}},
        {"one", graph::ParamValue::Number(1.0), {}},
        {"above one", graph::ParamValue::Number(1.5), {}},
        {"nan", graph::ParamValue::Number(std::nan("")), {}},
        {"infinite", graph::ParamValue::Number(-INFINITY), {}},
        {"text", graph::ParamValue::Text("0.5"), {}},
        {"negative", graph::ParamValue::Number(-0.3), {0.0f, 0.0f, 0.0f}},
        {"absent", std::nullopt, {}},
    };
    // Each value is clamped to 0 to 1 before the weight scales it. At 0.5 the 2.0 becomes 1 and
    // then 0.5, where scaling first would give 1.0; -1.0 becomes 0, and 0.5 becomes 0.25.
    const auto mask = mask_of(3, 1, {2.0f, -1.0f, 0.5f});
    for (const Case& c : cases) {
        graph::Node node = gain_node("g");
        if (c.weight) node.params["mask_weight"] = *c.weight;
        GatheredInputs inputs{{"mask", mask_value(mask)}};
        apply_mask_weight(node, inputs);
        ASSERT_EQ(inputs.size(), 1u) << c.name;
        const SharedMask& got = *as_mask(inputs[0].value);
        if (c.expected.empty()) {
            // Weights of one or more, non-finite numbers, text and an absent parameter leave the
            // very same buffer in the input list. So the 2.0 and -1.0 in it stay unclamped at this
            // stage.
            EXPECT_EQ(got.get(), mask.get()) << c.name;
            continue;
        }
        // The negative weight counts as 0 and blanks the mask, unlike the non-finite ones, which
        // are ignored.
        for (std::size_t i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(got->data[i], c.expected[i]) << c.name;
    }
}

TEST_F(NodeMaskTest, MaskWeightOnAnImageMaskAndOnAnUnwiredPort) {
    graph::Node node = gain_node("g");
    node.params["mask_weight"] = graph::ParamValue::Number(0.5);
    const auto image_mask = solid_image(2, 1, {2.0f, -4.0f, 1.0f, 0.8f});
    GatheredInputs inputs{{"mask", image_value(image_mask)}};
    apply_mask_weight(node, inputs);
    const auto p = (*as_image(inputs[0].value))->pixel(1, 0);
    // An image on the mask port has its colours scaled without clamping, 2.0 to 1.0 and -4.0 to
    // -2.0, and alpha keeps its 0.8.
    EXPECT_EQ(p, (RgbaPixel{1.0f, -2.0f, 0.5f, 0.8f}));

    // No mask wired: a uniform plane of the weight at the size of the first "in"/"base".
    node.params["mask_weight"] = graph::ParamValue::Number(0.25);
    // "base" comes first in the list and differs in size from "in", which shows that list order
    // decides: the plane must be 4 by 3, not 2 by 2.
    inputs = {{"base", image_value(solid_image(4, 3, {1, 1, 1, 1}))},
              {"in", image_value(solid_image(2, 2, {1, 1, 1, 1}))}};
    apply_mask_weight(node, inputs);
    // The new plane is appended, so the two inputs already there keep their positions.
    ASSERT_EQ(inputs.size(), 3u);
    const auto& plane = **as_mask(inputs[2].value);
    EXPECT_EQ(inputs[2].name, "mask");
    EXPECT_EQ(plane.width, 4u);
    EXPECT_EQ(plane.height, 3u);
    for (float v : plane.values()) EXPECT_EQ(v, 0.25f);

    // A node type without a "mask" port gets nothing.
    graph::Node plain = make_node("p", "test.gain", {{"in", PortKind::Image, false}},
                                  {{"out", PortKind::Image, false}},
                                  {{"mask_weight", graph::ParamValue::Number(0.25)}});
    inputs = {{"in", image_value(solid_image(2, 2, {1, 1, 1, 1}))}};
    apply_mask_weight(plain, inputs);
    EXPECT_EQ(inputs.size(), 1u);
}

// ---- the node-level mask ----

TEST_F(NodeMaskTest, OperationIsMixedBackIntoInByTheMask) {
    // The expected red is in + m * (out - in), where m is the clamped mask times the weight. With
    // a mask of 0.5 and a weight of 0.5, m is 0.25 and red is 0.5 + 0.25 * 0.5 = 0.625. A mask of
    // 3 acts as 1 and a mask of -1 as 0, so the mix stays between the input and the operation's
    // result.
    struct Case {
        const char* name;
        std::optional<float> mask;     // a wired mask of this value
        std::optional<double> weight;  // mask_weight
        float expected_red;            // in red 0.5, gain 2 gives 1.0
    };
    const Case cases[] = {
        {"no mask", std::nullopt, std::nullopt, 1.0f}, {"full mask", 1.0f, std::nullopt, 1.0f},
        {"half mask", 0.5f, std::nullopt, 0.75f},      {"mask above one", 3.0f, std::nullopt, 1.0f},
        {"negative mask", -1.0f, std::nullopt, 0.5f},  {"weight only", std::nullopt, 0.25, 0.625f},
        {"mask and weight", 0.5f, 0.5, 0.625f},
    };
    const auto in = solid_image(4, 2, {0.5f, 0.5f, 0.5f, 1.0f});
    for (const Case& c : cases) {
        graph::Node node = gain_node("g", 2.0);
        if (c.weight) node.params["mask_weight"] = graph::ParamValue::Number(*c.weight);
        GatheredInputs inputs{{"in", image_value(in)}};
        // The mask is left out of the list altogether when a case has none, so "weight only"
        // depends on the uniform plane made from the weight.
        if (c.mask) inputs.push_back({"mask", mask_value(solid_mask(4, 2, *c.mask))});
        auto r = apply_node_mask("g", node, std::move(inputs), false, sources_, ops_);
        ASSERT_TRUE(r) << c.name;
        EXPECT_FLOAT_EQ((*as_image(*r))->pixel(3, 1)[0], c.expected_red) << c.name;
    }
}

TEST_F(NodeMaskTest, MaskOfAnotherSizeLeavesInUnchangedWithANote) {
    const auto in = solid_image(100, 60, {0.5f, 0.5f, 0.5f, 1.0f});
    graph::Node node = gain_node("grade", 2.0);
    auto r = apply_node_mask(
        "grade", node, {{"in", image_value(in)}, {"mask", mask_value(solid_mask(100, 50, 1))}},
        false, sources_, ops_);
    ASSERT_TRUE(r);
    // The mask is 10 rows short of the frame. It is neither stretched nor cropped, and the result
    // is the input buffer itself, as if the mask were 0 everywhere.
    EXPECT_EQ(value_buffer(*r), in.get());
    // Taking the notes also empties them, so the check for no notes further down concerns the
    // second node alone.
    EXPECT_EQ(take_render_notes(),
              std::vector<std::string>{"Mask into grade is 100 by 50 on a 100 by 60 frame; the "
                                       "mask cannot be placed, so the node applies nowhere"});

    // An output of another size than the mask (a crop) stays unmasked.
    graph::Node shrink = make_node("s", "test.shrink",
                                   {{"in", PortKind::Image, false}, {"mask", PortKind::Mask, true}},
                                   {{"out", PortKind::Image, false}});
    r = apply_node_mask("s", shrink,
                        {{"in", image_value(in)}, {"mask", mask_value(solid_mask(100, 60, 0.5f))}},
                        false, sources_, ops_);
    ASSERT_TRUE(r);
    // Here the mask does fit "in", but the output is only 1 pixel wide. Red is the full 9.0 with
    // no half mix, and no note is raised.
    EXPECT_EQ(value_width(*r), 1u);
    EXPECT_EQ((*as_image(*r))->pixel(0, 0)[0], 9.0f);
    EXPECT_TRUE(take_render_notes().empty());
}

TEST_F(NodeMaskTest, MaskOffReplacesTheOutputByOnes) {
    struct Case {
        const char* name;
        graph::ParamValue value;
        bool set;
    };
    // A number switches mask_off on when it differs from 0, and NaN counts as different. Text does
    // not switch it on, even when it reads "true".
    const Case cases[] = {
        {"true", graph::ParamValue::Bool(true), true},
        {"false", graph::ParamValue::Bool(false), false},
        {"number 0", graph::ParamValue::Number(0.0), false},
        {"number 2", graph::ParamValue::Number(2.0), true},
        {"nan", graph::ParamValue::Number(std::nan("")), true},
        {"text", graph::ParamValue::Text("true"), false},
    };
    // A black input makes the outcomes distinct: the operation itself yields 0, so a 1 can only
    // come from mask_off.
    const auto in = solid_image(3, 3, {0.0f, 0.0f, 0.0f, 1.0f});
    for (const Case& c : cases) {
        graph::Node blur = make_node("b", "test.blur", {{"in", PortKind::Image, false}},
                                     {{"out", PortKind::Mask, false}}, {{"mask_off", c.value}});
        auto r = apply_node_mask("b", blur, {{"in", image_value(in)}}, false, sources_, ops_);
        ASSERT_TRUE(r) << c.name;
        const auto& m = **as_mask(*r);
        EXPECT_EQ(m.width, 3u);
        // Index 4 is the centre of the 3 by 3 plane.
        EXPECT_EQ(m.data[4], c.set ? 1.0f : 0.0f) << c.name;
    }
    // Gain 0 would give black. For an image output the ones fill all four channels, so the result
    // is opaque white.
    graph::Node gain = gain_node("g", 0.0);
    gain.params["mask_off"] = graph::ParamValue::Bool(true);
    auto r = apply_node_mask("g", gain, {{"in", image_value(in)}}, false, sources_, ops_);
    ASSERT_TRUE(r);
    EXPECT_EQ((*as_image(*r))->pixel(1, 1), (RgbaPixel{1, 1, 1, 1}));
}

TEST_F(NodeMaskTest, ErrorsOfTheOperationPassUnchanged) {
    graph::Node node = gain_node("g");
    // With mask_off set, a failed operation must still report its error and not be covered up by a
    // plane of ones. The failure comes from wiring a mask to the image port "in".
    node.params["mask_off"] = graph::ParamValue::Bool(true);
    auto r = apply_node_mask("g", node, {{"in", mask_value(solid_mask(2, 2, 1))}}, false, sources_,
                             ops_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "input 'in' on node 'g' received the wrong value type");
}

// ---- inputs from registered images ----

std::vector<std::string> g_seen_names;
graph::ParamMap g_seen_params;
bool g_seen_enabled = false;

// Stands in for an operation and records what reaches it. The table holds plain function
// addresses, which can carry no state, so the record goes into globals. Each call overwrites them,
// and the returned 1 by 1 mask merely makes the call succeed.
OpResult capture_op(const graph::Node& node, const GatheredInputs& inputs) {
    g_seen_names.clear();
    for (const auto& e : inputs) g_seen_names.push_back(e.name);
    g_seen_params = node.params;
    g_seen_enabled = node.enabled;
    return make_mask_value(MaskPlane::create(1, 1));
}

TEST_F(NodeMaskTest, PlantedRasterNormalsAndMeasuredDepth) {
    // This table takes the place of ops_ in the calls below, so both node types end in capture_op.
    const OpRow capture[] = {{"tervix.selection_mask", &capture_op},
                             {"tervix.key_light", &capture_op}};
    const auto raster = solid_image(2, 2, {1, 1, 1, 1});

    // Ties one registered key to the input names the operation should then see. The nodes have
    // nothing wired, so a name that shows up must have been planted from the table.
    struct Case {
        const char* name;
        const char* type;
        std::optional<graph::ParamValue> planted_as;
        const char* registered_key;  // null: empty table
        std::vector<std::string> expected;
    };
    // A text planted_as is itself the key, while a number is passed over in favour of the node id,
    // here "n". The key light looks under "n@normal", so an entry under the bare id plants
    // nothing. A key that is not found is no error: the operation still runs, just without the
    // input.
    const Case cases[] = {
        {"planted_as text",
         "tervix.selection_mask",
         graph::ParamValue::Text("sel-7"),
         "sel-7",
         {"raster"}},
        {"planted_as number uses the id",
         "tervix.selection_mask",
         graph::ParamValue::Number(3),
         "n",
         {"raster"}},
        {"missing entry", "tervix.selection_mask", graph::ParamValue::Text("sel-7"), "other", {}},
        {"empty table", "tervix.selection_mask", std::nullopt, nullptr, {}},
        {"key light normals", "tervix.key_light", std::nullopt, "n@normal", {"normal"}},
        {"key light without normals", "tervix.key_light", std::nullopt, "n", {}},
    };
    for (const Case& c : cases) {
        graph::Node node = make_node("n", c.type, {}, {{"out", PortKind::Mask, false}});
        if (c.planted_as) node.params["planted_as"] = *c.planted_as;
        SourceTable table;
        if (c.registered_key) table[c.registered_key] = RegisteredSource{raster, 1, false};
        ASSERT_TRUE(apply_node_mask("n", node, {}, false, table, capture)) << c.name;
        EXPECT_EQ(g_seen_names, c.expected) << c.name;
    }

    // The parameter starts at 0, so the 1 seen in the first run can only come from the flag passed
    // as true. The second run, with false, shows that this 1 does not carry over to the next call.
    graph::Node node = make_node("n", "tervix.key_light", {}, {{"out", PortKind::Mask, false}},
                                 {{"depth_measured", graph::ParamValue::Number(0)}});
    ASSERT_TRUE(apply_node_mask("n", node, {}, true, sources_, capture));
    EXPECT_EQ(g_seen_params.at("depth_measured"), graph::ParamValue::Number(1.0));
    EXPECT_TRUE(g_seen_enabled);
    ASSERT_TRUE(apply_node_mask("n", node, {}, false, sources_, capture));
    EXPECT_EQ(g_seen_params.at("depth_measured"), graph::ParamValue::Number(0.0));
}

// ---- secondary ports and the export mask ----

TEST_F(NodeMaskTest, SourcePortMaskReadsTheRedChannelClamped) {
    // A port's image is registered under the node id, "@" and the port name. Red 3.0 is above the
    // range and must come back as 1, and the -2.0 below must come back as 0.
    sources_["d@depth"] = RegisteredSource{solid_image(2, 1, {3.0f, 0, 0, 1}), 1, false};
    EXPECT_EQ(source_port_key("d", "depth"), "d@depth");
    const auto m = source_port_mask("d", "depth", sources_);
    EXPECT_EQ(value_width(m), 2u);
    EXPECT_EQ((*as_mask(m))->data[1], 1.0f);
    sources_["d@neg"] = RegisteredSource{solid_image(1, 1, {-2.0f, 0, 0, 1}), 1, false};
    EXPECT_EQ((*as_mask(source_port_mask("d", "neg", sources_)))->data[0], 0.0f);
    // A port that was not registered gives a mask value of size 0 by 0, so the caller gets a value
    // to measure and not an error.
    const auto none = source_port_mask("d", "missing", sources_);
    EXPECT_EQ(value_width(none), 0u);
    EXPECT_EQ(value_height(none), 0u);
}

TEST_F(NodeMaskTest, ExportMaskIsTheMaskThroughWhichTheNodeApplies) {
    const auto in = solid_image(2, 2, {1, 1, 1, 1});
    struct Case {
        const char* name;
        std::optional<double> weight;
        std::optional<NodeValue> mask;
        std::vector<float> expected;
    };
    // The mask with weight 0.5 is clamped first: 2.0 gives 0.5, 0.5 gives 0.25, and -1.0 gives 0.
    // A mask of another size gives zeros, which matches a node that applies nowhere. An image on
    // the mask port is not read: its red is 0.3, yet the plane holds the bare weight 0.4.
    const Case cases[] = {
        {"no mask, no weight", std::nullopt, std::nullopt, {1, 1, 1, 1}},
        {"no mask, weight", 0.25, std::nullopt, {0.25f, 0.25f, 0.25f, 0.25f}},
        {"mask with weight",
         0.5,
         mask_value(mask_of(2, 2, {2.0f, 0.5f, -1.0f, 0.0f})),
         {0.5f, 0.25f, 0.0f, 0.0f}},
        {"mask of another size", std::nullopt, mask_value(solid_mask(3, 2, 1)), {0, 0, 0, 0}},
        {"image on the mask port",
         0.4,
         image_value(solid_image(2, 2, {0.3f, 0, 0, 1})),
         {0.4f, 0.4f, 0.4f, 0.4f}},
    };
    for (const Case& c : cases) {
        graph::Node node = gain_node("g");
        if (c.weight) node.params["mask_weight"] = graph::ParamValue::Number(*c.weight);
        GatheredInputs inputs{{"in", image_value(in)}};
        if (c.mask) inputs.push_back({"mask", *c.mask});
        auto m = node_export_mask(node, inputs);
        ASSERT_TRUE(m) << c.name;
        // The plane has the size of "in", also for the case whose mask is 3 wide.
        EXPECT_EQ(m->width, 2u);
        EXPECT_EQ(m->values, c.expected) << c.name;
    }
    graph::Node plain = make_node("p", "test.gain", {{"in", PortKind::Image, false}},
                                  {{"out", PortKind::Image, false}});
    // Without a "mask" port there is nothing to export. The same holds when "in" is not wired,
    // even though the mask in the next line has a size of its own.
    EXPECT_FALSE(node_export_mask(plain, {{"in", image_value(in)}}));
    EXPECT_FALSE(node_export_mask(gain_node("g"), {{"mask", mask_value(solid_mask(2, 2, 1))}}));
}

}  // namespace
}  // namespace tervix::engine::test
