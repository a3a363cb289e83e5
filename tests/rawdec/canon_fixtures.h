#pragma once
// What the Canon reader tests share: CR2, CR3 and CRW files written by rawgen (a size-free body by
// default), little-endian edits of a CR2's directories, and the first difference of two sample
// lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <vector>

#include "maker_develop.h"
#include "maker_fixtures.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;

// A body whose geometry row is size-free: any frame size reads.
inline constexpr const char* kAnySize = "Canon EOS-1D";

inline rawgen::Cr2Options cr2_options(std::uint64_t w, std::uint64_t h,
                                      const char* model = kAnySize) {
    rawgen::Cr2Options o;
    o.width = w;
    o.height = h;
    o.model = model;
    return o;
}

inline Bytes cr2(const rawgen::Cr2Options& o, Samples* mosaic = nullptr) {
    const Samples m = o.sraw_h != 0
                          ? rawgen::make_sraw_mcus(o.width, o.height, o.sraw_h, o.sraw_v, 3)
                          : rawgen::make_mosaic(o.width, o.height, o.bits, 3);
    if (mosaic != nullptr) *mosaic = m;
    return rawgen::make_cr2(m, o);
}

// Little-endian edits of a CR2's directories: the offset of chain directory k, an entry of a
// directory by tag.
inline std::uint64_t chain_dir(const Bytes& f, std::uint64_t k) {
    std::uint64_t at = testing::le32_at(f, 4);
    for (std::uint64_t i = 0; i < k; ++i) {
        const std::uint32_t n = f[at] | f[at + 1] << 8;
        at = testing::le32_at(f, at + 2 + 12 * n);
    }
    return at;
}
inline std::uint8_t* entry_in(Bytes& f, std::uint64_t dir, std::uint16_t tag) {
    const std::uint32_t n = f[dir] | f[dir + 1] << 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* e = f.data() + dir + 2 + 12 * i;
        if ((e[0] | e[1] << 8) == tag) return e;
    }
    return nullptr;
}

// The raw strip's SOF3 segment of a CR2: lines at +5, samples per line at +7 (big-endian).
inline void set_cr2_frame(Bytes& f, std::uint32_t lines, std::uint32_t samples) {
    const std::uint64_t strip =
        testing::le32_at(f, entry_in(f, chain_dir(f, 3), 273) + 8 - f.data());
    for (std::uint64_t i = strip; i + 8 < f.size(); ++i) {
        if (f[i] != 0xFF || f[i + 1] != 0xC3) continue;
        f[i + 5] = static_cast<std::uint8_t>(lines >> 8);
        f[i + 6] = static_cast<std::uint8_t>(lines);
        f[i + 7] = static_cast<std::uint8_t>(samples >> 8);
        f[i + 8] = static_cast<std::uint8_t>(samples);
        return;
    }
    ADD_FAILURE() << "no SOF3";
}

inline Bytes cr3(const rawgen::Cr3Options& o, Samples* mosaic = nullptr) {
    Samples m = rawgen::make_mosaic(o.width, o.height, o.bits, 6);
    Bytes file = rawgen::make_cr3(m, o);
    if (mosaic != nullptr) *mosaic = m;
    return file;
}

inline rawgen::CrwOptions crw_options(std::uint64_t w, std::uint64_t h, bool low = false) {
    rawgen::CrwOptions o;
    o.model = w == 2224 && h == 1456 ? "Canon EOS D30" : kAnySize;
    o.width = w;
    o.height = h;
    o.low_bits = low;
    return o;
}

inline Bytes crw(const rawgen::CrwOptions& o, Samples* mosaic = nullptr, std::uint64_t seed = 4) {
    const Samples m = rawgen::make_mosaic(o.width, o.height, o.low_bits ? 12 : 10, seed);
    if (mosaic != nullptr) *mosaic = m;
    return rawgen::make_crw(m, o);
}

// The first index where two sample lists differ (their common length when one is a prefix),
// or -1 when they are equal.
inline std::int64_t first_difference(const Samples& a, const Samples& b) {
    if (a == b) return -1;
    const auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    return x - a.begin();
}

}  // namespace
}  // namespace tervix::rawdec
