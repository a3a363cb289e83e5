#pragma once
// Deflate-compressed floating-point pieces of DNG files (Compression 8 with the floating-point
// predictors 3, 34894 and 34895): inflate, undo the byte differencing, regroup the byte planes
// and widen 16- and 24-bit floats to single precision.

#include <cstdint>
#include <expected>
#include <span>

#include "engine/memory.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/samples_label.h"

namespace tervix::rawdec {

// Inflates a zlib stream (header and Adler-32 tested) into exactly `size` bytes from the memory
// budget; Damaged "a Deflate piece" when the stream fails or would produce more, "a Deflate piece
// shorter than its rows" when it produces less.
std::expected<engine::OwnedArray<std::uint8_t>, RawdecError> inflate_piece(
    std::span<const std::uint8_t> data, std::uint64_t size);

// width x rows floats, row after row. NotHere for a depth other than 16, 24 or 32 bits (tested
// first) or another predictor.
std::expected<engine::OwnedArray<float>, RawdecError> decode_deflate_piece(
    std::span<const std::uint8_t> data, std::uint64_t width, std::uint64_t rows,
    std::uint32_t bits_per_sample, std::uint32_t predictor);

}  // namespace tervix::rawdec
