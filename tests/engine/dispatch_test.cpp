#include "engine/dispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <set>

#include "engine/band_state.h"
#include "engine/op_table.h"
#include "executor_fixtures.h"
#include "node_values.h"

namespace tervix::engine::test {
namespace {

TEST(OpTable, HoldsEveryCatalogueTypeAndTheGroup) {
    const auto table = op_table();
    ASSERT_EQ(table.size(), 113u);
    std::set<std::string_view> ids;
    for (const OpFacts& row : table) {
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        EXPECT_GE(row.id.size(), 10u);
        EXPECT_LE(row.id.size(), 27u);
        EXPECT_EQ(find_op_facts(row.id), &row) << row.id;
    }
    // Every row but the group (a node of the web UI's graphs, never of the catalogue) is a
    // catalogue type, and every catalogue type has a row.
    const auto& types = graph::engine_node_registry().types;
    for (std::string_view id : ids) EXPECT_EQ(types.contains(id), id != "tervix.group") << id;
    // Every catalogue type is dispatched except the two served only from registered sources.
    std::size_t dispatched = 0;
    for (const auto& [id, type] : types) {
        EXPECT_TRUE(ids.contains(id)) << id;
        const bool served_only = (op_traits(id) & kServedFromSources) && !find_op(id);
        const bool served = id == "tervix.image_source" || id == "tervix.catalog";
        EXPECT_EQ(served_only, served) << id;
        if (!served_only) ++dispatched;
    }
    EXPECT_EQ(dispatched, 110u);
    EXPECT_EQ(find_op_facts("tervix.exposure2"), nullptr);
    EXPECT_EQ(find_op_facts("Tervix.exposure"), nullptr);
}

TEST(OpFamilies, BindKnownCatalogueIdsOnceEach) {
    const auto& registry = graph::engine_node_registry();
    std::set<std::string_view> bound;
    std::set<std::string_view> names;
    for (const OpFamily& family : op_families()) {
        EXPECT_TRUE(names.insert(family.name).second) << family.name;
        for (const OpRow& row : family.rows()) {
            EXPECT_NE(row.op, nullptr) << family.name << ": " << row.id;
            EXPECT_NE(find_op_facts(row.id), nullptr) << family.name << ": " << row.id;
            EXPECT_NE(registry.get(row.id), nullptr) << family.name << ": " << row.id;
            EXPECT_TRUE(bound.insert(row.id).second) << row.id << " is bound twice";
            EXPECT_EQ(find_op(row.id), row.op) << row.id;
            EXPECT_EQ(find_op_family(row.id), &family) << row.id;
        }
    }
    // The ids with an operation are exactly the bound ones.
    for (const OpFacts& row : op_table())
        EXPECT_EQ(find_op(row.id) != nullptr, bound.contains(row.id)) << row.id;
}

TEST(OpTable, RowsWithoutOperationAnswerNotImplemented) {
    for (const OpFacts& row : op_table()) {
        if (find_op(row.id)) continue;
        graph::Node n = make_node("n", std::string(row.id), {}, {});
        auto r = dispatch_op(n, {});
        ASSERT_FALSE(r) << row.id;
        EXPECT_EQ(r.error().message(),
                  fmt::format("node type '{}' is not implemented in the CPU engine yet", row.id));
    }
}

OpResult nine_op(const graph::Node&, const GatheredInputs&) {
    return make_image_value(RgbaImage::filled(1, 1, {9.0f, 9.0f, 9.0f, 1.0f}));
}

TEST(Dispatch, HandedRowsAnswerBeforeTheFamilies) {
    const OpRow extra[] = {{"tervix.exposure", &nine_op}, {"test.nine", &nine_op}};
    const auto in = solid_image(1, 1, {1, 1, 1, 1});
    for (const char* id : {"tervix.exposure", "test.nine"}) {
        graph::Node n = make_node("n", id, {}, {});
        auto r = dispatch_op(n, {{"in", image_value(in)}}, extra);
        ASSERT_TRUE(r) << id;
        EXPECT_EQ((*as_image(*r))->pixel(0, 0)[0], 9.0f) << id;
    }
    // Without them: the family's exposure (neutral: the input shared) and an unknown id.
    auto r = dispatch_op(make_node("n", "tervix.exposure", {}, {}), {{"in", image_value(in)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(value_buffer(*r), in.get());
    r = dispatch_op(make_node("n", "test.nine", {}, {}), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, EngineError::Kind::NotImplemented);
}

TEST(Dispatch, UnknownIdsAreNotImplemented) {
    const char* ids[] = {"Tervix.output",
                         " tervix.output",
                         "tervix.output ",
                         "tervix.outpu",
                         "tervix.ab",
                         "tervix.abcdefghijklmnopqrstu",
                         "",
                         "tervix.image_source"};
    const auto in = solid_image(1, 1, {1, 1, 1, 1});
    for (const char* id : ids) {
        graph::Node n = make_node("n", id, {}, {});
        auto r = dispatch_op(n, {{"in", image_value(in)}});
        ASSERT_FALSE(r) << id;
        EXPECT_EQ(r.error().kind, EngineError::Kind::NotImplemented);
        EXPECT_EQ(r.error().message(),
                  fmt::format("node type '{}' is not implemented in the CPU engine yet", id));
    }
}

TEST(Dispatch, OutputAndDepthMapPassTheirInputOn) {
    const auto in = solid_image(2, 2, {1, 2, 3, 4});
    for (const char* type : {"tervix.output", "tervix.depth_map"}) {
        graph::Node n = make_node("o", type, {}, {});
        auto r = dispatch_op(n, {{"in", image_value(in)}, {"in", mask_value(solid_mask(1, 1, 0))}});
        ASSERT_TRUE(r) << type;
        EXPECT_EQ(value_buffer(*r), in.get());
        r = dispatch_op(n, {{"in", mask_value(solid_mask(1, 1, 0))}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "input 'in' on node 'o' received the wrong value type");
        r = dispatch_op(n, {});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "required input 'in' on node 'o' is not connected");
    }
}

TEST(Dispatch, ExportLayerAndFile) {
    graph::Node layer = make_node("l", "tervix.export_layer", {}, {});
    const auto mask = solid_mask(2, 1, 0.5f);
    const auto img = solid_image(2, 1, {1, 1, 1, 1});
    auto r = dispatch_op(layer, {{"mask", image_value(img)}, {"image", mask_value(mask)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(value_buffer(*r), mask.get());  // "image" wins, whatever it holds
    r = dispatch_op(layer, {{"mask", mask_value(mask)}});
    ASSERT_TRUE(r);
    EXPECT_EQ(value_buffer(*r), mask.get());
    r = dispatch_op(layer, {});
    ASSERT_TRUE(r);
    ASSERT_TRUE(as_image(*r));
    EXPECT_EQ(value_width(*r), 1u);
    EXPECT_EQ((*as_image(*r))->pixel(0, 0), (RgbaPixel{0, 0, 0, 0}));

    graph::Node file = catalog_node("tervix.file", "f");
    file.params["path"] = graph::ParamValue::Text(TERVIX_SOURCE_DIR "/README.md");
    r = dispatch_op(file, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no source image registered for source node 'f'");
}

// ---- the operation contract's helpers ----

TEST(OpContext, InputsByName) {
    const auto a = solid_image(1, 1, {1, 1, 1, 1});
    const auto b = solid_image(1, 1, {2, 2, 2, 2});
    GatheredInputs inputs{
        {"in", image_value(a)}, {"in", image_value(b)}, {"m", mask_value(solid_mask(1, 1, 1))}};
    EXPECT_EQ(input_image(inputs, "in", "n").value().get(), a.get());
    EXPECT_EQ(input_image(inputs, "m", "n").error().message(),
              "input 'm' on node 'n' received the wrong value type");
    EXPECT_TRUE(input_value(inputs, "m", "n"));
    EXPECT_EQ(input_value(inputs, "x", "n").error().message(),
              "required input 'x' on node 'n' is not connected");
}

TEST(OpContext, NumberBoolAndScaleParameters) {
    using graph::ParamValue;
    const graph::ParamMap p = {{"num", ParamValue::Number(2.5)},
                               {"flag", ParamValue::Bool(true)},
                               {"zero", ParamValue::Number(0.0)},
                               {"nan", ParamValue::Number(std::nan(""))},
                               {"text", ParamValue::Text("1")}};
    EXPECT_EQ(number_param_or(p, "num", 7), 2.5f);
    EXPECT_EQ(number_param_or(p, "flag", 7), 7.0f);
    EXPECT_EQ(number_param_or(p, "text", 7), 7.0f);
    EXPECT_EQ(number_param_or(p, "absent", 0.1), 0.1f);
    EXPECT_TRUE(bool_param_or(p, "flag", false));
    EXPECT_FALSE(bool_param_or(p, "zero", true));
    EXPECT_TRUE(bool_param_or(p, "nan", false));
    EXPECT_TRUE(bool_param_or(p, "num", false));
    EXPECT_FALSE(bool_param_or(p, "text", false));

    struct ScaleCase {
        std::optional<ParamValue> value;
        float expected;
    };
    const ScaleCase scales[] = {{ParamValue::Number(0), 0.0001f},
                                {ParamValue::Number(-3), 0.0001f},
                                {ParamValue::Text("2"), 1.0f},
                                {ParamValue::Number(0.5), 0.5f},
                                {std::nullopt, 1.0f}};
    for (const auto& c : scales) {
        graph::ParamMap m;
        if (c.value) m["px_scale"] = *c.value;
        EXPECT_EQ(px_scale_param(m), c.expected);
    }
}

TEST(OpContext, RenderContextFollowsTheBandFrame) {
    const graph::ParamMap roi = {{"roi_w", graph::ParamValue::Number(0.5)},
                                 {"roi_h", graph::ParamValue::Number(1)}};
    EXPECT_EQ(roi_fraction(roi, 1000, 800), 800.0f);
    EXPECT_EQ(roi_fraction({}, 1000, 800), 800.0f);
    EXPECT_EQ(black_white_radius(4000, 3000), 18u);
    const auto dims = band_frame_or_image_dims(10, 20);
    EXPECT_EQ(dims.width, 10u);
    EXPECT_EQ(dims.row_offset, 0u);
    {
        BandFrameGuard band(BandFrame{4000, 3000, 500, 100, false, false});
        EXPECT_EQ(black_white_radius(4000, 100), 18u);
        EXPECT_EQ(roi_fraction(roi, 4000, 100), 3000.0f);
        const auto d = band_frame_or_image_dims(4000, 100);
        EXPECT_EQ(d.height, 3000u);
        EXPECT_EQ(d.row_offset, 500u);
    }
    EXPECT_FALSE(band_frame_copy());
}

TEST(OpContext, TextParametersAgainstTheirDeclaration) {
    const auto& registry = graph::engine_node_registry();
    const graph::ParamSpec* strict = registry.get("tervix.logic")->param("op");
    ASSERT_TRUE(strict && strict->strict && !strict->options.empty());
    const graph::ParamSpec* loose = registry.get("tervix.view_transform")->param("mode");
    ASSERT_TRUE(loose && !loose->strict);
    const std::string loose_default = *loose->default_value.as_text();

    struct Case {
        const char* type;
        const char* param;
        std::optional<graph::ParamValue> value;
        std::string expected;  // or the error text
        bool fails;
    };
    const std::string strict_options = fmt::format("{}", fmt::join(strict->options, ", "));
    const Case cases[] = {
        {"tervix.view_transform", "mode", graph::ParamValue::Text("  AgX \t"), "agx", false},
        {"tervix.view_transform", "mode", graph::ParamValue::Text("bogus"), loose_default, false},
        {"tervix.view_transform", "mode", graph::ParamValue::Number(1), loose_default, false},
        {"tervix.logic", "op", graph::ParamValue::Text(" " + strict->options.back() + " "),
         strict->options.back(), false},
        {"tervix.logic", "op", graph::ParamValue::Text("Bogus"),
         "invalid parameter 'op' on node 'n': 'bogus' is not one of: " + strict_options, true},
        {"tervix.lens_correct", "lens_preset", graph::ParamValue::Text("  My Lens "), "my lens",
         false},
        {"test.unknown", "anything", graph::ParamValue::Text("ÀB"), "Àb", false},
        {"test.unknown", "anything", std::nullopt, "", false},
    };
    for (const Case& c : cases) {
        graph::Node n = make_node("n", c.type, {}, {});
        if (c.value) n.params[c.param] = *c.value;
        auto r = text_param_or_default(n, c.param);
        if (c.fails) {
            ASSERT_FALSE(r) << c.expected;
            EXPECT_EQ(r.error().message(), c.expected);
        } else {
            ASSERT_TRUE(r) << c.expected;
            EXPECT_EQ(*r, c.expected);
        }
    }
}

TEST(OpContext, SolveToTarget) {
    const auto square = [](float x) -> std::optional<float> { return x * x; };
    auto r = solve_to_target(square, 2.0f, 0.0f, 2.0f, 50);
    EXPECT_TRUE(r.found);
    EXPECT_NEAR(r.x, 1.41421f, 1e-4f);
    // Same sign at both ends: the nearer end, without stepping.
    int calls = 0;
    const auto counted = [&](float x) -> std::optional<float> {
        ++calls;
        return x;
    };
    r = solve_to_target(counted, 5.0f, 1.0f, 2.0f, 50);
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.x, 2.0f);
    EXPECT_EQ(calls, 2);
    r = solve_to_target([](float) -> std::optional<float> { return std::nullopt; }, 1, 0, 1, 5);
    EXPECT_FALSE(r.found);
    EXPECT_EQ(r.x, 0.0f);
    EXPECT_EQ(curve_param_error(make_node("c", "tervix.curves", {}, {}), "bad").message(),
              "invalid parameter 'curve' on node 'c': bad");
}

}  // namespace
}  // namespace tervix::engine::test
