// The vision input tests' shared helpers.
#include "vision_inputs_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "io/encode/png_encode.h"

namespace tervix::app::vision_inputs_testing {

namespace fs = std::filesystem;

// The arguments are pasted into the JSON unescaped: id and type must hold no quotes or
// backslashes, and params must be a whole JSON object. Text that can't be read records a failure
// and gives an empty node, so the caller still runs on.
UiNode node_of(std::string_view id, std::string_view type, std::string_view params, bool enabled) {
    auto graph = read_ui_graph(fmt::format(
        R"({{"graph_id":"g","nodes":[{{"id":"{}","type":"{}","enabled":{},"params":{}}}],"connections":[]}})",
        id, type, enabled, params));
    EXPECT_TRUE(graph) << params;
    return graph ? graph->nodes.at(0) : UiNode{};
}

// Adds no connections, and takes the ids "src" and "out" for itself.
UiGraphWire graph_with(std::vector<UiNode> nodes) {
    UiGraphWire graph;
    graph.graph_id = "g";
    graph.nodes.push_back(node_of("src", "tervix.image_source", "{}"));
    for (UiNode& n : nodes) graph.nodes.push_back(std::move(n));
    graph.nodes.push_back(node_of("out", "tervix.output", "{}"));
    return graph;
}

void write_png(const fs::path& path, const engine::RgbaImage& image) {
    // 16 bits keep a value such as 0.75 within the tests' 1e-4; in 8 bits it would become 191 /
    // 255, about 0.7490.
    const auto png = io::encode_png16_display(image);
    ASSERT_TRUE(png);
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(base::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
}

engine::RgbaImage flat(std::uint64_t w, std::uint64_t h, float v) {
    engine::RgbaImage image = engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) image.set_pixel(x, y, {v, v, v, 1.0f});
    return image;
}

}  // namespace tervix::app::vision_inputs_testing
