#pragma once
// Small DNG files for the reader and dispatch tests, written by rawgen: a raw directory of one
// uncompressed strip with the DNG identity tags in it, whose fields a test changes before the file
// is written.

#include <string>
#include <vector>

#include "rawgen/rawgen.h"

namespace tervix::rawdec::testing {

// The raw directory of a 2 x 2 mosaic (one 8-byte strip) with the options' identity and colour
// tags.
inline rawgen::TiffDir small_dng_dir(rawgen::PlainDngOptions o = {}) {
    o.width = 2;
    o.height = 2;
    const std::vector<std::uint16_t> mosaic = {100, 200, 300, 400};
    rawgen::TiffDir raw = rawgen::plain_dng_raw_dir(mosaic, o);
    rawgen::add_plain_dng_identity(raw, o);
    return raw;
}

// The same directory claiming a frame of width x height in its one strip (kept at its 8 bytes:
// the reader never reads samples).
inline rawgen::TiffDir sized_dng_dir(std::uint64_t width, std::uint64_t height,
                                     rawgen::PlainDngOptions o = {}) {
    rawgen::TiffDir raw = small_dng_dir(o);
    raw.set(256, rawgen::kLong, {width});
    raw.set(257, rawgen::kLong, {height});
    raw.set(278, rawgen::kLong, {height});
    return raw;
}

// The directory without its entries of the tag.
inline void drop(rawgen::TiffDir& d, std::uint16_t tag) {
    std::erase_if(d.fields, [tag](const rawgen::TiffField& f) { return f.tag == tag; });
}

inline rawgen::Bytes write_dng(rawgen::TiffDir ifd0, bool little_endian = true) {
    const std::vector<rawgen::TiffDir> chain{std::move(ifd0)};
    return rawgen::write_tiff(chain, little_endian);
}

}  // namespace tervix::rawdec::testing
