/*
 * Reads one TIFF directory into a list of entries and turns entry values into doubles on request.
 * read_tiff_ifd checks the table and each known value area against the data, and stores positions
 * instead of values; entry_number later decodes one element from such a position.
 * read_entry_numbers and tag_number are built on entry_number and share its rules for unreadable
 * elements. Entries point into the data, so they must be used with the same bytes they were read
 * from.
 */
#include "io/tiff/tiff_dir.h"

#include <bit>
#include <new>

#include "engine/memory.h"
#include "io/image_work.h"
#include "io/tiff/tiff_tags.h"

namespace tervix::io {

namespace {

// Indexed by field type, with 0 marking a type without a size; type 5, a pair of 32-bit values,
// takes 8 bytes.
constexpr std::array<std::uint32_t, 13> kTypeSizes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Reserves data length + element bytes under a label for the guard's lifetime (throws on refusal).
engine::MemoryScopeExit reserve_metadata(const base::TiffBytes& tiff, std::uint32_t count,
                                         std::string_view label) {
    // 8 bytes an element fits both users, which store 64-bit offsets and doubles. The count comes
    // from the file, so it is charged to the budget before a vector is sized by it.
    const std::uint64_t element_bytes =
        raise_memory_error(engine::buffer_byte_size(count, 8, 1, 1));
    const std::uint64_t total = raise_memory_error(sum_working_bytes_2(tiff.size(), element_bytes));
    return raise_memory_error(engine::reserve_memory_scoped(total, label));
}

}  // namespace

std::uint32_t tiff_type_size(std::uint16_t field_type) {
    return field_type < kTypeSizes.size() ? kTypeSizes[field_type] : 0;
}

std::optional<TiffIfd> read_tiff_ifd(const base::TiffBytes& tiff, std::uint64_t offset) {
    const auto count = tiff.u16(offset);
    // Covers the count field and the whole table, 38 bytes for 3 entries, which is why the reads
    // of the entry fields below can be dereferenced unchecked.
    if (!count || !tiff.has(offset, 2 + 12 * std::uint64_t{*count})) return std::nullopt;
    TiffIfd ifd;
    try {
        ifd.entries.reserve(*count);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < *count; ++i) {
        const std::uint64_t e = offset + 2 + 12 * std::uint64_t{i};
        DirEntry entry{*tiff.u16(e), *tiff.u16(e + 2), *tiff.u32(e + 4), 0};
        const std::uint32_t size = tiff_type_size(entry.field_type);
        // The extent of an unknown type cannot be computed, so the entry is left out and the rest
        // of the directory stays readable.
        if (size == 0) continue;
        const std::uint64_t value_bytes = std::uint64_t{entry.count} * size;
        // Two 16-bit values take 4 bytes and sit in the entry at e + 8; three take 6, so the field
        // holds their offset instead.
        entry.value_position = value_bytes > 4 ? *tiff.u32(e + 8) : e + 8;
        if (!tiff.has(entry.value_position, value_bytes)) return std::nullopt;
        if (entry.tag == kTagSubIfds) {
            auto scope = reserve_metadata(tiff, entry.count, "DNG subdirectory metadata");
            try {
                ifd.sub_ifds.reserve(ifd.sub_ifds.size() + entry.count);
            } catch (const std::bad_alloc&) {
                throw engine::MemoryError::alloc_failed("DNG subdirectories");
            }
            for (std::uint32_t k = 0; k < entry.count; ++k) {
                if (const auto sub = tiff.u32(entry.value_position + 4 * std::uint64_t{k}))
                    ifd.sub_ifds.push_back(*sub);
            }
        }
        ifd.entries.push_back(entry);
    }
    return ifd;
}

std::optional<double> entry_number(const base::TiffBytes& tiff, const DirEntry& entry,
                                   std::uint64_t index) {
    if (index >= entry.count) return std::nullopt;
    const std::uint32_t size = tiff_type_size(entry.field_type);
    if (size == 0) return std::nullopt;
    const std::uint64_t pos = entry.value_position + index * size;
    // The first test catches a sum that wrapped past 64 bits, the second a position outside the
    // data.
    if (pos < entry.value_position || !tiff.has(pos, size)) return std::nullopt;
    switch (entry.field_type) {
        case 1:
        case 7:
            return *tiff.u8(pos);
        case 3:
            return *tiff.u16(pos);
        case 4:
            return *tiff.u32(pos);
        case 5: {
            const std::uint32_t den = *tiff.u32(pos + 4);
            if (den == 0) return std::nullopt;
            return static_cast<double>(*tiff.u32(pos)) / den;
        }
        case 8:
            // The raw bits pass through the signed type of the same width, so 0xFFFF becomes -1
            // and not 65535.
            return static_cast<std::int16_t>(*tiff.u16(pos));
        case 9:
            return static_cast<std::int32_t>(*tiff.u32(pos));
        case 10: {
            const auto den = static_cast<std::int32_t>(*tiff.u32(pos + 4));
            if (den == 0) return std::nullopt;
            return static_cast<double>(static_cast<std::int32_t>(*tiff.u32(pos))) / den;
        }
        case 11:
            return std::bit_cast<float>(*tiff.u32(pos));
        case 12:
            return std::bit_cast<double>(*tiff.u64(pos));
        default:
            return std::nullopt;  // ASCII, SBYTE
    }
}

std::vector<double> read_entry_numbers(const base::TiffBytes& tiff, const DirEntry& entry) {
    auto scope = reserve_metadata(tiff, entry.count, "DNG numeric metadata");
    std::vector<double> out;
    try {
        out.reserve(entry.count);
    } catch (const std::bad_alloc&) {
        throw engine::MemoryError::alloc_failed("DNG metadata values");
    }
    for (std::uint64_t i = 0; i < entry.count; ++i) {
        // Skipped elements close up, so an index into the result may differ from the element's
        // index: 1/2, 1/0, 3/4 gives 0.5, 0.75.
        if (const auto v = entry_number(tiff, entry, i)) out.push_back(*v);
    }
    return out;
}

const DirEntry* find_entry(const TiffIfd& ifd, std::uint16_t tag) {
    for (const DirEntry& e : ifd.entries) {
        if (e.tag == tag) return &e;
    }
    return nullptr;
}

std::optional<double> tag_number(const base::TiffBytes& tiff, const TiffIfd& ifd,
                                 std::uint16_t tag) {
    const DirEntry* e = find_entry(ifd, tag);
    return e ? entry_number(tiff, *e, 0) : std::nullopt;
}

std::uint32_t saturating_u32(double v) {
    // Written as a negation so that NaN, which fails every comparison, returns here. Both bounds
    // must precede the cast, which is undefined for values out of range.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

}  // namespace tervix::io
