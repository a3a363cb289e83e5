#pragma once
// A small builder of TIFF-structured blocks for the metadata tests: directories of arbitrary
// entries in either byte order, placed one after the other, with their long values behind them.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tervix::io::test {

struct BlockEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> value;  // in the block's byte order; up to 4 bytes stay inline
};

class TiffBlock {
public:
    // "II" or "MM" header with the given magic; the first directory offset is set later.
    explicit TiffBlock(bool little_endian, std::uint16_t magic = 42);

    // Appends a directory with its long values; returns its offset.
    std::uint32_t add_directory(const std::vector<BlockEntry>& entries, std::uint32_t next = 0);
    // Appends raw bytes; returns their offset.
    std::uint32_t add_bytes(std::span<const std::uint8_t> bytes);
    void set_first_directory(std::uint32_t offset);
    // Overwrites a 32-bit field at an offset.
    void patch_u32(std::uint32_t at, std::uint32_t value);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    bool little_endian() const { return little_; }

    // Value encoders in the block's byte order.
    std::vector<std::uint8_t> u16s(std::initializer_list<std::uint16_t> values) const;
    std::vector<std::uint8_t> u32s(std::initializer_list<std::uint32_t> values) const;
    std::vector<std::uint8_t> rationals(
        std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) const;

    // Entry builders.
    BlockEntry ascii(std::uint16_t tag, std::string_view text) const;
    BlockEntry shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> values) const;
    BlockEntry longs(std::uint16_t tag, std::initializer_list<std::uint32_t> values) const;
    BlockEntry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) const;
    BlockEntry srational(std::uint16_t tag, std::int32_t num, std::int32_t den) const;
    BlockEntry undefined(std::uint16_t tag, std::span<const std::uint8_t> bytes) const;

private:
    void put16(std::vector<std::uint8_t>& out, std::uint16_t v) const;
    void put32(std::vector<std::uint8_t>& out, std::uint32_t v) const;
    bool little_;
    std::vector<std::uint8_t> bytes_;
};

// A JPEG made of the given marker segments after SOI, then SOS and EOI.
struct JpegSegment {
    std::uint8_t marker;
    std::vector<std::uint8_t> payload;
};
std::vector<std::uint8_t> jpeg_with_segments(const std::vector<JpegSegment>& segments);
// Bytes of a text (no terminating NUL).
std::vector<std::uint8_t> text_bytes(std::string_view text);

}  // namespace tervix::io::test
