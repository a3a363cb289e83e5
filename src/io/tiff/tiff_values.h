#pragma once
// Readers of TIFF entry values for the EXIF parser and the metadata inspector, and the locator of
// the XMP packet under tag 700. Each tests its bounds first and answers none rather than failing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/byte_view.h"

namespace tervix::io {

// The unsigned 32-bit number at a byte offset.
std::optional<std::uint32_t> read_u32_at(const base::TiffBytes& tiff, std::uint64_t offset);
// Where an entry's value lies: p + 8 for values of 1..4 bytes, else the stored offset. The value's
// own bytes are not tested here.
std::optional<std::uint64_t> entry_value_offset(const base::TiffBytes& tiff, std::uint64_t p,
                                                std::uint16_t type, std::uint32_t count);
// First value of a BYTE, SHORT or LONG entry.
std::optional<std::uint32_t> read_entry_integer(const base::TiffBytes& tiff, std::uint64_t p,
                                                std::uint16_t type, std::uint32_t count);
// First value of a RATIONAL (zero-extended) or SRATIONAL (sign-extended) entry.
std::optional<std::pair<std::int64_t, std::int64_t>> read_entry_rational(
    const base::TiffBytes& tiff, std::uint64_t p, std::uint16_t type, std::uint32_t count);
// The text of an ASCII entry: bytes before the first NUL, UTF-8 with U+FFFD for invalid sequences,
// trimmed of Unicode white space; empty gives none.
std::optional<std::string> read_entry_ascii(const base::TiffBytes& tiff, std::uint64_t p,
                                            std::uint16_t type, std::uint32_t count);
// Aliases used by the metadata code.
inline std::optional<std::string> read_tiff_string_value(const base::TiffBytes& t, std::uint64_t p,
                                                         std::uint16_t type, std::uint32_t count) {
    return read_entry_ascii(t, p, type, count);
}
inline std::optional<std::uint32_t> read_tiff_integer_value(const base::TiffBytes& t,
                                                            std::uint64_t p, std::uint16_t type,
                                                            std::uint32_t count) {
    return read_entry_integer(t, p, type, count);
}
inline std::optional<std::pair<std::int64_t, std::int64_t>> read_tiff_rational_value(
    const base::TiffBytes& t, std::uint64_t p, std::uint16_t type, std::uint32_t count) {
    return read_entry_rational(t, p, type, count);
}

// (offset, length) of the XMP packet under tag 700 of IFD0 (at most 512 entries examined). The
// range is not tested against the bytes: the packet may lie beyond the leading bytes given.
std::optional<std::pair<std::uint64_t, std::uint64_t>> find_tiff_xmp_packet(
    std::span<const std::uint8_t> bytes);

inline constexpr std::uint32_t kXmpLocatorMaxEntries = 512;

}  // namespace tervix::io
