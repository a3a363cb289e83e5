// The depth input tests' shared helpers.
#include "depth_inputs_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "io/exr/exr_write.h"

namespace tervix::app::depth_inputs_testing {

namespace fs = std::filesystem;

// Builds the inputs the depth tests run on: graphs parsed from JSON text and small OpenEXR files
// written to disk. depth_graph assembles its nodes and connections as text and passes them to
// graph_of, so its graphs go through read_ui_graph. Failures are reported with EXPECT, which does
// not stop the test, so the helpers still return: an empty graph, or the path as it was given.
UiGraphWire graph_of(std::string_view text) {
    auto graph = read_ui_graph(text);
    EXPECT_TRUE(graph) << text;
    return graph ? std::move(*graph) : UiGraphWire{};
}

UiGraphWire depth_graph(std::string_view depth_params, std::string_view above, bool enabled) {
    std::string nodes = R"({"id":"src","type":"tervix.image_source","enabled":true,"params":{}})";
    std::string wires;
    std::string last = "src";
    int n = 0;
    // Each comma-separated type becomes a node fed by the one before it: "a,b" gives src -> g0 ->
    // g1 and leaves last at g1. An empty list leaves last at src, so the depth node reads the
    // source directly.
    for (std::string_view rest = above; !rest.empty();) {
        const auto comma = rest.find(',');
        const std::string_view type = rest.substr(0, comma);
        const std::string id = fmt::format("g{}", n++);
        nodes +=
            fmt::format(R"(,{{"id":"{}","type":"{}","enabled":true,"params":{{}}}})", id, type);
        wires += fmt::format(R"({{"from":["{}","out"],"to":["{}","in"]}},)", last, id);
        last = id;
        // At the last type comma is npos, and npos + 1 wraps to 0: without this check the loop
        // would read the same text forever.
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    nodes += fmt::format(R"(,{{"id":"dm","type":"tervix.depth_map","enabled":{},"params":{}}})",
                         enabled, depth_params);
    nodes +=
        R"(,{"id":"lay","type":"tervix.export_layer","enabled":true,"params":{"name":"depth"}})";
    nodes += R"(,{"id":"out","type":"tervix.output","enabled":true,"params":{}})";
    wires += fmt::format(R"({{"from":["{}","out"],"to":["dm","in"]}},)", last);
    wires +=
        R"({"from":["dm","out"],"to":["out","in"]},{"from":["dm","depth"],"to":["lay","mask"]})";
    return graph_of(
        fmt::format(R"({{"graph_id":"g","nodes":[{}],"connections":[{}]}})", nodes, wires));
}

fs::path write_depth_exr(const fs::path& path, std::uint64_t w, std::uint64_t h, bool normals) {
    std::vector<float> grey(w * h, 0.18f);
    std::vector<float> z(w * h);
    // Z depends on the column alone. w must be at least 2, as a width of 1 would divide 0 by 0.
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x)
            z[y * w + x] = 2.0f + 6.0f * static_cast<float>(x) / static_cast<float>(w - 1);
    std::vector<io::ExrWriteLayer> layers = {
        {"", {{"R", grey}, {"G", grey}, {"B", grey}}},
        {"depth", {{"Z", z}}},
    };
    if (normals) {
        std::vector<float> nx(w * h, 0.0f), ny(w * h, 0.0f), nz(w * h, 1.0f);
        nz[0] = 0.0f;  // the first pixel has no normal
        layers.push_back({"N", {{"X", nx}, {"Y", ny}, {"Z", nz}}});
    }
    EXPECT_TRUE(io::write_exr_layers(path, w, h, layers, {}));
    return path;
}

}  // namespace tervix::app::depth_inputs_testing
