// Writing a rendered or decoded picture from tervix-dev: PFM (linear floats, RGB, rows bottom to
// top), PNG (8-bit sRGB with alpha) or JPEG (sRGB, quality 94), chosen by the name's extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "engine/buffers.h"

namespace tervix::dev {

// The quality JPEGs are written at.
inline constexpr std::uint8_t kPictureJpegQuality = 94;

// Writes the picture (write_picture_bytes); answers an error text on failure.
std::optional<std::string> write_picture(const engine::RgbaImage& image,
                                         const std::filesystem::path& out);
// Whether the name asks for a JPEG (.jpg or .jpeg).
bool names_jpeg(const std::filesystem::path& out);
// Writes a file's bytes (a plain write, not flushed to disk; a failed write leaves no file);
// answers an error text on failure.
std::optional<std::string> write_picture_bytes(std::span<const std::uint8_t> bytes,
                                               const std::filesystem::path& out);

}  // namespace tervix::dev
