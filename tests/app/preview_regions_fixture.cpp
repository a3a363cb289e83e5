// The 1:1 region tests' shared helpers.
#include "preview_regions_fixture.h"

namespace tervix::app::preview_regions_testing {

// Each text is cut at its first separators: "e:exposure" becomes node e of type "tervix.exposure",
// and "s>e.in" joins port "out" of s to port "in" of e. The positions are used unchecked, so a
// text must contain its colon, or its arrow and dot.
UiGraphWire ui_graph(const std::vector<std::string>& nodes, const std::vector<std::string>& wires) {
    UiGraphWire graph{"g", {}, {}};
    for (const std::string& text : nodes) {
        const auto colon = text.find(':');
        graph.nodes.push_back(UiNode{text.substr(0, colon), "tervix." + text.substr(colon + 1),
                                     true, json::JsonValue{json::JsonValue::Object{}}});
    }
    for (const std::string& text : wires) {
        const auto arrow = text.find('>');
        const auto dot = text.find('.', arrow);
        graph.connections.push_back(
            UiConnection{{text.substr(0, arrow), "out"},
                         {text.substr(arrow + 1, dot - arrow - 1), text.substr(dot + 1)}});
    }
    return graph;
}

}  // namespace tervix::app::preview_regions_testing
