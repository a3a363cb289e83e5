// What the depth input tests share: graphs read from text with a depth node, and OpenEXR files with
// a depth pass and optionally a normal pass.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "app/lib/graph/ui_graph.h"

namespace tervix::app::depth_inputs_testing {

UiGraphWire graph_of(std::string_view text);
// src -> [geometry...] -> depth -> out, the depth port into an export layer's mask.
UiGraphWire depth_graph(std::string_view depth_params, std::string_view above = "",
                        bool enabled = true);
// A w x h file: R, G, B grey, "depth.Z" rising from 2 to 8 across, and optionally a normal pass.
std::filesystem::path write_depth_exr(const std::filesystem::path& path, std::uint64_t w,
                                      std::uint64_t h, bool normals);

}  // namespace tervix::app::depth_inputs_testing
