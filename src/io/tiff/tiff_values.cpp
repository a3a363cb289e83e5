/*
 * Decodes the values of 12-byte TIFF directory entries and locates the XMP packet in the first
 * directory. The entry readers take `p`, the offset where an entry starts, with the type and count
 * already read by the caller; the value field is at p + 8. Integers and the XMP lookup find their
 * data through `entry_value_offset`, while rationals and text resolve the position themselves.
 */
#include "io/tiff/tiff_values.h"

#include <string_view>

#include "base/text.h"
#include "io/tiff/tiff_dir.h"

namespace tervix::io {

std::optional<std::uint32_t> read_u32_at(const base::TiffBytes& tiff, std::uint64_t offset) {
    return tiff.u32(offset);
}

std::optional<std::uint64_t> entry_value_offset(const base::TiffBytes& tiff, std::uint64_t p,
                                                std::uint16_t type, std::uint32_t count) {
    // Widened before multiplying, so a large count cannot wrap to a small size and pass for an
    // inline value. Zero means a count of 0 or a type whose size is given as 0.
    const std::uint64_t size = std::uint64_t{tiff_type_size(type)} * count;
    if (size == 0) return std::nullopt;
    // Three SHORTs take 6 bytes, so the field at p + 8 holds an offset; two take 4 and sit in the
    // field itself.
    if (size <= 4) return p + 8;
    if (!tiff.has(p, 12)) return std::nullopt;
    return *tiff.u32(p + 8);
}

std::optional<std::uint32_t> read_entry_integer(const base::TiffBytes& tiff, std::uint64_t p,
                                                std::uint16_t type, std::uint32_t count) {
    const auto pos = entry_value_offset(tiff, p, type, count);
    if (!pos) return std::nullopt;
    switch (type) {
        case 1:
            if (const auto v = tiff.u8(*pos)) return *v;
            return std::nullopt;
        case 3:
            // A short value is left-justified in its field, so reading two bytes at its start is
            // right in either byte order.
            if (const auto v = tiff.u16(*pos)) return *v;
            return std::nullopt;
        case 4:
            return tiff.u32(*pos);
        default:
            return std::nullopt;
    }
}

std::optional<std::pair<std::int64_t, std::int64_t>> read_entry_rational(
    const base::TiffBytes& tiff, std::uint64_t p, std::uint16_t type, std::uint32_t count) {
    if ((type != 5 && type != 10) || count == 0) return std::nullopt;
    if (!tiff.has(p, 12)) return std::nullopt;
    // A rational takes 8 bytes and never fits the 4-byte field, so the field is always an offset.
    // Only the first pair has to lie within the bytes, whatever the count; a zero denominator is
    // passed on to the caller.
    const std::uint64_t pos = *tiff.u32(p + 8);
    if (!tiff.has(pos, 8)) return std::nullopt;
    const std::uint32_t num = *tiff.u32(pos);
    const std::uint32_t den = *tiff.u32(pos + 4);
    if (type == 5) return std::pair<std::int64_t, std::int64_t>{num, den};
    // The stored bits FF FF FF FF become -1 here, but 4294967295 for type 5.
    return std::pair<std::int64_t, std::int64_t>{static_cast<std::int32_t>(num),
                                                 static_cast<std::int32_t>(den)};
}

std::optional<std::string> read_entry_ascii(const base::TiffBytes& tiff, std::uint64_t p,
                                            std::uint16_t type, std::uint32_t count) {
    if (type != 2 || count == 0) return std::nullopt;
    std::uint64_t pos;
    if (count <= 4) {
        pos = p + 8;
        if (!tiff.has(pos, count)) return std::nullopt;
    } else {
        if (!tiff.has(p, 12)) return std::nullopt;
        pos = *tiff.u32(p + 8);
        if (!tiff.has(pos, count)) return std::nullopt;
    }
    // The view reads the buffer directly, which is why both branches above test the full `count`
    // first.
    std::string_view raw(reinterpret_cast<const char*>(tiff.data.data() + pos), count);
    if (const auto nul = raw.find('\0'); nul != std::string_view::npos) raw = raw.substr(0, nul);
    const std::string decoded = base::utf8_lossy(raw);
    const std::string_view trimmed = base::trim_white_space(decoded);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> find_tiff_xmp_packet(
    std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    if (!little || bytes.size() < 8) return std::nullopt;
    const base::TiffBytes tiff{bytes, *little};
    const std::uint64_t ifd = *tiff.u32(4);
    // An offset below 8 would put the directory inside the header.
    if (ifd < 8 || ifd >= bytes.size() || !tiff.has(ifd, 2)) return std::nullopt;
    const std::uint16_t n = *tiff.u16(ifd);
    const std::uint32_t examined = std::min<std::uint32_t>(n, kXmpLocatorMaxEntries);
    for (std::uint32_t i = 0; i < examined; ++i) {
        const std::uint64_t e = ifd + 2 + 12 * std::uint64_t{i};
        const auto tag = tiff.u16(e);
        // An entry past the end of the bytes is skipped like a foreign tag, and the entry limit
        // bounds the loop. The first entry with tag 700 decides: if it cannot be resolved, the
        // answer is none and later duplicates are not tried.
        if (!tag || *tag != 700) continue;
        const auto count = read_u32_at(tiff, e + 4);
        if (!count) return std::nullopt;
        const auto type = tiff.u16(e + 2);
        if (!type) return std::nullopt;
        const auto pos = entry_value_offset(tiff, e, *type, *count);
        if (!pos) return std::nullopt;
        return std::pair<std::uint64_t, std::uint64_t>{*pos, *count};
    }
    return std::nullopt;
}

}  // namespace tervix::io
