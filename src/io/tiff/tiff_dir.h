#pragma once
// Tolerant reading of one TIFF directory held in memory: its entries and SubIFD offsets, and entry
// values as numbers. A directory whose table or any value area leaves the data is unreadable
// (none), never read in part. Memory refusals are thrown as engine::MemoryError.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_view.h"

namespace tervix::io {

// One directory entry as read. value_position is the entry's own value field when the value takes
// at most 4 bytes, else the offset that field holds.
struct DirEntry {
    std::uint16_t tag = 0;
    std::uint16_t field_type = 0;
    std::uint32_t count = 0;
    std::uint64_t value_position = 0;
};

struct TiffIfd {
    std::vector<DirEntry> entries;        // in file order
    std::vector<std::uint64_t> sub_ifds;  // from tag 330
};

// Size in bytes of a TIFF field type 1..12, or 0 for any other type.
std::uint32_t tiff_type_size(std::uint16_t field_type);

// One directory at the byte offset, or none when it cannot be read.
std::optional<TiffIfd> read_tiff_ifd(const base::TiffBytes& tiff, std::uint64_t offset);
// Element index of an entry as a number; none outside the count, for types outside 1..12, ASCII,
// SBYTE, a zero denominator or bytes outside the data.
std::optional<double> entry_number(const base::TiffBytes& tiff, const DirEntry& entry,
                                   std::uint64_t index);
// All readable elements of an entry, in order (unreadable ones left out).
std::vector<double> read_entry_numbers(const base::TiffBytes& tiff, const DirEntry& entry);
// The first entry with a tag, or nullptr.
const DirEntry* find_entry(const TiffIfd& ifd, std::uint16_t tag);
// The first element of the first entry with a tag as a number, or none.
std::optional<double> tag_number(const base::TiffBytes& tiff, const TiffIfd& ifd,
                                 std::uint16_t tag);
// A number as an unsigned 32-bit value: fraction dropped, negative and NaN 0, saturating.
std::uint32_t saturating_u32(double v);

}  // namespace tervix::io
