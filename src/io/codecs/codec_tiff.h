#pragma once
// TIFF: the format record, the signature probe and the libtiff decoder's opener.

#include <cstdint>
#include <span>

#include "io/codecs/codecs.h"

namespace tervix::io {

inline constexpr ImageFormat kTiffFormat{"Tiff", 4};

// "II" or "MM": the byte-order mark every TIFF-structured file begins with (TIFF, BigTIFF and
// the TIFF-based RAW containers, whatever their version field).
bool has_tiff_byte_order(std::span<const std::uint8_t> bytes);
// A byte order ("II" or "MM") followed by version 42 (classic) or 43 (BigTIFF) in that order.
bool is_tiff_signature(std::span<const std::uint8_t> bytes);
// The decoder (the first directory).
CodecOpenResult open_tiff_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit);
// The decoder of directory number directory (from 0, in chain order) of the same file.
CodecOpenResult open_tiff_page_codec(std::span<const std::uint8_t> bytes, std::uint64_t limit,
                                     std::uint64_t directory);

}  // namespace tervix::io
