#pragma once
// The Samsung SRW reader: the raw directory (the first with CFARepeatPatternDim) and its single
// strip, the coding by Compression (the Samsung schemes 32770, 32772 and 32773, 16-bit
// little-endian words, 12-bit packed rows either bit order), the white balance and black levels
// of the Samsung maker note (less its tag 0xA020), black measured on the masked columns of packed
// 12-bit frames, and the camera tables' geometry and calibration. It never decodes a sample:
// srw_codec does.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// a[i] - b[i] for i = 0..3 (both hold at least four values).
std::array<double, 4> subtract_four_values(std::span<const double> a, std::span<const double> b);

// The frame of an SRW file (the dispatch recognises the file), or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_srw(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
