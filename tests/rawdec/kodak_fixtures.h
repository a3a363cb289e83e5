/*
 * Each reader helper makes a mosaic with the same fixed last argument, 3, and codes it with that
 * reader's rawgen maker, so a test needs only options. written() takes the mosaic's size from
 * them.
 */
#pragma once
// Helpers of the Kodak reader tests: small options and the rawgen files of each Kodak reader.
#include <cstdint>
#include <vector>

#include "rawgen/kodak.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec::kodak_test {

using Samples = std::vector<std::uint16_t>;
using rawgen::Bytes;
using rawgen::KodakOptions;

inline KodakOptions small(std::uint64_t width = 64, std::uint64_t height = 48) {
    KodakOptions o;
    o.width = width;
    o.height = height;
    return o;
}

template <class Make>
Bytes written(const KodakOptions& o, Make&& make, std::uint32_t bits = 12) {
    Samples mosaic = rawgen::make_mosaic(o.width, o.height, bits, 3);
    return make(mosaic, o);
}

inline Bytes dcs(const KodakOptions& o) {
    return written(o, rawgen::make_dcs, o.eight_bit ? 8 : 12);
}
inline Bytes dcr(const KodakOptions& o) {
    return written(o, rawgen::make_dcr);
}
inline Bytes kdc(const KodakOptions& o) {
    return written(o, rawgen::make_kdc);
}
// The mosaic is 848 x 976 at 8 bits whatever width and height the options carry, so written() does
// not fit here.
inline Bytes dc120(const KodakOptions& o) {
    Samples mosaic = rawgen::make_mosaic(848, 976, 8, 3);
    return rawgen::make_dc120(mosaic, o);
}

}  // namespace tervix::rawdec::kodak_test
