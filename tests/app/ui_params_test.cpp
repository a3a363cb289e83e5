// The transfer of a UI node's parameters onto an engine node made from its type.
#include "app/lib/graph/ui_params.h"

#include <gtest/gtest.h>

#include <string>

#include "base/json.h"
#include "graph/param.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

using testing::registry;
// The node of that type after the transfer: its parameters as JSON, or "ERR " + the refusal.
std::string transferred(std::string_view type, std::string_view params,
                        std::string_view only = {}) {
    // Each call makes a new node, so a case sees the type's own parameters plus what its JSON
    // changed, and nothing carries over from another case.
    auto node = graph::Node::from_type(registry(), type, "n", true);
    EXPECT_TRUE(node) << type;
    auto parsed = json::parse_json_value(params);
    EXPECT_TRUE(parsed) << params;
    // A refusal comes back as text with "ERR " in front, so the table can hold values, absences
    // and refusals in one string column.
    auto applied = apply_ui_params(*node, type, *parsed, registry());
    if (!applied) return "ERR " + applied.error();
    // With no key named, all of the node's parameters are answered, which lets a test compare two
    // whole transfers.
    if (only.empty()) return graph::params_json(node->params);
    auto it = node->params.find(only);
    if (it == node->params.end()) return "absent";
    // The single parameter goes through the same writer as the full map, so its text has the same
    // form: a stored exposure of 1 reads {"exposure":1}.
    graph::ParamMap one{{it->first, it->second}};
    return graph::params_json(one);
}

// One row of the tables below: the JSON in params is applied to a node of that type, and expected
// is compared as exact text, so spacing and number form count.
struct TransferCase {
    const char* type;
    const char* params;
    const char* key;       // the parameter shown
    const char* expected;  // {"key":value}, "absent", or "ERR ..."
};

class Transfer : public ::testing::TestWithParam<TransferCase> {};

// The key narrows the answer to one parameter. The streamed type and params name the failing row,
// since several rows share a type or a key.
TEST_P(Transfer, KeepsFittingValuesAndDropsTheRest) {
    const auto& c = GetParam();
    EXPECT_EQ(transferred(c.type, c.params, c.key), c.expected) << c.type << " " << c.params;
}

// The numbers here are kept only where the type takes them: roi_x stays on tervix.detail and is
// absent on tervix.exposure. px_scale is held to 0 through 1, so 2.5 becomes 1 and -1 becomes 0.
// Text such as "0.5" is not read as a number, and 1e999, too large for a double, leaves the
// parameter absent.
INSTANTIATE_TEST_SUITE_P(
    HiddenNumbers, Transfer,
    ::testing::Values(
        TransferCase{"tervix.exposure", R"({"px_scale":2.5})", "px_scale", R"({"px_scale":1})"},
        TransferCase{"tervix.exposure", R"({"px_scale":-1})", "px_scale", R"({"px_scale":0})"},
        TransferCase{"tervix.exposure", R"({"px_scale":"0.5"})", "px_scale", "absent"},
        TransferCase{"tervix.exposure", R"({"depth_roi_w":0.25})", "depth_roi_w",
                     R"({"depth_roi_w":0.25})"},
        TransferCase{"tervix.detail", R"({"roi_x":0.3})", "roi_x", R"({"roi_x":0.3})"},
        TransferCase{"tervix.exposure", R"({"roi_x":0.3})", "roi_x", "absent"},
        TransferCase{"tervix.blend", R"({"adjustment_delta":0.4})", "adjustment_delta",
                     R"({"adjustment_delta":0.4})"},
        TransferCase{"tervix.blend", R"({"adjustment_delta":"0.4"})", "adjustment_delta", "absent"},
        TransferCase{"tervix.exposure", R"({"px_scale":1e999})", "px_scale", "absent"}));

// Values whose JSON kind differs from the parameter's. Text is not converted: "12" for long_edge
// leaves 0, and "yes" for depth_on leaves false. Most misfits are passed over, but a number for
// points refuses the transfer. A null for points, an unknown name and a list are ignored without
// an error.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Transfer,
    ::testing::Values(
        // A boolean for a number stores 1; numbers for booleans store x != 0.
        TransferCase{"tervix.exposure", R"({"exposure":true})", "exposure", R"({"exposure":1})"},
        TransferCase{"tervix.range_mask", R"({"depth_on":3})", "depth_on", R"({"depth_on":true})"},
        TransferCase{"tervix.range_mask", R"({"depth_on":0})", "depth_on", R"({"depth_on":false})"},
        TransferCase{"tervix.range_mask", R"({"depth_on":true})", "depth_on",
                     R"({"depth_on":true})"},
        TransferCase{"tervix.range_mask", R"({"depth_on":"yes"})", "depth_on",
                     R"({"depth_on":false})"},
        TransferCase{"tervix.curves", R"({"rgb_mode":true})", "rgb_mode", R"({"rgb_mode":""})"},
        TransferCase{"tervix.image_source", R"({"camera_wb":3})", "camera_wb", "absent"},
        TransferCase{"tervix.blend", R"({"adjustment":true})", "adjustment", "absent"},
        TransferCase{"tervix.output", R"({"long_edge":"12"})", "long_edge", R"({"long_edge":0})"},
        TransferCase{"tervix.curves", R"({"points":"[[0,0],[1,1]]"})", "points",
                     R"({"points":"[[0,0],[1,1]]"})"},
        TransferCase{"tervix.curves", R"({"points":3})", "points",
                     "ERR parameter 'points' expects a text value"},
        TransferCase{"tervix.curves", R"({"points":null,"unknown":3,"list":[1]})", "points",
                     R"({"points":"[]"})"},
        // A negative number for a parameter whose minimum is 0 is raised; no upper clamp.
        TransferCase{"tervix.output", R"({"long_edge":-5})", "long_edge", R"({"long_edge":0})"},
        TransferCase{"tervix.output", R"({"long_edge":99999})", "long_edge",
                     R"({"long_edge":99999})"}));

// An older name is stored under the present one: grain_amount 0.4 arrives as intensity 0.4. The
// third row checks that the older name does not also stay on the node.
INSTANTIATE_TEST_SUITE_P(OlderNames, Transfer,
                         ::testing::Values(TransferCase{"tervix.grain", R"({"grain_amount":0.4})",
                                                        "intensity", R"({"intensity":0.4})"},
                                           TransferCase{"tervix.grain", R"({"grain_size":2})",
                                                        "size", R"({"size":2})"},
                                           TransferCase{"tervix.grain", R"({"grain_amount":0.4})",
                                                        "grain_amount", "absent"},
                                           TransferCase{"tervix.sharpen", R"({"sharpening":30})",
                                                        "amount", R"({"amount":30})"}));

// Both sides are complete parameter maps, so the test fails if noise or sharpening is stored, and
// also if either one alters another parameter.
TEST(TransferRefusals, StandardColorDropsRetiredNumbersWithoutChange) {
    EXPECT_EQ(transferred("tervix.standard_color", R"({"noise":10,"sharpening":5})"),
              transferred("tervix.standard_color", "{}"));
}

}  // namespace
}  // namespace tervix::app
