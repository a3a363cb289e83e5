// Lookups on engine graphs: the wires into a node's "in" port and the analysis keys of nodes.
#include "app/lib/graph/node_lookups.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace tervix::app {
namespace {

TEST(NodeLookups, WiresIntoInOneAfterTheOther) {
    // Only a and e match. The others are near misses: b and c differ in the port name, by spelling
    // and by case, and d enters another node.
    const std::vector<graph::Wire> wires = {
        {"a", "out", "n", "in"}, {"b", "out", "n", "input"}, {"c", "out", "n", "In"},
        {"d", "out", "m", "in"}, {"e", "out", "n", "in"},
    };
    // The position is a cursor that each call moves past its match, so repeated calls walk the
    // list. Once nothing is left it equals the list's size.
    std::size_t position = 0;
    const graph::Wire* first = find_wire_into_in(wires, position, "n");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->from_node, "a");
    const graph::Wire* second = find_wire_into_in(wires, position, "n");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->from_node, "e");
    EXPECT_EQ(find_wire_into_in(wires, position, "n"), nullptr);
    EXPECT_EQ(position, wires.size());
    std::size_t none = 0;
    EXPECT_EQ(find_wire_into_in({}, none, "n"), nullptr);
}

TEST(NodeLookups, AnalysisKeys) {
    using graph::ParamValue;
    // A text value counts as None even when it reads like a number, just as the absent roi_h does,
    // and "other" is not in the kind's list.
    const graph::ParamMap around = {{"around_radius", ParamValue::Number(12.5)},
                                    {"roi_w", ParamValue::Text("100")},
                                    {"other", ParamValue::Number(3)}};
    EXPECT_EQ(node_analysis_key("around", around, kAroundKeyParams),
              "around|around_radius=Some(12.5),roi_w=None,roi_h=None");
    EXPECT_EQ(node_analysis_key("tone", {}, kToneKeyParams), "tone|smoothing=None");
    EXPECT_EQ(node_analysis_key_part({{"smoothing", ParamValue::Bool(true)}}, "smoothing"),
              "smoothing=None");
    // Equal numbers give equal texts, different ones different texts.
    EXPECT_EQ(node_analysis_key_part({{"s", ParamValue::Number(0.1)}}, "s"), "s=Some(0.1)");
    // Doubles near 0.1 lie about 1.4e-17 apart, so adding 3e-17 moves two steps up. A text rounded
    // to fewer digits would give both numbers the same key.
    EXPECT_NE(node_analysis_key_part({{"s", ParamValue::Number(0.1)}}, "s"),
              node_analysis_key_part({{"s", ParamValue::Number(0.1 + 1e-17 * 3)}}, "s"));
    // Parameters outside the kind's list do not change the key.
    graph::ParamMap more = around;
    more["unrelated"] = ParamValue::Number(9);
    EXPECT_EQ(node_analysis_key("around", more, kAroundKeyParams),
              node_analysis_key("around", around, kAroundKeyParams));
}

}  // namespace
}  // namespace tervix::app
