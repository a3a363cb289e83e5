#pragma once
// The Nikon NEF reader: the recognition test, the choice of the CFA raw directory, the sample
// coding (uncompressed packings, the Huffman coding of nef_codec, or a small NEF), and the maker
// note's facts (white balance, black levels, compression kind, linearisation table), completed
// from the built-in camera tables. It never touches the samples. Also the Nikon maker-note
// locator and the small helpers that place colour-ordered levels on a pattern.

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

// The frame of a NEF file (a small NEF included; the dispatch recognises the file), or the first
// refusal of its steps.
std::expected<RawFrame, RawdecError> decode_nef(std::span<const std::uint8_t> bytes);

// Of the candidate raw directories (directory order), the one with the most pixels (first
// ImageWidth x first ImageLength, unreadable counting 0); the later one on a tie. Null when empty.
const Ifd* largest_cfa_ifd(const TiffView& view, std::span<const Ifd* const> candidates);

// The first MakerNote entry (directory order) read as a Nikon note: "Nikon\0" with its own TIFF
// header at byte 10 (a view over the note's bytes from there, in its byte order), or else a plain
// directory at the entry's offset in the file. None when that entry fails; no later one is tried.
std::optional<MakerNoteIfd> find_nikon_maker_note(const TiffView& file, std::span<const Ifd> ifds);

// White-balance multipliers R, G, B, second G.
using WhiteBalanceMultipliers = std::array<double, 4>;

// Tag 0x0097 by its version ("0100", "0102", "0103"); none when unreadable or any value is 0.
std::optional<WhiteBalanceMultipliers> read_nikon_color_balance(const MakerNoteIfd& note);
// Tag 0x0097, else tag 0x0014 ("NRW 0100" at 1556, "NRW 01" at 56, or a 2560-byte block).
std::optional<WhiteBalanceMultipliers> nikon_wb_from_notes(const MakerNoteIfd& note);

// [G / R, 1, G / B].
std::vector<double> neutral_from_multipliers(double r, double g, double b);

// Levels in colour order (red, green of the red row, green of the blue row, blue) placed on the
// positions of a 2 x 2 pattern in row order: red and blue take theirs, any other colour the green
// of the red row when its pattern row holds red, else the green of the blue row.
std::array<double, 4> black_by_position(const std::array<std::uint8_t, 4>& pattern,
                                        const std::array<double, 4>& levels);

}  // namespace tervix::rawdec
