#pragma once
// The Pentax PEF reader (Pentax and Ricoh bodies, and the Samsung GX-1 models with a Pentax maker
// note): one strip of plain 16-bit samples, packed 12-bit samples or the Pentax Huffman coding,
// with the maker note's white balance, black levels and code table and the camera tables'
// geometry and calibration. It never touches the samples; pef_codec decodes the Huffman coding.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// The frame of a PEF file (the dispatch recognises the file), or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_pef(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
