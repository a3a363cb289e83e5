// Writing a rendered or decoded picture from tervix-dev: PFM (linear floats, RGB, rows bottom to
// top), PNG (8-bit sRGB with alpha) or JPEG (sRGB, quality 94), chosen by the name's extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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
// Takes the next piece of a file's bytes; false once the file could not take it.
using PicturePieceSink = std::function<bool(std::span<const std::uint8_t> piece)>;
// Writes a file piece by piece as write_picture_bytes writes it whole: `write` hands the pieces in
// order to the sink it is given and answers its own failure's text (or none); a failed write, or
// one `write` failed, leaves no file.
std::optional<std::string> write_picture_pieces(
    const std::filesystem::path& out,
    const std::function<std::optional<std::string>(const PicturePieceSink& put)>& write);

// write_picture_pieces with the file written behind `write`, on a thread of its own: the sink
// `write` is handed passes each piece to that thread and returns once the piece before it has
// been written, so a piece must stay untouched until the next call of the sink has returned (or
// `write` has); its answer is false once a piece could not be written. Without a thread for it,
// the pieces are written as write_picture_pieces writes them.
std::optional<std::string> write_picture_pieces_behind(
    const std::filesystem::path& out,
    const std::function<std::optional<std::string>(const PicturePieceSink& put)>& write);

}  // namespace tervix::dev
