#pragma once
// The Nikon compressed NEF coding: the six built-in Huffman tables, the maker note's
// linearisation table (tag 0x0096: Huffman kind, four starting predictors, the curve and the row
// from which a second table applies) and the decode of a Huffman-coded frame into the develop's
// mosaic, its differences decoded in parallel chunks and its rows rebuilt in parallel.
//
// The payload of coding::NikonHuffman: `codes` holds the table in use from the first row;
// `curve_params` holds P0, P1, P2, P3 (the starting values by row and column parity, [[P0, P1],
// [P2, P3]]), the split row and the second table (a NikonTable value, 0 when there is none).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/makernote.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

struct MosaicSink;

inline constexpr RawdecReason kNikonCodeNotRead = "a Nikon Huffman code not read here";
inline constexpr RawdecReason kNikonDataEndsEarly = "a Nikon Huffman frame's data ends early";
inline constexpr RawdecReason kNefLinearizationTable = "NEFLinearizationTable";
inline constexpr RawdecReason kNikonKindNotRead = "a Nikon Huffman kind not read here";
inline constexpr RawdecReason kNefCurveTooShort = "a NEF curve of under 2 points";

// The built-in tables; 0 stands for none in the payload.
enum class NikonTable : std::uint8_t {
    None = 0,
    Lossless12 = 1,
    Lossless14 = 2,
    Lossy12 = 3,
    Lossy14 = 4,
    AfterSplit14 = 5,
    AfterSplit12 = 6,
};

// The codes of a built-in table: code, length, and the value byte (category in the low four
// bits, shift in the high four). Empty for None.
std::vector<coding::PrefixCode> nikon_table_codes(NikonTable table);

// What tag 0x0096 says: the first table, the predictors, the curve (none for lossless tables),
// and the second table with its first row.
struct NefLinearization {
    NikonTable table = NikonTable::None;
    std::array<std::uint16_t, 4> predictors{};
    std::optional<std::vector<std::uint16_t>> curve;
    NikonTable second = NikonTable::None;
    std::uint64_t split_row = 0;
};

// Reads the entry within the note's view for a frame of `bits` bits per sample. Refusals:
// damaged "NEFLinearizationTable" (data outside the note, unreadable predictors, point count or
// points), not-here "a Nikon Huffman kind not read here", "a NEF curve of under 2 points".
std::expected<NefLinearization, RawdecError> read_nef_linearization(const MakerNoteIfd& note,
                                                                    const TiffEntry& entry,
                                                                    std::uint32_t bits);

// The payload of a coding from what the tag says.
coding::NikonHuffman nikon_huffman_coding(const NefLinearization& lin);

// Decodes `rows` rows of `width` samples from the coded bytes and stores them through the sink
// (which applies the frame's curve). Refusals: not-here "a Nikon Huffman code not read here",
// damaged "a Nikon Huffman frame's data ends early", "a Nikon Huffman shift past its category",
// and the table builder's own.
std::expected<void, RawdecError> decode_nikon_huffman(std::span<const std::uint8_t> coded,
                                                      std::uint64_t width, std::uint64_t rows,
                                                      const coding::NikonHuffman& coding,
                                                      const MosaicSink& sink);

}  // namespace tervix::rawdec
