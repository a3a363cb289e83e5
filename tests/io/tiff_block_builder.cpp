/*
 * Builds TIFF-structured byte blocks in a chosen byte order, and small JPEG files around given
 * segments. The constructor writes the 8-byte header with a zero directory offset; directories and
 * raw bytes are then appended, each call returning the offset at which its data starts. That
 * offset goes into a later entry, into the next link of another directory, or into the header
 * through set_first_directory. The entry builders encode values in the block's own order, so an
 * entry belongs in a block of the same order.
 */
#include "tiff_block_builder.h"

namespace tervix::io::test {

TiffBlock::TiffBlock(bool little_endian, std::uint16_t magic) : little_(little_endian) {
    bytes_ = {static_cast<std::uint8_t>(little_ ? 'I' : 'M'),
              static_cast<std::uint8_t>(little_ ? 'I' : 'M')};
    put16(bytes_, magic);
    put32(bytes_, 0);
}

void TiffBlock::put16(std::vector<std::uint8_t>& out, std::uint16_t v) const {
    if (little_) {
        out.push_back(v & 0xFF);
        out.push_back(v >> 8);
    } else {
        out.push_back(v >> 8);
        out.push_back(v & 0xFF);
    }
}

void TiffBlock::put32(std::vector<std::uint8_t>& out, std::uint32_t v) const {
    if (little_) {
        put16(out, v & 0xFFFF);
        put16(out, v >> 16);
    } else {
        put16(out, v >> 16);
        put16(out, v & 0xFFFF);
    }
}

std::uint32_t TiffBlock::add_directory(const std::vector<BlockEntry>& entries, std::uint32_t next) {
    // TIFF directories start at even offsets, so an odd block gets a fill byte before the offset
    // is taken.
    if (bytes_.size() % 2) bytes_.push_back(0);
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    // Long values start behind the count, the 12-byte entries and the next link: two entries at
    // offset 8 give 8 + 2 + 24 + 4 = 38.
    std::uint32_t area = offset + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
    std::vector<std::uint8_t> dir, values;
    put16(dir, static_cast<std::uint16_t>(entries.size()));
    for (const BlockEntry& e : entries) {
        put16(dir, e.tag);
        put16(dir, e.type);
        put32(dir, e.count);
        if (e.value.size() <= 4) {
            std::vector<std::uint8_t> field = e.value;
            // Short values sit at the front of the field in both byte orders, with zeros behind
            // them.
            field.resize(4, 0);
            dir.insert(dir.end(), field.begin(), field.end());
        } else {
            put32(dir, area + static_cast<std::uint32_t>(values.size()));
            values.insert(values.end(), e.value.begin(), e.value.end());
            // Keeps the next value at an even offset; the entry's count does not include the fill
            // byte.
            if (values.size() % 2) values.push_back(0);
        }
    }
    put32(dir, next);
    bytes_.insert(bytes_.end(), dir.begin(), dir.end());
    bytes_.insert(bytes_.end(), values.begin(), values.end());
    return offset;
}

std::uint32_t TiffBlock::add_bytes(std::span<const std::uint8_t> bytes) {
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return offset;
}

void TiffBlock::set_first_directory(std::uint32_t offset) {
    patch_u32(4, offset);
}

// Overwrites in place and does not grow the block: at + 4 must not exceed its size.
void TiffBlock::patch_u32(std::uint32_t at, std::uint32_t value) {
    std::vector<std::uint8_t> field;
    put32(field, value);
    std::copy(field.begin(), field.end(), bytes_.begin() + at);
}

std::vector<std::uint8_t> TiffBlock::u16s(std::initializer_list<std::uint16_t> values) const {
    std::vector<std::uint8_t> out;
    for (const auto v : values) put16(out, v);
    return out;
}

std::vector<std::uint8_t> TiffBlock::u32s(std::initializer_list<std::uint32_t> values) const {
    std::vector<std::uint8_t> out;
    for (const auto v : values) put32(out, v);
    return out;
}

std::vector<std::uint8_t> TiffBlock::rationals(
    std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> values) const {
    std::vector<std::uint8_t> out;
    for (const auto& [n, d] : values) {
        put32(out, n);
        put32(out, d);
    }
    return out;
}

BlockEntry TiffBlock::ascii(std::uint16_t tag, std::string_view text) const {
    std::vector<std::uint8_t> value(text.begin(), text.end());
    // The count of an ASCII entry includes the NUL.
    value.push_back(0);
    return {tag, 2, static_cast<std::uint32_t>(value.size()), value};
}

BlockEntry TiffBlock::shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> values) const {
    return {tag, 3, static_cast<std::uint32_t>(values.size()), u16s(values)};
}

BlockEntry TiffBlock::longs(std::uint16_t tag, std::initializer_list<std::uint32_t> values) const {
    return {tag, 4, static_cast<std::uint32_t>(values.size()), u32s(values)};
}

BlockEntry TiffBlock::rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) const {
    return {tag, 5, 1, rationals({{num, den}})};
}

BlockEntry TiffBlock::srational(std::uint16_t tag, std::int32_t num, std::int32_t den) const {
    // The casts keep the two's complement bits: -1 is written as 0xFFFFFFFF.
    return {tag, 10, 1,
            rationals({{static_cast<std::uint32_t>(num), static_cast<std::uint32_t>(den)}})};
}

BlockEntry TiffBlock::undefined(std::uint16_t tag, std::span<const std::uint8_t> bytes) const {
    return {tag, 7, static_cast<std::uint32_t>(bytes.size()), {bytes.begin(), bytes.end()}};
}

std::vector<std::uint8_t> jpeg_with_segments(const std::vector<JpegSegment>& segments) {
    std::vector<std::uint8_t> out = {0xFF, 0xD8};
    for (const JpegSegment& s : segments) {
        // A segment's length includes its own two bytes but not the marker: 10 payload bytes give
        // 12. The field has 16 bits, so a payload may hold at most 65,533 bytes.
        const std::size_t length = s.payload.size() + 2;
        out.insert(out.end(), {0xFF, s.marker, static_cast<std::uint8_t>(length >> 8),
                               static_cast<std::uint8_t>(length & 0xFF)});
        out.insert(out.end(), s.payload.begin(), s.payload.end());
    }
    // A scan header without content, then the end marker: enough for reading metadata, but there
    // is no picture to decode.
    out.insert(out.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9});
    return out;
}

std::vector<std::uint8_t> text_bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace tervix::io::test
