#pragma once
// Inside rawgen: small edits of a written TIFF, for values that only the layout decides (a block
// appended after the directories whose position a tag must hold).

#include <cstdint>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

inline std::uint32_t patch_u16_at(const Bytes& b, std::uint64_t at, bool le) {
    return le ? b.at(at) | b.at(at + 1) << 8 : b.at(at) << 8 | b.at(at + 1);
}

inline std::uint32_t patch_u32_at(const Bytes& b, std::uint64_t at, bool le) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{b.at(at + (le ? i : 3 - i))} << (8 * i);
    return v;
}

inline void patch_set_u32(Bytes& b, std::uint64_t at, std::uint32_t v, bool le) {
    for (int i = 0; i < 4; ++i) b.at(at + (le ? i : 3 - i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

// The 12-byte entry with the tag of the directory starting at `dir`, or 0.
inline std::uint64_t patch_find_entry(const Bytes& b, std::uint64_t dir, std::uint16_t tag,
                                      bool le) {
    const std::uint32_t n = patch_u16_at(b, dir, le);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint64_t e = dir + 2 + 12 * i;
        if (patch_u16_at(b, e, le) == tag) return e;
    }
    return 0;
}

// Sets the inline LONG value of the entry with the tag in the directory at `dir`.
inline void patch_entry_value(Bytes& b, std::uint64_t dir, std::uint16_t tag, std::uint32_t v,
                              bool le) {
    patch_set_u32(b, patch_find_entry(b, dir, tag, le) + 8, v, le);
}

// The directory a LONG entry of IFD0 points at (its first value when inline).
inline std::uint64_t patch_linked_dir(const Bytes& b, std::uint16_t tag, bool le) {
    const std::uint64_t ifd0 = patch_u32_at(b, 4, le);
    return patch_u32_at(b, patch_find_entry(b, ifd0, tag, le) + 8, le);
}

}  // namespace tervix::rawgen
