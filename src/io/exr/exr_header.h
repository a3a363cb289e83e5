#pragma once
// OpenEXR part headers as the program keeps them: the facts of each part (deep flag, channels,
// windows, chromaticities, name, named attributes, block layout) read leniently by the OpenEXR
// core library, whose messages are kept rather than printed. Header texts are 8-bit: every byte is
// the Latin-1 character of the same code, both when read into text and when a name is looked up.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::io {

class ExrSource;

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// The three sample types of the format (their numbers in the file).
enum class ExrSampleType : std::uint8_t { Uint = 0, Half = 1, Float = 2 };

// Bytes of one sample: 2 for half, 4 for float and unsigned integer.
inline std::uint64_t exr_sample_bytes(ExrSampleType type) {
    return type == ExrSampleType::Half ? 2 : 4;
}

struct ExrHeaderChannel {
    std::string stored;  // the name's bytes as stored
    std::string name;    // the same name as text (Latin-1 read)
    ExrSampleType type = ExrSampleType::Half;
    std::int32_t x_sampling = 1;
    std::int32_t y_sampling = 1;
};

// A window: its top-left position and its size.
struct ExrBounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

enum class ExrAttributeKind : std::uint8_t { Text, Matrix44, Other };

// One named attribute of a header; names and texts are kept as stored bytes.
struct ExrAttribute {
    std::string name;
    ExrAttributeKind kind = ExrAttributeKind::Other;
    std::string text;                // Text: the value's bytes
    std::array<float, 16> matrix{};  // Matrix44: the 16 values in stored order
};

// How a part's pixels are cut into blocks.
struct ExrBlockLayout {
    bool tiled = false;
    std::uint32_t tile_width = 0;       // tiled parts
    std::uint32_t tile_height = 0;      // tiled parts
    std::uint32_t lines_per_block = 1;  // scan-line parts: 1, 16, 32 or 256 by compression
};

struct ExrPartHeader {
    bool deep = false;
    std::vector<ExrHeaderChannel> channels;  // in the file's (sorted) order
    ExrBounds data_window;
    ExrBounds display_window;
    // red x, y, green x, y, blue x, y, white x, y; absent without the attribute.
    std::optional<std::array<float, 8>> chromaticities;
    std::optional<std::string> name;  // the "name" attribute's bytes
    std::vector<ExrAttribute> attributes;
    ExrBlockLayout block;
    std::uint64_t chunk_count = 0;  // as the core computes it from the header
};

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

// Every part header, in file order, read leniently (an attribute that cannot be parsed is skipped,
// a stored chunk count is not checked, no whole-file validation); or the reader's message.
std::expected<std::vector<ExrPartHeader>, std::string> read_exr_meta(
    std::span<const std::uint8_t> bytes);
std::expected<std::vector<ExrPartHeader>, std::string> read_exr_meta(ExrSource& source);

// ---------------------------------------------------------------------------------------------
// Texts and lookups
// ---------------------------------------------------------------------------------------------

// Stored bytes as text: each byte is the character of the same code.
std::string latin1_text(std::string_view bytes);
// Text back to bytes; none when a character lies above U+00FF (or the text is not UTF-8).
std::optional<std::string> latin1_bytes(std::string_view text);

// The value of the text attribute of that name as text; none when absent, of another type, or
// when the name has a character above U+00FF.
std::optional<std::string> header_text_attribute(const ExrPartHeader& header,
                                                 std::string_view name);
// The 4x4 float matrix attribute of that name (stored order); none likewise.
std::optional<std::array<float, 16>> header_matrix_attribute(const ExrPartHeader& header,
                                                             std::string_view name);

// The part's largest uncompressed block in bytes: the bytes of one pixel of every channel times
// the tile area (tiled) or the data window's width times the lines per block (scan lines).
std::uint64_t exr_largest_block_bytes(const ExrPartHeader& header);

}  // namespace tervix::io
