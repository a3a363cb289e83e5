// Where the vision rasters of a photograph are kept and how they are read back: the files named by
// a 64-bit key in the vision folder's "smartmasks" (made by the tools) and "smartinputs" (kept for
// saved edits, read first). Files come from outside the process: a read is bounded before the
// file is decoded, and a missing, oversized or undecodable file is simply absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/buffers.h"

namespace tervix::app {

// A stored raster larger than this is not read.
inline constexpr std::uint64_t kMaxStoredRasterBytes = 256ull << 20;

// The key as 16 lower-case hexadecimal digits.
std::string raster_key_hex(std::uint64_t key);
// <vision>/smartmasks/<hex16>.png and <vision>/smartinputs/<hex16>.png.
std::filesystem::path smart_mask_path(const std::filesystem::path& vision, std::uint64_t key);
std::filesystem::path smart_input_path(const std::filesystem::path& vision, std::uint64_t key);

// The decoded raster of a file (data image: no input colour, no orientation); none when the file
// is missing, larger than kMaxStoredRasterBytes, does not decode, is empty, or the memory budget
// refuses it.
std::optional<std::shared_ptr<const engine::RgbaImage>> read_raster_file(
    const std::filesystem::path& path);
// The raster stored for a key: the "smartinputs" file when one exists there (even when it does
// not decode), else the "smartmasks" file.
std::optional<std::shared_ptr<const engine::RgbaImage>> read_stored_raster(
    const std::filesystem::path& vision, std::uint64_t key);

}  // namespace tervix::app
