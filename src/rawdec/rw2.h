#pragma once
// The Panasonic (and Leica) RW2 reader: the header, the first directory's sensor size, coding,
// levels and white balance, the RawFormat 8 tile and code tables, and the camera tables' geometry
// and calibration. It never touches the samples; rw2_codec unpacks them later. A pure function of
// the file's bytes and the built-in tables.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// True when the bytes begin with "IIU" and a zero byte (little-endian RW2 files only).
bool is_rw2(std::span<const std::uint8_t> bytes);

// The frame of an RW2 file (either byte order), or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_rw2(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
