#pragma once
// The bit reader of lossless-JPEG scans and the step over a restart marker between intervals.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// A reader over a scan's coded bytes. Once it meets a marker (0xFF not followed by 0x00) or the
// end of the bytes, it sets `marker` and feeds zero bits without advancing.
struct LjpegBitReader {
    std::span<const std::uint8_t> bytes;
    std::uint64_t position = 0;  // the next byte to fetch
    std::uint64_t cache = 0;     // bits not yet used, most significant first
    std::uint32_t cached_bits = 0;
    std::uint8_t marker = 0;
};

// Drops the cached bits and clears the marker flag, steps over 0xFF fill bytes to the last 0xFF
// of their run, and over one RST0..RST7 marker there (any number, at every boundary). Damaged "a
// restart marker missing" otherwise (the position then stays where it was).
std::expected<void, RawdecError> skip_ljpeg_restart_marker(LjpegBitReader& reader);

}  // namespace tervix::rawdec
