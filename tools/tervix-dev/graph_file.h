// Reading a UI graph file from tervix-dev: the record the pages send (object or array form), read
// as a command reads its graph argument and normalised.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "app/lib/graph/ui_graph.h"

namespace tervix::dev {

// Graph files are small; anything larger is refused before it is read.
inline constexpr std::uintmax_t kMaxGraphFileBytes = 64u << 20;

// The normalised graph, or the text of what failed (size, file, reader).
std::expected<app::UiGraphWire, std::string> read_normalized_graph_file(
    const std::filesystem::path& path);

}  // namespace tervix::dev
