#pragma once
// The raw TIFF reader of the Canon EOS-1D and EOS-1DS: a TIFF whose maker notes point to a
// two-component lossless-JPEG stream running to the end of the file, each coded line carrying two
// sensor rows. Describes the frame; the lossless-JPEG decoders unpack it later. Pure function of
// the file's bytes and the built-in tables.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// The frame of an EOS-1D or EOS-1DS raw TIFF, or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_canon_tif(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
