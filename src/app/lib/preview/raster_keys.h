// Where the vision rasters of a photograph are kept, how they are written and how they are read
// back: the files named by a 64-bit key in the vision folder's "smartmasks" (made by the tools)
// and "smartinputs" (kept for saved edits, read first). Files come from outside the process: a
// read is bounded before the file is decoded, and a missing, oversized or undecodable file is
// simply absent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/fs.h"
#include "engine/buffers.h"

namespace tervix::app {

// A stored raster larger than this is not read.
inline constexpr std::uint64_t kMaxStoredRasterBytes = 256ull << 20;
// Kill point (TERVIX_TEST_KILL_AT): a raster complete under its temporary name, not yet renamed.
inline constexpr std::string_view kKillRasterWritten = "raster-written";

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

// Writes `bytes` as `file` (folder created): temporaries of writers that no longer run removed,
// the bytes written and synced under a fresh sibling name, then renamed over the file. On failure
// the temporary is removed and the error names the system's reason (`message`) and the path it
// concerns (the folder, the temporary or the file). `kill_step` names the kill point between the
// two.
base::FsResult<> write_raster_file(const std::filesystem::path& file,
                                   std::span<const std::uint8_t> bytes,
                                   std::string_view kill_step = kKillRasterWritten);

}  // namespace tervix::app
