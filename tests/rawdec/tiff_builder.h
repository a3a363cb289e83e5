#pragma once
// Builds small TIFF byte layouts for the reader tests: a header, directories at chosen offsets
// and values at chosen positions, in either byte order.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "rawdec/tiff.h"

namespace tervix::rawdec::testing {

// The field types of TIFF entries.
inline constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5,
                               kSbyte = 6, kUndefined = 7, kSshort = 8, kSlong = 9, kSrational = 10,
                               kFloat = 11, kDouble = 12, kIfdType = 13;

struct EntrySpec {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;  // the 4-byte value field, written as a 32-bit number
};

class TiffBuilder {
public:
    explicit TiffBuilder(bool little_endian = true, std::uint16_t magic = 42,
                         std::uint32_t ifd0 = 8)
        : little_(little_endian) {
        bytes_ = little_endian ? std::vector<std::uint8_t>{'I', 'I'}
                               : std::vector<std::uint8_t>{'M', 'M'};
        u16(2, magic);
        u32(4, ifd0);
    }

    void u8(std::uint64_t pos, std::uint8_t v) {
        grow(pos + 1);
        bytes_[pos] = v;
    }
    void u16(std::uint64_t pos, std::uint16_t v) {
        grow(pos + 2);
        put(pos, v, 2);
    }
    void u32(std::uint64_t pos, std::uint32_t v) {
        grow(pos + 4);
        put(pos, v, 4);
    }
    void text(std::uint64_t pos, std::string_view s) {
        grow(pos + s.size());
        for (std::size_t i = 0; i < s.size(); ++i)
            bytes_[pos + i] = static_cast<std::uint8_t>(s[i]);
    }
    // A directory at pos: entry count, 12-byte entries, next offset.
    void ifd(std::uint64_t pos, std::initializer_list<EntrySpec> entries, std::uint32_t next = 0) {
        u16(pos, static_cast<std::uint16_t>(entries.size()));
        std::uint64_t e = pos + 2;
        for (const EntrySpec& s : entries) {
            u16(e, s.tag);
            u16(e + 2, s.type);
            u32(e + 4, s.count);
            u32(e + 8, s.value);
            e += 12;
        }
        u32(e, next);
    }
    // The value field of an inline SHORT entry holding v first.
    std::uint32_t short_field(std::uint16_t v) const {
        return little_ ? v : std::uint32_t{v} << 16;
    }
    void resize(std::uint64_t n) { bytes_.resize(n); }

    std::vector<std::uint8_t>& bytes() { return bytes_; }
    TiffView view() const { return TiffView{std::span<const std::uint8_t>(bytes_), little_}; }

private:
    void grow(std::uint64_t n) {
        if (bytes_.size() < n) bytes_.resize(n);
    }
    void put(std::uint64_t pos, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i) {
            const int shift = little_ ? 8 * i : 8 * (n - 1 - i);
            bytes_[pos + i] = static_cast<std::uint8_t>(v >> shift);
        }
    }

    bool little_;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace tervix::rawdec::testing
