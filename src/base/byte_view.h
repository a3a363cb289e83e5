#pragma once
// Bounds-checked reads over untrusted bytes held in memory: the one checked reader that image
// input/output and the RAW decoders share. Every read tests its range first and answers none
// instead of reading outside the bytes; positions are 64-bit and overflow-checked.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

namespace tervix::base {

// A view of bytes with a byte order (true: little-endian "II"; false: big-endian "MM").
// TiffBytes of the TIFF readers is this view.
struct ByteView {
    std::span<const std::uint8_t> data;
    bool little_endian = false;

    std::uint64_t size() const { return data.size(); }
    // True when [pos, pos + n) lies inside the bytes (no overflow).
    bool has(std::uint64_t pos, std::uint64_t n) const {
        return pos <= data.size() && n <= data.size() - pos;
    }
    std::optional<std::uint8_t> u8(std::uint64_t pos) const {
        if (!has(pos, 1)) return std::nullopt;
        return data[pos];
    }
    std::optional<std::uint16_t> u16(std::uint64_t pos) const {
        if (!has(pos, 2)) return std::nullopt;
        const std::uint8_t* p = data.data() + pos;
        return little_endian ? static_cast<std::uint16_t>(p[0] | (p[1] << 8))
                             : static_cast<std::uint16_t>((p[0] << 8) | p[1]);
    }
    std::optional<std::uint32_t> u32(std::uint64_t pos) const {
        if (!has(pos, 4)) return std::nullopt;
        const std::uint8_t* p = data.data() + pos;
        return little_endian ? (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24)
                             : (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 |
                                std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]});
    }
    std::optional<std::uint64_t> u64(std::uint64_t pos) const {
        const auto a = u32(pos);
        const auto b = u32(pos + 4);
        if (!a || !b || pos > UINT64_MAX - 4) return std::nullopt;
        return little_endian ? (std::uint64_t{*b} << 32 | *a) : (std::uint64_t{*a} << 32 | *b);
    }
    // True when the bytes at pos equal the text.
    bool matches(std::uint64_t pos, std::string_view text) const {
        return has(pos, text.size()) &&
               std::memcmp(data.data() + pos, text.data(), text.size()) == 0;
    }
    std::span<const std::uint8_t> slice(std::uint64_t pos, std::uint64_t n) const {
        return has(pos, n) ? data.subspan(pos, n) : std::span<const std::uint8_t>{};
    }
};

using TiffBytes = ByteView;

// Checked addition: none when a + b overflows 64 bits.
inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
    if (a > UINT64_MAX - b) return std::nullopt;
    return a + b;
}

// The TIFF byte order of the first two bytes: true "II", false "MM", none otherwise.
inline std::optional<bool> tiff_byte_order(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 2 || bytes[0] != bytes[1]) return std::nullopt;
    if (bytes[0] == 'I') return true;
    if (bytes[0] == 'M') return false;
    return std::nullopt;
}

}  // namespace tervix::base
