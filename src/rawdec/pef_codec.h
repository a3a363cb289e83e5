#pragma once
// The Pentax Huffman coding of PEF frames: one stream of Huffman-coded differences, one per
// sample in row order, rebuilt into samples by a two-column predictor. The differences are
// decoded in speculative parallel chunks (huffman), the rows rebuilt in parallel.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

struct MosaicSink;

inline constexpr RawdecReason kPentaxCodeNotInTable = "a Pentax code not in its table";
inline constexpr RawdecReason kPentaxStreamEndsEarly = "a Pentax stream that ends early";

inline constexpr RawdecReason kPentaxEmptyCode = "an empty Pentax code";
inline constexpr RawdecReason kPentaxCodePastLookup = "a Pentax code";

// Decodes `rows` rows of `width` samples (clamped to 0..65535) from the piece and stores them
// through the sink. Damaged: the table builder's refusals ("an empty Huffman code", "a Huffman
// code longer than 24 bits", "a Huffman code past its length"; a frame one sample wide, read
// row by row, words the first and last "an empty Pentax code" and "a Pentax code"), "a Pentax
// code not in its table", "a Pentax difference longer than 16 bits", "a Pentax stream that ends
// early".
std::expected<void, RawdecError> decode_pentax_huffman(std::span<const std::uint8_t> piece,
                                                       std::uint64_t width, std::uint64_t rows,
                                                       const coding::PentaxHuffman& table,
                                                       const MosaicSink& sink);

}  // namespace tervix::rawdec
