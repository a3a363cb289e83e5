#pragma once
// Helpers of the output tests: temporary folders, whole-file reads and writes, running the
// reference tools (exiftool, djpeg, tiffinfo, ...) with an argument list, and little-endian reads.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tervix::io::test {

// A quiet NaN sample, for the encoders' special values.
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A fresh folder under the system temporary folder, removed with its content on destruction.
using TempDir = tervix::test_support::TempDir;

void write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
void write_text(const std::filesystem::path& path, const std::string& text);
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

struct ToolResult {
    int exit_code = -1;
    std::string output;  // stdout and stderr together
};
// Runs a program found on PATH with the arguments (no shell), collecting its output.
ToolResult run_tool(const std::vector<std::string>& argv);
// The value printed by `exiftool -s3 -n -TAG file` (empty when absent).
std::string exiftool_value(const std::filesystem::path& file, const std::string& tag);

inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
           std::uint32_t{b[at + 3]} << 24;
}
inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
           std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// A PNG decoded by libpng without any colour transformation: samples widened to 16 bits.
struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int color_type = -1;
    int bit_depth = 0;
    int channels = 0;
    std::vector<std::uint16_t> samples;
};
DecodedPng decode_png(std::span<const std::uint8_t> png);
// The chunk types in file order.
std::vector<std::string> png_chunk_types(std::span<const std::uint8_t> png);
// The JPEG marker codes in order up to the start of scan (0xE0 for APP0, ...).
std::vector<std::uint8_t> jpeg_markers(std::span<const std::uint8_t> jpeg);

// One directory entry of a classic little-endian TIFF, as the tests look at it.
struct TiffEntryView {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value;  // the raw 4-byte field
};
// The entries of the directory at `offset`.
std::vector<TiffEntryView> tiff_directory(std::span<const std::uint8_t> file, std::uint32_t offset);

}  // namespace tervix::io::test
