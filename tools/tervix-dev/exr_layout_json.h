// The exr command's JSON: the pass layout as the command prints it, with the record's field names
// (exr_layout_json.cpp), and the writer's layout file (exr_write_layout.cpp).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "io/exr/exr_write.h"
#include "json.h"

namespace tervix::io {
struct ExrPassLayout;
}

namespace tervix::dev {

nlohmann::ordered_json exr_layout_json(const io::ExrPassLayout& layout);
// The text, or null.
nlohmann::ordered_json exr_optional_text(const std::optional<std::string>& text);

// The writer's arguments (width, height, layers and text attributes) from the layout file; an
// error text when it does not read.
std::expected<
    std::tuple<std::uint64_t, std::uint64_t, std::vector<io::ExrWriteLayer>, io::ExrTextAttributes>,
    std::string>
read_exr_write_layout(const std::filesystem::path& path);

}  // namespace tervix::dev
