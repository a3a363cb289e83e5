#pragma once
// Edits of little-endian maker files written by rawgen, for the readers' refusal tables: IFD0's
// entries found by tag, renamed away or given another inline first value, and a counted table's
// data; the developed window of a written mosaic; and a sink over a whole frame.

#include <cstdint>
#include <span>
#include <vector>

#include "rawdec/develop.h"
#include "rawdec/frame.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec::testing {

// The 32-bit little-endian value at a position.
inline std::uint32_t le32_at(const std::vector<std::uint8_t>& file, std::uint64_t at) {
    return std::uint32_t{file[at]} | std::uint32_t{file[at + 1]} << 8 |
           std::uint32_t{file[at + 2]} << 16 | std::uint32_t{file[at + 3]} << 24;
}

// IFD0's entry with the tag (its 12 bytes), or nullptr.
inline std::uint8_t* ifd0_entry(std::vector<std::uint8_t>& file, std::uint16_t tag) {
    const std::uint32_t at = le32_at(file, 4);
    const std::uint32_t n = file[at] | file[at + 1] << 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* e = file.data() + at + 2 + 12 * i;
        if ((e[0] | e[1] << 8) == tag) return e;
    }
    return nullptr;
}

// The entry's tag renamed to another (by default one nobody reads).
inline std::vector<std::uint8_t> renamed(std::vector<std::uint8_t> file, std::uint16_t tag,
                                         std::uint16_t to = 0xFFFE) {
    std::uint8_t* e = ifd0_entry(file, tag);
    e[0] = static_cast<std::uint8_t>(to);
    e[1] = static_cast<std::uint8_t>(to >> 8);
    return file;
}
inline std::vector<std::uint8_t> without(std::vector<std::uint8_t> file, std::uint16_t tag) {
    return renamed(std::move(file), tag);
}

// The inline first value (SHORT or LONG) of the entry set.
inline std::vector<std::uint8_t> with_value(std::vector<std::uint8_t> file, std::uint16_t tag,
                                            std::uint32_t value) {
    std::uint8_t* e = ifd0_entry(file, tag);
    const bool is_short = (e[2] | e[3] << 8) == 3;
    e[8] = static_cast<std::uint8_t>(value);
    e[9] = static_cast<std::uint8_t>(value >> 8);
    if (!is_short) {
        e[10] = static_cast<std::uint8_t>(value >> 16);
        e[11] = static_cast<std::uint8_t>(value >> 24);
    }
    return file;
}

// The inline first value (SHORT or LONG, in the file's byte order) of the entry with the tag in
// the first directory, in walk order, that holds an entry with `marker`: for files whose raw
// image lies in a sub-directory. The file is returned unchanged when no such entry exists.
inline std::vector<std::uint8_t> with_value_where(std::vector<std::uint8_t> file,
                                                  std::uint16_t marker, std::uint16_t tag,
                                                  std::uint32_t value) {
    const auto view = TiffHeader::parse(file);
    if (!view) return file;
    for (const Ifd& ifd : TiffReader::collect_ifds(*view)) {
        if (ifd.find(marker) == nullptr) continue;
        const TiffEntry* e = ifd.find(tag);
        if (e == nullptr) return file;
        const std::uint64_t at = e->data_offset;
        const std::size_t n = e->field_type == 3 ? 2 : 4;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t shift = 8 * (view->little_endian ? i : n - 1 - i);
            file[at + i] = static_cast<std::uint8_t>(value >> shift);
        }
        return file;
    }
    return file;
}

// Where the data of IFD0's entry with the tag lies (out of line: more than 4 bytes).
inline std::uint64_t entry_data(std::vector<std::uint8_t>& file, std::uint16_t tag) {
    return le32_at(file, ifd0_entry(file, tag) + 8 - file.data());
}

// The developed window's samples of a whole written mosaic of the given width.
inline std::vector<std::uint16_t> window(const std::vector<std::uint16_t>& whole,
                                         std::uint64_t width, const PreparedRaw& p) {
    std::vector<std::uint16_t> out;
    for (std::uint64_t r = p.crop_top; r < p.crop_top + p.crop_height; ++r) {
        for (std::uint64_t c = p.crop_left; c < p.crop_left + p.crop_width; ++c) {
            out.push_back(whole[r * width + c]);
        }
    }
    return out;
}

// A sink over a whole frame of w x h, its samples 0xFFFF until written (through the table if
// there is one).
struct WholeFrame {
    std::vector<std::uint16_t> samples;
    MosaicSink sink;
    WholeFrame(std::uint64_t w, std::uint64_t h, std::span<const std::uint16_t> table = {})
        : samples(w * h, 0xFFFF), sink{samples, 0, 0, w, h, table} {}
};

}  // namespace tervix::rawdec::testing
