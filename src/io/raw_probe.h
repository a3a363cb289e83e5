#pragma once
// Is this path a camera RAW file? By its extension, or, for a TIFF name, by what the file holds
// (a small first directory with a Make tag that the RAW front end can develop). The TIFF answer is
// memoised per path, checked against the file's length and modification time.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace tervix::io {

// The 30 RAW extensions (ASCII case-insensitive).
bool has_raw_extension(const std::filesystem::path& path);
// The extension "tif" or "tiff" (ASCII case-insensitive).
bool has_tiff_extension(const std::filesystem::path& path);
// has_raw_extension, or a "tif"/"tiff" name whose content tiff_holds_raw accepts (reading the
// file).
bool is_raw_file(const std::filesystem::path& path);
// The same with the file's bytes already in memory.
bool is_raw_file_with_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Yes when the TIFF holds RAW sensor data: a small first directory with a Make tag, and the RAW
// front end (raw_front_end.h) develops the file. Never fails: every failure to read is no.
bool tiff_holds_raw(const std::filesystem::path& path,
                    std::optional<std::span<const std::uint8_t>> bytes);
// The first-directory test over the bytes of a directory starting at its entry count.
bool tiff_ifd0_looks_raw(bool little_endian, std::span<const std::uint8_t> directory);

// Largest first-directory side that can still be a RAW file's thumbnail directory.
inline constexpr std::uint32_t kRawIfd0MaxSide = 1024;

}  // namespace tervix::io
