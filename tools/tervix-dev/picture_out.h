// Writing a rendered or decoded picture from tervix-dev: PFM (linear floats, RGB, rows bottom to
// top), PNG (8-bit sRGB with alpha) or JPEG (sRGB, quality 94), chosen by the name's extension.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "engine/buffers.h"

namespace tervix::dev {

// Writes the picture atomically; answers an error text on failure.
std::optional<std::string> write_picture(const engine::RgbaImage& image,
                                         const std::filesystem::path& out);

}  // namespace tervix::dev
