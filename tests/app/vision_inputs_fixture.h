// What the vision input tests share: one-node graphs read from text, flat pictures and PNG files
// of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "app/lib/graph/ui_graph.h"
#include "engine/buffers.h"

namespace tervix::app::vision_inputs_testing {

// A node read through the UI graph reader, so its parameters are what a page would send.
UiNode node_of(std::string_view id, std::string_view type, std::string_view params,
               bool enabled = true);
// `nodes` between an image source and the output.
UiGraphWire graph_with(std::vector<UiNode> nodes);

void write_png(const std::filesystem::path& path, const engine::RgbaImage& image);
engine::RgbaImage flat(std::uint64_t w, std::uint64_t h, float v);

}  // namespace tervix::app::vision_inputs_testing
